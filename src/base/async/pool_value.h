#pragma once

// PoolValue: a value made once, off the UI thread when a worker of the global thread pool is free
// for it, or by whoever needs it first. `start` queues the making; `take` returns the value, making
// it on the calling thread when no worker has begun it yet, else waiting for the worker that has.
// Whoever holds the shared pointer keeps the making alive, so a value nobody takes any more is
// still finished and freed with its last holder.
//
//   auto picture = async::PoolValue<QImage>::start([path] { return decode(path); });
//   ...
//   const QImage &image = picture->take();

#include <QThreadPool>

#include <atomic>
#include <functional>
#include <memory>
#include <utility>

namespace async {

template <typename T>
class PoolValue final {
    struct Token {};

public:
    PoolValue(Token, std::function<T()> make) : _make(std::move(make)) {}

    // Queued behind work of a higher priority (Qt's own painting helpers use 1).
    static std::shared_ptr<PoolValue> start(std::function<T()> make, int priority = 0)
    {
        auto value = std::make_shared<PoolValue>(Token{}, std::move(make));
        QThreadPool *pool = QThreadPool::globalInstance();
        if (pool != nullptr && pool->maxThreadCount() > 0) {
            pool->start([value] { value->makeOnce(); }, priority);
        }
        return value;
    }

    [[nodiscard]] bool isReady() const { return _state.load(std::memory_order_acquire) == State::done; }

    const T &take()
    {
        makeOnce();
        State state;
        while ((state = _state.load(std::memory_order_acquire)) != State::done) {
            _state.wait(state, std::memory_order_acquire);
        }
        return _value;
    }

private:
    enum class State { queued, making, done };

    void makeOnce()
    {
        State expected = State::queued;
        if (!_state.compare_exchange_strong(expected, State::making, std::memory_order_acq_rel)) {
            return;
        }
        _value = _make();
        _make = nullptr;
        _state.store(State::done, std::memory_order_release);
        _state.notify_all();
    }

    std::function<T()> _make;
    T _value{};
    std::atomic<State> _state{State::queued};
};

} // namespace async

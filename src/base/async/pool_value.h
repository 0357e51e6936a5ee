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
//
// PoolMakingFor: the making of a value for one key at a time (a size, say) that its holder keeps
// once taken: begun ahead for the key it will most likely need, and taken for the key it needs
// then, made on the spot when what is under way was begun for another.
//
//   making.start(size, [size] { return render(size); });   // once the size is known
//   ...
//   image = making.take(size, [&] { return render(size); }); // when drawn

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

template <typename Key, typename T>
class PoolMakingFor final {
public:
    // Begins making the value for `key` on the pool, unless that is already under way.
    void start(const Key &key, std::function<T()> make)
    {
        if (!isMaking(key)) {
            _key = key;
            _making = PoolValue<T>::start(std::move(make));
        }
    }

    [[nodiscard]] bool isMaking(const Key &key) const { return _making && _key == key; }

    // The value for `key`: the one under way for it, else made here by `makeHere`. Nothing is
    // under way after.
    T take(const Key &key, const std::function<T()> &makeHere)
    {
        T value = isMaking(key) ? _making->take() : makeHere();
        _making.reset();
        return value;
    }

    // Lets what is under way go (it finishes on its worker and is freed).
    void drop() { _making.reset(); }

private:
    Key _key{};
    std::shared_ptr<PoolValue<T>> _making;
};

} // namespace async

#pragma once

#include "base/async/shared_future.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace async {

// Joins concurrent requests for the same work: while one run is in flight every caller gets its
// future; the next call after it settles starts a new run.
template <typename T>
class SingleFlight {
public:
    SharedFuture<T> run(const std::function<QCoro::Task<T>()> &start)
    {
        if (_slot->inFlight && !_slot->inFlight->isReady()) {
            return *_slot->inFlight;
        }
        const quint64 run = ++_slot->runs;
        SharedFuture<T> future = SharedFuture<T>::fromTask(start());
        if (future.isReady()) {
            return future;
        }
        _slot->inFlight = future;
        std::weak_ptr<Slot> slot = _slot;
        future.onSettled([slot, run] {
            if (auto alive = slot.lock(); alive && alive->runs == run) {
                alive->inFlight.reset();
            }
        });
        return future;
    }

    // Starts a run that supersedes the one in flight: later callers join the new run, while those
    // already waiting on the old one still hear its outcome.
    SharedFuture<T> restart(const std::function<QCoro::Task<T>()> &start)
    {
        reset();
        return run(start);
    }

    [[nodiscard]] bool isRunning() const { return _slot->inFlight && !_slot->inFlight->isReady(); }
    [[nodiscard]] std::optional<SharedFuture<T>> running() const
    {
        return isRunning() ? _slot->inFlight : std::nullopt;
    }
    // Forgets the running flight: the next call starts afresh (the old run still completes).
    void reset()
    {
        _slot->inFlight.reset();
        ++_slot->runs;
    }

private:
    struct Slot {
        std::optional<SharedFuture<T>> inFlight;
        quint64 runs = 0;
    };
    std::shared_ptr<Slot> _slot = std::make_shared<Slot>();
};

// SingleFlight per key ("one auth recovery per auth context").
template <typename Key, typename T>
class KeyedSingleFlight {
public:
    SharedFuture<T> run(const Key &key, const std::function<QCoro::Task<T>()> &start)
    {
        if (auto it = _flights->find(key); it != _flights->end() && !it->second.isReady()) {
            return it->second;
        }
        SharedFuture<T> future = SharedFuture<T>::fromTask(start());
        if (future.isReady()) {
            return future;
        }
        (*_flights)[key] = future;
        std::weak_ptr<std::map<Key, SharedFuture<T>>> flights = _flights;
        future.onSettled([flights, key, future] {
            if (auto alive = flights.lock()) {
                if (auto it = alive->find(key); it != alive->end() && it->second.sameAs(future)) {
                    alive->erase(it);
                }
            }
        });
        return future;
    }

    [[nodiscard]] bool isRunning(const Key &key) const { return _flights->contains(key); }
    void clear() { _flights->clear(); }

private:
    std::shared_ptr<std::map<Key, SharedFuture<T>>> _flights = std::make_shared<std::map<Key, SharedFuture<T>>>();
};

} // namespace async

#pragma once

#include "base/async/subscription.h"
#include "base/log/safe_debug_log.h"

#include <QtGlobal>

#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace async {

// Listeners called in registration order. A listener may add or remove listeners while it runs:
// one removed meanwhile is not called, one added meanwhile waits for the next notification. A
// listener that throws is logged under the list's tag and the others still run.
//
//   ListenerList<const Message &> _listeners{"realtime-transport-listener"};
//   Subscription listen(Listener l) { return _listeners.add(std::move(l)); }
//   _listeners.notify(message);
template <typename... Args>
class ListenerList {
public:
    using Listener = std::function<void(Args...)>;

    explicit ListenerList(const char *failureTag) : _state(std::make_shared<State>()), _failureTag(failureTag) {}
    ListenerList(const ListenerList &) = delete;
    ListenerList &operator=(const ListenerList &) = delete;

    [[nodiscard]] Subscription add(Listener listener)
    {
        const quint64 id = ++_state->nextId;
        _state->entries.emplace(id, std::move(listener));
        return Subscription([weak = std::weak_ptr<State>(_state), id] {
            if (auto state = weak.lock()) {
                state->entries.erase(id);
            }
        });
    }

    void notify(Args... args) const
    {
        const auto state = _state; // a listener may destroy the owner of this list
        std::vector<quint64> ids;
        ids.reserve(state->entries.size());
        for (const auto &entry : state->entries) {
            ids.push_back(entry.first);
        }
        for (const quint64 id : ids) {
            const auto it = state->entries.find(id);
            if (it == state->entries.end()) {
                continue;
            }
            const Listener listener = it->second; // may remove itself while it runs
            try {
                listener(args...);
            } catch (...) {
                safeDebugLogCurrentException(_failureTag);
            }
        }
    }

    [[nodiscard]] bool isEmpty() const { return _state->entries.empty(); }
    [[nodiscard]] size_t size() const { return _state->entries.size(); }

private:
    struct State {
        quint64 nextId = 0;
        std::map<quint64, Listener> entries;
    };
    std::shared_ptr<State> _state;
    const char *_failureTag;
};

// One replaceable callback (a hook the owner calls, such as "on upgrade required"). Setting it
// returns the subscription that clears it again, unless another hook replaced it meanwhile.
template <typename Signature>
class HookSlot {
public:
    using Hook = std::function<Signature>;

    [[nodiscard]] Subscription set(Hook hook)
    {
        const quint64 id = ++_state->generation;
        _state->hook = std::move(hook);
        return Subscription([weak = std::weak_ptr<State>(_state), id] {
            if (auto state = weak.lock(); state && state->generation == id) {
                state->hook = {};
            }
        });
    }

    // A copy: the hook may replace itself while it runs.
    [[nodiscard]] Hook get() const { return _state->hook; }
    [[nodiscard]] bool isSet() const { return static_cast<bool>(_state->hook); }

private:
    struct State {
        quint64 generation = 0;
        Hook hook;
    };
    std::shared_ptr<State> _state = std::make_shared<State>();
};

} // namespace async

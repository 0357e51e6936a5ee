/*
 * Source and tokens share one State through a shared_ptr, so a token may outlive its source.
 * cancel() sets the flag once and runs the stored callbacks on the caller's stack, in registration
 * order. Nothing here locks.
 */
#pragma once

#include <functional>
#include <memory>
#include <vector>

namespace async {

// A request's cancellation handle. The source cancels; tokens observe. Callbacks registered after
// cancellation run at once.
class CancellationToken {
public:
    CancellationToken() = default;

    [[nodiscard]] bool isCancelled() const { return _state && _state->cancelled; }
    [[nodiscard]] bool canBeCancelled() const { return static_cast<bool>(_state); }
    void onCancel(std::function<void()> callback) const
    {
        // A default token has no state: it never reports cancelled and drops callbacks unrun.
        if (!_state) {
            return;
        }
        if (_state->cancelled) {
            callback();
        } else {
            _state->callbacks.push_back(std::move(callback));
        }
    }

private:
    friend class CancellationSource;
    struct State {
        bool cancelled = false;
        std::vector<std::function<void()>> callbacks;
    };
    explicit CancellationToken(std::shared_ptr<State> state) : _state(std::move(state)) {}
    std::shared_ptr<State> _state;
};

class CancellationSource {
public:
    [[nodiscard]] CancellationToken token() const { return CancellationToken(_state); }
    [[nodiscard]] bool isCancelled() const { return _state->cancelled; }
    void cancel()
    {
        if (_state->cancelled) {
            return;
        }
        // Set before the callbacks run, so one that calls cancel() again returns early and one
        // that registers another has it run at once.
        _state->cancelled = true;
        auto callbacks = std::move(_state->callbacks);
        _state->callbacks.clear();
        for (auto &callback : callbacks) {
            callback();
        }
    }

private:
    std::shared_ptr<CancellationToken::State> _state = std::make_shared<CancellationToken::State>();
};

} // namespace async

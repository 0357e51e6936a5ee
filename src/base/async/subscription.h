#pragma once

#include <functional>
#include <utility>

namespace async {

// Ends one registration (a listener, a hook, a teardown callback) when it is destroyed, cancelled
// or assigned another one. Whatever registers something for a caller returns one of these; the
// caller keeps it as long as it wants to hear. Ending it after the registry is gone does nothing.
//
//   _transportListener = transport->listen([this](const auto &message) { handle(message); });
class [[nodiscard]] Subscription {
public:
    Subscription() = default;
    explicit Subscription(std::function<void()> end) : _end(std::move(end)) {}
    Subscription(const Subscription &) = delete;
    Subscription &operator=(const Subscription &) = delete;
    Subscription(Subscription &&other) noexcept : _end(std::exchange(other._end, {})) {}
    Subscription &operator=(Subscription &&other) noexcept
    {
        if (this != &other) {
            cancel();
            _end = std::exchange(other._end, {});
        }
        return *this;
    }
    ~Subscription() { cancel(); }

    // Ends the registration; later calls do nothing.
    void cancel()
    {
        if (auto end = std::exchange(_end, {})) {
            end();
        }
    }
    [[nodiscard]] bool isActive() const { return static_cast<bool>(_end); }

private:
    std::function<void()> _end;
};

} // namespace async

#pragma once

#include <chrono>
#include <functional>

namespace socketio {

// Exponential back-off with jitter: min * 2^attempt, capped, then moved by up to ±jitter·delay.
class ReconnectionBackoff {
public:
    ReconnectionBackoff(std::chrono::milliseconds min, std::chrono::milliseconds max, double jitter,
                        std::function<double()> random);

    [[nodiscard]] std::chrono::milliseconds next();
    void reset() { _attempts = 0; }
    [[nodiscard]] int attempts() const { return _attempts; }

private:
    std::chrono::milliseconds _min;
    std::chrono::milliseconds _max;
    double _jitter;
    std::function<double()> _random;
    int _attempts = 0;
};

} // namespace socketio

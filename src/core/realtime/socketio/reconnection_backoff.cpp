/*
 * Computes reconnection delays that double per attempt, shift by random jitter and are then
 * limited to the range from 0 to the maximum.
 */
#include "core/realtime/socketio/reconnection_backoff.h"

#include <algorithm>
#include <cmath>

namespace socketio {

ReconnectionBackoff::ReconnectionBackoff(std::chrono::milliseconds min, std::chrono::milliseconds max, double jitter,
                                         std::function<double()> random)
    : _min(min), _max(max), _jitter(std::clamp(jitter, 0.0, 1.0)), _random(std::move(random))
{
}

std::chrono::milliseconds ReconnectionBackoff::next()
{
    const double exponent = std::min(_attempts, 30);
    ++_attempts;
    double delay = static_cast<double>(_min.count()) * std::pow(2.0, exponent);
    if (_jitter > 0) {
        const double r = _random();
        const double deviation = std::floor(r * _jitter * delay);
        // First attempt with min 1000 and jitter 0.5, before the cap: r 0.25 gives digit 2, so
        // 1000 - 125 = 875; r 0.75 gives 7, so 1375.
        delay = (static_cast<int>(std::floor(r * 10)) & 1) == 0 ? delay - deviation : delay + deviation;
    }
    delay = std::min(delay, static_cast<double>(_max.count()));
    return std::chrono::milliseconds(static_cast<long long>(std::max(0.0, delay)));
}

} // namespace socketio

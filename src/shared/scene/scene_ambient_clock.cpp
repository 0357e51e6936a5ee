/*
 * Derives a scene's palette from the time of day and fades smoothly when it changes. The clock
 * interpolates between neighbouring keyframes; the controller samples it periodically, keeps the
 * result as the fade's target and moves the current palette toward it on each update.
 */
#include "shared/scene/scene_ambient_clock.h"

#include <array>
#include <cmath>

namespace {

struct PaletteFrame {
    double minuteOfDay;
    SceneVisualPalette palette;
};

// Minutes must ascend and span 0 to 1440, since paletteAt searches neighbouring pairs. Two
// neighbours with the same palette hold it steady.
constexpr std::array<PaletteFrame, 8> kFrames{{
    {0, SceneVisualPalette::night()},
    {300, SceneVisualPalette::night()},
    {390, SceneVisualPalette::morning()},
    {480, SceneVisualPalette::day()},
    {1020, SceneVisualPalette::day()},
    {1110, SceneVisualPalette::evening()},
    {1200, SceneVisualPalette::night()},
    {1440, SceneVisualPalette::night()},
}};

} // namespace

SceneAmbientClock::SceneAmbientClock(IslandTimeOfDay fallbackTimeOfDay, Now now)
    : _now(now ? std::move(now) : Now([] { return QTime::currentTime(); }))
    , _fallbackTimeOfDay(fallbackTimeOfDay)
{
}

double SceneAmbientClock::smoothstep(double x)
{
    const double c = std::clamp(x, 0.0, 1.0);
    return c * c * (3 - 2 * c);
}

SceneVisualPalette SceneAmbientClock::paletteAt(const QTime &localTime)
{
    const double m = localTime.hour() * 60.0 + localTime.minute() + localTime.second() / 60.0
                     + localTime.msec() / 60000.0;
    for (std::size_t i = 0; i + 1 < kFrames.size(); ++i) {
        const PaletteFrame &from = kFrames[i];
        const PaletteFrame &to = kFrames[i + 1];
        // At 05:45, m is 345, halfway from 300 to 390, giving an even mix of night and morning. An
        // invalid time has negative parts, matches no pair and ends as night.
        if (from.minuteOfDay <= m && m <= to.minuteOfDay) {
            const double span = to.minuteOfDay - from.minuteOfDay;
            const double t = span == 0 ? 1.0 : (m - from.minuteOfDay) / span;
            return SceneVisualPalette::lerp(from.palette, to.palette, smoothstep(t));
        }
    }
    return SceneVisualPalette::night();
}

SceneVisualPalette SceneAmbientClock::sample() const
{
    try {
        const QTime now = _now();
        if (now.isValid()) {
            return paletteAt(now);
        }
    } catch (...) {
        // A clock that cannot be read leaves the scene in its bundle's light.
    }
    return SceneVisualPalette::of(_fallbackTimeOfDay);
}

SceneAmbientController::SceneAmbientController(SceneAmbientClock clock)
    : _clock(std::move(clock))
    , _current(_clock.sample())
    , _from(_current)
    , _target(_current)
{
}

void SceneAmbientController::resample()
{
    const SceneVisualPalette sample = _clock.sample();
    // Compared with the target, not the current colours, so an unchanged sample does not restart a
    // running fade.
    if (sample.hasSamePixelsAs(_target)) {
        return;
    }
    // Starting from the colours now shown avoids a jump when a fade is interrupted.
    _from = _current;
    _target = sample;
    _fadeElapsed = 0;
}

void SceneAmbientController::update(double dt)
{
    _sinceResample += dt;
    if (_sinceResample >= resamplePeriod) {
        // Keeps the remainder: 95 s leaves 5 s and causes one resample, not three.
        _sinceResample = std::fmod(_sinceResample, resamplePeriod);
        resample();
    }
    if (_fadeElapsed >= fadeDuration) {
        return;
    }
    // The clamp lands exactly on fadeDuration, so the last step yields the target itself and the
    // count grows once per completed fade.
    _fadeElapsed = std::clamp(_fadeElapsed + dt, 0.0, fadeDuration);
    _current = SceneVisualPalette::lerp(_from, _target, SceneAmbientClock::smoothstep(_fadeElapsed / fadeDuration));
    if (_fadeElapsed >= fadeDuration) {
        ++_settledFadeCount;
    }
}

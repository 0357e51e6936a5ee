#pragma once

// SceneAmbientClock: the scene palette of a local time of day, from eight keyframes (night until
// 05:00, morning by 06:30, day from 08:00 to 17:00, evening by 18:30, night again from 20:00).
// SceneAmbientController: resamples a clock every 30 s and cross-fades to a changed palette over
// 1.6 s; a scene calls update(dt) once per frame and paints with current().

#include "shared/scene/scene_visual_palette.h"

#include <QTime>

#include <functional>

class SceneAmbientClock final {
public:
    using Now = std::function<QTime()>;

    // `now` defaults to the device's local wall clock.
    explicit SceneAmbientClock(IslandTimeOfDay fallbackTimeOfDay, Now now = {});

    [[nodiscard]] static SceneVisualPalette paletteAt(const QTime &localTime);
    // paletteAt(now()); the fallback's built-in palette when the time cannot be read or is invalid.
    [[nodiscard]] SceneVisualPalette sample() const;
    [[nodiscard]] static double smoothstep(double x);

    [[nodiscard]] IslandTimeOfDay fallbackTimeOfDay() const { return _fallbackTimeOfDay; }
    // The scene replaces it whenever its island's time of day changes.
    void setFallbackTimeOfDay(IslandTimeOfDay fallback) { _fallbackTimeOfDay = fallback; }

private:
    Now _now;
    IslandTimeOfDay _fallbackTimeOfDay;
};

class SceneAmbientController final {
public:
    static constexpr double resamplePeriod = 30.0; // seconds
    static constexpr double fadeDuration = 1.6;    // seconds

    explicit SceneAmbientController(SceneAmbientClock clock);

    // Advances by dt seconds.
    void update(double dt);
    // Samples the clock now (the scene calls this when the application returns to the foreground).
    void resample();

    [[nodiscard]] const SceneVisualPalette &current() const { return _current; }
    // Grows by one whenever a cross-fade completes; cached layers redraw on it.
    [[nodiscard]] int settledFadeCount() const { return _settledFadeCount; }
    [[nodiscard]] bool isFading() const { return _fadeElapsed < fadeDuration; }
    [[nodiscard]] SceneAmbientClock &clock() { return _clock; }

private:
    SceneAmbientClock _clock;
    SceneVisualPalette _current;
    SceneVisualPalette _from;
    SceneVisualPalette _target;
    double _sinceResample = 0;
    double _fadeElapsed = fadeDuration;
    int _settledFadeCount = 0;
};

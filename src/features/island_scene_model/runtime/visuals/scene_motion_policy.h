#pragma once

// SceneMotionPolicy: whether the procedural island may move. Three independent reasons for calm
// (the user's reduced-motion preference, voice-priority mode, a low-power performance mode) fold
// into one answer; painters animate only when none is set, and the scene game animates at most
// maximumAnimatedObjects() objects, giving the others withoutMotion().

#include <QStringView>

struct SceneMotionPolicy final {
    bool reducedMotion = false;
    bool voicePriority = false;
    bool lowPerformance = false;

    // Low performance when the mode, trimmed and lower-cased, is "low", "lite" or "battery_saver".
    [[nodiscard]] static SceneMotionPolicy resolve(QStringView performanceMode, bool reducedMotion, bool voicePriority);

    [[nodiscard]] constexpr SceneMotionPolicy withoutMotion() const
    {
        return SceneMotionPolicy{true, voicePriority, lowPerformance};
    }
    [[nodiscard]] constexpr bool allowsAnimation() const { return !reducedMotion && !voicePriority && !lowPerformance; }
    // 24 when animation is allowed, else 0.
    [[nodiscard]] constexpr int maximumAnimatedObjects() const { return allowsAnimation() ? 24 : 0; }

    friend constexpr bool operator==(SceneMotionPolicy, SceneMotionPolicy) = default;
};

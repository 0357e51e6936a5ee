#pragma once

// VantrelMotion: every animation of the client takes its duration from here, so that the
// system's reduce-animations setting turns all motion off at once.
//
//   VantrelMotion::isReduced(context)           the reduced-motion source of the context
//   VantrelMotion::duration(context, ms = 260)  0 when reduced, else ms
//   VantrelMotion::menuAnimationStyle(context)  open 260 ms emphasised, close 160 ms accelerate
//   VantrelMotion::hudMenuAnimationStyle(...)   the same, opening with the HUD entrance curve
//   VantrelMotion::routeTransitionStyle(...)    page transitions: 260 ms in, 160 ms out
//
// The source of a context is the one attached to the widget or its nearest ancestor
// (attachSource: the root application attaches the container's reducedMotionSourceProvider to
// its window; tests attach a FixedReducedMotionSource), else the system's own setting. A null
// context is never reduced.

#include "design/motion/reduced_motion_source.h"

#include <QEasingCurve>

#include <memory>

class QWidget;

struct VantrelAnimationSpec final {
    int durationMs = 0;
    QEasingCurve curve;
};

struct VantrelAnimationStyle final {
    VantrelAnimationSpec open;
    VantrelAnimationSpec close;
};

enum class VantrelMotionAxis { vertical, horizontal, none };

class VantrelMotion final {
public:
    static constexpr int defaultDurationMs = 260;
    static constexpr int openDurationMs = 260;
    static constexpr int closeDurationMs = 160;

    [[nodiscard]] static bool isReduced(const QWidget *context);
    [[nodiscard]] static int duration(const QWidget *context, int durationMs = defaultDurationMs);
    [[nodiscard]] static VantrelAnimationStyle menuAnimationStyle(const QWidget *context);
    [[nodiscard]] static VantrelAnimationStyle hudMenuAnimationStyle(const QWidget *context);
    [[nodiscard]] static VantrelAnimationStyle routeTransitionStyle(const QWidget *context);

    static void attachSource(QWidget *widget, std::shared_ptr<const ReducedMotionSource> source);
    // Drops the source attached to `widget`: its ancestors' (or the platform's) applies again.
    static void detachSource(QWidget *widget);
};

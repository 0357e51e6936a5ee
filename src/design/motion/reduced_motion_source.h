#pragma once

// ReducedMotionSource: whether the operating system asks the client to reduce animations.
// SystemReducedMotionSource reads VANTREL_REDUCE_MOTION first ("1" reduces, "0" never reduces)
// and otherwise the platform setting (on Windows the client-area animation switch; elsewhere
// Qt 6.4 exposes none, so motion is allowed). Tests use FixedReducedMotionSource.

#include <memory>

class ReducedMotionSource {
public:
    virtual ~ReducedMotionSource() = default;
    [[nodiscard]] virtual bool reducesMotion() const = 0;
};

class SystemReducedMotionSource final : public ReducedMotionSource {
public:
    [[nodiscard]] bool reducesMotion() const override;
};

class FixedReducedMotionSource final : public ReducedMotionSource {
public:
    explicit FixedReducedMotionSource(bool reduced) : _reduced(reduced) {}
    [[nodiscard]] bool reducesMotion() const override { return _reduced; }

private:
    bool _reduced;
};

// The platform's own setting, without the environment override.
[[nodiscard]] bool platformReducesMotion();

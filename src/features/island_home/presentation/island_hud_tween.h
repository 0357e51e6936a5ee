#pragma once

// IslandHudTween: the HUD's motion values, stepped by the scheduler (design's VantrelTween).

#include "design/motion/vantrel_tween.h"

class IslandHudTween final : public VantrelTween {
public:
    using VantrelTween::VantrelTween;
};

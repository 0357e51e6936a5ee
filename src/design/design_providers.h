#pragma once

// What the design system shares across one window's widgets, held by the provider container and
// attached by the root application to its window (HudThemeCache::attachTo,
// VantrelMotion::attachSource), where widgets find it through their ancestors.

#include "base/providers/provider.h"
#include "design/hud/hud_theme_cache.h"
#include "design/motion/reduced_motion_source.h"

#include <memory>

// The HUD themes derived from the window's base theme.
inline const providers::Provider<std::shared_ptr<HudThemeCache>> hudThemeCacheProvider{
    [](providers::Ref &) { return std::make_shared<HudThemeCache>(); }, {.name = "hudThemeCache"}};

// Whether the operating system asks to reduce animations; tests override it with a fixed source.
inline const providers::Provider<std::shared_ptr<const ReducedMotionSource>> reducedMotionSourceProvider{
    [](providers::Ref &) -> std::shared_ptr<const ReducedMotionSource> {
        return std::make_shared<SystemReducedMotionSource>();
    },
    {.name = "reducedMotionSource"}};

#pragma once

// The HUD themes of a window: for each base theme (by identity) the derived theme of each style,
// created once and reused. At most two base themes are kept, least recently used out. The root
// application attaches the container's cache (hudThemeCacheProvider) to its window; a surface
// outside any window with a cache derives its theme afresh.

#include "design/hud/vantrel_hud_surface_style.h"
#include "design/theme/vantrel_theme.h"

#include <array>
#include <list>
#include <memory>

struct HudSurfaceVisuals;
class QWidget;

class HudThemeCache final {
public:
    static constexpr std::size_t capacity = 2;

    [[nodiscard]] std::shared_ptr<const VantrelTheme> themeFor(const std::shared_ptr<const VantrelTheme> &base,
                                                               VantrelHudSurfaceStyle style);
    [[nodiscard]] static VantrelTheme createTheme(const VantrelTheme &base, const HudSurfaceVisuals &visuals);
    [[nodiscard]] std::size_t size() const { return _entries.size(); }

    // Makes `widget` and its descendants use `cache`.
    static void attachTo(QWidget *widget, std::shared_ptr<HudThemeCache> cache);
    // The cache attached to `context` or its nearest ancestor; null when there is none.
    [[nodiscard]] static std::shared_ptr<HudThemeCache> of(const QWidget *context);

private:
    struct Entry {
        std::shared_ptr<const VantrelTheme> base;
        std::array<std::shared_ptr<const VantrelTheme>, vantrelHudSurfaceStyleCount> themes;
    };
    std::list<Entry> _entries; // most recently used first
};

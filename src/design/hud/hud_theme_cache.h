#pragma once

// The HUD themes of the process: for each base theme (by identity) the derived theme of each
// style, created once and reused. At most two base themes are kept, least recently used out.

#include "design/hud/vantrel_hud_surface_style.h"
#include "design/theme/vantrel_theme.h"

#include <array>
#include <list>
#include <memory>

struct HudSurfaceVisuals;

class HudThemeCache final {
public:
    static constexpr std::size_t capacity = 2;

    [[nodiscard]] std::shared_ptr<const VantrelTheme> themeFor(const std::shared_ptr<const VantrelTheme> &base,
                                                               VantrelHudSurfaceStyle style);
    [[nodiscard]] static VantrelTheme createTheme(const VantrelTheme &base, const HudSurfaceVisuals &visuals);
    [[nodiscard]] std::size_t size() const { return _entries.size(); }

    // The one cache of the HUD surfaces.
    [[nodiscard]] static HudThemeCache &shared();

private:
    struct Entry {
        std::shared_ptr<const VantrelTheme> base;
        std::array<std::shared_ptr<const VantrelTheme>, vantrelHudSurfaceStyleCount> themes;
    };
    std::list<Entry> _entries; // most recently used first
};

/*
 * Derives HUD variants of a base theme and keeps them for reuse. of() climbs the parent chain to
 * the nearest widget given a cache by attachTo(); themeFor() then returns the theme for a base and
 * a style, calling createTheme() just when that pair has none yet. createTheme() keeps no state,
 * so it also works without a cache. The entry list is ordered by last use.
 */
#include "design/hud/hud_theme_cache.h"

#include "design/hud/hud_surface_visuals.h"
#include "design/theme/vantrel_colors.h"

#include <QMetaType>
#include <QVariant>
#include <QWidget>

Q_DECLARE_METATYPE(std::shared_ptr<HudThemeCache>)

namespace {

constexpr char kCacheProperty[] = "vantrelHudThemeCache";

constexpr QRgb kPrimary = 0xFF2C72B1;
constexpr QRgb kCacheMist = 0xFFDCEFFF;
constexpr QRgb kFocusBlue = 0xFF8DBFE7;
constexpr int kStateMs = 90;
constexpr double kControlRadius = 16;

} // namespace

void HudThemeCache::attachTo(QWidget *widget, std::shared_ptr<HudThemeCache> cache)
{
    widget->setProperty(kCacheProperty, QVariant::fromValue(std::move(cache)));
}

std::shared_ptr<HudThemeCache> HudThemeCache::of(const QWidget *context)
{
    // The search ends at the first widget that has the property, even if the pointer stored there
    // is null. parentWidget() also leads from a child window to its owner.
    for (const QWidget *w = context; w != nullptr; w = w->parentWidget()) {
        const QVariant value = w->property(kCacheProperty);
        if (value.isValid()) {
            return value.value<std::shared_ptr<HudThemeCache>>();
        }
    }
    return nullptr;
}

std::shared_ptr<const VantrelTheme> HudThemeCache::themeFor(const std::shared_ptr<const VantrelTheme> &base,
                                                            VantrelHudSurfaceStyle style)
{
    // Bases are compared by address, so an equal copy counts as another base. The entry owns a
    // reference to its base, so that address cannot pass to a new theme while the entry exists.
    auto it = std::find_if(_entries.begin(), _entries.end(), [&](const Entry &e) { return e.base == base; });
    if (it == _entries.end()) {
        _entries.push_front(Entry{base, {}});
    } else {
        _entries.splice(_entries.begin(), _entries, it);
    }
    // The entry in use is at the front by now, so trimming from the back cannot drop it. After
    // bases A, B, A, C the list is C, A; themes of B still held by callers live on through their
    // shared pointers.
    while (_entries.size() > capacity) {
        _entries.pop_back();
    }
    auto &slot = _entries.front().themes[std::size_t(style)];
    if (!slot) {
        slot = std::make_shared<const VantrelTheme>(createTheme(*base, HudSurfaceVisuals::resolve(style)));
    }
    return slot;
}

// Works on a copy, so what is not assigned below is inherited from the base. The visuals supply
// just the surface, hover tint and border colours; the rest is the same for each style of one
// base.
VantrelTheme HudThemeCache::createTheme(const VantrelTheme &base, const HudSurfaceVisuals &visuals)
{
    VantrelTheme t = base;
    // Replaces the whole text theme, so it must come before the four styles below or they would be
    // lost.
    t.textTheme = base.textTheme.withBodyAndDisplayColor(kVantrelInk);
    t.textTheme.titleMedium = {base.textTheme.titleMedium.size, 600, 0, 1.4, kVantrelInk};
    t.textTheme.labelLarge = {base.textTheme.labelLarge.size, 600, 0, base.textTheme.labelLarge.height, kVantrelInk};
    t.textTheme.bodySmall = {base.textTheme.bodySmall.size, base.textTheme.bodySmall.weight, 0, 1.5, kVantrelMutedInk};
    t.textTheme.labelSmall = {base.textTheme.labelSmall.size, base.textTheme.labelSmall.weight, 0,
                              base.textTheme.labelSmall.height, kVantrelMutedInk};

    VantrelColorScheme &s = t.colorScheme;
    s.primary = kPrimary;
    s.onPrimary = 0xFFFFFFFF;
    s.secondary = 0xFF7E9EBC;
    s.secondaryContainer = kCacheMist;
    s.onSecondaryContainer = kVantrelInk;
    s.surface = visuals.surface;
    s.onSurface = kVantrelInk;
    s.surfaceContainerHighest = visuals.hoverTint;
    s.primaryContainer = kCacheMist;
    s.onPrimaryContainer = kVantrelInk;
    s.outlineVariant = visuals.border;

    t.scrollbar = VantrelScrollbarStyle{withOpacity(kPrimary, 0.7), withOpacity(kPrimary, 0.3)};
    // Taken from the base, not from t, whose bodySmall was changed above; just the colour and
    // height are replaced here.
    VantrelTextStyle tooltipText = base.textTheme.bodySmall;
    tooltipText.color = 0xFFFFFFFF;
    tooltipText.height = 1.4;
    t.tooltip = VantrelTooltipStyle{kVantrelInk, 10, tooltipText};
    t.inputDecoration = VantrelInputStyle{.fill = withOpacity(0xFFFFFFFF, 0.68),
                                          .contentPadding = QMarginsF(14, 12, 14, 12),
                                          .cornerRadius = kControlRadius,
                                          .normalBorder = VantrelBorderSide{kVantrelSheetBorder, 1},
                                          .enabledBorder = VantrelBorderSide{kVantrelSheetBorder, 1},
                                          .focusedBorder = VantrelBorderSide{0xFF7CAED2, 1.5}};
    t.dividerColor = withOpacity(kVantrelSheetBorder, 0.6);
    t.iconButton = VantrelButtonStyle{
        .foreground = kVantrelInk,
        .focusedBorder = VantrelBorderSide{withOpacity(kFocusBlue, 0.68), 1},
        .cornerRadius = kControlRadius,
        .backgroundByState = {withOpacity(kVantrelInk, 0.13), withOpacity(kVantrelInk, 0.07), withOpacity(kCacheMist, 0.12), 0x00000000},
        .overlay = {withOpacity(kCacheMist, 0.18), withOpacity(kCacheMist, 0.1), withOpacity(kCacheMist, 0.1), 0x00000000},
        .stateAnimationMs = kStateMs};

    // A base without this style gives a default one, and fields not assigned here keep that
    // starting value. The icon button above is built anew instead.
    VantrelButtonStyle filled = base.filledButton.value_or(VantrelButtonStyle{});
    filled.stateAnimationMs = kStateMs;
    filled.minimumSize = QSizeF(48, 48);
    filled.cornerRadius = kControlRadius;
    filled.overlay = {withOpacity(kCacheMist, 0.2), withOpacity(kCacheMist, 0.1), withOpacity(kCacheMist, 0.1), 0x00000000};
    t.filledButton = filled;

    VantrelButtonStyle outlined = base.outlinedButton.value_or(VantrelButtonStyle{});
    outlined.foreground = kVantrelInk;
    outlined.border = VantrelBorderSide{kVantrelSheetBorder, 1};
    outlined.stateAnimationMs = kStateMs;
    outlined.minimumSize = QSizeF(48, 48);
    outlined.cornerRadius = kControlRadius;
    outlined.overlay = {withOpacity(kFocusBlue, 0.16), withOpacity(kCacheMist, 0.1), withOpacity(kCacheMist, 0.1), 0x00000000};
    t.outlinedButton = outlined;

    VantrelButtonStyle text = base.textButton.value_or(VantrelButtonStyle{});
    text.stateAnimationMs = kStateMs;
    text.minimumSize = QSizeF(48, 48);
    text.cornerRadius = kControlRadius;
    t.textButton = text;
    return t;
}

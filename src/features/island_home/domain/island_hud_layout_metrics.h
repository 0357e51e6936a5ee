#pragma once

#include "design/hud/vantrel_hud_viewport_layout.h"

#include <QList>
#include <QMarginsF>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <optional>

// The fourteen kinds of side panel, in index order; the name forms keys and is stored.
enum class IslandHudPanelKind {
    status,
    sharing,
    creation,
    build,
    voiceRooms,
    voiceBubbles,
    aiStylist,
    sceneVersions,
    buildProposals,
    activity,
    members,
    myIslands,
    textChat,
    musicRoom,
};

struct IslandHudPanelKindInfo final {
    QString name;
    QString title;
    QString shortLabel;
};

[[nodiscard]] const IslandHudPanelKindInfo &islandHudPanelKindInfo(IslandHudPanelKind kind);
[[nodiscard]] const QList<IslandHudPanelKind> &allIslandHudPanelKinds();
// The kind whose name equals `name` exactly.
[[nodiscard]] std::optional<IslandHudPanelKind> islandHudPanelKindForName(const QString &name);

// Compact below 900 wide, or below 700 after dividing by the text scale factor.
[[nodiscard]] bool islandHudIsCompact(double layoutWidth, double textScaleFactor);

// Where the HUD pieces of the island home stand: desktop puts the rail and side panel in a column
// at the right edge, compact puts a dock of panel buttons at the bottom. Recomputed every layout.
struct IslandHudLayoutMetrics final {
    static constexpr double margin = 16;
    static constexpr double laneHeight = 64;
    static constexpr double railWidth = 56;
    static constexpr double panelWidth = 360;
    static constexpr double maxNoticeWidth = 560;

    QSizeF viewportSize;
    QMarginsF safeInsets;
    bool compact = false;
    QRectF topLaneRect;
    double noticeTop = 0;
    double sceneTopInset = 0;
    double sceneBottomInset = 0;
    std::optional<QRectF> railRect;
    std::optional<QRectF> desktopPanelRect;
    std::optional<QRectF> compactDockRect;

    // `viewInsetsBottom`: the on-screen keyboard's height over the screen.
    [[nodiscard]] static IslandHudLayoutMetrics resolve(bool compact, QSizeF screenSize, QMarginsF safeInsets,
                                                        double viewInsetsBottom, QSizeF layoutSize);

    // The widest a notice may be left of a panel edge (the rail when none).
    [[nodiscard]] double noticeWidthBefore(std::optional<double> panelLeft) const;
    [[nodiscard]] double maxDesktopPanelWidth(bool noticesShown) const;
    [[nodiscard]] std::optional<QRectF> desktopPanelFor(bool noticesShown, std::optional<double> height,
                                                        std::optional<double> width) const;
    // The HUD as the scene's overlays see it: the panel `panel` (the default column rect when
    // none) while `panelOpen`, and a notice lane `noticeHeight` high (none at 0).
    [[nodiscard]] VantrelHudViewportLayout toViewport(std::optional<QRectF> panel, bool panelOpen,
                                                      double noticeHeight) const;

    friend bool operator==(const IslandHudLayoutMetrics &, const IslandHudLayoutMetrics &) = default;
};

// Which kinds get a button of their own, and which go into the more menu.
namespace IslandHudPanelPolicy {
[[nodiscard]] QList<IslandHudPanelKind> desktopKinds(bool buildModeManaging, bool canManageScene,
                                                     bool proposesOnly, bool voicePriority);
[[nodiscard]] QList<IslandHudPanelKind> compactOverflowKinds(bool voicePriority);
} // namespace IslandHudPanelPolicy

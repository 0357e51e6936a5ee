/*
 * Holds the base measurements of the island HUD, the table of panel kinds and the rules for which
 * kinds are offered. Resolving fills either the compact dock or the desktop rail and panel column,
 * never both, and the other methods tell the layouts apart by that. They take the resolved
 * rectangles and narrow the notices and panel to the room left, and toViewport finally gathers
 * everything into the form the scene uses. The kind lookups all go through one table indexed by
 * the enum's value.
 */
#include "features/island_home/domain/island_hud_layout_metrics.h"

#include <algorithm>
#include <array>

namespace {

double clampTo(double x, double lo, double hi)
{
    // A negative span, as in a very narrow layout, comes out as the lower bound, so widths and
    // heights clamped from 0 cannot go negative.
    return std::max(lo, std::min(x, hi));
}

const std::array<IslandHudPanelKindInfo, 14> &infos()
{
    // Rows are found by enumerator value, so their order must follow the enum. The first text of a
    // row is the name that islandHudPanelKindForName matches.
    static const std::array<IslandHudPanelKindInfo, 14> table{{
        {QStringLiteral("status"), QStringLiteral("岛屿状态"), QStringLiteral("岛况")},
        {QStringLiteral("sharing"), QStringLiteral("邀请与加入"), QStringLiteral("邀请")},
        {QStringLiteral("creation"), QStringLiteral("创作"), QStringLiteral("创作")},
        {QStringLiteral("build"), QStringLiteral("添加岛上物件"), QStringLiteral("建造")},
        {QStringLiteral("voiceRooms"), QStringLiteral("语音房"), QStringLiteral("语音")},
        {QStringLiteral("voiceBubbles"), QStringLiteral("语音气泡"), QStringLiteral("留声")},
        {QStringLiteral("aiStylist"), QStringLiteral("AI 造景"), QStringLiteral("造景")},
        {QStringLiteral("sceneVersions"), QStringLiteral("场景版本"), QStringLiteral("版本")},
        {QStringLiteral("buildProposals"), QStringLiteral("建设提案"), QStringLiteral("提案")},
        {QStringLiteral("activity"), QStringLiteral("最近活动"), QStringLiteral("动态")},
        {QStringLiteral("members"), QStringLiteral("岛屿成员"), QStringLiteral("成员")},
        {QStringLiteral("myIslands"), QStringLiteral("我的岛屿"), QStringLiteral("切岛")},
        {QStringLiteral("textChat"), QStringLiteral("文字聊天室"), QStringLiteral("聊天")},
        {QStringLiteral("musicRoom"), QStringLiteral("音乐播放室"), QStringLiteral("音乐")},
    }};
    return table;
}

} // namespace

const IslandHudPanelKindInfo &islandHudPanelKindInfo(IslandHudPanelKind kind)
{
    // at() throws std::out_of_range for a value beyond the table; a negative one becomes a huge
    // index and throws as well.
    return infos().at(static_cast<std::size_t>(kind));
}

const QList<IslandHudPanelKind> &allIslandHudPanelKinds()
{
    static const QList<IslandHudPanelKind> kinds = [] {
        QList<IslandHudPanelKind> list;
        // This count must grow with the table: a kind left out here could not be found by name.
        for (int i = 0; i < 14; ++i) {
            list.append(static_cast<IslandHudPanelKind>(i));
        }
        return list;
    }();
    return kinds;
}

std::optional<IslandHudPanelKind> islandHudPanelKindForName(const QString &name)
{
    for (const IslandHudPanelKind kind : allIslandHudPanelKinds()) {
        // The match is exact, including case; an unknown or empty name gives no kind.
        if (islandHudPanelKindInfo(kind).name == name) {
            return kind;
        }
    }
    return std::nullopt;
}

bool islandHudIsCompact(double layoutWidth, double textScaleFactor)
{
    // A scale of zero or less is read as 1, which also avoids dividing by zero.
    const double scale = textScaleFactor > 0 ? textScaleFactor : 1.0;
    // Larger text needs more room: a width of 1000 is desktop at scale 1.4 (about 714) but compact
    // at 1.5 (about 667).
    return layoutWidth < 900 || layoutWidth / scale < 700;
}

IslandHudLayoutMetrics IslandHudLayoutMetrics::resolve(bool compact, QSizeF screenSize, QMarginsF safe,
                                                       double viewInsetsBottom, QSizeF layout)
{
    IslandHudLayoutMetrics m;
    m.viewportSize = layout;
    m.safeInsets = safe;
    m.compact = compact;
    const double right = layout.width() - safe.right() - margin;
    const double left = safe.left() + margin;
    const double laneWidth = clampTo(right - left, 0, layout.width());
    m.topLaneRect = QRectF(left, safe.top() + margin, laneWidth, laneHeight);
    const double contentTop = safe.top() + margin + laneHeight + 8;
    m.noticeTop = contentTop;
    m.sceneTopInset = contentTop;
    // The height by which the screen exceeds the layout is taken off the inset, since that much of
    // the keyboard is assumed to lie outside the layout.
    const double overlap = std::max(0.0, screenSize.height() - layout.height());
    const double keyboard = std::max(0.0, viewInsetsBottom - overlap);
    const double usableHeight = layout.height() - keyboard;
    if (compact) {
        // usableHeight already excludes the keyboard, so the dock rises with it.
        const double dockTop = usableHeight - safe.bottom() - 24 - laneHeight;
        m.compactDockRect = QRectF(left, dockTop, laneWidth, laneHeight);
        // Measured from the layout's full height, so it covers the keyboard, the safe inset, the
        // dock with its 24 below, and 8 above it.
        m.sceneBottomInset = layout.height() - dockTop + 8;
    } else {
        // On a short layout or under a tall keyboard the difference can be negative; the column
        // then has height 0.
        const double columnHeight = clampTo(usableHeight - safe.bottom() - margin - contentTop, 0, layout.height());
        m.railRect = QRectF(right - railWidth, contentTop, railWidth, columnHeight);
        const double panelRight = right - railWidth - 8;
        // Rail and panel share top and height, with a gap of 8 between them.
        m.desktopPanelRect = QRectF(panelRight - panelWidth, contentTop, panelWidth, columnHeight);
        m.sceneBottomInset = margin;
    }
    return m;
}

double IslandHudLayoutMetrics::noticeWidthBefore(std::optional<double> panelLeft) const
{
    double edge = 0;
    // Compact ignores panelLeft, because there the panel is a sheet below and does not stand
    // beside the lane.
    if (compact || !railRect) {
        edge = viewportSize.width() - safeInsets.right() - margin;
    } else {
        edge = panelLeft.value_or(railRect->left()) - 8;
    }
    return clampTo(edge - safeInsets.left() - margin, 0, maxNoticeWidth);
}

double IslandHudLayoutMetrics::maxDesktopPanelWidth(bool noticesShown) const
{
    if (!desktopPanelRect) {
        return 0;
    }
    // With 1000 to the left of the column's right edge, the result is 692 while notices are shown
    // and 720 otherwise. In tight space panelWidth wins, even if that cuts into the 308 held back.
    return clampTo(desktopPanelRect->right() - safeInsets.left() - margin - (noticesShown ? 308 : 0), panelWidth, 720);
}

std::optional<QRectF> IslandHudLayoutMetrics::desktopPanelFor(bool noticesShown, std::optional<double> height,
                                                              std::optional<double> width) const
{
    if (!desktopPanelRect) {
        return std::nullopt;
    }
    // maxDesktopPanelWidth returns at least panelWidth once the column exists, so these bounds
    // cannot cross.
    const double w = clampTo(width.value_or(panelWidth), panelWidth, maxDesktopPanelWidth(noticesShown));
    const double h = clampTo(height.value_or(desktopPanelRect->height()), 0, desktopPanelRect->height());
    const double right = desktopPanelRect->right();
    return QRectF(right - w, desktopPanelRect->top(), w, h);
}

VantrelHudViewportLayout IslandHudLayoutMetrics::toViewport(std::optional<QRectF> panel, bool panelOpen,
                                                          double noticeHeight) const
{
    // An open panel without its own rectangle counts as the whole column. In compact there is no
    // column to fall back on, so sidePanelOpen can be true while sidePanelRect is empty.
    const std::optional<QRectF> openPanel = panelOpen ? (panel ? panel : desktopPanelRect) : std::nullopt;
    QList<QRectF> rects{topLaneRect};
    if (noticeHeight > 0) {
        // Uses the open panel's left edge, so the two occupied rectangles do not overlap while
        // there is width to spare.
        const double width =
            noticeWidthBefore(openPanel && !compact ? std::optional<double>(openPanel->left()) : std::nullopt);
        const double left = compact ? topLaneRect.center().x() - width / 2 : topLaneRect.left();
        rects.append(QRectF(left, noticeTop, width, noticeHeight));
    }
    if (compact) {
        // The dock is listed whether or not a panel is open, and a compact sheet is not listed at
        // all.
        if (compactDockRect) {
            rects.append(*compactDockRect);
        }
    } else {
        if (railRect) {
            rects.append(*railRect);
        }
        if (openPanel) {
            rects.append(*openPanel);
        }
    }
    VantrelHudViewportLayout layout;
    layout.viewportSize = viewportSize;
    layout.compact = compact;
    layout.sidePanelOpen = panelOpen;
    // A notice height of 56 lowers the scene's top by 64; without notices nothing is added, not
    // even the gap.
    layout.topInset = sceneTopInset + (noticeHeight > 0 ? noticeHeight + 8 : 0);
    layout.bottomInset = sceneBottomInset;
    layout.sidePanelRect = openPanel;
    layout.occupiedRects = rects;
    return layout;
}

namespace IslandHudPanelPolicy {

QList<IslandHudPanelKind> desktopKinds(bool buildModeManaging, bool canManageScene, bool proposesOnly,
                                       bool voicePriority)
{
    // Voice priority is tested first and overrides the three permission flags, so creation is not
    // offered under it.
    if (voicePriority) {
        return {IslandHudPanelKind::voiceRooms};
    }
    QList<IslandHudPanelKind> kinds{IslandHudPanelKind::voiceRooms, IslandHudPanelKind::voiceBubbles};
    // Any one of the flags is enough, so a user who may only propose still gets the creation
    // entry.
    if (buildModeManaging || canManageScene || proposesOnly) {
        kinds.append(IslandHudPanelKind::creation);
    }
    return kinds;
}

QList<IslandHudPanelKind> compactOverflowKinds(bool voicePriority)
{
    if (voicePriority) {
        return {IslandHudPanelKind::status};
    }
    return {IslandHudPanelKind::status, IslandHudPanelKind::activity, IslandHudPanelKind::members};
}

} // namespace IslandHudPanelPolicy

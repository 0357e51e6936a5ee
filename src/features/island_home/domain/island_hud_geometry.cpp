/*
 * Computes the rectangles of the island HUD from one set of inputs. The layout metrics are
 * resolved first and give the lanes, the rail or dock and the desktop column. The limits for the
 * keyboard and notices follow, then the open panel, and after it the notice lane and screening
 * area, which both depend on the panel's left edge on desktop. The order of the steps therefore
 * matters, since later ones read fields set by earlier ones.
 */
#include "features/island_home/domain/island_hud_geometry.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double kPanelGap = 8;
constexpr double kCompactPanelInset = 12;
constexpr double kCompactNoticeShare = 0.4;
constexpr double kDockedMinimum = 84;
constexpr double kDockTopFromLimit = 76;

double clampTo(double x, double lo, double hi)
{
    // The lower bound wins if the bounds cross, a case std::clamp leaves undefined: clampTo(500,
    // 400, 300) gives 400.
    return std::max(lo, std::min(x, hi));
}

bool isContentRoom(std::optional<IslandHudPanelKind> kind)
{
    // An empty optional equals neither kind, so no selection gives false.
    return kind == IslandHudPanelKind::textChat || kind == IslandHudPanelKind::musicRoom;
}

// The kinds whose body scrolls inside a frame as tall as its content.
bool sizesToContent(IslandHudPanelKind kind)
{
    return !isContentRoom(kind) && kind != IslandHudPanelKind::myIslands;
}

} // namespace

IslandHudGeometry IslandHudGeometry::resolve(const IslandHudGeometryInputs &in)
{
    IslandHudGeometry g;
    const QSizeF view = in.viewSize;
    // QSizeF counts as empty when either side is zero or less; the view then stands in, and the
    // whole keyboard inset falls on it.
    const QSizeF screen = in.screenSize.isEmpty() ? view : in.screenSize;
    const double W = view.width();
    const double H = view.height();
    const QMarginsF &safe = in.safeInsets;
    g.metrics = IslandHudLayoutMetrics::resolve(islandHudIsCompact(W, in.textScale), screen, safe, in.viewInsetsBottom,
                                                view);
    const IslandHudLayoutMetrics &m = g.metrics;
    g.contentRoom = isContentRoom(in.selected);

    // Widths and heights of the desktop panel.
    g.maxPanelWidth = m.maxDesktopPanelWidth(in.noticesShown);
    g.columnHeight = m.desktopPanelRect ? m.desktopPanelRect->height() : 0;
    // The minimum shrinks with a short column: at a column height of 300 it is 300, not 360, so it
    // never exceeds the maximum.
    g.minContentRoomSize = QSizeF(IslandHudLayoutMetrics::panelWidth, std::min(360.0, g.columnHeight));
    // maxPanelWidth is 0 in compact, so panelWidth is the floor that keeps the maximum from
    // falling below the minimum.
    g.maxContentRoomSize = QSizeF(std::max(g.maxPanelWidth, IslandHudLayoutMetrics::panelWidth), g.columnHeight);

    // Only the part of the keyboard that reaches into the view counts. With a screen of 1000, a
    // view of 900 and an inset of 300, it is 200. The metrics derive the same value on their own,
    // so the two formulas must agree.
    g.keyboard = std::max(0.0, in.viewInsetsBottom - std::max(0.0, screen.height() - H));
    g.bottomLimit = H - safe.bottom() - g.keyboard - 12;
    // Notices not yet measured still reserve 56 here, so what lies below does not start too high;
    // the lane's own rectangle uses the measured height.
    const double noticeHeight = in.noticesShown ? std::max(in.noticeHeight, minimumNoticeHeight) : 0;
    g.screeningTop = m.topLaneRect.bottom() + 8 + (in.noticesShown ? noticeHeight + 8 : 0);
    g.available = std::max(0.0, g.bottomLimit - g.screeningTop);

    // The screening player docked above a compact panel.
    g.screeningDocked = m.compact && in.selected && in.screeningPlayerVisible && !in.screeningFullscreen;
    // A 16:9 frame plus 36, held to a third of the available height but not below 84 by that cap.
    // With W 390 and 600 available, the frame asks for 237.375 and gets 200.
    g.screeningDockedHeight =
        g.screeningDocked ? std::min((W - 32) * 9 / 16 + 36, std::max(kDockedMinimum, g.available / 3)) : 0;

    if (in.selected) {
        if (m.compact) {
            const double left = safe.left() + kCompactPanelInset;
            const double width = std::max(0.0, W - safe.left() - safe.right() - 2 * kCompactPanelInset);
            const double bottom = H - (safe.bottom() + g.keyboard + kCompactPanelInset);
            // What the docked player leaves: 600 available less 200 for the player and a gap of 8
            // gives 392.
            g.panelMaxHeight =
                std::max(0.0, g.available - g.screeningDockedHeight - (g.screeningDocked ? kPanelGap : 0));
            double height = g.panelMaxHeight;
            // A content height of 0 means not measured yet, so the panel takes its full allowance
            // until a height is known.
            if (sizesToContent(*in.selected) && in.panelContentHeight > 0) {
                height = std::min(in.panelContentHeight, g.panelMaxHeight);
            }
            // The sheet hangs from its bottom edge, which equals bottomLimit, so shorter content
            // lowers the top.
            g.panel = QRectF(left, bottom - height, width, height);
        } else {
            // The metrics set the desktop column whenever compact is false, which is what makes
            // this dereference valid.
            const QRectF column = *m.desktopPanelRect;
            const double width = g.contentRoom ? clampTo(in.contentRoomSize.width(), IslandHudLayoutMetrics::panelWidth,
                                                         g.maxPanelWidth)
                                               : IslandHudLayoutMetrics::panelWidth;
            if (g.contentRoom) {
                g.panelMaxHeight = clampTo(in.contentRoomSize.height(), std::min(360.0, g.columnHeight), g.columnHeight);
            } else {
                // In a column of 400 the build panel may take 280 and other kinds the full 400.
                g.panelMaxHeight = std::min(g.columnHeight, *in.selected == IslandHudPanelKind::build
                                                                ? buildPanelMaxHeight
                                                                : defaultPanelMaxHeight);
            }
            double height = g.panelMaxHeight;
            if (sizesToContent(*in.selected) && in.panelContentHeight > 0) {
                height = std::min(in.panelContentHeight, g.panelMaxHeight);
            }
            // The right edge stays fixed beside the rail, so a wider content room grows to the
            // left.
            g.panel = QRectF(column.right() - width, column.top(), width, height);
        }
    }

    // The rail: a column as tall as its buttons; the dock: a centred row.
    const double buttons = std::max(0, in.railButtons);
    if (m.compact) {
        // Only the dock gives way to an open panel or a keyboard; the desktop rail stays.
        const bool shown = !in.selected && g.keyboard <= 0;
        if (shown && m.compactDockRect) {
            const QRectF dock = *m.compactDockRect;
            // Five buttons ask for 5 * 80 + 2 * 4 = 408, cut to the dock's width if that is less.
            const double width = std::min(dock.width(), buttons * dockButtonMaxWidth + 2 * railInset);
            g.rail = QRectF(dock.center().x() - width / 2, dock.top(), width, dock.height());
        }
    } else if (m.railRect) {
        const QRectF rail = *m.railRect;
        // Six buttons give 6 * 56 + 2 * 4 = 344, cut to the height of the column.
        g.rail = QRectF(rail.left(), rail.top(), rail.width(),
                        std::min(rail.height(), buttons * railButtonHeight + 2 * railInset));
    }

    // The notice lane, left of the open panel on desktop, at most 40 % of the height in compact.
    g.noticeMaxWidth = m.noticeWidthBefore(in.selected && !m.compact && g.panel ? std::optional<double>(g.panel->left())
                                                                               : std::nullopt);
    g.noticeMaxHeight = std::max(0.0, g.bottomLimit - m.noticeTop) * (m.compact ? kCompactNoticeShare : 1.0);
    // The bare measured height is used here, so an unmeasured lane has height 0 and pieces()
    // leaves it out.
    const double laneHeight = in.noticesShown ? std::min(in.noticeHeight, g.noticeMaxHeight) : 0;
    const double laneLeft = m.compact ? m.topLaneRect.center().x() - g.noticeMaxWidth / 2 : m.topLaneRect.left();
    g.noticeLane = QRectF(laneLeft, m.noticeTop, g.noticeMaxWidth, laneHeight);

    // The screening area: under the notices, beside the rail or panel, above the dock.
    const double left = safe.left() + 16;
    double right = W - safe.right() - 16;
    if (!m.compact) {
        right = (in.selected && g.panel ? g.panel->left() : (m.railRect ? m.railRect->left() : right)) - kPanelGap;
    }
    double bottom = g.bottomLimit;
    if (g.screeningDocked) {
        bottom = g.screeningTop + g.screeningDockedHeight;
    } else if (m.compact && !in.selected && g.keyboard <= 0) {
        bottom = g.bottomLimit - kDockTopFromLimit;
    }
    // The maxima keep the rectangle from turning inside out when space runs short; it collapses to
    // zero width or height instead.
    g.screeningArea = QRectF(QPointF(left, g.screeningTop), QPointF(std::max(left, right), std::max(g.screeningTop, bottom)));

    // The scene's view of it: the default panel rect for kinds without a stored size.
    const std::optional<QRectF> scenePanel =
        m.desktopPanelFor(in.noticesShown, g.contentRoom ? std::optional<double>(in.contentRoomSize.height()) : std::nullopt,
                          g.contentRoom ? std::optional<double>(in.contentRoomSize.width()) : std::nullopt);
    // The scene gets the column or the stored size, not g.panel, so its viewport does not shift as
    // a panel's content grows.
    g.viewport = m.toViewport(scenePanel, in.selected.has_value(), noticeHeight);
    return g;
}

QSizeF IslandHudGeometry::resizedContentRoom(QSizeF stored, QSizeF delta) const
{
    // Start from what is shown: a stored size beyond the limits would swallow the first part of
    // a drag back.
    const double width = clampTo(stored.width(), minContentRoomSize.width(), maxContentRoomSize.width());
    const double height = clampTo(stored.height(), minContentRoomSize.height(), maxContentRoomSize.height());
    // With a stored width of 900 and a maximum of 720, a drag of -50 starts at 720 and gives 670.
    return {clampTo(width + delta.width(), minContentRoomSize.width(), maxContentRoomSize.width()),
            clampTo(height + delta.height(), minContentRoomSize.height(), maxContentRoomSize.height())};
}

QList<QRectF> IslandHudGeometry::pieces() const
{
    QList<QRectF> list{metrics.topLaneRect};
    // An empty lane would only add a rectangle with no area.
    if (noticeLane.height() > 0) {
        list.append(noticeLane);
    }
    if (rail) {
        list.append(*rail);
    }
    if (panel) {
        list.append(*panel);
    }
    return list;
}

/*
 * Computes the rectangles of the topology graph from the width and the nodes present. Three
 * columns are fixed first; the cards are then placed inside them, with the dependency row and the
 * external column following the order of their id lists.
 */
#include "features/ops/topology/presentation/views/topology_layout.h"

#include <algorithm>

namespace {

QRectF edges(double left, double top, double right, double bottom)
{
    return QRectF(QPointF(left, top), QPointF(right, bottom));
}

} // namespace

const QStringList &TopologyLayout::entryIds()
{
    static const QStringList ids{QStringLiteral("web"), QStringLiteral("edge")};
    return ids;
}

const QStringList &TopologyLayout::rowIds()
{
    static const QStringList ids{QStringLiteral("postgres"), QStringLiteral("redis"), QStringLiteral("worker"),
                                 QStringLiteral("compiler")};
    return ids;
}

const QStringList &TopologyLayout::externalIds()
{
    static const QStringList ids{QStringLiteral("supabase"), QStringLiteral("r2"), QStringLiteral("livekit"),
                                 QStringLiteral("deepseek")};
    return ids;
}

// Depends only on the fixed ids, not on whether a snapshot contains the node.
bool TopologyLayout::isKnown(const QString &id)
{
    return id == u"home" || id == u"api" || entryIds().contains(id) || rowIds().contains(id) || externalIds().contains(id);
}

TopologyLayout::TopologyLayout(const TopologySnapshot &snapshot, double width)
{
    // The side columns grow with the width up to a cap. At 1000 they are 180 and 220 wide, which
    // with two gaps of 32 leaves the core 536, from 212 to 748.
    const double a = std::min(0.18 * width, 210.0);
    const double b = std::min(0.22 * width, 250.0);
    _entry = edges(0, 0, a, areaHeight);
    _core = edges(32 + a, 0, width - b - 32, areaHeight);
    _external = edges(width - b, 0, width, areaHeight);
    const double coreWidth = _core.width();
    // The home, api, web and edge rectangles are set even if the snapshot lacks those nodes; the
    // row and external ones exist only for nodes that are present.
    _nodes.insert(QStringLiteral("home"), edges(_core.left() + 18, 60, _core.right() - 18, 184));
    // The outer min keeps the card inside the core's 18 margins when the core is narrower than the
    // clamp's lower bound needs. For a core of 536, 43 % is about 230, so the card is 290 wide.
    const double api = std::min(std::clamp(0.43 * coreWidth, 290.0, 420.0), coreWidth - 36);
    const double centre = _core.center().x();
    _nodes.insert(QStringLiteral("api"), edges(centre - api / 2, 218, centre + api / 2, 354));
    _nodes.insert(QStringLiteral("web"), edges(0, 104, a, 190));
    _nodes.insert(QStringLiteral("edge"), edges(0, 228, a, 314));
    const QList<TopologyNode> row = topologyOrderedNodes(snapshot, rowIds());
    const qsizetype n = row.size();
    // Shares what is left after the margins and the gaps of 10: four nodes in a core of 536 get
    // (536 - 36 - 30) / 4 = 117.5 each. The max calls avoid a negative gap count and a division by
    // zero for an empty row.
    const double cell = (coreWidth - 36 - double(std::max<qsizetype>(n - 1, 0)) * 10) / double(std::max<qsizetype>(n, 1));
    for (qsizetype i = 0; i < n; ++i) {
        const double left = _core.left() + 18 + double(i) * (cell + 10);
        _nodes.insert(row[i].id, edges(left, 402, left + cell, 544));
    }
    // Cards are 86 high at a step of 98, so absent nodes leave no hole.
    const QList<TopologyNode> outside = topologyOrderedNodes(snapshot, externalIds());
    for (qsizetype i = 0; i < outside.size(); ++i)
        _nodes.insert(outside[i].id, edges(_external.left(), 60 + 98 * double(i), width, 146 + 98 * double(i)));
}

QList<TopologyNode> topologyOrderedNodes(const TopologySnapshot &snapshot, const QStringList &ids)
{
    QList<TopologyNode> ordered;
    for (const QString &id : ids) {
        if (const TopologyNode *node = snapshot.node(id))
            ordered.append(*node);
    }
    return ordered;
}

bool topologyUsesCards(double width, double textScale)
{
    return width < TopologyLayout::cardsBelowWidth || textScale > 18.0 / 14.0;
}

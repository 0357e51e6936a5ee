#pragma once

// Where the graph places its known nodes for an available width: entry on the left, the home
// server's box in the middle (host card, API card, a row of its dependencies), outside
// capabilities on the right, all in an area 566 high. Other node ids have no place here; they are
// listed after the graph. No widgets.

#include "features/ops/topology/domain/topology.h"

#include <QHash>
#include <QRectF>
#include <QStringList>

class TopologyLayout {
public:
    static constexpr double areaHeight = 566;
    static constexpr double cardsBelowWidth = 1000;

    TopologyLayout(const TopologySnapshot &snapshot, double width);

    [[nodiscard]] const QRectF &entry() const { return _entry; }
    [[nodiscard]] const QRectF &core() const { return _core; }
    [[nodiscard]] const QRectF &external() const { return _external; }
    [[nodiscard]] const QHash<QString, QRectF> &nodes() const { return _nodes; }

    static const QStringList &entryIds();
    static const QStringList &rowIds();
    static const QStringList &externalIds();
    [[nodiscard]] static bool isKnown(const QString &id);

private:
    QRectF _entry, _core, _external;
    QHash<QString, QRectF> _nodes;
};

// The snapshot's nodes with these ids, in the ids' order; absent ids are left out.
[[nodiscard]] QList<TopologyNode> topologyOrderedNodes(const TopologySnapshot &snapshot, const QStringList &ids);
// Cards below 1000 px, or when text is scaled beyond 18/14.
[[nodiscard]] bool topologyUsesCards(double width, double textScale);

/*
 * Folds two graphs into one by walking the existing list and then the incoming one, with a hash
 * from key to list index choosing between append and overwrite. Duplicates inside a single input
 * collapse in the same pass.
 */
#include "features/islands/domain/archipelago.h"

#include <QHash>

namespace {

// The two ids in ascending code-unit order, joined with ":".
QString undirectedKey(const ArchipelagoEdge &edge)
{
    // Ids "b" to "a" and "a" to "b" both give "a:b", so direction never splits an edge.
    const bool ordered = QString::compare(edge.fromIslandId, edge.toIslandId, Qt::CaseSensitive) <= 0;
    return ordered ? edge.fromIslandId + QLatin1Char(':') + edge.toIslandId
                   : edge.toIslandId + QLatin1Char(':') + edge.fromIslandId;
}

} // namespace

ArchipelagoSummary mergeArchipelagoGraphs(const ArchipelagoSummary &existing, const ArchipelagoSummary &incoming)
{
    ArchipelagoSummary merged;
    // The stored indexes stay valid because the merged list only grows at its end and replacements
    // happen in place.
    QHash<QString, qsizetype> nodeAt;
    for (const QList<ArchipelagoNode> *nodes : {&existing.nodes, &incoming.nodes}) {
        for (const ArchipelagoNode &node : *nodes) {
            if (const auto found = nodeAt.constFind(node.islandId); found != nodeAt.cend()) {
                merged.nodes[*found] = node;
            } else {
                nodeAt.insert(node.islandId, merged.nodes.size());
                merged.nodes.append(node);
            }
        }
    }

    QHash<QString, qsizetype> edgeAt;
    for (const QList<ArchipelagoEdge> *edges : {&existing.edges, &incoming.edges}) {
        for (const ArchipelagoEdge &edge : *edges) {
            const QString key = undirectedKey(edge);
            const auto found = edgeAt.constFind(key);
            if (found == edgeAt.cend()) {
                edgeAt.insert(key, merged.edges.size());
                merged.edges.append(edge);
                continue;
            }
            ArchipelagoEdge &held = merged.edges[*found];
            // With equal kinds the later edge wins, and its from and to ids replace the held
            // direction.
            if (edge.kind == ArchipelagoEdgeKind::connection || held.kind != ArchipelagoEdgeKind::connection) {
                held = edge;
            }
        }
    }
    return merged;
}

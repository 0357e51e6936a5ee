/*
 * Turns the island map JSON into domain values and refuses the whole map at the first broken rule.
 * Nodes are read first, because their ids are what the edges and the centre are then checked
 * against. The small readers at the top check one field each, while rules that span several
 * entries, such as unique ids and the edge budget, are checked in IslandMapDto::fromJson. Some
 * fields are read for their check alone and then dropped.
 */
#include "features/island_map/data/island_map_dto.h"

#include "shared/errors/format_error.h"
#include "shared/json/json.h"
#include "shared/json/json_readers.h"

#include <QSet>

namespace {

[[noreturn]] void fail(const std::string &message)
{
    throw FormatError(message);
}

// Both bounds are inclusive: for 0 to 10000, the value 10000 passes and 10001 throws. The check
// runs on 64 bits, so callers can narrow the result to int without losing digits. An empty result
// of optionalInt fails like a value out of range.
std::int64_t bounded(const Json &object, const char *key, std::int64_t minimum, std::int64_t maximum)
{
    const auto value = wire::optionalInt(wire::field(object, key));
    if (!value || *value < minimum || *value > maximum)
        fail(std::string("Invalid integer field: ") + key);
    return *value;
}

// Lenient, unlike the readers around it: where optionalBool yields nothing, the flag is false and
// the map is kept.
bool flag(const Json &object, const char *key)
{
    return wire::optionalBool(wire::field(object, key)).value_or(false);
}

// The comparison is exact, so "owner" is refused where "OWNER" is allowed. A value that is not a
// string and a string outside the list end in the same message.
QString requiredOneOf(const Json &object, const char *key, std::initializer_list<const char *> allowed, const char *message)
{
    const Json &value = wire::field(object, key);
    if (value.is_string()) {
        const std::string &text = value.get_ref<const std::string &>();
        for (const char *entry : allowed) {
            if (text == entry)
                return QString::fromStdString(text);
        }
    }
    fail(message);
}

// The last return stands for SEEDLING: the caller has already limited the text to the five known
// stages.
IslandGrowthStage stageOf(const QString &wire)
{
    if (wire == u"BUDDING")
        return IslandGrowthStage::budding;
    if (wire == u"GROWING")
        return IslandGrowthStage::growing;
    if (wire == u"THRIVING")
        return IslandGrowthStage::thriving;
    if (wire == u"FLOURISHING")
        return IslandGrowthStage::flourishing;
    return IslandGrowthStage::seedling;
}

// The member count, the growth state and the data completeness are not kept in the node, yet a bad
// value in one of them still fails the whole map.
IslandMapNode node(const Json &value)
{
    const Json &object = wire::asMap(value);
    const Json &growth = wire::asMap(wire::field(object, "growth"));
    IslandMapNode n;
    n.islandId = wire::requiredString(object, {"islandId"});
    n.name = wire::requiredString(object, {"name"});
    n.visual = islandMapVisualFromJson(wire::field(object, "visual"));
    n.role = requiredOneOf(object, "role", {"OWNER", "ADMIN", "BUILDER", "MEMBER", "VISITOR"}, "Invalid island map role.");
    n.isDefault = flag(object, "isDefault");
    (void)bounded(object, "memberCount", 0, 100000);
    n.activeMemberCount = static_cast<int>(bounded(object, "activeMemberCount", 0, 100000));
    n.activeVoiceParticipantCount = static_cast<int>(bounded(object, "activeVoiceParticipantCount", 0, 100000));
    n.unreadVoiceBubbleCount = static_cast<int>(bounded(object, "unreadVoiceBubbleCount", 0, 100000));
    (void)requiredOneOf(growth, "state", {"ACTIVE", "DROWSY", "SLEEPING"}, "Invalid island growth state.");
    n.growth.stage = stageOf(requiredOneOf(growth, "stage", {"SEEDLING", "BUDDING", "GROWING", "THRIVING", "FLOURISHING"},
                                           "Invalid island growth stage."));
    n.growth.sizeBasisPoints = static_cast<int>(bounded(growth, "sizeBasisPoints", 0, 10000));
    n.growth.fogBasisPoints = static_cast<int>(bounded(growth, "fogBasisPoints", 0, 10000));
    n.growth.lightBasisPoints = static_cast<int>(bounded(growth, "lightBasisPoints", 0, 10000));
    (void)requiredOneOf(growth, "dataCompleteness", {"PARTIAL", "COMPLETE"}, "Invalid growth data completeness.");
    (void)wire::optionalDateTime(wire::field(growth, "calculatedAt"));
    return n;
}

// Checks one edge by itself. Whether its ends name known and different nodes is checked in
// fromJson, where the ids are at hand. Both basis point fields are required for either kind.
IslandMapEdge edge(const Json &value)
{
    const Json &object = wire::asMap(value);
    IslandMapEdge e;
    e.fromIslandId = wire::requiredString(object, {"fromIslandId"});
    e.toIslandId = wire::requiredString(object, {"toIslandId"});
    e.kind = requiredOneOf(object, "kind", {"AFFINITY", "CONNECTION"}, "Invalid island map edge kind.") == u"CONNECTION"
                 ? IslandMapEdgeKind::connection
                 : IslandMapEdgeKind::affinity;
    e.affinityBasisPoints = static_cast<int>(bounded(object, "affinityBasisPoints", 0, 10000));
    e.distanceBasisPoints = static_cast<int>(bounded(object, "distanceBasisPoints", 0, 10000));
    return e;
}

} // namespace

IslandMapDto IslandMapDto::fromJson(const Json &json)
{
    const Json &object = wire::asMap(json);
    (void)bounded(object, "schemaVersion", 1, 1);
    const Json &nodes = wire::field(object, "nodes");
    const Json &edges = wire::field(object, "edges");
    // The node limit is checked before any node is decoded, so an oversized list costs no
    // decoding.
    if (!nodes.is_array() || !edges.is_array() || nodes.size() > static_cast<std::size_t>(IslandMap::maximumNodes))
        fail("Invalid island map graph.");
    IslandMap map;
    QSet<QString> ids;
    for (const Json &entry : nodes) {
        map.nodes.append(node(entry));
        ids.insert(map.nodes.last().islandId);
    }
    // The set keeps one copy of each id, so nodes A, B, A give 2 ids against 3 nodes and fail.
    if (ids.size() != map.nodes.size())
        fail("Duplicate island map node.");
    for (const Json &entry : edges)
        map.edges.append(edge(entry));
    // Each edge counts at both of its ends, whatever its kind or direction: A to B and C to A give
    // A 2, B 1 and C 1. A sixth edge at one island breaks the budget of 5.
    QHash<QString, int> degree;
    for (const IslandMapEdge &e : map.edges) {
        if (!ids.contains(e.fromIslandId) || !ids.contains(e.toIslandId) || e.fromIslandId == e.toIslandId)
            fail("Invalid island map edge.");
        ++degree[e.fromIslandId];
        ++degree[e.toIslandId];
    }
    for (const int count : degree) {
        if (count > IslandMap::edgeBudget)
            fail("Island map edge budget exceeded.");
    }
    // The centre is optional: a value that is not a string, or is blank after trimming, leaves it
    // unset. Any other id must belong to a listed node, or the map fails.
    const Json &center = wire::field(object, "centerIslandId");
    if (center.is_string()) {
        const QString id = QString::fromStdString(center.get<std::string>()).trimmed();
        if (!id.isEmpty()) {
            if (!ids.contains(id))
                fail("Invalid island map center.");
            map.centerIslandId = id;
        }
    }
    map.generatedAt = wire::requiredDateTime(object, {"generatedAt"});
    map.cacheTtl = std::chrono::seconds(bounded(object, "cacheTtlSeconds", 1, 3600));
    map.truncated = flag(object, "truncated");
    // The lower bound is the number of nodes read, so with 40 nodes a total of 39 fails and 40
    // passes.
    map.totalNodeCount = static_cast<int>(bounded(object, "totalNodeCount", map.nodes.size(), 100000));
    return {std::move(map)};
}

/*
 * Table and example tests for the island domain rules, which are called directly with values and
 * need no repository, scheduler or controller. They cover merging two archipelago graphs, the
 * ordered set of refresh targets, the choice of targets from a scene version, role permissions and
 * labels, and the intent behind creating an island. Several expectations depend on order, because
 * merged lists and target sets keep the position in which an entry first appeared.
 */
#include "core/network/api_failure.h"
#include "features/islands/domain/archipelago.h"
#include "features/islands/domain/island_create_intent.h"
#include "features/islands/domain/island_refresh_target.h"
#include "features/islands/domain/island_role_permissions.h"
#include "features/islands/domain/scene_version_refresh_policy.h"

#include <gtest/gtest.h>

namespace {

using Kind = ArchipelagoEdgeKind;

ArchipelagoEdge edge(const char *from, const char *to, Kind kind)
{
    return {QString::fromLatin1(from), QString::fromLatin1(to), kind};
}

ArchipelagoNode node(const char *id, std::int64_t members)
{
    // The id doubles as the name, so for two nodes with the same id the member count tells which
    // graph's values were kept.
    return {.islandId = QString::fromLatin1(id), .name = QString::fromLatin1(id), .memberCount = members};
}

TEST(ArchipelagoMerge, EdgesAreUndirectedAndAConnectionBeatsAnAffinity)
{
    const ArchipelagoSummary connection{{}, {edge("b", "a", Kind::connection)}};
    const ArchipelagoSummary affinity{{}, {edge("a", "b", Kind::affinity), edge("c", "a", Kind::affinity)}};

    // b-a and a-b are the same pair, so the incoming affinity is dropped in favour of the existing
    // connection. c-a is new and is appended, giving two edges.
    const auto kept = mergeArchipelagoGraphs(connection, affinity);
    ASSERT_EQ(kept.edges.size(), 2);
    EXPECT_EQ(kept.edges[0], edge("b", "a", Kind::connection));

    // The same graphs the other way round: the incoming connection now replaces the affinity and
    // brings its own direction, b to a.
    const auto replaced = mergeArchipelagoGraphs(affinity, connection);
    ASSERT_EQ(replaced.edges.size(), 2);
    EXPECT_EQ(replaced.edges[0], edge("b", "a", Kind::connection)); // at the affinity's position
    EXPECT_EQ(replaced.edges[1], edge("c", "a", Kind::affinity));

    // With equal kinds the incoming edge wins: a-c replaces c-a and stays at index 1.
    const auto later = mergeArchipelagoGraphs(affinity, {{}, {edge("a", "c", Kind::affinity)}});
    EXPECT_EQ(later.edges[1], edge("a", "c", Kind::affinity));
}

TEST(ArchipelagoMerge, SharedNodeKeepsItsFirstPositionWithTheIncomingValues)
{
    const ArchipelagoSummary existing{{node("a", 1), node("b", 2)}, {}};
    const ArchipelagoSummary incoming{{node("c", 3), node("a", 9)}, {}};
    const auto merged = mergeArchipelagoGraphs(existing, incoming);
    // Node a keeps index 0 but takes the incoming count of 9, b is untouched, and c is appended
    // although it came first in the incoming graph.
    EXPECT_EQ(merged.nodes, (QList<ArchipelagoNode>{node("a", 9), node("b", 2), node("c", 3)}));
    EXPECT_EQ(mergeArchipelagoGraphs(existing, {}), existing);
}

TEST(IslandRefreshTarget, TextFormAndInsertionOrder)
{
    EXPECT_EQ(toString(IslandRefreshTarget::growth), "IslandRefreshTarget.growth");
    EXPECT_EQ(toString(IslandRefreshTarget::members), "IslandRefreshTarget.members");
    IslandRefreshTargetSet set{IslandRefreshTarget::activities, IslandRefreshTarget::members};
    // add() returns false for a target already present, and the order stays that of first
    // insertion.
    EXPECT_FALSE(set.add(IslandRefreshTarget::activities));
    EXPECT_EQ(set.values(), (QList<IslandRefreshTarget>{IslandRefreshTarget::activities, IslandRefreshTarget::members}));
}

TEST(SceneVersionRefreshPolicy, DecidesTheSceneBundleTargetFromTheEventsSceneVersion)
{
    using Target = IslandRefreshTarget;
    using Action = SceneVersionRefreshAction;
    // event is the scene version carried by the event and current the one already loaded; either
    // may be absent. base holds the targets chosen before the version is considered, and targets
    // what should remain afterwards.
    struct Case {
        const char *name;
        std::optional<std::int64_t> event;
        std::optional<std::int64_t> current;
        IslandRefreshTargetSet base;
        IslandRefreshTargetSet targets;
        Action action;
    };
    // With 12 loaded, 13 is the direct successor and adds the scene bundle, while 15 skips 13 and
    // 14 and is a gap. Versions 11 and 12 bring nothing new, so a bundle in the base set is taken
    // out and the other targets stay. Without an event version the base set is left alone, and
    // with nothing loaded even version 3 counts as new.
    const Case cases[] = {
        {"no version, members", std::nullopt, 12, {Target::members}, {Target::members}, Action::preserveBaseTargets},
        {"no version, bundle", std::nullopt, 12, {Target::sceneBundle, Target::activities},
         {Target::sceneBundle, Target::activities}, Action::compatibilityRefresh},
        {"same version", 12, 12, {Target::sceneBundle, Target::activities}, {Target::activities},
         Action::ignoreStaleSceneBundle},
        {"older version", 11, 12, {Target::members}, {Target::members}, Action::ignoreStaleSceneBundle},
        {"next version", 13, 12, {Target::members}, {Target::members, Target::sceneBundle}, Action::refreshNewVersion},
        {"gap", 15, 12, {Target::sceneBundle}, {Target::sceneBundle}, Action::refreshGap},
        {"no bundle loaded", 3, std::nullopt, {}, {Target::sceneBundle}, Action::refreshNewVersion},
    };
    for (const Case &c : cases) {
        // Adds the row's name to a failure message, since the rows share the same assertions.
        SCOPED_TRACE(c.name);
        const auto decision = decideSceneVersionRefreshTargets(c.event, c.current, c.base);
        EXPECT_EQ(decision.targets, c.targets);
        EXPECT_EQ(decision.action, c.action);
    }
}

TEST(IslandRolePermissions, RolesCompareUpperCased)
{
    // A missing role grants nothing. The calls below mix upper and lower case on purpose, as the
    // comparison must not depend on it.
    EXPECT_FALSE(IslandRolePermissions::canCreateBuildProposal(std::nullopt));
    EXPECT_TRUE(IslandRolePermissions::canCreateBuildProposal(QStringLiteral("member")));
    EXPECT_FALSE(IslandRolePermissions::canManageScene(QStringLiteral("MEMBER")));
    EXPECT_TRUE(IslandRolePermissions::canManageScene(QStringLiteral("Builder")));
    EXPECT_TRUE(IslandRolePermissions::isOwnerOrAdmin(QStringLiteral("aDmIn")));
    EXPECT_FALSE(IslandRolePermissions::isOwnerOrAdmin(QStringLiteral("VISITOR")));

    struct Row {
        const char *role, *label, *relationship;
        bool owns, helps;
    };
    // owns and helps never hold together: the owner has the first, admin and builder the second.
    // GUEST is the fallback row, sharing the member's label but getting a relationship text of its
    // own.
    for (const Row &r : {Row{"owner", "岛主", "我的岛", true, false}, Row{"ADMIN", "管理员", "协作管理", false, true},
                         Row{"BUILDER", "建设者", "协作管理", false, true}, Row{"MEMBER", "成员", "成员访问", false, false},
                         Row{"visitor", "访客", "访客访问", false, false}, Row{"GUEST", "成员", "岛屿访问", false, false}}) {
        SCOPED_TRACE(r.role);
        const QString role = QString::fromLatin1(r.role);
        // The labels hold Chinese text and must be decoded as UTF-8; the role names are plain
        // ASCII, so Latin-1 is enough for them.
        EXPECT_EQ(islandRoleLabel(role), QString::fromUtf8(r.label));
        EXPECT_EQ(islandRelationshipLabel(role), QString::fromUtf8(r.relationship));
        EXPECT_EQ(islandRoleOwnsIsland(role), r.owns);
        EXPECT_EQ(islandRoleHelpsManageIsland(role), r.helps);
    }
}

TEST(IslandCreateIntent, KeepsOneKeyForItsRetriesAndTellsWhichFailuresAreUncertain)
{
    const IslandCreateIntent intent(QStringLiteral("新岛"), std::nullopt);
    EXPECT_EQ(intent.request().idempotencyKey, intent.idempotencyKey());
    // Each retry builds its request from the same intent, so the key must not change between
    // calls, or a repeated request could not be recognised as the same creation.
    EXPECT_EQ(intent.request().idempotencyKey, intent.request().idempotencyKey);
    EXPECT_EQ(intent.request().joinPolicy, "INVITE_ONLY");
    // A second intent is a separate creation even with the same name, so it gets its own key.
    EXPECT_NE(IslandCreateIntent(QStringLiteral("新岛"), std::nullopt).idempotencyKey(), intent.idempotencyKey());

    const auto failure = [](ApiFailureKind kind, const char *code, std::optional<int> status = std::nullopt) {
        return ApiFailure(kind, QString::fromLatin1(code), QStringLiteral("x"), {.status = status});
    };
    // After a timeout, a 502 or an unreadable response the island may already exist, so the
    // outcome is uncertain.
    EXPECT_TRUE(IslandCreateIntent::outcomeUncertain(failure(ApiFailureKind::offline, "API_TIMEOUT")));
    EXPECT_TRUE(IslandCreateIntent::outcomeUncertain(failure(ApiFailureKind::server, "SERVER_ERROR", 502)));
    EXPECT_TRUE(IslandCreateIntent::outcomeUncertain(failure(ApiFailureKind::invalidResponse, "INVALID_API_DATA")));
    // Here the server refused the request with a 422, so nothing was created and the outcome is
    // known.
    EXPECT_FALSE(IslandCreateIntent::outcomeUncertain(failure(ApiFailureKind::validation, "ISLAND_NAME_INVALID", 422)));
    EXPECT_FALSE(IslandCreateIntent::outcomeUncertain(failure(ApiFailureKind::unauthenticated, "AUTH_SESSION_EXPIRED")));
}

} // namespace

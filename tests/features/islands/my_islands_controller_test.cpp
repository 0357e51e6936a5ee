/*
 * Drives MyIslandsController against a fake repository that holds the two reads of a refresh, the
 * island list and the archipelago page, until a test answers or fails them. That lets a test
 * choose which reply comes first and look at the state in between. Small builders supply islands,
 * nodes, edges and pages, and Fixture ties the repository to a controller and to a clock moved by
 * hand. The usual path is to start a refresh, settle both reads and then check state().
 */
#include "fake_islands_repository.h"
#include "features/islands/controllers/my_islands_controller.h"

#include <gtest/gtest.h>

namespace {

IslandMembershipSummary island(const char *id, bool isDefault = false, const char *role = "MEMBER")
{
    // These figures feed a later expectation: the node made for a newly joined island gets its
    // size from 4 members, 2 active ones and an intensity of 0.5.
    IslandSummary summary{.id = QString::fromLatin1(id), .name = QStringLiteral("岛 ") + QString::fromLatin1(id),
                          .memberCount = 4, .activeMemberCount = 2, .interactionIntensity = 0.5};
    IslandMembership membership{.membershipId = QStringLiteral("m-") + QString::fromLatin1(id),
                                .islandId = summary.id, .role = QString::fromLatin1(role),
                                .status = QStringLiteral("ACTIVE"), .isDefault = isDefault};
    return {summary, membership};
}

ArchipelagoNode node(const char *id, double sizeScore = 40, bool isDefault = false)
{
    return ArchipelagoNode{.islandId = QString::fromLatin1(id), .name = QString::fromLatin1(id),
                           .sizeScore = sizeScore, .isDefault = isDefault};
}

ArchipelagoEdge edge(const char *from, const char *to, ArchipelagoEdgeKind kind = ArchipelagoEdgeKind::affinity)
{
    return ArchipelagoEdge{QString::fromLatin1(from), QString::fromLatin1(to), kind};
}

ArchipelagoPage page(QList<ArchipelagoNode> nodes, QList<ArchipelagoEdge> edges = {},
                     std::optional<QString> nextNode = std::nullopt, std::optional<QString> nextEdge = std::nullopt)
{
    // Counted before nodes is moved from. The total exceeds the nodes passed in by ten, so a page
    // of 2 nodes reports 12; a test that sees canLoadMoreArchipelago() turn false thereby shows
    // that the cursors decide, not this number.
    const auto total = static_cast<std::int64_t>(nodes.size()) + 10;
    return ArchipelagoPage{{std::move(nodes), std::move(edges)}, {std::move(nextNode), std::move(nextEdge), total}};
}

struct Fixture {
    Fixture() = default;
    Fixture(const Fixture &) = delete;
    Fixture &operator=(const Fixture &) = delete;
    // Runs before the members are destroyed, so abandon() reaches the repository while the
    // controller still exists. Several tests end with reads unanswered.
    ~Fixture() { repository->abandon(); }
    std::shared_ptr<FakeIslandsRepository> repository = std::make_shared<FakeIslandsRepository>();
    async::Millis now{1000};
    // The clock lambda reads now through the captured this on each call, so adding to now moves
    // the controller's time. A copied fixture would still read the source's clock. The controller
    // is declared last because it is built from the members above it.
    MyIslandsController controller{repository, [this] { return now; }};

    // One refresh answered with these islands and this first page.
    void refreshed(QList<IslandMembershipSummary> islands, ArchipelagoPage first)
    {
        auto done = controller.refresh();
        repository->myIslands.answer(std::move(islands));
        repository->archipelago.answer(std::move(first));
        // A fatal assertion returns from this helper only; the calling test would carry on after
        // it.
        ASSERT_TRUE(done.isReady());
    }
};

TEST(MyIslandsController, NeverEmptyBeforeOneArchipelagoPageWasRead)
{
    Fixture f;
    auto done = f.controller.refresh();
    EXPECT_EQ(f.controller.state().status, MyIslandsStatus::loading);
    f.repository->myIslands.answer({});
    EXPECT_TRUE(f.controller.state().isRefreshing);
    // The list was read and is empty, but no graph page has arrived yet. The state therefore
    // becomes ready with a refreshFailure, and only the successful empty page below turns it into
    // empty.
    f.repository->archipelago.fail(apiFailure(ApiFailureKind::server, "SERVER_ERROR"));
    EXPECT_EQ(f.controller.state().status, MyIslandsStatus::ready);
    EXPECT_TRUE(f.controller.state().islands.isEmpty());
    EXPECT_EQ(f.controller.state().refreshFailure->code(), "SERVER_ERROR");

    f.refreshed({}, page({}));
    EXPECT_EQ(f.controller.state().status, MyIslandsStatus::empty);
    EXPECT_TRUE(f.controller.state().archipelago->isEmpty());
}

TEST(MyIslandsController, IslandListFailureGivesTheStatusOrKeepsTheContent)
{
    Fixture f;
    auto first = f.controller.refresh();
    // With no content to keep, the kind of the list failure becomes the status, and the page that
    // arrives afterwards does not change that.
    f.repository->myIslands.fail(apiFailure(ApiFailureKind::offline, "API_OFFLINE", QStringLiteral("r1")));
    f.repository->archipelago.answer(page({node("a")}));
    EXPECT_EQ(f.controller.state().status, MyIslandsStatus::offline);
    EXPECT_EQ(f.controller.state().failure->requestId(), "r1");

    f.refreshed({island("a")}, page({node("a")}));
    auto again = f.controller.refresh();
    // Now there is content, so the same kind of read failing leaves the status at ready and goes
    // into refreshFailure instead of failure.
    f.repository->myIslands.fail(apiFailure(ApiFailureKind::validation, "VALIDATION_ERROR"));
    EXPECT_EQ(f.controller.state().status, MyIslandsStatus::ready);
    EXPECT_EQ(f.controller.state().islands.size(), 1);
    EXPECT_EQ(f.controller.state().refreshFailure->code(), "VALIDATION_ERROR");
    f.repository->archipelago.answer(page({}));
    EXPECT_EQ(f.controller.state().archipelago->nodes.size(), 1); // the dropped refresh's page
}

TEST(MyIslandsController, RefreshIfStaleJoinsOrWaitsThirtySeconds)
{
    Fixture f;
    f.refreshed({island("a")}, page({node("a")}));
    // The refresh happened at 1000, so this makes its age 29999 ms, one short of stale, and no
    // read is sent. The next millisecond brings it to exactly 30000, which already counts as
    // stale.
    f.now += async::Millis(29999);
    EXPECT_TRUE(f.controller.refreshIfStale().isReady());
    EXPECT_EQ(f.repository->myIslands.count(), 1);
    f.now += async::Millis(1);
    auto stale = f.controller.refreshIfStale();
    EXPECT_EQ(f.repository->myIslands.count(), 2);
    // Joining means getting the future of the running refresh, so the repository sees no third
    // list read.
    EXPECT_TRUE(f.controller.refreshIfStale().sameAs(stale));
    EXPECT_EQ(f.repository->myIslands.count(), 2);
}

TEST(MyIslandsController, OnlyTheLatestRefreshIsPublished)
{
    Fixture f;
    auto older = f.controller.refresh();
    auto newer = f.controller.refresh();
    // Index 1 picks the newer of two held reads. Both archipelago reads are held as well before
    // any list is answered, so a refresh sends its two reads without waiting for one to finish.
    f.repository->myIslands.answer({island("new")}, 1);
    f.repository->archipelago.answer(page({node("new")}), 1);
    f.repository->myIslands.answer({island("old")});
    f.repository->archipelago.answer(page({node("old")}));
    // The superseded refresh still completes for its caller, although its islands and nodes are
    // dropped.
    EXPECT_TRUE(older.isReady());
    ASSERT_EQ(f.controller.state().islands.size(), 1);
    EXPECT_EQ(f.controller.state().islands.front().island.id, "new");
    EXPECT_EQ(f.controller.state().archipelago->nodes.front().islandId, "new");
}

TEST(MyIslandsController, DefaultMembershipClearsTheOthersAndKeepsAnExistingNodesSize)
{
    Fixture f;
    f.refreshed({island("a", true), island("b"), island("c")}, page({node("a", 30, true), node("b", 55), node("c")}));
    // The same island again, now as default and with another role: its entry is replaced in place,
    // so the list stays at three, and "a" loses its default flag in both the list and the graph.
    auto joined = island("b", true, "OWNER");
    f.controller.applyMembership(joined.island, joined.membership);
    const auto &state = f.controller.state();
    ASSERT_EQ(state.islands.size(), 3);
    EXPECT_FALSE(state.islands[0].membership.isDefault);
    EXPECT_EQ(state.islands[1].membership.role, "OWNER");
    EXPECT_TRUE(state.islands[1].membership.isDefault);
    EXPECT_FALSE(state.archipelago->nodes[0].isDefault);
    EXPECT_TRUE(state.archipelago->nodes[1].isDefault);
    // The node keeps the size the server gave it; computing it from the summary would give 35.4.
    EXPECT_EQ(state.archipelago->nodes[1].sizeScore, 55);

    auto fresh = island("d");
    f.controller.applyMembership(fresh.island, fresh.membership);
    EXPECT_EQ(f.controller.state().islands.back().island.id, "d");
    // An island without a node gets one appended with a computed size: 20 + 2.4 for members + 3
    // for active members + 10 for intensity = 35.4.
    EXPECT_DOUBLE_EQ(f.controller.state().archipelago->nodes.back().sizeScore, 20 + 4.0 / 50 * 30 + 2.0 / 20 * 30 + 0.5 * 20);
}

TEST(MyIslandsController, NameAndDefaultPatchesNeedShownContent)
{
    Fixture f;
    auto loading = f.controller.refresh();
    // Nothing is shown yet, so there is nothing to patch and the status must stay at loading. The
    // same call after the refresh changes both the list entry and the node.
    f.controller.applyIslandName("a", "新名");
    EXPECT_EQ(f.controller.state().status, MyIslandsStatus::loading);
    f.repository->myIslands.answer({island("a"), island("b")});
    f.repository->archipelago.answer(page({node("a"), node("b")}));

    f.controller.applyIslandName("a", "新名");
    f.controller.applyDefaultIsland("b");
    const auto &state = f.controller.state();
    EXPECT_EQ(state.islands[0].island.name, "新名");
    EXPECT_EQ(state.archipelago->nodes[0].name, "新名");
    EXPECT_TRUE(state.islands[1].membership.isDefault);
    EXPECT_TRUE(state.archipelago->nodes[1].isDefault);
    EXPECT_FALSE(state.archipelago->nodes[0].isDefault);
}

TEST(MyIslandsController, LoadMoreAsksOnlyForTheKindThatHasACursorAndMergesWithoutDuplicates)
{
    Fixture f;
    // Only an edge cursor is given, so the next request must ask for no nodes: limit 0 and no node
    // cursor.
    f.refreshed({island("a")}, page({node("a"), node("b")}, {edge("a", "b")}, std::nullopt, QStringLiteral("e2")));
    auto more = f.controller.loadMoreArchipelago();
    EXPECT_TRUE(f.controller.state().isLoadingMore);
    EXPECT_TRUE(f.controller.loadMoreArchipelago().isReady()); // refused while one runs
    ASSERT_EQ(f.repository->archipelago.pending(), 1u);
    const ArchipelagoPageRequest &request = f.repository->archipelago.lastArgs();
    EXPECT_EQ(request.nodeLimit, 0);
    EXPECT_FALSE(request.nodeCursor);
    EXPECT_EQ(request.edgeLimit, 100);
    EXPECT_EQ(request.edgeCursor, "e2");

    // The repeated node "b" takes the new size 70 in its old place. The edge from "b" to "a" is
    // the same pair as "a" to "b", so it replaces that edge's kind; the edge to "c" is added
    // although no node "c" is loaded. That gives 2 nodes and 2 edges.
    f.repository->archipelago.answer(
        page({node("b", 70)}, {edge("b", "a", ArchipelagoEdgeKind::connection), edge("b", "c")}));
    const auto &state = f.controller.state();
    EXPECT_FALSE(state.isLoadingMore);
    ASSERT_EQ(state.archipelago->nodes.size(), 2);
    EXPECT_EQ(state.archipelago->nodes[1].sizeScore, 70);
    ASSERT_EQ(state.archipelago->edges.size(), 2);
    EXPECT_EQ(state.archipelago->edges[0].kind, ArchipelagoEdgeKind::connection);
    EXPECT_FALSE(state.canLoadMoreArchipelago());
}

TEST(MyIslandsController, ExpiredCursorStartsTheFullRefreshAtOnce)
{
    Fixture f;
    f.refreshed({island("a")}, page({node("a"), node("x")}, {}, QStringLiteral("n2")));
    auto more = f.controller.loadMoreArchipelago();
    // This code does not end up as a loadMoreFailure: the controller goes back to loading and
    // sends a new list read itself. The new page then replaces the graph instead of merging, so
    // "x" is gone.
    f.repository->archipelago.fail(apiFailure(ApiFailureKind::validation, "ARCHIPELAGO_CURSOR_EXPIRED", {}, 410));
    EXPECT_EQ(f.controller.state().status, MyIslandsStatus::loading);
    ASSERT_EQ(f.repository->myIslands.count(), 2); // no spinner waiting for someone to refresh
    f.repository->myIslands.answer({island("a")});
    f.repository->archipelago.answer(page({node("a")}));
    EXPECT_EQ(f.controller.state().status, MyIslandsStatus::ready);
    EXPECT_EQ(f.controller.state().archipelago->nodes.size(), 1);
}

TEST(MyIslandsController, LoadMoreFailureOrStaleResultKeepsTheGraph)
{
    Fixture f;
    f.refreshed({island("a"), island("b")}, page({node("a"), node("b")}, {}, QStringLiteral("n2")));
    auto failed = f.controller.loadMoreArchipelago();
    f.repository->archipelago.fail(apiFailure(ApiFailureKind::server, "SERVER_ERROR"));
    EXPECT_EQ(f.controller.state().loadMoreFailure->code(), "SERVER_ERROR");
    // The cursor survives the failure, so the same page can be asked for again; the retry clears
    // loadMoreFailure as it starts.
    EXPECT_TRUE(f.controller.state().canLoadMoreArchipelago());

    auto stale = f.controller.loadMoreArchipelago();
    EXPECT_FALSE(f.controller.state().loadMoreFailure);
    // Changing the content while a page is on its way makes that page stale. Node "c" is dropped
    // and the graph stays at 2 nodes, yet isLoadingMore must still be cleared or no further load
    // could start.
    f.controller.applyDefaultIsland("b");
    f.repository->archipelago.answer(page({node("c")}));
    EXPECT_EQ(f.controller.state().archipelago->nodes.size(), 2);
    EXPECT_FALSE(f.controller.state().isLoadingMore);
}

TEST(MyIslandsController, OtherErrorsFailTheRefreshAndKeepTheState)
{
    Fixture f;
    f.refreshed({island("a")}, page({node("a")}));
    auto broken = f.controller.refresh();
    // An exception that is not an ApiFailure has no place in the state, so it fails the returned
    // future while the shown islands stay.
    f.repository->myIslands.failWith(std::make_exception_ptr(std::runtime_error("bug")));
    EXPECT_TRUE(broken.hasFailed());
    EXPECT_EQ(f.controller.state().islands.size(), 1);
}

TEST(MyIslandsController, DisposedControllerPublishesNothing)
{
    Fixture f;
    int changes = 0;
    QObject::connect(&f.controller, &MyIslandsController::changed, &f.controller, [&] { ++changes; });
    auto running = f.controller.refresh();
    f.controller.dispose();
    // Counted after dispose(), so signals from the start of the refresh or from disposing itself
    // do not matter; only the late replies are tested.
    const int before = changes;
    f.repository->myIslands.answer({island("a")});
    f.repository->archipelago.answer(page({node("a")}));
    EXPECT_EQ(changes, before);
}

} // namespace

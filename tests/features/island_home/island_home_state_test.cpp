/*
 * Checks how the home decides between loading, ready, forbidden and unavailable, first through the
 * pure resolving functions and then through the controller that feeds them. The session is judged
 * first, then the island list when the island is not the user's default, and last the snapshot,
 * which can hold back or refuse a ready result but not grant one. Loaders are coroutines that wait
 * on promises kept by the test, so a test chooses when and in which order reads finish. Starting a
 * read is visible at once, whereas its outcome arrives through the event loop and has to be waited
 * for. The last tests cover decoding the island list from JSON and reading it without a shared
 * list controller.
 */
#include "core/network/api_failure.h"
#include "features/island_home/controllers/island_home_state_controller.h"
#include "features/island_home/domain/island_home_capabilities.h"
#include "features/island_home/domain/island_home_state.h"
#include "features/islands/controllers/my_islands_controller.h"
#include "features/islands/controllers/my_islands_state.h"
#include "features/islands/domain/islands_repository.h"
#include "features/session/controllers/session_controller.h"
#include "features/session/domain/entities/session_state.h"
#include "base/async/shared_future.h"
#include "support/async_wait.h"

#include <gtest/gtest.h>

#include <deque>

#include <QCoreApplication>

namespace {

// The snapshot's membership of the signed-in test user, active, as an owner.
MyIslandMembership ownMembership()
{
    // The status is not set here and keeps the type's default. Tests that expect this membership
    // to admit the user depend on that default counting as active.
    MyIslandMembership membership;
    membership.member.id = QStringLiteral("mem_1");
    membership.member.user.id = QStringLiteral("usr_1");
    membership.member.role = QStringLiteral("OWNER");
    return membership;
}

const QString kHome = QStringLiteral("isl_home");
const QString kOther = QStringLiteral("isl_other");

// The name is derived from the id, so comparing whole states also catches a summary taken from the
// wrong island.
IslandSummary island(const QString &id)
{
    return IslandSummary{.id = id, .name = QStringLiteral("岛 ") + id};
}

// Passing nullopt gives a user without a default island, whose home then has to be decided by the
// island list.
CurrentUser user(std::optional<QString> defaultIsland)
{
    CurrentUser u{.id = QStringLiteral("usr_1"), .displayName = QStringLiteral("小汀")};
    if (defaultIsland) {
        u.defaultIsland = island(*defaultIsland);
    }
    return u;
}

// Takes pairs of island id and status. Order and duplicates are kept, which the case of an
// invitation followed by an active entry needs, and an empty input yields the empty status rather
// than ready.
MyIslandsState listed(QList<std::pair<QString, QString>> memberships)
{
    MyIslandsState state;
    state.status = memberships.isEmpty() ? MyIslandsStatus::empty : MyIslandsStatus::ready;
    for (const auto &[id, status] : memberships) {
        state.islands.append({island(id), IslandMembership{.membershipId = QStringLiteral("m_") + id,
                                                           .islandId = id,
                                                           .role = QStringLiteral("MEMBER"),
                                                           .status = status}});
    }
    return state;
}

TEST(IslandHomeStateTest, SessionStatusesResolveToTheirPanels)
{
    // Its message is expected to reach the panel unchanged, which is why the offline row repeats
    // the same text.
    const ApiFailure offline(ApiFailureKind::offline, QStringLiteral("NETWORK_OFFLINE"), QStringLiteral("网络不可用"));
    struct Case {
        const char *name;
        SessionState session;
        IslandHomeState expected;
    };
    // The last row has an error status with neither user nor failure, so there is no message to
    // pass on and a fixed fallback text must appear.
    const std::vector<Case> cases{
        {"resolving", SessionState::resolving(), IslandHomeState::loading()},
        {"no session", SessionState::noSession(), IslandHomeState::unavailable(QStringLiteral("请先使用开发账号登录。"))},
        {"offline", SessionState::forFailure(offline), IslandHomeState::unavailable(QStringLiteral("网络不可用"))},
        {"error without failure", SessionState{SessionStatus::error, {}, {}},
         IslandHomeState::unavailable(QStringLiteral("默认岛状态暂时不可用。"))},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The list is null in these cases, and still the session's own message wins: the session
        // is judged before the list.
        EXPECT_EQ(resolveIslandHomeState(kHome, c.session, nullptr), c.expected);
    }
}

TEST(IslandHomeStateTest, TheDefaultIslandOpensWithoutTheIslandList)
{
    // A default-constructed list state counts as loading. Handing it in shows that the default
    // island does not wait for the list.
    MyIslandsState loading;
    const auto state = resolveIslandHomeState(kHome, SessionState::forUser(user(kHome)), &loading);
    EXPECT_EQ(state, IslandHomeState::ready(QStringLiteral("小汀"), island(kHome)));
    // The same question for two islands: for the user's default no list has to be fetched, for
    // another island it does.
    EXPECT_FALSE(islandHomeNeedsMyIslands(kHome, SessionState::forUser(user(kHome))));
    EXPECT_TRUE(islandHomeNeedsMyIslands(kOther, SessionState::forUser(user(kHome))));
}

// Only a list that was read and holds no ACTIVE membership forbids; a list that could not be
// read leaves the island unavailable, with its retry.
TEST(IslandHomeStateTest, TheIslandListDecidesOtherIslands)
{
    const SessionState session = SessionState::forUser(user(kHome));
    const ApiFailure offline(ApiFailureKind::offline, QStringLiteral("NETWORK_OFFLINE"), QStringLiteral("网络不可用"));
    MyIslandsState loading;
    const MyIslandsState offlineList = MyIslandsState::forFailure(offline);
    const MyIslandsState empty = listed({});
    const MyIslandsState invited = listed({{kOther, QStringLiteral("INVITED")}});
    // The same island twice, invited first. A search that stopped at the first match would refuse
    // the user although the second entry is active.
    const MyIslandsState activeAfterInvite =
        listed({{kOther, QStringLiteral("INVITED")}, {kOther, QStringLiteral("ACTIVE")}});
    const MyIslandsState lowerCase = listed({{kOther, QStringLiteral("active")}});
    struct Case {
        const char *name;
        // Points to the states declared above, which live as long as the table. Null stands for
        // having no list, a case distinct from a list that is still loading.
        const MyIslandsState *list;
        IslandHomeStatus expected;
    };
    const std::vector<Case> cases{
        {"no list", nullptr, IslandHomeStatus::unavailable},
        {"loading", &loading, IslandHomeStatus::loading},
        {"offline", &offlineList, IslandHomeStatus::unavailable},
        {"empty", &empty, IslandHomeStatus::forbidden},
        {"invited only", &invited, IslandHomeStatus::forbidden},
        {"a later ACTIVE entry", &activeAfterInvite, IslandHomeStatus::ready},
        {"status is exact", &lowerCase, IslandHomeStatus::forbidden},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const IslandHomeState state = resolveIslandHomeState(kOther, session, c.list);
        EXPECT_EQ(state.status, c.expected);
        if (c.expected == IslandHomeStatus::forbidden) {
            EXPECT_EQ(state.message, QStringLiteral("你目前没有访问这座岛的权限。"));
        }
    }
    // The reason for the failed list is shown as it came, so the user sees a network problem and
    // not a refusal.
    EXPECT_EQ(resolveIslandHomeState(kOther, session, &offlineList).message, QStringLiteral("网络不可用"));
}

TEST(IslandHomeStateTest, TheSnapshotHoldsBackOrReplacesAReadyResolution)
{
    const IslandHomeState ready = IslandHomeState::ready(QStringLiteral("小汀"), island(kHome));
    // The parameter is auto so that make_exception_ptr sees the concrete type. Taking a
    // std::exception by value would slice an ApiFailure, and the code could no longer tell the
    // kinds apart.
    const auto failed = [](auto error) { return IslandHomeSnapshotOutcome::failed(std::make_exception_ptr(error)); };
    // The server's text differs from what is expected: the table wants the plain forbidden()
    // state, which is built without it.
    const ApiFailure membership(ApiFailureKind::forbidden, QStringLiteral("ISLAND_MEMBERSHIP_REQUIRED"),
                                QStringLiteral("服务端文本"));
    // Unlike the membership refusal, this failure's own message is meant to be shown.
    const ApiFailure incomplete(ApiFailureKind::unknown, QStringLiteral("SCENE_REFRESH_INCOMPLETE"),
                                QStringLiteral("场景尚未同步完成，请稍后重试。"));
    struct Case {
        const char *name;
        IslandHomeSnapshotOutcome snapshot;
        IslandHomeState expected;
    };
    // An outcome built with {} stands for a snapshot still being read and turns ready into
    // loading. A runtime_error carries no text meant for users, so the last row expects a fixed
    // message in place of "boom".
    const std::vector<Case> cases{
        {"loading", {}, IslandHomeState::loading()},
        {"available", IslandHomeSnapshotOutcome::available(), ready},
        {"forbidden", failed(membership), IslandHomeState::forbidden()},
        {"incomplete", failed(incomplete), IslandHomeState::unavailable(QStringLiteral("场景尚未同步完成，请稍后重试。"))},
        {"not an ApiFailure", failed(std::runtime_error("boom")),
         IslandHomeState::unavailable(QStringLiteral("岛上资料暂时无法同步，请手动重试。"))},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(islandHomeInitialSnapshotState(ready, c.snapshot), c.expected);
    }
    EXPECT_EQ(islandHomeInitialSnapshotState(IslandHomeState::forbidden(), IslandHomeSnapshotOutcome::available()),
              IslandHomeState::forbidden())
        << "the snapshot never opens an island the resolution refused";
}

TEST(IslandHomeStateTest, CapabilitiesFollowTheRole)
{
    // The arguments are, in order, whether authoring is configured, whether build mode is on, and
    // the role.
    const auto resolve = [](bool configured, bool building, std::optional<QString> role) {
        return IslandHomeCapabilities::resolve(configured, building, std::move(role));
    };
    EXPECT_EQ(resolve(true, true, std::nullopt), IslandHomeCapabilities{}) << "a visitor has none";
    // Authoring by role: an owner may start even when it is not configured, an admin needs it
    // configured, and a builder may not even then.
    EXPECT_TRUE(resolve(false, false, QStringLiteral("owner")).canStartAuthoring) << "roles are upper-cased";
    EXPECT_FALSE(resolve(false, false, QStringLiteral("ADMIN")).canStartAuthoring);
    EXPECT_TRUE(resolve(true, false, QStringLiteral("ADMIN")).canStartAuthoring);
    EXPECT_FALSE(resolve(true, false, QStringLiteral("BUILDER")).canStartAuthoring);
    const auto builder = resolve(true, true, QStringLiteral("BUILDER"));
    // Build mode being on is not sufficient for buildModeActive. The builder and the member are
    // resolved with the same flags, and only the builder gets it.
    EXPECT_TRUE(builder.canManageScene && builder.buildModeActive && builder.canReviewBuildProposals);
    EXPECT_FALSE(builder.canManageIsland || builder.canManageSharing || builder.canPlaceVoiceRooms);
    const auto member = resolve(true, true, QStringLiteral("MEMBER"));
    EXPECT_TRUE(member.canCreateBuildProposals);
    EXPECT_FALSE(member.canManageScene || member.buildModeActive);
}

// The controller waits for the snapshot, shows its failure, reads it again on retry and drops a
// read that a newer one replaced.
TEST(IslandHomeStateTest, TheControllerReadsTheSnapshotAndDropsAStaleRead)
{
    // Built without its two dependencies: the tests push session states in directly through
    // applyCurrentUser() and markNoSession().
    auto session = std::make_shared<SessionController>(nullptr, std::nullopt);
    session->applyCurrentUser(user(kHome));
    // One promise per read, in the order the reads began, so reads[1] is the second one. A deque
    // keeps its existing elements in place when it grows at the end, so earlier promises stay
    // valid.
    std::deque<async::SharedPromise<void>> reads;
    int forbidden = 0;
    IslandHomeStateController controller(
        kHome, {.session = session,
                .myIslands = {},
                .loadSnapshot = [&](QString) -> QCoro::Task<MyIslandMembership> {
                    reads.emplace_back();
                    // The future is taken into the coroutine's own frame before it suspends, and
                    // nothing captured is used after the wait.
                    const auto read = reads.back().future();
                    co_await read;
                    co_return ownMembership();
                },
                .onForbidden = [&] { ++forbidden; }});
    // The constructor already starts the read. The default island needs no list, so the snapshot
    // is the one thing still outstanding.
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(controller.state().status, IslandHomeStatus::loading);
    reads[0].reject(std::make_exception_ptr(
        ApiFailure(ApiFailureKind::forbidden, QStringLiteral("ISLAND_MEMBERSHIP_REQUIRED"), QStringLiteral("x"))));
    // The rejection resumes the coroutine by way of the event loop, so the state is polled rather
    // than read at once.
    EXPECT_TRUE(vantrel::test::waitUntil([&] { return controller.state() == IslandHomeState::forbidden(); }));
    EXPECT_EQ(forbidden, 1);

    controller.retry();
    ASSERT_EQ(reads.size(), 2u);
    // A retry gives up the forbidden state immediately instead of showing it until the new read
    // ends.
    EXPECT_EQ(controller.state().status, IslandHomeStatus::loading);
    controller.retry(); // a second retry replaces the first read
    ASSERT_EQ(reads.size(), 3u);
    // Had this failure been accepted, the state would become unavailable, so loading further down
    // proves that it was dropped.
    reads[1].reject(std::make_exception_ptr(std::runtime_error("late")));
    // That nothing happens cannot be waited for, so a few turns of the event loop give the late
    // failure its chance to do harm.
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(controller.state().status, IslandHomeStatus::loading) << "the replaced read is dropped";
    reads[2].resolve();
    EXPECT_TRUE(vantrel::test::waitUntil(
        [&] { return controller.state() == IslandHomeState::ready(QStringLiteral("小汀"), island(kHome)); }));

    // Signing out takes effect within the call, without the event loop. It is not a refusal, so
    // the forbidden callback stays at one call.
    session->markNoSession();
    EXPECT_EQ(controller.state().status, IslandHomeStatus::unavailable);
    EXPECT_EQ(forbidden, 1);
}

// Another user signs in (with the same default island) while the snapshot is read for the
// first: that read admits nobody and gives no forbidden panel; the snapshot is read again for
// the user signed in now.
TEST(IslandHomeStateTest, AUserChangeDuringTheSnapshotReadReadsItAgainForTheNewUser)
{
    auto session = std::make_shared<SessionController>(nullptr, std::nullopt);
    session->applyCurrentUser(user(kHome));
    // The user id is kept beside the promise to show on whose behalf each read was started.
    std::deque<std::pair<QString, async::SharedPromise<void>>> reads;
    int forbidden = 0;
    IslandHomeStateController controller(
        kHome, {.session = session,
                .myIslands = {},
                .loadSnapshot = [&](QString) -> QCoro::Task<MyIslandMembership> {
                    // Copied before the first suspension: by the time the read ends the session
                    // holds another user, and asking then would give the wrong id.
                    const QString forUser = session->state().currentUser->id;
                    reads.emplace_back(forUser, async::SharedPromise<void>());
                    const auto read = reads.back().second.future();
                    co_await read;
                    MyIslandMembership membership = ownMembership();
                    membership.member.user.id = forUser; // the service answers for whoever asked
                    co_return membership;
                },
                .onForbidden = [&] { ++forbidden; }});
    ASSERT_EQ(reads.size(), 1u);
    // The second user has the same default island, so the resolved island does not change.
    // Noticing the user's id is what has to trigger a new read.
    CurrentUser second = user(kHome);
    second.id = QStringLiteral("usr_2");
    second.displayName = QStringLiteral("小屿");
    session->applyCurrentUser(second);
    ASSERT_EQ(reads.size(), 2u) << "read again for the user signed in now";
    EXPECT_EQ(reads[1].first, QStringLiteral("usr_2"));
    // This is a valid, active membership of usr_1. Compared with usr_2 it would look like somebody
    // else's and lead to a forbidden panel, so the answer has to be discarded before it is judged.
    reads[0].second.resolve(); // the first user's membership arrives late
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(forbidden, 0) << "no false forbidden panel";
    EXPECT_EQ(controller.state().status, IslandHomeStatus::loading);
    reads[1].second.resolve();
    // The display name of the second user in the expected state shows that the result was resolved
    // for the new session.
    EXPECT_TRUE(vantrel::test::waitUntil(
        [&] { return controller.state() == IslandHomeState::ready(QStringLiteral("小屿"), island(kHome)); }));
    EXPECT_EQ(forbidden, 0);
}

// The snapshot admits only the signed-in user's own active membership, and its role is the
// role of the home on every path, the default island's (which reads no island list) included.
TEST(IslandHomeStateTest, TheSnapshotsMembershipAdmitsTheViewerAndGivesTheRole)
{
    // Starts from the owner's membership and overrides the three fields on which admission and
    // role depend.
    const auto membershipOf = [](const char *userId, const char *status, const char *role) {
        MyIslandMembership membership = ownMembership();
        membership.member.user.id = QString::fromLatin1(userId);
        membership.member.status = QString::fromLatin1(status);
        membership.member.role = QString::fromLatin1(role);
        return membership;
    };
    // Each refused row breaks one condition: another user's membership, a membership that was
    // left, and a status in the wrong case. The role is expected to be absent whenever admission
    // is refused.
    const struct {
        MyIslandMembership membership;
        IslandHomeStatus status;
        std::optional<QString> role;
    } cases[] = {
        {membershipOf("usr_1", "ACTIVE", "owner"), IslandHomeStatus::ready, QStringLiteral("owner")},
        {membershipOf("usr_other", "ACTIVE", "OWNER"), IslandHomeStatus::forbidden, std::nullopt},
        {membershipOf("usr_1", "LEFT", "MEMBER"), IslandHomeStatus::forbidden, std::nullopt},
        {membershipOf("usr_1", "active", "MEMBER"), IslandHomeStatus::forbidden, std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.membership.member.user.id.toStdString() + " " + c.membership.member.status.toStdString());
        auto session = std::make_shared<SessionController>(nullptr, std::nullopt);
        session->applyCurrentUser(user(kHome));
        // The loader captures its own copy of the answer, so it does not depend on the loop's row.
        const MyIslandMembership answer = c.membership;
        IslandHomeStateController controller(
            kHome, {.session = session,
                    .myIslands = {},
                    .loadSnapshot = [answer](QString) -> QCoro::Task<MyIslandMembership> { co_return answer; },
                    .onForbidden = {}});
        // Waits for the expected status because even a loader that answers at once may be taken up
        // later by the controller. On failure the actual status is printed by name.
        EXPECT_TRUE(vantrel::test::waitUntil([&] { return controller.state().status == c.status; }))
            << islandHomeStatusName(controller.state().status).toStdString();
        // The role is kept as the service wrote it, lower case included; upper-casing takes place
        // when capabilities are resolved.
        EXPECT_EQ(controller.roleOnIsland(), c.role);
        EXPECT_EQ(IslandHomeCapabilities::resolve(true, false, controller.roleOnIsland()).canManageSharing,
                  c.status == IslandHomeStatus::ready)
            << "a lower-case owner still manages the share link";
    }
}

// The island list that a share link or a member code read before the user joined lacks the
// island: the home reads it again and shows loading meanwhile, never a forbidden flash.
class ListedRepository final : public IslandsRepository {
public:
    // Each call adds a promise and stays suspended until the test settles it, so reads.size()
    // counts the requests and the indexes follow their order.
    QCoro::Task<QList<IslandMembershipSummary>> fetchMyIslands() override
    {
        reads.emplace_back();
        const auto read = reads.back().future();
        auto list = co_await read;
        co_return list;
    }
    // This and the four functions below exist to satisfy the interface and answer with empty
    // values.
    QCoro::Task<ArchipelagoPage> fetchArchipelagoPage(ArchipelagoPageRequest) override { co_return {}; }
    QCoro::Task<IslandSnapshot> fetchIslandSnapshot(QString) override { co_return {}; }
    QCoro::Task<IslandWriteResult> createIsland(IslandCreateRequest) override { co_return {}; }
    QCoro::Task<IslandWriteResult> joinIsland(QString) override { co_return {}; }
    QCoro::Task<IslandWriteResult> updateIsland(QString, QString) override { co_return {}; }

    std::deque<async::SharedPromise<QList<IslandMembershipSummary>>> reads;
};

TEST(IslandHomeStateTest, AListReadBeforeTheJoinIsReadAgainBeforeItTurnsTheUserAway)
{
    // Runs the same sequence to both outcomes, since the second read has to be able to admit as
    // well as to refuse.
    for (const bool joined : {true, false}) {
        SCOPED_TRACE(joined ? "the new read holds the island" : "the new read lacks it too");
        auto repository = std::make_shared<ListedRepository>();
        // The clock stands at zero throughout, so the list does not age. The second read can then
        // be put down to the missing island and not to an expired list.
        async::Millis now{0};
        auto myIslands = std::make_shared<MyIslandsController>(repository, [&] { return now; });
        (void)myIslands->refresh();
        // refresh() has already registered its read on returning, so reads[0] exists here. The
        // list is then left ready and without kOther, as it would be before the user joined.
        repository->reads[0].resolve(listed({{kHome, QStringLiteral("ACTIVE")}}).islands);
        ASSERT_TRUE(vantrel::test::waitUntil([&] { return myIslands->state().status == MyIslandsStatus::ready; }));

        auto session = std::make_shared<SessionController>(nullptr, std::nullopt);
        session->applyCurrentUser(user(kHome));
        // No snapshot loader is passed, so the result of the list stands as the final state. The
        // home is for kOther, which is not the user's default.
        IslandHomeStateController controller(kOther, {.session = session, .myIslands = myIslands});
        ASSERT_EQ(repository->reads.size(), 2u) << "a fresh list lacking the island is read again";
        EXPECT_EQ(controller.state().status, IslandHomeStatus::loading);
        // Both answers contain kHome, so the list is not empty in either run; the presence of
        // kOther is the single difference.
        repository->reads[1].resolve(
            listed(joined ? QList<std::pair<QString, QString>>{{kHome, QStringLiteral("ACTIVE")}, {kOther, QStringLiteral("ACTIVE")}}
                          : QList<std::pair<QString, QString>>{{kHome, QStringLiteral("ACTIVE")}})
                .islands);
        const IslandHomeStatus expected = joined ? IslandHomeStatus::ready : IslandHomeStatus::forbidden;
        EXPECT_TRUE(vantrel::test::waitUntil([&] { return controller.state().status == expected; }))
            << islandHomeStatusName(controller.state().status).toStdString();
    }
}

} // namespace

#include "features/island_home/data/my_island_memberships.h"
#include "shared/json/json.h"
#include "support/json_text.h"

namespace {

// Both forms of the island list, parsed from wire text.
TEST(MyIslandMembershipsTest, DecodesNestedAndFlatEntries)
{
    // The first entry keeps island and membership in separate objects; the second puts both on one
    // level, with membershipId beside the island's id and default in place of isDefault.
    const Json data = vantrel::test::parseJsonText(R"({"islands": [
        {"island": {"id": "isl_a", "name": "甲岛", "memberCount": 3},
         "membership": {"id": "mem_a", "islandId": "isl_a", "role": "OWNER", "status": "ACTIVE", "isDefault": true}},
        {"id": "isl_b", "name": "乙岛", "membershipId": "mem_b", "role": "MEMBER", "status": "INVITED", "default": false}
    ]})");
    const QList<IslandMembershipSummary> list = myIslandMembershipsFromJson(data);
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list[0].island.memberCount, 3);
    EXPECT_EQ(list[0].membership.membershipId, QStringLiteral("mem_a"));
    EXPECT_TRUE(list[0].membership.isDefault);
    EXPECT_EQ(list[1].island.id, QStringLiteral("isl_b"));
    EXPECT_EQ(list[1].membership.membershipId, QStringLiteral("mem_b")) << "not the island's id";
    EXPECT_EQ(list[1].membership.status, QStringLiteral("INVITED"));
    // An object where the array belongs must throw. Read as an empty list, it would turn a broken
    // answer into a refusal.
    EXPECT_THROW((void)myIslandMembershipsFromJson(vantrel::test::parseJsonText(R"({"islands": {}})")), std::exception);
}

// Without a my-islands controller the home reads the list itself; a failed read is unavailable
// (with its retry), a read list without the island is forbidden.
TEST(MyIslandMembershipsTest, TheControllerReadsTheListForAnotherIsland)
{
    // A user without a default island, so the decision for kOther has to go through the list.
    auto session = std::make_shared<SessionController>(nullptr, std::nullopt);
    session->applyCurrentUser(user(std::nullopt));
    std::deque<async::SharedPromise<QList<IslandMembershipSummary>>> reads;
    IslandHomeStateController controller(
        kOther, {.session = session,
                 .myIslands = {},
                 .loadMemberships = [&]() -> QCoro::Task<QList<IslandMembershipSummary>> {
                     reads.emplace_back();
                     const auto read = reads.back().future();
                     auto list = co_await read;
                     co_return list;
                 }});
    // The read begins in the constructor, as with the snapshot.
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(controller.state().status, IslandHomeStatus::loading);
    reads[0].reject(std::make_exception_ptr(
        ApiFailure(ApiFailureKind::offline, QStringLiteral("NETWORK_OFFLINE"), QStringLiteral("网络不可用"))));
    // A list that failed to load says nothing about membership, so the result is unavailable and
    // not forbidden.
    EXPECT_TRUE(vantrel::test::waitUntil([&] { return controller.state().status == IslandHomeStatus::unavailable; }));
    controller.retry();
    ASSERT_EQ(reads.size(), 2u);
    reads[1].resolve(listed({{kOther, QStringLiteral("ACTIVE")}}).islands);
    // There is no snapshot loader here either, so the active entry in the list is enough to open
    // the island.
    EXPECT_TRUE(vantrel::test::waitUntil([&] { return controller.state().status == IslandHomeStatus::ready; }));
    EXPECT_EQ(controller.state().island->id, kOther);
    // Without a snapshot the role comes from the list's entry, where listed() wrote MEMBER.
    EXPECT_EQ(controller.roleOnIsland(), QStringLiteral("MEMBER"));
}

} // namespace

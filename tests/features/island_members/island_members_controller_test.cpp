/*
 * Runs an IslandMembersController against a fake repository whose calls stay open until the test
 * answers or fails them, so the state between a request and its result can be checked. A refresh
 * issues a membership read and a page read together, and the fixture's load() answers both to give
 * a test its starting content. Time comes from a virtual scheduler that the tests move by hand,
 * which makes the 45 s presence window exact to the millisecond. The fixture counts the
 * controller's changed signal, and tests compare that count with a value taken just before the
 * step they check.
 */
#include "base/async/virtual_scheduler.h"
#include "features/island_members/controllers/island_members_controller.h"
#include "features/island_members/domain/island_members_repository.h"
#include "features/islands/held_calls.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

const QString kIsland = QStringLiteral("isl_1");

// The id also fixes the user: member("a") belongs to user "u_a". presence() builds the same pair,
// so the two match unless a test changes one of them.
IslandMember member(const QString &id, const QString &role = QStringLiteral("MEMBER"),
                    const QString &status = QStringLiteral("ACTIVE"))
{
    IslandMember m;
    m.id = id;
    m.user = {QStringLiteral("u_") + id, QStringLiteral("岛民") + id, std::nullopt};
    m.role = role;
    m.status = status;
    return m;
}

// The viewer's member id is "me". A test that edits the viewer must also put a member with that id
// in the list, as the edit tests do.
MyIslandMembership mine(const QString &role = QStringLiteral("ADMIN"))
{
    return {member(QStringLiteral("me"), role), {true, true, true, false}};
}

// The arguments of one updateMember call, bundled because a held call takes a single argument
// value.
struct UpdateArgs {
    QString memberId;
    std::optional<QString> nickname;
    std::optional<QString> role;
};

// Each override opens a held call and returns its task, so the test chooses when and in which
// order results arrive. The island id is not recorded.
class FakeMembersRepository final : public IslandMembersRepository {
public:
    HeldCalls<IslandMembersPage, std::optional<QString>> pages;
    HeldCalls<MyIslandMembership> memberships;
    HeldCalls<IslandMember, UpdateArgs> updates;

    QCoro::Task<IslandMembersPage> fetchMembersPage(QString, std::optional<QString> cursor) override
    {
        return pages.call(cursor);
    }
    QCoro::Task<MyIslandMembership> fetchMyMembership(QString) override { return memberships.call(); }
    QCoro::Task<IslandMember> updateMember(QString, QString memberId, std::optional<QString> nickname,
                                           std::optional<QString> role) override
    {
        return updates.call({memberId, nickname, role});
    }
};

class IslandMembersControllerTest : public ::testing::Test {
protected:
    // Runs before the fixture's members are destroyed, so the repository and the controller still
    // exist while open calls are abandoned. Some tests end with calls open, such as the one where
    // an own role change starts a second refresh.
    ~IslandMembersControllerTest() override
    {
        vantrel::test::abandonHeld(repository->pages, repository->memberships, repository->updates);
    }
    void SetUp() override
    {
        // The controller is both sender and context object, so the connection ends with it.
        QObject::connect(&controller, &IslandMembersController::changed, &controller, [this] { ++notifications; });
    }

    // A first refresh answered with these members and the viewer's membership.
    void load(QList<IslandMember> members, std::optional<QString> cursor = std::nullopt,
              MyIslandMembership membership = mine())
    {
        // refresh() has issued both reads by the time it returns, so they can be answered straight
        // away.
        auto done = controller.refresh();
        repository->memberships.answer(membership);
        repository->pages.answer({std::move(members), cursor});
        // A failed ASSERT leaves load() only; the calling test would run on.
        ASSERT_TRUE(done.isReady());
    }

    // ageMs counts back from the scheduler's present: 45'000 means active 45 s ago, and -1000
    // gives a time one second in the future.
    IslandMemberPresence presence(const QString &memberId, qint64 ageMs)
    {
        return {kIsland, memberId, QStringLiteral("u_") + memberId, scheduler->wallNow().addMSecs(-ageMs),
                QStringLiteral("HEARTBEAT"), std::nullopt};
    }

    // Members are initialised in declaration order, so the scheduler and repository must stay
    // above the controller that receives them.
    std::shared_ptr<async::VirtualScheduler> scheduler = std::make_shared<async::VirtualScheduler>();
    std::shared_ptr<FakeMembersRepository> repository = std::make_shared<FakeMembersRepository>();
    IslandMembersController controller{kIsland, repository, scheduler};
    int notifications = 0;
};

// A refresh() made while another is running returns the running one's future, so one pair of reads
// serves both callers.
TEST_F(IslandMembersControllerTest, ConcurrentRefreshesShareOneRead)
{
    auto first = controller.refresh();
    auto second = controller.refresh();
    EXPECT_TRUE(first.sameAs(second));
    EXPECT_EQ(repository->pages.count(), 1);
    EXPECT_EQ(repository->memberships.count(), 1);
    repository->memberships.answer(mine());
    repository->pages.answer({{member("a"), member("b")}, QStringLiteral("c2")});
    ASSERT_TRUE(first.isReady());
    EXPECT_EQ(controller.state().status, IslandMembersStatus::ready);
    EXPECT_EQ(controller.state().displayMemberCount(), 2);
    EXPECT_EQ(controller.state().permissionHints, mine().hints);
    EXPECT_TRUE(controller.canLoadMore());
}

// What a failed refresh does depends on the kind of failure and on whether there is content.
// Offline with nothing loaded becomes the status; a server error over loaded members keeps them;
// forbidden clears them.
TEST_F(IslandMembersControllerTest, RefreshFailuresByKindAndContent)
{
    auto first = controller.refresh();
    repository->memberships.answer(mine());
    // The membership read succeeded, yet one failed half is enough to fail the refresh.
    repository->pages.fail(apiFailure(ApiFailureKind::offline, "NETWORK_OFFLINE"));
    EXPECT_EQ(controller.state().status, IslandMembersStatus::offline);
    EXPECT_EQ(controller.state().failure->code(), "NETWORK_OFFLINE");

    load({member("a")});
    auto kept = controller.refresh();
    EXPECT_TRUE(controller.state().isRefreshing);
    repository->memberships.fail(apiFailure(ApiFailureKind::server, "SERVER_ERROR"));
    // Page "z" arrives intact but is not shown. Members and membership are taken over together or
    // not at all, so "a" stays and the error goes to refreshFailure.
    repository->pages.answer({{member("z")}, std::nullopt});
    EXPECT_EQ(controller.state().status, IslandMembersStatus::ready);
    EXPECT_EQ(controller.state().members.first().id, "a");
    EXPECT_EQ(controller.state().refreshFailure->code(), "SERVER_ERROR");
    EXPECT_FALSE(controller.state().isRefreshing);

    auto replaced = controller.refresh();
    repository->memberships.fail(apiFailure(ApiFailureKind::forbidden, "ISLAND_MEMBERSHIP_REQUIRED"));
    repository->pages.answer({{member("a")}, std::nullopt});
    // Losing access outweighs keeping content: the page read succeeded, but both the list and the
    // own membership are gone.
    EXPECT_EQ(controller.state().status, IslandMembersStatus::forbidden);
    EXPECT_TRUE(controller.state().members.isEmpty());
    EXPECT_EQ(controller.state().myMembership, std::nullopt);
}

// API failures are reported in the state. An exception of another type comes out through the
// future instead and leaves the loaded members as they were.
TEST_F(IslandMembersControllerTest, AnErrorThatIsNoApiFailureFailsTheRefreshWithoutState)
{
    load({member("a")});
    auto done = controller.refresh();
    repository->memberships.failWith(std::make_exception_ptr(std::logic_error("bug")));
    repository->pages.answer({{member("b")}, std::nullopt});
    ASSERT_TRUE(done.isReady());
    EXPECT_TRUE(done.hasFailed());
    EXPECT_EQ(controller.state().members.first().id, "a");
}

TEST_F(IslandMembersControllerTest, SnapshotCursorAndPresenceFilter)
{
    QList<IslandMember> hundred;
    for (int i = 0; i < 100; ++i)
        hundred.append(member(QStringLiteral("m%1").arg(i)));
    // A snapshot brings no cursor, so its size decides whether more may follow: 100 members allow
    // another page, 99 count as the whole list.
    controller.replaceFromSnapshot(hundred, mine(), {}, std::nullopt);
    EXPECT_TRUE(controller.canLoadMore());
    hundred.removeLast();
    controller.replaceFromSnapshot(hundred, mine(), {}, std::nullopt);
    EXPECT_FALSE(controller.canLoadMore());

    // Of these five entries one survives. The first three fail on the island, on an unknown member
    // and on a user id that is not the member's; of the two for "a", the one 1 s old beats the one
    // 5 s old.
    IslandMemberPresence otherIsland = presence("a", 0);
    otherIsland.islandId = QStringLiteral("isl_2");
    IslandMemberPresence unknown = presence("nobody", 0);
    IslandMemberPresence otherUser = presence("b", 0);
    otherUser.userId = QStringLiteral("u_x");
    IslandMemberPresence early = presence("a", 5000);
    IslandMemberPresence later = presence("a", 1000);
    controller.replaceFromSnapshot({member("a"), member("b")}, mine(), {otherIsland, unknown, otherUser, early, later},
                                   scheduler->wallNow());
    const auto &map = controller.state().presenceByMemberId;
    EXPECT_EQ(map.size(), 1);
    EXPECT_EQ(map.value(QStringLiteral("a")).lastActiveAt, later.lastActiveAt);
    EXPECT_EQ(controller.activeDisplayMemberCount(), 1);

    // An empty snapshot is a complete answer, so the status is empty and not loading.
    controller.replaceFromSnapshot({}, mine(), {}, std::nullopt);
    EXPECT_EQ(controller.state().status, IslandMembersStatus::empty);
}

// A snapshot outdates a refresh that began before it. Both reads still get their answers, but the
// result is dropped and "s" stays.
TEST_F(IslandMembersControllerTest, SnapshotDropsTheReadInFlight)
{
    auto refresh = controller.refresh();
    controller.replaceFromSnapshot({member("s")}, mine(), {}, std::nullopt);
    repository->memberships.answer(mine());
    repository->pages.answer({{member("late")}, std::nullopt});
    EXPECT_EQ(controller.state().members.first().id, "s");
}

// Acceptance and storage are separate results. An entry 45 s old is valid and returns true, but it
// has already run out, so it is neither stored nor announced; at 44 s it is both.
TEST_F(IslandMembersControllerTest, RealtimePresenceRules)
{
    load({member("a"), member("left", QStringLiteral("MEMBER"), QStringLiteral("LEFT"))});
    struct Case {
        const char *name;
        IslandMemberPresence presence;
        bool accepted;
        bool stored;
    };
    IslandMemberPresence future = presence("a", -1000);
    // The case that stores comes last, since the earlier ones for "a" check that no entry for that
    // member exists.
    const Case cases[] = {
        {"45 s old is covered", presence("a", 45'000), true, false},
        {"dated in the future", future, false, false},
        {"member who left", presence("left", 1000), false, false},
        {"44 s old", presence("a", 44'000), true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const int before = notifications;
        EXPECT_EQ(controller.applyPresence(c.presence), c.accepted);
        EXPECT_EQ(controller.state().presenceByMemberId.contains(c.presence.memberId), c.stored);
        EXPECT_EQ(notifications - before, c.stored ? 1 : 0);
    }
    // receivedAt comes from the controller's clock. Virtual time has not moved during this test,
    // so the values are exactly equal.
    EXPECT_EQ(controller.state().presenceByMemberId.value(QStringLiteral("a")).receivedAt, scheduler->wallNow());
    EXPECT_EQ(controller.activeDisplayMemberCount(), 1);

    // 44.5 s old is earlier than the stored 44 s, so the call still returns true but changes
    // nothing and sends no signal.
    const int before = notifications;
    EXPECT_TRUE(controller.applyPresence(presence("a", 44'500))); // not newer than the stored one
    EXPECT_EQ(notifications, before);
}

// Each entry runs out 45 s after its activity. "a" is active at 0 and ends at 45.0 s; "b" is
// active at 44.9 s and ends at 89.9 s. The steps stop at 45.0, 89.899 and 89.9 s, so a
// notification one millisecond early would show.
TEST_F(IslandMembersControllerTest, PresenceExpiryNotifiesOnceAndTheCountDrops)
{
    load({member("a"), member("b")});
    ASSERT_TRUE(controller.applyPresence(presence("a", 0)));
    scheduler->advance(async::Millis(44'900));
    ASSERT_TRUE(controller.applyPresence(presence("b", 0)));
    EXPECT_EQ(controller.activeDisplayMemberCount(), 2);
    // Taken after both presences were applied, so the later differences count expiries alone.
    const int before = notifications;
    scheduler->advance(async::Millis(100));
    EXPECT_EQ(notifications, before + 1);
    EXPECT_EQ(controller.activeDisplayMemberCount(), 1);
    scheduler->advance(async::Millis(44'899));
    EXPECT_EQ(notifications, before + 1);
    scheduler->advance(async::Millis(1));
    EXPECT_EQ(notifications, before + 2);
    EXPECT_EQ(controller.activeDisplayMemberCount(), 0);
}

// With no presence entries the count falls back to the members' own lastActiveAt: 10 s ago counts,
// 50 s ago is too old, and a member without a time is not counted.
TEST_F(IslandMembersControllerTest, WithoutPresenceTimesTheCountUsesLastActive)
{
    IslandMember recent = member("a");
    recent.lastActiveAt = scheduler->wallNow().addSecs(-10);
    IslandMember old = member("b");
    old.lastActiveAt = scheduler->wallNow().addSecs(-50);
    load({recent, old, member("c")});
    EXPECT_EQ(controller.activeDisplayMemberCount(), 1);
}

TEST_F(IslandMembersControllerTest, RefreshDuringAnEditRunsAfterIt)
{
    load({member("me", QStringLiteral("ADMIN")), member("b")});
    // The edit stays open at the repository until it is answered below, which keeps
    // editingMemberId set meanwhile.
    auto edit = started(controller.updateMember(QStringLiteral("b"), QStringLiteral("小贝"), QStringLiteral("MEMBER")));
    EXPECT_EQ(controller.state().editingMemberId, QStringLiteral("b"));
    auto refresh = controller.refresh();
    EXPECT_EQ(repository->pages.count(), 1); // queued, not started
    // Edits are not queued: a second one during the first returns false at once and reaches no
    // repository call, so the count stays at 1.
    EXPECT_FALSE(started(controller.updateMember(QStringLiteral("me"), std::nullopt, QStringLiteral("ADMIN"))).result());
    EXPECT_EQ(repository->updates.count(), 1);

    IslandMember changed = member("b");
    changed.nickname = QStringLiteral("小贝");
    repository->updates.answer(changed);
    EXPECT_TRUE(edit.result());
    EXPECT_EQ(controller.state().members.at(1).nickname, QStringLiteral("小贝"));
    EXPECT_EQ(controller.state().editingMemberId, std::nullopt);
    // The future handed out while the refresh was queued belongs to the later run. The end of the
    // edit starts that run, the second page read after the one in load(), and the future settles
    // once its own reads are answered.
    EXPECT_FALSE(refresh.isReady());
    EXPECT_EQ(repository->pages.count(), 2);
    repository->memberships.answer(mine());
    repository->pages.answer({{member("me", QStringLiteral("ADMIN")), changed}, std::nullopt});
    EXPECT_TRUE(refresh.isReady());
}

TEST_F(IslandMembersControllerTest, OwnRoleChangeQueuesARefreshOthersNicknameDoesNot)
{
    load({member("me", QStringLiteral("ADMIN")), member("b")});
    auto other = started(controller.updateMember(QStringLiteral("b"), QStringLiteral("贝"), QStringLiteral("MEMBER")));
    repository->updates.answer(member("b"));
    EXPECT_TRUE(other.result());
    EXPECT_EQ(repository->pages.count(), 1);

    // The answer to an edit is a plain member without permission hints. After the viewer's role
    // changes from ADMIN to MEMBER the hints must be read again, hence the second page read.
    auto own = started(controller.updateMember(QStringLiteral("me"), std::nullopt, QStringLiteral("MEMBER")));
    repository->updates.answer(member("me", QStringLiteral("MEMBER")));
    EXPECT_TRUE(own.result());
    // The own membership takes the new role from the edit's answer, before the queued refresh has
    // been answered.
    EXPECT_EQ(controller.state().myMembership->member.role, "MEMBER");
    EXPECT_EQ(repository->pages.count(), 2);
}

TEST_F(IslandMembersControllerTest, FailedEditKeepsTheListAndReportsIt)
{
    load({member("me", QStringLiteral("ADMIN")), member("b")});
    // A copy of the whole list, so that any trace of the refused nickname or role would make the
    // comparison fail.
    const QList<IslandMember> before = controller.state().members;
    auto edit = started(controller.updateMember(QStringLiteral("b"), QStringLiteral("x"), QStringLiteral("OWNER")));
    repository->updates.fail(apiFailure(ApiFailureKind::validation, "VALIDATION_ERROR"));
    EXPECT_FALSE(edit.result());
    EXPECT_EQ(controller.state().members, before);
    EXPECT_EQ(controller.state().editFailure->code(), "VALIDATION_ERROR");
    // The marker must be cleared on failure too, because a running edit blocks the next one.
    EXPECT_EQ(controller.state().editingMemberId, std::nullopt);
}

TEST_F(IslandMembersControllerTest, LoadMoreMergesByIdAndEndsPaging)
{
    load({member("a"), member("b")}, QStringLiteral("c2"));
    // loadMore() reads a page and no membership, so one answer is enough to finish it.
    auto more = started(controller.loadMore());
    EXPECT_TRUE(controller.isLoadingMore());
    EXPECT_EQ(repository->pages.lastArgs(), QStringLiteral("c2"));
    IslandMember renamed = member("b");
    renamed.nickname = QStringLiteral("新名");
    repository->pages.answer({{renamed, member("c")}, std::nullopt});
    ASSERT_TRUE(more.isReady());
    QStringList ids;
    for (const IslandMember &m : controller.state().members)
        ids << m.id;
    // Members a and b merged with a new b and c give a, b, c: a known id is replaced in its place
    // and an unknown one is appended.
    EXPECT_EQ(ids, (QStringList{"a", "b", "c"}));
    EXPECT_EQ(controller.state().members.at(1).nickname, QStringLiteral("新名"));
    EXPECT_FALSE(controller.canLoadMore());
    EXPECT_FALSE(controller.isLoadingMore());
}

// The cursor "c2" outlives the failure, so the same page can be asked for again. The error goes to
// refreshFailure while the status stays ready.
TEST_F(IslandMembersControllerTest, FailedPageKeepsTheContent)
{
    load({member("a")}, QStringLiteral("c2"));
    auto more = started(controller.loadMore());
    repository->pages.fail(apiFailure(ApiFailureKind::offline, "NETWORK_OFFLINE"));
    EXPECT_EQ(controller.state().status, IslandMembersStatus::ready);
    EXPECT_EQ(controller.state().refreshFailure->code(), "NETWORK_OFFLINE");
    EXPECT_TRUE(controller.canLoadMore());
}

TEST_F(IslandMembersControllerTest, SessionResetDropsEarlierResults)
{
    load({member("a")});
    auto stale = controller.refresh();
    controller.resetForSession();
    EXPECT_EQ(controller.state().status, IslandMembersStatus::loading);
    // The reset lets go of the running refresh, so this call opens new reads and does not join the
    // stale future.
    auto fresh = controller.refresh();
    // Index 0 picks the older of the two open calls, the one from before the reset. Its answers
    // leave the status at loading; the later answers then fill the list.
    repository->memberships.answer(mine(), 0);
    repository->pages.answer({{member("old")}, std::nullopt}, 0);
    EXPECT_EQ(controller.state().status, IslandMembersStatus::loading);
    repository->memberships.answer(mine());
    repository->pages.answer({{member("new")}, std::nullopt});
    EXPECT_EQ(controller.state().members.first().id, "new");
}

} // namespace

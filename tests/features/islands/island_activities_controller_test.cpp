/*
 * Checks how the activities controller combines two sources, reads from the repository and lists
 * taken from an island snapshot. Reads are held until the test settles them, which makes it
 * possible to refresh again or apply a snapshot while one is in flight. The status says what can
 * be shown, while the refreshing flag and the refresh failure describe a later read without hiding
 * rows already loaded.
 */
#include "features/islands/controllers/island_activities_controller.h"
#include "features/islands/domain/island_activities_repository.h"
#include "held_calls.h"

#include <gtest/gtest.h>

namespace {

class FakeActivitiesRepository final : public IslandActivitiesRepository {
public:
    HeldCalls<IslandActivityList, QString> fetch;
    QCoro::Task<IslandActivityList> fetchActivities(QString islandId) override { return fetch.call(islandId); }
};

IslandActivity activity(int n)
{
    // Higher numbers are older, one minute per step: activity(1) lies 60 s before the fixed
    // instant and activity(2) 120 s before it.
    return IslandActivity{QStringLiteral("act_%1").arg(n), QStringLiteral("isl_1"), QStringLiteral("BUILDING_PLACED"),
                          QStringLiteral("放置了第 %1 座建筑").arg(n),
                          QDateTime::fromSecsSinceEpoch(1800000000 - n * 60, Qt::UTC)};
}

struct Fixture {
    Fixture() = default;
    // A copy would share the repository, and destroying it would abandon calls the original is
    // still waiting for.
    Fixture(const Fixture &) = delete;
    Fixture &operator=(const Fixture &) = delete;
    // Runs before the members are destroyed, so a waiting read ends while the controller still
    // exists.
    ~Fixture() { repository->fetch.abandon(); }
    std::shared_ptr<FakeActivitiesRepository> repository = std::make_shared<FakeActivitiesRepository>();
    IslandActivitiesController controller{QStringLiteral("isl_1"), repository};
};

TEST(IslandActivitiesController, JoinsTheReadInFlight)
{
    Fixture f;
    auto first = f.controller.refresh();
    auto second = f.controller.refresh();
    EXPECT_TRUE(first.sameAs(second));
    EXPECT_EQ(f.repository->fetch.count(), 1);
    f.repository->fetch.answer({{activity(1)}});
    EXPECT_EQ(f.controller.state().status, IslandActivitiesStatus::ready);
    // The first read has finished, so there is nothing to join and a second request goes out. The
    // rows from the first answer stay visible while it runs.
    auto third = f.controller.refresh();
    EXPECT_EQ(f.repository->fetch.count(), 2);
    EXPECT_TRUE(f.controller.state().isRefreshing);
    EXPECT_EQ(f.controller.state().activities.size(), 1);
}

TEST(IslandActivitiesController, SnapshotSupersedesTheReadInFlight)
{
    Fixture f;
    auto running = f.controller.refresh();
    f.controller.replaceFromSnapshot({});
    EXPECT_EQ(f.controller.state().status, IslandActivitiesStatus::empty);
    // This read began before the snapshot was applied, so its one activity must not replace the
    // empty list.
    f.repository->fetch.answer({{activity(1)}});
    EXPECT_EQ(f.controller.state().status, IslandActivitiesStatus::empty);
    auto next = f.controller.refresh();
    EXPECT_EQ(f.repository->fetch.count(), 2);
}

TEST(IslandActivitiesController, FirstReadFailureGivesTheStatusOfItsKind)
{
    struct Case {
        ApiFailureKind kind;
        IslandActivitiesStatus status;
    };
    for (const Case c : {Case{ApiFailureKind::forbidden, IslandActivitiesStatus::forbidden},
                         Case{ApiFailureKind::offline, IslandActivitiesStatus::offline},
                         Case{ApiFailureKind::notFound, IslandActivitiesStatus::notFound},
                         Case{ApiFailureKind::invalidResponse, IslandActivitiesStatus::error}}) {
        // A new fixture per case makes every failure a first read, with no rows to fall back on.
        Fixture f;
        auto read = f.controller.refresh();
        f.repository->fetch.fail(apiFailure(c.kind, "SOME_FAILURE", QStringLiteral("req_9")));
        EXPECT_EQ(f.controller.state().status, c.status);
        EXPECT_EQ(f.controller.state().failure->requestId(), "req_9");
        EXPECT_TRUE(f.controller.state().activities.isEmpty());
    }
}

TEST(IslandActivitiesController, LaterFailureKeepsTheShownActivities)
{
    Fixture f;
    // Rows from a snapshot count as loaded content, so the failed read below is treated as a later
    // failure, not a first one.
    f.controller.replaceFromSnapshot({activity(1), activity(2)});
    auto read = f.controller.refresh();
    f.repository->fetch.fail(apiFailure(ApiFailureKind::offline, "API_OFFLINE"));
    EXPECT_EQ(f.controller.state().status, IslandActivitiesStatus::ready);
    EXPECT_EQ(f.controller.state().activities.size(), 2);
    // The error goes to refreshFailure, apart from the failure field that a first read fills.
    EXPECT_EQ(f.controller.state().refreshFailure->code(), "API_OFFLINE");
    EXPECT_FALSE(f.controller.state().isRefreshing);
}

} // namespace

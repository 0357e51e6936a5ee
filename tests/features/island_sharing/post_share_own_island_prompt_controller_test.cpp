#include "features/island_sharing/controllers/post_share_own_island_prompt_controller.h"
#include "features/islands/held_calls.h"

#include <gtest/gtest.h>

namespace {

const QString kFriendIsland = QStringLiteral("isl_friend");

MyIslandsState islandsWith(QList<std::pair<const char *, const char *>> memberships,
                           MyIslandsStatus status = MyIslandsStatus::ready)
{
    MyIslandsState state;
    state.status = status;
    int i = 0;
    for (const auto &[role, membershipStatus] : memberships) {
        IslandMembershipSummary entry;
        entry.island.id = QStringLiteral("isl_%1").arg(i++);
        entry.membership.role = QString::fromLatin1(role);
        entry.membership.status = QString::fromLatin1(membershipStatus);
        state.islands.append(entry);
    }
    return state;
}

IslandWriteResult created(const char *id)
{
    IslandWriteResult result;
    result.island.id = QString::fromLatin1(id);
    return result;
}

class PostSharePromptTest : public ::testing::Test {
protected:
    PostShareOwnIslandPromptController::Dependencies dependencies()
    {
        return {.createIsland = [this](IslandCreateRequest request) { return creates.call(std::move(request)); },
                .setDefaultIsland = [this](QString id) -> QCoro::Task<void> { (void)co_await defaults.call(id); },
                .resolveSession = [this]() -> QCoro::Task<void> { (void)co_await resolves.call(); },
                .refreshMyIslands = [this]() -> QCoro::Task<void> { (void)co_await refreshes.call(); },
                .creationUserId = QStringLiteral("usr_1"),
                .currentUserId = [this] { return signedIn; },
                .keySource = [this] { return QStringLiteral("key-%1").arg(++keys); }};
    }

    HeldCalls<IslandWriteResult, IslandCreateRequest> creates;
    HeldCalls<bool, QString> defaults;
    HeldCalls<bool> resolves;
    HeldCalls<bool> refreshes;
    std::optional<QString> signedIn = QStringLiteral("usr_1");
    int keys = 0;
    PostShareOwnIslandPromptController controller{dependencies()};
};

TEST_F(PostSharePromptTest, OffersOnlyToUsersWithoutAnActiveOwnedIsland)
{
    struct Case {
        const char *name;
        MyIslandsState islands;
        bool offered;
    };
    const Case cases[] = {
        {"loading", islandsWith({}, MyIslandsStatus::loading), false},
        {"owner", islandsWith({{"OWNER", "ACTIVE"}}), false},
        {"owner who left", islandsWith({{"OWNER", "LEFT"}}), true},
        {"lower-case owner", islandsWith({{"owner", "ACTIVE"}}), true},
        {"builder only", islandsWith({{"BUILDER", "ACTIVE"}}), true},
        {"no islands", islandsWith({}, MyIslandsStatus::empty), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PostShareOwnIslandPromptController fresh(dependencies());
        fresh.offerIfNeeded(c.islands, kFriendIsland);
        EXPECT_EQ(fresh.state().isVisibleFor(kFriendIsland), c.offered);
        fresh.openPersistentEntry(c.islands, QStringLiteral("other"));
        EXPECT_EQ(fresh.state().isVisibleFor(QStringLiteral("other")), c.offered || c.islands.status == MyIslandsStatus::loading);
    }
}

TEST_F(PostSharePromptTest, ADismissalHoldsUntilAnExplicitOpening)
{
    controller.offerIfNeeded(islandsWith({}), kFriendIsland);
    controller.dismiss();
    controller.offerIfNeeded(islandsWith({}), kFriendIsland);
    EXPECT_EQ(controller.state().status, PostShareOwnIslandPromptStatus::hidden);
    controller.openPersistentEntry(islandsWith({}, MyIslandsStatus::loading), kFriendIsland);
    EXPECT_TRUE(controller.state().isVisibleFor(kFriendIsland));
}

TEST_F(PostSharePromptTest, BlankNamesAreRefusedWithoutARequest)
{
    controller.offerIfNeeded(islandsWith({}), kFriendIsland);
    EXPECT_EQ(started(controller.createOwnIsland(QStringLiteral("描述"), QStringLiteral("   "))).result(), std::nullopt);
    EXPECT_EQ(controller.state().status, PostShareOwnIslandPromptStatus::error);
    EXPECT_EQ(controller.state().failure->code(), "ISLAND_NAME_REQUIRED");
    EXPECT_EQ(creates.count(), 0);
}

TEST_F(PostSharePromptTest, ALaterStepsFailureNeverCreatesASecondIsland)
{
    controller.offerIfNeeded(islandsWith({}), kFriendIsland);
    auto first = started(controller.createOwnIsland(QStringLiteral("   "), QStringLiteral(" 小岛 ")));
    EXPECT_EQ(creates.lastArgs().name, "小岛");
    EXPECT_EQ(creates.lastArgs().description, std::nullopt);
    creates.answer(created("isl_new"));
    defaults.fail(apiFailure(ApiFailureKind::server, "SERVER_ERROR"));
    EXPECT_EQ(first.result(), std::nullopt);
    EXPECT_EQ(controller.state().status, PostShareOwnIslandPromptStatus::error);

    auto retry = started(controller.createOwnIsland({}, QStringLiteral("小岛")));
    EXPECT_EQ(creates.count(), 1);
    EXPECT_EQ(defaults.lastArgs(), "isl_new");
    defaults.answer(true);
    resolves.answer(true);
    refreshes.answer(true);
    EXPECT_EQ(retry.result(), QStringLiteral("isl_new"));
    EXPECT_EQ(controller.state().status, PostShareOwnIslandPromptStatus::hidden);
    controller.offerIfNeeded(islandsWith({}), kFriendIsland);
    EXPECT_EQ(controller.state().status, PostShareOwnIslandPromptStatus::hidden); // dismissed after creating
}

TEST_F(PostSharePromptTest, AnUncertainCreateIsRetriedWithTheSameKey)
{
    controller.offerIfNeeded(islandsWith({}), kFriendIsland);
    auto first = started(controller.createOwnIsland({}, QStringLiteral("小岛")));
    const QString key = *creates.lastArgs().idempotencyKey;
    creates.fail(apiFailure(ApiFailureKind::offline, "API_TIMEOUT"));
    auto retry = started(controller.createOwnIsland({}, QStringLiteral("小岛")));
    EXPECT_EQ(creates.lastArgs().idempotencyKey, key);
    creates.fail(apiFailure(ApiFailureKind::validation, "ISLAND_NAME_INVALID"));
    auto renamed = started(controller.createOwnIsland({}, QStringLiteral("小岛")));
    EXPECT_NE(creates.lastArgs().idempotencyKey, key); // a refused create is not pending any more
}

TEST_F(PostSharePromptTest, ASignOutDuringTheCreateIsIgnored)
{
    controller.offerIfNeeded(islandsWith({}), kFriendIsland);
    auto create = started(controller.createOwnIsland({}, QStringLiteral("小岛")));
    signedIn.reset();
    creates.answer(created("isl_new"));
    EXPECT_EQ(create.result(), std::nullopt);
    EXPECT_EQ(defaults.count(), 0);
    EXPECT_EQ(controller.state().status, PostShareOwnIslandPromptStatus::hidden);
}

TEST_F(PostSharePromptTest, AnyOtherErrorIsAFixedFailure)
{
    controller.offerIfNeeded(islandsWith({}), kFriendIsland);
    auto create = started(controller.createOwnIsland({}, QStringLiteral("小岛")));
    creates.answer(created("isl_new"));
    defaults.answer(true);
    resolves.failWith(std::make_exception_ptr(std::runtime_error("bug")));
    EXPECT_EQ(create.result(), std::nullopt);
    EXPECT_EQ(controller.state().failure->code(), "CREATE_OWN_ISLAND_FAILED");
    EXPECT_EQ(controller.state().failure->message(), "创建岛暂时失败。");
}

} // namespace

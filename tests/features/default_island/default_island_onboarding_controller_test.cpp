#include "base/async/shared_future.h"
#include "features/default_island/controllers/default_island_onboarding_controller.h"
#include "support/async_wait.h"

#include <gtest/gtest.h>

#include <deque>

namespace {

using vantrel::test::awaitResult;

struct Call {
    QString name;
    std::optional<QString> description;
    QString key;
};

struct Harness {
    Harness()
        : controller(
              [this](QString name, std::optional<QString> description, QString key) -> QCoro::Task<IslandWriteResult> {
                  calls.push_back({name, description, key});
                  if (answers.empty()) {
                      co_return IslandWriteResult{IslandSummary{.id = QStringLiteral("isl_new"), .name = name}, {}};
                  }
                  std::exception_ptr error = answers.front();
                  answers.pop_front();
                  std::rethrow_exception(error);
              },
              [this] { return QStringLiteral("key-%1").arg(++keys); })
    {
    }
    std::vector<Call> calls;
    std::deque<std::exception_ptr> answers;
    int keys = 0;
    DefaultIslandOnboardingController controller;
};

ApiFailure failureOf(ApiFailureKind kind, const char *code)
{
    return ApiFailure(kind, QString::fromLatin1(code), QStringLiteral("没有完成"));
}

// A create whose outcome is unknown keeps its key, so the service applies it at most once; an
// answered failure or another request starts a new key.
TEST(DefaultIslandOnboardingControllerTest, IdempotencyKeyLivesExactlyAsLongAsTheOutcomeIsUncertain)
{
    Harness h;
    h.answers = {std::make_exception_ptr(failureOf(ApiFailureKind::offline, "NETWORK_OFFLINE")),
                 std::make_exception_ptr(failureOf(ApiFailureKind::server, "SERVER_ERROR")),
                 std::make_exception_ptr(failureOf(ApiFailureKind::validation, "ISLAND_NAME_INVALID"))};
    EXPECT_FALSE(awaitResult(h.controller.createIsland(QString(), QStringLiteral("  晨雾岛 "))));
    EXPECT_EQ(h.controller.state().status, DefaultIslandOnboardingStatus::failure);
    EXPECT_FALSE(awaitResult(h.controller.createIsland(QString(), QStringLiteral("晨雾岛"))));
    EXPECT_FALSE(awaitResult(h.controller.createIsland(QString(), QStringLiteral("晨雾岛"))));
    EXPECT_TRUE(awaitResult(h.controller.createIsland(QString(), QStringLiteral("晨雾岛"))));
    EXPECT_TRUE(awaitResult(h.controller.createIsland(QStringLiteral("海边"), QStringLiteral("晨雾岛"))));
    ASSERT_EQ(h.calls.size(), 5u);
    EXPECT_EQ(h.calls[0].name, QStringLiteral("晨雾岛")) << "the name is trimmed";
    EXPECT_EQ(h.calls[0].description, std::nullopt) << "an empty description is left out";
    EXPECT_EQ(h.calls[0].key, h.calls[1].key) << "offline: same key";
    EXPECT_EQ(h.calls[1].key, h.calls[2].key) << "server failure: same key";
    EXPECT_NE(h.calls[2].key, h.calls[3].key) << "a validation answer ends the create";
    EXPECT_NE(h.calls[3].key, h.calls[4].key) << "a success ends it too";
    EXPECT_EQ(h.controller.state().result->island.id, QStringLiteral("isl_new"));
}

TEST(DefaultIslandOnboardingControllerTest, ChangedRequestsBlankNamesAndForeignErrors)
{
    Harness h;
    h.answers = {std::make_exception_ptr(failureOf(ApiFailureKind::offline, "NETWORK_OFFLINE")),
                 std::make_exception_ptr(std::runtime_error("decoder bug"))};
    EXPECT_FALSE(awaitResult(h.controller.createIsland(QString(), QStringLiteral("甲岛"))));
    EXPECT_FALSE(awaitResult(h.controller.createIsland(QString(), QStringLiteral("乙岛"))));
    ASSERT_EQ(h.calls.size(), 2u);
    EXPECT_NE(h.calls[0].key, h.calls[1].key) << "another name is another create";
    EXPECT_EQ(h.controller.state().status, DefaultIslandOnboardingStatus::failure)
        << "an error that is no ApiFailure still ends the submit";
    ASSERT_TRUE(h.controller.state().failure.has_value());

    EXPECT_FALSE(awaitResult(h.controller.createIsland(QString(), QStringLiteral("   "))));
    EXPECT_FALSE(awaitResult(h.controller.createIsland(QString(), QString(81, QLatin1Char('a')))));
    EXPECT_EQ(h.calls.size(), 2u) << "an invalid name never reaches the service";
    EXPECT_EQ(h.controller.state().failure->code(), QStringLiteral("ISLAND_NAME_INVALID"));
}

} // namespace

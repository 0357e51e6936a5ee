/*
 * Drives the onboarding controller against a fake repository and checks which requests go out,
 * under which idempotency key, and in which status a write settles. A test queues failures in the
 * repository's answers, calls createIsland or joinIsland, waits with awaitResult, then reads the
 * controller's state and the recorded creates or joins. An empty queue means success, so a call
 * made after the last queued failure succeeds. The last test needs no controller: it hands built
 * states straight to the functions that give the message box its title and text.
 */
#include "base/async/shared_future.h"
#include "features/default_island/controllers/default_island_onboarding_controller.h"
#include "features/default_island/domain/onboarding_message_texts.h"
#include "fake_onboarding_islands_repository.h"
#include "support/async_wait.h"

#include <gtest/gtest.h>

#include <deque>

namespace {

using vantrel::test::awaitResult;

// Members are initialised in the order they are declared, so the repository must stay above the
// controller that is built from it. The key lambda captures this: a copy of it would go on
// counting in the first Harness.
struct Harness {
    std::shared_ptr<FakeOnboardingIslandsRepository> repository = std::make_shared<FakeOnboardingIslandsRepository>();
    int keys = 0;
    // Keys are counted, key-1, key-2 and so on, so two creates carry the same key only when the
    // controller did not ask for a new one between them.
    DefaultIslandOnboardingController controller{repository, [this] { return QStringLiteral("key-%1").arg(++keys); }};
};

// Gives the failure as an exception_ptr, the form the fake keeps in its queue and rethrows. The
// Chinese text stands for a message written by the service.
std::exception_ptr failureOf(ApiFailureKind kind, const char *code)
{
    return std::make_exception_ptr(ApiFailure(kind, QString::fromLatin1(code), QStringLiteral("服务端的说明")));
}

// A create whose outcome is unknown keeps its key, so the service applies it at most once; an
// answered failure or another request starts a new key.
TEST(DefaultIslandOnboardingControllerTest, IdempotencyKeyLivesExactlyAsLongAsTheOutcomeIsUncertain)
{
    Harness h;
    // Three failures for five creates: the first two leave the outcome open, the third is an
    // answer, and the last two calls find the queue empty and succeed. The first three creates
    // therefore share one key, and the fourth and fifth each have their own.
    h.repository->answers = {failureOf(ApiFailureKind::offline, "NETWORK_OFFLINE"),
                             failureOf(ApiFailureKind::server, "SERVER_ERROR"),
                             failureOf(ApiFailureKind::validation, "ISLAND_NAME_INVALID")};
    // The description is the first argument, the name the second. The spaces typed here are gone
    // from the request, so this call and the next one send the same name and no description.
    EXPECT_FALSE(awaitResult(h.controller.createIsland(QStringLiteral("   "), QStringLiteral("  晨雾岛 "))));
    EXPECT_EQ(h.controller.state().status, DefaultIslandOnboardingStatus::offline);
    EXPECT_FALSE(awaitResult(h.controller.createIsland(QString(), QStringLiteral("晨雾岛"))));
    EXPECT_EQ(h.controller.state().status, DefaultIslandOnboardingStatus::error);
    EXPECT_FALSE(awaitResult(h.controller.createIsland(QString(), QStringLiteral("晨雾岛"))));
    EXPECT_EQ(h.controller.state().status, DefaultIslandOnboardingStatus::validation);
    EXPECT_TRUE(awaitResult(h.controller.createIsland(QString(), QStringLiteral("晨雾岛"))));
    EXPECT_TRUE(awaitResult(h.controller.createIsland(QStringLiteral("海边"), QStringLiteral("晨雾岛"))));
    const auto &c = h.repository->creates;
    // An ASSERT, because the indexes below would run past the end if a create were missing.
    ASSERT_EQ(c.size(), 5u);
    EXPECT_EQ(c[0].name, QStringLiteral("晨雾岛")) << "the name is trimmed";
    EXPECT_EQ(c[0].description, std::nullopt) << "a description of spaces is left out";
    EXPECT_EQ(c[0].joinPolicy, QStringLiteral("INVITE_ONLY"));
    EXPECT_EQ(c[0].idempotencyKey, c[1].idempotencyKey) << "offline: same key";
    EXPECT_EQ(c[1].idempotencyKey, c[2].idempotencyKey) << "server failure: same key";
    EXPECT_NE(c[2].idempotencyKey, c[3].idempotencyKey) << "a validation answer ends the create";
    EXPECT_NE(c[3].idempotencyKey, c[4].idempotencyKey) << "a success ends it too";
    EXPECT_EQ(c[4].description, QStringLiteral("海边"));
    EXPECT_EQ(h.controller.state().status, DefaultIslandOnboardingStatus::success);
    EXPECT_EQ(h.controller.state().result->island.id, QStringLiteral("isl_new"));
}

// After an uncertain create, an edited name is no new intent: it goes out under the same key, and
// when the service answers that the key already made an island from the first name, that island is
// fetched by replaying the first request; a second account starts with a key of its own.
TEST(DefaultIslandOnboardingControllerTest, AnUncertainCreateKeepsItsKeyThroughAnEditedNameButNotAcrossUsers)
{
    auto repository = std::make_shared<FakeOnboardingIslandsRepository>();
    int keys = 0;
    QString user = QStringLiteral("usr_a");
    // Both lambdas capture locals by reference, so keys and user must be declared above the
    // controller to outlive it. Assigning user later in the test changes the account under a
    // living controller.
    DefaultIslandOnboardingController controller{
        repository, [&keys] { return QStringLiteral("key-%1").arg(++keys); },
        [&user]() -> std::optional<QString> { return user; }};
    // Two failures, but three requests from two calls: the first create takes the timeout, the
    // edited one takes the conflict, and the replay that the controller then sends by itself finds
    // the queue empty and succeeds.
    repository->answers = {failureOf(ApiFailureKind::offline, "API_TIMEOUT"),
                           failureOf(ApiFailureKind::validation, "IDEMPOTENCY_CONFLICT")};
    EXPECT_FALSE(awaitResult(controller.createIsland(QString(), QStringLiteral("晨雾岛"))));
    EXPECT_TRUE(awaitResult(controller.createIsland(QString(), QStringLiteral("晨雾小岛"))));
    // A reference, so the two creates of the second half appear in it as c[3] and c[4].
    const auto &c = repository->creates;
    ASSERT_EQ(c.size(), 3u);
    EXPECT_EQ(c[1].idempotencyKey, c[0].idempotencyKey) << "the edited retry keeps the key";
    EXPECT_EQ(c[1].name, QStringLiteral("晨雾小岛"));
    EXPECT_EQ(c[2].idempotencyKey, c[0].idempotencyKey);
    EXPECT_EQ(c[2].name, QStringLiteral("晨雾岛")) << "the conflict replays the request the key belongs to";
    // The fake answers with the name it was sent, so the first name here shows that the state
    // holds the answer to the replay and not one to the edited request.
    EXPECT_EQ(controller.state().result->island.name, QStringLiteral("晨雾岛"));

    repository->answers = {failureOf(ApiFailureKind::offline, "API_TIMEOUT")};
    EXPECT_FALSE(awaitResult(controller.createIsland(QString(), QStringLiteral("海风岛"))));
    // The name is unchanged and the outcome of the last create still open, which would keep the
    // key for the same user; the change of account is the only reason for a new one.
    user = QStringLiteral("usr_b");
    EXPECT_TRUE(awaitResult(controller.createIsland(QString(), QStringLiteral("海风岛"))));
    ASSERT_EQ(c.size(), 5u);
    EXPECT_NE(c[4].idempotencyKey, c[3].idempotencyKey) << "another account's create is a new one";
}

// Empty input never reaches the service; every failure, an error that is no ApiFailure too,
// settles the write in its status, so the forms never stay disabled.
TEST(DefaultIslandOnboardingControllerTest, EveryWriteSettlesInTheStatusOfItsOutcome)
{
    Harness h;
    // The failure is made by the controller itself: nothing is queued, so a request that did go
    // out would succeed and be recorded in creates.
    EXPECT_FALSE(awaitResult(h.controller.createIsland(QString(), QStringLiteral("  "))));
    EXPECT_EQ(h.controller.state().status, DefaultIslandOnboardingStatus::validation);
    EXPECT_EQ(h.controller.state().failure->code(), QStringLiteral("ISLAND_NAME_REQUIRED"));
    EXPECT_EQ(h.controller.state().failure->message(), QStringLiteral("请输入岛名。"));
    EXPECT_FALSE(awaitResult(h.controller.joinIsland(QStringLiteral(" \t"))));
    EXPECT_EQ(h.controller.state().failure->code(), QStringLiteral("INVITE_CODE_REQUIRED"));
    EXPECT_EQ(h.controller.state().failure->message(), QStringLiteral("请输入邀请码。"));
    EXPECT_TRUE(h.repository->creates.empty() && h.repository->joins.empty());

    // One failure for each row. notFound and rateLimited have no status of their own and end in
    // error, as does the runtime_error, which carries no failure kind at all.
    const struct {
        std::exception_ptr error;
        DefaultIslandOnboardingStatus status;
    } cases[] = {
        {failureOf(ApiFailureKind::offline, "NETWORK_OFFLINE"), DefaultIslandOnboardingStatus::offline},
        {failureOf(ApiFailureKind::unauthenticated, "AUTH_REQUIRED"), DefaultIslandOnboardingStatus::unauthenticated},
        {failureOf(ApiFailureKind::forbidden, "FORBIDDEN"), DefaultIslandOnboardingStatus::forbidden},
        {failureOf(ApiFailureKind::notFound, "INVITE_CODE_NOT_FOUND"), DefaultIslandOnboardingStatus::error},
        {failureOf(ApiFailureKind::rateLimited, "RATE_LIMITED"), DefaultIslandOnboardingStatus::error},
        {std::make_exception_ptr(std::runtime_error("decoder bug")), DefaultIslandOnboardingStatus::error},
    };
    for (const auto &c : cases) {
        // A fresh queue of one, used up by the join below, so no row affects the next and the
        // queue is empty again after the loop.
        h.repository->answers = {c.error};
        EXPECT_FALSE(awaitResult(h.controller.joinIsland(QStringLiteral("VANT-1"))));
        EXPECT_EQ(h.controller.state().status, c.status) << h.controller.state().failure->code().toStdString();
        EXPECT_TRUE(h.controller.state().failure.has_value());
    }

    // A second write while one runs is refused at once; the code goes out trimmed, case kept.
    h.repository->hold.emplace();
    // Started but not awaited: the join runs until the fake waits on the held promise, which
    // leaves the submitting status to be seen.
    auto first = h.controller.joinIsland(QStringLiteral("  vant-hw000004 "));
    EXPECT_EQ(h.controller.state().status, DefaultIslandOnboardingStatus::submitting);
    // The refusal has to come without a request. One that was let through would be recorded in
    // creates, checked to be empty below, and would wait on the same held promise.
    EXPECT_FALSE(awaitResult(h.controller.createIsland(QString(), QStringLiteral("另一座"))));
    // Must come before the wait for first, which cannot finish while the promise is open.
    h.repository->hold->resolve();
    EXPECT_TRUE(awaitResult(std::move(first)));
    EXPECT_EQ(h.repository->joins.back(), QStringLiteral("vant-hw000004"));
    EXPECT_TRUE(h.repository->creates.empty());
    EXPECT_EQ(h.controller.state().status, DefaultIslandOnboardingStatus::success);
}

// Each failure built here carries the service's sentence, and no expected text contains it. The
// title follows the status. The message looks at the code first and falls back to the status:
// INVITE_INVALID and FORBIDDEN share the forbidden title but have different messages, while
// ISLAND_NAME_INVALID gets the general validation sentence.
TEST(DefaultIslandOnboardingControllerTest, TheMessageBoxNeverShowsTheServicesOwnText)
{
    const auto state = [](DefaultIslandOnboardingStatus status, const char *code) {
        DefaultIslandOnboardingState s{status, std::nullopt, std::nullopt};
        // The last row passes nullptr: an error status with no failure stored must still give a
        // title and a message.
        if (code) {
            // The kind is unknown whatever the status, so the expected texts can come from the
            // status and the code only.
            s.failure = ApiFailure(ApiFailureKind::unknown, QString::fromLatin1(code), QStringLiteral("服务端的说明"));
        }
        return s;
    };
    using S = DefaultIslandOnboardingStatus;
    const struct {
        DefaultIslandOnboardingState state;
        const char *title;
        const char *message;
    } cases[] = {
        {state(S::validation, "ISLAND_NAME_REQUIRED"), "请检查输入", "请输入岛名。"},
        {state(S::validation, "INVITE_CODE_REQUIRED"), "请检查输入", "请输入成员邀请码。"},
        {state(S::forbidden, "INVITE_INVALID"), "当前账号不能执行这个操作", "成员邀请码无效，请向岛主重新获取。"},
        {state(S::offline, "NETWORK_OFFLINE"), "暂时无法连接 Vantrel", "网络连接不稳定，请检查后重试。"},
        {state(S::unauthenticated, "AUTH_REQUIRED"), "登录状态已失效", "请重新登录后再试。"},
        {state(S::forbidden, "FORBIDDEN"), "当前账号不能执行这个操作", "请确认账号权限；若要加入岛屿，请向岛主获取新的邀请。"},
        {state(S::validation, "ISLAND_NAME_INVALID"), "请检查输入", "请检查输入内容后重试。"},
        {state(S::error, "RATE_LIMITED"), "创建或加入失败", "操作未完成，请稍后重试。"},
        {state(S::error, nullptr), "创建或加入失败", "操作未完成，请稍后重试。"},
    };
    for (const auto &c : cases) {
        // fromUtf8, since the table holds Chinese text that fromLatin1 would garble. Each check
        // prints the other column to tell which row failed.
        EXPECT_EQ(onboardingFailureTitle(c.state), QString::fromUtf8(c.title)) << c.message;
        EXPECT_EQ(onboardingFailureMessage(c.state), QString::fromUtf8(c.message)) << c.title;
    }
}

} // namespace

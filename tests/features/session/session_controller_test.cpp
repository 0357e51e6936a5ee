/*
 * Checks how SessionController turns stored tokens and profile loads into session states. A fake
 * repository scripts both steps: a test lets each answer, fail or stay pending, then awaits
 * resolve() or a background refresh and reads state(). Call counts show how far a resolution got.
 * The last test puts the same fake under a provider container and follows the states into the
 * runtime identity, the API principal and the epoch.
 */
#include "fake_session_repository.h"

#include "base/async/scheduler_provider.h"
#include "base/async/virtual_scheduler.h"
#include "core/config/app_config_provider.h"
#include "core/network/api_client_provider.h"
#include "base/providers/provider_container.h"
#include "core/session/session_runtime_provider.h"
#include "features/session/session_controller_provider.h"
#include "features/session/session_repository_providers.h"
#include "support/async_wait.h"

#include <gtest/gtest.h>

#include <stdexcept>

using vantrel::test::awaitResult;

namespace {

// With a default island the user counts as authenticated. A bare CurrentUser leads to
// noDefaultIsland instead, as u3 shows further down.
CurrentUser userWithIsland(const char *id)
{
    CurrentUser user{QString::fromLatin1(id)};
    IslandSummary island;
    island.id = QStringLiteral("isl_1");
    user.defaultIsland = island;
    return user;
}

// The controller's initializer reads the repository, so the order of these two members matters.
// The second argument means that no configuration is given to check.
struct SessionControllerTest : ::testing::Test {
    std::shared_ptr<FakeSessionRepository> repository = std::make_shared<FakeSessionRepository>();
    SessionController controller{repository, std::nullopt};
};

TEST_F(SessionControllerTest, AnEmptyStoredTokenIsNoSessionWithoutARequest)
{
    repository->token.answer(std::optional<QString>(QString()));
    const auto result = awaitResult(controller.resolve());
    EXPECT_FALSE(result.failure);
    EXPECT_EQ(controller.state().status, SessionStatus::noSession);
    // No profile load was started, so the token step alone decided the outcome.
    EXPECT_EQ(repository->fetch.calls, 0);
}

TEST_F(SessionControllerTest, AConfigurationIssueIsAnErrorWithoutReadingTheToken)
{
    // Local endpoints combined with the production environment make a configuration that the
    // controller refuses.
    AppConfigSettings settings = AppConfigSettings::localService(1);
    settings.environment = QStringLiteral("production");
    SessionController configured(repository, AppConfig::fromSettings(settings));
    const auto result = awaitResult(configured.resolve());
    ASSERT_TRUE(result.failure);
    EXPECT_EQ(configured.state().status, SessionStatus::error);
    // The issue is reported as an ordinary ApiFailure of kind invalidResponse, so callers handle
    // it like other failures.
    EXPECT_EQ(configured.state().failure->kind(), ApiFailureKind::invalidResponse);
    EXPECT_EQ(repository->token.calls, 0);
}

// The forbidden kind appears twice with different outcomes: ACCOUNT_BANNED gives banned and
// FORBIDDEN gives forbidden, so the status depends on the code as well as the kind. The server and
// invalidResponse kinds both end as error.
TEST_F(SessionControllerTest, FailuresMapToStatuses)
{
    struct Case {
        ApiFailureKind kind;
        const char *code;
        SessionStatus status;
    };
    const Case cases[] = {
        {ApiFailureKind::forbidden, "ACCOUNT_BANNED", SessionStatus::banned},
        {ApiFailureKind::offline, "API_OFFLINE", SessionStatus::offline},
        {ApiFailureKind::unauthenticated, "UNAUTHENTICATED", SessionStatus::unauthenticated},
        {ApiFailureKind::forbidden, "FORBIDDEN", SessionStatus::forbidden},
        {ApiFailureKind::server, "SERVER_ERROR", SessionStatus::error},
        {ApiFailureKind::invalidResponse, "INVALID_API_DATA", SessionStatus::error},
    };
    for (const Case &c : cases) {
        // Names the case in a failure message, since all rows share the same checks.
        SCOPED_TRACE(c.code);
        // One controller runs through all rows, so each resolution must also replace the status
        // left by the row before.
        repository->fetch.fail(testFailure(c.kind, c.code));
        const auto result = awaitResult(controller.resolve());
        EXPECT_EQ(controller.state().status, c.status);
        ASSERT_TRUE(result.failure);
        EXPECT_EQ(result.failure->code(), QString::fromLatin1(c.code));
        EXPECT_FALSE(controller.state().currentUser);
    }
}

// A failure that is no ApiFailure (a broken store, a decoder's bug) still ends each step with a
// failure of its own, and a background refresh keeps the user it had.
TEST_F(SessionControllerTest, OtherFailuresBecomeTheStepsOwnFailures)
{
    // A plain runtime_error carries no kind or code, so the controller has to supply both.
    const auto broken = [] { return std::make_exception_ptr(std::runtime_error("broken")); };

    // The token step breaks first, so the profile is not requested and the failure gets the code
    // of that step.
    repository->token.next = async::SharedFuture<std::optional<QString>>::failed(broken());
    auto result = awaitResult(controller.resolve());
    ASSERT_TRUE(result.failure);
    EXPECT_EQ(result.failure->code(), QStringLiteral("AUTH_SESSION_RESOLVE_FAILED"));
    EXPECT_EQ(controller.state().status, SessionStatus::error);
    EXPECT_EQ(repository->fetch.calls, 0);

    // Now the token is read and the profile load breaks. The status is error again, and the code
    // alone tells the two steps apart.
    repository->fetch.next = async::SharedFuture<CurrentUser>::failed(broken());
    result = awaitResult(controller.resolve());
    ASSERT_TRUE(result.failure);
    EXPECT_EQ(result.failure->code(), QStringLiteral("AUTH_PROFILE_RESOLVE_FAILED"));
    EXPECT_EQ(controller.state().status, SessionStatus::error);
    EXPECT_FALSE(controller.state().currentUser);

    // Gives the refresh a user to keep. After the failure u1 is still there and authenticated, and
    // the failure reaches just the caller.
    controller.applyCurrentUser(userWithIsland("u1"));
    repository->fetch.next = async::SharedFuture<CurrentUser>::failed(broken());
    result = awaitResult(controller.refreshProfileInBackground());
    ASSERT_TRUE(result.failure);
    EXPECT_EQ(result.failure->code(), QStringLiteral("AUTH_PROFILE_REFRESH_FAILED"));
    EXPECT_EQ(controller.state().status, SessionStatus::authenticated);
    EXPECT_EQ(controller.state().currentUser->id, QStringLiteral("u1"));
}

TEST_F(SessionControllerTest, OnlyTheLatestResolutionReachesTheState)
{
    // Each hold() is taken right before its resolve(), so the two resolutions wait on separate
    // loads that can be finished in either order.
    auto first = repository->fetch.hold();
    auto firstResolve = controller.resolve();
    auto second = repository->fetch.hold();
    auto secondResolve = controller.resolve();
    // The newer load finishes first and the older one comes in late. If the last arrival won, the
    // state would end at u1 instead of u2.
    second.resolve(userWithIsland("u2"));
    first.resolve(userWithIsland("u1"));
    awaitResult(std::move(firstResolve));
    awaitResult(std::move(secondResolve));
    EXPECT_EQ(repository->fetch.calls, 2);
    EXPECT_EQ(controller.state().currentUser->id, QStringLiteral("u2"));

    // A user applied while a resolution loads stays.
    auto pending = repository->fetch.hold();
    auto resolving = controller.resolve();
    // Applying a user outdates the resolution in progress, so u4 is dropped when it arrives. u3
    // has no island, so the status below shows that it too comes from u3.
    controller.applyCurrentUser(CurrentUser{QStringLiteral("u3")});
    pending.resolve(userWithIsland("u4"));
    awaitResult(std::move(resolving));
    EXPECT_EQ(controller.state().currentUser->id, QStringLiteral("u3"));
    EXPECT_EQ(controller.state().status, SessionStatus::noDefaultIsland);
}

TEST_F(SessionControllerTest, BackgroundRefreshKeepsTheUserOnPassingFailures)
{
    controller.applyCurrentUser(userWithIsland("u1"));
    // Being offline says nothing about the account, so the caller gets the failure while the state
    // stays authenticated.
    repository->fetch.fail(testFailure(ApiFailureKind::offline, "API_OFFLINE"));
    auto result = awaitResult(controller.refreshProfileInBackground());
    EXPECT_EQ(result.failure->code(), QStringLiteral("API_OFFLINE"));
    EXPECT_EQ(controller.state().status, SessionStatus::authenticated);

    // A ban does concern the account: the same refresh call now replaces the status and removes
    // the user.
    repository->fetch.fail(testFailure(ApiFailureKind::forbidden, "ACCOUNT_BANNED"));
    result = awaitResult(controller.refreshProfileInBackground());
    EXPECT_EQ(controller.state().status, SessionStatus::banned);
    EXPECT_FALSE(controller.state().currentUser);
}

TEST_F(SessionControllerTest, InvalidationIsUnauthenticatedWhateverTheKindAndDisposalSilences)
{
    // The offline kind would give the offline status in a resolution. Here it is ignored, because
    // invalidation means the session is over.
    controller.invalidateAuthentication(testFailure(ApiFailureKind::offline, "AUTH_SESSION_EXPIRED"));
    EXPECT_EQ(controller.state().status, SessionStatus::unauthenticated);

    int notifications = 0;
    QObject::connect(&controller, &SessionController::changed, [&] { ++notifications; });
    auto pending = repository->fetch.hold();
    auto resolving = controller.resolve();
    controller.dispose();
    // Counted after dispose(), since resolve() may already have notified. What matters is that the
    // late answer adds nothing to this number.
    const int before = notifications;
    pending.resolve(userWithIsland("u1"));
    // The task still has to finish after disposal, or its caller would wait without end.
    awaitResult(std::move(resolving));
    EXPECT_EQ(notifications, before);
}

// The controller's provider carries every state to the runtime identity, the API principal and
// the scene-mutation epoch.
TEST(SessionPrincipalTest, IdentityAndEpochFollowThePrincipal)
{
    async::VirtualScheduler scheduler;
    auto repository = std::make_shared<FakeSessionRepository>();
    // Just the repository is a fake; the controller, runtime and client come from their own
    // providers, so the links between them are what is tested.
    providers::ProviderContainer container(
        scheduler, {async::overrideScheduler(scheduler), overrideAppConfig(AppConfig::fromSettings(AppConfigSettings::localService(1))),
                    sessionRepositoryProvider.overrideWith([repository](providers::Ref &) {
                        return std::static_pointer_cast<SessionRepository>(repository);
                    })});
    auto controller = container.read<std::shared_ptr<SessionController>>(sessionControllerProvider);
    auto runtime = container.read<std::shared_ptr<SessionRuntime>>(sessionRuntimeProvider);
    auto client = container.read<std::shared_ptr<VantrelApiClient>>(apiClientProvider);
    QList<SessionIdentity> identities;
    // Connected before the first resolution, so the list holds each change from there on, but not
    // the identity the runtime started with.
    QObject::connect(runtime.get(), &SessionRuntime::changed, [&] { identities.append(runtime->identity()); });
    const auto epoch = [&] { return container.read<qint64>(sceneMutationSessionEpochProvider); };

    awaitResult(controller->resolve());
    EXPECT_EQ(epoch(), 1);
    // Resolving again suspends the identity and brings it back. As u1 returns, the epoch stays at
    // 1 and work tied to it remains valid.
    awaitResult(controller->resolve());
    EXPECT_EQ(epoch(), 1); // the same user again
    EXPECT_EQ(identities, (QList<SessionIdentity>{SessionIdentity::active(QStringLiteral("u1")), SessionIdentity::suspended(),
                                                  SessionIdentity::active(QStringLiteral("u1"))}));
    EXPECT_EQ(client->coordinator()->principal(), QStringLiteral("user:u1"));

    // A passing failure takes the principal away from the API client but keeps the epoch, because
    // nobody has signed out.
    controller->setFailure(testFailure(ApiFailureKind::offline, "API_OFFLINE"));
    EXPECT_EQ(epoch(), 1);
    EXPECT_EQ(runtime->identity(), SessionIdentity::suspended());
    EXPECT_EQ(client->coordinator()->principal(), std::nullopt);

    // Signing out moves the epoch from 1 to 2. u1 then gets 3 although it was the user before,
    // because the signed-out state came between, and the change to u2 gives 4.
    controller->markNoSession();
    EXPECT_EQ(epoch(), 2);
    controller->applyCurrentUser(CurrentUser{QStringLiteral("u1")});
    EXPECT_EQ(epoch(), 3);
    controller->applyCurrentUser(CurrentUser{QStringLiteral("u2")});
    EXPECT_EQ(epoch(), 4);

    // The runtime reads the token through the repository while bound.
    EXPECT_EQ(awaitResult(runtime->readAccessToken()), QStringLiteral("stored-token"));
}

} // namespace

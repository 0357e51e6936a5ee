/*
 * Drives the auth flow controller over a fake repository whose slots are scripted to answer, fail
 * or hold, next to a session controller on that same repository. Tests start an operation, await
 * its result and compare it with the state the flow publishes, with the session's status or with
 * the number of repository calls. The fixture runs initialization with nobody signed in, so a test
 * body starts from idle with one token read already counted. Time moves only when a test advances
 * the virtual scheduler, which lets the cooldown be checked to the second.
 */
#include "fake_session_repository.h"

#include "base/async/virtual_scheduler.h"
#include "core/diagnostics/auth_diagnostics.h"
#include "features/session/controllers/auth_flow_controller.h"
#include "features/session/controllers/session_controller.h"
#include "support/async_wait.h"

#include <gtest/gtest.h>

using vantrel::test::awaitResult;

namespace {

const QString kEmail = QStringLiteral("a@b.c");
const QString kPassword = QStringLiteral("password-1");

struct AuthFlowTest : ::testing::Test {
    // Declared before flow, and so destroyed after it: the controller is given a plain pointer to
    // this scheduler.
    async::VirtualScheduler scheduler;
    std::shared_ptr<FakeSessionRepository> repository = std::make_shared<FakeSessionRepository>();
    std::shared_ptr<SessionController> session = std::make_shared<SessionController>(repository, std::nullopt);
    std::shared_ptr<AuthDiagnostics> diagnostics = std::make_shared<AuthDiagnostics>();
    int beforeSessionEnd = 0;
    std::unique_ptr<AuthFlowController> flow;

    void SetUp() override
    {
        AuthFlowController::Dependencies deps;
        deps.repository = repository;
        deps.session = session;
        deps.diagnostics = diagnostics;
        deps.scheduler = &scheduler;
        deps.beforeSessionEnd = [this](async::Millis) -> QCoro::Task<void> {
            ++beforeSessionEnd;
            // The co_return after the throw is unreachable but makes the lambda a coroutine. The
            // exception is therefore stored in the task and appears when the flow awaits it, not
            // at the call.
            throw std::runtime_error("teardown failed"); // ignored
            co_return;
        };
        flow = std::make_unique<AuthFlowController>(std::move(deps));
        // Must be scripted before initialize(), which reads the token to decide whether there is a
        // session to restore.
        repository->token.answer(std::optional<QString>()); // nobody signed in
        awaitResult(flow->initialize());
    }
};

TEST_F(AuthFlowTest, InitialisationResolvesTheStoredSessionOnce)
{
    EXPECT_EQ(flow->state().phase, AuthFlowPhase::idle);
    EXPECT_EQ(session->state().status, SessionStatus::noSession);
    // A repeated initialization completes without reading the token again, so the count stays at
    // the one read made in SetUp().
    awaitResult(flow->initialize());
    EXPECT_EQ(repository->token.calls, 1);
}

TEST_F(AuthFlowTest, ValidationCodes)
{
    struct Case {
        const char *email;
        QString password;
        const char *code;
    };
    const Case cases[] = {
        {"   ", kPassword, "EMAIL_REQUIRED"},
        {"@b.c", kPassword, "EMAIL_INVALID"},
        {"a@", kPassword, "EMAIL_INVALID"},
        {"ab.c", kPassword, "EMAIL_INVALID"},
        {" a@b.c ", QString(), "PASSWORD_REQUIRED"},
        {"a@b.c", QStringLiteral("1234567"), "PASSWORD_TOO_SHORT"},
        {"a@b.c", QStringLiteral(" 12345 "), "PASSWORD_TOO_SHORT"}, // spaces count: 7 characters
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code);
        const auto result = awaitResult(flow->signInWithPassword(QString::fromLatin1(c.email), c.password));
        ASSERT_TRUE(result.failure);
        EXPECT_EQ(result.failure->reason, AuthFailureReason::validation);
        EXPECT_EQ(result.failure->code, QString::fromLatin1(c.code));
    }
    // No row reached the repository: input is rejected before a login is sent.
    EXPECT_EQ(repository->login.calls, 0);
    // signUp takes the password first and its confirmation last, so the added "!" makes only those
    // two differ. The name has exactly 40 characters, the longest allowed.
    EXPECT_EQ(awaitResult(flow->signUp(kPassword, QString(40, QLatin1Char('x')), kEmail, kPassword + QStringLiteral("!")))
                  .failure->code,
              QStringLiteral("PASSWORD_CONFIRMATION_MISMATCH"));
    // One character more, 41, is too long, and a name of spaces alone counts as missing.
    EXPECT_EQ(awaitResult(flow->signUp(kPassword, QString(41, QLatin1Char('x')), kEmail, kPassword)).failure->code,
              QStringLiteral("DISPLAY_NAME_TOO_LONG"));
    EXPECT_EQ(awaitResult(flow->signUp(kPassword, QStringLiteral("   "), kEmail, kPassword)).failure->code,
              QStringLiteral("DISPLAY_NAME_REQUIRED"));
    EXPECT_EQ(awaitResult(flow->devLogin(QStringLiteral("  "))).failure->code, QStringLiteral("DEV_USER_KEY_REQUIRED"));
}

TEST_F(AuthFlowTest, AValidationFailureSupersedesARunningSignIn)
{
    // Holding the login slot keeps the first sign-in in flight while the second call is made.
    auto pending = repository->login.hold();
    auto running = flow->signInWithPassword(kEmail, kPassword);
    EXPECT_EQ(flow->state().phase, AuthFlowPhase::submitting);
    (void)awaitResult(flow->signInWithPassword(QString(), kPassword));
    // The login now succeeds, but too late. The rejected second call has already taken over, so
    // the first result is reported as superseded and the state keeps the newer failure.
    pending.resolve();
    const auto result = awaitResult(std::move(running));
    EXPECT_EQ(result.failure->reason, AuthFailureReason::superseded);
    EXPECT_EQ(flow->state().failure->code, QStringLiteral("EMAIL_REQUIRED"));
}

TEST_F(AuthFlowTest, FailureReasonsByOperation)
{
    repository->login.fail(testFailure(ApiFailureKind::unauthenticated, "invalid_credentials"));
    EXPECT_EQ(awaitResult(flow->signInWithPassword(kEmail, kPassword)).failure->reason, AuthFailureReason::invalidCredentials);
    // Also an unauthenticated failure, but not one about credentials: here it ends as an expired
    // session.
    repository->signUpSlot.fail(testFailure(ApiFailureKind::unauthenticated, "HOSTED_AUTH_FAILED"));
    EXPECT_EQ(awaitResult(flow->signUp(kPassword, QStringLiteral("岛民"), kEmail, kPassword)).failure->reason,
              AuthFailureReason::sessionExpired);
    // The code refines the kind: a validation failure with "weak_password" gets its own reason
    // instead of the general validation one.
    repository->login.fail(testFailure(ApiFailureKind::validation, "weak_password"));
    EXPECT_EQ(awaitResult(flow->signInWithPassword(kEmail, kPassword)).failure->reason, AuthFailureReason::weakPassword);
    repository->login.fail(testFailure(ApiFailureKind::offline, "HOSTED_AUTH_OFFLINE"));
    const auto offline = awaitResult(flow->signInWithPassword(kEmail, kPassword));
    EXPECT_EQ(offline.failure->reason, AuthFailureReason::offline);
    EXPECT_TRUE(offline.failure->retryable);

    const AuthFailure banned = AuthFlowController::failureFromApi(testFailure(ApiFailureKind::forbidden, "ACCOUNT_BANNED"));
    EXPECT_EQ(banned.reason, AuthFailureReason::accountBanned);
    EXPECT_FALSE(banned.retryable);
    // A code containing a space is replaced by the general code, so callers still have one to
    // show.
    EXPECT_EQ(AuthFailure::make(AuthFailureReason::unknown, QStringLiteral("bad code"), QStringLiteral("req 1"), true).code,
              QStringLiteral("AUTH_OPERATION_FAILED"));
    // A request id with a line break is dropped, not replaced, since nothing general could stand
    // for it.
    EXPECT_EQ(AuthFailure::make(AuthFailureReason::unknown, QStringLiteral("C"), QStringLiteral("req\n"), true).requestId,
              std::nullopt);
}

TEST_F(AuthFlowTest, AProfileReadThatFailsAfterSignInCanBeRetried)
{
    // The sign-in itself succeeds and only the profile read that follows fails, which is why a
    // retry need not ask for the password again.
    repository->fetch.fail(testFailure(ApiFailureKind::offline, "API_OFFLINE"));
    const auto result = awaitResult(flow->signInWithPassword(kEmail, kPassword));
    EXPECT_EQ(result.failure->reason, AuthFailureReason::profileUnavailable);
    EXPECT_TRUE(flow->state().profileFailure);

    const auto retried = awaitResult(flow->retryProfile());
    EXPECT_TRUE(retried.success);
    // The retry reports the operation that began the flow, so its result reads like the end of the
    // password login.
    EXPECT_EQ(retried.operation, AuthOperation::passwordLogin);
    // The successful retry used up the pending profile failure, so there is nothing left to retry.
    EXPECT_EQ(awaitResult(flow->retryProfile()).failure->code, QStringLiteral("AUTH_PROFILE_RETRY_UNAVAILABLE"));
}

TEST_F(AuthFlowTest, ResendCooldownRunsInVirtualTime)
{
    const auto sent = awaitResult(flow->resendSignUpConfirmation(kEmail));
    EXPECT_TRUE(sent.success);
    EXPECT_EQ(flow->state().phase, AuthFlowPhase::awaitingEmailVerification);
    EXPECT_EQ(flow->resendSecondsRemaining(), 30);
    scheduler.advance(async::Millis(800));
    EXPECT_EQ(flow->resendSecondsRemaining(), 30); // 29.2 s left rounds up

    // Refused by the running cooldown without a repository call, as the count of 1 shows.
    EXPECT_EQ(awaitResult(flow->resendSignUpConfirmation(kEmail)).failure->code, QStringLiteral("AUTH_RESEND_COOLDOWN"));
    EXPECT_EQ(repository->resend.calls, 1);

    int ticks = 0;
    QObject::connect(flow.get(), &AuthFlowController::changed, [&] { ++ticks; });
    // 800 ms and 29200 ms add up to exactly the 30 s cooldown, so the remainder reaches 0 and the
    // end time is removed from the state.
    scheduler.advance(async::Millis(29200));
    EXPECT_EQ(flow->resendSecondsRemaining(), 0);
    // Listeners are told about once a second, so a countdown on screen can follow without a timer
    // of its own.
    EXPECT_GE(ticks, 29);
    EXPECT_FALSE(flow->state().resendAvailableAt);

    // A rate-limit failure that names a wait starts a cooldown too, with its own 120 s instead of
    // the usual 30. After 119 s, 1 is left.
    repository->resend.fail(testFailure(ApiFailureKind::rateLimited, "over_email_send_rate_limit", std::chrono::seconds(120)));
    const auto limited = awaitResult(flow->resendSignUpConfirmation(kEmail));
    EXPECT_EQ(limited.failure->reason, AuthFailureReason::rateLimited);
    EXPECT_EQ(flow->resendSecondsRemaining(), 120);
    scheduler.advance(async::Millis(119000));
    EXPECT_EQ(flow->resendSecondsRemaining(), 1);
    scheduler.advance(async::Millis(1000));
    EXPECT_EQ(flow->resendSecondsRemaining(), 0);
}

TEST_F(AuthFlowTest, SignOutEndsTheSessionEvenWhenItFails)
{
    session->applyCurrentUser(CurrentUser{QStringLiteral("u1")});
    const auto result = awaitResult(flow->logout());
    EXPECT_TRUE(result.success);
    // The hook ran and threw, yet the logout succeeded: a failing teardown must not keep a user
    // signed in.
    EXPECT_EQ(beforeSessionEnd, 1);
    EXPECT_EQ(session->state().status, SessionStatus::noSession);

    session->applyCurrentUser(CurrentUser{QStringLiteral("u1")});
    // Revoking fails here, and that failure is reported, but the local session still ends. Unlike
    // the offline sign-in above it is not retryable, as no session remains to retry with.
    repository->revokeSlot.fail(testFailure(ApiFailureKind::offline, "API_OFFLINE"));
    const auto revoked = awaitResult(flow->revokeAllSessions());
    EXPECT_EQ(revoked.failure->reason, AuthFailureReason::logoutFailed);
    EXPECT_FALSE(revoked.failure->retryable);
    EXPECT_EQ(flow->state().phase, AuthFlowPhase::failure);
    EXPECT_EQ(session->state().status, SessionStatus::noSession);
}

TEST_F(AuthFlowTest, SessionExpiryIsPublishedOnce)
{
    int changes = 0;
    // Connected after SetUp(), so changes published during initialization are not counted.
    QObject::connect(flow.get(), &AuthFlowController::changed, [&] { ++changes; });
    const ApiFailure expired = testFailure(ApiFailureKind::unauthenticated, "AUTH_SESSION_EXPIRED");
    session->invalidateAuthentication(expired);
    // The repeated invalidation finds the session already expired and must not publish the same
    // failure twice.
    session->invalidateAuthentication(expired);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(flow->state().operation, AuthOperation::initialize);
    EXPECT_EQ(flow->state().failure->reason, AuthFailureReason::sessionExpired);
}

TEST_F(AuthFlowTest, RecoveryWithoutCredentialsIsAMissingRecoverySession)
{
    // The two passwords match and are long enough, so validation passes and the missing recovery
    // session is what stops the call, before the repository is reached.
    const auto result = awaitResult(flow->updateRecoveredPassword(kPassword, kPassword));
    EXPECT_EQ(result.failure->reason, AuthFailureReason::recoverySessionMissing);
    EXPECT_FALSE(result.failure->retryable);
    EXPECT_EQ(flow->state().phase, AuthFlowPhase::failure);
    EXPECT_EQ(repository->recoverySlot.calls, 0);
}

TEST_F(AuthFlowTest, CancellingDropsTheRunningSignUp)
{
    auto pending = repository->signUpSlot.hold();
    auto running = flow->signUp(kPassword, QStringLiteral("岛民"), kEmail, kPassword);
    // Cancelling returns the flow to idle at once, without waiting for the held sign-up.
    flow->cancelCurrentOperation();
    EXPECT_EQ(flow->state().phase, AuthFlowPhase::idle);
    // The late success must not revive the cancelled operation: its caller gets superseded and the
    // phase stays idle.
    pending.resolve(true);
    EXPECT_EQ(awaitResult(std::move(running)).failure->reason, AuthFailureReason::superseded);
    EXPECT_EQ(flow->state().phase, AuthFlowPhase::idle);
}

} // namespace

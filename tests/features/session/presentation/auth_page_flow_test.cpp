// The sign-in page driven by the application's auth flow controller over a scripted session
// repository, in virtual time: the texts the user reads for a wrong password, an unreachable
// service and a rate limit with its wait, end to end through the failure mapping.

#include "../fake_session_repository.h"
#include "auth_page_fixture.h"
#include "base/async/virtual_scheduler.h"
#include "core/diagnostics/auth_diagnostics.h"
#include "features/session/controllers/auth_flow_controller.h"
#include "features/session/controllers/session_controller.h"
#include "features/session/presentation/pages/auth_button.h"
#include "features/session/presentation/pages/auth_notice.h"
#include "features/session/presentation/pages/auth_status_area.h"
#include "features/session/presentation/pages/auth_text_field.h"
#include "features/session/presentation/pages/email_verification_notice.h"
#include "support/async_wait.h"

#include <QTest>

#include <gtest/gtest.h>

namespace {

using namespace auth_page_test;

// Counterpart of testFailure that carries a request id instead of a retry delay, so a test can
// follow the id into the text on screen.
ApiFailure failureWithRequest(ApiFailureKind kind, const char *code, const char *requestId)
{
    ApiFailure::Details details;
    details.requestId = QString::fromLatin1(requestId);
    return ApiFailure(kind, QString::fromLatin1(code), QStringLiteral("测试"), details);
}

// Members are destroyed from the bottom up, so the scheduler, which the controller is given by raw
// pointer, outlives everything built on it.
struct AuthPageFlowTest : ::testing::Test {
    async::VirtualScheduler scheduler;
    std::shared_ptr<FakeSessionRepository> repository = std::make_shared<FakeSessionRepository>();
    std::shared_ptr<SessionController> session = std::make_shared<SessionController>(repository, std::nullopt);
    std::shared_ptr<AuthFlowController> controller;
    QStringList navigations;
    std::unique_ptr<AuthPage> page;

    void SetUp() override
    {
        AuthFlowController::Dependencies deps;
        deps.repository = repository;
        deps.session = session;
        deps.diagnostics = std::make_shared<AuthDiagnostics>();
        deps.scheduler = &scheduler;
        controller = std::make_shared<AuthFlowController>(std::move(deps));
        // Must come before initialize: without it the fake would answer "stored-token" and the
        // flow would not start signed out.
        repository->token.answer(std::optional<QString>()); // nobody signed in
        vantrel::test::awaitResult(controller->initialize());
        page = std::make_unique<AuthPage>(
            AuthPageDependencies{.flow = std::make_shared<AuthFlowControllerPort>(controller),
                                 .config = developmentConfig(true, false),
                                 .navigate = [this](const QString &to) { navigations << to; }},
            AuthEntryMode::account, QStringLiteral("/login/account"));
        page->resize(1280, 800);
    }

    void TearDown() override
    {
        // The page goes first, while the controller it listens to is still in working order.
        page.reset();
        controller->dispose();
    }

    // Lets the controller's work that waits on the scheduler or the event loop finish.
    void settle()
    {
        // Advancing by zero runs what is due now without moving the clock, so settling takes
        // nothing off a running countdown.
        scheduler.advance(async::Millis(0));
        QCoreApplication::processEvents();
    }

    // Types the address and password and presses the form's primary button.
    void submit(const QString &email, const QString &password)
    {
        page->hostedSection()->emailField()->setText(email);
        page->hostedSection()->passwordField()->setText(password);
        page->hostedSection()->primaryButton()->click();
        settle();
    }

    [[nodiscard]] QString status() const
    {
        // Without a notice the result is an empty string, so a comparison with an expected text
        // fails instead of dereferencing null.
        const AuthNotice *notice = page->hostedSection()->statusArea()->notice();
        return notice != nullptr ? notice->text() : QString();
    }
};

TEST_F(AuthPageFlowTest, WrongPasswordAndUnreachableServiceReadAsTheirTexts)
{
    repository->login.fail(failureWithRequest(ApiFailureKind::unauthenticated, "invalid_credentials", "req-7"));
    submit(QStringLiteral("demo@vantrel.local"), QStringLiteral("not-the-password"));
    EXPECT_EQ(repository->login.calls, 1);
    EXPECT_EQ(status(), QStringLiteral("邮箱或密码不正确，或邮箱尚未验证。 requestId: req-7"));
    EXPECT_FALSE(page->isBusySignIn());

    // The first failure was used up by the first submit, so the next one has to be scripted again.
    repository->login.fail(testFailure(ApiFailureKind::offline, "NETWORK_UNAVAILABLE"));
    submit(QStringLiteral("demo@vantrel.local"), QStringLiteral("vantrel-demo-1"));
    EXPECT_EQ(status(), QStringLiteral("暂时连接不到正式账号服务。"));

    // Rejected before any request: the controller validates what was typed.
    submit(QStringLiteral("   "), QStringLiteral("vantrel-demo-1"));
    // Still 2, from the two scripted failures: the blank address did not reach the repository. The
    // password tried after it has 7 characters, one short of the minimum of 8.
    EXPECT_EQ(repository->login.calls, 2);
    EXPECT_EQ(status(), QStringLiteral("请输入邮箱。"));
    submit(QStringLiteral("demo@vantrel.local"), QStringLiteral("1234567"));
    EXPECT_EQ(status(), QStringLiteral("密码至少需要 8 位。"));
}

TEST_F(AuthPageFlowTest, SuccessfulSignInLeavesNavigationToTheRouter)
{
    // Nothing is scripted, so the login completes and a user fetch would answer "u1"; the session
    // then holds a user although the page itself asked for no navigation.
    submit(QStringLiteral("demo@vantrel.local"), QStringLiteral("vantrel-demo-1"));
    EXPECT_EQ(controller->state().phase, AuthFlowPhase::success);
    EXPECT_TRUE(session->state().currentUser.has_value());
    EXPECT_TRUE(navigations.isEmpty());
    EXPECT_EQ(page->hostedMode(), HostedAuthMode::signIn);
}

TEST_F(AuthPageFlowTest, RateLimitedResendWaitsForItsRetryAfter)
{
    page->setLocation(QStringLiteral("/login/account?mode=signup"));
    HostedAuthEntrySection *hosted = page->hostedSection();
    // Filled in before submit, which types just the address and password and then clicks. The
    // confirmation must equal that password for the sign-up to go through.
    hosted->displayNameField()->setText(QStringLiteral("Demo"));
    hosted->confirmPasswordField()->setText(QStringLiteral("vantrel-demo-1"));
    submit(QStringLiteral("new@vantrel.local"), QStringLiteral("vantrel-demo-1"));
    EXPECT_EQ(repository->signUpSlot.calls, 1);
    // The fake's default answer to a sign-up is true, which moves the page to the verification
    // notice with resending open at once.
    ASSERT_EQ(page->hostedMode(), HostedAuthMode::emailVerification);
    EmailVerificationNotice *notice = hosted->verificationNotice();
    ASSERT_TRUE(notice->resendButton()->isEnabled());

    repository->resend.fail(testFailure(ApiFailureKind::rateLimited, "over_email_send_rate_limit", std::chrono::seconds(120)));
    notice->resendButton()->click();
    settle();
    EXPECT_EQ(notice->failureNotice()->text(), QStringLiteral("操作太频繁，请稍后重试。"));
    EXPECT_EQ(notice->resendButton()->text(), QStringLiteral("120s 后可重发"));
    EXPECT_FALSE(notice->resendButton()->isEnabled());

    // Half of the 120 seconds leaves 60 and a disabled button; the second half reaches the end
    // exactly, where the button comes back.
    scheduler.advance(async::Millis(60000));
    EXPECT_EQ(notice->resendButton()->text(), QStringLiteral("60s 后可重发"));
    EXPECT_FALSE(notice->resendButton()->isEnabled());
    scheduler.advance(async::Millis(60000));
    EXPECT_EQ(notice->resendButton()->text(), QStringLiteral("重新发送验证邮件"));
    EXPECT_TRUE(notice->resendButton()->isEnabled());
    // The end of the wait does not resend by itself: the one call is the click that was rate
    // limited.
    EXPECT_EQ(repository->resend.calls, 1);
}

} // namespace

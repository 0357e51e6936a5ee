/*
 * Drives the sign-in page through its fields, buttons and location, then checks what it shows,
 * what it asks of the auth flow and where it navigates. Tests open the page through a PageFixture
 * of their own and share no state. Input is followed by reading the calls recorded in fixture.flow
 * and the paths in fixture.navigations, while setState pushes a flow state into the open page
 * directly. Outcomes prepared with nextResult, nextState or hold have to be in place before the
 * click or key press that starts the operation, because the expectations follow at once without
 * waiting.
 */
#include "auth_page_fixture.h"
#include "design/auth/auth_scaffold.h"
#include "design/motion/vantrel_transition_switcher.h"
#include "features/session/presentation/pages/auth_button.h"
#include "features/session/presentation/pages/auth_login_routes.h"
#include "features/session/presentation/pages/auth_message_section.h"
#include "features/session/presentation/pages/auth_notice.h"
#include "features/session/presentation/pages/auth_status_area.h"
#include "features/session/presentation/pages/auth_text_field.h"
#include "features/session/presentation/pages/dev_auth_entry_section.h"
#include "features/session/presentation/pages/email_verification_notice.h"
#include "features/session/presentation/pages/hosted_auth_entry_section.h"

#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

using namespace auth_page_test;
using Reason = AuthFailureReason;
using Op = AuthOperation;

// isVisibleTo(root) looks at the hidden flags between the widget and root, so the answer does not
// depend on root itself being on screen. A null widget counts as not shown, so a lookup with
// findChild can be passed in unchecked, but EXPECT_FALSE(shown(...)) then also passes for a widget
// that does not exist.
bool shown(const QWidget *widget, const QWidget *root)
{
    return widget != nullptr && widget->isVisibleTo(root);
}

// What the page offers for an entry mode and a configuration.
struct EntryCase {
    const char *name;
    AuthEntryMode mode;
    // Passed to developmentConfig together with devAllowed; both are ignored when misconfigured is
    // true, since that row takes misconfiguredConfig() instead.
    bool hostedAuth;
    bool devAllowed;
    bool misconfigured;
    const char *section;      // object name of the section shown
    // Must not be null, because the test reads its first character to tell "" from a name.
    const char *switchButton; // object name, or "" for none
};

class AuthPageEntry : public testing::TestWithParam<EntryCase> {};

// Runs once per row of the table below. For AutoDevForbidden, for example, it opens the automatic
// entry with developmentConfig(false, false), expects dev-login-disabled-section as the one
// section present, and a switch button named auth-switch-to-account-button.
TEST_P(AuthPageEntry, ShowsTheSectionOfTheConfiguration)
{
    const EntryCase &row = GetParam();
    PageFixture fixture;
    AppConfig config = row.misconfigured ? misconfiguredConfig() : developmentConfig(row.hostedAuth, row.devAllowed);
    // Checks the row's premise before the page is opened: a configuration that does not have the
    // expected endpoint issue would make the section checks below meaningless.
    ASSERT_EQ(config.endpointConfigurationIssue().has_value(), row.misconfigured);
    AuthPage &page = fixture.open(row.mode, config);

    const QWidget *section = page.findChild<QWidget *>(QString::fromLatin1(row.section));
    EXPECT_TRUE(shown(section, &page)) << row.section;
    // A section with a new object name has to be added here too, otherwise its unwanted presence
    // goes unnoticed in the other rows.
    const QStringList sections{QStringLiteral("hosted-auth-entry-section"), QStringLiteral("dev-auth-entry-section"),
                               QStringLiteral("dev-login-disabled-section"),
                               QStringLiteral("endpoint-configuration-missing-section"),
                               QStringLiteral("hosted-auth-configuration-missing-section")};
    // The other sections must not exist at all. Being hidden is not enough, since findChild also
    // returns hidden widgets.
    for (const QString &other : sections) {
        if (other != QLatin1String(row.section)) {
            EXPECT_EQ(page.findChild<QWidget *>(other), nullptr) << other.toStdString();
        }
    }
    if (row.switchButton[0] == '\0') {
        EXPECT_EQ(page.switchEntryButton(), nullptr);
    } else {
        // Asserted rather than expected, because the next line dereferences the button.
        ASSERT_NE(page.switchEntryButton(), nullptr);
        EXPECT_EQ(page.switchEntryButton()->objectName(), QLatin1String(row.switchButton));
    }
}

// The mode alone does not decide the section. Automatic gives the hosted form when hosted auth is
// configured and the developer entry or its disabled message otherwise, while an endpoint issue
// replaces the section in both explicit modes and removes the switch button. The name of a row
// becomes part of the test name, so it must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Table, AuthPageEntry,
    testing::Values(
        EntryCase{"AutoWithHostedAuth", AuthEntryMode::automatic, true, true, false, "hosted-auth-entry-section",
                  "auth-switch-to-dev-button"},
        EntryCase{"AutoWithHostedAuthNoDev", AuthEntryMode::automatic, true, false, false,
                  "hosted-auth-entry-section", ""},
        EntryCase{"AutoWithOtherProvider", AuthEntryMode::automatic, false, true, false, "dev-auth-entry-section",
                  "auth-switch-to-account-button"},
        EntryCase{"AutoDevForbidden", AuthEntryMode::automatic, false, false, false, "dev-login-disabled-section",
                  "auth-switch-to-account-button"},
        EntryCase{"AccountWithoutHostedAuth", AuthEntryMode::account, false, true, false,
                  "hosted-auth-configuration-missing-section", "auth-switch-to-dev-button"},
        EntryCase{"DevWithHostedAuth", AuthEntryMode::dev, true, true, false, "dev-auth-entry-section",
                  "auth-switch-to-account-button"},
        EntryCase{"MisconfiguredDev", AuthEntryMode::dev, true, true, true, "endpoint-configuration-missing-section",
                  ""},
        EntryCase{"MisconfiguredAccount", AuthEntryMode::account, true, true, true,
                  "endpoint-configuration-missing-section", ""}),
    [](const testing::TestParamInfo<EntryCase> &info) { return std::string(info.param.name); });

// Covers the form chosen by the mode parameter, both when the page opens and when its location
// changes later. The same section pointer is used throughout, so the section has to survive a
// change of form.
TEST(AuthPage, ModeParameterOpensTheResetAndSignUpForms)
{
    PageFixture fixture;
    AuthPage &page = fixture.open(AuthEntryMode::account, developmentConfig(true, true),
                                  QStringLiteral("/login/account?mode=reset"));
    HostedAuthEntrySection *hosted = page.hostedSection();
    EXPECT_EQ(page.hostedMode(), HostedAuthMode::resetPassword);
    EXPECT_FALSE(shown(hosted->passwordField(), &page));
    EXPECT_TRUE(shown(page.findChild<QWidget *>(QStringLiteral("hosted-auth-web-notice")), &page));
    EXPECT_EQ(hosted->primaryButton()->text(), QStringLiteral("发送重置邮件"));
    // The heading is identified by the switcher's key, which ends in the name of the mode, and not
    // by its displayed text.
    EXPECT_EQ(hosted->heading()->currentKey(), QStringLiteral("hosted-auth-heading-resetPassword"));

    // "done" on the email field sends the mail, for the trimmed address.
    hosted->emailField()->setText(QStringLiteral("  ada@vantrel.local "));
    QTest::keyClick(hosted->emailField()->edit(), Qt::Key_Return);
    // Stops the test unless exactly this one operation was recorded, which also makes the access
    // to calls[0] below valid.
    ASSERT_EQ(fixture.flow->operations(), QStringList{QStringLiteral("requestPasswordReset")});
    EXPECT_EQ(fixture.flow->calls[0].arguments, QStringList{QStringLiteral("ada@vantrel.local")});

    // A changed parameter switches without cancelling; the same one again changes nothing.
    fixture.flow->setState({.phase = AuthFlowPhase::success, .operation = Op::requestPasswordReset});
    // Moving from reset to signup through the location records no cancelCurrentOperation, unlike
    // the buttons inside the form, which cancel on a change.
    page.setLocation(QStringLiteral("/login/account?mode=signup"));
    EXPECT_EQ(page.hostedMode(), HostedAuthMode::signUp);
    EXPECT_TRUE(shown(hosted->displayNameField(), &page));
    EXPECT_TRUE(shown(hosted->confirmPasswordField(), &page));
    EXPECT_EQ(hosted->primaryButton()->text(), QStringLiteral("注册 Vantrel"));
    EXPECT_FALSE(fixture.flow->operations().contains(QStringLiteral("cancelCurrentOperation")));
    // Only the redirect differs from the previous location, so the sign-up form has to stay.
    page.setLocation(QStringLiteral("/login/account?mode=signup&redirect=%2Fisland-map"));
    EXPECT_EQ(page.hostedMode(), HostedAuthMode::signUp);
    // A value that names no form falls back to signing in and does not keep the sign-up form that
    // was open.
    page.setLocation(QStringLiteral("/login/account?mode=other"));
    EXPECT_EQ(page.hostedMode(), HostedAuthMode::signIn);
}

// Checks the route builder directly first, then through the page's own button. Only redirect is
// carried to the other entry; mode belongs to the form being left and is dropped.
TEST(AuthPage, SwitchButtonsKeepOnlyANonEmptyRedirect)
{
    // The redirect holds a query of its own, /islands/a?x=1. It has to stay percent-encoded in the
    // result, or its ? and = would mix with the query of the login route.
    EXPECT_EQ(AuthLoginRoutes::forPath(QStringLiteral("/login/dev"),
                                       QStringLiteral("/login/account?mode=reset&redirect=%2Fislands%2Fa%3Fx%3D1")),
              QStringLiteral("/login/dev?redirect=%2Fislands%2Fa%3Fx%3D1"));
    // An empty redirect is treated like a missing one, so the result has no query at all instead
    // of a trailing redirect=.
    EXPECT_EQ(AuthLoginRoutes::forPath(QStringLiteral("/login/dev"), QStringLiteral("/login/account?redirect=&mode=signup")),
              QStringLiteral("/login/dev"));
    EXPECT_EQ(AuthLoginRoutes::forPath(QStringLiteral("/login/account"), QStringLiteral("/login")),
              QStringLiteral("/login/account"));

    PageFixture fixture;
    AuthPage &page = fixture.open(AuthEntryMode::account, developmentConfig(true, true),
                                  QStringLiteral("/login/account?mode=signup&redirect=%2Fisland-map"));
    page.switchEntryButton()->click();
    EXPECT_EQ(fixture.navigations, QStringList{QStringLiteral("/login/dev?redirect=%2Fisland-map")});
}

// Buttons that change the form cancel the current operation and clear its message, but leave the
// typed text alone, so the user need not enter the email again.
TEST(AuthPage, ChangingTheFormCancelsAndKeepsTheTypedEmail)
{
    PageFixture fixture;
    AuthPage &page = fixture.open(AuthEntryMode::account, developmentConfig(true, false));
    HostedAuthEntrySection *hosted = page.hostedSection();
    hosted->emailField()->setText(QStringLiteral("ada@vantrel.local"));
    hosted->passwordField()->setText(QStringLiteral("secret-pass"));
    fixture.flow->setState(failedState(Op::passwordLogin, failureOf(Reason::invalidCredentials, "invalid_credentials")));
    ASSERT_NE(hosted->statusArea()->notice(), nullptr);
    // The key contains the message itself, so a different message gives the status area a
    // different key.
    EXPECT_EQ(hosted->statusArea()->currentKey(),
              QStringLiteral("hosted-auth-status-true-邮箱或密码不正确，或邮箱尚未验证。"));

    hosted->createAccountButton()->click();
    EXPECT_EQ(fixture.flow->operations(), QStringList{QStringLiteral("cancelCurrentOperation")});
    EXPECT_EQ(page.hostedMode(), HostedAuthMode::signUp);
    // The rejected sign-in must not remain on display beside the sign-up form.
    EXPECT_EQ(hosted->statusArea()->currentKey(), QStringLiteral("hosted-auth-status-empty"));
    EXPECT_EQ(hosted->emailField()->text(), QStringLiteral("ada@vantrel.local"));
    EXPECT_EQ(hosted->passwordField()->text(), QStringLiteral("secret-pass"));

    hosted->backToSignInButton()->click();
    EXPECT_EQ(page.hostedMode(), HostedAuthMode::signIn);
    hosted->forgotPasswordButton()->click();
    EXPECT_EQ(page.hostedMode(), HostedAuthMode::resetPassword);
    // One cancel for each of the three clicks: create account, back to sign-in, forgot password.
    EXPECT_EQ(fixture.flow->operations().count(QStringLiteral("cancelCurrentOperation")), 3);
}

// A sign-in rejected with emailNotConfirmed moves the form to the verification notice by itself,
// with the failure shown there in place of the neutral information text.
TEST(AuthPage, UnverifiedSignInLeadsToTheVerificationNotice)
{
    PageFixture fixture;
    AuthPage &page = fixture.open(AuthEntryMode::account, developmentConfig(true, false));
    HostedAuthEntrySection *hosted = page.hostedSection();
    hosted->emailField()->setText(QStringLiteral(" ada@vantrel.local "));
    hosted->passwordField()->setText(QStringLiteral(" pass word "));
    const AuthFailure rejected = failureOf(Reason::emailNotConfirmed, "email_not_confirmed", QStringLiteral("r-1"));
    // The same failure is prepared twice: as the result of the operation and as the state the flow
    // reports. Both must be set before the Return key below submits the form.
    fixture.flow->nextResult = AuthOperationResult{.failure = rejected, .operation = Op::passwordLogin};
    fixture.flow->nextState = failedState(Op::passwordLogin, rejected);

    QTest::keyClick(hosted->passwordField()->edit(), Qt::Key_Return);

    // The list holds the sign-in alone, so the move to the verification form did not go through
    // cancelCurrentOperation.
    ASSERT_EQ(fixture.flow->operations(), QStringList{QStringLiteral("signInWithPassword")});
    // The email trimmed, the password exactly as typed.
    EXPECT_EQ(fixture.flow->calls[0].arguments,
              (QStringList{QStringLiteral("ada@vantrel.local"), QStringLiteral(" pass word ")}));
    EXPECT_EQ(page.hostedMode(), HostedAuthMode::emailVerification);
    EmailVerificationNotice *notice = hosted->verificationNotice();
    EXPECT_TRUE(shown(notice, &page));
    EXPECT_FALSE(shown(hosted->passwordField(), &page));
    EXPECT_TRUE(shown(notice->failureNotice(), &page));
    // The request id of the failure is appended to the message, here r-1, so the user can quote
    // it.
    EXPECT_EQ(notice->failureNotice()->text(),
              QStringLiteral("该邮箱尚未完成验证。请重新发送并使用最新验证邮件。 requestId: r-1"));
    EXPECT_FALSE(shown(notice->infoNotice(), &page));
}

// Follows one notice from sign-up through a resend, its cooldown and a second send. The seconds
// come from the flow and are set by hand, so no real time passes.
TEST(AuthPage, VerificationNoticeCountsDownTheResend)
{
    PageFixture fixture;
    AuthPage &page = fixture.open(AuthEntryMode::account, developmentConfig(true, false),
                                  QStringLiteral("/login/account?mode=signup"));
    HostedAuthEntrySection *hosted = page.hostedSection();
    hosted->displayNameField()->setText(QStringLiteral("Ada"));
    hosted->emailField()->setText(QStringLiteral("ada@vantrel.local"));
    hosted->passwordField()->setText(QStringLiteral("password-1"));
    hosted->confirmPasswordField()->setText(QStringLiteral("password-1"));
    fixture.flow->nextState = AuthFlowState{.phase = AuthFlowPhase::awaitingEmailVerification, .operation = Op::signUp};

    QTest::keyClick(hosted->confirmPasswordField()->edit(), Qt::Key_Return);

    ASSERT_EQ(fixture.flow->operations(), QStringList{QStringLiteral("signUp")});
    // The order is that of the recorded argument list, not the order in which the fields were
    // filled in.
    EXPECT_EQ(fixture.flow->calls[0].arguments,
              (QStringList{QStringLiteral("password-1"), QStringLiteral("Ada"), QStringLiteral("ada@vantrel.local"),
                           QStringLiteral("password-1")}));
    EmailVerificationNotice *notice = hosted->verificationNotice();
    ASSERT_EQ(page.hostedMode(), HostedAuthMode::emailVerification);
    // The wording does not reveal whether the address already has an account.
    EXPECT_EQ(notice->infoNotice()->text(), QStringLiteral("如果该邮箱可以注册，我们会发送验证邮件；已有账号不会在此处显示。"));
    EXPECT_EQ(notice->resendButton()->text(), QStringLiteral("重新发送验证邮件"));
    EXPECT_TRUE(notice->resendButton()->isEnabled());

    // Set before the click, so that the notice finds 30 seconds left when it updates after the
    // resend and shows them in the button.
    fixture.flow->secondsRemaining = 30;
    fixture.flow->nextState =
        AuthFlowState{.phase = AuthFlowPhase::awaitingEmailVerification, .operation = Op::resendVerification};
    notice->resendButton()->click();
    EXPECT_EQ(fixture.flow->calls.last().operation, QStringLiteral("resendSignUpConfirmation"));
    EXPECT_EQ(notice->infoNotice()->text(), QStringLiteral("如果该邮箱仍需验证，我们会发送新邮件。请只使用最新链接。"));
    EXPECT_EQ(notice->resendButton()->text(), QStringLiteral("30s 后可重发"));
    EXPECT_FALSE(notice->resendButton()->isEnabled());

    // Changing the number is not enough; the changed signal below is what makes the notice read it
    // again.
    fixture.flow->secondsRemaining = 0;
    emit fixture.flow->changed(); // the cooldown's last tick
    EXPECT_TRUE(notice->resendButton()->isEnabled());
    // The cooldown is over, yet an address of spaces alone disables the button. No flow signal is
    // sent here, so the edit itself has to trigger the update.
    hosted->emailField()->setText(QStringLiteral("   "));
    EXPECT_FALSE(notice->resendButton()->isEnabled());

    fixture.flow->setState({.phase = AuthFlowPhase::submitting, .operation = Op::resendVerification});
    EXPECT_EQ(notice->resendButton()->text(), QStringLiteral("正在发送…"));
    EXPECT_FALSE(notice->backButton()->isEnabled());
    // Sending the mail again disables controls but does not count as a busy sign-in, which would
    // hide the panel.
    EXPECT_FALSE(page.isBusySignIn());
}

// Only a submitting passwordLogin makes the page a busy sign-in. The sign-up at the end is
// submitting too, but merely disables its fields.
TEST(AuthPage, PasswordSignInHidesThePanelWhileOtherOperationsOnlyDisable)
{
    PageFixture fixture;
    AuthPage &page = fixture.open(AuthEntryMode::account, developmentConfig(true, true));
    HostedAuthEntrySection *hosted = page.hostedSection();
    fixture.flow->setState({.phase = AuthFlowPhase::submitting, .operation = Op::passwordLogin});
    EXPECT_TRUE(page.isBusySignIn());
    // The help button stands for the hidden panel here. The checks on the form's controls still
    // work, since text and enabled state can be read from hidden widgets.
    EXPECT_FALSE(shown(page.scaffold()->helpButton(), &page));
    EXPECT_EQ(hosted->primaryButton()->text(), QStringLiteral("确认中"));
    EXPECT_TRUE(hosted->primaryButton()->isBusy());
    EXPECT_FALSE(hosted->primaryButton()->isEnabled());
    EXPECT_FALSE(hosted->emailField()->edit()->isEnabled());
    EXPECT_FALSE(hosted->passwordField()->visibilityToggle()->isEnabled());

    // A second submit while busy starts nothing.
    QTest::keyClick(hosted->passwordField()->edit(), Qt::Key_Return);
    // The busy state was injected with setState and recorded no call, so any entry here would come
    // from the key press.
    EXPECT_TRUE(fixture.flow->calls.isEmpty());

    // A failure ends the busy state: the panel returns with the message, and the button gets its
    // normal label back.
    fixture.flow->setState(failedState(Op::passwordLogin, failureOf(Reason::offline, "NETWORK_UNAVAILABLE")));
    EXPECT_FALSE(page.isBusySignIn());
    EXPECT_TRUE(shown(page.scaffold()->helpButton(), &page));
    EXPECT_EQ(hosted->statusArea()->notice()->text(), QStringLiteral("暂时连接不到正式账号服务。"));
    EXPECT_EQ(hosted->primaryButton()->text(), QStringLiteral("登录 Vantrel"));

    page.setLocation(QStringLiteral("/login/account?mode=signup"));
    fixture.flow->setState({.phase = AuthFlowPhase::submitting, .operation = Op::signUp});
    EXPECT_FALSE(page.isBusySignIn());
    EXPECT_FALSE(hosted->confirmPasswordField()->edit()->isEnabled());
}

// The retry button depends on the state of the flow and is hidden until a failure of the profile
// is reported. It reads the profile again without sending the password a second time.
TEST(AuthPage, ProfileFailureOffersTheRetry)
{
    PageFixture fixture;
    AuthPage &page = fixture.open(AuthEntryMode::account, developmentConfig(true, false));
    HostedAuthEntrySection *hosted = page.hostedSection();
    EXPECT_FALSE(shown(hosted->retryProfileButton(), &page));
    AuthFlowState state = failedState(Op::passwordLogin, failureOf(Reason::profileUnavailable, "SERVER_ERROR"));
    // Set on the copy before it is handed to setState, so the page sees the failure and the flag
    // together in one update.
    state.profileFailure = true;
    fixture.flow->setState(state);
    ASSERT_TRUE(shown(hosted->retryProfileButton(), &page));
    EXPECT_EQ(hosted->retryProfileButton()->text(), QStringLiteral("重试读取账号资料"));
    hosted->retryProfileButton()->click();
    EXPECT_EQ(fixture.flow->operations(), QStringList{QStringLiteral("retryProfile")});
}

// A failure of the initialize operation belongs to the page and not to a form, so it has to appear
// whichever entry is open.
TEST(AuthPage, StartupFailuresShowThePageWideNoticeInEveryEntry)
{
    for (AuthEntryMode mode : {AuthEntryMode::account, AuthEntryMode::dev}) {
        // A new fixture per mode, so the failure pushed in the first round cannot make the second
        // one pass.
        PageFixture fixture;
        AuthPage &page = fixture.open(mode, developmentConfig(true, true));
        EXPECT_FALSE(shown(page.globalFailureNotice(), &page));
        fixture.flow->setState(failedState(Op::initialize, failureOf(Reason::sessionExpired, "AUTH_SESSION_EXPIRED")));
        EXPECT_TRUE(shown(page.globalFailureNotice(), &page));
        EXPECT_EQ(page.globalFailureNotice()->text(), QStringLiteral("登录状态已失效，请重新登录。"));
        EXPECT_EQ(page.globalFailureNotice()->accessibleName(), page.globalFailureNotice()->text());
        // The developer entry has no hosted section. Where there is one, it must not repeat the
        // failure already shown for the whole page.
        if (page.hostedSection() != nullptr) {
            EXPECT_EQ(page.hostedSection()->statusArea()->notice(), nullptr);
        }
    }
}

// Covers the developer entry from its prefilled key through submitting and rejection to the switch
// back to the account entry.
TEST(AuthPage, DeveloperEntrySignsInWithTheSeededKey)
{
    PageFixture fixture;
    AuthPage &page = fixture.open(AuthEntryMode::dev, developmentConfig(false, true));
    DevAuthEntrySection *dev = page.devSection();
    ASSERT_NE(dev, nullptr);
    EXPECT_EQ(dev->userKeyField()->text(), QStringLiteral("local-dev"));
    EXPECT_EQ(dev->hint()->text(), QStringLiteral("后端 seed: local-dev / 本地开发岛"));

    dev->userKeyField()->setText(QStringLiteral("  tester-2 "));
    QTest::keyClick(dev->userKeyField()->edit(), Qt::Key_Return);
    ASSERT_EQ(fixture.flow->operations(), QStringList{QStringLiteral("devLogin")});
    // The key is trimmed like an email: "  tester-2 " arrives as tester-2.
    EXPECT_EQ(fixture.flow->calls[0].arguments, QStringList{QStringLiteral("tester-2")});

    fixture.flow->setState({.phase = AuthFlowPhase::submitting, .operation = Op::devLogin});
    EXPECT_EQ(dev->enterButton()->text(), QStringLiteral("确认中"));
    EXPECT_FALSE(dev->userKeyField()->edit()->isEnabled());
    EXPECT_FALSE(page.isBusySignIn());

    fixture.flow->setState(
        failedState(Op::devLogin, failureOf(Reason::invalidCredentials, "UNAUTHENTICATED", QStringLiteral("abc"))));
    // invalidCredentials is worded for the entry it occurs in. The developer entry puts it on the
    // key field and names devUserKey, whereas the hosted form speaks of email and password.
    EXPECT_EQ(dev->userKeyField()->errorText(), QStringLiteral("开发账号未通过，请检查 devUserKey。 requestId: abc"));
    EXPECT_EQ(dev->enterButton()->text(), QStringLiteral("进入"));

    page.switchEntryButton()->click();
    EXPECT_EQ(fixture.navigations, QStringList{QStringLiteral("/login/account")});
}

TEST(AuthPage, BuildWithoutDeveloperSignInOffersNoKey)
{
    // Whatever a configuration carries, a build that forbids developer sign-in shows no key.
    AppConfig config = developmentConfig(false, false);
    // Set after the configuration is built, so the checks below have a known key to look for even
    // though developer sign-in is forbidden.
    config.devUserKey = QStringLiteral("leaked-key");
    PageFixture fixture;
    AuthPage &page = fixture.open(AuthEntryMode::dev, config);
    EXPECT_EQ(page.devSection(), nullptr);
    ASSERT_NE(page.messageSection(), nullptr);
    EXPECT_EQ(page.messageSection()->headingLabel()->text(), QStringLiteral("开发登录已禁用"));
    // findChildren goes through the whole tree, including hidden widgets, so a key that is merely
    // hidden would also fail the test.
    for (const QLabel *label : page.findChildren<QLabel *>()) {
        EXPECT_FALSE(label->text().contains(QStringLiteral("leaked-key")));
    }
    for (const QLineEdit *edit : page.findChildren<QLineEdit *>()) {
        EXPECT_FALSE(edit->text().contains(QStringLiteral("leaked-key")));
    }
    // The message that replaces the developer form still offers a way on, to the account entry.
    page.messageSection()->button()->click();
    EXPECT_EQ(fixture.navigations, QStringList{QStringLiteral("/login/account")});
}

// Closes the page while a sign-in is pending, then lets the result and a new state arrive. Code
// that still reached for the destroyed page would show up as a crash or a sanitizer report, not as
// a failed expectation.
TEST(AuthPage, ClosedPageTakesNothingFromALateResult)
{
    PageFixture fixture;
    AuthPage &page = fixture.open(AuthEntryMode::account, developmentConfig(true, false));
    page.hostedSection()->emailField()->setText(QStringLiteral("ada@vantrel.local"));
    page.hostedSection()->passwordField()->setText(QStringLiteral("password-1"));
    // Must come before the click: it keeps the operation pending until resolve is called below.
    fixture.flow->hold.emplace();
    const AuthFailure rejected = failureOf(Reason::emailNotConfirmed, "email_not_confirmed");
    fixture.flow->nextResult = AuthOperationResult{.failure = rejected, .operation = Op::passwordLogin};
    page.hostedSection()->primaryButton()->click();
    // Makes sure a sign-in really is under way, since without one there would be no late result to
    // test.
    ASSERT_EQ(fixture.flow->calls.size(), 1);

    // The reference page is dangling from here on and must not be used again.
    fixture.page.reset();
    fixture.flow->hold->resolve(true);
    // The second path by which news could reach the page: a change of the flow's state, in
    // addition to the result of the pending call.
    fixture.flow->setState(failedState(Op::passwordLogin, rejected));
    SUCCEED();
}

} // namespace

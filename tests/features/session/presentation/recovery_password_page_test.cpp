/*
 * Drives the recovery password page through a fake auth flow and reads back its widgets. Each test
 * opens the page with or without a recovery session, then moves it by setting a flow state or by
 * typing and submitting. The checks cover which of the form and the result view is shown, their
 * exact texts, and the routes passed to the navigate callback. Navigation is merely recorded, so a
 * page stays open after its button is clicked.
 */
#include "design/shell/vantrel_shell.h"
#include "design/widgets/elided_label.h"
#include "fake_auth_flow.h"
#include "features/session/presentation/pages/auth_button.h"
#include "features/session/presentation/pages/auth_text_field.h"
#include "features/session/presentation/pages/recovery_password_form.h"
#include "features/session/presentation/pages/recovery_password_page.h"

#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

using Reason = AuthFailureReason;
using Op = AuthOperation;

// The page is declared last and so destroyed first, while the flow it uses and the list its
// callback writes to still exist.
struct RecoveryFixture {
    std::shared_ptr<FakeAuthFlow> flow = std::make_shared<FakeAuthFlow>();
    QStringList navigations;
    std::unique_ptr<RecoveryPasswordPage> page;

    // The session flag is set before the page is built, because changing it later would emit no
    // signal. A second call replaces the page, and references to the former one dangle.
    RecoveryPasswordPage &open(bool recoverySession)
    {
        flow->recoverySession = recoverySession;
        // The callback captures this, so the fixture must stay where it is while the page lives.
        page = std::make_unique<RecoveryPasswordPage>(RecoveryPasswordPageDependencies{
            .flow = flow, .navigate = [this](const QString &to) { navigations << to; }});
        page->resize(900, 700);
        return *page;
    }
};

// isVisibleTo() tells whether the widget would be visible if root were shown, so most tests can
// check visibility without opening a window. A null widget counts as not shown.
bool shown(const QWidget *widget, const QWidget *root)
{
    return widget != nullptr && widget->isVisibleTo(root);
}

TEST(RecoveryPasswordPage, WithoutARecoverySessionLeadsBackToTheResetForm)
{
    RecoveryFixture fixture;
    RecoveryPasswordPage &page = fixture.open(false);
    EXPECT_EQ(page.shell()->titleLabel()->text(), QStringLiteral("重置密码"));
    EXPECT_EQ(page.shell()->subtitleLabel()->text(), QStringLiteral("Vantrel 正式账号"));
    EXPECT_EQ(page.shell()->backButton(), nullptr);
    // The column is as wide as it may be: 520 px in a 900 px window.
    page.show();
    // Showing the page and running the pending events lets the layout settle; the width read below
    // depends on it.
    QCoreApplication::processEvents();
    EXPECT_EQ(page.resultView()->parentWidget()->parentWidget()->width(), 520);
    EXPECT_FALSE(shown(page.form(), &page));
    EXPECT_EQ(page.resultText()->text(), QStringLiteral("页面已重新加载或重置链接已失效，请重新申请重置邮件。"));
    EXPECT_EQ(page.resultText()->accessibleName(), page.resultText()->text());
    EXPECT_EQ(page.resultButton()->text(), QStringLiteral("重新申请重置邮件"));
    page.resultButton()->click();
    EXPECT_EQ(fixture.navigations, QStringList{QStringLiteral("/login/account?mode=reset")});
}

TEST(RecoveryPasswordPage, RejectedPasswordsStayInTheFormWithTheirText)
{
    RecoveryFixture fixture;
    RecoveryPasswordPage &page = fixture.open(true);
    RecoveryPasswordForm *form = page.form();
    ASSERT_TRUE(shown(form, &page));
    EXPECT_FALSE(shown(form->failureLabel(), &page));
    // The leading blank here and the trailing one in the confirmation would be lost if the page
    // trimmed its input, so the recorded arguments reveal any trimming.
    form->passwordField()->setText(QStringLiteral(" new-password-1"));
    form->confirmField()->setText(QStringLiteral("new-password-2 "));
    // The phase stays recoveryReady although a failure is set. That pair keeps the form on screen
    // with the message in it.
    fixture.flow->nextState = AuthFlowState{
        .phase = AuthFlowPhase::recoveryReady,
        .operation = Op::updatePassword,
        .failure = failureOf(Reason::validation, QStringLiteral("PASSWORD_CONFIRMATION_MISMATCH"))};

    // Return in the second field submits the form. No hold is set, so the fake has applied
    // nextState by the time the checks run.
    QTest::keyClick(form->confirmField()->edit(), Qt::Key_Return);

    ASSERT_EQ(fixture.flow->operations(), QStringList{QStringLiteral("updateRecoveredPassword")});
    // Confirmation first, both exactly as typed.
    EXPECT_EQ(fixture.flow->calls[0].arguments,
              (QStringList{QStringLiteral("new-password-2 "), QStringLiteral(" new-password-1")}));
    ASSERT_TRUE(shown(form, &page));
    EXPECT_EQ(form->failureLabel()->text(), QStringLiteral("两次输入的密码不一致。"));
    EXPECT_EQ(form->failureLabel()->accessibleName(), QStringLiteral("两次输入的密码不一致。"));
    // A rejected attempt must not clear what was typed, so the user can correct it in place.
    EXPECT_EQ(form->passwordField()->text(), QStringLiteral(" new-password-1"));
    EXPECT_EQ(form->confirmField()->text(), QStringLiteral("new-password-2 "));

    // A second failure arrives without a new submission, which shows that the label follows the
    // state. This one has a request id, and the label appends it as "requestId: rq-9"; the
    // mismatch above had none and showed the bare text.
    fixture.flow->setState({.phase = AuthFlowPhase::recoveryReady,
                            .operation = Op::updatePassword,
                            .failure = failureOf(Reason::weakPassword, QStringLiteral("weak_password"),
                                                 QStringLiteral("rq-9"))});
    EXPECT_EQ(form->failureLabel()->text(), QStringLiteral("密码不符合安全要求，请更换更难猜测的密码。 requestId: rq-9"));
}

TEST(RecoveryPasswordPage, TogglesStayUsableWhileTheUpdateRuns)
{
    RecoveryFixture fixture;
    RecoveryPasswordPage &page = fixture.open(true);
    RecoveryPasswordForm *form = page.form();
    // The running phase is set directly, so no operation has to be held open to look at the page
    // in it.
    fixture.flow->setState({.phase = AuthFlowPhase::submitting, .operation = Op::updatePassword});
    EXPECT_FALSE(form->passwordField()->edit()->isEnabled());
    EXPECT_FALSE(form->confirmField()->edit()->isEnabled());
    EXPECT_EQ(form->submitButton()->text(), QStringLiteral("更新中"));
    EXPECT_FALSE(form->submitButton()->isEnabled());

    QToolButton *toggle = form->passwordField()->visibilityToggle();
    // Asserted before the click, because click() does nothing on a disabled button and the echo
    // mode checks would then fail for a less obvious reason.
    ASSERT_TRUE(toggle->isEnabled());
    EXPECT_EQ(toggle->toolTip(), QStringLiteral("显示密码"));
    EXPECT_EQ(form->passwordField()->edit()->echoMode(), QLineEdit::Password);
    toggle->click();
    EXPECT_EQ(form->passwordField()->edit()->echoMode(), QLineEdit::Normal);
    EXPECT_EQ(toggle->toolTip(), QStringLiteral("隐藏密码"));
    // The two fields switch separately: revealing the password leaves the confirmation masked.
    EXPECT_EQ(form->confirmField()->visibilityToggle()->toolTip(), QStringLiteral("显示确认密码"));
    EXPECT_EQ(form->confirmField()->edit()->echoMode(), QLineEdit::Password);
}

TEST(RecoveryPasswordPage, OutcomesOfTheUpdateReplaceTheForm)
{
    RecoveryFixture fixture;
    RecoveryPasswordPage &page = fixture.open(true);
    // The recovery session flag is still true here, so it is the success phase that replaces the
    // form.
    fixture.flow->setState({.phase = AuthFlowPhase::success, .operation = Op::updatePassword});
    EXPECT_FALSE(shown(page.form(), &page));
    EXPECT_EQ(page.resultText()->text(), QStringLiteral("密码已更新，请使用新密码登录。"));
    EXPECT_EQ(page.resultButton()->text(), QStringLiteral("返回登录"));
    page.resultButton()->click();

    // The same open page goes from success to failure, so text and button must both be replaced.
    fixture.flow->setState(failedState(
        Op::updatePassword, failureOf(Reason::recoverySessionMissing, QStringLiteral("RECOVERY_SESSION_MISSING"))));
    EXPECT_EQ(page.resultText()->text(), QStringLiteral("重置链接已失效，请重新申请。"));
    EXPECT_EQ(page.resultButton()->text(), QStringLiteral("重新申请重置邮件"));
    page.resultButton()->click();
    // In click order: success leads to the plain login, a missing recovery session to the reset
    // form.
    EXPECT_EQ(fixture.navigations,
              (QStringList{QStringLiteral("/login/account"), QStringLiteral("/login/account?mode=reset")}));
}

} // namespace

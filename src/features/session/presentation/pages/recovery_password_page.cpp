/*
 * Shows one of two views inside a scrolling panel: the password form, or a result text with one
 * button. render() chooses between them from the flow's state, once at construction and again on
 * each changed signal. submit() passes the typed texts to the flow and drops what it returns, so
 * an outcome reaches the screen only through the state. The result button goes to the target that
 * the latest showResult() stored.
 */
#include "features/session/presentation/pages/recovery_password_page.h"

#include "design/shell/vant_panel.h"
#include "design/shell/vantrel_shell.h"
#include "design/theme/vantrel_theme.h"
#include "features/session/presentation/pages/auth_button.h"
#include "features/session/presentation/pages/auth_failure_texts.h"
#include "features/session/presentation/pages/auth_flow_port.h"
#include "features/session/presentation/pages/auth_login_routes.h"
#include "features/session/presentation/pages/auth_text_field.h"
#include "features/session/presentation/pages/recovery_password_form.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

constexpr int kBodyPadding = 24;
constexpr int kColumnMaxWidth = 520;
constexpr QMargins kPanelPadding{16, 16, 16, 16};
constexpr int kResultButtonGap = 24;

} // namespace

RecoveryPasswordPage::RecoveryPasswordPage(RecoveryPasswordPageDependencies dependencies, QWidget *parent)
    : QWidget(parent), _deps(std::move(dependencies))
{
    setObjectName(QStringLiteral("recovery-password-page"));
    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    _shell = new VantrelShell({.title = QStringLiteral("重置密码"), .subtitle = QStringLiteral("Vantrel 正式账号")}, this);
    root->addWidget(_shell);

    auto *views = new QWidget;
    auto *viewColumn = new QVBoxLayout(views);
    viewColumn->setContentsMargins(0, 0, 0, 0);
    viewColumn->setSpacing(0);
    _form = new RecoveryPasswordForm(views);
    viewColumn->addWidget(_form);

    _result = new QWidget(views);
    _result->setObjectName(QStringLiteral("recovery-result"));
    auto *resultColumn = new QVBoxLayout(_result);
    resultColumn->setContentsMargins(0, 0, 0, 0);
    resultColumn->setSpacing(0);
    _resultText = new QLabel(_result);
    _resultText->setObjectName(QStringLiteral("recovery-result-text"));
    _resultText->setWordWrap(true);
    resultColumn->addWidget(_resultText);
    resultColumn->addSpacing(kResultButtonGap);
    _resultButton = new AuthButton(AuthButtonKind::filled, QString(), _result);
    _resultButton->setObjectName(QStringLiteral("recovery-result-button"));
    _resultButton->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    resultColumn->addWidget(_resultButton);
    viewColumn->addWidget(_result);

    auto *panel = new VantPanel(views, kPanelPadding);
    panel->setMaximumWidth(kColumnMaxWidth);
    auto *body = new QWidget;
    auto *bodyColumn = new QVBoxLayout(body);
    bodyColumn->setContentsMargins(kBodyPadding, kBodyPadding, kBodyPadding, kBodyPadding);
    // The panel takes the width up to its maximum; the rest is shared on both sides.
    auto *row = new QHBoxLayout;
    // With a body 1000 wide, 952 remain inside the padding: the panel stops at 520 and each side
    // gets 216. At 568 or less the panel fills the row.
    row->addStretch(0);
    row->addWidget(panel, 1);
    row->addStretch(0);
    bodyColumn->addLayout(row);
    bodyColumn->addStretch(1);
    auto *scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    // The body follows the viewport's width, which the panel's centring and the wrapping texts
    // depend on.
    scroll->setWidgetResizable(true);
    scroll->setWidget(body);
    scroll->viewport()->setAutoFillBackground(false);
    // This has to come after setWidget(), which turns automatic background filling on for the
    // widget it receives.
    body->setAutoFillBackground(false);
    _shell->setBody(scroll);

    const auto theme = VantrelTheme::of(this);
    _resultText->setFont(theme->font(theme->textTheme.bodyLarge));

    // The task starts at once and keeps running after its handle is dropped, so the slot has
    // nothing to wait for.
    connect(_form, &RecoveryPasswordForm::submitRequested, this, [this] { (void)submit(); });
    connect(_resultButton, &QPushButton::clicked, this, [this] {
        // Without a navigate callback the click does nothing. The target is read at click time, so
        // it belongs to the result on screen.
        if (_deps.navigate) {
            _deps.navigate(_resultTarget);
        }
    });
    // The flow must not be null: it is used here and in render() without a check. With the page as
    // context, the connection ends when the page is destroyed.
    connect(_deps.flow.get(), &AuthFlowPort::changed, this, &RecoveryPasswordPage::render);
    render();
}

RecoveryPasswordPage::~RecoveryPasswordPage() = default;

void RecoveryPasswordPage::render()
{
    const AuthFlowState &state = _deps.flow->state();
    // The flow's state can belong to another operation, whose success must not be reported here as
    // a changed password.
    const bool update = state.operation == AuthOperation::updatePassword;
    const QString requestReset = QStringLiteral("重新申请重置邮件");
    // The outcome of an update is tested before hasRecoverySession(), so the success text appears
    // whether or not the session still exists.
    if (update && state.phase == AuthFlowPhase::success) {
        showResult(QStringLiteral("密码已更新，请使用新密码登录。"), QStringLiteral("返回登录"),
                   QString::fromLatin1(AuthLoginRoutes::loginAccount));
    } else if (update && state.failure && state.failure->reason == AuthFailureReason::recoverySessionMissing) {
        // Typing again cannot help when the recovery session is missing, so this failure replaces
        // the form and leads to a new reset request. Other failures stay under the fields as long
        // as the session exists.
        showResult(AuthFailureTexts::recoveryFailure(state.failure).value_or(QString()), requestReset,
                   QString::fromLatin1(AuthLoginRoutes::loginAccountReset));
    } else if (_deps.flow->hasRecoverySession()) {
        _result->hide();
        _form->show();
        // A running submission of any operation disables the form, as the phase is compared
        // without regard to update.
        _form->apply({.busy = state.phase == AuthFlowPhase::submitting,
                      .failureText = AuthFailureTexts::recoveryFailure(state.failure)});
    } else {
        // Reached when no recovery session exists and the state holds neither of the two update
        // outcomes above.
        showResult(QStringLiteral("页面已重新加载或重置链接已失效，请重新申请重置邮件。"), requestReset,
                   QString::fromLatin1(AuthLoginRoutes::loginAccountReset));
    }
}

void RecoveryPasswordPage::showResult(const QString &text, const QString &buttonLabel, const QString &target)
{
    // Both views share one column, so hiding the form lets the result take its place. Repeated
    // calls simply overwrite the texts and the target.
    _form->hide();
    _result->show();
    _resultText->setText(text);
    _resultText->setAccessibleName(text);
    _resultButton->setText(buttonLabel);
    _resultTarget = target;
}

QCoro::Task<void> RecoveryPasswordPage::submit()
{
    // The confirmation field can ask for a submit as well as the button; a request made while a
    // submission runs is dropped.
    if (_deps.flow->state().phase == AuthFlowPhase::submitting) {
        co_return;
    }
    // The coroutine's own share keeps the flow alive if the page is destroyed during the wait.
    // Nothing after the co_await touches the page.
    const std::shared_ptr<AuthFlowPort> flow = _deps.flow;
    // Both as typed: the controller validates before any request.
    (void)co_await flow->updateRecoveredPassword(_form->confirmField()->text(), _form->passwordField()->text());
}

/*
 * Asks the user whether to leave an authoring page and turns the reply into the choice the guard
 * awaits. The reason picks the wording and the meaning of the confirm button. Clicks, closing,
 * destruction and changes in the guard or workspace all feed one shared promise, and the coroutine
 * sleeps on its future. Whatever ends the question without a confirm click counts as staying.
 */
#include "app/frame/authoring_departure_dialog.h"

#include "design/controls/vantrel_dialog.h"
#include "design/theme/vantrel_theme.h"
#include "design/widgets/vantrel_text.h"

#include <QVBoxLayout>

namespace {

// The confirmAnswer field decides both what the confirm button answers and how it looks, so
// wording and effect have to be changed together.
struct DialogText {
    QString title;
    QString text;
    QString confirm;
    AuthoringDepartureChoice confirmAnswer;
};

// Unsaved input is the one reason whose confirmation discards something. For example, generating
// gives keepAndLeave, so the task goes on in the background, while unsavedInput gives
// discardInput.
DialogText textOf(AuthoringDepartureReason reason)
{
    switch (reason) {
    case AuthoringDepartureReason::unsavedInput:
        return {QStringLiteral("丢弃尚未提交的描述？"), QStringLiteral("离开后，这段描述不会保存。"),
                QStringLiteral("丢弃描述并离开"), AuthoringDepartureChoice::discardInput};
    case AuthoringDepartureReason::generating:
        return {QStringLiteral("任务仍在进行"), QStringLiteral("可以留在这里，也可以让任务在后台继续。离开不会取消任务。"),
                QStringLiteral("后台继续并离开"), AuthoringDepartureChoice::keepAndLeave};
    case AuthoringDepartureReason::storedResult:
        return {QStringLiteral("保留这个构想？"), QStringLiteral("备选会保留到过期时间。丢弃备选需要单独操作。"),
                QStringLiteral("保留并离开"), AuthoringDepartureChoice::keepAndLeave};
    case AuthoringDepartureReason::unknownApply:
        return {QStringLiteral("应用结果尚待确认"),
                QStringLiteral("离开不会重新应用。回来后可以查询回执并刷新当前场景。"),
                QStringLiteral("稍后确认并离开"), AuthoringDepartureChoice::keepAndLeave};
    }
    return {};
}

} // namespace

QCoro::Task<AuthoringDepartureChoice> showAuthoringDepartureDecision(QPointer<QWidget> context,
                                                                    QPointer<AuthoringDepartureGuard> guard,
                                                                    AuthoringDepartureReason reason)
{
    // With the page or the guard gone there is nothing to ask about, so the answer is to stay and
    // no dialog is made.
    if (!context || !guard) {
        co_return AuthoringDepartureChoice::stay;
    }
    const DialogText text = textOf(reason);
    // Remembers what the question is about. The recheck below compares against these values, so a
    // confirmation cannot be applied to another user, island or epoch.
    const AuthoringWorkspaceIdentity identity = guard->workspace().identity();
    const quint64 epoch = guard->workspace().epoch();

    // Held weakly because the parent window may destroy the dialog while this coroutine is
    // suspended.
    QPointer<VantrelDialog> dialog = new VantrelDialog(
        {.title = text.title, .key = QStringLiteral("authoring-departure-dialog"), .width = 360}, context->window());
    const VantrelTheme *theme = VantrelTheme::of(dialog).get();
    auto *body = new VantrelText(text.text, VantrelText::tinted(theme->textTheme.bodyMedium, VantrelControlTokens::ink),
                                 dialog);
    body->setObjectName(QStringLiteral("dialog-message"));
    dialog->bodyLayout()->addWidget(body);
    VantrelButton *stay = dialog->addAction(
        {.text = QStringLiteral("留在这里"), .kind = VantrelButton::Kind::secondary, .key = QStringLiteral("stay")});
    VantrelButton *confirm = dialog->addAction(
        {.text = text.confirm,
         .kind = text.confirmAnswer == AuthoringDepartureChoice::discardInput ? VantrelButton::Kind::destructive
                                                                              : VantrelButton::Kind::primary,
         .key = QStringLiteral("confirm")});

    // The handlers hold copies that must share one answer, and the first one given has to stand: a
    // confirm click followed by the finished signal resolves twice, and the later stay must not
    // replace the choice.
    async::SharedPromise<AuthoringDepartureChoice> answer;
    QObject::connect(stay, &QAbstractButton::clicked, dialog, [answer]() mutable { answer.resolve(AuthoringDepartureChoice::stay); });
    QObject::connect(confirm, &QAbstractButton::clicked, dialog,
                     [answer, choice = text.confirmAnswer]() mutable { answer.resolve(choice); });
    QObject::connect(dialog, &QDialog::finished, dialog, [answer]() mutable { answer.resolve(AuthoringDepartureChoice::stay); });
    // Covers a dialog destroyed with its window without finishing; otherwise the coroutine would
    // wait forever.
    QObject::connect(dialog, &QObject::destroyed, [answer]() mutable { answer.resolve(AuthoringDepartureChoice::stay); });
    // Withdraws the question once it is out of date. If the epoch was 7 when asked and a change
    // makes it 8, the answer becomes stay. The guard is tested first because the other conditions
    // go through it.
    const auto recheck = [guard, identity, epoch, answer]() mutable {
        if (!guard || !guard->hasRequestInFlight() || guard->workspace().identity() != identity
            || guard->workspace().epoch() != epoch) {
            answer.resolve(AuthoringDepartureChoice::stay);
        }
    };
    // The dialog is the receiver in both connections, so they end with it and need no separate
    // cleanup.
    QObject::connect(guard, &AuthoringDepartureGuard::changed, dialog, recheck);
    QObject::connect(&guard->workspace(), &AuthoringDepartureWorkspace::changed, dialog, recheck);

    // Escape closes the dialog (a stay); a tap outside a modal dialog does nothing.
    dialog->open();
    const AuthoringDepartureChoice choice = co_await answer.future();
    if (dialog) {
        // Disconnecting first keeps hiding and deletion from triggering the handlers above.
        // Deletion is deferred because the coroutine may be resumed from inside a click signal of
        // one of the dialog's own buttons.
        dialog->disconnect();
        dialog->hide();
        dialog->deleteLater();
    }
    co_return choice;
}

// Binds page and guard into the one-argument form the guard calls. Both are weak, so a decision
// asked for after the page has closed answers stay.
AuthoringDepartureGuard::Decide authoringDepartureDialogDecision(QPointer<QWidget> context,
                                                                QPointer<AuthoringDepartureGuard> guard)
{
    return [context, guard](AuthoringDepartureReason reason) {
        return showAuthoringDepartureDecision(context, guard, reason);
    };
}

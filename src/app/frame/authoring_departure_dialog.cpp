#include "app/frame/authoring_departure_dialog.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

struct DialogText {
    QString title;
    QString text;
    QString confirm;
    AuthoringDepartureChoice confirmAnswer;
};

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
    if (!context || !guard) {
        co_return AuthoringDepartureChoice::stay;
    }
    const DialogText text = textOf(reason);
    const AuthoringWorkspaceIdentity identity = guard->workspace().identity();
    const quint64 epoch = guard->workspace().epoch();

    QPointer<QDialog> dialog = new QDialog(context->window());
    dialog->setObjectName(QStringLiteral("authoring-departure-dialog"));
    dialog->setModal(true);
    dialog->setWindowTitle(text.title);
    auto *layout = new QVBoxLayout(dialog);
    auto *title = new QLabel(text.title, dialog);
    title->setObjectName(QStringLiteral("title"));
    auto *body = new QLabel(text.text, dialog);
    body->setWordWrap(true);
    layout->addWidget(title);
    layout->addWidget(body);
    auto *buttons = new QHBoxLayout();
    auto *stay = new QPushButton(QStringLiteral("留在这里"), dialog);
    stay->setObjectName(QStringLiteral("stay"));
    stay->setFlat(true);
    auto *confirm = new QPushButton(text.confirm, dialog);
    confirm->setObjectName(QStringLiteral("confirm"));
    confirm->setDefault(true);
    buttons->addStretch();
    buttons->addWidget(stay);
    buttons->addWidget(confirm);
    layout->addLayout(buttons);

    async::SharedPromise<AuthoringDepartureChoice> answer;
    QObject::connect(stay, &QPushButton::clicked, dialog, [answer]() mutable { answer.resolve(AuthoringDepartureChoice::stay); });
    QObject::connect(confirm, &QPushButton::clicked, dialog,
                     [answer, choice = text.confirmAnswer]() mutable { answer.resolve(choice); });
    QObject::connect(dialog, &QDialog::finished, dialog, [answer]() mutable { answer.resolve(AuthoringDepartureChoice::stay); });
    QObject::connect(dialog, &QObject::destroyed, [answer]() mutable { answer.resolve(AuthoringDepartureChoice::stay); });
    const auto recheck = [guard, identity, epoch, answer]() mutable {
        if (!guard || !guard->hasRequestInFlight() || guard->workspace().identity() != identity
            || guard->workspace().epoch() != epoch) {
            answer.resolve(AuthoringDepartureChoice::stay);
        }
    };
    QObject::connect(guard, &AuthoringDepartureGuard::changed, dialog, recheck);
    QObject::connect(&guard->workspace(), &AuthoringDepartureWorkspace::changed, dialog, recheck);

    // Escape closes the dialog (a stay); a tap outside a modal dialog does nothing.
    dialog->open();
    const AuthoringDepartureChoice choice = co_await answer.future();
    if (dialog) {
        dialog->disconnect();
        dialog->hide();
        dialog->deleteLater();
    }
    co_return choice;
}

AuthoringDepartureGuard::Decide authoringDepartureDialogDecision(QPointer<QWidget> context,
                                                                QPointer<AuthoringDepartureGuard> guard)
{
    return [context, guard](AuthoringDepartureReason reason) {
        return showAuthoringDepartureDecision(context, guard, reason);
    };
}

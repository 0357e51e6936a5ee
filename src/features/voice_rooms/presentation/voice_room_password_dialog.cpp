/*
 * Asks for a room password until the caller's enter task answers true or the dialog is closed.
 * submit() converts the input, locks the controls, awaits the task and then either accepts or
 * unlocks with an error. _submitting refuses a second request from the button or the Enter key,
 * and _closed, set when the dialog finishes, stops a late answer from acting on it.
 */
#include "features/voice_rooms/presentation/voice_room_password_dialog.h"

#include "base/async/outcome.h"
#include "core/network/api_failure.h"
#include "design/controls/vantrel_text_field.h"
#include "features/voice_rooms/domain/voice_room_values.h"

#include <QLineEdit>
#include <QPointer>
#include <QVBoxLayout>

VoiceRoomPasswordDialog::VoiceRoomPasswordDialog(QString title, Enter enter, FailureMessage failureMessage,
                                                 QWidget *parent)
    : VantrelDialog({.title = title, .key = QStringLiteral("voiceRoomPasswordDialog"), .width = 340}, parent)
    , _enter(std::move(enter))
    , _failureMessage(std::move(failureMessage))
{
    _password = new VantrelTextField({.label = QStringLiteral("房间密码"),
                                      .icon = VantrelIcon::lock,
                                      .key = QStringLiteral("passwordField"),
                                      .password = true},
                                     card());
    _password->lineEdit()->setAccessibleName(QStringLiteral("房间密码"));
    bodyLayout()->addWidget(_password);

    _cancel = addAction({.text = QStringLiteral("取消"), .key = QStringLiteral("cancelButton")});
    _submit = addAction({.text = QStringLiteral("进入"), .kind = VantrelButton::Kind::primary,
                         .key = QStringLiteral("enterButton")});
    connect(_cancel, &QAbstractButton::clicked, this, &QDialog::reject);
    connect(_submit, &QAbstractButton::clicked, this, [this] { (void)submit(); });
    // Enter in the field submits once (no button of the card is a default one).
    connect(_password->lineEdit(), &QLineEdit::returnPressed, this, [this] { (void)submit(); });
    connect(this, &QDialog::finished, this, [this] { _closed = true; });
    _password->lineEdit()->setFocus();
}

std::optional<QString> VoiceRoomPasswordDialog::error() const
{
    const QString shown = _password->error();
    // The field uses an empty string for "no error", which becomes nullopt here.
    return shown.isEmpty() ? std::nullopt : std::optional(shown);
}

void VoiceRoomPasswordDialog::setSubmitting(bool submitting)
{
    _submitting = submitting;
    _password->setEnabled(!submitting);
    _cancel->setEnabled(!submitting);
    _submit->setEnabled(!submitting);
    // An 18 × 18 spinner stands in for the label meanwhile.
    _submit->setBusy(submitting);
}

void VoiceRoomPasswordDialog::showError(std::optional<QString> message)
{
    _password->setError(message.value_or(QString()));
    if (message) {
        // A live region: assistive technology reads the new text.
        _password->setAccessibleDescription(*message);
    }
}

QCoro::Task<void> VoiceRoomPasswordDialog::submit()
{
    if (_submitting) {
        co_return;
    }
    const QString password = voiceRoomPasswordFromInput(_password->text());
    // Tested after the conversion, so input that converts to nothing is refused before any
    // request.
    if (password.isEmpty()) {
        showError(QString::fromUtf16(voiceRoomPasswordMissingMessage));
        co_return;
    }
    setSubmitting(true);
    showError(std::nullopt);
    QPointer<VoiceRoomPasswordDialog> guard(this);
    // A copy in the coroutine frame keeps the callable alive if the dialog is destroyed during the
    // wait.
    const Enter enter = _enter;
    // Any failure other than an ApiFailure counts as not entered, without a message of its own.
    const auto outcome = co_await async::attempt<ApiFailure>(async::invokeTask(enter, password));
    std::optional<QString> failure;
    if (const ApiFailure *apiFailure = outcome.failure()) {
        failure = apiFailure->message();
    }
    // value() is read only after success; a task that completes with false counts as not entered.
    const bool entered = outcome.succeeded() && outcome.value();
    // A dialog can be finished but not yet destroyed, so guard alone is not enough: accepting it
    // then would finish it a second time.
    if (!guard || _closed) {
        co_return;
    }
    if (entered) {
        accept();
        co_return;
    }
    // Unlocks first, because a disabled field could not take the focus set at the end.
    setSubmitting(false);
    // The texts have an order: the ApiFailure's own message, then the caller's, then the built-in
    // one. A plain false answer carries no message and so starts at the second.
    if (!failure && _failureMessage) {
        failure = _failureMessage();
    }
    showError(failure.value_or(QStringLiteral("无法进入，请检查密码后重试。")));
    _password->lineEdit()->setFocus();
}

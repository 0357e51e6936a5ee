/*
 * Asks for a room password and closes as accepted only once the caller's enter callback reports
 * success. A press of the submit button starts the submit coroutine, which turns away an empty
 * password itself, locks the controls, awaits the callback and then either accepts or unlocks and
 * shows why not. The dialog can be closed or destroyed during that wait, so the coroutine checks
 * for both before it touches the dialog again.
 */
#include "features/island_scene/presentation/interaction/voice_room_password_dialog.h"

#include "base/async/outcome.h"
#include "core/network/api_failure.h"
#include "features/island_scene/interaction/voice_room_settings.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

VoiceRoomPasswordDialog::VoiceRoomPasswordDialog(QString title, Enter enter, FailureMessage failureMessage,
                                                 QWidget *parent)
    : QDialog(parent)
    , _enter(std::move(enter))
    , _failureMessage(std::move(failureMessage))
{
    setObjectName(QStringLiteral("voiceRoomPasswordDialog"));
    setWindowTitle(title);
    auto *layout = new QVBoxLayout(this);
    auto *heading = new QLabel(title, this);
    heading->setObjectName(QStringLiteral("title"));
    layout->addWidget(heading);
    auto *label = new QLabel(QStringLiteral("房间密码"), this);
    layout->addWidget(label);
    _password = new QLineEdit(this);
    _password->setObjectName(QStringLiteral("passwordField"));
    _password->setEchoMode(QLineEdit::Password);
    _password->setAccessibleName(QStringLiteral("房间密码"));
    label->setBuddy(_password);
    layout->addWidget(_password);
    _error = new QLabel(this);
    _error->setObjectName(QStringLiteral("passwordError"));
    _error->setStyleSheet(QStringLiteral("color: #B3261E;"));
    _error->setVisible(false);
    layout->addWidget(_error);

    auto *buttons = new QDialogButtonBox(this);
    _cancel = buttons->addButton(QStringLiteral("取消"), QDialogButtonBox::RejectRole);
    _submit = buttons->addButton(QStringLiteral("进入"), QDialogButtonBox::AcceptRole);
    _submit->setObjectName(QStringLiteral("enterButton"));
    // Enter in the field reaches the dialog, which presses the default button: one submission per
    // key press (listening to returnPressed as well would submit a quick-failing attempt twice).
    _submit->setDefault(true);
    connect(_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(_submit, &QPushButton::clicked, this, [this] { (void)submit(); });
    layout->addWidget(buttons);
    // Emitted for accepting and rejecting alike, including Escape, which still works while the
    // cancel button is disabled.
    connect(this, &QDialog::finished, this, [this] { _closed = true; });
    _password->setFocus();
}

// Before the dialog is shown, isVisible() is false even for a label that has been made visible, so
// text alone also counts as an error. Hidden and empty gives none.
std::optional<QString> VoiceRoomPasswordDialog::error() const
{
    return _error->isVisible() || !_error->text().isEmpty() ? std::optional(_error->text()) : std::nullopt;
}

void VoiceRoomPasswordDialog::setSubmitting(bool submitting)
{
    _submitting = submitting;
    _password->setEnabled(!submitting);
    _cancel->setEnabled(!submitting);
    _submit->setEnabled(!submitting);
    _submit->setText(submitting ? QStringLiteral("…") : QStringLiteral("进入"));
}

void VoiceRoomPasswordDialog::showError(std::optional<QString> message)
{
    _error->setText(message.value_or(QString()));
    _error->setVisible(message.has_value());
    if (message) {
        // A live region: assistive technology reads the new text.
        _error->setAccessibleName(*message);
    }
}

QCoro::Task<void> VoiceRoomPasswordDialog::submit()
{
    if (_submitting) {
        co_return;
    }
    const QString password = voiceRoomPasswordFromInput(_password->text());
    if (password.isEmpty()) {
        showError(QString::fromUtf16(voiceRoomPasswordMissingMessage));
        co_return;
    }
    setSubmitting(true);
    showError(std::nullopt);
    QPointer<VoiceRoomPasswordDialog> guard(this);
    // Copied into the coroutine's frame, because the dialog and its member may be gone before the
    // call completes.
    const Enter enter = _enter;
    // Any failure other than an ApiFailure counts as not entered, without a message of its own.
    const auto outcome = co_await async::attempt<ApiFailure>(async::invokeTask(enter, password));
    std::optional<QString> failure;
    if (const ApiFailure *apiFailure = outcome.failure()) {
        failure = apiFailure->message();
    }
    // A call that completes with false gets here without a failure text, so its message comes from
    // _failureMessage, or from the general text below when that callback is empty.
    const bool entered = outcome.succeeded() && outcome.value();
    // The guard is tested first, since _closed belongs to a dialog that may no longer exist.
    if (!guard || _closed) {
        co_return;
    }
    if (entered) {
        accept();
        co_return;
    }
    // Unlocking comes before setFocus() below: a disabled field cannot take the focus.
    setSubmitting(false);
    if (!failure && _failureMessage) {
        failure = _failureMessage();
    }
    showError(failure.value_or(QStringLiteral("无法进入，请检查密码后重试。")));
    _password->setFocus();
}

/*
 * Takes a rename from typed text to a closed dialog. save() trims and checks the name, locks the
 * controls, awaits the caller's task and then either accepts or unlocks with an error in the
 * field. The _saving flag ties the parts together: it blocks a second save and makes reject() do
 * nothing until the task ends.
 */
#include "features/voice_rooms/presentation/voice_room_name_dialog.h"

#include "base/async/outcome.h"
#include "design/controls/vantrel_text_field.h"

#include <QLineEdit>
#include <QPointer>
#include <QVBoxLayout>

namespace {

const QString kRetry = QStringLiteral("名称暂未保存，请重试");

} // namespace

VoiceRoomNameDialog::VoiceRoomNameDialog(QString currentName, Save save, FailureText failureText, QWidget *parent)
    : VantrelDialog({.title = QStringLiteral("重命名语音房"), .key = QStringLiteral("voice-room-name-dialog"), .width = 320},
                    parent),
      _current(std::move(currentName)), _save(std::move(save)), _failureText(std::move(failureText))
{
    _field = new VantrelTextField({.label = QStringLiteral("房间名称"), .key = QStringLiteral("voice-room-name-field")}, this);
    _field->setText(_current);
    // Set after the text, so Qt cuts a longer current name to 80 in the field while _current keeps
    // it whole.
    _field->lineEdit()->setMaxLength(maximumLength);
    bodyLayout()->addWidget(_field);
    // Written as this->save() because the constructor parameter save hides the method of that
    // name.
    connect(_field->lineEdit(), &QLineEdit::returnPressed, this, [this] { (void)this->save(); });
    _cancel = addAction({.text = QStringLiteral("取消"), .kind = VantrelButton::Kind::secondary,
                         .key = QStringLiteral("voice-room-name-cancel")});
    connect(_cancel, &QAbstractButton::clicked, this, [this] { reject(); });
    _submit = addAction({.text = QStringLiteral("保存名称"), .kind = VantrelButton::Kind::primary,
                         .key = QStringLiteral("voice-room-name-save")});
    connect(_submit, &QAbstractButton::clicked, this, [this] { (void)this->save(); });
    _field->lineEdit()->setFocus();
}

QString VoiceRoomNameDialog::error() const
{
    return _field->error();
}

void VoiceRoomNameDialog::reject()
{
    if (!_saving)
        VantrelDialog::reject();
}

void VoiceRoomNameDialog::setSaving(bool saving)
{
    _saving = saving;
    _field->setEnabled(!saving);
    _cancel->setEnabled(!saving);
    _submit->setEnabled(!saving);
    _submit->setText(saving ? QStringLiteral("保存中…") : QStringLiteral("保存名称"));
}

QCoro::Task<void> VoiceRoomNameDialog::save()
{
    if (_saving)
        co_return;
    const QString name = _field->text().trimmed();
    if (name.isEmpty()) {
        _field->setError(QStringLiteral("请填写房间名称"));
        co_return;
    }
    // size() counts UTF-16 units, so an emoji outside the basic plane uses two of the 80.
    if (name.size() > maximumLength) {
        _field->setError(QStringLiteral("名称最多80个字符"));
        co_return;
    }
    // Both sides are trimmed, so "Lobby " over "Lobby" closes without a request.
    if (name == _current.trimmed()) {
        accept();
        co_return;
    }
    QPointer<VoiceRoomNameDialog> self(this);
    setSaving(true);
    _field->setError(QString());
    auto outcome = co_await async::attempt(async::invokeTask(_save, name));
    if (!self)
        co_return;
    // Unlocks before the outcome is looked at, so a failure or refusal leaves the field ready for
    // another try.
    setSaving(false);
    if (outcome.failed()) {
        _field->setError(kRetry);
        co_return;
    }
    if (outcome.value()) {
        accept();
        co_return;
    }
    // The caller is asked for its text only after a refusal, when the reason can be known; kRetry
    // stands in if there is no callback or no text.
    const std::optional<QString> failure = _failureText ? _failureText() : std::nullopt;
    _field->setError(failure.value_or(kRetry));
}

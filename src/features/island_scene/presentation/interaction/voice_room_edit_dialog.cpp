/*
 * Edits the name and capacity of an existing room in a modal form. The constructor fills both
 * fields from the current values, save() stores the result in _config and accepts, and ask() runs
 * the dialog and hands that result back. No input is refused, so saving closes the dialog at the
 * first try.
 */
#include "features/island_scene/presentation/interaction/voice_room_edit_dialog.h"

#include "design/controls/vantrel_text_field.h"
#include "features/island_scene/presentation/interaction/voice_room_capacity_row.h"

#include <QLineEdit>
#include <QVBoxLayout>

namespace {

constexpr int kContentWidth = 360;

} // namespace

VoiceRoomEditDialog::VoiceRoomEditDialog(QString currentName, int currentCapacity, QWidget *parent)
    : VantrelDialog({.title = QStringLiteral("语音房设置"), .key = QStringLiteral("voiceRoomEditDialog"),
                     .width = kContentWidth},
                    parent)
    , _currentName(std::move(currentName))
{
    _name = new VantrelTextField({.label = QStringLiteral("名称"), .key = QStringLiteral("nameField")}, card());
    _name->setText(_currentName);
    bodyLayout()->addWidget(_name);
    // The row clamps what it is given, so a current capacity outside the slider's range is saved
    // as the nearer limit even if the slider is not touched.
    _capacity = new VoiceRoomCapacityRow(QStringLiteral("上限"), currentCapacity, card());
    bodyLayout()->addWidget(_capacity);

    auto *cancel = addAction({.text = QStringLiteral("取消"), .key = QStringLiteral("cancelButton")});
    auto *save = addAction({.text = QStringLiteral("保存"), .kind = VantrelButton::Kind::primary,
                            .key = QStringLiteral("saveButton")});
    connect(cancel, &QAbstractButton::clicked, this, &QDialog::reject);
    connect(save, &QAbstractButton::clicked, this, &VoiceRoomEditDialog::save);
    connect(_name->lineEdit(), &QLineEdit::returnPressed, this, &VoiceRoomEditDialog::save);
    _name->lineEdit()->setFocus();
}

void VoiceRoomEditDialog::save()
{
    const QString name = _name->text().trimmed();
    // Spaces around a name are dropped, and a name of nothing but spaces falls back to
    // _currentName.
    _config = VoiceRoomEditConfig{.name = name.isEmpty() ? _currentName : name, .capacity = _capacity->capacity()};
    accept();
}

std::optional<VoiceRoomEditConfig> VoiceRoomEditDialog::ask(const QString &currentName, int currentCapacity,
                                                            QWidget *parent)
{
    VoiceRoomEditDialog dialog(currentName, currentCapacity, parent);
    if (dialog.exec() != QDialog::Accepted) {
        return std::nullopt;
    }
    // Copied out of the local dialog before it is destroyed.
    return dialog.config();
}

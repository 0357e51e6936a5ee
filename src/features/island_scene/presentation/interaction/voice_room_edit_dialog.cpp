#include "features/island_scene/presentation/interaction/voice_room_edit_dialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>

#include <algorithm>

VoiceRoomEditDialog::VoiceRoomEditDialog(QString currentName, int currentCapacity, QWidget *parent)
    : QDialog(parent)
    , _currentName(std::move(currentName))
{
    setObjectName(QStringLiteral("voiceRoomEditDialog"));
    setWindowTitle(QStringLiteral("语音房设置"));
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("语音房设置"), this));
    auto *content = new QWidget(this);
    content->setFixedWidth(360);
    auto *form = new QFormLayout(content);
    form->setContentsMargins(0, 0, 0, 0);
    _name = new QLineEdit(_currentName, content);
    _name->setObjectName(QStringLiteral("nameField"));
    form->addRow(QStringLiteral("名称"), _name);

    auto *row = new QHBoxLayout();
    _capacityText = new QLabel(content);
    _capacityText->setObjectName(QStringLiteral("capacityText"));
    _capacity = new QSlider(Qt::Horizontal, content);
    _capacity->setObjectName(QStringLiteral("capacitySlider"));
    _capacity->setRange(voiceRoomMinimumCapacity, voiceRoomMaximumCapacity);
    _capacity->setPageStep(1);
    _capacity->setFixedWidth(180);
    _capacity->setValue(std::clamp(currentCapacity, voiceRoomMinimumCapacity, voiceRoomMaximumCapacity));
    row->addWidget(_capacityText);
    row->addStretch();
    row->addWidget(_capacity);
    form->addRow(row);
    const auto showCapacity = [this] {
        _capacityText->setText(QStringLiteral("上限 %1 人").arg(voiceRoomCapacityFromSlider(_capacity->value())));
    };
    connect(_capacity, &QSlider::valueChanged, this, showCapacity);
    showCapacity();
    layout->addWidget(content);

    auto *buttons = new QDialogButtonBox(this);
    auto *cancel = buttons->addButton(QStringLiteral("取消"), QDialogButtonBox::RejectRole);
    auto *save = buttons->addButton(QStringLiteral("保存"), QDialogButtonBox::AcceptRole);
    save->setObjectName(QStringLiteral("saveButton"));
    save->setDefault(true);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(save, &QPushButton::clicked, this, &VoiceRoomEditDialog::save);
    layout->addWidget(buttons);
}

void VoiceRoomEditDialog::save()
{
    const QString name = _name->text().trimmed();
    _config = VoiceRoomEditConfig{.name = name.isEmpty() ? _currentName : name,
                                  .capacity = voiceRoomCapacityFromSlider(_capacity->value())};
    accept();
}

std::optional<VoiceRoomEditConfig> VoiceRoomEditDialog::ask(const QString &currentName, int currentCapacity,
                                                            QWidget *parent)
{
    VoiceRoomEditDialog dialog(currentName, currentCapacity, parent);
    if (dialog.exec() != QDialog::Accepted) {
        return std::nullopt;
    }
    return dialog.config();
}

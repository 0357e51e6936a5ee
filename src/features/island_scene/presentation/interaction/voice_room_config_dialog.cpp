#include "features/island_scene/presentation/interaction/voice_room_config_dialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>

namespace {

constexpr int contentWidth = 360;
constexpr int sliderWidth = 180;
constexpr int initialCapacity = 8;

} // namespace

VoiceRoomConfigDialog::VoiceRoomConfigDialog(bool screeningRoom, QWidget *parent)
    : QDialog(parent)
    , _screening(screeningRoom)
{
    setObjectName(QStringLiteral("voiceRoomConfigDialog"));
    const QString title = _screening ? QStringLiteral("放映厅设置") : QStringLiteral("语音房设置");
    setWindowTitle(title);
    auto *layout = new QVBoxLayout(this);
    auto *heading = new QLabel(title, this);
    heading->setObjectName(QStringLiteral("title"));
    layout->addWidget(heading);

    auto *content = new QWidget(this);
    content->setFixedWidth(contentWidth);
    auto *form = new QFormLayout(content);
    form->setContentsMargins(0, 0, 0, 0);
    _name = new QLineEdit(defaultName(), content);
    _name->setObjectName(QStringLiteral("nameField"));
    form->addRow(QStringLiteral("名称"), _name);

    auto *capacityRow = new QHBoxLayout();
    _capacityText = new QLabel(content);
    _capacityText->setObjectName(QStringLiteral("capacityText"));
    _capacity = new QSlider(Qt::Horizontal, content);
    _capacity->setObjectName(QStringLiteral("capacitySlider"));
    _capacity->setRange(voiceRoomMinimumCapacity, voiceRoomMaximumCapacity);
    _capacity->setSingleStep(1);
    _capacity->setPageStep(1);
    _capacity->setValue(initialCapacity);
    _capacity->setFixedWidth(sliderWidth);
    capacityRow->addWidget(_capacityText);
    capacityRow->addStretch();
    capacityRow->addWidget(_capacity);
    form->addRow(capacityRow);
    connect(_capacity, &QSlider::valueChanged, this, [this] { updateCapacityText(); });
    updateCapacityText();

    if (_screening) {
        auto *viewers = new QLabel(QStringLiteral("屏幕最多供 4 位观众同时观看"), content);
        viewers->setObjectName(QStringLiteral("viewerLimit"));
        viewers->setAlignment(Qt::AlignLeft);
        form->addRow(viewers);
    }

    _passwordRequired = new QCheckBox(QStringLiteral("需要密码"), content);
    _passwordRequired->setObjectName(QStringLiteral("passwordRequired"));
    form->addRow(_passwordRequired);
    _password = new QLineEdit(content);
    _password->setObjectName(QStringLiteral("passwordField"));
    _password->setEchoMode(QLineEdit::Password);
    _password->setVisible(false);
    form->addRow(QStringLiteral("密码"), _password);
    form->setRowVisible(_password, false);
    _error = new QLabel(content);
    _error->setObjectName(QStringLiteral("passwordError"));
    _error->setVisible(false);
    form->addRow(_error);
    // The typed password stays in the field while the switch is off.
    connect(_passwordRequired, &QCheckBox::toggled, this, [this, form](bool on) {
        form->setRowVisible(_password, on);
        _error->setVisible(false);
        if (on) {
            _password->setFocus();
        }
    });
    layout->addWidget(content);

    auto *buttons = new QDialogButtonBox(this);
    auto *cancel = buttons->addButton(QStringLiteral("取消"), QDialogButtonBox::RejectRole);
    _place = buttons->addButton(QStringLiteral("放置"), QDialogButtonBox::AcceptRole);
    _place->setObjectName(QStringLiteral("placeButton"));
    _place->setDefault(true);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(_place, &QPushButton::clicked, this, &VoiceRoomConfigDialog::place);
    layout->addWidget(buttons);
}

QString VoiceRoomConfigDialog::defaultName() const
{
    return _screening ? QStringLiteral("放映厅") : QStringLiteral("语音房");
}

void VoiceRoomConfigDialog::updateCapacityText()
{
    const QString label = _screening ? QStringLiteral("语音人数") : QStringLiteral("上限");
    _capacityText->setText(label + u' ' + QString::number(voiceRoomCapacityFromSlider(_capacity->value())) + QStringLiteral(" 人"));
}

void VoiceRoomConfigDialog::place()
{
    std::optional<QString> password;
    if (_passwordRequired->isChecked()) {
        password = voiceRoomPasswordFromInput(_password->text());
        if (password->isEmpty()) {
            _error->setText(QString::fromUtf16(voiceRoomPasswordMissingMessage));
            _error->setVisible(true);
            _password->setFocus();
            return;
        }
    }
    const QString name = _name->text().trimmed();
    _config = IslandSceneVoiceRoomConfig{.name = name.isEmpty() ? defaultName() : name,
                                         .capacity = voiceRoomCapacityFromSlider(_capacity->value()),
                                         .password = std::move(password)};
    accept();
}

std::optional<IslandSceneVoiceRoomConfig> VoiceRoomConfigDialog::ask(bool screeningRoom, QWidget *parent)
{
    VoiceRoomConfigDialog dialog(screeningRoom, parent);
    if (dialog.exec() != QDialog::Accepted) {
        return std::nullopt;
    }
    return dialog.config();
}

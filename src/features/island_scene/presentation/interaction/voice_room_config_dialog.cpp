/*
 * Collects the settings of a room about to be placed in a modal form. The constructor builds the
 * fields and leads the primary button and the return key of both text fields to place(). That
 * method checks the input, stores _config and accepts, and ask() wraps the whole run into one
 * blocking call that returns the stored settings.
 */
#include "features/island_scene/presentation/interaction/voice_room_config_dialog.h"

#include "design/controls/vantrel_control_tokens.h"
#include "design/controls/vantrel_list_row.h"
#include "design/controls/vantrel_switch.h"
#include "design/controls/vantrel_text_field.h"
#include "design/theme/vantrel_theme.h"
#include "design/widgets/vantrel_text.h"
#include "features/island_scene/presentation/interaction/voice_room_capacity_row.h"
#include "features/voice_rooms/domain/voice_room_values.h"

#include <QLineEdit>
#include <QVBoxLayout>

namespace {

constexpr int kContentWidth = 360;
constexpr int kInitialCapacity = 8;

} // namespace

VoiceRoomConfigDialog::VoiceRoomConfigDialog(bool screeningRoom, QWidget *parent)
    : VantrelDialog({.title = screeningRoom ? QStringLiteral("放映厅设置") : QStringLiteral("语音房设置"),
                     .key = QStringLiteral("voiceRoomConfigDialog"),
                     .width = kContentWidth},
                    parent)
    , _screening(screeningRoom)
{
    const auto theme = VantrelTheme::of(this);
    _name = new VantrelTextField({.label = QStringLiteral("名称"), .key = QStringLiteral("nameField")}, card());
    // The field starts with the same name that place() falls back to when the user clears it.
    _name->setText(defaultName());
    bodyLayout()->addWidget(_name);
    _capacity = new VoiceRoomCapacityRow(_screening ? QStringLiteral("语音人数") : QStringLiteral("上限"),
                                         kInitialCapacity, card());
    bodyLayout()->addWidget(_capacity);
    // A fixed note rather than a setting: the number of viewers does not enter the config, and the
    // capacity above stands beside it as the voice limit.
    if (_screening) {
        auto *viewers = new VantrelText(QStringLiteral("屏幕最多供 4 位观众同时观看"),
                                        VantrelText::tinted(theme->textTheme.bodyMedium, VantrelControlTokens::mutedInk),
                                        card());
        viewers->setObjectName(QStringLiteral("viewerLimit"));
        bodyLayout()->addWidget(viewers);
    }

    auto *passwordRow = new VantrelListRow({.title = QStringLiteral("需要密码"), .key = QStringLiteral("passwordRow"),
                                            .icon = VantrelIcon::lock},
                                           card());
    _passwordRequired = new VantrelSwitch(QStringLiteral("passwordRequired"));
    _passwordRequired->setAccessibleName(QStringLiteral("需要密码"));
    passwordRow->setTrailing(_passwordRequired);
    bodyLayout()->addWidget(passwordRow);
    _password = new VantrelTextField({.label = QStringLiteral("密码"), .key = QStringLiteral("passwordField"),
                                      .password = true},
                                     card());
    // Hidden until the switch is turned on; the handler below shows it.
    _password->setVisible(false);
    bodyLayout()->addWidget(_password);
    // The typed password stays in the field while the switch is off.
    connect(_passwordRequired, &QAbstractButton::toggled, this, [this](bool on) {
        _password->setVisible(on);
        // Cleared in both directions, so a refusal from an earlier attempt does not come back when
        // the switch is turned off and on again.
        _password->setError(QString());
        if (on) {
            _password->lineEdit()->setFocus();
        }
    });

    auto *cancel = addAction({.text = QStringLiteral("取消"), .key = QStringLiteral("cancelButton")});
    auto *place = addAction({.text = QStringLiteral("放置"), .kind = VantrelButton::Kind::primary,
                             .key = QStringLiteral("placeButton")});
    connect(cancel, &QAbstractButton::clicked, this, &QDialog::reject);
    // In this scope `place` is the local button; the slot it triggers is the method of the same
    // name.
    connect(place, &QAbstractButton::clicked, this, &VoiceRoomConfigDialog::place);
    connect(_name->lineEdit(), &QLineEdit::returnPressed, this, &VoiceRoomConfigDialog::place);
    connect(_password->lineEdit(), &QLineEdit::returnPressed, this, &VoiceRoomConfigDialog::place);
    _name->lineEdit()->setFocus();
}

// Reads _screening, which the initializer list has set by the time the constructor body makes its
// first call here.
QString VoiceRoomConfigDialog::defaultName() const
{
    return _screening ? QStringLiteral("放映厅") : QStringLiteral("语音房");
}

QString VoiceRoomConfigDialog::error() const
{
    // isVisibleTo asks whether the field would show if the dialog did, so the answer does not
    // depend on the dialog being on screen.
    return _password->isVisibleTo(this) ? _password->error() : QString();
}

// The password is checked first, so a refusal returns before _config is written and the dialog
// stays open. A blank name is never refused: spaces alone in a screening room, with the switch
// off, give the name "放映厅" and no password.
void VoiceRoomConfigDialog::place()
{
    std::optional<QString> password;
    // The switch decides, not the field: text left in the hidden field is ignored and `password`
    // stays nullopt.
    if (_passwordRequired->isChecked()) {
        password = voiceRoomPasswordFromInput(_password->text());
        if (password->isEmpty()) {
            _password->setError(QString::fromUtf16(voiceRoomPasswordMissingMessage));
            _password->lineEdit()->setFocus();
            return;
        }
    }
    const QString name = _name->text().trimmed();
    _config = IslandSceneVoiceRoomConfig{.name = name.isEmpty() ? defaultName() : name,
                                         .capacity = _capacity->capacity(),
                                         .password = std::move(password)};
    accept();
}

std::optional<IslandSceneVoiceRoomConfig> VoiceRoomConfigDialog::ask(bool screeningRoom, QWidget *parent)
{
    VoiceRoomConfigDialog dialog(screeningRoom, parent);
    if (dialog.exec() != QDialog::Accepted) {
        return std::nullopt;
    }
    // config() returns a reference into the local dialog; the return by value copies it before the
    // dialog is destroyed.
    return dialog.config();
}

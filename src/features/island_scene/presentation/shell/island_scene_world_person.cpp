/*
 * Draws one person's badge: an avatar in a coloured ring, a shadow, a name label and an optional
 * voice room line. apply() stores the person and keeps the child widgets, the avatar and the
 * sound-wave mark, in step with it, while paintEvent() draws the rest from the stored person. Both
 * take the label's geometry from nameLabel(), so the mark and the painted text fit together.
 */
#include "features/island_scene/presentation/shell/island_scene_world_person.h"

#include "design/widgets/vantrel_icon_label.h"
#include "features/media/presentation/vantrel_user_avatar.h"

#include <QPainter>

namespace {

constexpr double kAvatar = 18;
constexpr double kRing = 2;
constexpr QRgb kRingSpeaking = 0xFFE0A030; // the theme's tertiary
constexpr QRgb kRingSelf = 0xFF2F7D6D;     // primary
constexpr QRgb kRingOther = 0xFFB8C4C2;    // outline variant
constexpr QRgb kAvatarFill = 0xFFF4EFE6;
constexpr QRgb kLabelBackground = 0xD9FFFFFF; // the surface colour at alpha 0.85
constexpr QRgb kLabelText = 0xFF1F2A2A;
constexpr QRgb kShadow = 0x38000000; // black at alpha 0.22
constexpr int kNamePixels = 11;
constexpr int kRoomPixels = 9;
constexpr int kWave = 12;

// The y works out as 4 + 9 + 2 = 15, which leaves 4 pixels above the ring's outer edge. The x of
// 56 is the middle of a badge 112 wide; the label is centred on the widget's real width, so the
// two agree only at that width.
constexpr QPointF kAvatarCentre{56, 4 + kAvatar / 2 + kRing};

QFont nameFont(const QFont &base)
{
    QFont small = base;
    small.setPixelSize(kNamePixels);
    return small;
}

// The name's label under the avatar: the name, ellipsised, after the sound-wave mark while speaking.
struct NameLabel {
    QString text;
    QRectF box;
    double wave = 0;
};

// Measures the label for a given badge width. At 112 a speaking person's wave takes 14, leaving
// 112 - 8 - 14 = 90 for the name; a silent person's name gets 104. Adding the same amounts back
// means that the box is never wider than the badge. Its top is at 15 + 9 + 10 = 34.
NameLabel nameLabel(const IslandSceneCharacter &person, const QFont &font, int width)
{
    const QFontMetricsF metrics(font);
    NameLabel label;
    label.wave = person.isSpeaking ? kWave + 2 : 0;
    label.text = metrics.elidedText(person.displayName, Qt::ElideRight, width - 8 - label.wave);
    const double labelWidth = metrics.horizontalAdvance(label.text) + 8 + label.wave;
    label.box = QRectF(width / 2.0 - labelWidth / 2, kAvatarCentre.y() + kAvatar / 2 + 10, labelWidth, metrics.height() + 2);
    return label;
}

} // namespace

// The badge lies over the page, so it lets mouse events through to what is beneath and never takes
// the focus. Without a system background, the parts it does not paint stay see-through.
IslandSceneWorldPerson::IslandSceneWorldPerson(QWidget *parent) : QWidget(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    resize(size);
}

// Builds the spoken name in a fixed order: name, self, speaking, voice room, muted. A muted user
// Lin in room A, being the user's own character, reads "Lin，你，语音房：A，已静音". An unset muted flag
// counts as not muted.
QString IslandSceneWorldPerson::labelFor(const IslandSceneCharacter &person)
{
    QString label = person.displayName;
    if (person.isSelf) {
        label += QStringLiteral("，你");
    }
    if (person.isSpeaking) {
        label += QStringLiteral("，正在说话");
    }
    if (person.voiceRoomName) {
        label += QStringLiteral("，语音房：") + *person.voiceRoomName;
    }
    if (person.isMuted.value_or(false)) {
        label += QStringLiteral("，已静音");
    }
    return label;
}

void IslandSceneWorldPerson::apply(const IslandSceneCharacter &person, const QString &islandId,
                                   std::shared_ptr<AvatarImageController> avatars)
{
    // Has to be worked out before _person is overwritten, or the comparison would always match.
    // The first call is never the same, as there is no avatar yet.
    const bool same = person == _person && _avatar && _avatar->options().controller == avatars;
    _person = person;
    setObjectName(QStringLiteral("scene-world-person-") + person.userId);
    setAccessibleName(labelFor(person));
    if (same) {
        return;
    }
    // The controller is moved into the options here, so the code below compares options.controller
    // and no longer the parameter. An empty island id becomes no id at all.
    VantrelUserAvatar::Options options{.seed = person.userId,
                                       .label = person.displayName,
                                       .radius = kAvatar / 2,
                                       .avatarMediaId = person.avatarMediaId,
                                       .islandId = islandId.isEmpty() ? std::nullopt : std::optional<QString>(islandId),
                                       .controller = std::move(avatars),
                                       .frameStyle = AvatarFrameStyle::none};
    if (!_avatar) {
        _avatar = new VantrelUserAvatar(options, this);
        _avatar->setObjectName(QStringLiteral("scene-world-person-avatar-") + person.userId);
        _avatar->setAttribute(Qt::WA_TransparentForMouseEvents);
        _avatar->setFocusPolicy(Qt::NoFocus);
        // With the centre at (56, 15) this is an 18 pixel square at (47, 6).
        _avatar->setGeometry(QRectF(kAvatarCentre.x() - kAvatar / 2, kAvatarCentre.y() - kAvatar / 2, kAvatar, kAvatar).toRect());
        _avatar->show();
    } else if (_avatar->options().avatarMediaId != options.avatarMediaId || _avatar->options().label != options.label
               || _avatar->options().controller != options.controller) {
        _avatar->apply(options);
    }
    // The badge is one accessible node: its parts say nothing of their own.
    _avatar->setAccessibleName(QString());
    // The mark exists only while the person speaks. Testing the pointer as well keeps a second one
    // from being made while the first is still there.
    if (person.isSpeaking && !_speaking) {
        _speaking = new VantrelIconLabel(VantrelIcon::soundWave, kRingSpeaking, kWave, this);
        _speaking->setAttribute(Qt::WA_TransparentForMouseEvents);
        _speaking->setAccessibleName(QString());
        _speaking->show();
    } else if (!person.isSpeaking && _speaking) {
        delete _speaking;
        _speaking = nullptr;
    }
    if (_speaking) {
        _speaking->setObjectName(QStringLiteral("scene-world-speaking-") + person.userId);
        // The mark moves with the label, whose left edge depends on the name's length. It covers 3
        // to 15 pixels from that edge, and the name starts at 18: 14 for the wave and 4 of
        // padding.
        const QRectF box = nameLabel(person, nameFont(font()), width()).box;
        _speaking->move(QPointF(box.left() + 3, box.center().y() - kWave / 2.0).toPoint());
    }
    update();
}

void IslandSceneWorldPerson::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Speaking wins over self, so the user's own ring also changes colour while they talk.
    const QRgb ring = _person.isSpeaking ? kRingSpeaking : _person.isSelf ? kRingSelf : kRingOther;
    // The ring around the avatar (the avatar itself is a child on top of it).
    painter.setPen(QPen(QColor::fromRgba(ring), kRing));
    painter.setBrush(QColor::fromRgba(kAvatarFill));
    // The pen is centred on the outline: a radius of 10 with a 2 pixel pen covers 9 to 11, so the
    // ring begins just where the avatar of radius 9 ends.
    painter.drawEllipse(kAvatarCentre, kAvatar / 2 + kRing / 2, kAvatar / 2 + kRing / 2);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgba(kShadow));
    // Spans y 27 to 31, between the ring's lower edge at 26 and the label's top at 34.
    painter.drawRoundedRect(QRectF(kAvatarCentre.x() - 14, kAvatarCentre.y() + kAvatar / 2 + 3, 28, 4), 2, 2);

    const QFont small = nameFont(font());
    painter.setFont(small);
    const NameLabel name = nameLabel(_person, small, width());
    const QRectF label = name.box;
    painter.setBrush(QColor::fromRgba(kLabelBackground));
    painter.drawRoundedRect(label, 4, 4);
    // The shapes before this were filled without a pen, and text needs one. The room line below
    // uses the same pen.
    painter.setPen(QColor::fromRgba(kLabelText));
    // The left side is moved in by the wave's width, so the name is centred in the space beside
    // the mark.
    painter.drawText(label.adjusted(name.wave, 0, 0, 0), Qt::AlignCenter, name.text);
    // The muted mark is drawn only as part of the room line. A muted person without a room shows
    // nothing of it here, though the accessible name still says so.
    if (_person.voiceRoomName) {
        QFont tiny = small;
        tiny.setPixelSize(kRoomPixels);
        painter.setFont(tiny);
        const QString line = _person.isMuted.value_or(false) ? QStringLiteral("静音 · ") + *_person.voiceRoomName
                                                             : *_person.voiceRoomName;
        painter.drawText(QRectF(0, label.bottom() + 1, width(), 12), Qt::AlignCenter,
                         QFontMetricsF(tiny).elidedText(line, Qt::ElideRight, width()));
    }
}

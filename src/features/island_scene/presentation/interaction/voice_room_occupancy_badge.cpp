/*
 * Shows the participants of a voice room as a pill of avatars and reports hover, taps and
 * cancelled taps through callbacks. New data enters through update(), which stores the room, lets
 * sync() refresh names and interactivity, and lets syncAvatars() match the child widgets to the
 * participants. paintEvent() draws the pill under those children, and both take their geometry
 * from pill(). Pointer taps are followed by the mouse handlers here, while an accessible press
 * arrives through `clicked` and has a callback of its own.
 */
#include "features/island_scene/presentation/interaction/voice_room_occupancy_badge.h"

#include "design/hud/vantrel_hud_paint_cache.h"
#include "features/island_scene/canvas/voice_room_occupancy_layout.h"
#include "features/media/presentation/vantrel_user_avatar.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>

namespace L = VoiceRoomOccupancyLayout;

namespace {

constexpr QRgb kPrimary = 0xFF2C72B1;
constexpr QRgb kOutline = 0xFFC5D5E4;
constexpr QRgb kSecondary = 0xFF526B82;
constexpr double kPillHeight = 32;
// The paddings place the avatars and the overflow circle alike. The horizontal one also widens the
// pill, but the vertical one does not change its height, which is fixed above.
constexpr double kPillPaddingX = 6;
constexpr double kPillPaddingY = 4;
constexpr double kSurfaceOpacity = 0.92;
constexpr double kShadowOffset = 4;
constexpr double kShadowOpacity = 0.16;
constexpr double kOverflowBorderOpacity = 0.72;
constexpr int kOverflowTextPx = 9;

// What assistive technology is told of a badge: a button only while its room can be acted on,
// enabled and pressable only while a press selects the room; otherwise the names as text.
class OccupancyAccessible final : public QAccessibleWidget {
public:
    explicit OccupancyAccessible(VoiceRoomOccupancyBadge *badge) : QAccessibleWidget(badge, QAccessible::Button) {}

    QAccessible::Role role() const override { return badge()->isInteractive() ? QAccessible::Button : QAccessible::StaticText; }
    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.disabled = !badge()->isActivatable();
        // Matches the Qt::NoFocus policy set in the badge's constructor.
        state.focusable = false;
        return state;
    }
    QString text(QAccessible::Text kind) const override
    {
        return kind == QAccessible::Name ? widget()->accessibleName() : QAccessibleWidget::text(kind);
    }
    QStringList actionNames() const override
    {
        return badge()->isActivatable() ? QStringList{pressAction()} : QStringList{};
    }
    void doAction(const QString &action) override
    {
        // Checked again here because the room may have changed since the action names were read.
        // animateClick() ends in `clicked`, which the badge's constructor connects to
        // onSelectSemantically.
        if (action == pressAction() && badge()->isActivatable())
            badge()->animateClick();
    }

private:
    // The cast holds because the constructor accepts nothing but a badge.
    [[nodiscard]] VoiceRoomOccupancyBadge *badge() const { return static_cast<VoiceRoomOccupancyBadge *>(widget()); }
};

// Qt offers each object to the factory, and also tries the names of its base classes. Both the
// type and the exact class name must match; null leaves the object to other factories.
QAccessibleInterface *occupancyAccessible(const QString &className, QObject *object)
{
    auto *badge = qobject_cast<VoiceRoomOccupancyBadge *>(object);
    return badge && className == QLatin1String(VoiceRoomOccupancyBadge::staticMetaObject.className()) ? new OccupancyAccessible(badge)
                                                                                                      : nullptr;
}

} // namespace

VoiceRoomOccupancyBadge::VoiceRoomOccupancyBadge(IslandSceneVoiceRoom room, bool selected, Callbacks callbacks,
                                                 AvatarSource avatars, QWidget *parent)
    : QAbstractButton(parent), _callbacks(std::move(callbacks)), _avatarSource(std::move(avatars))
{
    // Qt keeps one factory once, however often it is installed.
    QAccessible::installFactory(occupancyAccessible);
    // The keyboard stays with the scene; a pointer's tap is handled below, so `clicked` comes
    // only from an accessible press.
    setFocusPolicy(Qt::NoFocus);
    connect(this, &QAbstractButton::clicked, this, [this] {
        // animateClick() emits `clicked` after a short delay, so the room may have stopped being
        // interactive in the meantime.
        if (_interactive && _callbacks.onSelectSemantically)
            _callbacks.onSelectSemantically();
    });
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_Hover);
    setFixedSize(int(L::badgeWidth), int(L::badgeHeight));
    // The mouse region of the badge (its whole rectangle, where the hover is handled) carries a
    // key of its own; the pointer passes through it to the badge.
    _hoverRegion = new QWidget(this);
    _hoverRegion->setAttribute(Qt::WA_TransparentForMouseEvents);
    _hoverRegion->setGeometry(rect());
    VantrelHudPaintCache::install(this); // not repainted by the scene's frames beneath
    _tooltipDelay = new QTimer(this);
    _tooltipDelay->setSingleShot(true);
    _tooltipDelay->setInterval(tooltipDelayMs);
    connect(_tooltipDelay, &QTimer::timeout, this, [this] {
        // Sooner than the platform's own delay: a request as the platform would send it, so the
        // window's tooltip host shows it.
        const QPoint at = mapFromGlobal(QCursor::pos());
        // If the pointer is outside the rectangle by now, the centre stands in as the local
        // position.
        QHelpEvent request(QEvent::ToolTip, rect().contains(at) ? at : rect().center(), mapToGlobal(at));
        QApplication::sendEvent(this, &request);
    });
    // Comes last because sync() names _hoverRegion, which must exist by then.
    update(std::move(room), selected);
}

VoiceRoomOccupancyBadge::~VoiceRoomOccupancyBadge() = default;

QList<VantrelUserAvatar *> VoiceRoomOccupancyBadge::avatars() const
{
    QList<VantrelUserAvatar *> shown;
    for (const auto &avatar : _avatars) {
        // An entry can be null, so the result may be shorter than _avatars.
        if (avatar)
            shown.append(avatar);
    }
    return shown;
}

void VoiceRoomOccupancyBadge::update(IslandSceneVoiceRoom room, bool selected)
{
    // Read before sync() overwrites it. If the pointer rests on the badge while the room stops
    // being interactive, no enter or leave event follows, so the change is reported from here:
    // nullopt when it stops, the room's id when it starts.
    const bool wasInteractive = _interactive;
    _room = std::move(room);
    _selected = selected;
    sync();
    syncAvatars();
    if (_hovering && wasInteractive != _interactive && _callbacks.onHover)
        _callbacks.onHover(_interactive ? std::optional<QString>(_room.id) : std::nullopt);
    // Qualified because the class's own update() hides the repaint request of QWidget.
    QWidget::update();
}

// Tells whether an update would change what the badge presents. Participants are compared by
// position, so two that swap places count as a difference, and so does a change to one beyond the
// avatars shown. The size test comes first and keeps the index valid for both lists.
bool VoiceRoomOccupancyBadge::differsFrom(const IslandSceneVoiceRoom &room, bool selected) const
{
    if (selected != _selected || room.name != _room.name || L::isInteractive(room) != _interactive
        || room.participants.size() != _room.participants.size())
        return true;
    for (qsizetype i = 0; i < room.participants.size(); ++i) {
        const auto &a = room.participants[i];
        const auto &b = _room.participants[i];
        if (a.id != b.id || a.displayName != b.displayName || a.avatarMediaId != b.avatarMediaId)
            return true;
    }
    return false;
}

void VoiceRoomOccupancyBadge::sync()
{
    setObjectName(QStringLiteral("voice-room-occupancy-") + _room.id);
    _hoverRegion->setObjectName(QStringLiteral("voice-room-occupancy-hover-") + _room.id);
    // Both old values are taken before _interactive is assigned; the comparison at the end needs
    // them.
    const bool wasActivatable = isActivatable();
    const bool wasInteractive = _interactive;
    _interactive = L::isInteractive(_room);
    const QString tip = L::tooltip(_room);
    setToolTip(tip);
    // The tooltip's line breaks become commas: "A\nB" is announced as "语音房：A，B". The replacement
    // works on a copy, so the tooltip keeps its lines.
    setAccessibleName(QStringLiteral("语音房：") + QString(tip).replace(QLatin1Char('\n'), QStringLiteral("，")));
    setCursor(_interactive ? Qt::PointingHandCursor : Qt::ArrowCursor);
    if (wasActivatable != isActivatable() || wasInteractive != _interactive) {
        QAccessible::State changed;
        // The bit names the state that changed, not its new value; assistive technology then asks
        // state() for that.
        changed.disabled = true;
        QAccessibleStateChangeEvent event(this, changed);
        QAccessible::updateAccessibility(&event);
    }
}

// Centres the pill in the badge. For a content width of 60 in a badge 100 wide, the left edge is
// 40 / 2 - 6 = 14 and the width 72, which leaves 14 on the right as well.
QRectF VoiceRoomOccupancyBadge::pill() const
{
    const double contentWidth = L::pillWidth(int(_room.participants.size()));
    return {(width() - contentWidth) / 2 - kPillPaddingX, (height() - kPillHeight) / 2, contentWidth + 2 * kPillPaddingX,
            kPillHeight};
}

void VoiceRoomOccupancyBadge::syncAvatars()
{
    const int shown = std::min(int(_room.participants.size()), L::shownAvatars);
    // Surplus avatars go from the end. Deleting a null entry does nothing, so one that is already
    // gone is just dropped.
    while (_avatars.size() > shown)
        delete _avatars.takeLast().data();
    const QRectF box = pill();
    for (int i = 0; i < shown; ++i) {
        const IslandSceneVoiceRoomParticipant &participant = _room.participants[i];
        VantrelUserAvatar::Options options{.seed = participant.id,
                                           .label = participant.displayName,
                                           .radius = L::avatarSize / 2,
                                           .avatarMediaId = participant.avatarMediaId,
                                           .islandId = _avatarSource.islandId,
                                           .controller = _avatarSource.controller,
                                           .frameStyle = AvatarFrameStyle::overlap};
        // Widgets belong to positions, not people: when the first participant leaves, each
        // remaining widget takes over the next person's options. apply() is skipped while the
        // compared options are unchanged.
        if (i < _avatars.size() && _avatars[i]) {
            const auto &now = _avatars[i]->options();
            if (now.seed != options.seed || now.label != options.label || now.avatarMediaId != options.avatarMediaId
                || now.islandId != options.islandId)
                _avatars[i]->apply(std::move(options));
        } else {
            auto *avatar = new VantrelUserAvatar(std::move(options), this);
            avatar->setAttribute(Qt::WA_TransparentForMouseEvents); // the badge takes the pointer
            // A null entry is refilled in place, so the index keeps matching the participant's.
            if (i < _avatars.size())
                _avatars[i] = avatar;
            else
                _avatars.append(avatar);
        }
        VantrelUserAvatar *avatar = _avatars[i];
        avatar->setObjectName(QStringLiteral("voice-room-occupancy-avatar-") + participant.id);
        // Position i lies i steps to the right of the padding. paintEvent() uses the same formula
        // for the overflow circle, with `shown` as its position, so the two must change together.
        avatar->setGeometry(QRectF(box.left() + kPillPaddingX + L::avatarStep * i, box.top() + kPillPaddingY, L::avatarSize,
                                   L::avatarSize)
                                .toRect());
        // A child added to a parent that is already visible stays hidden until it is shown.
        avatar->show();
    }
}

void VoiceRoomOccupancyBadge::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const int total = int(_room.participants.size());
    const int shown = std::min(total, L::shownAvatars);
    const int hidden = L::hiddenCount(total);
    const QRectF box = pill();
    const double radius = box.height() / 2;
    painter.setPen(Qt::NoPen);
    // The alpha is 0.16 * 255 * 0.5 = 20.4, cut to 20. The shadow is drawn first so that the pill
    // covers all but its lower edge.
    painter.setBrush(QColor(0, 0, 0, int(kShadowOpacity * 255 * 0.5)));
    painter.drawRoundedRect(box.translated(0, kShadowOffset), radius, radius);
    QColor surface(Qt::white);
    surface.setAlphaF(kSurfaceOpacity);
    painter.setBrush(surface);
    painter.setPen(QPen(QColor::fromRgba(_selected ? kPrimary : kOutline), _selected ? 2 : 1));
    painter.drawRoundedRect(box, radius, radius);
    if (hidden > 0) {
        const QRectF overflow(box.left() + kPillPaddingX + L::avatarStep * shown, box.top() + kPillPaddingY, L::avatarSize,
                              L::avatarSize);
        QColor border = QColor::fromRgba(kOutline);
        border.setAlphaF(kOverflowBorderOpacity);
        painter.setPen(QPen(border, 1));
        painter.setBrush(QColor::fromRgba(kSecondary));
        painter.drawEllipse(overflow);
        QFont font = painter.font();
        font.setPixelSize(kOverflowTextPx);
        font.setBold(true);
        painter.setFont(font);
        painter.setPen(Qt::white);
        painter.drawText(overflow, Qt::AlignCenter, QStringLiteral("+") + QString::number(hidden));
    }
}

void VoiceRoomOccupancyBadge::enterEvent(QEnterEvent *event)
{
    QAbstractButton::enterEvent(event);
    // Recorded even when the room is not interactive, so that update() can report the hover if it
    // becomes so under the pointer.
    _hovering = true;
    _tooltipDelay->start();
    if (_interactive && _callbacks.onHover)
        _callbacks.onHover(_room.id);
}

void VoiceRoomOccupancyBadge::leaveEvent(QEvent *event)
{
    QAbstractButton::leaveEvent(event);
    _hovering = false;
    _tooltipDelay->stop();
    // Sent whatever _interactive says, so a hover reported earlier is withdrawn.
    if (_callbacks.onHover)
        _callbacks.onHover(std::nullopt);
}

// The base handlers are not called for press, move and release. QAbstractButton would emit
// `clicked` on release, and one tap would then reach both onTap and onSelectSemantically.
void VoiceRoomOccupancyBadge::mousePressEvent(QMouseEvent *event)
{
    event->accept(); // opaque to hits: the scene under the badge does not see the press
    // Only entering the badge starts the timer, so after a press no tooltip is requested until the
    // pointer leaves and comes back.
    _tooltipDelay->stop();
    if (event->button() == Qt::LeftButton) {
        // Holds a value only between a left press and its release, so it also marks that a tap is
        // in progress.
        _pressAt = event->position();
        _panning = false;
    }
}

void VoiceRoomOccupancyBadge::mouseMoveEvent(QMouseEvent *event)
{
    event->accept();
    if (!_pressAt || _panning)
        return;
    // The horizontal and vertical distances are added: with a drag distance of 10, 6 to the right
    // and 4 down is a pan. _panning then stops further moves from cancelling the same tap again.
    if ((event->position() - *_pressAt).manhattanLength() >= QApplication::startDragDistance()) {
        _panning = true;
        cancelTap();
    }
}

// A left press ends in at most one callback: onTap for a release inside, onCancelTap for a pan or
// a release outside. A release inside a room that is not interactive gives neither.
void VoiceRoomOccupancyBadge::mouseReleaseEvent(QMouseEvent *event)
{
    event->accept();
    if (event->button() != Qt::LeftButton || !_pressAt)
        return;
    _pressAt.reset();
    if (std::exchange(_panning, false))
        return; // the pan already cancelled the tap
    // Reached without a pan, as when a press near the edge slips out by less than the drag
    // distance.
    if (!rect().contains(event->position().toPoint())) {
        cancelTap();
        return;
    }
    if (_interactive && _callbacks.onTap)
        _callbacks.onTap();
}

// Unlike onTap, sent whether or not the room is interactive.
void VoiceRoomOccupancyBadge::cancelTap()
{
    if (_callbacks.onCancelTap)
        _callbacks.onCancelTap();
}

#include "features/island_scene/presentation/interaction/voice_room_occupancy_badge.h"

#include "features/island_scene/canvas/voice_room_occupancy_layout.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace L = VoiceRoomOccupancyLayout;

namespace {

constexpr QRgb kPrimary = 0xFF2C72B1;
constexpr QRgb kOutline = 0xFFC5D5E4;
constexpr QRgb kSecondary = 0xFF526B82;

QColor seedColour(const QString &seed)
{
    const uint hash = qHash(seed);
    return QColor::fromHsl(int(hash % 360), 120, 150);
}

} // namespace

VoiceRoomOccupancyBadge::VoiceRoomOccupancyBadge(IslandSceneVoiceRoom room, bool selected, std::function<void()> onTap,
                                                 QWidget *parent)
    : QWidget(parent), _onTap(std::move(onTap))
{
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedSize(int(L::badgeWidth), int(L::badgeHeight));
    update(std::move(room), selected);
}

void VoiceRoomOccupancyBadge::update(IslandSceneVoiceRoom room, bool selected)
{
    _room = std::move(room);
    _selected = selected;
    sync();
    QWidget::update();
}

void VoiceRoomOccupancyBadge::sync()
{
    setObjectName(QStringLiteral("voice-room-occupancy-") + _room.id);
    _interactive = L::isInteractive(_room);
    const QString tip = L::tooltip(_room);
    setToolTip(tip);
    setAccessibleName(QStringLiteral("语音房：") + QString(tip).replace(QLatin1Char('\n'), QStringLiteral("，")));
    setCursor(_interactive ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

void VoiceRoomOccupancyBadge::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const int total = int(_room.participants.size());
    const int shown = std::min(total, L::shownAvatars);
    const int hidden = L::hiddenCount(total);
    const double contentWidth = L::pillWidth(total);
    const QRectF pill((width() - contentWidth) / 2 - 6, (32 - 32) / 2.0 + (height() - 32) / 2.0, contentWidth + 12, 32);
    // Shadow 4 below, then the surface at 0.92 with its border.
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 0, int(0.16 * 255 * 0.5)));
    painter.drawRoundedRect(pill.translated(0, 4), 16, 16);
    QColor surface(Qt::white);
    surface.setAlphaF(0.92);
    painter.setBrush(surface);
    painter.setPen(QPen(QColor::fromRgba(_selected ? kPrimary : kOutline), _selected ? 2 : 1));
    painter.drawRoundedRect(pill, 16, 16);
    const double x0 = pill.left() + 6;
    const double y0 = pill.top() + 4;
    QFont font = painter.font();
    font.setPixelSize(10);
    font.setBold(true);
    painter.setFont(font);
    for (int i = 0; i < shown; ++i) {
        const IslandSceneVoiceRoomParticipant &participant = _room.participants[i];
        const QRectF box(x0 + L::avatarStep * i, y0, L::avatarSize, L::avatarSize);
        painter.setPen(QPen(Qt::white, 1.5));
        painter.setBrush(seedColour(participant.id));
        painter.drawEllipse(box);
        const QString name = participant.displayName.trimmed();
        painter.setPen(Qt::white);
        painter.drawText(box, Qt::AlignCenter, name.isEmpty() ? QStringLiteral("?") : name.left(1));
    }
    if (hidden > 0) {
        const QRectF box(x0 + L::avatarStep * shown, y0, L::avatarSize, L::avatarSize);
        QColor border = QColor::fromRgba(kOutline);
        border.setAlphaF(0.72);
        painter.setPen(QPen(border, 1));
        painter.setBrush(QColor::fromRgba(kSecondary));
        painter.drawEllipse(box);
        font.setPixelSize(9);
        painter.setFont(font);
        painter.setPen(Qt::white);
        painter.drawText(box, Qt::AlignCenter, QStringLiteral("+") + QString::number(hidden));
    }
}

void VoiceRoomOccupancyBadge::mousePressEvent(QMouseEvent *event)
{
    event->accept(); // opaque to hits: the scene under the badge does not see the press
}

void VoiceRoomOccupancyBadge::mouseReleaseEvent(QMouseEvent *event)
{
    event->accept();
    if (_interactive && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && _onTap)
        _onTap();
}

/*
 * Builds a strip from a title block and a group of controls and switches it between one row and
 * two stacked rows. The constructor creates both halves once; after that arrange() only changes
 * the direction, stretch and alignment of the outer layout. It runs on show and on resize and
 * takes its decision from stackedFor(), which depends on width and text scale alone.
 */
#include "features/content_rooms/presentation/content_room_status_strip.h"

#include "design/theme/vantrel_text_scale.h"
#include "design/widgets/vantrel_icons.h"

#include <QBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>

namespace {

constexpr int kTile = 34;
constexpr int kTileIcon = 20;
constexpr double kTileRadius = 10;
constexpr QRgb kTileFill = 0xFFE3F0F6;
constexpr QRgb kAccent = 0xFF2E7D9A;
constexpr QRgb kInk = 0xFF1F3A4D;
constexpr QRgb kMutedInk = 0xFF5A7086;

// Paints a rounded tile with the icon centred: the inset is (34 - 20) / 2 = 7 on each side. It
// ignores the mouse, so clicks reach the widget below.
class HeadphonesTile final : public QWidget {
public:
    explicit HeadphonesTile(QWidget *parent) : QWidget(parent)
    {
        setFixedSize(kTile, kTile);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath tile;
        tile.addRoundedRect(QRectF(rect()), kTileRadius, kTileRadius);
        painter.fillPath(tile, QColor::fromRgba(kTileFill));
        const double inset = (kTile - kTileIcon) / 2.0;
        VantrelIcons::paint(painter, VantrelIcon::headphones, QRectF(inset, inset, kTileIcon, kTileIcon),
                            QColor::fromRgba(kAccent));
    }
};

// Plain text format keeps markup in a subtitle from being interpreted. QColor::name() gives
// "#rrggbb" without alpha, so the colour passed in should be opaque.
QLabel *line(const QString &text, QRgb color, bool bold, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setStyleSheet(QStringLiteral("color: %1;%2").arg(QColor::fromRgba(color).name(),
                                                             bold ? QStringLiteral(" font-weight: 600;") : QString()));
    return label;
}

} // namespace

ContentRoomStatusStrip::ContentRoomStatusStrip(QWidget *refresh, QWidget *action, QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("content-room-status-strip"));
    _titleBlock = new QWidget(this);
    auto *title = new QHBoxLayout(_titleBlock);
    title->setContentsMargins(0, 0, 0, 0);
    title->setSpacing(10);
    title->addWidget(new HeadphonesTile(_titleBlock), 0, Qt::AlignTop);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(0);
    auto *heading = line(QStringLiteral("岛屿共享歌单"), kInk, true, _titleBlock);
    heading->setObjectName(QStringLiteral("content-room-status-title"));
    texts->addWidget(heading);
    _subtitle = line(QString(), kMutedInk, false, _titleBlock);
    _subtitle->setObjectName(QStringLiteral("content-room-status-subtitle"));
    texts->addWidget(_subtitle);
    title->addLayout(texts, 1);

    _controls = new QWidget(this);
    _controls->setObjectName(QStringLiteral("content-room-status-controls"));
    auto *controls = new QHBoxLayout(_controls);
    controls->setContentsMargins(0, 0, 0, 0);
    controls->setSpacing(6);
    // Either control may be null and is then left out. Adding them to this layout makes _controls
    // their parent, which from then on owns them; the action stands to the left of the refresh
    // control.
    if (action) {
        controls->addWidget(action);
    }
    if (refresh) {
        controls->addWidget(refresh);
    }

    _layout = new QBoxLayout(QBoxLayout::LeftToRight, this);
    _layout->setContentsMargins(0, 0, 0, 0);
    _layout->setSpacing(8);
    _layout->addWidget(_titleBlock, 1);
    _layout->addWidget(_controls, 0);
}

// One condition is enough: a wide strip is stacked too once the text scale reaches its limit.
bool ContentRoomStatusStrip::stackedFor(int width, double textScale)
{
    return width < stackedBelowWidth || textScale >= stackedFromTextScale;
}

void ContentRoomStatusStrip::setSubtitle(const QString &subtitle)
{
    _subtitle->setText(subtitle);
}

void ContentRoomStatusStrip::showEvent(QShowEvent *event)
{
    // The width alone does not decide the arrangement, so the text scale is read again on show,
    // even without a resize.
    QWidget::showEvent(event);
    arrange();
}

void ContentRoomStatusStrip::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    arrange();
}

void ContentRoomStatusStrip::arrange()
{
    const bool stacked = stackedFor(width(), VantrelTextScale::of(this));
    // Nothing is touched when the arrangement already fits, so ordinary resizes do not invalidate
    // the layout from within their own event.
    if (stacked == _stacked && _layout->direction() == (stacked ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight)) {
        return;
    }
    _stacked = stacked;
    _layout->setDirection(stacked ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight);
    // Side by side, the title takes the spare width and pushes the controls to the right. Stacked,
    // stretch would act on the height, so it is dropped and the controls are aligned right
    // instead. An empty alignment lets a widget fill its cell.
    _layout->setStretchFactor(_titleBlock, stacked ? 0 : 1);
    _layout->setAlignment(_controls, stacked ? Qt::AlignRight : Qt::Alignment());
    _layout->setAlignment(_titleBlock, stacked ? Qt::Alignment() : Qt::AlignVCenter);
}

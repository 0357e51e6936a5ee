/*
 * Paints the parts of a chat message and turns clicks and keys into the actions set on them.
 * ChatTappable holds the action and hover state for the invite card, link box and media
 * attachment, which add their own painting. The attachment has the longest path: bind() asks the
 * services for the asset, showAsset() turns it into a link and an action, and loadPicture()
 * fetches the pixels if no cached image was found. A generation counter, raised by unbind(), makes
 * late answers for an earlier message drop out. The static height functions must stay in step with
 * the layout done on resize.
 */
#include "features/content_rooms/presentation/chat_message_parts.h"

#include "design/theme/vantrel_theme.h"
#include "features/content_rooms/domain/content_room_links.h"
#include "features/content_rooms/domain/content_room_values.h"
#include "features/content_rooms/presentation/chat_icons.h"
#include "features/content_rooms/presentation/chat_text_block.h"
#include "shared/formatters/time_labels.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <chrono>
#include <cmath>

namespace {

constexpr QRgb kCardFill = 0xFFF1F8FD;
constexpr QRgb kCardHover = 0xFFE4F1FA;
// Alpha comes first: 0x33 is 51 of 255, a border at 20 % opacity.
constexpr QRgb kCardBorder = 0x332C72B1;
constexpr QRgb kInk = 0xFF1F3A52;
constexpr QRgb kMutedInk = 0xFF5A7086;
constexpr QRgb kMediaFill = 0xFFDDE9F2;
constexpr double kRadius = 12;
constexpr int kLinkPadding = 10;
constexpr int kLinkIcon = 18;
constexpr QRgb kLinkInk = 0xFF2C72B1;

// fromRgba() keeps the alpha byte, which the QColor constructor taking a QRgb would ignore; the
// translucent border depends on it.
QColor argb(QRgb value)
{
    return QColor::fromRgba(value);
}

// The half-unit inset puts the centre of the 1 unit pen inside the widget's edge; without it half
// of the border would be clipped.
void fillCard(QPainter &painter, const QRectF &box, bool hovered)
{
    QPainterPath shape;
    shape.addRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), kRadius, kRadius);
    painter.fillPath(shape, argb(hovered ? kCardHover : kCardFill));
    painter.setPen(QPen(argb(kCardBorder), 1));
    painter.drawPath(shape);
}

} // namespace

// --- Spinner.

ChatSpinner::ChatSpinner(int size, QWidget *parent) : QWidget(parent)
{
    setFixedSize(size, size);
    // Clicks pass through to the widget underneath, such as the save button or the media tile.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    _turn.setStartValue(0.0);
    _turn.setEndValue(360.0);
    _turn.setDuration(900);
    // Loops without end, one turn in 900 ms; only hideEvent() stops it.
    _turn.setLoopCount(-1);
    connect(&_turn, &QVariantAnimation::valueChanged, this, [this] { update(); });
}

void ChatSpinner::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The animation is tied to visibility, so owners just show or hide the spinner, and a hidden
    // one causes no repaints.
    _turn.start();
}

void ChatSpinner::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    _turn.stop();
}

void ChatSpinner::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A 20 unit ring gets a line of 2.2 and a 24 unit ring one of 2.7; under 18 the floor of 2
    // applies. The ring is then inset by a full line width so that the round caps are not cut off.
    const double stroke = std::max(2.0, width() / 9.0);
    painter.setPen(QPen(argb(0xFF2C72B1), stroke, Qt::SolidLine, Qt::RoundCap));
    const QRectF ring = QRectF(rect()).adjusted(stroke, stroke, -stroke, -stroke);
    // Angles are in sixteenths of a degree and positive is counterclockwise, so the minus sign
    // turns the ring clockwise. The arc spans 270 degrees and leaves a quarter open.
    painter.drawArc(ring, int(-_turn.currentValue().toDouble() * 16), 270 * 16);
}

// --- Tappable.

ChatTappable::ChatTappable(QWidget *parent) : QWidget(parent)
{
    setCursor(Qt::PointingHandCursor);
    // Tab reaches the widget, but a click does not move the focus to it.
    setFocusPolicy(Qt::TabFocus);
}

void ChatTappable::mouseReleaseEvent(QMouseEvent *event)
{
    // Only a left release inside the widget counts, so dragging off before letting go cancels the
    // tap. Without an action the event goes on to QWidget.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && _action) {
        const auto action = _action; // the action may replace this widget's content
        action();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void ChatTappable::keyPressEvent(QKeyEvent *event)
{
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space) && _action) {
        // Copied for the same reason as on a mouse release: setAction() called from within would
        // destroy the function while it runs.
        const auto action = _action;
        action();
        return;
    }
    QWidget::keyPressEvent(event);
}

void ChatTappable::enterEvent(QEnterEvent *event)
{
    QWidget::enterEvent(event);
    _hovered = true;
    update();
}

void ChatTappable::leaveEvent(QEvent *event)
{
    QWidget::leaveEvent(event);
    _hovered = false;
    update();
}

// --- Invite card.

ChatInviteCard::ChatInviteCard(QWidget *parent) : ChatTappable(parent)
{
    setAccessibleName(QStringLiteral("进入 Vantrel 分享岛"));
}

void ChatInviteCard::setCode(const QString &code)
{
    _code = code;
    // The object name follows the code, so it changes whenever the card is reused for another
    // invite.
    setObjectName(QStringLiteral("chat-island-share-") + code);
    update();
}

void ChatInviteCard::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    fillCard(painter, rect(), hovered());
    const auto theme = VantrelTheme::of(this);
    // Here height is the class constant 60, which hides QWidget::height(): the icon starts at (60
    // - 28) / 2 = 16. The texts start at 52 and end 40 before the right edge, which leaves 8 to
    // the arrow.
    const QRectF icon(12, (height - 28) / 2.0, 28, 28);
    paintChatIcon(painter, ChatIcon::landscape, icon, argb(0xFF2C72B1));
    painter.setPen(argb(kInk));
    painter.setFont(theme->font(theme->textTheme.titleSmall));
    painter.drawText(QRectF(52, 10, width() - 92, 20), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Vantrel 岛屿邀请"));
    painter.setPen(argb(kMutedInk));
    painter.setFont(theme->font(theme->textTheme.bodySmall));
    painter.drawText(QRectF(52, 31, width() - 92, 18), Qt::AlignLeft | Qt::AlignVCenter, _code);
    paintChatIcon(painter, ChatIcon::arrowForward, QRectF(width() - 32, (height - 20) / 2.0, 20, 20), argb(kMutedInk));
}

// --- Link box.

ChatLinkBox::ChatLinkBox(QWidget *parent) : ChatTappable(parent), _text(new ChatTextBlock(this))
{
    setAccessibleName(QStringLiteral("打开外部链接"));
    // The whole box is the link: the URL inside neither takes the click nor a selection.
    _text->setAttribute(Qt::WA_TransparentForMouseEvents);
    _text->setSelectable(false);
    // Must match the line limit that heightFor() passes, or the box would be measured for a
    // different text than it shows.
    _text->setMaximumLines(2);
    _text->setColor(argb(kLinkInk));
}

void ChatLinkBox::setUrl(const QString &url)
{
    _url = url;
    setToolTip(url);
    _text->setText(url);
    update();
}

void ChatLinkBox::setTextFont(const QFont &font)
{
    _text->setTextFont(font);
}

// Measures without a widget, so the sums must mirror resizeEvent(). At width 300 the text gets 300
// - 20 - 18 - 8 = 254, the same as 300 - 36 - 10 there. The icon sets the minimum, so the box is
// never lower than 38.
int ChatLinkBox::heightFor(const QString &url, const QFont &font, int width)
{
    const int textWidth = std::max(1, width - 2 * kLinkPadding - kLinkIcon - 8);
    return 2 * kLinkPadding + std::max(kLinkIcon, ChatTextBlock::heightFor(url, font, textWidth, 2));
}

void ChatLinkBox::resizeEvent(QResizeEvent *event)
{
    ChatTappable::resizeEvent(event);
    const int left = kLinkPadding + kLinkIcon + 8;
    _text->setGeometry(left, kLinkPadding, std::max(1, width() - left - kLinkPadding),
                       std::max(0, height() - 2 * kLinkPadding));
}

void ChatLinkBox::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    fillCard(painter, rect(), hovered());
    paintChatIcon(painter, ChatIcon::arrowOutward, QRectF(kLinkPadding, kLinkPadding, kLinkIcon, kLinkIcon),
                  argb(kLinkInk));
}

// --- Media attachment.

QString chatImageFileName(const QString &messageId, const QString &mimeType)
{
    // Matching ignores case, so "IMAGE/JPEG" gives jpg. Any other type, and an empty one, falls
    // back to png.
    const QString type = mimeType.toLower();
    const QString extension = type == u"image/jpeg" ? QStringLiteral("jpg")
                              : type == u"image/webp" ? QStringLiteral("webp")
                                                      : QStringLiteral("png");
    return QStringLiteral("Vantrel-image-") + messageId + u'.' + extension;
}

ChatMediaAttachment::ChatMediaAttachment(QWidget *parent) : ChatTappable(parent), _spinner(new ChatSpinner(24, this))
{
}

ChatMediaAttachment::~ChatMediaAttachment() = default;

// Images take a 16:9 box up to the cap: width 400 gives 225, while 480 would give 270 and is held
// at 260. Videos take half the width, 200 at 400.
int ChatMediaAttachment::heightFor(bool isImage, int width)
{
    return isImage ? std::min(maxImageHeight, width * 9 / 16) : width / 2;
}

// Raising the generation makes answers still under way stale, and cancelling the hold gives up the
// attachment. Clearing the id lets the next bind() read the same message again instead of
// returning early.
void ChatMediaAttachment::unbind()
{
    ++_generation;
    _hold.cancel();
    _messageId.clear();
    _picture = QImage();
    setAction({});
}

void ChatMediaAttachment::bind(const TextChatMessage &message, bool isImage,
                               const std::shared_ptr<const ChatTileServices> &services)
{
    // Only id, kind and services are compared, so changed media under the same message id is not
    // picked up until unbind() has been called. The services pointer must not be null; it is
    // dereferenced below.
    if (message.id == _messageId && isImage == _isImage && services == _services) {
        return;
    }
    unbind();
    _services = services;
    _messageId = message.id;
    _isImage = isImage;
    _durationMs = message.mediaAsset ? message.mediaAsset->durationMs : std::nullopt;
    _fileName = chatImageFileName(message.id, message.mediaAsset ? message.mediaAsset->mimeType : QString());
    setAccessibleName(isImage ? QStringLiteral("查看图片") : QStringLiteral("在系统播放器中打开"));
    // A cached picture appears at once without a spinner. The attachment is still read afterwards,
    // because the tap needs its link.
    if (isImage && services->cachedImage) {
        if (const std::optional<QImage> cached = services->cachedImage(message.id); cached && !cached->isNull()) {
            _picture = *cached;
        }
    }
    setShown(_picture.isNull() ? Shown::loading : Shown::image);
    if (!services->attachment) {
        setShown(Shown::unavailable);
        return;
    }
    auto [asset, hold] = services->attachment(message.id);
    // Kept as a member so that the subscription lasts until unbind() cancels it.
    _hold = std::move(hold);
    // If the tile is bound to message A as generation 1 and then to B as generation 2, A's late
    // answer finds 2 and is dropped. The QPointer covers the case where the tile itself is gone.
    // The fields that showAsset() reads are already set at this point.
    const quint64 generation = _generation;
    QPointer<ChatMediaAttachment> self(this);
    asset.onSettled([self, generation, asset] {
        if (!self || self->_generation != generation) {
            return;
        }
        if (asset.hasFailed()) {
            self->setShown(Shown::unavailable);
            return;
        }
        self->showAsset(asset.result());
    });
}

void ChatMediaAttachment::showAsset(const MediaAsset &asset)
{
    const std::optional<QString> url = asset.download ? asset.download->downloadUrl : std::nullopt;
    // Without a usable link there is nothing to open or load, so a cached picture gives way to the
    // notice as well.
    if (!url || url->isEmpty()) {
        setShown(Shown::unavailable);
        return;
    }
    const QString link = *url;
    // The actions capture the services and strings by value and not the tile, so they stay valid
    // even if running them rebinds or deletes it.
    const auto services = _services;
    if (!_isImage) {
        setAction([services, link] { services->openLink(link); });
        setShown(Shown::video);
        return;
    }
    const QString fileName = _fileName;
    setAction([services, fileName, link] { services->openImage(fileName, link); });
    // A picture taken from the cache in bind() is not loaded again.
    if (_picture.isNull()) {
        (void)loadPicture(link);
    }
}

// The URL is taken by value because the coroutine frame must own it across the wait.
QCoro::Task<void> ChatMediaAttachment::loadPicture(QString url)
{
    QPointer<ChatMediaAttachment> self(this);
    const quint64 generation = _generation;
    const auto services = _services;
    // Checked before any request; a URL that fails the check is never passed to the loader.
    if (!content_room_links::safeHttpsUrl(url) || !services->loadImage) {
        setShown(Shown::unavailable);
        co_return;
    }
    // What the tile can show at the display's pixel ratio.
    const qreal ratio = std::max<qreal>(1, devicePixelRatioF());
    // The size is in device pixels: a 400 wide tile at ratio 1.5 asks for 600 by 390. A tile not
    // laid out yet still asks for a width of at least 1.
    const QSize bound(int(std::ceil(std::max(1, width()) * ratio)), int(std::ceil(maxImageHeight * ratio)));
    const QImage picture = co_await services->loadImage(_messageId, url, bound);
    // The pointer is tested first, since reading _generation of a deleted tile would be invalid. A
    // picture for an earlier message must not replace the current one.
    if (!self || _generation != generation) {
        co_return;
    }
    _picture = picture;
    setShown(picture.isNull() ? Shown::unavailable : Shown::image);
}

// The one place where the state changes, so spinner, cursor and painting stay in step. Showing or
// hiding the spinner also starts or stops its animation.
void ChatMediaAttachment::setShown(Shown shown)
{
    _shown = shown;
    _spinner->setVisible(shown == Shown::loading);
    setCursor(shown == Shown::image || shown == Shown::video ? Qt::PointingHandCursor : Qt::ArrowCursor);
    update();
}

void ChatMediaAttachment::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    _spinner->move((width() - _spinner->width()) / 2, (height() - _spinner->height()) / 2);
}

void ChatMediaAttachment::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), kRadius, kRadius);
    // Everything painted below is cut to the rounded corners, including the picture and the hover
    // tint.
    painter.setClipPath(shape);
    painter.fillRect(rect(), argb(kMediaFill));
    const auto theme = VantrelTheme::of(this);
    switch (_shown) {
    case Shown::loading:
        // Only the plain fill is drawn here; the ring comes from the spinner child.
        break;
    case Shown::image: {
        // Cropped to fill.
        const QSizeF scaled = QSizeF(_picture.size()).scaled(size(), Qt::KeepAspectRatioByExpanding);
        // The overhang is split evenly and clipped: a square picture in a 320 by 180 tile scales
        // to 320 by 320 and starts at y = -70.
        const QRectF target((width() - scaled.width()) / 2, (height() - scaled.height()) / 2, scaled.width(), scaled.height());
        painter.drawImage(target, _picture);
        if (hovered()) {
            painter.fillRect(rect(), QColor(255, 255, 255, 30));
        }
        break;
    }
    case Shown::unavailable: {
        paintChatIcon(painter, ChatIcon::hiddenPicture, QRectF(width() / 2.0 - 14, height() / 2.0 - 26, 28, 28),
                      argb(kMutedInk));
        painter.setPen(argb(kMutedInk));
        painter.setFont(theme->font(theme->textTheme.bodySmall));
        painter.drawText(QRectF(0, height() / 2.0 + 6, width(), 20), Qt::AlignCenter, QStringLiteral("媒体暂时无法读取"));
        break;
    }
    case Shown::video: {
        painter.fillRect(rect(), argb(hovered() ? 0xFF2A4A66 : 0xFF1F3A52));
        paintChatIcon(painter, ChatIcon::play, QRectF(width() / 2.0 - 24, height() / 2.0 - 34, 48, 48), Qt::white);
        QString label = QStringLiteral("在系统播放器中打开");
        // The duration is optional; when known it goes before the label, otherwise the label
        // stands alone.
        if (_durationMs) {
            label = mediaDurationLabel(std::chrono::milliseconds(*_durationMs)) + QStringLiteral(" · ") + label;
        }
        painter.setPen(Qt::white);
        painter.setFont(theme->font(theme->textTheme.bodySmall));
        painter.drawText(QRectF(0, height() / 2.0 + 20, width(), 20), Qt::AlignCenter, label);
        break;
    }
    }
}

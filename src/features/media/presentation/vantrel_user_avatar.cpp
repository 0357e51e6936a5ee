/*
 * Shows a round user picture as one of three contents: an image, a spinner while it loads, or the
 * generated default face. The decision is made in shown, and the content key, the accessible name,
 * the spinner timer and the painting all follow from it, so they agree. requestLoad asks the
 * controller for a picture when the widget appears or apply changes its source; the controller's
 * changed signal then brings a new name and a repaint. Decoded bytes, the scaled picture and the
 * default face are kept in members so that repaints, which the spinner causes often, need not
 * compute them again.
 */
#include "features/media/presentation/vantrel_user_avatar.h"

#include "design/theme/vantrel_theme.h"
#include "features/media/controllers/avatar_image_controller.h"
#include "features/media/data/avatar/avatar_image_decoding.h"
#include "features/media/presentation/low_poly_default_avatar.h"

#include <QPainter>
#include <QPainterPath>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace {

constexpr double kRingWidth = 1.0;
constexpr double kRingOpacity = 0.72;
constexpr double kLoadingOpacity = 0.65;
constexpr double kLargeSpinnerSize = 12;
constexpr double kLargeSpinnerStroke = 1.6;
constexpr double kSmallSpinnerSize = 8;
constexpr double kSmallSpinnerStroke = 1.2;
constexpr double kLargeSpinnerFromRadius = 18;
constexpr int kMinDecodeWidth = 24;
constexpr int kMaxDecodeWidth = 512;
constexpr int kSpinnerStepMs = 50;

} // namespace

QString toString(AvatarFrameStyle style)
{
    return style == AvatarFrameStyle::none ? QStringLiteral("AvatarFrameStyle.none") : QStringLiteral("AvatarFrameStyle.overlap");
}

VantrelUserAvatar::VantrelUserAvatar(Options options, QWidget *parent) : QWidget(parent), _options(std::move(options))
{
    // Created before anything else because updateAccessibility, called at the end of the
    // constructor, starts or stops this timer.
    _spinner = new QTimer(this);
    _spinner->setInterval(kSpinnerStepMs);
    connect(_spinner, &QTimer::timeout, this, [this] {
        // Twelve steps of 30 degrees at 50 ms each make one turn in 600 ms.
        _spinnerAngle = (_spinnerAngle + 30) % 360;
        update();
    });
    // Rounded up so that a fractional circle still fits: radius 20.3 needs 40.6 and gets 41.
    const int side = static_cast<int>(std::ceil(_options.radius * 2));
    setFixedSize(side, side);
    connectController();
    updateAccessibility();
}

VantrelUserAvatar::~VantrelUserAvatar() = default;

QSize VantrelUserAvatar::sizeHint() const
{
    const int side = static_cast<int>(std::ceil(_options.radius * 2));
    return {side, side};
}

void VantrelUserAvatar::apply(Options options)
{
    // Both comparisons need the old options, so they must be made before the move below replaces
    // them.
    const bool reload = options.avatarMediaId != _options.avatarMediaId || options.islandId != _options.islandId
                        || options.controller != _options.controller || options.forceDefault != _options.forceDefault;
    const bool controllerChanged = options.controller != _options.controller;
    _options = std::move(options);
    const int side = static_cast<int>(std::ceil(_options.radius * 2));
    setFixedSize(side, side);
    if (controllerChanged) {
        connectController();
    }
    // A hidden widget does not start a load here; showEvent asks for it once the widget appears.
    if (reload && isVisible()) {
        requestLoad();
    }
    updateAccessibility();
    update();
}

void VantrelUserAvatar::connectController()
{
    // Without this, a replaced controller would go on triggering updates. On the first call the
    // connection is still empty and nothing happens.
    disconnect(_controllerConnection);
    if (_options.controller) {
        _controllerConnection = connect(_options.controller.get(), &AvatarImageController::changed, this, [this] {
            updateAccessibility();
            update();
        });
    }
}

void VantrelUserAvatar::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    requestLoad();
}

void VantrelUserAvatar::requestLoad()
{
    // Supplied bytes take precedence over the media id, so no load is requested for them; nor is
    // one when the default is forced or there is no id or controller to load with.
    if (_options.forceDefault || _options.imageBytes || !_options.avatarMediaId || _options.avatarMediaId->isEmpty()
        || !_options.controller) {
        return;
    }
    _options.controller->ensureLoaded(_options.islandId, *_options.avatarMediaId);
}

// The order of the checks is the order of precedence: supplied bytes win even over forceDefault,
// then come the reasons for the default face, then the controller's state. `picture` is written
// only when the result is Content::image.
VantrelUserAvatar::Content VantrelUserAvatar::shown(QImage *picture) const
{
    if (_options.imageBytes) {
        const QImage &image = decodedBytes(*_options.imageBytes);
        if (image.isNull()) {
            return Content::defaultAvatar; // an undecodable image shows the default, not an empty circle
        }
        *picture = image;
        return Content::image;
    }
    if (_options.forceDefault || !_options.avatarMediaId || _options.avatarMediaId->isEmpty() || !_options.controller) {
        return Content::defaultAvatar;
    }
    const AvatarImageEntry entry = _options.controller->entry(*_options.avatarMediaId);
    // Loading covers two stages, the fetch here and the decoding below, so the spinner runs on
    // between them. An entry that is neither loading nor ready shows the default face.
    if (entry.status == AvatarImageStatus::loading) {
        return Content::loading;
    }
    if (entry.status != AvatarImageStatus::ready) {
        return Content::defaultAvatar;
    }
    // Decoded once per media id by the controller, off the UI thread; changed() follows.
    const AvatarPicture decoded = _options.controller->picture(*_options.avatarMediaId);
    switch (decoded.status) {
    case AvatarPictureStatus::ready:
        *picture = decoded.image;
        return Content::image;
    case AvatarPictureStatus::decoding:
        return Content::loading;
    case AvatarPictureStatus::none:
    case AvatarPictureStatus::refused:
        break;
    }
    return Content::defaultAvatar;
}

// Makes the full decision, so the first call with new bytes also decodes them; decodedBytes keeps
// the result for later calls.
VantrelUserAvatar::Content VantrelUserAvatar::content() const
{
    QImage picture;
    return shown(&picture);
}

QString VantrelUserAvatar::contentKey() const
{
    switch (content()) {
    // An image without supplied bytes, and the loading state, both require a media id, so the
    // empty fallback of value_or is not used.
    case Content::image:
        return _options.imageBytes ? QStringLiteral("user-avatar-bytes")
                                   : QStringLiteral("user-avatar-image-") + _options.avatarMediaId.value_or(QString());
    case Content::loading:
        return QStringLiteral("user-avatar-loading-") + _options.avatarMediaId.value_or(QString());
    case Content::defaultAvatar:
        break;
    }
    return QStringLiteral("user-avatar-default-") + _options.seed;
}

void VantrelUserAvatar::updateAccessibility()
{
    const Content now = content();
    const QString suffix = now == Content::image     ? QStringLiteral("的头像")
                           : now == Content::loading ? QStringLiteral("的头像正在加载")
                                                       : QStringLiteral("的默认头像");
    setAccessibleName(_options.label + suffix);
    if (now == Content::loading) {
        // Starting a running QTimer begins its interval again, so a quick series of changed
        // signals would hold up the animation without this check.
        if (!_spinner->isActive()) {
            _spinner->start();
        }
    } else {
        _spinner->stop();
    }
}

// The diameter in device pixels, within limits: radius 20 at ratio 2 gives 80, radius 10 at ratio
// 1 gives 20 and is raised to 24, and radius 300 at ratio 2 gives 1200 and is cut to 512.
int VantrelUserAvatar::decodeWidth() const
{
    return std::clamp(static_cast<int>(std::lround(devicePixelRatioF() * _options.radius * 2)), kMinDecodeWidth,
                      kMaxDecodeWidth);
}

const QImage &VantrelUserAvatar::decodedBytes(const QByteArray &bytes) const
{
    // The failure flag makes a failed decode count as a stored result too; otherwise undecodable
    // bytes would be tried again on each repaint.
    if (bytes == _decodedFrom && (!_decoded.isNull() || _decodeFailed)) {
        return _decoded;
    }
    _decodedFrom = bytes;
    AvatarDecodeResult result = decodeAvatarImage(bytes, decodeWidth());
    _decoded = result.status == AvatarDecodeStatus::decoded ? std::move(result.image) : QImage();
    _decodeFailed = _decoded.isNull();
    return _decoded;
}

// May return its argument, so the caller has to keep `picture` alive while it uses the result;
// paintEvent holds it in a local. A 512 pixel wide picture for a decode width of 80 is scaled once
// and reused.
const QImage &VantrelUserAvatar::scaledForDrawing(const QImage &picture) const
{
    const int width = decodeWidth();
    if (picture.width() <= width) {
        return picture;
    }
    // The cache key stands for the image's pixel data: copies that share it have the same key, so
    // a new QImage object alone does not cause another scaling.
    if (_scaledFrom != picture.cacheKey() || _scaledWidth != width || _scaled.isNull()) {
        _scaled = picture.scaledToWidth(width, Qt::SmoothTransformation);
        _scaledFrom = picture.cacheKey();
        _scaledWidth = width;
    }
    return _scaled;
}

void VantrelUserAvatar::paintEvent(QPaintEvent *)
{
    const auto theme = VantrelTheme::of(this);
    const VantrelColorScheme &colors = theme->colorScheme;
    const double diameter = _options.radius * 2;
    const QRectF area(0, 0, diameter, diameter);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRgb fillRgba = colors.surfaceContainerHighest.value_or(colors.surface);
    QImage picture;
    const Content showing = shown(&picture);
    const QImage *image = showing == Content::image ? &scaledForDrawing(picture) : nullptr;
    // An image that is null after scaling also ends here. The stored face already contains the
    // round background, so only the ring is left to paint.
    if (!(image && !image->isNull()) && showing != Content::loading) {
        painter.drawImage(QPointF(0, 0), defaultFace(fillRgba, theme->font(theme->textTheme.labelLarge), devicePixelRatioF()));
        paintRing(painter, colors, area);
        return;
    }
    QPainterPath circle;
    circle.addEllipse(area);
    painter.fillPath(circle, QColor::fromRgba(fillRgba));
    painter.setClipPath(circle);
    if (image && !image->isNull()) {
        // Cover the square, scaled by (d + 1) / d so that no background shows at the smoothed edge.
        const double scale = diameter > 0 ? (diameter + 1) / diameter : 1.0;
        // With diameter 40 the scale is 1.025 and the square to cover 41. A picture of 80 x 40
        // becomes 82 x 41 and is centred, so it sticks out half a pixel above and below, and the
        // clip cuts its sides.
        const QSizeF cover = QSizeF(image->size()).scaled(area.size() * scale, Qt::KeepAspectRatioByExpanding);
        const QRectF target(area.center().x() - cover.width() / 2, area.center().y() - cover.height() / 2, cover.width(),
                            cover.height());
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(target, *image);
    } else if (showing == Content::loading) {
        const bool large = _options.radius >= kLargeSpinnerFromRadius;
        const double size = large ? kLargeSpinnerSize : kSmallSpinnerSize;
        QColor primary = QColor::fromRgba(colors.primary);
        primary.setAlphaF(kLoadingOpacity);
        painter.setPen(QPen(primary, large ? kLargeSpinnerStroke : kSmallSpinnerStroke, Qt::SolidLine, Qt::RoundCap));
        const QRectF spinner(area.center().x() - size / 2, area.center().y() - size / 2, size, size);
        // Qt counts arc angles in sixteenths of a degree, counter-clockwise. The negated start
        // turns the spinner clockwise, and the span of 270 leaves a quarter open.
        painter.drawArc(spinner, -_spinnerAngle * 16, 270 * 16);
    }
    // The clip has to end first, or it would also act on the outer edge of the ring.
    painter.setClipping(false);
    paintRing(painter, colors, area);
}

const QImage &VantrelUserAvatar::defaultFace(QRgb fill, const QFont &font, qreal pixelRatio)
{
    // The key holds whatever changes the pixels. The separator keeps neighbouring fields apart:
    // without it, seed "ab" with label "c" would match seed "a" with label "bc". Seventeen digits
    // tell any two different doubles apart.
    const QString key = QStringList{_options.seed, _options.label, QString::number(_options.radius, 'g', 17),
                                    QString::number(fill), font.key(), QString::number(pixelRatio, 'g', 17)}
                            .join(QChar(0x1F));
    if (key == _defaultFaceKey && !_defaultFace.isNull()) {
        return _defaultFace;
    }
    const double diameter = _options.radius * 2;
    // Sized in device pixels, at least one: radius 20 at ratio 1.5 gives 60. The ratio set on the
    // image lets the code below draw in logical units.
    const int side = std::max(1, int(std::ceil(diameter * pixelRatio)));
    QImage face(side, side, QImage::Format_ARGB32_Premultiplied);
    face.setDevicePixelRatio(pixelRatio);
    face.fill(Qt::transparent);
    {
        const QRectF area(0, 0, diameter, diameter);
        // The painter lives in its own block so that it has finished with `face` before the image
        // is moved into the member.
        QPainter painter(&face);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath circle;
        circle.addEllipse(area);
        painter.fillPath(circle, QColor::fromRgba(fill));
        painter.setClipPath(circle);
        paintLowPolyDefaultAvatar(painter, area, _options.seed, _options.label, _options.radius, font);
    }
    _defaultFace = std::move(face);
    _defaultFaceKey = key;
    return _defaultFace;
}

void VantrelUserAvatar::paintRing(QPainter &painter, const VantrelColorScheme &colors, const QRectF &area) const
{
    if (_options.frameStyle == AvatarFrameStyle::overlap) {
        QColor ring = colors.outlineVariant ? QColor::fromRgba(*colors.outlineVariant) : QColor::fromRgba(colors.onBackground);
        ring.setAlphaF(kRingOpacity);
        painter.setPen(QPen(ring, kRingWidth));
        painter.setBrush(Qt::NoBrush);
        // A stroke is centred on its path, so the ellipse is drawn half a ring width inward: for
        // an area from 0 to 40 it runs from 0.5 to 39.5, and the ring stays inside the widget.
        painter.drawEllipse(area.adjusted(kRingWidth / 2, kRingWidth / 2, -kRingWidth / 2, -kRingWidth / 2));
    }
}

#include "features/media/presentation/vantrel_user_avatar.h"

#include "design/theme/vantrel_theme.h"
#include "features/media/controllers/avatar_image_controller.h"
#include "features/media/presentation/low_poly_default_avatar.h"

#include <QBuffer>
#include <QImageReader>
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
    _spinner = new QTimer(this);
    _spinner->setInterval(kSpinnerStepMs);
    connect(_spinner, &QTimer::timeout, this, [this] {
        _spinnerAngle = (_spinnerAngle + 30) % 360;
        update();
    });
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
    const bool reload = options.avatarMediaId != _options.avatarMediaId || options.islandId != _options.islandId
                        || options.controller != _options.controller || options.forceDefault != _options.forceDefault;
    const bool controllerChanged = options.controller != _options.controller;
    _options = std::move(options);
    const int side = static_cast<int>(std::ceil(_options.radius * 2));
    setFixedSize(side, side);
    if (controllerChanged) {
        connectController();
    }
    if (reload && isVisible()) {
        requestLoad();
    }
    updateAccessibility();
    update();
}

void VantrelUserAvatar::connectController()
{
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
    if (_options.forceDefault || _options.imageBytes || !_options.avatarMediaId || _options.avatarMediaId->isEmpty()
        || !_options.controller) {
        return;
    }
    _options.controller->ensureLoaded(_options.islandId, *_options.avatarMediaId);
}

std::optional<QByteArray> VantrelUserAvatar::shownBytes(Content *content) const
{
    if (_options.imageBytes) {
        *content = Content::image;
        return _options.imageBytes;
    }
    if (!_options.forceDefault && _options.avatarMediaId && !_options.avatarMediaId->isEmpty() && _options.controller) {
        const AvatarImageEntry entry = _options.controller->entry(*_options.avatarMediaId);
        if (entry.status == AvatarImageStatus::ready && !entry.bytes.isEmpty()) {
            *content = Content::image;
            return entry.bytes;
        }
        if (entry.status == AvatarImageStatus::loading) {
            *content = Content::loading;
            return std::nullopt;
        }
    }
    *content = Content::defaultAvatar;
    return std::nullopt;
}

VantrelUserAvatar::Content VantrelUserAvatar::content() const
{
    Content content = Content::defaultAvatar;
    const std::optional<QByteArray> bytes = shownBytes(&content);
    if (content == Content::image && bytes && decoded(*bytes).isNull()) {
        return Content::defaultAvatar; // an undecodable image shows the default, not an empty circle
    }
    return content;
}

QString VantrelUserAvatar::contentKey() const
{
    switch (content()) {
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
    const Content shown = content();
    const QString suffix = shown == Content::image     ? QStringLiteral("的头像")
                           : shown == Content::loading ? QStringLiteral("的头像正在加载")
                                                       : QStringLiteral("的默认头像");
    setAccessibleName(_options.label + suffix);
    if (shown == Content::loading) {
        if (!_spinner->isActive()) {
            _spinner->start();
        }
    } else {
        _spinner->stop();
    }
}

const QImage &VantrelUserAvatar::decoded(const QByteArray &bytes) const
{
    if (bytes == _decodedFrom && (!_decoded.isNull() || _decodeFailed)) {
        return _decoded;
    }
    _decodedFrom = bytes;
    const double diameter = _options.radius * 2;
    const int width = std::clamp(static_cast<int>(std::lround(devicePixelRatioF() * diameter)), kMinDecodeWidth, kMaxDecodeWidth);
    QBuffer buffer;
    buffer.setData(bytes);
    QImageReader reader(&buffer);
    const QSize size = reader.size();
    if (size.isValid() && size.width() > 0) {
        reader.setScaledSize(QSize(width, std::max(1, static_cast<int>(std::lround(double(size.height()) * width / size.width())))));
    }
    _decoded = reader.read();
    _decodeFailed = _decoded.isNull();
    return _decoded;
}

void VantrelUserAvatar::paintEvent(QPaintEvent *)
{
    const auto theme = VantrelTheme::of(this);
    const VantrelColorScheme &colors = theme->colorScheme;
    const double diameter = _options.radius * 2;
    const QRectF area(0, 0, diameter, diameter);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath circle;
    circle.addEllipse(area);
    const QColor fill = QColor::fromRgba(colors.surfaceContainerHighest.value_or(colors.surface));
    painter.fillPath(circle, fill);
    painter.setClipPath(circle);

    Content shown = Content::defaultAvatar;
    const std::optional<QByteArray> bytes = shownBytes(&shown);
    const QImage *image = shown == Content::image && bytes ? &decoded(*bytes) : nullptr;
    if (image && !image->isNull()) {
        // Cover the square, scaled by (d + 1) / d so that no background shows at the smoothed edge.
        const double scale = diameter > 0 ? (diameter + 1) / diameter : 1.0;
        const QSizeF cover = QSizeF(image->size()).scaled(area.size() * scale, Qt::KeepAspectRatioByExpanding);
        const QRectF target(area.center().x() - cover.width() / 2, area.center().y() - cover.height() / 2, cover.width(),
                            cover.height());
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(target, *image);
    } else if (shown == Content::loading) {
        const bool large = _options.radius >= kLargeSpinnerFromRadius;
        const double size = large ? kLargeSpinnerSize : kSmallSpinnerSize;
        QColor primary = QColor::fromRgba(colors.primary);
        primary.setAlphaF(kLoadingOpacity);
        painter.setPen(QPen(primary, large ? kLargeSpinnerStroke : kSmallSpinnerStroke, Qt::SolidLine, Qt::RoundCap));
        const QRectF spinner(area.center().x() - size / 2, area.center().y() - size / 2, size, size);
        painter.drawArc(spinner, -_spinnerAngle * 16, 270 * 16);
    } else {
        paintLowPolyDefaultAvatar(painter, area, _options.seed, _options.label, _options.radius,
                                  theme->font(theme->textTheme.labelLarge));
    }
    painter.setClipping(false);
    if (_options.frameStyle == AvatarFrameStyle::overlap) {
        QColor ring = colors.outlineVariant ? QColor::fromRgba(*colors.outlineVariant) : QColor::fromRgba(colors.onBackground);
        ring.setAlphaF(kRingOpacity);
        painter.setPen(QPen(ring, kRingWidth));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(area.adjusted(kRingWidth / 2, kRingWidth / 2, -kRingWidth / 2, -kRingWidth / 2));
    }
}

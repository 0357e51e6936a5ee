#include "design/shell/vantrel_entry_backdrop.h"

#include "base/async/pool_value.h"

#include "design/motion/vantrel_motion.h"
#include "design/theme/vantrel_colors.h"
#include "design/theme/vantrel_theme.h"
#include "design/widgets/vantrel_progress_line.h"

#include <QCoreApplication>
#include <QHash>
#include <QImageReader>
#include <QLabel>
#include <QPainter>
#include <QPaintEvent>
#include <QPixmap>
#include <QResizeEvent>

#include <memory>

namespace {

constexpr QRgb kBackdrop = 0xFFDCEFFF;
constexpr QRgb kTint = 0xFFB4D6EF;
constexpr QRgb kTitleColor = 0xFF29445F;
constexpr int kTitleSize = 20;
constexpr double kTitleLetterSpacing = 0.2;
constexpr int kWideFrom = 600;
constexpr double kWideInset = 0.07;
constexpr int kNarrowInset = 24;
constexpr int kTopInset = 24;
constexpr int kRightInset = 24;
constexpr int kTitleGap = 10;
constexpr QSize kProgressSize{64, 2};
constexpr QRgb kProgressBar = 0xFFB48745;
constexpr QRgb kProgressTrack = 0x2030465C;

// The picture as the backdrop shows it: screen-tinted. The tint works on each pixel alone, so
// tinting before the picture is scaled (without smoothing) gives the pixels tinting after would.
QImage decodeTinted(const QString &path)
{
    QImageReader reader(path);
    reader.setDecideFormatFromContent(true);
    QImage image = reader.read();
    if (image.isNull()) {
        return image;
    }
    image.convertTo(QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    painter.setCompositionMode(QPainter::CompositionMode_Screen);
    painter.fillRect(image.rect(), argb(kTint));
    return image;
}

// The backdrop at `size` logical pixels and `ratio` device pixels per pixel: the backdrop colour,
// and over it the tinted picture scaled to cover, centred, what overflows cropped. Opaque, so that
// drawing it is a plain copy of its pixels rather than a blend.
QImage composeBackdrop(const QImage &picture, QSize size, qreal ratio)
{
    QImage frame(size * ratio, QImage::Format_RGB32);
    frame.setDevicePixelRatio(ratio);
    QPainter painter(&frame);
    const QRectF area(QPointF(0, 0), QSizeF(size));
    painter.fillRect(area, argb(kBackdrop));
    if (!picture.isNull()) {
        const QSizeF scaled = QSizeF(picture.size()).scaled(area.size(), Qt::KeepAspectRatioByExpanding);
        const QRectF placed(QPointF((area.width() - scaled.width()) / 2, (area.height() - scaled.height()) / 2), scaled);
        painter.drawImage(placed, picture);
    }
    return frame;
}

// The decodes of entry pictures, one per path for the life of the application (it owns this):
// started on the global pool when the first backdrop for a path is made, so that the picture is
// ready, or nearly, by the time the first backdrop is drawn.
class EntryPictureDecodes final : public QObject {
public:
    static EntryPictureDecodes *of()
    {
        QCoreApplication *app = QCoreApplication::instance();
        if (app == nullptr) {
            return nullptr;
        }
        for (QObject *child : app->children()) {
            if (auto *found = dynamic_cast<EntryPictureDecodes *>(child)) {
                return found;
            }
        }
        return new EntryPictureDecodes(app);
    }

    void start(const QString &path)
    {
        if (!_decodes.contains(path)) {
            _decodes.insert(path, async::PoolValue<QImage>::start([path] { return decodeTinted(path); }));
        }
    }

    // The decode of the tinted picture, begun if it was not.
    std::shared_ptr<async::PoolValue<QImage>> decodeOf(const QString &path)
    {
        start(path);
        return _decodes.value(path);
    }

private:
    explicit EntryPictureDecodes(QObject *parent) : QObject(parent) {}

    QHash<QString, std::shared_ptr<async::PoolValue<QImage>>> _decodes;
};

} // namespace

VantrelEntryBackdrop::VantrelEntryBackdrop(QWidget *child, QWidget *parent, const QString &picturePath)
    : QWidget(parent), _picturePath(picturePath)
{
    // Painted opaque in full: nothing below needs drawing first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    if (EntryPictureDecodes *decodes = EntryPictureDecodes::of()) {
        decodes->start(_picturePath);
    }
    _overlay = new QWidget(this);
    _overlay->setAttribute(Qt::WA_TransparentForMouseEvents);
    _title = new QLabel(QStringLiteral("汀澜屿 Vantrel"), _overlay);
    _title->setObjectName(QStringLiteral("vantrelEntryTitle"));
    const auto theme = VantrelTheme::of(parent);
    _title->setFont(theme->font({.size = kTitleSize, .weight = 600, .letterSpacing = kTitleLetterSpacing,
                                 .height = 1.4, .color = kTitleColor}));
    QPalette palette = _title->palette();
    palette.setColor(QPalette::WindowText, argb(kTitleColor));
    _title->setPalette(palette);
    // Over the island's scene world as it starts: a moving segment there would take the GPU (or a
    // software rasteriser's threads) from the page the cover waits for.
    _progress = new VantrelProgressLine({.bar = argb(kProgressBar), .track = argb(kProgressTrack),
                                         .sweepDelayMs = VantrelProgressLine::quickWaitMs},
                                        _overlay);
    _progress->setAccessibleName(QString());
    _progress->hide();
    setChild(child);
}

int VantrelEntryBackdrop::titleLeftInset(int width)
{
    return width >= kWideFrom ? int(kWideInset * width) : kNarrowInset;
}

void VantrelEntryBackdrop::setChild(QWidget *child)
{
    delete _child;
    _child = child;
    if (child != nullptr) {
        child->setParent(this);
        child->setGeometry(rect());
        child->show();
    }
    _overlay->raise();
}

void VantrelEntryBackdrop::setShowProgress(bool show)
{
    _showProgress = show;
    layoutOverlay();
}

void VantrelEntryBackdrop::showEvent(QShowEvent *event)
{
    layoutOverlay();
    prepareComposed();
    QWidget::showEvent(event);
}

void VantrelEntryBackdrop::resizeEvent(QResizeEvent *event)
{
    if (_child != nullptr) {
        _child->setGeometry(rect());
    }
    layoutOverlay();
    if (isVisible()) {
        prepareComposed();
    }
    QWidget::resizeEvent(event);
}

void VantrelEntryBackdrop::layoutOverlay()
{
    _overlay->setGeometry(rect());
    const int left = titleLeftInset(width());
    const int titleHeight = _title->sizeHint().height();
    _title->setGeometry(left, kTopInset, std::max(0, width() - left - kRightInset), titleHeight);
    _progress->setGeometry(left, kTopInset + titleHeight + kTitleGap, kProgressSize.width(), kProgressSize.height());
    if (VantrelMotion::isReduced(this)) {
        _progress->setValue(1.0);
    } else {
        _progress->setIndeterminate();
    }
    _progress->setVisible(_showProgress);
    _overlay->raise();
}

std::shared_ptr<async::PoolValue<QImage>> VantrelEntryBackdrop::decode() const
{
    EntryPictureDecodes *decodes = EntryPictureDecodes::of();
    return decodes ? decodes->decodeOf(_picturePath)
                   : async::PoolValue<QImage>::start([path = _picturePath] { return decodeTinted(path); });
}

QImage VantrelEntryBackdrop::picture() const
{
    return decode()->take();
}

void VantrelEntryBackdrop::prepareComposed()
{
    const QSize pixels = size() * devicePixelRatioF();
    if (size().isEmpty() || (_painted.size() == pixels && !_painted.isNull())) {
        return;
    }
    _composing.start(pixels, [decode = decode(), logical = size(), ratio = devicePixelRatioF()] {
        return composeBackdrop(decode->take(), logical, ratio);
    });
}

const QPixmap &VantrelEntryBackdrop::painted()
{
    const QSize pixels = size() * devicePixelRatioF();
    if (_painted.size() != pixels || _painted.isNull()) {
        // In the screen's own format, once per size: every repaint after is a copy of pixels.
        _painted = QPixmap::fromImage(
            _composing.take(pixels, [&] { return composeBackdrop(picture(), size(), devicePixelRatioF()); }));
        ++_paintedBuilds;
    }
    return _painted;
}

void VantrelEntryBackdrop::paintEvent(QPaintEvent *event)
{
    if (size().isEmpty()) {
        return;
    }
    QPainter painter(this);
    const QPixmap &frame = painted();
    const qreal ratio = frame.devicePixelRatio();
    // Only the dirty rectangles, each on its own: the progress lines and the card dirty small
    // areas far apart, whose bounding rectangle would be most of the window.
    for (const QRect &dirty : event->region()) {
        painter.drawPixmap(QRectF(dirty), frame, QRectF(QPointF(dirty.topLeft()) * ratio, QSizeF(dirty.size()) * ratio));
    }
}

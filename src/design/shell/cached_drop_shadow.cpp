#include "design/shell/cached_drop_shadow.h"

#include <QEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPixmapCache>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// Lines blurred side by side: a running sum is one long chain of dependent additions, and
// several independent chains keep the processor busy where one would leave it waiting.
constexpr int kLinesAtOnce = 8;

// One pass of a running-sum box blur over kLinesAtOnce lines of `length` values, through
// `scratch`. The count is fixed so that the sums stay in registers.
void boxBlurLines(float *const *lines, int length, int radius, std::vector<float> &scratch)
{
    const float scale = 1.0f / float(2 * radius + 1);
    const float *copies[kLinesAtOnce];
    float sums[kLinesAtOnce] = {};
    for (int l = 0; l < kLinesAtOnce; ++l) {
        float *copy = scratch.data() + std::ptrdiff_t(l) * length;
        std::copy(lines[l], lines[l] + length, copy);
        copies[l] = copy;
        for (int i = 0; i <= std::min(radius, length - 1); ++i) {
            sums[l] += copy[i];
        }
    }
    for (int i = 0; i < length; ++i) {
        const int leaving = i - radius;
        const int entering = i + radius + 1;
#pragma GCC unroll 8
        for (int l = 0; l < kLinesAtOnce; ++l) {
            lines[l][i] = sums[l] * scale;
        }
        if (leaving >= 0) {
#pragma GCC unroll 8
            for (int l = 0; l < kLinesAtOnce; ++l) {
                sums[l] -= copies[l][leaving];
            }
        }
        if (entering < length) {
#pragma GCC unroll 8
            for (int l = 0; l < kLinesAtOnce; ++l) {
                sums[l] += copies[l][entering];
            }
        }
    }
}

// `passes` box blurs along every row of a width x height mask, a few rows at a time through all
// passes while they are in cache.
void blurRows(std::vector<float> &mask, int width, int height, int radius, int passes)
{
    if (radius <= 0) {
        return;
    }
    std::vector<float> scratch(static_cast<std::size_t>(width) * kLinesAtOnce);
    std::vector<float> spare(static_cast<std::size_t>(width)); // stands in for rows past the end
    float *lines[kLinesAtOnce];
    for (int y = 0; y < height; y += kLinesAtOnce) {
        for (int l = 0; l < kLinesAtOnce; ++l) {
            lines[l] = y + l < height ? mask.data() + std::ptrdiff_t(y + l) * width : spare.data();
        }
        for (int pass = 0; pass < passes; ++pass) {
            boxBlurLines(lines, width, radius, scratch);
        }
    }
}

std::vector<float> transposed(const std::vector<float> &mask, int width, int height)
{
    std::vector<float> out(mask.size());
    constexpr int tile = 32;
    for (int y0 = 0; y0 < height; y0 += tile) {
        for (int x0 = 0; x0 < width; x0 += tile) {
            for (int y = y0; y < std::min(y0 + tile, height); ++y) {
                for (int x = x0; x < std::min(x0 + tile, width); ++x) {
                    out[std::size_t(x) * std::size_t(height) + std::size_t(y)] =
                        mask[std::size_t(y) * std::size_t(width) + std::size_t(x)];
                }
            }
        }
    }
    return out;
}

} // namespace

CachedDropShadow::CachedDropShadow(QWidget *target, Look look) : _target(target), _look(std::move(look))
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    target->installEventFilter(this);
    connect(target, &QObject::destroyed, this, &QObject::deleteLater);
    follow();
}

CachedDropShadow::~CachedDropShadow()
{
    if (_target) {
        _target->removeEventFilter(this);
    }
}

int CachedDropShadow::margin(const Look &look)
{
    // Three box passes reach three box radii (half the blur radius each) beyond the card.
    return int(std::ceil(look.blurRadius * 1.5));
}

QImage CachedDropShadow::render(QSize size, const Look &look)
{
    const int room = margin(look);
    const int width = size.width() + 2 * room;
    const int height = size.height() + 2 * room;
    QImage shape(width, height, QImage::Format_Alpha8);
    shape.fill(0);
    {
        QPainter painter(&shape);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(room, room, size.width(), size.height()), look.cornerRadius, look.cornerRadius);
        painter.fillPath(path, Qt::black);
    }
    std::vector<float> mask(std::size_t(width) * std::size_t(height));
    for (int y = 0; y < height; ++y) {
        const uchar *row = shape.constScanLine(y);
        for (int x = 0; x < width; ++x) {
            mask[std::size_t(y) * std::size_t(width) + std::size_t(x)] = float(row[x]) / 255.0f;
        }
    }
    // Three box blurs approximate a Gaussian of about half the blur radius: all three along the
    // rows, then along the columns of the transposed mask (the passes commute).
    const int box = int(std::lround(look.blurRadius / 2));
    blurRows(mask, width, height, box, 3);
    std::vector<float> columns = transposed(mask, width, height);
    blurRows(columns, height, width, box, 3);
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    const float alpha = float(look.color.alphaF());
    QRgb shades[256];
    for (int level = 0; level < 256; ++level) {
        shades[level] = qPremultiply(qRgba(look.color.red(), look.color.green(), look.color.blue(), level));
    }
    // Along the transposed rows, so the blurred values are read in order.
    uchar *bits = image.bits();
    const qsizetype stride = image.bytesPerLine();
    for (int x = 0; x < width; ++x) {
        const float *column = columns.data() + std::ptrdiff_t(x) * height;
        for (int y = 0; y < height; ++y) {
            const int level = std::clamp(int(std::lround(column[y] * alpha * 255.0f)), 0, 255);
            reinterpret_cast<QRgb *>(bits + y * stride)[x] = shades[level];
        }
    }
    return image;
}

bool CachedDropShadow::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == _target) {
        switch (event->type()) {
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::Show:
        case QEvent::Hide:
        case QEvent::ParentChange:
        case QEvent::ZOrderChange:
            follow();
            break;
        default:
            break;
        }
    }
    return false;
}

void CachedDropShadow::follow()
{
    QWidget *target = _target.data();
    QWidget *host = target ? target->parentWidget() : nullptr;
    if (host == nullptr) {
        hide();
        if (parentWidget() != nullptr) {
            setParent(nullptr);
        }
        return; // a card without a parent has no shadow (and this never becomes a window)
    }
    if (parentWidget() != host) {
        setParent(host);
    }
    const int room = margin(_look);
    const QRect box = target->geometry().translated(_look.offset.toPoint()).adjusted(-room, -room, room, room);
    if (geometry() != box) {
        setGeometry(box);
    }
    stackUnder(target);
    setVisible(target->isVisibleTo(host));
    // Only for a card on screen: hidden pages and cards still being laid out would have images
    // made for nothing.
    if (target->isVisible()) {
        prepare();
    }
}

QString CachedDropShadow::cacheKey(QSize size) const
{
    return QStringLiteral("vantrel-card-shadow:%1x%2:%3:%4:%5")
        .arg(size.width())
        .arg(size.height())
        .arg(_look.color.rgba(), 0, 16)
        .arg(_look.blurRadius)
        .arg(_look.cornerRadius);
}

void CachedDropShadow::prepare()
{
    const QSize size = _target ? _target->size() : QSize();
    if (size.isEmpty() || (_imageSize == size && !_image.isNull()) || QPixmapCache::find(cacheKey(size), nullptr)) {
        return;
    }
    _making.start(size, [size, look = _look] { return render(size, look); });
}

void CachedDropShadow::paintEvent(QPaintEvent *event)
{
    if (!_target) {
        return;
    }
    const QSize size = _target->size();
    if (_image.isNull() || _imageSize != size) {
        const QString key = cacheKey(size);
        if (!QPixmapCache::find(key, &_image)) {
            _image = QPixmap::fromImage(_making.take(size, [&] { return render(size, _look); }));
            QPixmapCache::insert(key, _image);
        }
        _making.drop();
        _imageSize = size;
        ++_renders;
    }
    QPainter painter(this);
    painter.setClipRegion(event->region());
    painter.drawPixmap(0, 0, _image);
}

#include "design/shell/cached_drop_shadow.h"

#include <QEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPixmapCache>

#include <algorithm>
#include <array>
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

using BoxRadii = std::array<int, 3>;

// Three box blurs of `radii` along every row of a width x height mask, a few rows at a time
// through all passes while they are in cache.
void blurRows(std::vector<float> &mask, int width, int height, const BoxRadii &radii)
{
    std::vector<float> scratch(static_cast<std::size_t>(width) * kLinesAtOnce);
    std::vector<float> spare(static_cast<std::size_t>(width)); // stands in for rows past the end
    float *lines[kLinesAtOnce];
    for (int y = 0; y < height; y += kLinesAtOnce) {
        for (int l = 0; l < kLinesAtOnce; ++l) {
            lines[l] = y + l < height ? mask.data() + std::ptrdiff_t(y + l) * width : spare.data();
        }
        for (const int radius : radii) {
            if (radius > 0) {
                boxBlurLines(lines, width, radius, scratch);
            }
        }
    }
}

// The three box radii, in pixels of a mask made every `step` pixels, whose blur spreads as far as
// three boxes of `box` pixels at full resolution. A box of w samples spreads (variance) by
// (w*w - 1) / 12 samples squared; the coarse mask's sampling adds (step*step - 1) / 12 on the way
// down and step*step / 6 on the way up (bilinear).
BoxRadii coarseRadii(int box, int step)
{
    if (step == 1) {
        return {box, box, box};
    }
    const auto spread = [](double samples) { return (samples * samples - 1) / 12; };
    const double target = 3 * spread(2 * box + 1) - spread(step) - double(step * step) / 6;
    const int r = int(std::lround(double(box) / step));
    BoxRadii best{r, r, r};
    double bestError = 1e300;
    for (const int base : {r, r + 1}) {
        for (int shorter = 0; shorter < 3; ++shorter) {
            BoxRadii radii{base, base, base};
            for (int i = 0; i < shorter; ++i) {
                radii[std::size_t(2 - i)] = std::max(0, base - 1);
            }
            double spreads = 0;
            for (const int radius : radii) {
                spreads += double(step * step) * spread(2 * radius + 1);
            }
            if (const double error = std::abs(spreads - target); error < bestError) {
                bestError = error;
                best = radii;
            }
        }
    }
    return best;
}

// Where a pixel of a line of `length` finds its value along a coarse line of `samples` values
// taken every `step` pixels, each at its middle: between two samples, so much of the way.
struct Tap {
    int first;
    int second;
    float weight;
};

std::vector<Tap> taps(int length, int samples, int step)
{
    std::vector<Tap> out(static_cast<std::size_t>(length));
    for (int i = 0; i < length; ++i) {
        const double at = std::clamp((i + 0.5) / step - 0.5, 0.0, double(samples - 1));
        const int first = std::min(int(at), samples - 1);
        out[std::size_t(i)] = {first, std::min(first + 1, samples - 1), float(at - first)};
    }
    return out;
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

int CachedDropShadow::resolutionStep(const Look &look)
{
    // A wide blur has no detail finer than several pixels: made at a coarser resolution and
    // scaled up, it is the same shadow within two levels, for a fraction of the work.
    return look.blurRadius >= 32 ? 4 : look.blurRadius >= 16 ? 2 : 1;
}

QImage CachedDropShadow::render(QSize size, const Look &look, int step)
{
    if (step <= 0) {
        step = resolutionStep(look);
    }
    const int room = margin(look);
    const int width = size.width() + 2 * room;
    const int height = size.height() + 2 * room;
    // The mask covers the image in whole steps; what lies past its edge is cut off at the end.
    const int maskWidth = (width + step - 1) / step;
    const int maskHeight = (height + step - 1) / step;
    QImage shape(maskWidth, maskHeight, QImage::Format_Alpha8);
    shape.fill(0);
    {
        QPainter painter(&shape);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.scale(1.0 / step, 1.0 / step);
        QPainterPath path;
        path.addRoundedRect(QRectF(room, room, size.width(), size.height()), look.cornerRadius, look.cornerRadius);
        painter.fillPath(path, Qt::black);
    }
    std::vector<float> mask(std::size_t(maskWidth) * std::size_t(maskHeight));
    for (int y = 0; y < maskHeight; ++y) {
        const uchar *row = shape.constScanLine(y);
        for (int x = 0; x < maskWidth; ++x) {
            mask[std::size_t(y) * std::size_t(maskWidth) + std::size_t(x)] = float(row[x]) / 255.0f;
        }
    }
    // Three box blurs approximate a Gaussian of about half the blur radius: all three along the
    // rows, then along the columns of the transposed mask (the passes commute).
    const BoxRadii radii = coarseRadii(int(std::lround(look.blurRadius / 2)), step);
    blurRows(mask, maskWidth, maskHeight, radii);
    std::vector<float> columns = transposed(mask, maskWidth, maskHeight);
    blurRows(columns, maskHeight, maskWidth, radii);
    // Back in rows, then scaled up bilinearly row by row: each of the image's rows is taken
    // between its two nearest coarse rows, and each pixel between its two nearest samples.
    const std::vector<float> blurred = transposed(columns, maskHeight, maskWidth);
    const std::vector<Tap> downTaps = taps(height, maskHeight, step);
    const std::vector<Tap> acrossTaps = taps(width, maskWidth, step);
    std::vector<float> line(static_cast<std::size_t>(maskWidth));
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    const float levels = float(look.color.alphaF()) * 255.0f;
    QRgb shades[256];
    for (int level = 0; level < 256; ++level) {
        shades[level] = qPremultiply(qRgba(look.color.red(), look.color.green(), look.color.blue(), level));
    }
    for (int y = 0; y < height; ++y) {
        const Tap &down = downTaps[std::size_t(y)];
        const float *above = blurred.data() + std::ptrdiff_t(down.first) * maskWidth;
        const float *below = blurred.data() + std::ptrdiff_t(down.second) * maskWidth;
        for (int x = 0; x < maskWidth; ++x) {
            line[std::size_t(x)] = (above[x] + (below[x] - above[x]) * down.weight) * levels;
        }
        auto *out = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const Tap &across = acrossTaps[std::size_t(x)];
            const float left = line[std::size_t(across.first)];
            const float value = left + (line[std::size_t(across.second)] - left) * across.weight;
            // The blurred mask lies in [0, 1]: adding a half and truncating rounds it.
            out[x] = shades[std::clamp(int(value + 0.5f), 0, 255)];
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

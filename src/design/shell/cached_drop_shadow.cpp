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

// One pass of a running-sum box blur over the alpha mask, along rows or columns.
void boxBlur(std::vector<float> &mask, int width, int height, int radius, bool alongRows)
{
    if (radius <= 0) {
        return;
    }
    const int lines = alongRows ? height : width;
    const int length = alongRows ? width : height;
    const int step = alongRows ? 1 : width;
    const float scale = 1.0f / float(2 * radius + 1);
    std::vector<float> line(std::size_t(length), 0.0f);
    for (int l = 0; l < lines; ++l) {
        float *start = mask.data() + (alongRows ? std::ptrdiff_t(l) * width : l);
        for (int i = 0; i < length; ++i) {
            line[std::size_t(i)] = start[std::ptrdiff_t(i) * step];
        }
        float sum = 0;
        for (int i = -radius; i <= radius; ++i) {
            if (i >= 0 && i < length) {
                sum += line[std::size_t(i)];
            }
        }
        for (int i = 0; i < length; ++i) {
            start[std::ptrdiff_t(i) * step] = sum * scale;
            const int leaving = i - radius;
            const int entering = i + radius + 1;
            if (leaving >= 0) {
                sum -= line[std::size_t(leaving)];
            }
            if (entering < length) {
                sum += line[std::size_t(entering)];
            }
        }
    }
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
    // Three box blurs approximate a Gaussian of about half the blur radius.
    const int box = int(std::lround(look.blurRadius / 2));
    for (int pass = 0; pass < 3; ++pass) {
        boxBlur(mask, width, height, box, true);
        boxBlur(mask, width, height, box, false);
    }
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    const float alpha = float(look.color.alphaF());
    for (int y = 0; y < height; ++y) {
        auto *row = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const float a = mask[std::size_t(y) * std::size_t(width) + std::size_t(x)] * alpha;
            row[x] = qPremultiply(qRgba(look.color.red(), look.color.green(), look.color.blue(),
                                        std::clamp(int(std::lround(a * 255.0f)), 0, 255)));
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
}

void CachedDropShadow::paintEvent(QPaintEvent *event)
{
    if (!_target) {
        return;
    }
    const QSize size = _target->size();
    if (_image.isNull() || _imageSize != size) {
        const QString key = QStringLiteral("vantrel-card-shadow:%1x%2:%3:%4:%5")
                                .arg(size.width())
                                .arg(size.height())
                                .arg(_look.color.rgba(), 0, 16)
                                .arg(_look.blurRadius)
                                .arg(_look.cornerRadius);
        if (!QPixmapCache::find(key, &_image)) {
            _image = QPixmap::fromImage(render(size, _look));
            QPixmapCache::insert(key, _image);
        }
        _imageSize = size;
        ++_renders;
    }
    QPainter painter(this);
    painter.setClipRegion(event->region());
    painter.drawPixmap(0, 0, _image);
}

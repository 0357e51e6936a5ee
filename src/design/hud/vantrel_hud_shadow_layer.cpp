/*
 * Paints the shadows of floating pieces from one image per piece size. setPieces() begins the
 * images that are lacking and asks for a repaint; paintEvent() gets each one through shadowFor(),
 * which takes the begun result or renders on the spot. _making holds work not yet used and _images
 * the finished images, under the same size key.
 */
#include "design/hud/vantrel_hud_shadow_layer.h"

#include "base/async/pool_value.h"
#include "design/hud/hud_surface_visuals.h"
#include "design/hud/vantrel_hud_surface.h"
#include "design/shell/cached_drop_shadow.h"

#include <QPaintEvent>
#include <QPainter>

namespace {

constexpr int kMaxCachedSizes = 16;

const HudShadow &surfaceShadow()
{
    return HudSurfaceVisuals::resolve(VantrelHudSurfaceStyle::navigation).shadows[0];
}

CachedDropShadow::Look look()
{
    const HudShadow &shadow = surfaceShadow();
    return {QColor::fromRgba(shadow.color), shadow.offset, shadow.blurRadius, VantrelHudSurface::cornerRadius};
}

// The shadow's spread (negative: it starts inside the piece).
int inset()
{
    return int(-surfaceShadow().spread);
}

// The shadow of a piece of `size`: the surface's rounded rectangle, its spread taken in.
QImage shadowImageOf(QSize size)
{
    // With an inset of 8, a piece of 100 by 60 gives 84 by 44; a piece narrower than twice the
    // inset still gets 1 px.
    const QSize shrunk(std::max(1, size.width() - 2 * inset()), std::max(1, size.height() - 2 * inset()));
    return CachedDropShadow::render(shrunk, look());
}

quint64 keyOf(QSize size)
{
    return (quint64(quint32(size.width())) << 32) | quint32(size.height());
}

} // namespace

VantrelHudShadowLayer::VantrelHudShadowLayer(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("hud-shadow-layer"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
}

QMargins VantrelHudShadowLayer::reach()
{
    // The image's margin surrounds a rectangle that starts inside the piece. A margin of 30, an
    // inset of 8 and an offset of (0, 12) reach 22 left and right, 10 above and 34 below.
    const int margin = CachedDropShadow::margin(look()) - inset();
    const QPointF offset = surfaceShadow().offset;
    return {margin - int(offset.x()), margin - int(offset.y()), margin + int(offset.x()), margin + int(offset.y())};
}

void VantrelHudShadowLayer::setPieces(const QList<QRectF> &pieces)
{
    if (pieces == _pieces) {
        return;
    }
    _pieces = pieces;
    // Begun for the sizes shown now; what was begun for sizes no longer shown is let go.
    QHash<quint64, std::shared_ptr<async::PoolValue<QImage>>> making;
    for (const QRectF &piece : std::as_const(_pieces)) {
        const QSize size = piece.toAlignedRect().size();
        const quint64 key = keyOf(size);
        if (size.isEmpty() || _images.contains(key) || making.contains(key)) {
            continue;
        }
        // Work begun for a size that is still shown is carried over, not started again.
        making.insert(key, _making.contains(key) ? _making.value(key)
                                                 : async::PoolValue<QImage>::start([size] { return shadowImageOf(size); }));
    }
    _making = std::move(making);
    update();
}

// The reference holds until the next call, which may clear or grow the hash, so paintEvent() draws
// each image before asking for another.
const QImage &VantrelHudShadowLayer::shadowFor(QSize size)
{
    const quint64 key = keyOf(size);
    auto found = _images.find(key);
    if (found == _images.end()) {
        if (_images.size() >= kMaxCachedSizes) {
            _images.clear(); // a piece that animates its size takes many; keep the latest few
        }
        // Null when nothing was begun, as for a shown piece whose image went in an earlier clear.
        if (const auto begun = _making.take(key)) {
            found = _images.insert(key, begun->take());
        } else {
            found = _images.insert(key, shadowImageOf(size));
        }
    }
    return found.value();
}

void VantrelHudShadowLayer::paintEvent(QPaintEvent *)
{
    if (size().isEmpty()) {
        return;
    }
    QPainter painter(this);
    const int margin = CachedDropShadow::margin(look());
    const QPointF offset = surfaceShadow().offset;
    for (const QRectF &piece : std::as_const(_pieces)) {
        const QRect rect = piece.toAlignedRect();
        if (rect.width() <= 0 || rect.height() <= 0) {
            continue;
        }
        const QImage &image = shadowFor(rect.size());
        // With left 100, inset 8, margin 30 and no offset the image starts at 78, the 22 px that
        // reach() gives.
        painter.drawImage(QPointF(rect.left() + inset() - margin + offset.x(), rect.top() + inset() - margin + offset.y()),
                          image);
    }
}

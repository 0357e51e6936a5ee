/*
 * Renders a label's text once into an image, a blurred dark copy under white glyphs, so that later
 * draws only blit it. forLabel() looks a text up and builds its painter on a miss. The hash finds
 * painters and the list orders their texts by use; both hold the same texts, so whatever adds or
 * drops one must do so in both.
 */
#include "features/island_scene_model/game/layers/scene_character_label_cache.h"

#include "features/island_scene_model/runtime/visuals/scene_soft_blur.h"

#include <QFont>
#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

namespace {

// In logical pixels: sigma is 0.57735 * 3 + 0.5 = 2.23, doubled to 4.46 for the image's denser
// pixels.
constexpr double shadowBlurRadius = 3;
// Room on each side for the shadow to fade out; paint() shifts the image back by it.
constexpr int margin = 5;
constexpr qreal pixelRatio = 2;

QFont labelFont()
{
    QFont font;
    font.setPixelSize(10);
    font.setWeight(QFont::DemiBold);
    return font;
}

} // namespace

SceneCharacterLabelPainter::SceneCharacterLabelPainter(const QString &text)
    : _text(text)
{
    const QFont font = labelFont();
    const QFontMetricsF metrics(font);
    // One line: breaks of any kind are shown as spaces, then the line is elided to its width.
    QString line = text;
    for (QChar &c : line) {
        if (c == u'\n' || c == u'\r' || c == u'\t' || c == QChar::LineSeparator || c == QChar::ParagraphSeparator) {
            c = u' ';
        }
    }
    _shown = metrics.elidedText(line, Qt::ElideRight, maximumWidth);
    // Holds the reported width to the limit even if the elided line measures slightly more.
    _width = std::min(metrics.horizontalAdvance(_shown), maximumWidth);
    _height = metrics.height();

    // A 40 by 12 text gives (40 + 10) * 2 = 100 by (12 + 10) * 2 = 44 pixels; rounding up keeps
    // fractional edges.
    const QSize pixels(int(std::ceil((_width + 2 * margin) * pixelRatio)), int(std::ceil((_height + 2 * margin) * pixelRatio)));
    QImage shadow(pixels, QImage::Format_ARGB32_Premultiplied);
    shadow.fill(Qt::transparent);
    {
        QPainter p(&shadow);
        p.scale(pixelRatio, pixelRatio);
        p.setFont(font);
        p.setPen(QColor(0, 0, 0, 0xCC));
        // drawText() takes the baseline, hence the ascent.
        p.drawText(QPointF(margin, margin + metrics.ascent()), _shown);
    }
    // A blur radius r corresponds to a Gaussian sigma of about 0.577 r + 0.5.
    softBlurImage(shadow, (0.57735 * shadowBlurRadius + 0.5) * pixelRatio);
    _image = shadow;
    {
        QPainter p(&_image);
        p.scale(pixelRatio, pixelRatio);
        p.setFont(font);
        p.setPen(Qt::white);
        p.drawText(QPointF(margin, margin + metrics.ascent()), _shown);
    }
    // Set only after drawing: the painters above scale by hand, and an earlier ratio would scale
    // them twice.
    _image.setDevicePixelRatio(pixelRatio);
}

void SceneCharacterLabelPainter::paint(QPainter &canvas, QPointF topLeft) const
{
    // The label is laid out at twice the pixels; on a 1x canvas it is filtered down, not sampled.
    canvas.save();
    canvas.setRenderHint(QPainter::SmoothPixmapTransform);
    canvas.drawImage(topLeft - QPointF(margin, margin), _image);
    canvas.restore();
}

SceneCharacterLabelPainterPtr SceneCharacterLabelCache::forLabel(const QString &text)
{
    if (const auto it = _painters.constFind(text); it != _painters.constEnd()) {
        _order.removeOne(text);
        _order.append(text);
        return *it;
    }
    auto painter = std::make_shared<const SceneCharacterLabelPainter>(text);
    _painters.insert(text, painter);
    _order.append(text);
    // The newest text is last, so it survives; an evicted painter lives on while a caller holds
    // its pointer.
    while (_order.size() > capacity) {
        _painters.remove(_order.takeFirst());
    }
    return painter;
}

void SceneCharacterLabelCache::retainLabels(const QSet<QString> &texts)
{
    for (auto it = _order.begin(); it != _order.end();) {
        if (texts.contains(*it)) {
            ++it;
        } else {
            // Before the erase, which invalidates the key `it` points to.
            _painters.remove(*it);
            it = _order.erase(it);
        }
    }
}

void SceneCharacterLabelCache::dispose()
{
    _painters.clear();
    _order.clear();
}

#pragma once

// CachedDropShadow: the soft shadow of a card, painted behind the card by a sibling widget from
// an image made once per card size and look (shared by every card of that size and look through
// Qt's pixmap cache: the start-up cover and the pages below it show the same cards), on a worker
// from the moment the card takes the size, so that it is ready or nearly when first drawn. Repaints inside the card (the progress line of a loading
// card moves on every animation tick) leave the shadow alone, where a QGraphicsDropShadowEffect
// on the card would render the card offscreen and blur it again on each of them.
//
//   new CachedDropShadow(card, {.color = argb(0x1F375B64), .offset = {0, 12}, .blurRadius = 40,
//                               .cornerRadius = 16});
//
// The shadow is a child of the card's parent, stacked just below the card; it follows the card's
// geometry, visibility, stacking and parent, and goes with the card. A card without a parent has
// no shadow.

#include "base/async/pool_value.h"

#include <QColor>
#include <QImage>
#include <QPixmap>
#include <QPointF>
#include <QPointer>
#include <QSize>
#include <QWidget>

class CachedDropShadow final : public QWidget {
    Q_OBJECT

public:
    struct Look {
        QColor color;
        QPointF offset;
        double blurRadius = 0;
        double cornerRadius = 0;
    };

    CachedDropShadow(QWidget *target, Look look);
    ~CachedDropShadow() override;

    // The shadow of a card of `size`: the card's rounded rectangle in the shadow colour, blurred,
    // with `margin(look)` of room on every side. It is blurred at a coarser resolution, every
    // `step` pixels, and scaled up (0: `resolutionStep(look)`, 1: at full resolution).
    [[nodiscard]] static QImage render(QSize size, const Look &look, int step = 0);
    [[nodiscard]] static int resolutionStep(const Look &look);
    [[nodiscard]] static int margin(const Look &look);
    // How many times this shadow took an image for a new card size.
    [[nodiscard]] int renderCount() const { return _renders; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void follow();
    // Starts making the image for the card's size on a worker, unless it is made or cached.
    void prepare();
    [[nodiscard]] QString cacheKey(QSize size) const;

    QPointer<QWidget> _target;
    Look _look;
    QPixmap _image;
    QSize _imageSize;
    async::PoolMakingFor<QSize, QImage> _making;
    int _renders = 0;
};

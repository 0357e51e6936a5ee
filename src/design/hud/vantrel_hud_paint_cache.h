#pragma once

// VantrelHudPaintCache: draws a HUD piece that floats over an animated scene (the top lane, the
// rail, the notice lane, a badge) from a pixmap of its last painting, so that a frame of the scene
// beneath repaints none of the piece's widgets: the frame blends the pixmap. The piece is painted
// again, whole, once anything in it asks for a repaint (an update() of the piece or of any widget
// inside it, a child shown, hidden or moved), and when it moves, is resized or meets another
// pixel ratio.
//
//   VantrelHudPaintCache::install(rail);
//
// The piece keeps its widgets, their input and their accessibility: only their painting is kept.
// A piece that changes on every frame (an animation inside it) is drawn straight until it rests.

#include <QGraphicsEffect>
#include <QPixmap>
#include <QPointer>
#include <QTimer>
#include <QTransform>

class QWidget;

class VantrelHudPaintCache final : public QGraphicsEffect {
    Q_OBJECT

public:
    // A piece that changes with every frame (an animation inside it) gains nothing from a pixmap
    // and would pay for painting it on top: after this many changed frames in a row it is drawn
    // straight, and tried in a pixmap again every `retryEvery` frames.
    static constexpr int changedInARowLimit = 3;
    static constexpr int retryEvery = 8;
    // A piece animating with a widget inside that has an effect of its own is drawn without the
    // cache for this long, then tried again.
    static constexpr std::chrono::milliseconds stepAsideFor{400};

    explicit VantrelHudPaintCache(QObject *parent = nullptr);

    // Sets a cache as the widget's effect (the widget owns it) and returns it.
    static VantrelHudPaintCache *install(QWidget *widget);

    // How many times the piece has been painted into the pixmap.
    [[nodiscard]] int paintings() const { return _paintings; }
    // Whether the piece is drawn straight for now (it changed on each of its last frames).
    [[nodiscard]] bool drawsStraight() const
    {
        return _changedInARow > changedInARowLimit && _changedInARow % retryEvery != 0;
    }

protected:
    void draw(QPainter *painter) override;

private:
    [[nodiscard]] bool nestedEffectInside() const;
    void stepAside();

    QPointer<QWidget> _widget;
    // While stepped aside (an animation inside next to an effect of its own): when to try again.
    QTimer _resume;
    QPixmap _pixmap;
    QPoint _offset;
    QTransform _transform;
    int _paintings = 0;
    int _changedInARow = 0;
};

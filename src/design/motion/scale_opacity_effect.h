#pragma once

// ScaleOpacityEffect: draws a widget at an opacity, scaled about an anchor and shifted by a
// fraction of its own size. The motion components animate these three values; the widget
// itself is not re-laid out or rebuilt while they change.

#include <QGraphicsEffect>
#include <QPointF>

class ScaleOpacityEffect final : public QGraphicsEffect {
    Q_OBJECT

public:
    explicit ScaleOpacityEffect(QObject *parent = nullptr);

    void setScale(double scale);
    void setOpacity(double opacity);
    // The shift as a fraction of the widget's width and height.
    void setFractionalOffset(QPointF offset);
    void setAnchor(Qt::Alignment anchor);

    [[nodiscard]] double scale() const { return _scale; }
    [[nodiscard]] double opacity() const { return _opacity; }
    [[nodiscard]] QPointF fractionalOffset() const { return _offset; }

protected:
    void draw(QPainter *painter) override;

private:
    double _scale = 1;
    double _opacity = 1;
    QPointF _offset;
    Qt::Alignment _anchor = Qt::AlignCenter;
};

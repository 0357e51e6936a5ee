#pragma once

// A window painted in four known colours, one to each quadrant, for the capture tests to find on
// their display, capture and read back.

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QWidget>

namespace webrtc::test {

inline const QColor kQuadrants[4] = {QColor(230, 20, 20), QColor(20, 200, 40), QColor(30, 40, 230), QColor(240, 220, 30)};

class PatternWindow final : public QWidget {
public:
    static inline const QString kTitle = QStringLiteral("Vantrel capture pattern");

    PatternWindow()
    {
        setWindowTitle(kTitle);
        setFixedSize(640, 360);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        const int w = width() / 2;
        const int h = height() / 2;
        painter.fillRect(0, 0, w, h, kQuadrants[0]);
        painter.fillRect(w, 0, width() - w, h, kQuadrants[1]);
        painter.fillRect(0, h, w, height() - h, kQuadrants[2]);
        painter.fillRect(w, h, width() - w, height() - h, kQuadrants[3]);
    }
};

// The colour at a fraction of the image's width and height.
inline QColor colourAt(const QImage &image, double fx, double fy)
{
    return QColor(image.pixel(static_cast<int>(image.width() * fx), static_cast<int>(image.height() * fy)));
}

// The quadrant's centre in that rectangle: 0 top left, 1 top right, 2 bottom left, 3 bottom right.
inline QPoint quadrantCentre(const QRect &rect, int quadrant)
{
    return {rect.x() + rect.width() * (quadrant % 2 ? 3 : 1) / 4, rect.y() + rect.height() * (quadrant / 2 ? 3 : 1) / 4};
}

} // namespace webrtc::test

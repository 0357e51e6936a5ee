#pragma once

// SceneCharacterLabelCache: the laid-out name labels of the avatars (white, 10 px, semi-bold,
// one line elided to 120 px, over a soft dark shadow), made once per distinct text and shared by
// equal texts; at most 128, the least recently used dropped first.

#include <QHash>
#include <QImage>
#include <QList>
#include <QSet>
#include <QString>

#include <memory>

class QPainter;

class SceneCharacterLabelPainter final {
public:
    static constexpr double maximumWidth = 120;

    explicit SceneCharacterLabelPainter(const QString &text);

    [[nodiscard]] const QString &text() const { return _text; }
    // The one line as shown, ellipsis included.
    [[nodiscard]] const QString &shownText() const { return _shown; }
    [[nodiscard]] double width() const { return _width; }
    [[nodiscard]] double height() const { return _height; }
    // Draws the label with its text box's top-left corner at the point.
    void paint(QPainter &canvas, QPointF topLeft) const;

private:
    QString _text;
    QString _shown;
    double _width = 0;
    double _height = 0;
    QImage _image; // text and shadow, with a margin for the blur
};

using SceneCharacterLabelPainterPtr = std::shared_ptr<const SceneCharacterLabelPainter>;

class SceneCharacterLabelCache final {
public:
    static constexpr int capacity = 128;

    SceneCharacterLabelPainterPtr forLabel(const QString &text);
    // Drops every painter whose text is not in the set.
    void retainLabels(const QSet<QString> &texts);
    void dispose();
    [[nodiscard]] int length() const { return int(_painters.size()); }

private:
    QHash<QString, SceneCharacterLabelPainterPtr> _painters;
    QList<QString> _order; // least recently used first
};

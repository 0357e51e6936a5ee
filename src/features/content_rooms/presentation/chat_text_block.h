#pragma once

// ChatTextBlock: plain text from outside, wrapped at the widget's width with its own line
// layout, so that a tile measures a message exactly as it will draw it without building it.
// Selectable with the mouse and copied with Ctrl+C or the context menu; it never interprets
// markup. With a line limit the last line shown ends with an ellipsis; a text longer than any
// message (over 4096 code units) is laid out cut, ending with an ellipsis, and still copied whole.

#include <QFont>
#include <QString>
#include <QTextLayout>
#include <QWidget>

class ChatTextBlock final : public QWidget {
    Q_OBJECT

public:
    explicit ChatTextBlock(QWidget *parent = nullptr);

    void setText(const QString &text);
    [[nodiscard]] const QString &text() const { return _text; }
    void setTextFont(const QFont &font);
    void setColor(const QColor &color);
    // 0: no limit.
    void setMaximumLines(int lines);
    void setSelectable(bool selectable);
    [[nodiscard]] QString selectedText() const;

    // The height of `text` laid out at `width` in `font` (at most `maxLines` lines, 0: all).
    [[nodiscard]] static int heightFor(const QString &text, const QFont &font, int width, int maxLines = 0);

    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override;
    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    void relayout();
    [[nodiscard]] int positionAt(const QPointF &point) const;
    void copy() const;

    QString _text;
    QString _shown; // the text, cut to the line limit
    QFont _font;
    QColor _color;
    int _maxLines = 0;
    bool _selectable = true;
    QTextLayout _layout;
    int _anchor = -1;
    int _cursor = -1;
};

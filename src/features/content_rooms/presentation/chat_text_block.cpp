/*
 * Lays plain text out with QTextLayout, draws it and handles selecting and copying. heightFor()
 * and relayout() share laidOut() and layOut(), which is what keeps a height computed in advance
 * equal to the one drawn. _text holds the full text and _shown what the layout contains after
 * cutting; _anchor and _cursor are offsets into _shown, with -1 for none. Changes of text, font,
 * line limit or size go through relayout(), which rebuilds _shown and the layout before the next
 * paint.
 */
#include "features/content_rooms/presentation/chat_text_block.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontMetricsF>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QTextBoundaryFinder>

#include <cmath>

namespace {

// The longest text laid out whole (any message the contract allows fits). Breaking a line costs
// up to the length of what is left of the text, so a long run without break opportunities costs
// the square of its length: beyond this a text is shown cut, with an ellipsis, and copied whole.
constexpr qsizetype kMaxLaidOut = 4096;

QString laidOut(const QString &text)
{
    if (text.size() <= kMaxLaidOut) {
        return text;
    }
    // Cutting between the two halves of a surrogate pair would leave a broken character, so the
    // cut moves one unit back. A text of 5000 units otherwise becomes 4096 plus the ellipsis.
    const qsizetype cut = text.at(kMaxLaidOut - 1).isHighSurrogate() ? kMaxLaidOut - 1 : kMaxLaidOut;
    return text.left(cut) + QChar(0x2026);
}

QTextOption wrapping()
{
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    return option;
}

// Lays `text` out at `width`; gives the height of at most `maxLines` lines and, through
// `cut`, where the text shown ends.
double layOut(QTextLayout &layout, const QString &text, const QFont &font, int width, int maxLines, int *cut = nullptr)
{
    layout.clearLayout();
    layout.setText(text);
    layout.setFont(font);
    layout.setTextOption(wrapping());
    layout.setCacheEnabled(true);
    const QFontMetricsF metrics(font);
    // Lines are spaced by whole pixels: a font height of 17.3 gives 18, so three lines take
    // exactly 54.
    const double lineHeight = std::ceil(metrics.height());
    double y = 0;
    int lines = 0;
    layout.beginLayout();
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) {
            break;
        }
        line.setLineWidth(std::max(1, width));
        line.setPosition(QPointF(0, y));
        y += lineHeight;
        ++lines;
        // `cut` is written only when the limit is reached, so the caller's initial value otherwise
        // remains. It may equal the text's length when the last allowed line ends the text.
        if (maxLines > 0 && lines == maxLines) {
            if (cut) {
                *cut = line.textStart() + line.textLength();
            }
            break;
        }
    }
    layout.endLayout();
    // An empty layout still counts as one line high.
    return lines == 0 ? lineHeight : y;
}

} // namespace

ChatTextBlock::ChatTextBlock(QWidget *parent) : QWidget(parent), _font(font()), _color(palette().color(QPalette::WindowText))
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    setFocusPolicy(Qt::ClickFocus);
    setCursor(Qt::IBeamCursor);
}

int ChatTextBlock::heightFor(const QString &text, const QFont &font, int width, int maxLines)
{
    QTextLayout layout;
    return int(std::ceil(layOut(layout, laidOut(text), font, width, maxLines)));
}

void ChatTextBlock::setText(const QString &text)
{
    // Setting the same text again keeps the selection, which matters because a tile sets it anew
    // each time it places its parts.
    if (text == _text) {
        return;
    }
    _text = text;
    // The old offsets belong to the previous text and could lie beyond the end of the new one.
    _anchor = _cursor = -1;
    relayout();
    updateGeometry();
}

void ChatTextBlock::setTextFont(const QFont &font)
{
    _font = font;
    relayout();
    updateGeometry();
}

void ChatTextBlock::setColor(const QColor &color)
{
    _color = color;
    update();
}

void ChatTextBlock::setMaximumLines(int lines)
{
    _maxLines = lines;
    relayout();
}

void ChatTextBlock::setSelectable(bool selectable)
{
    _selectable = selectable;
    setCursor(selectable ? Qt::IBeamCursor : Qt::ArrowCursor);
    setFocusPolicy(selectable ? Qt::ClickFocus : Qt::NoFocus);
    // Mouse events then pass to the widget below, so a block that cannot be selected does not
    // swallow clicks.
    setAttribute(Qt::WA_TransparentForMouseEvents, !selectable);
}

int ChatTextBlock::heightForWidth(int width) const
{
    return heightFor(_text, _font, width, _maxLines);
}

QSize ChatTextBlock::sizeHint() const
{
    // The height depends on the width, so the hint is given for the current width, at least 1.
    const int width = std::max(1, this->width());
    return {width, heightForWidth(width)};
}

void ChatTextBlock::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    relayout();
}

void ChatTextBlock::relayout()
{
    const QString text = laidOut(_text);
    int cut = -1;
    layOut(_layout, text, _font, width(), _maxLines, &cut);
    _shown = text;
    // True only when the line limit left text over; a text that just fills its lines gets no
    // ellipsis.
    if (cut >= 0 && cut < text.size()) {
        // Ends the last line with an ellipsis: the line is laid out again with room for it.
        const QFontMetricsF metrics(_font);
        // Finds where the last line starts. If it runs from 40 to 78 in a text of 100, units 0 to
        // 39 stay and all from 40 on is elided to the width, then laid out again as _shown.
        QTextLayout probe;
        layOut(probe, text, _font, width(), _maxLines);
        const QTextLine last = probe.lineAt(probe.lineCount() - 1);
        const QString lastLine = text.mid(last.textStart(), text.size() - last.textStart());
        _shown = text.left(last.textStart()) + metrics.elidedText(lastLine, Qt::ElideRight, width());
        layOut(_layout, _shown, _font, width(), _maxLines);
    }
    update();
}

void ChatTextBlock::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setPen(_color);
    QList<QTextLayout::FormatRange> selections;
    if (_anchor >= 0 && _cursor >= 0 && _anchor != _cursor) {
        QTextLayout::FormatRange range;
        range.start = std::min(_anchor, _cursor);
        range.length = std::abs(_cursor - _anchor);
        range.format.setBackground(palette().highlight());
        range.format.setForeground(palette().highlightedText());
        selections.append(range);
    }
    _layout.draw(&painter, QPointF(0, 0), selections);
}

// A point above the text falls on the first line and one below it on the last, so a drag outside
// the block still selects.
int ChatTextBlock::positionAt(const QPointF &point) const
{
    for (int i = 0; i < _layout.lineCount(); ++i) {
        const QTextLine line = _layout.lineAt(i);
        if (point.y() < line.y() + line.height() || i == _layout.lineCount() - 1) {
            return line.xToCursor(point.x());
        }
    }
    return 0;
}

QString ChatTextBlock::selectedText() const
{
    if (_anchor < 0 || _cursor < 0 || _anchor == _cursor) {
        return {};
    }
    const int from = std::min(_anchor, _cursor);
    const int length = std::abs(_cursor - _anchor);
    // Selecting everything visible stands for the whole message, so the ellipsis is not copied in
    // place of the missing text.
    if (from == 0 && length >= _shown.size()) {
        return _text; // all of it, also what the line limit or the length cut off
    }
    return _shown.mid(from, length);
}

void ChatTextBlock::copy() const
{
    const QString selected = selectedText();
    // With nothing selected the full text is copied.
    QApplication::clipboard()->setText(selected.isEmpty() ? _text : selected);
}

void ChatTextBlock::mousePressEvent(QMouseEvent *event)
{
    if (!_selectable || event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    // Equal offsets count as no selection, so a plain click clears the old one and sets the start
    // for a drag.
    _anchor = _cursor = positionAt(event->position());
    update();
}

void ChatTextBlock::mouseMoveEvent(QMouseEvent *event)
{
    if (!_selectable || !(event->buttons() & Qt::LeftButton) || _anchor < 0) {
        QWidget::mouseMoveEvent(event);
        return;
    }
    _cursor = positionAt(event->position());
    update();
}

void ChatTextBlock::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (!_selectable) {
        QWidget::mouseDoubleClickEvent(event);
        return;
    }
    const int at = positionAt(event->position());
    QTextBoundaryFinder finder(QTextBoundaryFinder::Word, _shown);
    finder.setPosition(at);
    // In "hello world" a position of 7 gives 6 to 11, the second word. The finder has moved by
    // then, so its position is set again before looking forward; -1 means no boundary was found.
    const int start = finder.isAtBoundary() ? at : int(finder.toPreviousBoundary());
    finder.setPosition(at);
    const int end = int(finder.toNextBoundary());
    _anchor = std::max(0, start);
    _cursor = end < 0 ? int(_shown.size()) : end;
    update();
}

void ChatTextBlock::keyPressEvent(QKeyEvent *event)
{
    if (_selectable && event->matches(QKeySequence::Copy)) {
        copy();
        return;
    }
    if (_selectable && event->matches(QKeySequence::SelectAll)) {
        _anchor = 0;
        _cursor = int(_shown.size());
        update();
        return;
    }
    QWidget::keyPressEvent(event);
}

void ChatTextBlock::contextMenuEvent(QContextMenuEvent *event)
{
    if (!_selectable) {
        QWidget::contextMenuEvent(event);
        return;
    }
    QMenu menu(this);
    menu.addAction(QStringLiteral("复制"), this, [this] { copy(); });
    menu.exec(event->globalPos());
}

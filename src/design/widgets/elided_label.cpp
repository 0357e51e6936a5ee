/*
 * Shows one line of text, shortened to the current width each time it is painted. The size hint
 * asks for the full text, while the minimum width of 0 lets a layout squeeze the label. The
 * accessible name keeps the uncut text, so it has to change along with it.
 */
#include "design/widgets/elided_label.h"

#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

ElidedLabel::ElidedLabel(const QString &text, QWidget *parent) : QWidget(parent), _text(text)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    setAccessibleName(text);
}

void ElidedLabel::setText(const QString &text)
{
    if (text == _text) {
        return;
    }
    _text = text;
    setAccessibleName(text);
    // The new text may need another width, so the layout is told as well as the painter.
    updateGeometry();
    update();
}

void ElidedLabel::setColor(const QColor &color)
{
    _color = color;
    update();
}

QString ElidedLabel::displayedText() const
{
    // Text that fits whole is never cut: elidedText measures with fractional advances and may
    // cut a text given exactly its rounded width.
    if (fullWidth() <= width()) {
        return _text;
    }
    return fontMetrics().elidedText(_text, Qt::ElideRight, width());
}

int ElidedLabel::fullWidth() const
{
    // Rounded up plus one spare pixel: an advance of 40.2 gives 42.
    return int(std::ceil(QFontMetricsF(font()).horizontalAdvance(_text))) + 1;
}

QSize ElidedLabel::sizeHint() const
{
    return {fullWidth(), fontMetrics().height()};
}

QSize ElidedLabel::minimumSizeHint() const
{
    return {0, fontMetrics().height()};
}

void ElidedLabel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // Until a valid colour is set, the palette decides, so an installed theme shows through.
    painter.setPen(_color.isValid() ? _color : palette().color(QPalette::WindowText));
    painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, displayedText());
}

/*
 * Breaks plain text into balanced lines and paints them. linesAt() is the one source of the
 * breaks: heightForWidth() counts its lines and paintEvent() draws them, so height and drawing
 * agree at the same width. Nothing is cached, so each call breaks the text again with the current
 * font. Setters that can change the size call updateGeometry() as well as update(); colour and
 * alignment only repaint.
 */
#include "design/widgets/vantrel_text.h"

#include "design/theme/vantrel_colors.h"

#include <QEvent>
#include <QFontMetrics>
#include <QPainter>
#include <QTextLayout>

#include <cmath>

namespace {

// Ten halvings bring a search range of 1024 pixels, that is a width of 2048, down to one pixel.
constexpr int kBalanceSteps = 10;

// The lines of `text` at `width`, as QTextLayout breaks them (Unicode line breaking: never
// before "。" or "，").
QStringList breakLines(const QString &text, const QFont &font, double width)
{
    QStringList lines;
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        lines.append(text.mid(line.textStart(), line.textLength()));
    }
    layout.endLayout();
    return lines;
}

// The text broken at the narrowest width that needs no more lines than `width` does.
QStringList balancedLines(const QString &text, const QFont &font, int width)
{
    if (text.isEmpty() || width <= 0) {
        return text.isEmpty() ? QStringList() : QStringList{text};
    }
    QStringList best = breakLines(text, font, width);
    if (best.size() < 2) {
        return best;
    }
    // A binary search in which `high` is a width known to keep the line count and `best` holds its
    // lines, so stopping at any step leaves a valid result. At a width of 400 it tries 300 first,
    // then 250 if the count held or 350 if it grew.
    double low = width / 2.0;
    double high = width;
    for (int i = 0; i < kBalanceSteps && high - low > 1; ++i) {
        const double middle = (low + high) / 2;
        QStringList lines = breakLines(text, font, middle);
        if (lines.size() <= best.size()) {
            high = middle;
            best = std::move(lines);
        } else {
            low = middle;
        }
    }
    for (QString &line : best) {
        // A break at a space leaves it at the end of the line.
        while (line.endsWith(QLatin1Char(' '))) {
            line.chop(1);
        }
    }
    return best;
}

} // namespace

VantrelText::VantrelText(QString text, VantrelTextStyle style, QWidget *parent, int maximumLines)
    : QWidget(parent), _text(std::move(text)), _style(style), _maximumLines(maximumLines)
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setAccessibleName(_text);
}

VantrelTextStyle VantrelText::tinted(VantrelTextStyle base, QRgb colour, int weight)
{
    base.color = colour;
    if (weight > 0) {
        base.weight = weight;
    }
    base.letterSpacing = 0;
    return base;
}

void VantrelText::setText(const QString &text)
{
    if (text == _text) {
        return;
    }
    _text = text;
    setAccessibleName(text);
    updateGeometry();
    update();
}

void VantrelText::setColor(QRgb color)
{
    _style.color = color;
    update();
}

void VantrelText::setTextStyle(const VantrelTextStyle &style)
{
    _style = style;
    updateGeometry();
    update();
}

void VantrelText::setAlignment(Qt::Alignment alignment)
{
    _alignment = alignment;
    update();
}

void VantrelText::setMaximumLines(int lines)
{
    _maximumLines = lines;
    updateGeometry();
    update();
}

QFont VantrelText::font() const
{
    return VantrelTheme::of(this)->font(_style);
}

int VantrelText::lineHeight() const
{
    const QFontMetrics metrics(font());
    // The style's height is a factor of its size: 14 at 1.5 gives 21, but a font that is itself 23
    // high gets 23.
    return std::max(metrics.height(), int(std::ceil(_style.size * _style.height)));
}

QStringList VantrelText::linesAt(int width) const
{
    QStringList lines = balancedLines(_text, font(), width);
    if (_maximumLines > 0 && lines.size() > _maximumLines) {
        // Everything from the last permitted line onwards becomes one string, elided to the full
        // width. With a limit of 2 and five lines, lines two to five form the second one.
        const QString rest = QStringList(lines.mid(_maximumLines - 1)).join(QString());
        lines = lines.mid(0, _maximumLines - 1);
        lines.append(QFontMetrics(font()).elidedText(rest, Qt::ElideRight, width));
    }
    return lines;
}

int VantrelText::heightForWidth(int width) const
{
    if (_text.isEmpty()) {
        return 0;
    }
    return int(linesAt(width).size()) * lineHeight();
}

QSize VantrelText::sizeHint() const
{
    // The advance is a rounded whole number, so the spare pixel helps the text stay on one line at
    // its own hint.
    const int natural = QFontMetrics(font()).horizontalAdvance(_text) + 1;
    return {natural, _text.isEmpty() ? 0 : lineHeight()};
}

QSize VantrelText::minimumSizeHint() const
{
    // A minimum width of 0 lets a layout squeeze the text, which then wraps and grows through
    // heightForWidth().
    return {0, _text.isEmpty() ? 0 : lineHeight()};
}

void VantrelText::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setFont(font());
    painter.setPen(argb(_style.color));
    const int line = lineHeight();
    const QStringList lines = linesAt(width());
    for (qsizetype i = 0; i < lines.size(); ++i) {
        // Line i starts at i times the line height, in step with heightForWidth(). TextSingleLine
        // keeps drawText() from breaking a line again.
        painter.drawText(QRect(0, int(i) * line, width(), line),
                         int(_alignment & Qt::AlignHorizontal_Mask) | Qt::AlignVCenter | Qt::TextSingleLine,
                         lines.at(i));
    }
}

void VantrelText::changeEvent(QEvent *event)
{
    // font() asks the theme found for this widget, so a new parent may bring another font and
    // other sizes.
    if (event->type() == QEvent::ParentChange || event->type() == QEvent::FontChange) {
        updateGeometry();
    }
    QWidget::changeEvent(event);
}

/*
 * Builds small ready-made widgets for panels; the given parent owns what is returned.
 */
#include "design/widgets/themed_text_line.h"

#include "design/theme/vantrel_theme.h"

#include <QLabel>
#include <QProgressBar>

QLabel *themedTextLine(const QString &text, const VantrelTextStyle &style, const VantrelTheme &theme, QWidget *parent,
                       int maximumLines)
{
    auto *label = new QLabel(parent);
    // Plain text keeps names or messages that contain markup from being rendered as rich text.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setFont(theme.font(style));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, QColor::fromRgba(style.color));
    label->setPalette(palette);
    label->setWordWrap(maximumLines != 1);
    // Needs the font set above, since the height comes from its metrics: with a line spacing of
    // 17, three lines give 17 * 3 + 2 = 53.
    if (maximumLines > 1)
        label->setMaximumHeight(label->fontMetrics().lineSpacing() * maximumLines + 2);
    return label;
}

QLabel *namedTextLine(const QString &text, const char *objectName, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setObjectName(QString::fromLatin1(objectName));
    label->setWordWrap(true);
    return label;
}

QProgressBar *busyBar(QWidget *parent, int width)
{
    auto *bar = new QProgressBar(parent);
    // An equal minimum and maximum of 0 puts QProgressBar in its busy mode.
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedSize(width, 4);
    return bar;
}

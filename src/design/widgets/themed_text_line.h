#pragma once

// The small building blocks of list panels: a label in a theme text style, a named wrapping label
// and the thin indeterminate bar shown while something loads.
//
//   layout->addWidget(themedTextLine(member.displayLabel(), theme->textTheme.titleSmall, *theme, row, 1));
//   layout->addWidget(busyBar(body, 48), 0, Qt::AlignCenter);

class QLabel;
class QProgressBar;
class QString;
class QWidget;
class VantrelTheme;
struct VantrelTextStyle;

// A label in the style's font and colour. One line (maximumLines == 1) does not wrap; more than
// one wraps and is cut to that many lines' height; 0 wraps with no limit.
QLabel *themedTextLine(const QString &text, const VantrelTextStyle &style, const VantrelTheme &theme, QWidget *parent,
                       int maximumLines = 0);

// A wrapping label in the inherited font, named `objectName` so that tests and style sheets find it.
QLabel *namedTextLine(const QString &text, const char *objectName, QWidget *parent);

// An indeterminate progress bar, `width` wide and 4 px high, without text.
QProgressBar *busyBar(QWidget *parent, int width);

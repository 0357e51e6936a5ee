/*
 * Sorts widgets by type, most specific test first. The text edits and the combo box answer for
 * themselves, so a read-only one returns false before the general input-method attribute is looked
 * at.
 */
#include "design/widgets/text_input_focus.h"

#include <QAbstractSpinBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>

bool isTextInput(const QWidget *widget)
{
    if (!widget) {
        return false;
    }
    // These count even when read-only; only their type is checked.
    if (qobject_cast<const QLineEdit *>(widget) || qobject_cast<const QAbstractSpinBox *>(widget)) {
        return true;
    }
    if (const auto *text = qobject_cast<const QTextEdit *>(widget)) {
        return !text->isReadOnly();
    }
    if (const auto *text = qobject_cast<const QPlainTextEdit *>(widget)) {
        return !text->isReadOnly();
    }
    if (const auto *combo = qobject_cast<const QComboBox *>(widget)) {
        return combo->isEditable();
    }
    return widget->testAttribute(Qt::WA_InputMethodEnabled);
}

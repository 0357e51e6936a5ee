// Which focused widgets keep Escape for themselves: one answer for the scene and the island home,
// also for editable combo boxes and widgets that take input-method text.

#include "design/widgets/text_input_focus.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTextEdit>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

// Runs a table of widgets through isTextInput, one row per kind, so a new kind needs only a new
// row.
TEST(TextInputFocus, WhatTakesTypedText)
{
    struct Case {
        const char *name;
        // Returns a widget without a parent, so whoever calls it has to delete it.
        std::function<QWidget *()> make;
        bool expected;
    };
    // Rows that share a class but differ in one setting, such as the read-only edits and the
    // editable combo box, show that the answer depends on the widget's state and not on its class
    // alone.
    const Case cases[] = {
        {"line edit", [] { return new QLineEdit; }, true},
        {"spin box", [] { return new QSpinBox; }, true},
        {"text edit", [] { return new QTextEdit; }, true},
        {"read-only text edit", [] { auto *w = new QTextEdit; w->setReadOnly(true); return w; }, false},
        {"plain text edit", [] { return new QPlainTextEdit; }, true},
        {"read-only plain text edit", [] { auto *w = new QPlainTextEdit; w->setReadOnly(true); return w; }, false},
        {"editable combo box", [] { auto *w = new QComboBox; w->setEditable(true); return w; }, true},
        {"combo box", [] { return new QComboBox; }, false},
        {"a widget taking input-method text", [] { auto *w = new QWidget; w->setAttribute(Qt::WA_InputMethodEnabled); return w; }, true},
        {"button", [] { return new QPushButton; }, false},
    };
    for (const Case &c : cases) {
        // Deletes the row's widget before the next one is made.
        const std::unique_ptr<QWidget> widget(c.make());
        EXPECT_EQ(isTextInput(widget.get()), c.expected) << c.name;
    }
    // Qt reports a null focus widget when nothing has the focus.
    EXPECT_FALSE(isTextInput(nullptr));
}

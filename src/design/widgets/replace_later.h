#pragma once

#include <QBoxLayout>
#include <QLayoutItem>
#include <QPointer>
#include <QWidget>

// Puts `next` where `current` stands in `layout` (or at its end) and makes it current. The old
// widget is hidden and deleted later, not at once: one of its buttons may be the sender of the
// change that replaces it.
template <typename W>
void replaceLater(QBoxLayout *layout, QPointer<W> &current, W *next)
{
    if (current) {
        // The layout hands back the item that held the old widget; it is ours to delete.
        if (QLayoutItem *old = layout->replaceWidget(current, next)) {
            delete old;
        } else {
            layout->addWidget(next);
        }
        current->hide();
        current->setParent(nullptr);
        current->deleteLater();
    } else {
        layout->addWidget(next);
    }
    current = next;
    next->show(); // at once, not on the layout's queued show: a grab right after a change sees it
}

/*
 * Places items in rows, and answers the size questions Qt asks, through one shared pass. arrange
 * walks the items from left to right and starts a new row when the next one would not fit;
 * heightForWidth runs it as a dry run, setGeometry runs it for real. Both therefore break rows at
 * the same items for the same width.
 */
#include "design/widgets/wrapping_row_layout.h"

#include <algorithm>

WrappingRowLayout::WrappingRowLayout(int spacing) : _spacing(spacing)
{
    setContentsMargins(0, 0, 0, 0);
}

WrappingRowLayout::~WrappingRowLayout()
{
    // The layout owns its items; takeAt answers null once the list is empty, which ends the loop.
    while (QLayoutItem *item = takeAt(0)) {
        delete item;
    }
}

void WrappingRowLayout::addItem(QLayoutItem *item)
{
    _items.append(item);
}

int WrappingRowLayout::count() const
{
    return static_cast<int>(_items.size());
}

QLayoutItem *WrappingRowLayout::itemAt(int index) const
{
    return _items.value(index);
}

QLayoutItem *WrappingRowLayout::takeAt(int index)
{
    return index >= 0 && index < _items.size() ? _items.takeAt(index) : nullptr;
}

Qt::Orientations WrappingRowLayout::expandingDirections() const
{
    return {};
}

bool WrappingRowLayout::hasHeightForWidth() const
{
    return true;
}

int WrappingRowLayout::heightForWidth(int width) const
{
    return arrange(QRect(0, 0, width, 0), false);
}

QSize WrappingRowLayout::sizeHint() const
{
    QSize size;
    for (const QLayoutItem *item : _items) {
        // The preferred width is that of a single row, e.g. items of 30 and 40 with spacing 8 give
        // 78.
        size.rwidth() += item->sizeHint().width() + (size.width() > 0 ? _spacing : 0);
        size.setHeight(std::max(size.height(), item->sizeHint().height()));
    }
    return size;
}

QSize WrappingRowLayout::minimumSize() const
{
    QSize size;
    for (const QLayoutItem *item : _items) {
        // Enough for the largest item alone, since every item may end up on its own row.
        size = size.expandedTo(item->minimumSize());
    }
    return size;
}

void WrappingRowLayout::setGeometry(const QRect &rect)
{
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

int WrappingRowLayout::arrange(const QRect &rect, bool place) const
{
    int x = rect.x();
    int y = rect.y();
    int rowHeight = 0;
    qsizetype rowStart = 0;
    // Shifts the row that ends before `end` (its right edge at `right`) to the middle.
    const auto centre = [&](qsizetype end, int right) {
        // QRect::right() is x + width - 1, hence the + 1. A row ending at 60 in a width of 100
        // moves by 20.
        const int shift = _centred ? std::max(0, (rect.right() + 1 - right) / 2) : 0;
        for (qsizetype i = rowStart; shift > 0 && i < end; ++i) {
            _items[i]->setGeometry(_items[i]->geometry().translated(shift, 0));
        }
    };
    for (qsizetype i = 0; i < _items.size(); ++i) {
        QLayoutItem *item = _items[i];
        const QSize hint = item->sizeHint();
        // The first item of a row stays even when it is too wide, so no empty row arises.
        if (x > rect.x() && x + hint.width() > rect.right() + 1) {
            if (place) {
                centre(i, x - _spacing);
            }
            rowStart = i;
            x = rect.x();
            // A negative _rowSpacing means rows use the item spacing.
            y += rowHeight + (_rowSpacing >= 0 ? _rowSpacing : _spacing);
            rowHeight = 0;
        }
        if (place) {
            item->setGeometry(QRect(QPoint(x, y), hint));
        }
        x += hint.width() + _spacing;
        rowHeight = std::max(rowHeight, hint.height());
    }
    if (place && !_items.isEmpty()) {
        // No wrap follows the last row, so it is centred here.
        centre(_items.size(), x - _spacing);
    }
    return y + rowHeight - rect.y();
}

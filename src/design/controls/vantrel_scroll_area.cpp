/*
 * Sets up a Qt scroll area that scrolls only vertically and paints no background, and measures the
 * height its content would need at a given width.
 */
#include "design/controls/vantrel_scroll_area.h"

#include <QScrollBar>

namespace {

// A 6 px rounded thumb in the ink at 24 % (40 % while dragged), no arrows, no track.
constexpr char kScrollBarSheet[] =
    "QScrollBar:vertical { background: transparent; width: 8px; margin: 4px 1px 4px 1px; }"
    "QScrollBar::handle:vertical { background: rgba(41, 68, 95, 62); border-radius: 3px; min-height: 28px; }"
    "QScrollBar::handle:vertical:hover, QScrollBar::handle:vertical:pressed { background: rgba(41, 68, 95, 102); }"
    "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
    "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: transparent; }";

} // namespace

VantrelScrollArea::VantrelScrollArea(QWidget *parent) : QScrollArea(parent)
{
    setFrameShape(QFrame::NoFrame);
    // Keeps the content at the viewport's width, so its text wraps there; with the horizontal bar
    // off, nothing would show that it runs wider.
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    verticalScrollBar()->setStyleSheet(QString::fromLatin1(kScrollBarSheet));
}

void VantrelScrollArea::setContent(QWidget *content)
{
    // setWidget() turns the content's auto-fill on, so switching it off has to come after this
    // call.
    setWidget(content);
    if (content) {
        content->setAutoFillBackground(false);
    }
}

// The width is used as given, with nothing taken off for the scroll bar. Without content the
// result is 0.
int VantrelScrollArea::contentHeightFor(int width) const
{
    const QWidget *content = widget();
    if (!content) {
        return 0;
    }
    if (content->hasHeightForWidth()) {
        return content->heightForWidth(width);
    }
    return content->sizeHint().height();
}

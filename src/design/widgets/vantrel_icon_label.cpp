/*
 * Shows one icon over the whole of a fixed square widget. The setters store the new value and call
 * update(), so a change appears at the next paintEvent, which passes both to VantrelIcons::paint.
 */
#include "design/widgets/vantrel_icon_label.h"

#include <QPainter>

VantrelIconLabel::VantrelIconLabel(VantrelIcon icon, QRgb colour, int size, QWidget *parent)
    : QWidget(parent), _icon(icon), _colour(colour)
{
    setFixedSize(size, size);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void VantrelIconLabel::setIcon(VantrelIcon icon)
{
    _icon = icon;
    update();
}

void VantrelIconLabel::setColour(QRgb colour)
{
    _colour = colour;
    update();
}

void VantrelIconLabel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    VantrelIcons::paint(painter, _icon, QRectF(rect()), QColor::fromRgba(_colour));
}

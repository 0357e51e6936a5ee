/*
 * Paints a nearly opaque white card with a one-pixel border, inset by half a pixel so the stroke
 * stays inside the widget.
 */
#include "features/screen_sharing/presentation/screening_glass_card.h"

#include "design/controls/vantrel_control_tokens.h"

#include <QPainter>

void ScreeningGlassCard::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor::fromRgba(VantrelControlTokens::glassBorder), 1));
    painter.setBrush(QColor::fromRgba(0xF7FFFFFF));
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), _radius, _radius);
}

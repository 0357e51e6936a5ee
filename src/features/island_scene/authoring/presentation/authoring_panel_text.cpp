/*
 * Makes and restyles text labels whose size follows the text scale of a context widget, always
 * starting from the unscaled style the caller passes, since a style already scaled would grow
 * twice.
 */
#include "features/island_scene/authoring/presentation/authoring_panel_text.h"

#include "design/theme/vantrel_text_scale.h"
#include "design/widgets/vantrel_text.h"

#include <QWidget>

namespace authoring_panel {

double extraTextScale(const QWidget *context)
{
    if (!context) {
        return 1;
    }
    const double dpi = context->logicalDpiY();
    // At 144 DPI display is 1.5, so a text scale of 3 leaves 2 and a size of 12 becomes 24. A
    // scale equal to the display's leaves 1.
    const double display = dpi > 0 ? dpi / 96.0 : 1;
    const double scale = VantrelTextScale::of(context) / display;
    return scale > 0 ? scale : 1;
}

namespace {

VantrelTextStyle scaled(VantrelTextStyle style, QRgb colour, const QWidget *context)
{
    VantrelTextStyle tinted = VantrelText::tinted(style, colour);
    tinted.size *= extraTextScale(context);
    return tinted;
}

} // namespace

VantrelText *text(QWidget *parent, const QString &content, VantrelTextStyle style, QRgb colour, const QString &key)
{
    auto *label = new VantrelText(content, scaled(style, colour, parent), parent);
    if (!key.isEmpty()) {
        label->setObjectName(key);
    }
    return label;
}

void rescale(VantrelText *label, const QWidget *context, VantrelTextStyle style, QRgb colour)
{
    label->setTextStyle(scaled(style, colour, context));
}

} // namespace authoring_panel

/*
 * Finds the text scale for a widget: the nearest factor attached to it or an ancestor, else its
 * vertical DPI over the platform's standard. With 96 as standard, 144 dpi gives 1.5; a null
 * context gives 1.
 */
#include "design/theme/vantrel_text_scale.h"

#include <QVariant>
#include <QWidget>

namespace {

constexpr char kProperty[] = "vantrelTextScale";

// The logical resolution at which fonts are drawn at their nominal size.
#ifdef Q_OS_MACOS
constexpr double kStandardDpi = 72;
#else
constexpr double kStandardDpi = 96;
#endif

} // namespace

double VantrelTextScale::of(const QWidget *context)
{
    for (const QWidget *w = context; w; w = w->parentWidget()) {
        const QVariant attached = w->property(kProperty);
        if (attached.isValid()) {
            return attached.toDouble();
        }
    }
    if (!context) {
        return 1;
    }
    const double dpi = context->logicalDpiY();
    return dpi > 0 ? dpi / kStandardDpi : 1;
}

void VantrelTextScale::attach(QWidget *widget, double factor)
{
    // Zero, negative and NaN factors are stored as 1, so of() can hand the value back unchecked.
    widget->setProperty(kProperty, factor > 0 ? factor : 1.0);
}

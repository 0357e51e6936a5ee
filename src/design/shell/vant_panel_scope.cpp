/*
 * Keeps the mark as a dynamic property and finds it by walking up from the given widget, itself
 * included.
 */
#include "design/shell/vant_panel_scope.h"

#include <QVariant>
#include <QWidget>

namespace {
constexpr char kEmbeddedProperty[] = "vantPanelEmbedded";
}

void VantPanelScope::mark(QWidget *widget, bool embedded)
{
    widget->setProperty(kEmbeddedProperty, embedded);
}

bool VantPanelScope::isEmbedded(const QWidget *context)
{
    for (const QWidget *w = context; w != nullptr; w = w->parentWidget()) {
        const QVariant value = w->property(kEmbeddedProperty);
        // An explicit false also ends the walk, overriding marks further up.
        if (value.isValid()) {
            return value.toBool();
        }
    }
    return false;
}

/*
 * Hangs a palette on a widget as a dynamic property and finds it again by walking up the parents,
 * so the nearest carrier wins and no carrier gives none.
 */
#include "design/auth/auth_ambient_scope.h"

#include <QMetaType>
#include <QVariant>
#include <QWidget>

Q_DECLARE_METATYPE(SceneVisualPalette)

namespace {
constexpr char kPaletteProperty[] = "vantrelAuthAmbientPalette";
}

bool AuthAmbientScope::set(QWidget *widget, const SceneVisualPalette &palette)
{
    const QVariant current = widget->property(kPaletteProperty);
    // An unset property reads as an invalid QVariant, so the first call stores its palette and
    // returns true.
    if (current.isValid() && current.value<SceneVisualPalette>().hasSamePixelsAs(palette)) {
        return false;
    }
    widget->setProperty(kPaletteProperty, QVariant::fromValue(palette));
    return true;
}

std::optional<SceneVisualPalette> AuthAmbientScope::of(const QWidget *context)
{
    for (const QWidget *w = context; w != nullptr; w = w->parentWidget()) {
        const QVariant value = w->property(kPaletteProperty);
        if (value.isValid()) {
            return value.value<SceneVisualPalette>();
        }
    }
    return std::nullopt;
}

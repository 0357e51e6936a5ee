#pragma once

#include "design/theme/vantrel_theme.h"

#include <QString>

class QWidget;
class VantrelText;

// The texts of the authoring panels: plain text in a theme style, grown with a text scale a
// window attached beyond its display's own.
namespace authoring_panel {

[[nodiscard]] double extraTextScale(const QWidget *context);
[[nodiscard]] VantrelText *text(QWidget *parent, const QString &content, VantrelTextStyle style, QRgb colour,
                                const QString &key = {});
// Re-applies the scale of `context` to a text made by text().
void rescale(VantrelText *text, const QWidget *context, VantrelTextStyle style, QRgb colour);

} // namespace authoring_panel

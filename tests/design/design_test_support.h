#pragma once

// Helpers of the design widget tests: rendering a widget into an image (kept in the build
// directory for a look when a test fails) and comparing pixels with theme colours.

#include "support/test_paths.h"
#include <QColor>
#include <QDir>
#include <QImage>
#include <QLayout>
#include <QWidget>

#include <cstdlib>

namespace design_test {

inline QImage render(QWidget &widget, const QString &name)
{
    widget.ensurePolished();
    if (widget.layout() != nullptr) {
        widget.layout()->activate();
    }
    const QImage image = widget.grab().toImage().convertToFormat(QImage::Format_ARGB32);
    // Always under the build tree, wherever the test runs from.
    const QString dir = vantrel::test::outputDir(QStringLiteral("design_snapshots"));
    image.save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
    return image;
}

// Whether two colours differ by at most `tolerance` in every channel.
inline bool near(QColor actual, QColor expected, int tolerance = 2)
{
    return std::abs(actual.red() - expected.red()) <= tolerance
           && std::abs(actual.green() - expected.green()) <= tolerance
           && std::abs(actual.blue() - expected.blue()) <= tolerance
           && std::abs(actual.alpha() - expected.alpha()) <= tolerance;
}

} // namespace design_test

/*
 * Renders the gallery once, saves it as one sheet, then judges every tile by its pixels. A tile
 * must differ enough from its background, keep what is painted within its allowed rectangle and
 * show its signature colours. Afterwards the tiles are gathered by group, and no two of a group
 * may be equal. The sheet is saved before these checks, so it is there to look at when a tile
 * fails.
 */
#include "scene_visual_gallery.h"

#include "features/island_scene_model/runtime/visuals/scene_paint_kit.h"
#include "support/test_paths.h"

#include <QDir>
#include <QHash>

#include <gtest/gtest.h>

#include <cmath>

namespace {

constexpr int kChangedThreshold = 10; // sum of channel differences that counts as painted
constexpr int kMinimumPainted = 300;
constexpr int kSignatureTolerance = 3; // per channel, for rounding and anti-aliasing
constexpr int kMinimumSignaturePixels = 12;

QColor composite(SceneColor colour, SceneColor background)
{
    // Blends per channel into an opaque colour: 0.8 at alpha 0.25 over 0.4 gives 0.2 + 0.3 = 0.5.
    const double a = std::clamp(colour.a, 0.0, 1.0);
    return scene_paint::toQColor(SceneColor::fromChannels(1, colour.r * a + background.r * (1 - a),
                                                          colour.g * a + background.g * (1 - a),
                                                          colour.b * a + background.b * (1 - a)));
}

int difference(QRgb a, QRgb b)
{
    // Alpha is left out. Channel differences of 4, 3 and 3 sum to 10, which does not yet count as
    // painted.
    return std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b));
}

bool within(QRgb a, const QColor &b)
{
    return std::abs(qRed(a) - b.red()) <= kSignatureTolerance && std::abs(qGreen(a) - b.green()) <= kSignatureTolerance
           && std::abs(qBlue(a) - b.blue()) <= kSignatureTolerance;
}

TEST(SceneVisualGallery, EveryTileIsPaintedInsideItsBoundsInTheSchemeColoursAndTheSheetIsKept)
{
    const QList<SceneVisualGalleryTile> tiles = renderSceneVisualGallery();
    // An empty list would pass all the loops below without checking anything.
    ASSERT_GE(tiles.size(), 80);

    // The sheet is kept under the build directory for a look.
    const QString dir = vantrel::test::outputDir(QStringLiteral("gallery"));
    const QImage sheet = composeSceneVisualGallerySheet(tiles);
    ASSERT_TRUE(sheet.save(dir + QStringLiteral("/scene_visuals_gallery.png")));

    for (const SceneVisualGalleryTile &tile : tiles) {
        SCOPED_TRACE(tile.label.toStdString());
        // Tiles are premultiplied; converting gives plain 32-bit pixels, which the row casts below
        // rely on.
        const QImage image = tile.image.convertToFormat(QImage::Format_ARGB32);
        const QRgb background = scene_paint::toQColor(tile.background).rgb();
        int painted = 0;
        // Starts null, so the first painted pixel sets it and later ones widen it.
        QRect reach;
        for (int y = 0; y < image.height(); ++y) {
            const QRgb *row = reinterpret_cast<const QRgb *>(image.constScanLine(y));
            for (int x = 0; x < image.width(); ++x) {
                if (difference(row[x], background) > kChangedThreshold) {
                    ++painted;
                    reach |= QRect(x, y, 1, 1);
                }
            }
        }
        EXPECT_GE(painted, kMinimumPainted) << "not blank";
        const QRectF allowed = tile.objectRect.adjusted(-tile.margin, -tile.margin, tile.margin, tile.margin);
        // Whole pixels must fit: if the allowed area ends at x = 64, column 63 is the last that
        // may be painted.
        EXPECT_TRUE(allowed.contains(QRectF(reach))) << "painted " << reach.x() << "," << reach.y() << " "
                                                     << reach.width() << "x" << reach.height();
        for (const SceneColor &colour : tile.signature) {
            const QColor expected = composite(colour, tile.background);
            int matching = 0;
            for (int y = 0; y < image.height(); ++y) {
                const QRgb *row = reinterpret_cast<const QRgb *>(image.constScanLine(y));
                for (int x = 0; x < image.width(); ++x) {
                    matching += within(row[x], expected) ? 1 : 0;
                }
            }
            EXPECT_GE(matching, kMinimumSignaturePixels) << "scheme colour " << expected.name().toStdString();
        }
    }

    // Each state of an object changes what a person sees.
    QHash<QString, QList<const SceneVisualGalleryTile *>> groups;
    for (const SceneVisualGalleryTile &tile : tiles) {
        // The pointers stay valid because the list is const and outlives the groups.
        groups[tile.group].append(&tile);
    }
    for (const auto &group : groups) {
        for (qsizetype i = 0; i < group.size(); ++i) {
            // Starting after i compares each pair once; a group of one tile has nothing to
            // compare.
            for (qsizetype j = i + 1; j < group.size(); ++j) {
                EXPECT_NE(group[i]->image, group[j]->image)
                    << group[i]->label.toStdString() << " looks like " << group[j]->label.toStdString();
            }
        }
    }
}

} // namespace

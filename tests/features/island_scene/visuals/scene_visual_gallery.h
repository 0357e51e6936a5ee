#pragma once

// The gallery of the procedural painters: every building, decoration, furniture and voice-room
// look in each state that changes its picture, plus the hover glow and a terrain with roads, each
// rendered offscreen into its own tile. The gallery test checks every tile; the gallery tool in
// bench/scene_visuals writes the same sheet for a person to look at.

#include "shared/scene/scene_visual_palette.h"

#include <QImage>
#include <QList>
#include <QRectF>
#include <QString>

struct SceneVisualGalleryTile final {
    QString label;
    QString group;          // tiles of one object in different states; no two may look the same
    QImage image;           // the tile, premultiplied ARGB32
    QRectF objectRect;      // the painter's rectangle in tile coordinates
    double margin = 0;      // how far past the rectangle the painter may reach
    SceneColor background;  // the tile was filled with it before painting
    // Colours that must show in the tile; a translucent one is expected composited over the background.
    QList<SceneColor> signature;
};

[[nodiscard]] QList<SceneVisualGalleryTile> renderSceneVisualGallery();

// All tiles on one sheet, eight to a row, each with its label underneath.
[[nodiscard]] QImage composeSceneVisualGallerySheet(const QList<SceneVisualGalleryTile> &tiles);

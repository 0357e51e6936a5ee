#pragma once

// The massed building scheme shared by the building painters: derived colours, the ground under
// a building, the dark backdrop and edge around its silhouette, the gabled mass of the house and
// the four-window group. Internal to the building painters.
//
// A massed building is painted in this order: ground, silhouette backdrop (which leaves a dark
// rim of 2 to 3 px), wall volume, roof, features, silhouette edge.

#include "features/island_scene_model/runtime/visuals/scene_object_paint_context.h"
#include "features/island_scene_model/runtime/visuals/scene_paint_kit.h"

#include <QPainterPath>

namespace scene_building {

using scene_paint::Frame;

constexpr double kWallDepth = 0.075; // of the object width

// Colours derived from the context's palette. The palette's ink is the buildings' roof colour.
struct BuildingColors final {
    explicit BuildingColors(const SceneObjectPaintContext &context);

    const SceneVisualPalette &p;
    SceneColor roof, roofDark, roofLight, massEdge, wallTop, wallSide;
    bool dark;

    // warmLight at dayAlpha by day, at 0.94 when the scene is dark.
    [[nodiscard]] SceneColor glass(double dayAlpha = 0.56) const;
};

void prepareGround(QPainter &canvas, const Frame &f, const BuildingColors &c, double widthFactor = 0.9);
void drawMassBackdrop(QPainter &canvas, const QPainterPath &silhouette, const Frame &f, const BuildingColors &c);
void drawMassEdge(QPainter &canvas, const QPainterPath &silhouette, const Frame &f, const BuildingColors &c);
[[nodiscard]] QPainterPath gableSilhouette(const Frame &mass, const Frame &f, double ridgeY, double ridgeShift);
void drawGabledMass(QPainter &canvas, const Frame &mass, const Frame &f, const BuildingColors &c, double ridgeY,
                    double ridgeShift);
void drawWindowGroup(QPainter &canvas, const Frame &area, const BuildingColors &c, SceneColor frame);
// drawWallVolume of the mass with the scheme's depth.
void drawWalls(QPainter &canvas, const Frame &mass, const Frame &f, SceneColor front, SceneColor side, SceneColor top);

} // namespace scene_building

// The painters, selected by buildingPainterFor.
namespace scene_building_painters {
void house(QPainter &canvas, const QRectF &rect, const SceneObjectPaintContext &context);
void musicRoom(QPainter &canvas, const QRectF &rect, const SceneObjectPaintContext &context);
void textChatRoom(QPainter &canvas, const QRectF &rect, const SceneObjectPaintContext &context);
void gameRoom(QPainter &canvas, const QRectF &rect, const SceneObjectPaintContext &context);
void dorm(QPainter &canvas, const QRectF &rect, const SceneObjectPaintContext &context);
void rescueCenter(QPainter &canvas, const QRectF &rect, const SceneObjectPaintContext &context);
void cafe(QPainter &canvas, const QRectF &rect, const SceneObjectPaintContext &context);
void library(QPainter &canvas, const QRectF &rect, const SceneObjectPaintContext &context);
void radioTower(QPainter &canvas, const QRectF &rect, const SceneObjectPaintContext &context);
void workshop(QPainter &canvas, const QRectF &rect, const SceneObjectPaintContext &context);
void campfire(QPainter &canvas, const QRectF &rect, const SceneObjectPaintContext &context);
} // namespace scene_building_painters

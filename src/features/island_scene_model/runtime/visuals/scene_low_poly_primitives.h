#pragma once

// The low-poly drawing primitives every procedural painter (and the terrain and scenery layers)
// builds with: flat-filled polygons with hard facets, depth suggested by an up-and-right offset
// face in a lighter or darker shade. They draw straight onto the canvas, keep no state, allocate
// their paints per call and leave the canvas state as they found it.
//
// Notation: for a rectangle, L, T, R, B are its edges, W and H its size; y grows downwards.
// Depths, overhangs and offsets are canvas pixels; colours carry their own alpha.
//
//   drawPrism(canvas, QRectF(10, 40, 30, 20), wood, facet(wood, -0.15), facet(wood, 0.12), 4);
//   drawInteractiveHoverGlow(canvas, localRect, palette.warmLight);   // under a hovered object

#include "shared/scene/scene_visual_palette.h"

#include <QList>
#include <QPainterPath>
#include <QPointF>
#include <QRectF>

#include <optional>

class QPainter;

// A closed path through the points in order; an empty list gives an empty path. Points that are
// not finite are left out.
[[nodiscard]] QPainterPath polygonPath(const QList<QPointF> &points);

// Top face (L,T) (L+d,T-d) (R+d,T-d) (R,T), side face (R,T) (R+d,T-d) (R+d,B-d) (R,B), then the
// front rectangle.
void drawPrism(QPainter &canvas, const QRectF &rect, SceneColor front, SceneColor side, SceneColor top, double depth);

// drawPrism, then a light edge along the front's top in the top colour at alpha 0.5.
void drawWallVolume(QPainter &canvas, const QRectF &rect, SceneColor front, SceneColor side, SceneColor top,
                    double depth);

// A gabled roof over the wall mass: side slope, front gable dipping 7 px in the middle, eave
// line, ridge line. ridgeShift is a fraction of the mass width (negative moves the ridge left).
void drawGabledRoof(QPainter &canvas, SceneColor eave, SceneColor frontSlope, SceneColor sideSlope, const QRectF &mass,
                    double overhang, double ridgeY, double ridgeShift);

// A six-sided slab near the bottom of the rectangle with a front band; thickness and depth are
// fractions of the height, width a fraction of the width.
void drawFoundationSlab(QPainter &canvas, const QRectF &rect, SceneColor side, SceneColor top,
                        double thicknessFraction, double depthFraction, double widthFraction);

// A soft ground shadow falling slightly right of the object's foot, verticalOffset px lower.
void drawSoftPolygonShadow(QPainter &canvas, const QRectF &rect, SceneColor colour, double opacity,
                           double verticalOffset = 4);

// A framed door with a knob, an optional pane and a step.
void drawDoorWithStep(QPainter &canvas, const QRectF &rect, SceneColor door, SceneColor step, SceneColor frame,
                      std::optional<SceneColor> windowColor = std::nullopt);

// A rounded frame, the glass, optional cross panes and a sill (the frame colour by default).
void drawWindowFrame(QPainter &canvas, const QRectF &rect, SceneColor frame, SceneColor glass, bool crossPane = true,
                     std::optional<SceneColor> sillColor = std::nullopt);

// A padlock outline centred on the point; every length scales with unit (9 units wide).
void drawLockOutline(QPainter &canvas, QPointF centre, SceneColor colour, double unit);

// The warm, soft halo under a hovered object: a blurred oval in the glow colour and a
// translucent white polygon near the rectangle's bottom.
void drawInteractiveHoverGlow(QPainter &canvas, const QRectF &rect, SceneColor glow);

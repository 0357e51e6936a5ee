#pragma once

// Name labels of people who stand close together, laid out so that none covers another: each
// label keeps the place it asks for unless it meets a label laid out before it, and then moves
// past that one (up or down, the way the caller's labels grow away from their people), until it
// meets none. Callers pass the labels in the order that keeps places first.
//
//   const QList<QRectF> shown = stackSceneLabels(wanted, SceneLabelStacking::upward);

#include <QList>
#include <QRectF>

enum class SceneLabelStacking { upward, downward };

// The rectangles of `wanted`, in the same order, moved apart; `gap` is kept between two labels.
[[nodiscard]] QList<QRectF> stackSceneLabels(const QList<QRectF> &wanted, SceneLabelStacking direction,
                                             double gap = 2);

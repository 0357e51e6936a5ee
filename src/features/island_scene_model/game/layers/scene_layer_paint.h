#pragma once

// What the painted layers share: one integer key from the fields of a picture signature, and
// the colours and paints they record with.

#include "features/island_scene_model/runtime/visuals/scene_paint_kit.h"

#include <QHashFunctions>
#include <QSizeF>

#include <cstdint>

namespace scene_layers {

// A stable combination of the signature's fields (the canvas size counts by both sides).
template <class... Fields>
[[nodiscard]] std::uint64_t signatureKey(const QSizeF &size, const Fields &...fields)
{
    return std::uint64_t(qHashMulti(0x5ce7e, size.width(), size.height(), fields...));
}

[[nodiscard]] inline QBrush brush(SceneColor colour) { return QBrush(scene_paint::toQColor(colour)); }

} // namespace scene_layers

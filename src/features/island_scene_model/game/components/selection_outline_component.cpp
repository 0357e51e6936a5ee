/*
 * Turns the game's current selection into a rounded outline and strokes it. Painting asks for a
 * fresh outline value on each call, so the rectangle and colour follow the selection, its bounds
 * and its drag preview with no copy kept here.
 */
#include "features/island_scene_model/game/components/selection_outline_component.h"

#include "features/island_scene_model/game/vantrel_island_game.h"
#include "features/island_scene_model/runtime/visuals/scene_paint_kit.h"

#include <QPainter>
#include <QPen>

std::optional<SelectionOutlineComponent::Outline> SelectionOutlineComponent::outline() const
{
    const std::optional<SceneHitTarget> &selected = _game.selectedTarget();
    const std::optional<QRectF> bounds = _game.boundsForTarget(selected);
    if (!bounds) {
        return std::nullopt;
    }
    const std::optional<SceneObjectDragPreview> &preview = _game.dragPreview();
    // The selection can be dereferenced because boundsForTarget gives nothing for an empty target,
    // so bounds imply a selection. An invalid preview of another object leaves the accent colour
    // in place.
    const bool invalid = preview && preview->target == *selected && !preview->valid;
    return Outline{.rect = bounds->adjusted(-outset, -outset, outset, outset),
                   .colour = invalid ? QColor::fromRgba(invalidColour)
                                     : scene_paint::toQColor(_game.visualPalette().accent),
                   .invalid = invalid};
}

void SelectionOutlineComponent::render(QPainter &canvas)
{
    const std::optional<Outline> drawn = outline();
    if (!drawn) {
        return;
    }
    canvas.save();
    canvas.setRenderHint(QPainter::Antialiasing);
    canvas.setPen(QPen(drawn->colour, strokeWidth));
    canvas.setBrush(Qt::NoBrush);
    canvas.drawRoundedRect(drawn->rect, cornerRadius, cornerRadius);
    canvas.restore();
}

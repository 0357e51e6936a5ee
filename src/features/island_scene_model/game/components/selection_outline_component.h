#pragma once

// SelectionOutlineComponent: the outline around the selected object of the island scene game,
// drawn live on every frame from the object's bounds (which follow its drag preview). Red while
// the selected object is dragged to a point where it may not land, else the palette's roof tone.

#include "features/island_scene_model/game/engine/scene_component.h"

#include <QColor>
#include <QRectF>

#include <optional>

class VantrelIslandGame;

class SelectionOutlineComponent final : public SceneComponent {
public:
    static constexpr double outset = 6;
    static constexpr double cornerRadius = 10;
    static constexpr double strokeWidth = 3;
    static constexpr QRgb invalidColour = 0xFFE05252;

    struct Outline {
        // The rounded rectangle's outer edge before the stroke: the bounds grown by the outset.
        QRectF rect;
        QColor colour;
        bool invalid = false;
    };

    explicit SelectionOutlineComponent(VantrelIslandGame &game) : _game(game) {}

    // What the next frame draws; none without a selection or when the object is gone.
    [[nodiscard]] std::optional<Outline> outline() const;

protected:
    void render(QPainter &canvas) override;

private:
    VantrelIslandGame &_game;
};

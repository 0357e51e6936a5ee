/*
 * Loads the selection outline as the layer's child and keeps a plain pointer to it, which then
 * decides whether queued washes are flushed here.
 */
#include "features/island_scene_model/game/layers/interaction_layer.h"

#include "features/island_scene_model/game/components/selection_outline_component.h"

InteractionLayer::InteractionLayer(VantrelIslandGame &game)
    : IslandSceneLayer(game, IslandSceneLayerKind::interaction)
{
}

bool InteractionLayer::flushesQueuedWashesItself() const { return !_outline || !_outline->outline(); }

QCoro::Task<void> InteractionLayer::onLoad()
{
    auto outline = std::make_unique<SelectionOutlineComponent>(game());
    // Taken before the move below empties the owning pointer.
    _outline = outline.get();
    auto adding = add(std::move(outline));
    co_await std::move(adding);
}

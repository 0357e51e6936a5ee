/*
 * Checks a bundle's scene graph, maps the bundle to a view model and remembers the result under
 * the bundle's address. A build first drops dead entries, then answers from the memo or maps
 * again.
 */
#include "features/island_scene_model/render/island_scene_renderer.h"

#include "features/island_growth/domain/island_growth.h"
#include "features/island_scene_model/domain/scene_bundle.h"

IslandSceneRenderModel GameLowPoly25DRenderer::createRenderModel(const SceneBundle &bundle,
                                                                 const IslandGrowthProfile *growth) const
{
    IslandSceneRenderModel model;
    model.diagnostic = evaluateSceneGraphDualRead(bundle);
    const SceneGraph *graph = bundle.sceneGraph ? &*bundle.sceneGraph : nullptr;
    const SceneGraph *objectGraph = model.diagnostic.status == SceneGraphDualReadStatus::consistent ? graph : nullptr;
    model.viewModel = mapSceneBundleToViewModel(bundle, growth, graph, objectGraph);
    return model;
}

void IslandSceneRendererController::dropExpired()
{
    for (auto it = _memo.begin(); it != _memo.end();) {
        // erase already returns the next position, so the iterator is advanced only past entries
        // that stay.
        it = it->bundle.expired() ? _memo.erase(it) : std::next(it);
    }
}

IslandSceneRenderModel IslandSceneRendererController::build(const std::shared_ptr<const SceneBundle> &bundle,
                                                           const IslandGrowthProfilePtr &growth)
{
    // Must run before the lookup: a new bundle can be allocated at a dead one's address and would
    // otherwise find the old model.
    dropExpired();
    const auto found = _memo.constFind(bundle.get());
    if (found != _memo.constEnd()) {
        // An address alone could be reused by a new profile once the old one is gone.
        const bool sameGrowth = growth ? (found->growthAddress == growth.get() && !found->growth.expired())
                                       : found->growthAddress == nullptr;
        if (sameGrowth) {
            return found->model;
        }
    }
    IslandSceneRenderModel model = _renderer.createRenderModel(*bundle, growth.get());
    // Replaces the bundle's former entry, so only the latest profile is remembered: going from
    // profile A to B and back to A maps three times.
    _memo.insert(bundle.get(), Entry{bundle, growth, growth.get(), model});
    return model;
}

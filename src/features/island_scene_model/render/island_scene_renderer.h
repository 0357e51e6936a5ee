#pragma once

// IslandSceneRendererController: the render model of a scene bundle and growth profile, memoised
// per bundle object. The same bundle with the identical profile object (or none twice) answers
// the identical model, so the game and the shell recognise an unchanged scene by pointer; a new
// bundle or profile object maps anew, even with equal content. The memo never keeps a bundle
// alive: an entry goes with its bundle.
//
//   const IslandSceneRenderModel model = renderer.build(bundle, growthProfile);
//   shell.setViewModel(model.viewModel);

#include "features/island_scene_model/render/island_scene_render_mapper.h"

#include <QHash>

#include <memory>

struct IslandGrowthProfile;
struct SceneBundle;

using IslandGrowthProfilePtr = std::shared_ptr<const IslandGrowthProfile>;

// Stateless: the dual read, then the mapping with the graph's objects only when it is consistent.
class GameLowPoly25DRenderer final {
public:
    [[nodiscard]] IslandSceneRenderModel createRenderModel(const SceneBundle &bundle,
                                                           const IslandGrowthProfile *growth) const;
};

class IslandSceneRendererController final {
public:
    [[nodiscard]] IslandSceneRenderModel build(const std::shared_ptr<const SceneBundle> &bundle,
                                               const IslandGrowthProfilePtr &growth);

    // Live entries; expired ones are dropped on every build.
    [[nodiscard]] int memoSize() const { return int(_memo.size()); }

private:
    struct Entry {
        std::weak_ptr<const SceneBundle> bundle;
        std::weak_ptr<const IslandGrowthProfile> growth;
        const IslandGrowthProfile *growthAddress = nullptr;
        IslandSceneRenderModel model;
    };

    void dropExpired();

    GameLowPoly25DRenderer _renderer;
    QHash<const SceneBundle *, Entry> _memo;
};

#pragma once

// Render signatures of a view model: texts that change exactly when one family of its inputs
// changes. The scene signature covers identity, look and placement; the asset-manifest signature
// the manifest; the interaction-input signature what hit testing reads. Compared only with each
// other within one run, never stored or sent.
//
//   SceneRenderSignatureCache cache;                       // one per shell
//   const PreparedSceneRenderSignatures s = cache.resolve(model);
//   game.updateScene(..., model, ..., s);                  // the game skips recomputing them

#include "features/island_scene_model/render/island_scene_view_model.h"

#include <QString>

#include <cstdint>
#include <variant>
#include <vector>

[[nodiscard]] QString sceneRenderSignature(const IslandSceneViewModel &model);
[[nodiscard]] QString assetManifestRenderSignature(const IslandSceneViewModel &model);
[[nodiscard]] QString sceneInteractionInputSignature(const IslandSceneViewModel &model);

// One value every signature depends on. Compared with ==, so a NaN never equals itself;
// enumerators are held by name.
using SceneSignatureInput = std::variant<std::monostate, bool, std::int64_t, double, QString>;
[[nodiscard]] std::vector<SceneSignatureInput> sceneRenderSignatureInputs(const IslandSceneViewModel &model);

struct PreparedSceneRenderSignatures final {
    IslandSceneViewModelPtr viewModel;
    QString scene;
    QString assetManifest;
    QString interactionInput;

    [[nodiscard]] static PreparedSceneRenderSignatures capture(const IslandSceneViewModelPtr &model);
};

class SceneRenderSignatureCache final {
public:
    // Signatures for this model; when its inputs equal the last model's, the last strings are
    // carried over without being computed again.
    [[nodiscard]] PreparedSceneRenderSignatures resolve(const IslandSceneViewModelPtr &model);

private:
    std::vector<SceneSignatureInput> _inputs;
    std::optional<PreparedSceneRenderSignatures> _last;
};

// Shortest decimal text that reads back as the same double.
[[nodiscard]] QString sceneSignatureNumber(double value);

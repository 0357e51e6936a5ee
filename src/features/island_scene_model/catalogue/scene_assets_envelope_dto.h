#pragma once

#include "features/island_scene_model/data/scene_asset_manifest_dto.h"
#include "features/island_scene_model/data/scene_bundle_header_dto.h"

#include <QString>

#include "shared/json/json.h"

#include <optional>
#include <vector>

// The `data` object of one page of the scene asset catalogue.
struct SceneAssetsEnvelopeDto final {
    std::vector<SceneAssetManifestDto> assets;
    // Read (so malformed diagnostics fail the page) but not part of the listing's result.
    SceneAssetManifestDiagnosticsDto diagnostics;
    // Trimmed; an empty one counts as none.
    std::optional<QString> nextCursor;
};

// FormatError "Expected JSON object." when data is not an object, "Expected scene assets list."
// when "assets" is not a list; a malformed entry fails as its reader does.
[[nodiscard]] SceneAssetsEnvelopeDto decodeSceneAssetsEnvelopeDto(const nlohmann::ordered_json &data);

#pragma once

#include "features/island_scene_model/data/scene_bundle_dto.h"

#include "shared/json/json.h"

class ApiFailure;
class FormatError;

// The scene bundle data source's decode contract. A format error (from reading the envelope's
// `data` as an object, from the bundle reader, or raised by the data source itself) becomes the
// ApiFailure of kind invalidResponse with code "INVALID_SCENE_BUNDLE_DATA" and the format error's
// message; type failures (SceneWireTypeError) and ApiFailures pass through unchanged.
[[nodiscard]] ApiFailure invalidSceneBundleData(const FormatError &error);

// The `data` value of the response envelope read into a bundle, under the contract above.
// The rvalue form moves the projection into its snapshot instead of copying it.
[[nodiscard]] SceneBundleDto decodeSceneBundleData(const nlohmann::ordered_json &data);
[[nodiscard]] SceneBundleDto decodeSceneBundleData(nlohmann::ordered_json &&data);

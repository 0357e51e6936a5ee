/*
 * Turns the response's data value into a SceneBundleDto and translates format errors into the API
 * failure that callers handle. Both overloads catch FormatError alone, around the object check as
 * well as the bundle read.
 */
#include "features/island_scene_model/data/scene_bundle_data_decoder.h"

#include "core/network/api_failure.h"
#include "shared/errors/format_error.h"
#include "shared/json/json_readers.h"

ApiFailure invalidSceneBundleData(const FormatError &error)
{
    return ApiFailure(ApiFailureKind::invalidResponse, QStringLiteral("INVALID_SCENE_BUNDLE_DATA"),
                      QString::fromUtf8(error.what()));
}

SceneBundleDto decodeSceneBundleData(const nlohmann::ordered_json &data)
{
    try {
        return SceneBundleDto::fromJson(wire::asMap(data));
    } catch (const FormatError &error) {
        throw invalidSceneBundleData(error);
    }
}

// The caller gives the value up even on failure: when this throws, data may already be partly or
// wholly moved from.
SceneBundleDto decodeSceneBundleData(nlohmann::ordered_json &&data)
{
    try {
        return SceneBundleDto::fromJson(wire::asMap(std::move(data)));
    } catch (const FormatError &error) {
        throw invalidSceneBundleData(error);
    }
}

/*
 * Turns the JSON of one catalogue page into typed assets, diagnostics and a cursor. An error from
 * a reader ends the whole page, so a caller never gets a partly filled one.
 */
#include "features/island_scene_model/catalogue/scene_assets_envelope_dto.h"

#include "features/island_scene_model/data/scene_wire_type_error.h"
#include "shared/errors/format_error.h"
#include "shared/json/json_readers.h"

SceneAssetsEnvelopeDto decodeSceneAssetsEnvelopeDto(const nlohmann::ordered_json &data)
{
    const nlohmann::ordered_json &map = wire::asMap(data);
    SceneAssetsEnvelopeDto page;
    const auto assets = map.find("assets");
    if (assets == map.end() || !assets->is_array())
        throw FormatError("Expected scene assets list.");
    page.assets.reserve(assets->size());
    for (const auto &entry : *assets)
        page.assets.push_back(SceneAssetManifestDto::fromJson(wire::asMap(entry)));

    const auto diagnostics = map.find("diagnostics");
    // Absent and null diagnostics both read as an empty object, so a page without them takes the
    // same path.
    page.diagnostics = SceneAssetManifestDiagnosticsDto::fromJson(
        diagnostics == map.end() || diagnostics->is_null() ? nlohmann::ordered_json::object() : wire::asMap(*diagnostics));

    const auto next = map.find("nextCursor");
    if (next != map.end() && !next->is_null()) {
        if (!next->is_string())
            throw SceneWireTypeError("SceneAssetsEnvelopeDto.nextCursor: expected a string.");
        // A cursor of spaces only trims to empty and leaves nextCursor unset, as an absent or null
        // one does.
        const QString cursor = QString::fromStdString(next->get<std::string>()).trimmed();
        if (!cursor.isEmpty())
            page.nextCursor = cursor;
    }
    return page;
}

// libFuzzer entry for the scene-world projection decoder. Input starting with '{' is JSON text for
// the whole decoder (and the publication state reader); anything else drives the binary mesh
// validator, strict base64 and the canonical writer, which JSON input rarely reaches behind hashes.

#include "features/island_scene_model/domain/scene_world/canonical_json.h"
#include "features/island_scene_model/domain/scene_world/scene_world_projection.h"
#include "features/island_scene_model/domain/scene_world/scene_world_public_state.h"
#include "features/island_scene_model/domain/scene_world/scene_world_readers_p.h"
#include "features/island_scene_model/domain/scene_world/strict_base64.h"
#include "shared/errors/format_error.h"
#include "shared/json/json_parse.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string input(reinterpret_cast<const char *>(data), size);
    if (!input.empty() && input[0] == '{') {
        // The client's own entry point for JSON from outside, depth limit included.
        std::optional<Json> parsed = tryParseJson(input);
        if (!parsed) {
            return 0;
        }
        Json value = *std::move(parsed);
        try {
            (void)SceneWorldPublicState::fromJson(value);
        } catch (const FormatError &) {
        }
        try {
            (void)canonical_json::text(value);
        } catch (const FormatError &) {
        }
        // Any failure other than a FormatError escapes and is reported as a crash.
        const SceneWorldProjectionPtr projection = SceneWorldProjection::tryFromJson(std::move(value));
        if (projection) {
            (void)projection->toRendererJson();
            (void)projection->placementForSemanticTarget(QStringLiteral("HOUSE"), QStringLiteral("b-1"));
        }
        return 0;
    }
    try {
        const int schema = size > 8 && input[8] == 1 ? 1 : 2;
        const int x = size > 10 ? static_cast<unsigned char>(input[10]) & 3 : 0;
        const int z = size > 11 ? static_cast<unsigned char>(input[11]) & 3 : 0;
        scene_world_detail::validateVisualMeshHeader(input, x, z, schema);
    } catch (const FormatError &) {
    }
    std::string bytes;
    if (strict_base64::decode(input, bytes) == strict_base64::Decoded::standard &&
        strict_base64::encode(bytes) != input) {
        __builtin_trap(); // a text reported as standard must be the standard encoding
    }
    try {
        (void)canonical_json::text(nlohmann::ordered_json(input));
    } catch (const FormatError &) {
    }
    return 0;
}

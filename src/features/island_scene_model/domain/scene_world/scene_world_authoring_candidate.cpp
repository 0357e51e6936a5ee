/*
 * Turns a received candidate object into a decoded projection paired with the document it came
 * from. The envelope, the numbers, the surface version, the seed and the list sizes are checked
 * first; only then is the surface put into a copy of the projection and handed to
 * decodeSceneWorldProjection. The last step compares the environment sent beside the projection
 * with the one inside it. Malformed input found here leaves through invalid(), while an over-large
 * candidate raises its own exception type, so a caller can tell the two apart.
 */
#include "features/island_scene_model/domain/scene_world/scene_world_authoring_candidate.h"

#include "shared/errors/format_error.h"
#include "shared/json/json.h"

#include <QString>

#include <cmath>
#include <cstdint>
#include <limits>

namespace {

// The preview limits: what the projection decoder itself accepts.
constexpr std::size_t previewPlacements = 256;
constexpr std::size_t previewRegions = 64;
constexpr std::size_t previewRoutes = 128;

[[noreturn]] void invalid()
{
    throw FormatError(invalidAuthoringCandidateMessage);
}

const Json &member(const Json &object, const char *key)
{
    const auto found = object.find(key);
    if (found == object.end()) {
        invalid();
    }
    return *found;
}

// Every number finite, at any depth (a value built in memory may hold NaN; parsed text cannot).
void requireFinite(const Json &value)
{
    if (value.is_number_float()) {
        if (!std::isfinite(value.get<double>())) {
            invalid();
        }
    } else if (value.is_structured()) {
        for (const Json &item : value) {
            requireFinite(item);
        }
    }
}

void requireSeed(const Json &value)
{
    if (!value.is_string()) {
        invalid();
    }
    // Length and control characters are judged on UTF-16 units, so a character outside the basic
    // plane counts as two: 64 emoji already fill the limit of 128.
    const QString seed = QString::fromStdString(value.get_ref<const std::string &>());
    if (seed.isEmpty() || seed.size() > 128) {
        invalid();
    }
    for (const QChar unit : seed) {
        if (unit.unicode() < 0x20 || unit.unicode() == 0x7F) {
            invalid();
        }
    }
}

// Enforces the format's limits and returns the size, so that the caller can apply the tighter
// preview limits afterwards.
std::size_t boundedArray(const Json &projection, const char *key, std::size_t minimum, std::size_t maximum)
{
    const Json &array = member(projection, key);
    if (!array.is_array() || array.size() < minimum || array.size() > maximum) {
        invalid();
    }
    return array.size();
}

bool sameNumber(const Json &a, const Json &b)
{
    // The library keeps signed and unsigned integers apart. The sign test comes before the cast
    // because -1 cast to unsigned would equal the largest 64-bit value.
    if (a.is_number_integer() && b.is_number_integer()) {
        if (a.is_number_unsigned() != b.is_number_unsigned()) {
            const Json &unsignedOne = a.is_number_unsigned() ? a : b;
            const Json &signedOne = a.is_number_unsigned() ? b : a;
            const auto u = unsignedOne.get<std::uint64_t>();
            const auto s = signedOne.get<std::int64_t>();
            return s >= 0 && static_cast<std::uint64_t>(s) == u;
        }
        return a == b;
    }
    return a.get<double>() == b.get<double>();
}

// Deep equality in which key order does not matter and numbers compare by value (1 equals 1.0).
bool sameValue(const Json &a, const Json &b)
{
    if (a.is_object() && b.is_object()) {
        if (a.size() != b.size()) {
            return false;
        }
        // With equal sizes and unique keys, finding each key of a in b is enough to prove that the
        // key sets match.
        for (auto item = a.begin(); item != a.end(); ++item) {
            const auto other = b.find(item.key());
            if (other == b.end() || !sameValue(item.value(), *other)) {
                return false;
            }
        }
        return true;
    }
    if (a.is_array() && b.is_array()) {
        if (a.size() != b.size()) {
            return false;
        }
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (!sameValue(a[i], b[i])) {
                return false;
            }
        }
        return true;
    }
    if (a.is_number() && b.is_number()) {
        return sameNumber(a, b);
    }
    return a == b;
}

} // namespace

SceneWorldAuthoringCandidate decodeSceneWorldAuthoringCandidate(Json value)
{
    // Three entries, each with one of the three allowed names, means that none is missing, since
    // keys in an object are unique.
    if (!value.is_object() || value.size() != 3) {
        invalid();
    }
    for (auto item = value.begin(); item != value.end(); ++item) {
        const std::string &key = item.key();
        if (key != "projection" && key != "surface" && key != "environment") {
            invalid();
        }
    }
    requireFinite(value);
    // The references taken below point into this shared document, so value must not be used after
    // the move.
    auto document = std::make_shared<const Json>(std::move(value));

    const Json &projection = member(*document, "projection");
    const Json &surface = member(*document, "surface");
    const Json &environment = member(*document, "environment");
    if (!projection.is_object() || projection.contains("visualSurface") || !environment.is_object() ||
        !surface.is_object()) {
        invalid();
    }
    // Compared as a real number, so both 2 and 2.0 are accepted.
    const Json &schema = member(surface, "schemaVersion");
    if (!schema.is_number() || schema.get<double>() != 2.0) {
        invalid();
    }
    requireSeed(member(projection, "seed"));
    // Two tiers of limits: 501 placements are malformed, while 300 are well formed but above the
    // preview limit of 256 and so end in the unsupported exception.
    const std::size_t placements = boundedArray(projection, "placements", 1, 500);
    const std::size_t regions = boundedArray(projection, "regions", 1, 128);
    const std::size_t routes = boundedArray(projection, "routes", 0, 512);
    (void)boundedArray(projection, "systemScenery", 0, 500);
    if (placements > previewPlacements || regions > previewRegions || routes > previewRoutes) {
        throw UnsupportedSceneWorldAuthoringCandidate();
    }

    // The surface goes into a copy, which keeps the shared document exactly as it was received.
    Json withSurface = projection;
    withSurface["visualSurface"] = surface;
    SceneWorldProjectionPtr decoded = decodeSceneWorldProjection(std::move(withSurface));

    const Json &ownEnvironment = member(projection, "environment");
    if (!ownEnvironment.is_object() || ownEnvironment.size() != environment.size() ||
        !sameValue(ownEnvironment, environment)) {
        invalid();
    }
    return SceneWorldAuthoringCandidate{std::move(decoded), std::move(document)};
}

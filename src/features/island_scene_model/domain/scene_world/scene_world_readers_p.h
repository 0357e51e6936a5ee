#pragma once

// Strict readers shared by the sections of the scene-world projection decoder. Private to the
// decoder: other readers of the bundle follow different rules.

#include "features/island_scene_model/domain/scene_world/scene_world_placement.h"
#include "features/island_scene_model/domain/scene_world/scene_world_visual_surface.h"

#include <QList>

#include "shared/json/json.h"

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace scene_world_detail {

using Json = nlohmann::ordered_json;

// An error path built only when a rule fails: each node appends a text or an index to its parent.
// Nodes refer to their parent, so a child must not outlive it (pass children as temporaries).
class Path {
public:
    Path(const char *root) : _text(root) {}
    explicit Path(std::string_view root) : _text(root) {}
    Path(const Path &parent, const char *text) : _parent(&parent), _text(text) {}
    Path(const Path &parent, std::int64_t index) : _parent(&parent), _index(index) {}

    [[nodiscard]] std::string str() const;

private:
    void appendTo(std::string &out) const;

    const Path *_parent = nullptr;
    std::string_view _text;
    std::int64_t _index = -1;
};

// "Invalid Scene World <path>."
[[noreturn]] void invalid(const Path &path);
// "Invalid Scene World <path><suffix>." (" keys", " ref", ...).
[[noreturn]] void invalid(const Path &path, const char *suffix);
// "Invalid Scene World projection: <detail>."
[[noreturn]] void bindingInvalid(const std::string &detail);

// The member of an object, or nullptr when absent.
[[nodiscard]] const Json *field(const Json &object, std::string_view key);

[[nodiscard]] const Json &map(const Json *value, const Path &path);
[[nodiscard]] const Json &list(const Json *value, const Path &path, std::size_t maximum);
// Fails with path + " keys" unless the key set of object equals keys.
void exactKeys(const Json &object, std::span<const std::string_view> keys, const Path &path);
void exactKeys(const Json &object, std::initializer_list<std::string_view> keys, const Path &path);
[[nodiscard]] bool hasKeysWithin(const Json &object, std::span<const std::string_view> keys);

// Text of 1 ... maximum UTF-16 code units, no U+0000 ... U+001F, no leading or trailing white space.
[[nodiscard]] std::string_view string(const Json *value, const Path &path, int maximum = 128);
[[nodiscard]] bool isStrictString(const Json *value, int maximum = 128);
[[nodiscard]] std::string_view enumText(const Json *value, std::span<const std::string_view> allowed,
                                        const Path &path);
// An integer (never a real number) within minimum ... maximum.
[[nodiscard]] std::int64_t integer(const Json *value, std::int64_t minimum, std::int64_t maximum,
                                   const Path &path);
[[nodiscard]] bool isIntegerIn(const Json *value, std::int64_t minimum, std::int64_t maximum);
// A finite number 0 ... 12 that is a whole multiple of 0.5.
[[nodiscard]] double elevation(const Json *value, const Path &path);
[[nodiscard]] bool isElevation(const Json *value);

// A finite number of either kind; false for anything else.
[[nodiscard]] bool finiteNumber(const Json *value, double &out);
// Numerically equal across integers and reals (64 and 64.0 both equal 64).
[[nodiscard]] bool numericallyEquals(const Json *value, double expected);
[[nodiscard]] bool textEquals(const Json *value, std::string_view expected);
[[nodiscard]] bool isHex64(std::string_view text);
[[nodiscard]] bool contains(std::span<const std::string_view> set, std::string_view text);

// The object kinds of placements and system scenery.
struct SceneWorldKind {
    std::string_view name;
    std::string_view assetKey;
    int width;
    int height;
    std::string_view bindingTargetType;
    bool building;
};
[[nodiscard]] const SceneWorldKind *kindNamed(std::string_view name);
[[nodiscard]] const SceneWorldKind *kindOfAssetKey(std::string_view assetKey);
[[nodiscard]] std::span<const std::string_view> kindNames();
[[nodiscard]] std::span<const std::string_view> facings();

// Region ids in insertion order plus a lookup set (views into the snapshot).
struct RegionIds {
    std::vector<std::string_view> ordered;
    std::unordered_set<std::string_view> set;
};
using IdSet = std::unordered_set<std::string_view>;

[[nodiscard]] SceneWorldPoint readPoint(const Json *value, const Path &path);
[[nodiscard]] SceneWorldGridPoint readGridPoint(const Json *value, const Path &path);
void readFootprint(const Json *value, const Path &path, const SceneWorldKind &kind, std::string_view facing);

[[nodiscard]] RegionIds readRegions(const Json *value);
void readRoutes(const Json *value, const IdSet &placementIds, const RegionIds &regionIds);
[[nodiscard]] SceneWorldPlacement readPlacement(const Json &map, std::int64_t index, const RegionIds &regionIds,
                                                std::int64_t schemaVersion, bool transformsAllowed);
void assertUniqueBusinessBindings(const QList<SceneWorldPlacement> &placements);
void readEnvironment(const Json &map);
void readScenery(const Json &map, std::int64_t index);
[[nodiscard]] SceneWorldVisualSurface readVisualSurface(const Json *value, std::string_view assetCatalogVersion,
                                                        std::int64_t planRevision, std::string_view contentHash);
void validateVisualMeshHeader(std::string_view bytes, int x, int z, std::int64_t schemaVersion);

// The build's accepted visual compiler digests.
[[nodiscard]] bool isAcceptedCompilerDigest(std::string_view digest, std::int64_t surfaceSchema,
                                            std::string_view assetCatalogVersion);

} // namespace scene_world_detail

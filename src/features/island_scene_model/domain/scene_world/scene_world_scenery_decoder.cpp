// Environment and system scenery of the scene-world projection.

#include "features/island_scene_model/domain/scene_world/scene_world_readers_p.h"

namespace scene_world_detail {

namespace {

constexpr std::string_view timesOfDay[] = {"DAWN", "DAY", "DUSK", "NIGHT"};
constexpr std::string_view weathers[] = {"CLEAR", "MIST", "OVERCAST"};
constexpr std::string_view lightDirections[] = {"NORTH",     "EAST",      "SOUTH",     "WEST",
                                                "NORTHWEST", "NORTHEAST", "SOUTHWEST", "SOUTHEAST"};
constexpr std::string_view shadows[] = {"NONE", "SOFT"};
constexpr std::string_view palettes[] = {"SEA_GLASS", "WARM", "COOL"};
// The base key set. readEnvironment demands exactly these keys when "appearance" is absent and the
// longer set below when it is present, so a new mandatory key has to go into both.
constexpr std::string_view environmentKeys[] = {"timeOfDay", "weather", "lightDirection", "shadow", "palette"};
constexpr std::string_view environmentKeysWithAppearance[] = {"timeOfDay", "weather", "lightDirection",
                                                              "shadow",    "palette", "appearance"};
// These names are repeated in the literal key list in readEnvironment. A name added only here
// makes each appearance fail its color check; a name added only there is demanded but its value is
// never checked.
constexpr std::string_view appearanceColors[] = {"sea",  "shallows", "grass", "sand", "stone",
                                                 "path", "foliage",  "roof",  "facade"};

// The union of the variant lists in allowedVariants. enumText checks against this set first, so a
// variant added only to an allowedVariants row is still refused.
constexpr std::string_view variants[] = {
    "TREE_PINE_A", "TREE_PINE_B", "TREE_BROADLEAF_A", "ROCK_LOW_A",      "ROCK_TALL_A", "LAMP_A",
    "BENCH_A",     "BENCH_B",     "FLOWER_A",         "FLOWER_B",        "CORAL_BRANCH_A",
    "CORAL_CLUSTER_A", "FENCE_A", "FENCE_B",          "REED_A",          "REED_B",      "DOCK_A", "DOCK_B"};
constexpr std::string_view accents[] = {"BLOOM", "CORAL", "DRIFTWOOD", "LANTERN",
                                        "MOSS",  "SALT",  "SEA_GLASS", "WILDFLOWER"};
// Kind names that system scenery may have. The kind table also serves placements, so finding an
// asset key there is not enough, and readScenery filters the result through this list.
constexpr std::string_view sceneryKinds[] = {"DOCK", "TREE", "ROCK", "LAMP", "BENCH",
                                             "FLOWER", "CORAL", "FENCE", "REED"};

struct Legacy {
    std::string_view name;
    std::string_view kind;
};
// Older scenery named the asset by what is now a variant name. Each such name maps to a kind,
// whose size and other data then come from kindNamed. The dock variants have no entry here.
constexpr Legacy legacyAssetKeys[] = {
    {"TREE_PINE_A", "TREE"},    {"TREE_PINE_B", "TREE"},       {"TREE_BROADLEAF_A", "TREE"},
    {"ROCK_LOW_A", "ROCK"},     {"ROCK_TALL_A", "ROCK"},       {"LAMP_A", "LAMP"},
    {"BENCH_A", "BENCH"},       {"BENCH_B", "BENCH"},          {"FLOWER_A", "FLOWER"},
    {"FLOWER_B", "FLOWER"},     {"CORAL_BRANCH_A", "CORAL"},   {"CORAL_CLUSTER_A", "CORAL"},
    {"FENCE_A", "FENCE"},       {"FENCE_B", "FENCE"},          {"REED_A", "REED"},
    {"REED_B", "REED"},
};

struct AllowedVariants {
    std::string_view assetKey;
    std::initializer_list<std::string_view> variants;
};
// Pairs each asset key with the variants it may carry. The legacy asset keys have no row, so an
// item that uses one of them must leave out "variant".
const AllowedVariants allowedVariants[] = {
    {"structure/south_dock_v2", {"DOCK_A", "DOCK_B"}},
    {"scenery/bench_v2", {"BENCH_A", "BENCH_B"}},
    {"scenery/coral_v2", {"CORAL_BRANCH_A", "CORAL_CLUSTER_A"}},
    {"scenery/fence_v2", {"FENCE_A", "FENCE_B"}},
    {"scenery/flower_v2", {"FLOWER_A", "FLOWER_B"}},
    {"scenery/lamp_v2", {"LAMP_A"}},
    {"scenery/reed_v2", {"REED_A", "REED_B"}},
    {"scenery/rock_v2", {"ROCK_LOW_A", "ROCK_TALL_A"}},
    {"scenery/tree_v2", {"TREE_BROADLEAF_A", "TREE_PINE_A", "TREE_PINE_B"}},
};

// Tries the current asset keys first and falls back to the legacy names: "TREE_PINE_A" is found in
// the legacy table and yields the TREE kind. Returns nullptr for an unknown key, which the caller
// must check.
const SceneWorldKind *sceneryKind(std::string_view assetKey)
{
    if (const SceneWorldKind *kind = kindOfAssetKey(assetKey)) {
        return kind;
    }
    for (const Legacy &legacy : legacyAssetKeys) {
        if (legacy.name == assetKey) {
            return kindNamed(legacy.kind);
        }
    }
    return nullptr;
}

// An asset key without a row gives false, the same answer as a variant that its row does not list.
bool isVariantAllowed(std::string_view assetKey, std::string_view variant)
{
    for (const AllowedVariants &entry : allowedVariants) {
        if (entry.assetKey == assetKey) {
            for (const auto allowed : entry.variants) {
                if (allowed == variant) {
                    return true;
                }
            }
        }
    }
    return false;
}

// Accepts "#" and six digits with upper-case letters only: "#0FA3C2" passes, "#0fa3c2" and "#FFF"
// do not. An absent member arrives as nullptr and gives false.
bool isColor(const Json *value)
{
    if (!value || !value->is_string()) {
        return false;
    }
    const std::string &text = value->get_ref<const std::string &>();
    // The length test comes first, so reading text[0] and the loop over positions 1 to 6 stay
    // within the text.
    if (text.size() != 7 || text[0] != '#') {
        return false;
    }
    for (std::size_t k = 1; k < 7; ++k) {
        const char c = text[k];
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) {
            return false;
        }
    }
    return true;
}

} // namespace

// Only validates: it returns nothing and reports the first broken rule through the throwing
// readers.
void readEnvironment(const Json &environment)
{
    // The mere presence of the member selects the key set, before its value is looked at.
    const Json *appearance = field(environment, "appearance");
    if (appearance) {
        exactKeys(environment, environmentKeysWithAppearance, "environment");
    } else {
        exactKeys(environment, environmentKeys, "environment");
    }
    (void)enumText(field(environment, "timeOfDay"), timesOfDay, "environment.timeOfDay");
    (void)enumText(field(environment, "weather"), weathers, "environment.weather");
    (void)enumText(field(environment, "lightDirection"), lightDirections, "environment.lightDirection");
    (void)enumText(field(environment, "shadow"), shadows, "environment.shadow");
    (void)enumText(field(environment, "palette"), palettes, "environment.palette");
    if (!appearance) {
        return;
    }
    const Json &colors = map(appearance, "environment.appearance");
    exactKeys(colors, {"schemaVersion", "sea", "shallows", "grass", "sand", "stone", "path", "foliage", "roof",
                       "facade"},
              "environment.appearance");
    // Compares by numeric value, so 1.0 is accepted as well as 1.
    if (!numericallyEquals(field(colors, "schemaVersion"), 1)) {
        invalid("appearance version");
    }
    for (const auto key : appearanceColors) {
        if (!isColor(field(colors, key))) {
            invalid("appearance color");
        }
    }
}

// Checks one item and keeps nothing of it. Keys are checked first, then the texts, then the rules
// that join them, because the variant and footprint rules depend on the kind found from the asset
// key.
void readScenery(const Json &item, std::int64_t index)
{
    // Has to be a named variable: p stores a pointer to its parent and is used until the end of
    // the function, so a temporary parent would leave it dangling.
    const Path at("systemScenery");
    const Path p(at, index);
    // Five keys are mandatory. An optional key is added only if the item has it, so exactKeys
    // still refuses unknown keys without demanding "variant" or "accent".
    std::vector<std::string_view> keys = {"assetKey", "gridPoint", "facing", "footprint", "entrance"};
    const Json *variant = field(item, "variant");
    const Json *accent = field(item, "accent");
    if (variant) {
        keys.push_back("variant");
    }
    if (accent) {
        keys.push_back("accent");
    }
    exactKeys(item, keys, p);

    const Path assetPath(p, ".assetKey");
    const std::string_view assetKey = string(field(item, "assetKey"), assetPath);
    std::string_view variantText;
    if (variant) {
        variantText = enumText(variant, variants, Path(p, ".variant"));
    }
    if (accent) {
        (void)enumText(accent, accents, Path(p, ".accent"));
    }
    const SceneWorldKind *kind = sceneryKind(assetKey);
    // Two cases share this error: a key that names no kind, and a key of a known kind that is not
    // scenery. The null test must stay first.
    if (!kind || !contains(sceneryKinds, kind->name)) {
        invalid(assetPath, " system");
    }
    // The enumText call above only proves that the variant exists somewhere. "BENCH_A" on
    // "scenery/lamp_v2" passes there and is refused here.
    if (variant && !isVariantAllowed(assetKey, variantText)) {
        invalid(Path(p, ".variant"), " asset");
    }
    (void)readGridPoint(field(item, "gridPoint"), Path(p, ".gridPoint"));
    // Kept because readFootprint needs the facing together with the kind to judge the footprint.
    const std::string_view facing = enumText(field(item, "facing"), facings(), Path(p, ".facing"));
    readFootprint(field(item, "footprint"), Path(p, ".footprint"), *kind, facing);
    (void)readPoint(field(item, "entrance"), Path(p, ".entrance"));
}

} // namespace scene_world_detail

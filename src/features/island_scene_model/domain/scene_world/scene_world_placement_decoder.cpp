// Placements, their free transforms and business bindings.

#include "features/island_scene_model/domain/scene_world/scene_world_projection.h"
#include "features/island_scene_model/domain/scene_world/scene_world_readers_p.h"

#include "shared/text/utf16.h"

#include <cmath>
#include <numbers>
#include <set>

namespace scene_world_detail {

namespace {

// Per kind: its name, the one asset key it may use, its unscaled width and height in cells, the
// binding type it requires, and whether the building rules for skins and scaling apply. The last
// two are independent: DOCK and ROCK bind as "BUILDING" but are not treated as buildings in a
// transform.
constexpr SceneWorldKind kinds[] = {
    {"CAMPFIRE", "building/campfire_v2", 4, 4, "BUILDING", true},
    {"HOUSE", "building/house_v2", 4, 4, "BUILDING", true},
    {"WORKSHOP", "building/workshop_v2", 5, 4, "BUILDING", true},
    {"RADIO_TOWER", "building/radio_tower_v2", 4, 4, "BUILDING", true},
    {"LIBRARY", "building/library_v2", 5, 4, "BUILDING", true},
    {"CAFE", "building/cafe_v2", 4, 4, "BUILDING", true},
    {"RESCUE_CENTER", "building/rescue_center_v2", 5, 4, "BUILDING", true},
    {"DORM", "building/dorm_v2", 4, 4, "BUILDING", true},
    {"GAME_ROOM", "building/game_room_v2", 5, 4, "BUILDING", true},
    {"TEXT_CHAT_ROOM", "building/text_chat_room_v2", 4, 4, "BUILDING", true},
    {"MUSIC_ROOM", "building/music_room_v2", 4, 4, "BUILDING", true},
    {"VOICE_ROOM", "building/voice_room_v2", 4, 4, "VOICE_ROOM", false},
    {"DOCK", "structure/south_dock_v2", 3, 5, "BUILDING", false},
    {"TREE", "scenery/tree_v2", 1, 1, "DECORATION", false},
    {"ROCK", "scenery/rock_v2", 1, 1, "BUILDING", false},
    {"LAMP", "scenery/lamp_v2", 1, 1, "DECORATION", false},
    {"BENCH", "scenery/bench_v2", 2, 1, "DECORATION", false},
    {"FLOWER", "scenery/flower_v2", 1, 1, "BUILDING", false},
    {"CORAL", "scenery/coral_v2", 1, 1, "BUILDING", false},
    {"FENCE", "scenery/fence_v2", 2, 1, "BUILDING", false},
    {"REED", "scenery/reed_v2", 1, 1, "BUILDING", false},
    {"SIGN", "decoration/sign_v2", 1, 1, "DECORATION", false},
    {"FLOWER_PATCH", "decoration/flower_patch_v2", 2, 2, "DECORATION", false},
    {"CAT_BED", "decoration/cat_bed_v2", 2, 1, "DECORATION", false},
    {"BOOK_STACK", "decoration/book_stack_v2", 1, 1, "DECORATION", false},
    {"RAIN_PUDDLE", "decoration/rain_puddle_v2", 2, 2, "DECORATION", false},
};

// Must hold the same names as the table above. readPlacement accepts a name by this list and then
// dereferences the table lookup without a null test, so a name present only here would crash it.
constexpr std::string_view kindNameList[] = {
    "CAMPFIRE", "HOUSE", "WORKSHOP", "RADIO_TOWER", "LIBRARY", "CAFE", "RESCUE_CENTER",
    "DORM", "GAME_ROOM", "TEXT_CHAT_ROOM", "MUSIC_ROOM", "VOICE_ROOM", "DOCK", "TREE",
    "ROCK", "LAMP", "BENCH", "FLOWER", "CORAL", "FENCE", "REED", "SIGN", "FLOWER_PATCH",
    "CAT_BED", "BOOK_STACK", "RAIN_PUDDLE"};

constexpr std::string_view facingList[] = {"NORTH", "EAST", "SOUTH", "WEST"};

// Ties a skin to the single kind that may wear it; a kind may have several skins, as SIGN and
// VOICE_ROOM do.
struct Skin {
    std::string_view key;
    std::string_view kind;
};
// Building kinds are not listed, because their skin key is derived from the kind's name. A kind
// that is neither a building nor listed here, such as DOCK, has no acceptable skin, so a placement
// of it with a transform is rejected.
constexpr Skin skins[] = {
    {"seed/dorm-archipelago/tree", "TREE"},   {"seed/late-night-store/lamp", "LAMP"},
    {"seed/tandemo/bench", "BENCH"},          {"seed/korvane/sign", "SIGN"},
    {"seed/cs2-camp/sign", "SIGN"},           {"seed/common/flower-patch", "FLOWER_PATCH"},
    {"seed/cat-rescue/cat-bed", "CAT_BED"},   {"seed/mist-library/books", "BOOK_STACK"},
    {"seed/rain-radio/puddle", "RAIN_PUDDLE"}, {"voice-room-basic", "VOICE_ROOM"},
    {"voice-room-cozy", "VOICE_ROOM"},        {"voice-room-stage", "VOICE_ROOM"},
};

constexpr std::string_view bindingTypes[] = {"BUILDING", "VOICE_ROOM", "DECORATION"};

QString qs(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The first character must be an ASCII letter or digit; '_', '/' and '-' are accepted only after
// it, so "a-1" passes and "-a" does not.
bool isIdentifierChar(char c, bool first)
{
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    return alnum || (!first && (c == '_' || c == '/' || c == '-'));
}

// Folds ASCII only, which keeps the result independent of the locale.
char lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// The needle must already be in lower case, since only the text is folded. The position must not
// exceed the text's size, or the unsigned subtraction would wrap.
bool startsWithIgnoringCase(std::string_view text, std::size_t at, std::string_view lowerNeedle)
{
    if (text.size() - at < lowerNeedle.size()) {
        return false;
    }
    for (std::size_t k = 0; k < lowerNeedle.size(); ++k) {
        if (lower(text[at + k]) != lowerNeedle[k]) {
            return false;
        }
    }
    return true;
}

bool isRegexSpace(unsigned char c)
{
    return c == ' ' || (c >= 0x09 && c <= 0x0D);
}

// Web addresses and credential-like texts: (https?://|Bearer\s+|eyJ[A-Za-z0-9_-]{10,}|access_token=|
// refresh_token=|X-Amz-Signature|signature=), searched anywhere, ignoring case.
bool looksLikeCredential(std::string_view text)
{
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (startsWithIgnoringCase(text, at, "http://") || startsWithIgnoringCase(text, at, "https://") ||
            startsWithIgnoringCase(text, at, "access_token=") ||
            startsWithIgnoringCase(text, at, "refresh_token=") ||
            startsWithIgnoringCase(text, at, "x-amz-signature") ||
            startsWithIgnoringCase(text, at, "signature=")) {
            return true;
        }
        // One space after the word is enough to satisfy the pattern's "one or more". The length
        // test keeps the look-ahead inside the text, so the bare word at the very end does not
        // match.
        if (startsWithIgnoringCase(text, at, "bearer") && at + 6 < text.size() &&
            isRegexSpace(static_cast<unsigned char>(text[at + 6]))) {
            return true;
        }
        // Counts token characters after the three-letter prefix. Ten are needed, so the shortest
        // match is 13 characters long.
        if (startsWithIgnoringCase(text, at, "eyj")) {
            std::size_t run = 0;
            for (std::size_t k = at + 3; k < text.size(); ++k) {
                const char c = text[k];
                const bool tokenChar = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                                       (c >= '0' && c <= '9') || c == '_' || c == '-';
                if (!tokenChar) {
                    break;
                }
                ++run;
            }
            if (run >= 10) {
                return true;
            }
        }
    }
    return false;
}

bool isBindingTargetId(std::string_view id)
{
    // The limit is counted in UTF-16 units, while the loop below walks bytes; any non-ASCII byte
    // fails there.
    if (id.empty() || utf16::length(id) > 64) {
        return false;
    }
    for (std::size_t k = 0; k < id.size(); ++k) {
        if (!isIdentifierChar(id[k], k == 0)) {
            return false;
        }
    }
    // The allowed characters already rule out ':', '=' and spaces, so of the patterns searched
    // only the "x-amz-signature" text and the "eyJ" run can still match here. An id like
    // "eyJabcdefghij" is refused for that reason.
    return !looksLikeCredential(id);
}

// std::fmod keeps the sign of the dividend, so a negative result is shifted up by one divisor: -90
// with 360 gives 270.
double nonNegativeRemainder(double value, double divisor)
{
    double r = std::fmod(value, divisor);
    if (r < 0) {
        r += divisor;
    }
    return r;
}

// Both limits are inclusive. A missing value is expected to fail in finiteNumber, before the range
// is looked at.
double transformNumber(const Json *value, double minimum, double maximum)
{
    double number = 0;
    if (!finiteNumber(value, number) || number < minimum || number > maximum) {
        invalid("transform number");
    }
    return number;
}

// Recomputes the grid values of a placement from its free transform and requires the stored ones
// to agree. The stored grid point, footprint, facing and entrance are thus all dependent on the
// transform, and whoever changes a transform must update them by the same arithmetic.
void validateTransformedBounds(const Json &placement, const SceneWorldKind &kind, const SceneWorldObjectTransform &t)
{
    // Brings the angle into 0 up to but not including 360, so -90 becomes 270 and both 360 and
    // -360 become 0.
    const double n = nonNegativeRemainder(nonNegativeRemainder(t.rotationDegrees, 360) + 360, 360);
    double c;
    double s;
    // Quarter turns use exact factors. The computed cosine of 90 degrees is a tiny non-zero
    // number, and such a remnant could push an edge over a cell border, where floor or ceil would
    // then add a whole cell.
    if (n == 0 || n == 180) {
        c = 1;
        s = 0;
    } else if (n == 90 || n == 270) {
        c = 0;
        s = 1;
    } else {
        const double a = t.rotationDegrees * std::numbers::pi / 180;
        // Only the extent of the rotated rectangle matters, so the signs of cosine and sine are
        // dropped.
        c = std::fabs(std::cos(a)) + 0.0;
        s = std::fabs(std::sin(a)) + 0.0;
    }
    // Half sizes of the axis-aligned box around the scaled, rotated rectangle. LIBRARY is 5 x 4;
    // at 90 degrees and scale 1, halfX is 4 / 2 = 2 and halfZ is 5 / 2 = 2.5. Centred on (10,
    // 10.5), it covers x from 8 to 12 and z from 8 to 13.
    const double halfX = (c * kind.width * t.scaleX + s * kind.height * t.scaleZ) / 2;
    const double halfZ = (s * kind.width * t.scaleX + c * kind.height * t.scaleZ) / 2;
    // Rounding outwards makes the box include each cell it touches. A 4 x 4 HOUSE at 45 degrees
    // has half sizes of about 2.83, so around centre 10 it spans 7 to 13, a footprint of 6 cells.
    const double minX = std::floor(t.centerX - halfX);
    const double minZ = std::floor(t.centerZ - halfZ);
    const double maxX = std::ceil(t.centerX + halfX);
    const double maxZ = std::ceil(t.centerZ + halfZ);

    const Json *gridPoint = field(placement, "gridPoint");
    if (!gridPoint || !gridPoint->is_object()) {
        invalid("transform grid");
    }
    const Json &footprint = map(field(placement, "footprint"), "transform footprint");
    exactKeys(footprint, {"width", "height"}, "transform footprint");
    const auto width = integer(field(footprint, "width"), 1, 64, "transform footprint width");
    const auto height = integer(field(footprint, "height"), 1, 64, "transform footprint height");

    // Each facing owns a quarter turn centred on its direction, with the lower limit included: 45
    // is already "EAST" and 315 is "NORTH" again.
    const std::string_view expectedFacing = (n < 45 || n >= 315) ? "NORTH"
                                            : n < 135             ? "EAST"
                                            : n < 225             ? "SOUTH"
                                                                  : "WEST";
    // The maximum edges are exclusive, hence 64 is allowed for them although the last cell is 63.
    // For the LIBRARY above, the grid point must be (8, 8), the footprint 4 x 5 and the facing
    // "EAST".
    const bool geometry = minX >= 0 && minZ >= 0 && maxX <= 64 && maxZ <= 64 &&
                          numericallyEquals(field(*gridPoint, "x"), minX) &&
                          numericallyEquals(field(*gridPoint, "z"), minZ) &&
                          static_cast<double>(width) == maxX - minX &&
                          static_cast<double>(height) == maxZ - minZ &&
                          textEquals(field(placement, "facing"), expectedFacing);
    if (!geometry) {
        invalid("transform geometry");
    }

    const Json *entrance = field(placement, "entrance");
    if (!entrance || !entrance->is_object()) {
        invalid("transform entrance");
    }
    const auto lowX = static_cast<std::int64_t>(minX);
    const auto lowZ = static_cast<std::int64_t>(minZ);
    const auto highX = static_cast<std::int64_t>(maxX);
    const auto highZ = static_cast<std::int64_t>(maxZ);
    // Integer division picks the middle cell; with an even span it is the one after the centre
    // line.
    const std::int64_t midX = lowX + (highX - lowX) / 2;
    const std::int64_t midZ = lowZ + (highZ - lowZ) / 2;
    // The entrance is the cell just outside the middle of the side faced, starting from the
    // "NORTH" case. On the low sides that is one less than the minimum; on the high sides it is
    // the maximum itself, because that edge is exclusive. For the LIBRARY above it is x = 12 and z
    // = 8 + 5 / 2 = 10.
    std::int64_t ex = midX;
    std::int64_t ez = lowZ - 1;
    if (expectedFacing == "SOUTH") {
        ez = highZ;
    } else if (expectedFacing == "EAST") {
        ex = highX;
        ez = midZ;
    } else if (expectedFacing == "WEST") {
        ex = lowX - 1;
        ez = midZ;
    }
    if (!numericallyEquals(field(*entrance, "x"), static_cast<double>(ex)) ||
        !numericallyEquals(field(*entrance, "z"), static_cast<double>(ez))) {
        invalid("transform entrance");
    }
}

// Checks the shape of the object, then the skin, the number ranges and the limits that depend on
// the kind, and leaves the geometry until last, when the whole transform is known.
SceneWorldObjectTransform readObjectTransform(const Json &placement, const SceneWorldKind &kind)
{
    const Json &transform = map(field(placement, "transform"), "transform");
    exactKeys(transform, {"center", "rotationDegrees", "scale", "skinKey", "drawLayer"}, "transform");
    const Json &center = map(field(transform, "center"), "transform center");
    exactKeys(center, {"x", "z"}, "transform center");
    const Json &scale = map(field(transform, "scale"), "transform scale");
    exactKeys(scale, {"x", "y", "z"}, "transform scale");

    const std::string_view skinKey = string(field(transform, "skinKey"), "transform skin", 96);
    bool skinAccepted = false;
    // A building's skin is "building/" (9 characters) followed by the kind's name in capitals,
    // such as "building/HOUSE". This is not its asset key, which for that kind is
    // "building/house_v2".
    if (kind.building && skinKey.size() == 9 + kind.name.size() && skinKey.starts_with("building/") &&
        skinKey.substr(9) == kind.name) {
        skinAccepted = true;
    } else {
        for (const Skin &skin : skins) {
            if (skin.key == skinKey && skin.kind == kind.name) {
                skinAccepted = true;
                break;
            }
        }
    }
    if (!skinAccepted) {
        invalid("transform skin unsupported");
    }

    SceneWorldObjectTransform t;
    t.centerX = transformNumber(field(center, "x"), 0, 64);
    t.centerZ = transformNumber(field(center, "z"), 0, 64);
    t.rotationDegrees = transformNumber(field(transform, "rotationDegrees"), -360, 360);
    // transformNumber includes its limits, so the smallest positive double as the minimum is what
    // excludes zero and negative scales.
    const double tiniest = std::numeric_limits<double>::denorm_min();
    t.scaleX = transformNumber(field(scale, "x"), tiniest, 256);
    t.scaleY = transformNumber(field(scale, "y"), tiniest, 256);
    t.scaleZ = transformNumber(field(scale, "z"), tiniest, 256);
    t.drawLayer = static_cast<int>(integer(field(transform, "drawLayer"), 0, 10, "draw layer"));
    t.skinKey = qs(skinKey);

    // A building may be stretched freely along x and z, each on its own, but keeps its height and
    // stays on layer 0.
    if (kind.building) {
        if (t.scaleY != 1 || t.drawLayer != 0) {
            invalid("building planar size");
        }
    } else if (kind.name == "VOICE_ROOM") {
        // A voice room can be moved and turned, but not resized or layered.
        if (t.scaleX != 1 || t.scaleY != 1 || t.scaleZ != 1 || t.drawLayer != 0) {
            invalid("voice transform");
        }
    } else if (t.scaleX != t.scaleY || t.scaleY != t.scaleZ || t.scaleX < 0.25 || t.scaleX > 4) {
        // The remaining kinds scale equally on all three axes, between 0.25 and 4, and may use the
        // draw layers from 0 to 10.
        invalid("decoration uniform scale");
    }
    validateTransformedBounds(placement, kind, t);
    return t;
}

} // namespace

// Returns a pointer into the constant table, valid for the whole run, or null for an unknown name.
const SceneWorldKind *kindNamed(std::string_view name)
{
    for (const SceneWorldKind &kind : kinds) {
        if (kind.name == name) {
            return &kind;
        }
    }
    return nullptr;
}

const SceneWorldKind *kindOfAssetKey(std::string_view assetKey)
{
    for (const SceneWorldKind &kind : kinds) {
        if (kind.assetKey == assetKey) {
            return &kind;
        }
    }
    return nullptr;
}

std::span<const std::string_view> kindNames()
{
    return kindNameList;
}

std::span<const std::string_view> facings()
{
    return facingList;
}

// Reads one placement against the region ids gathered earlier. The schema version decides whether
// a binding is expected, and transformsAllowed whether a transform is.
SceneWorldPlacement readPlacement(const Json &placement, std::int64_t index, const RegionIds &regionIds,
                                  std::int64_t schemaVersion, bool transformsAllowed)
{
    const Path at("placements");
    const Path p(at, index);
    std::vector<std::string_view> keys = {"objectKind", "objectId", "regionId", "assetKey", "gridPoint",
                                          "facing",     "footprint", "entrance", "locked"};
    // The key list is built per call because the two optional parts depend on different arguments;
    // a key added here becomes mandatory, not merely permitted.
    if (schemaVersion == 2) {
        keys.push_back("binding");
    }
    if (transformsAllowed) {
        keys.push_back("transform");
    }
    exactKeys(placement, keys, p);

    const std::string_view kindName = enumText(field(placement, "objectKind"), kindNameList, Path(p, ".objectKind"));
    const SceneWorldKind &kind = *kindNamed(kindName);
    const std::string_view objectId = string(field(placement, "objectId"), Path(p, ".objectId"));

    const Path regionPath(p, ".regionId");
    if (!regionIds.set.contains(string(field(placement, "regionId"), regionPath))) {
        invalid(regionPath, " ref");
    }
    const Path assetPath(p, ".assetKey");
    // The asset key carries no choice of its own; it must be the one that the table gives for the
    // kind.
    if (string(field(placement, "assetKey"), assetPath) != kind.assetKey) {
        invalid(assetPath, " kind");
    }
    SceneWorldPlacement result;
    result.gridPoint = readGridPoint(field(placement, "gridPoint"), Path(p, ".gridPoint"));
    const std::string_view facing = enumText(field(placement, "facing"), facingList, Path(p, ".facing"));

    const Path footprintPath(p, ".footprint");
    // With a transform, the footprint follows from rotation and scale and is checked there.
    // Without one, it is checked against the kind and the facing.
    if (transformsAllowed) {
        result.transform = readObjectTransform(placement, kind);
    } else {
        readFootprint(field(placement, "footprint"), footprintPath, kind, facing);
    }
    const Json &footprint = map(field(placement, "footprint"), footprintPath);
    (void)readPoint(field(placement, "entrance"), Path(p, ".entrance"));

    const Json *locked = field(placement, "locked");
    if (!locked->is_boolean()) {
        invalid(Path(p, ".locked"));
    }
    if (schemaVersion == 2) {
        result.binding = decodeSceneWorldBusinessBinding(field(placement, "binding"), kindName,
                                                         Path(p, ".binding").str());
    }
    result.objectKind = qs(kindName);
    result.objectId = qs(objectId);
    result.facing = qs(facing);
    result.locked = locked->get<bool>();
    // Width and height are dereferenced without a test, relying on the footprint check made by one
    // of the two branches above.
    result.footprintWidth = static_cast<int>(field(footprint, "width")->get<std::int64_t>());
    result.footprintHeight = static_cast<int>(field(footprint, "height")->get<std::int64_t>());
    return result;
}

void assertUniqueBusinessBindings(const QList<SceneWorldPlacement> &placements)
{
    // Keyed by type and id together, so the same id may appear under two different types.
    // Placements without a binding are skipped.
    std::set<std::pair<QString, QString>> seen;
    for (const SceneWorldPlacement &placement : placements) {
        if (placement.binding &&
            !seen.emplace(placement.binding->targetType, placement.binding->targetId).second) {
            bindingInvalid("duplicate business object binding");
        }
    }
}

} // namespace scene_world_detail

using namespace scene_world_detail;

// Null input and an unknown object kind are both handled here and reported as binding errors, so a
// caller need not test for them first.
SceneWorldBusinessBinding decodeSceneWorldBusinessBinding(const nlohmann::ordered_json *value,
                                                          std::string_view objectKind, const std::string &path)
{
    if (!value || !value->is_object()) {
        bindingInvalid(path + " object");
    }
    // Refuses foreign keys; the null tests that follow refuse missing ones. Together they demand
    // exactly the two members.
    for (const auto &member : value->get_ref<const Json::object_t &>()) {
        if (member.first != "targetType" && member.first != "targetId") {
            bindingInvalid(path + " shape");
        }
    }
    const Json *targetType = field(*value, "targetType");
    const Json *targetId = field(*value, "targetId");
    if (!targetType || !targetId) {
        bindingInvalid(path + " shape");
    }
    if (!targetType->is_string() || !contains(bindingTypes, targetType->get_ref<const std::string &>())) {
        bindingInvalid(path + ".targetType");
    }
    if (!targetId->is_string() || !isBindingTargetId(targetId->get_ref<const std::string &>())) {
        bindingInvalid(path + ".targetId");
    }
    const std::string &type = targetType->get_ref<const std::string &>();
    const SceneWorldKind *kind = kindNamed(objectKind);
    // A valid target type is not enough; it must be the one the kind requires. A TREE bound as
    // "BUILDING" passes the earlier type check and fails here, because its entry asks for
    // "DECORATION".
    if (!kind || kind->bindingTargetType != type) {
        bindingInvalid(path + " contract");
    }
    return SceneWorldBusinessBinding{qs(type), qs(targetId->get_ref<const std::string &>())};
}

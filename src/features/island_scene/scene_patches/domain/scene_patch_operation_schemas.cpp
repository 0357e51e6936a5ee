/*
 * Holds the fixed table of patch operations the client can read, built at compile time. Leaf
 * schemas come first, larger ones refer to them through spans, and each row of the table joins an
 * "op" text to its kind, label, accepted fields and required keys. The lookup at the end hands out
 * a row, whose schema the review then walks against the received JSON. Spans do not own what they
 * point to, so the arrays must keep static storage; a local array would leave them dangling.
 */
#include "features/island_scene/scene_patches/domain/scene_patch_operation_schemas.h"

#include <array>

namespace {

using T = ScenePatchFieldType;
using F = ScenePatchFieldSpec;
using K = ScenePatchOperationKind;

constexpr F str(std::string_view key) { return {key, T::string}; }
constexpr F num(std::string_view key) { return {key, T::number}; }
constexpr F flag(std::string_view key) { return {key, T::boolean}; }
constexpr F group(std::string_view key, ScenePatchSchema schema) { return {key, T::nested, schema}; }
// Both ends belong to the range: bounded("steps", 1, 6) admits 1 and 6, while 0 and 7 make the
// operation unreadable in the review. The value must be whole as well.
constexpr F bounded(std::string_view key, int min, int max) { return {key, T::bounded, {}, min, max}; }
constexpr F choice(std::string_view key, std::span<const std::string_view> values)
{
    return {key, T::choice, {}, 0, 0, values};
}

constexpr std::array objectKinds{std::string_view("building"), std::string_view("decoration")};
// Matched against the received text exactly, case included, so "grass" does not pass for "GRASS".
constexpr std::array materials{std::string_view("GRASS"), std::string_view("SAND"), std::string_view("ROCK")};
constexpr std::array facings{std::string_view("NORTH"), std::string_view("EAST"), std::string_view("SOUTH"),
                             std::string_view("WEST")};

constexpr std::array point{num("x"), num("y")};
constexpr std::array size{num("width"), num("height")};
// Position and size are listed both as groups and as flat keys, since either form may arrive; the
// review folds the flat ones into the groups before it looks keys up. It recognises this schema by
// the address of the array, so layoutOp and transform() must go on sharing this one array. An
// equal copy would not get the folding.
constexpr std::array transform{group("position", point), num("positionX"), num("positionY"), num("rotation"),
                               num("scale"), num("layer"), num("width"), num("height"), group("size", size)};
constexpr std::array buildingValue{str("type"), str("name"), group("position", point), num("rotation"),
                                   group("size", size), flag("isLocked"), flag("allowAiLayoutAdjust")};
constexpr std::array decorationValue{str("type"), str("category"), str("assetKey"), group("position", point),
                                     num("rotation"), num("scale"), num("layer"), flag("isLocked"),
                                     flag("allowAiLayoutAdjust")};
// The union of the building and decoration keys, because a schema cannot depend on objectKind. The
// review reads the value again with the narrower schema, so a building with "scale" passes here
// and fails there. A key added to either of those schemas has to be added here too, or the first
// reading refuses it.
constexpr std::array manualObjectValue{str("type"), str("name"), str("category"), str("assetKey"),
                                       group("position", point), num("rotation"), num("scale"), num("layer"),
                                       group("size", size), flag("isLocked"), flag("allowAiLayoutAdjust")};
constexpr std::array palette{str("mood"), str("accent"), str("performanceMode"), str("grass"), str("sand"),
                             str("water"), str("sky"), str("foliage"), str("rock"), str("shadow"), str("highlight")};
constexpr std::array lighting{str("mode"), num("intensity"), str("color"), num("temperature"), num("contrast")};
constexpr std::array fogSettings{flag("enabled"), num("intensity")};
constexpr std::array scenery{str("theme"), str("weather"), str("timeOfDay"), str("season"),
                             group("palette", palette), group("lighting", lighting), group("fog", fogSettings),
                             str("soundscape")};
constexpr std::array voiceRoomVisual{group("position", point), num("rotation"), str("assetKey")};

constexpr std::array sceneryOp{group("value", scenery)};
constexpr std::array stringValueOp{str("value")};
constexpr std::array paletteOp{group("value", palette)};
constexpr std::array lightingOp{group("value", lighting)};
// Neither key is required by the table, yet the review refuses a fog operation that has neither,
// because nothing would be left to show.
constexpr std::array fogOp{num("value"), num("intensity")};
constexpr std::array ambientAddOp{str("id"), str("assetKey"), group("position", point), num("scale")};
constexpr std::array ambientRemoveOp{str("id"), str("assetKey")};
constexpr std::array layoutOp{str("targetType"), str("targetId"), group("before", transform),
                              group("after", transform), str("reason")};
constexpr std::array manualObjectOp{choice("objectKind", objectKinds), str("targetId"),
                                    group("value", manualObjectValue)};
constexpr std::array archiveOp{choice("objectKind", objectKinds), str("targetId")};
constexpr std::array voiceUpdateOp{str("targetId"), group("value", voiceRoomVisual)};
constexpr std::array voiceCloseOp{str("targetId")};
// A macro, since the five fields have to expand in place inside each array's initializer, from
// which the array's length is deduced. A key added here is accepted by the three operations below,
// but becomes required only when it is also added to their key lists.
#define CELL_TARGET bounded("chunkX", 0, 3), bounded("chunkZ", 0, 3), bounded("cellX", 0, 15), \
                    bounded("cellZ", 0, 15), bounded("radius", 0, 3)
constexpr std::array terrainStepOp{CELL_TARGET, bounded("steps", 1, 6)};
constexpr std::array terrainFlattenOp{CELL_TARGET, bounded("elevationSteps", 0, 24)};
constexpr std::array surfacePaintOp{CELL_TARGET, choice("material", materials)};
#undef CELL_TARGET
constexpr std::array placementMoveOp{str("objectId"), bounded("x", 0, 63), bounded("z", 0, 63),
                                     choice("facing", facings)};

using R = std::string_view;
constexpr std::array<R, 1> valueKey{R("value")};
constexpr std::array<R, 1> assetKeyKey{R("assetKey")};
constexpr std::array<R, 1> idKey{R("id")};
constexpr std::array<R, 1> targetIdKey{R("targetId")};
// Leaves out "reason", so a layout operation can be read without it. The review reads the four
// listed keys without testing for them again, which holds only while they stay here.
constexpr std::array<R, 4> layoutKeys{R("targetType"), R("targetId"), R("before"), R("after")};
constexpr std::array<R, 3> manualObjectKeys{R("objectKind"), R("targetId"), R("value")};
constexpr std::array<R, 2> archiveKeys{R("objectKind"), R("targetId")};
constexpr std::array<R, 2> voiceUpdateKeys{R("targetId"), R("value")};
constexpr std::array<R, 6> terrainStepKeys{R("chunkX"), R("chunkZ"), R("cellX"), R("cellZ"), R("radius"), R("steps")};
constexpr std::array<R, 6> terrainFlattenKeys{R("chunkX"), R("chunkZ"), R("cellX"),
                                              R("cellZ"),  R("radius"), R("elevationSteps")};
constexpr std::array<R, 6> surfacePaintKeys{R("chunkX"), R("chunkZ"), R("cellX"), R("cellZ"), R("radius"), R("material")};
constexpr std::array<R, 4> placementMoveKeys{R("objectId"), R("x"), R("z"), R("facing")};

// The row count is written out: one row too many does not compile, but one too few leaves an empty
// row whose op equals the empty string. Raise the count together with the rows.
constexpr std::array<ScenePatchOperationSpec, 21> operations{{
    {"set_scenery", K::scenery, u"调整岛屿氛围", sceneryOp, valueKey},
    {"set_weather", K::weather, u"调整天气", stringValueOp, valueKey},
    {"set_time_of_day", K::timeOfDay, u"调整时段", stringValueOp, valueKey},
    {"set_palette", K::palette, u"调整色彩", paletteOp, valueKey},
    {"set_lighting", K::lighting, u"调整灯光", lightingOp, valueKey},
    {"set_fog", K::fog, u"调整雾气", fogOp, {}},
    {"set_soundscape", K::soundscape, u"调整环境声音", stringValueOp, valueKey},
    {"add_ai_ambient_prop", K::ambientAdd, u"添加氛围物件", ambientAddOp, assetKeyKey},
    {"remove_ai_ambient_prop", K::ambientRemove, u"移除氛围物件", ambientRemoveOp, idKey},
    {"adjust_manual_object_layout", K::manualLayout, u"调整手动物件布局", layoutOp, layoutKeys},
    {"add_manual_object", K::manualAdd, u"添加手动物件", manualObjectOp, manualObjectKeys},
    {"update_manual_object", K::manualUpdate, u"修改手动物件", manualObjectOp, manualObjectKeys},
    {"archive_manual_object", K::manualArchive, u"移除手动物件", archiveOp, archiveKeys},
    {"update_voice_room_visual", K::voiceUpdate, u"调整语音房外观", voiceUpdateOp, voiceUpdateKeys},
    {"close_voice_room_visual", K::voiceClose, u"关闭语音房", voiceCloseOp, targetIdKey},
    {"terrain.raise", K::terrainRaise, u"升高地形", terrainStepOp, terrainStepKeys},
    {"terrain.lower", K::terrainLower, u"降低地形", terrainStepOp, terrainStepKeys},
    {"terrain.flatten", K::terrainFlatten, u"平整地形", terrainFlattenOp, terrainFlattenKeys},
    {"surface.paint", K::surfacePaint, u"调整地表材质", surfacePaintOp, surfacePaintKeys},
    {"placement.move", K::placementMove, u"移动场景物件", placementMoveOp, placementMoveKeys},
    {"scene_world.upgrade_transform", K::transformUpgrade, u"升级场景坐标", {}, {}},
}};

} // namespace

namespace scene_patch_schemas {
// The leading :: is needed because inside this namespace the plain name means the function itself,
// not the array.
ScenePatchSchema transform() { return ::transform; }
ScenePatchSchema buildingValue() { return ::buildingValue; }
ScenePatchSchema decorationValue() { return ::decorationValue; }
} // namespace scene_patch_schemas

const ScenePatchOperationSpec *scenePatchOperationSpec(std::string_view op)
{
    // The match is exact and case-sensitive. The returned pointer refers to the static table, so
    // callers may keep it and must not free it.
    for (const ScenePatchOperationSpec &spec : operations) {
        if (spec.op == op)
            return &spec;
    }
    return nullptr;
}

/*
 * Turns an object's type text and asset key into a drawing spec: a base size, the smallest and
 * largest size, and a painter. Buildings and decorations are looked up by exact name in constant
 * tables, while furniture and voice rooms are sized by words found inside their key. Each route
 * ends in scaledSpec, and placeable only picks which of the other routes to take. The tables are
 * constant and nothing is kept between calls, so the order of calls does not matter.
 */
#include "features/island_scene_model/runtime/visuals/scene_object_visual_registry.h"

#include "features/island_scene_model/runtime/visuals/scene_building_visuals.h"
#include "features/island_scene_model/runtime/visuals/scene_decoration_visuals.h"
#include "features/island_scene_model/runtime/visuals/scene_furniture_visuals.h"
#include "features/island_scene_model/runtime/visuals/scene_voice_room_visuals.h"

#include <array>

namespace {

// The type has to be written in upper case, because the lookup compares it with upper-cased input.
struct KindSize final {
    const char16_t *type;
    double width;
    double height;
};

constexpr double kBuildingMin = 0.78;
constexpr double kBuildingMax = 2.25;
constexpr std::array kBuildingSizes{
    KindSize{u"CAMPFIRE", 94, 68},       KindSize{u"WORKSHOP", 112, 80},  KindSize{u"RADIO_TOWER", 84, 108},
    KindSize{u"LIBRARY", 110, 88},       KindSize{u"CAFE", 102, 80},      KindSize{u"RESCUE_CENTER", 114, 82},
    KindSize{u"DORM", 124, 88},          KindSize{u"GAME_ROOM", 110, 82}, KindSize{u"TEXT_CHAT_ROOM", 96, 72},
    KindSize{u"MUSIC_ROOM", 102, 78},
};
// Kept out of the table on purpose of lookup: "HOUSE" itself finds no entry and arrives here by
// the same fallback as an unknown type.
constexpr KindSize kHouseSize{u"HOUSE", 96, 80};

constexpr double kDecorationMin = 0.64;
constexpr double kDecorationMax = 2.1;
constexpr std::array kDecorationSizes{
    KindSize{u"TREE", 58, 78},         KindSize{u"LAMP", 40, 70},    KindSize{u"BENCH", 68, 42},
    KindSize{u"SIGN", 58, 68},         KindSize{u"FLOWER_PATCH", 58, 38}, KindSize{u"CAT_BED", 58, 40},
    KindSize{u"BOOK_STACK", 46, 46},   KindSize{u"RAIN_PUDDLE", 70, 32},
};
// Only the two sizes are read; the type of a fallback is never compared.
constexpr KindSize kDefaultDecorationSize{u"", 54, 50};

constexpr double kFurnitureMin = 0.68;
constexpr double kFurnitureMax = 2.1;
constexpr QSizeF kChairSize{46, 52};
constexpr QSizeF kBenchSize{66, 40};
constexpr QSizeF kOtherFurnitureSize{64, 48};

constexpr QSizeF kStageRoomSize{132, 94};
constexpr QSizeF kCozyRoomSize{116, 96};
constexpr QSizeF kBasicRoomSize{116, 84};

// The limits are computed per axis from the base, so they keep its proportions: a 102 x 80 cafe
// ranges from 79.56 x 62.4 to 229.5 x 180.
SceneObjectVisualSpec scaledSpec(QSizeF base, double minimum, double maximum, SceneObjectPainter painter)
{
    SceneObjectVisualSpec spec;
    spec.baseSize = base;
    spec.minSize = base * minimum;
    spec.maxSize = base * maximum;
    spec.painter = painter;
    return spec;
}

// Returns a reference into the table or to the fallback itself, so both must outlive the result; a
// temporary passed as fallback would dangle.
template <std::size_t N>
const KindSize &sizeFor(const std::array<KindSize, N> &table, const QString &normalised, const KindSize &fallback)
{
    for (const KindSize &entry : table) {
        if (normalised == QStringView(entry.type)) {
            return entry;
        }
    }
    return fallback;
}

} // namespace

SceneObjectVisualSpec SceneObjectVisualRegistry::building(QStringView type)
{
    const QString normalised = type.trimmed().toString().toUpper();
    const KindSize &size = sizeFor(kBuildingSizes, normalised, kHouseSize);
    // The painter lookup gets the normalised text, not the matched entry, so an unknown type has
    // the house's size here but still reaches buildingPainterFor under its own name.
    return scaledSpec(QSizeF(size.width, size.height), kBuildingMin, kBuildingMax, buildingPainterFor(normalised));
}

SceneObjectVisualSpec SceneObjectVisualRegistry::decoration(QStringView type, QStringView assetKey)
{
    const QString normalised = type.trimmed().toString().toUpper();
    const KindSize &size = sizeFor(kDecorationSizes, normalised, kDefaultDecorationSize);
    return scaledSpec(QSizeF(size.width, size.height), kDecorationMin, kDecorationMax,
                      decorationPainterFor(normalised, assetKey));
}

SceneObjectVisualSpec SceneObjectVisualRegistry::furniture(QStringView type, QStringView assetKey)
{
    // Joining both texts lets a word in either one decide the size, and the colon stops a word
    // from forming across the join: "ben" and "ch" give "ben:ch", which is no bench.
    const QString key = (type.trimmed().toString() + QLatin1Char(':') + assetKey.trimmed().toString()).toLower();
    // The order settles mixed keys: "chair:bench_a" contains both words and gets the chair's 46 x
    // 52.
    const QSizeF base = key.contains(u"chair") || key.contains(u"stool") ? kChairSize
                        : key.contains(u"bench")                         ? kBenchSize
                                                                         : kOtherFurnitureSize;
    return scaledSpec(base, kFurnitureMin, kFurnitureMax, furniturePainterFor(type, assetKey));
}

SceneObjectVisualSpec SceneObjectVisualRegistry::voiceRoom(QStringView assetKey)
{
    const QString key = assetKey.trimmed().toString().toLower();
    // Stage is tested first, so "cozy_stage" is 132 x 94.
    const QSizeF base = key.contains(u"stage") ? kStageRoomSize : key.contains(u"cozy") ? kCozyRoomSize : kBasicRoomSize;
    return scaledSpec(base, 1.0, 1.0, voiceRoomPainterFor(assetKey));
}

SceneObjectVisualSpec SceneObjectVisualRegistry::placeable(IslandScenePlaceableKind kind, QStringView assetKey,
                                                           const std::optional<QString> &decorationType,
                                                           const std::optional<QString> &buildingType)
{
    switch (kind) {
    // The view passed on points into the temporary QString, which lives until the whole return
    // expression has been evaluated.
    case IslandScenePlaceableKind::building: return building(buildingType.value_or(QStringLiteral("HOUSE")));
    case IslandScenePlaceableKind::voiceRoom: return voiceRoom(assetKey);
    case IslandScenePlaceableKind::decoration: break;
    }
    // "FALLBACK" matches no table entry and so gets the 54 x 50 default. It replaces only an
    // absent type; a present but empty one is passed on as it is.
    return decoration(decorationType.value_or(QStringLiteral("FALLBACK")), assetKey);
}

/*
 * Picks the paint function for a building type by a linear search through a constant table. The
 * caller gets the painter back and runs it itself.
 */
#include "features/island_scene_model/runtime/visuals/scene_building_visuals.h"

#include "features/island_scene_model/runtime/visuals/scene_building_scheme.h"

#include <QString>

#include <array>

namespace {

struct BuildingLook final {
    const char16_t *type;
    SceneObjectPainter painter;
};

// HOUSE has no row of its own: it reaches its painter through the fallback, just as an unknown
// type does.
constexpr std::array kLooks{
    BuildingLook{u"CAMPFIRE", scene_building_painters::campfire},
    BuildingLook{u"WORKSHOP", scene_building_painters::workshop},
    BuildingLook{u"RADIO_TOWER", scene_building_painters::radioTower},
    BuildingLook{u"LIBRARY", scene_building_painters::library},
    BuildingLook{u"CAFE", scene_building_painters::cafe},
    BuildingLook{u"RESCUE_CENTER", scene_building_painters::rescueCenter},
    BuildingLook{u"DORM", scene_building_painters::dorm},
    BuildingLook{u"GAME_ROOM", scene_building_painters::gameRoom},
    BuildingLook{u"TEXT_CHAT_ROOM", scene_building_painters::textChatRoom},
    BuildingLook{u"MUSIC_ROOM", scene_building_painters::musicRoom},
};

} // namespace

SceneObjectPainter buildingPainterFor(QStringView type)
{
    // The table holds upper-case names, so the input is brought to that form first: " cafe "
    // matches CAFE.
    const QString normalised = type.trimmed().toString().toUpper();
    for (const BuildingLook &look : kLooks) {
        if (normalised == QStringView(look.type)) {
            return look.painter;
        }
    }
    return scene_building_painters::house;
}

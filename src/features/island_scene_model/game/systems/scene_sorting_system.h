#pragma once

// Draw order of the scene's objects: by priority (buildings 10, decorations and furniture their
// layer + 20, voice rooms 40), then by depth (the y of the object, nearer the viewer on top),
// then by id. Later objects cover earlier ones.

#include "features/island_scene_model/game/systems/scene_hit_target.h"

#include <QList>
#include <QString>

#include <cstdint>

struct SceneSortableObject final {
    QString id;
    SceneObjectKind kind = SceneObjectKind::building;
    std::int64_t priority = 0;
    double depth = 0;

    friend bool operator==(const SceneSortableObject &, const SceneSortableObject &) = default;
};

class SceneSortingSystem final {
public:
    static constexpr std::int64_t buildingPriority = 10;
    static constexpr std::int64_t itemPriorityBase = 20;
    static constexpr std::int64_t voiceRoomPriority = 40;

    // Negative, zero or positive. Depths in the total order of doubles: -0.0 before 0.0, NaN last.
    [[nodiscard]] static int compare(const SceneSortableObject &a, const SceneSortableObject &b);
    [[nodiscard]] static QList<SceneSortableObject> sort(QList<SceneSortableObject> objects);
    [[nodiscard]] static QList<SceneSortableObject> withPriorities(const QList<SceneSortableObject> &objects)
    {
        return sort(objects);
    }
};

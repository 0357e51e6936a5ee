#pragma once

#include <QString>

#include <optional>

// A cell of the 64 x 64 grid; x and z are 0 ... 63.
struct SceneWorldPoint {
    int x = 0;
    int z = 0;
};

// The grid cell a placement starts at (its lowest x and z).
struct SceneWorldGridPoint : SceneWorldPoint {};

// The business object a placement stands for: "BUILDING", "VOICE_ROOM" or "DECORATION" and its id.
struct SceneWorldBusinessBinding {
    QString targetType;
    QString targetId;
};

// The free transform of a placement (projection version 3).
struct SceneWorldObjectTransform {
    double centerX = 0;
    double centerZ = 0;
    double rotationDegrees = 0;
    double scaleX = 1;
    double scaleY = 1;
    double scaleZ = 1;
    QString skinKey;
    int drawLayer = 0;
};

// A business object (or scenery kind) placed on the grid. Placements are compared by identity:
// `SceneWorldProjection::canEditPlacement` accepts only a reference into that projection's own list.
struct SceneWorldPlacement {
    QString objectKind;
    QString objectId;
    SceneWorldGridPoint gridPoint;
    QString facing; // "NORTH", "EAST", "SOUTH" or "WEST"
    bool locked = false;
    std::optional<SceneWorldBusinessBinding> binding; // absent with schema 1
    int footprintWidth = 1;
    int footprintHeight = 1;
    std::optional<SceneWorldObjectTransform> transform; // present exactly with projection version 3

    // The binding's target id when bound, else the object id.
    [[nodiscard]] const QString &businessIdentity() const
    {
        return binding ? binding->targetId : objectId;
    }
};

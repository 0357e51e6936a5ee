#pragma once

#include "features/island_scene_model/domain/scene_interaction.h"
#include "features/island_scene_model/domain/scene_json_object.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

struct SceneGraphTransform final {
    double x = 0.0;
    double y = 0.0;
    double rotation = 0.0;
    double scale = 1.0;
};

struct SceneGraphCapabilities final {
    bool canEdit = false;
    bool canMove = false;
};

struct SceneGraphZone final {
    QString id;
    SceneJsonObject geometry; // the wire geometry object as sent: {"bounds": …} or {"polygon": …}
    bool isProtected = false;
};

struct SceneGraphObject final {
    QString id;
    QString objectKind;
    SceneGraphTransform transform;
    std::optional<SceneInteraction> interaction;
    SceneGraphCapabilities capabilities;
};

struct SceneGraphConstraints final {
    QStringList protectedZoneIds;
};

// The normalised second description of an island's scene, coordinates 0..1 on each axis.
struct SceneGraph final {
    QList<SceneGraphZone> zones;
    QList<SceneGraphObject> objects;
    SceneGraphConstraints constraints;
};

#pragma once

#include "shared/json/json_fwd.h"

#include <QList>
#include <QString>

#include <memory>

// One hand-made edit of an island's scene world, as the scene-world renderer exports it and the
// service stores it in a scene patch. Immutable; toJson gives the canonical JSON form (the kind's
// keys in their fixed order, integers as JSON integers).
class SceneWorldEditOperation {
public:
    virtual ~SceneWorldEditOperation() = default;
    [[nodiscard]] virtual nlohmann::ordered_json toJson() const = 0;
};

using SceneWorldEditOperationPtr = std::shared_ptr<const SceneWorldEditOperation>;
using SceneWorldEditOperations = QList<SceneWorldEditOperationPtr>;

// The centre cell of a terrain edit: one of the 4 x 4 chunks of the 64 x 64 grid, a cell of its
// 16 x 16, and the radius around it (only the centre counts for conflicts).
struct SceneWorldEditCell {
    int chunkX = 0; // 0..3
    int chunkZ = 0; // 0..3
    int cellX = 0;  // 0..15
    int cellZ = 0;  // 0..15
    int radius = 0; // 0..3
};

// "terrain.raise" or "terrain.lower" by 1..6 elevation steps.
class SceneWorldTerrainEditOperation final : public SceneWorldEditOperation {
public:
    SceneWorldTerrainEditOperation(QString op, SceneWorldEditCell cell, int steps);
    [[nodiscard]] nlohmann::ordered_json toJson() const override;
    [[nodiscard]] const QString &op() const { return _op; }
    [[nodiscard]] const SceneWorldEditCell &cell() const { return _cell; }
    [[nodiscard]] int steps() const { return _steps; }

private:
    QString _op;
    SceneWorldEditCell _cell;
    int _steps;
};

// "terrain.flatten" to a target elevation of 0..24 steps.
class SceneWorldFlattenEditOperation final : public SceneWorldEditOperation {
public:
    SceneWorldFlattenEditOperation(SceneWorldEditCell cell, int elevationSteps);
    [[nodiscard]] nlohmann::ordered_json toJson() const override;
    [[nodiscard]] const SceneWorldEditCell &cell() const { return _cell; }
    [[nodiscard]] int elevationSteps() const { return _elevationSteps; }

private:
    SceneWorldEditCell _cell;
    int _elevationSteps;
};

// "surface.paint" with "GRASS", "SAND" or "ROCK".
class SceneWorldPaintEditOperation final : public SceneWorldEditOperation {
public:
    SceneWorldPaintEditOperation(QString material, SceneWorldEditCell cell);
    [[nodiscard]] nlohmann::ordered_json toJson() const override;
    [[nodiscard]] const QString &material() const { return _material; }
    [[nodiscard]] const SceneWorldEditCell &cell() const { return _cell; }

private:
    QString _material;
    SceneWorldEditCell _cell;
};

// "placement.move" of a placed object to grid cell (x, z), 0..63 each, facing a direction.
class SceneWorldPlacementMoveEditOperation final : public SceneWorldEditOperation {
public:
    SceneWorldPlacementMoveEditOperation(QString objectId, int x, int z, QString facing);
    [[nodiscard]] nlohmann::ordered_json toJson() const override;
    [[nodiscard]] const QString &objectId() const { return _objectId; }
    [[nodiscard]] int x() const { return _x; }
    [[nodiscard]] int z() const { return _z; }
    [[nodiscard]] const QString &facing() const { return _facing; }

private:
    QString _objectId;
    int _x;
    int _z;
    QString _facing;
};

inline constexpr int kSceneWorldEditMaxOperations = 16;
inline constexpr int kSceneWorldEditMaxOperationBytes = 2048;

// A list of 1..16 operations whose compact JSON text is at most 2048 bytes, no object moved twice
// and no centre cell given two height edits or two paints. Throws FormatError at the first
// violation ("Invalid operation count.", "Scene World edit export is too large.", "Unknown Scene
// World edit operation.", "Invalid <kind> fields.", "Invalid <key>.", "Invalid material.",
// "Invalid placement move.", "Duplicate placement move target.", "Conflicting terrain cell.").
[[nodiscard]] SceneWorldEditOperations decodeSceneWorldEditOperations(const nlohmann::ordered_json &value);

// The same, taking an empty list when allowEmpty.
[[nodiscard]] SceneWorldEditOperations decodeSceneWorldEditOperationList(const nlohmann::ordered_json &value,
                                                                        bool allowEmpty);

// The operations' canonical forms as one JSON list, in order.
[[nodiscard]] nlohmann::ordered_json sceneWorldEditOperationsJson(const SceneWorldEditOperations &operations);

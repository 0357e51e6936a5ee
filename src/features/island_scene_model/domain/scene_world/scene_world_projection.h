#pragma once

#include "features/island_scene_model/domain/scene_world/scene_world_cell.h"
#include "features/island_scene_model/domain/scene_world/scene_world_placement.h"
#include "features/island_scene_model/domain/scene_world/scene_world_projection_mode.h"
#include "features/island_scene_model/domain/scene_world/scene_world_visual_surface.h"

#include <QList>
#include <QString>
#include <QStringList>

#include "shared/json/json_fwd.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

class SceneWorldProjection;
using SceneWorldProjectionPtr = std::shared_ptr<const SceneWorldProjection>;
using SceneWorldJsonPtr = std::shared_ptr<const nlohmann::ordered_json>;

// The decoded scene-world projection of one island. Immutable and shared by pointer; it is never
// copied, so a placement reference identifies the projection it belongs to.
class SceneWorldProjection {
public:
    struct Fields {
        std::optional<int> projectionVersion;
        std::int64_t planRevision = 0;
        QString contentHash;
        QStringList regionIds;
        QList<SceneWorldPlacement> placements;
        QList<SceneWorldCell> cells;
        std::optional<SceneWorldVisualSurface> visualSurface;
        SceneWorldJsonPtr snapshot;
    };

    static constexpr int gridSize = 64;
    static constexpr int cellCount = gridSize * gridSize;

    explicit SceneWorldProjection(Fields fields);
    SceneWorldProjection(const SceneWorldProjection &) = delete;
    SceneWorldProjection &operator=(const SceneWorldProjection &) = delete;

    // Absent when value is not a JSON object or breaks any rule of the format (every FormatError,
    // including invalid UTF-8 in a mesh magic, maps to absent); other failures propagate.
    [[nodiscard]] static SceneWorldProjectionPtr tryFromJson(const nlohmann::ordered_json &value);
    [[nodiscard]] static SceneWorldProjectionPtr tryFromJson(nlohmann::ordered_json &&value);

    // 3 when the received object carries "projectionVersion"; only then are placements editable.
    [[nodiscard]] std::optional<int> projectionVersion() const { return _f.projectionVersion; }
    [[nodiscard]] std::int64_t planRevision() const { return _f.planRevision; }
    [[nodiscard]] const QString &contentHash() const { return _f.contentHash; }
    // Sorted ascending by UTF-16 code units.
    [[nodiscard]] const QStringList &regionIds() const { return _f.regionIds; }
    // In received order.
    [[nodiscard]] const QList<SceneWorldPlacement> &placements() const { return _f.placements; }
    // 4096 cells, row-major by z: cell (x, z) is at index z * 64 + x.
    [[nodiscard]] const QList<SceneWorldCell> &cells() const { return _f.cells; }
    [[nodiscard]] const SceneWorldCell &cellAt(int x, int z) const { return _f.cells[z * gridSize + x]; }
    [[nodiscard]] const std::optional<SceneWorldVisualSurface> &visualSurface() const
    {
        return _f.visualSurface;
    }
    // The received object, "visualSurface" included, keys in received order.
    [[nodiscard]] const SceneWorldJsonPtr &snapshot() const { return _f.snapshot; }

    // The object handed to the scene-world renderer. With includeVisualSurface, or when there is no
    // surface, this is the snapshot itself (the same pointer); otherwise a copy without
    // "visualSurface", made once.
    [[nodiscard]] SceneWorldJsonPtr toRendererJson(bool includeVisualSurface = false) const;

    // True for projection version 3, a placement of this very projection (not an equal one from
    // elsewhere) that is not locked.
    [[nodiscard]] bool canEditPlacement(const SceneWorldPlacement &placement) const;

    // The first placement of the kind whose business identity (binding target id, else object id)
    // equals targetId; nullptr when none. The pointer lives as long as this projection.
    [[nodiscard]] const SceneWorldPlacement *placementForSemanticTarget(const QString &objectKind,
                                                                       const QString &targetId) const;

private:
    Fields _f;
    mutable std::once_flag _withoutSurfaceOnce;
    mutable SceneWorldJsonPtr _withoutSurface;
};

// True when both are absent, or both present with equal plan revision and content hash: the two
// describe the same scene-world input state (edit and preview fences compare this way).
[[nodiscard]] bool isSameSceneWorldInputState(const SceneWorldProjection *a, const SceneWorldProjection *b);

// Decodes a projection object strictly; throws FormatError ("Invalid Scene World <path>.") at the
// first deviation. Pass an rvalue to avoid copying the received object into the snapshot.
[[nodiscard]] SceneWorldProjectionPtr decodeSceneWorldProjection(nlohmann::ordered_json &&map);
[[nodiscard]] SceneWorldProjectionPtr decodeSceneWorldProjection(const nlohmann::ordered_json &map);

// The business-binding reader of a placement (messages "Invalid Scene World projection: ...").
[[nodiscard]] SceneWorldBusinessBinding decodeSceneWorldBusinessBinding(const nlohmann::ordered_json *value,
                                                                        std::string_view objectKind,
                                                                        const std::string &path);

#pragma once

// Which object lies under a canvas point, and what a tap on it offers. The hit index holds one
// rectangle per object (its drawn box grown by 4 px, so small objects are easy to hit) in draw
// order; a hit test walks it from the top. In the normal mode only objects with a usable
// interaction take part, so a tap falls through to what lies behind a plain decoration.

#include "features/island_scene_model/game/systems/scene_coordinate_mapper.h"
#include "features/island_scene_model/game/systems/scene_hit_target.h"
#include "features/island_scene_model/game/systems/scene_sorting_system.h"
#include "features/island_scene_model/render/island_scene_view_model.h"

#include <QList>
#include <QPointF>
#include <QRectF>

#include <memory>
#include <optional>

// Present, enabled, and with a panel exactly when the action opens one.
[[nodiscard]] bool isSceneInteractionUsable(const std::optional<SceneInteraction> &interaction);

class SceneInteractionHitIndex final {
public:
    struct Candidate {
        SceneHitTarget target;
        SceneSortableObject order;
        QRectF rect;
    };

    explicit SceneInteractionHitIndex(QList<Candidate> candidates) : _candidates(std::move(candidates)) {}

    // The topmost object whose rectangle holds the point (left/top edges inside).
    [[nodiscard]] std::optional<SceneHitTarget> hitTest(const QPointF &point) const;
    [[nodiscard]] const QList<Candidate> &candidates() const { return _candidates; }

private:
    QList<Candidate> _candidates;
};

using SceneInteractionHitIndexPtr = std::shared_ptr<const SceneInteractionHitIndex>;

class SceneInteractionDispatcher final {
public:
    static constexpr double hitMargin = 4;

    explicit SceneInteractionDispatcher(SceneCoordinateMapperPtr mapper) : _mapper(std::move(mapper)) {}

    [[nodiscard]] SceneInteractionHitIndexPtr buildHitIndex(const IslandSceneViewModel &model,
                                                            SceneInteractionMode mode) const;
    // Any object under the point (a fresh build-mode index; for discrete picks only).
    [[nodiscard]] std::optional<SceneHitTarget> hitTest(const IslandSceneViewModel &model, const QPointF &point) const;
    // None for an unknown target or an interaction that is not usable.
    [[nodiscard]] static std::optional<SceneInteractionIntent>
    intentFor(const IslandSceneViewModel &model, const SceneHitTarget &target, SceneInteractionTrigger trigger);

private:
    SceneCoordinateMapperPtr _mapper;
};

// The key the game holds its normal-mode index under.
struct SceneInteractionHitIndexKey final {
    QString sceneSignature;
    QString interactionInputSignature;
    double width = 0;
    double height = 0;
    SceneInteractionMode mode = SceneInteractionMode::normal;

    friend bool operator==(const SceneInteractionHitIndexKey &a, const SceneInteractionHitIndexKey &b)
    {
        return a.sceneSignature == b.sceneSignature && a.interactionInputSignature == b.interactionInputSignature
               && a.width == b.width && a.height == b.height && a.mode == b.mode;
    }
};

#pragma once

// ManualSceneRenderData: per view model, the lookups and draw order of the manual object layer,
// its static signature and the building layout key (which changes only when buildings are added,
// removed, reordered or moved).

#include "features/island_scene_model/game/systems/scene_hit_target.h"
#include "features/island_scene_model/game/systems/scene_sorting_system.h"
#include "features/island_scene_model/render/island_scene_view_model.h"

#include <QHash>
#include <QList>
#include <QString>

#include <memory>
#include <optional>

class ManualSceneRenderData final {
public:
    explicit ManualSceneRenderData(IslandSceneViewModelPtr model);

    [[nodiscard]] const IslandSceneViewModelPtr &viewModel() const { return _model; }
    // First item per id wins.
    [[nodiscard]] const IslandSceneBuilding *building(const QString &id) const;
    [[nodiscard]] const IslandSceneDecoration *decoration(const QString &id) const;
    [[nodiscard]] const IslandSceneFurniture *furniture(const QString &id) const;
    [[nodiscard]] const IslandSceneVoiceRoom *voiceRoom(const QString &id) const;

    [[nodiscard]] const QString &staticSignature() const { return _staticSignature; }
    [[nodiscard]] const QString &buildingLayoutKey() const { return _buildingLayoutKey; }
    [[nodiscard]] const QList<SceneSortableObject> &baseOrder() const { return _baseOrder; }

    // The draw order with the dragged object at the preview's depth; the last answer is kept, so
    // the same preview twice answers the identical list.
    [[nodiscard]] const QList<SceneSortableObject> &sortedFor(const std::optional<SceneObjectDragPreview> &preview);

private:
    IslandSceneViewModelPtr _model;
    QHash<QString, qsizetype> _buildings, _decorations, _furniture, _voiceRooms;
    QString _staticSignature;
    QString _buildingLayoutKey;
    QList<SceneSortableObject> _unsorted;
    QList<SceneSortableObject> _baseOrder;
    std::optional<QString> _lastDragKey;
    std::optional<double> _lastDragDepth;
    QList<SceneSortableObject> _lastOrder;
};

using ManualSceneRenderDataPtr = std::shared_ptr<ManualSceneRenderData>;

// At most one render data, for the identical view model object.
class ManualSceneRenderDataCache final {
public:
    [[nodiscard]] const ManualSceneRenderDataPtr &forModel(const IslandSceneViewModelPtr &model);
    void clear() { _data.reset(); }

private:
    ManualSceneRenderDataPtr _data;
};

/*
 * Decides from a scene bundle's two version numbers whether the build panel may edit, and turns a
 * closed answer into the state text shown in place of the palette. The projection is tested before
 * the pipeline, so a bundle that fails both reports the upgrade.
 */
#include "features/island_home/presentation/island_build_panel_gate.h"

#include "features/island_scene_model/domain/scene_bundle.h"
#include "features/island_scene_model/domain/scene_world/scene_world_projection.h"
#include "features/islands/presentation/island_panel_state_text.h"

namespace {

constexpr int kEditableProjectionVersion = 3;
constexpr int kEditablePipelineVersion = 2;

} // namespace

IslandBuildPanelGate islandBuildPanelGate(const SceneBundle *bundle)
{
    // The bundle and its world are known to exist before the version is read. Only an exact match
    // passes: a version 2 world and a version 4 world both end as upgradeRequired.
    if (!bundle || !bundle->sceneWorld || bundle->sceneWorld->projectionVersion() != kEditableProjectionVersion) {
        return IslandBuildPanelGate::upgradeRequired;
    }
    if (bundle->sceneChangePipelineVersion != kEditablePipelineVersion) {
        return IslandBuildPanelGate::editingUnavailable;
    }
    return IslandBuildPanelGate::editable;
}

// The view is made without a parent, so the caller takes charge of it.
QWidget *islandBuildPanelGateView(IslandBuildPanelGate gate)
{
    QWidget *view = nullptr;
    switch (gate) {
    case IslandBuildPanelGate::upgradeRequired:
        view = new IslandPanelStateText(QStringLiteral("场景暂为只读"),
                                        QStringLiteral("完成场景数据升级后，即可继续添加和调整物件。"));
        view->setObjectName(QStringLiteral("island-build-transform-upgrade-required"));
        break;
    case IslandBuildPanelGate::editingUnavailable:
        view = new IslandPanelStateText(QStringLiteral("场景编辑暂不可用"),
                                        QStringLiteral("当前已发布场景仍可查看，编辑恢复后可继续调整物件。"));
        view->setObjectName(QStringLiteral("island-build-editing-unavailable"));
        break;
    case IslandBuildPanelGate::editable:
        break;
    }
    return view;
}

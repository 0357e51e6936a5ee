// The shell view's part of world editing: the terrain edit card, built again only when what it
// shows changed, a bounded control at the top left of the viewport the HUD leaves, its actions
// sent back to the session's world editing.

#include "features/island_scene/presentation/shell/island_scene_shell.h"

#include "features/island_scene/presentation/canvas/scene_world_edit_controls.h"
#include "features/island_scene/shell/island_scene_world_editing.h"

#include <algorithm>

SceneWorldEditControls *IslandSceneShell::worldEditControls() const
{
    return _editControls.data();
}

void IslandSceneShell::bindWorldEditing()
{
    _session->worldEditing().setOnChanged([this] { syncWorldEditControls(); });
}

void IslandSceneShell::syncWorldEditControls()
{
    if (_unmounted) {
        return;
    }
    IslandSceneWorldEditing &editing = _session->worldEditing();
    const std::optional<SceneWorldEditPanelState> state = editing.panelState();
    if (!state) {
        _editPanelState.reset();
        if (_editControls) {
            _editControls->hide();
        }
        return;
    }
    if (_editPanelState && *_editPanelState == *state && _editControls && _editControls->isVisible()) {
        return;
    }
    _editPanelState = std::make_shared<const SceneWorldEditPanelState>(*state);
    if (!_editControls) {
        _editControls = new SceneWorldEditControls(this);
    }
    const std::weak_ptr<IslandSceneShellSession> weak = _session;
    const auto with = [weak](auto action) {
        return [weak, action] {
            if (auto session = weak.lock()) {
                action(session->worldEditing());
            }
        };
    };
    SceneWorldEditControls::Inputs inputs;
    inputs.active = state->active;
    inputs.committing = state->committing;
    inputs.operationCount = state->operationCount;
    inputs.previewValid = state->previewValid;
    inputs.selectedTool = state->tool;
    inputs.errorText = state->errorText;
    inputs.retryingPreview = state->retrying;
    if (state->retrySupported) {
        inputs.onRetryPreview = with([](IslandSceneWorldEditing &e) {
            auto retrying = e.retryPreview();
            (void)retrying;
        });
    }
    inputs.onSelectTool = [weak](const QString &tool) {
        if (auto session = weak.lock()) {
            session->worldEditing().selectTool(tool);
        }
    };
    inputs.onUndo = with([](IslandSceneWorldEditing &e) { e.undo(); });
    inputs.onDiscard = with([](IslandSceneWorldEditing &e) { e.discard(); });
    inputs.onCommit = with([](IslandSceneWorldEditing &e) {
        auto committing = e.commit();
        (void)committing;
    });
    _editControls->setInputs(std::move(inputs));
    placeWorldEditControls();
}

void IslandSceneShell::placeWorldEditControls()
{
    if (!_editControls || !_editControls->isVisible()) {
        return;
    }
    // Between the HUD's insets, at the top left: the same place whatever the obstacles of the
    // moment, at most as tall as that space.
    const QRect area = laneArea().toRect();
    const int width = std::min(SceneWorldEditControls::widthLimit, std::max(0, area.width()));
    const int wanted = _editControls->heightForWidth(width) > 0 ? _editControls->heightForWidth(width)
                                                                 : _editControls->sizeHint().height();
    const QRect box(area.left(), area.top(), width, std::min(wanted, std::max(0, area.height())));
    _editControls->setGeometry(box);
    _editControls->raise();
}

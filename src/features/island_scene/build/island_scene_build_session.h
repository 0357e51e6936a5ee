#pragma once

// IslandSceneBuildSession: build mode over the shell's live scene. The chosen palette asset
// follows the pointer as an exact ghost of the scene world (a business preview of the page) and a
// click places it; a press on an unlocked building, decoration or piece of furniture selects it
// and a drag moves a preview of it that is committed on release; a touch lifts what it holds
// after 380 ms, previews it 64 px above the finger and writes only after the confirmation row's
// "确认". The inspector's move arms the selected object: the next primary press moves it there.
// Every placement and move is previewed once more right before its write, and the write
// carries the scene version and plan revision of that preview (the fence of the scene it was made
// against), so the island home's scene mutation claims exactly the scene the user saw. With the
// game renderer there is no exact preview, so nothing that changes where an object stands is
// written there. UI thread only; widget-free (the shell feeds it canvas-local events).
//
//   auto build = std::make_unique<IslandSceneBuildSession>(deps);
//   build->pointerDown(1, SceneWorldPointerKind::mouse, position);
//   build->choosePlacementAsset(asset);   // through the shell's config in the app

#include "base/async/scheduler.h"
#include "features/island_scene_model/game/systems/scene_hit_target.h"
#include "features/island_scene/interaction/island_scene_build_commands.h"
#include "features/island_scene/interaction/scene_build_interaction_coordinator.h"
#include "features/island_scene/interaction/scene_input_confirmation.h"
#include "features/island_scene/interaction/scene_object_drag_session.h"
#include "features/island_scene/interaction/voice_room_settings.h"
#include "features/island_scene/scene_world/host/scene_world_construction_preview.h"
#include "features/island_scene/scene_world/host/scene_world_semantic_target.h"

#include <QPointF>
#include <QSet>
#include <QSizeF>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class IslandSceneShellSession;
struct IslandSceneShellConfig;
class SceneAuthoringEntryPublisher;
class SceneMutationCoordinator;
class SceneWorldNativeSession;

class IslandSceneBuildSession final {
public:
    static constexpr std::chrono::milliseconds touchLift{380};
    static constexpr double touchLiftSlop = 12.0;
    static constexpr double touchPreviewLift = 64.0;

    static constexpr const char *dragRefusedText = "场景已经变化或位置不可用，请重新拖动。";
    static constexpr const char *dragFailedText = "移动失败，物件已回到原位置。";
    static constexpr const char *dragConflictText = "场景已发生变化，请重新预览后再拖动。";
    static constexpr const char *placementConflictText = "场景已发生变化，请重新预览后再放置。";
    static constexpr const char *touchNotSavedText = "位置未保存，请重新预览后确认。";
    static constexpr const char *moveNoRoomText = "这里放不下，请在岛内换个位置。";
    static constexpr const char *moveConflictText = "场景刚刚发生变化，请重新选择位置。";
    static constexpr const char *moveFailedText = "没有移动成功，请稍后重试。";

    struct Dependencies {
        IslandSceneShellSession *shell = nullptr;
        async::Scheduler *scheduler = nullptr;
        // The laid-out canvas, none before layout.
        std::function<std::optional<QSizeF>()> canvasSize;
        // A short message that is not kept (the snack bar).
        std::function<void(const QString &)> reportFailure;
        // The voice-room dialog of a voice-room placement; none: dismissed.
        std::function<std::optional<IslandSceneVoiceRoomConfig>(bool screeningRoom)> askVoiceRoom;
        // Anything the canvas draws changed (the hint, the confirmation row, the selection).
        std::function<void()> onChanged;
        // A press selected an object or nothing (the inspector shows what is selected).
        std::function<void(const std::optional<SceneHitTarget> &)> onSelected;
        // Runs a callback once after the next drawn frame (the touch dismissal is offered then);
        // none: at once.
        std::function<void(std::function<void()>)> afterFrame;
        // The voice room the inspector moves: whether one is armed, the point picked under its
        // press (none: not a usable point of the island), and its end.
        std::function<bool()> voiceRoomMoving;
        // The id of the voice room being moved (its hover previews the room there); none: none.
        std::function<std::optional<QString>()> movingVoiceRoomId;
        std::function<void(std::optional<IslandSceneGridPoint>)> moveVoiceRoomTo;
        std::function<void()> clearVoiceRoomMove;
    };
    explicit IslandSceneBuildSession(Dependencies dependencies);
    ~IslandSceneBuildSession();
    IslandSceneBuildSession(const IslandSceneBuildSession &) = delete;
    IslandSceneBuildSession &operator=(const IslandSceneBuildSession &) = delete;

    // The shell's configuration changed (`previous` is the one before).
    void configUpdated(const IslandSceneShellConfig &previous);
    void dispose();

    // Mouse and pen (touch goes to the touch handlers). Positions are canvas-local.
    void pointerDown(int pointer, SceneWorldPointerKind kind, QPointF position);
    void pointerMove(int pointer, SceneWorldPointerKind kind, QPointF position);
    void pointerUp(int pointer, SceneWorldPointerKind kind, QPointF position);
    void pointerCancel(int pointer);
    void pointerHover(QPointF position);
    void pointerExit();
    // Touch: every touch in build mode is taken.
    void touchDown(int pointer, QPointF position);
    void touchMove(int pointer, QPointF position);
    void touchUp(int pointer, QPointF position);
    void touchCancel(int pointer);
    // Every press and every release or cancel anywhere in the application (the shell observes
    // them): the last input device, the fingers that are down, and a second finger that lands
    // while nothing waits for confirmation, which cancels what is not written.
    void observePointerDown(int pointer, SceneWorldPointerKind kind);
    void observePointerUp(int pointer);
    void observeTouchCancel();
    // The view's pan or zoom changed: a mouse drag and a lifted touch preview again under the
    // same pointer.
    void presentationChanged();
    // A scene-version conflict or a new signed-in session (the scene-mutation coordinator calls it):
    // what was chosen, selected or armed against the old scene goes.
    void clearSceneMutationTransientState();
    // A change of island or mode: uncommitted input, placement, selection and moves end.
    void clearBuildInteractionState();
    // Whether a conflict happened since `before` was read from the coordinator.
    [[nodiscard]] bool hasNewSceneMutationConflict(int before) const;
    // The confirmation row.
    QCoro::Task<void> confirmTouchInput();
    // The row's "返回", Escape, a press of another device: drops what is not written.
    void cancelUncommittedConstructionInput();
    // The placement hint's cancel.
    void clearPlacement();
    bool handleEscape();
    // The object inspector's move of the selected object; false when the object may not move.
    bool startMovingSelectedObject();
    // The move notices' "取消移动" and Escape.
    void clearManualObjectMove();
    void clearVoiceRoomMove();
    // A palette asset dropped on the canvas. `touch`: the last input was a touch, so the drop is
    // staged for the confirmation row; otherwise it places like a click there.
    void handleDrop(const std::optional<IslandScenePlaceableAsset> &asset, QPointF position, bool touch);

    // What the canvas shows.
    [[nodiscard]] bool constructionInputActive() const;
    [[nodiscard]] const SceneBuildInteractionCoordinator &placement() const { return *_build; }
    [[nodiscard]] int objectUpdatesInFlight() const { return _objects->inFlight(); }
    [[nodiscard]] const std::optional<SceneHitTarget> &selectedTarget() const { return _selected; }
    // The object the next press moves, and why its last move failed.
    [[nodiscard]] const std::optional<SceneHitTarget> &moveTarget() const { return _moveTarget; }
    [[nodiscard]] const std::optional<QString> &moveError() const { return _moveError; }
    // How many presses of an armed move have been settled (moved, refused, failed or dropped).
    [[nodiscard]] int moveAttempts() const { return _moveAttempts; }
    [[nodiscard]] bool touchEditPending() const { return _confirmation.staged() || _lifted || _confirmation.confirming(); }
    [[nodiscard]] bool touchConfirmationReady() const { return _confirmation.staged(); }
    [[nodiscard]] bool touchConfirming() const { return _confirmation.confirming(); }
    [[nodiscard]] const std::optional<SceneObjectDragSession> &drag() const { return _drag; }
    // Where a lifted touch previews (64 px above the finger), none otherwise.
    [[nodiscard]] const std::optional<QPointF> &touchPreviewPosition() const { return _touchPreviewPosition; }
    [[nodiscard]] bool touchLifted() const { return _lifted; }
    [[nodiscard]] bool touchActive() const { return _touchPointer.has_value(); }
    [[nodiscard]] std::optional<SceneWorldPointerKind> lastInputDevice() const { return _lastInputDevice; }
    [[nodiscard]] int activeTouches() const { return int(_activeTouches.size()); }
    [[nodiscard]] bool multiTouch() const { return _multiTouch; }
    // Whether a hover, drag move or touch position is still being picked and previewed.
    [[nodiscard]] bool previewInputPending() const
    {
        return _hoverPumpRunning || _pendingHover || _movePumpRunning || _pendingMove || _touchPumpRunning || _touchPending;
    }
    // The last exact preview's answer (for the ghost's colour), none when no preview stands.
    [[nodiscard]] std::optional<SceneWorldBusinessPreviewState> previewState() const { return _previewState; }
    // The reticle of the pointer's last answered preview: where the pointer stood, the accepted
    // cell in world units (grid point × 64) when the page took it, and whether it did. None while
    // no preview stands.
    struct DragFeedback final {
        QPointF localPosition;
        std::optional<QPointF> worldPoint;
        bool valid = false;
        bool operator==(const DragFeedback &) const = default;
    };
    [[nodiscard]] const std::optional<DragFeedback> &dragFeedback() const { return _dragFeedback; }
    [[nodiscard]] const std::shared_ptr<SceneWorldConstructionPreviewCoordinator> &previews();

    // The construction preview session.
    [[nodiscard]] std::optional<SceneWorldEditExportFence> constructionFence() const;
    // `pointer`: where the pointer stands in the view; its answer becomes the drag feedback.
    QCoro::Task<std::optional<SceneWorldBusinessPreviewReceipt>>
    previewPlacement(IslandScenePlaceableAsset asset, IslandSceneGridPoint point, std::optional<QPointF> pointer = std::nullopt);
    QCoro::Task<std::optional<SceneWorldBusinessPreviewReceipt>> previewUpdate(IslandSceneObjectUpdate update,
                                                                               std::optional<QPointF> pointer = std::nullopt);
    QCoro::Task<bool> commitPlacement(IslandScenePlaceableAsset asset, IslandSceneGridPoint point,
                                      std::function<QCoro::Task<bool>(IslandScenePlacementRequest)> write);
    QCoro::Task<bool> commitUpdate(IslandSceneObjectUpdate update);
    void cancelPreview();

    // Build-mode placement at a grid point (a click resolved, a confirmed touch).
    QCoro::Task<void> placeAssetAtPoint(IslandScenePlaceableAsset asset, IslandSceneGridPoint point);
    void selectSceneObject(std::optional<SceneHitTarget> target);

private:
    struct ManualObject {
        IslandSceneGridPoint position;
        bool locked = false;
        bool transform = false;
    };
    struct Pick {
        std::optional<IslandSceneGridPoint> point;
        bool waiting = false;
    };
    struct WorldPick {
        std::optional<SceneWorldSemanticTarget> target;
        bool waiting = false; // the page was not ready to answer (anchors moving, a stale raycast)
    };

    [[nodiscard]] const IslandSceneShellConfig &_config() const;
    [[nodiscard]] bool _mounted() const;
    [[nodiscard]] static std::optional<ManualObject> _manualObject(const IslandSceneViewModel *model,
                                                                   const std::optional<SceneHitTarget> &target);
    [[nodiscard]] bool _draggable(const std::optional<SceneHitTarget> &target) const;
    [[nodiscard]] bool _validDragPoint(const SceneHitTarget &target, IslandSceneGridPoint point) const;
    [[nodiscard]] bool _isWorldBuildPointValid(IslandSceneGridPoint point) const;
    [[nodiscard]] std::int64_t _sceneVersion() const;
    void _changed();
    // Registers the transient-state clearer with the configuration's coordinator (moving it from
    // the previous one), or only removes it (`none`).
    void _bindSceneMutations(bool none = false);
    [[nodiscard]] int _conflictCount() const;
    void _refreshMouseProjection();
    void _dragPosition(std::optional<QPointF> position);

    // Picking. A pick is answered later: what it was asked under (the session's epoch, the user
    // and the scene) must still hold when it comes, or it is dropped.
    struct PickFence {
        std::int64_t epoch = 0;
        std::optional<QString> user;
        std::int64_t sceneVersion = 0;
    };
    [[nodiscard]] PickFence _pickFence() const;
    [[nodiscard]] bool _pickFenceHolds(const PickFence &fence) const;
    QCoro::Task<std::optional<SceneWorldSemanticTarget>> _pickWorld(QPointF position);
    QCoro::Task<WorldPick> _pickWorldOrWait(QPointF position);
    QCoro::Task<WorldPick> _pickWorldOnce(QPointF position);
    QCoro::Task<Pick> _pickPoint(QPointF position, std::function<void()> retry);
    QCoro::Task<std::optional<SceneHitTarget>> _hitObject(QPointF position);

    // A construction preview committed, its state cleared once it is decided.
    QCoro::Task<bool> _commitPreview(SceneWorldConstructionPreviewCoordinator::Build build,
                                     SceneWorldConstructionPreviewCoordinator::Write writer);

    // Placement and hover.
    QCoro::Task<void> _placeSelectedAsset(IslandScenePlaceableAsset asset, QPointF position);
    void _startHoverPump();
    QCoro::Task<void> _hoverPump();
    QCoro::Task<void> _resolvePlacementPoint(QPointF position);

    // The inspector's move and a dropped asset.
    QCoro::Task<void> _moveManualObjectTo(SceneHitTarget target, QPointF position);
    QCoro::Task<void> _moveVoiceRoomTo(QPointF position);
    void _clearManualMoveState();
    QCoro::Task<void> _stageDrop(IslandScenePlaceableAsset asset, QPointF position);

    // Mouse press and drag.
    QCoro::Task<void> _press(int pointer, SceneWorldPointerKind kind, QPointF position);
    void _beginDrag(int pointer, SceneWorldPointerKind kind, QPointF position, const SceneHitTarget &target);
    void _startMovePump();
    QCoro::Task<void> _movePump();
    QCoro::Task<void> _processMove(int pointer, SceneWorldPointerKind kind, QPointF position);
    QCoro::Task<void> _release(int pointer, SceneWorldPointerKind kind, QPointF position);
    QCoro::Task<void> _persistDrag(SceneObjectDragSession drag);
    void _cancelObjectDrag();
    void _clearDragPreview();

    // Touch.
    void _cancelTouchInput();
    [[nodiscard]] bool _touchFencePasses() const;
    void _liftTouch(std::int64_t generation, int pointer);
    void _startTouchPump();
    QCoro::Task<void> _touchPump(std::int64_t generation);
    void _stageTouch();
    void _refreshTouchProjection();
    void _publishTouchDismissal();

    Dependencies _deps;
    std::unique_ptr<SceneBuildInteractionCoordinator> _build;
    std::unique_ptr<SceneObjectMutationCoordinator> _objects;
    std::shared_ptr<SceneWorldConstructionPreviewCoordinator> _previews;
    std::optional<SceneWorldBusinessPreviewState> _previewState;
    std::optional<DragFeedback> _dragFeedback;
    void _takePreviewAnswer(const SceneWorldBusinessPreviewReceipt &receipt, IslandSceneGridPoint point,
                            std::optional<QPointF> pointer);
    std::optional<SceneHitTarget> _selected;
    std::int64_t _epoch = 0;
    bool _disposed = false;
    std::weak_ptr<SceneMutationCoordinator> _mutations;
    quint64 _clearer = 0;

    // The inspector's move.
    std::optional<SceneHitTarget> _moveTarget;
    std::optional<QString> _moveError;
    bool _manualMoveRunning = false;
    int _moveAttempts = 0;

    // Hover.
    std::optional<QPointF> _pendingHover;
    bool _hoverPumpRunning = false;
    std::int64_t _hoverSequence = 0;
    std::int64_t _worldPickSequence = 0;

    // Mouse press and drag.
    std::optional<int> _activePointer;
    std::optional<SceneWorldPointerKind> _activeKind;
    std::int64_t _pressGeneration = 0;
    std::int64_t _dragGeneration = 0;
    std::int64_t _moveSequence = 0;
    bool _hitTestPending = false;
    std::optional<int> _releasedPointer;
    std::optional<QPointF> _bufferedMove;
    std::optional<SceneObjectDragSession> _drag;
    struct Move {
        int pointer;
        SceneWorldPointerKind kind;
        QPointF position;
    };
    std::optional<Move> _pendingMove;
    std::optional<Move> _deferredRelease;
    // The drag's last move, replayed when the view pans or zooms under a pointer at rest.
    std::optional<Move> _lastMove;
    bool _movePumpRunning = false;

    // Touch.
    SceneInputConfirmation _confirmation;
    async::ScopedTimer _liftTimer;
    std::int64_t _touchGeneration = 0;
    std::optional<int> _touchPointer;
    QPointF _touchOrigin;
    std::optional<QPointF> _touchPending;
    std::optional<QPointF> _touchLastPreviewed;
    bool _lifted = false;
    bool _touchReleased = false;
    bool _touchPumpRunning = false;
    // The press's hit test runs; a hold that ends meanwhile lifts once it is known.
    bool _touchHitPending = false;
    bool _touchLiftDue = false;
    // The last pass's pick waited for the page to settle; its retry previews that finger again.
    bool _touchPickWaiting = false;
    std::optional<IslandScenePlaceableAsset> _touchAsset;
    std::optional<SceneHitTarget> _touchTarget;
    std::optional<IslandSceneGridPoint> _stagedPoint;
    std::optional<QPointF> _touchPreviewPosition;
    // What the touch's scene was: every step of the touch requires it still.
    struct TouchFence {
        std::optional<QString> userId;
        std::int64_t epoch = 0;
        std::int64_t surfaceGeneration = 0;
        std::int64_t ownerRevision = 0;
        QString islandId;
        std::int64_t sceneVersion = 0;
        std::optional<std::int64_t> planRevision;
        std::optional<QString> contentHash;
    };
    std::optional<TouchFence> _touchFence;
    // The application's pointers, as the shell observes them.
    std::optional<SceneWorldPointerKind> _lastInputDevice;
    QSet<int> _activeTouches;
    bool _multiTouch = false;
    // The island home's dismissal of a pending touch edit, and the hold on construction input it
    // was last told of.
    std::unique_ptr<SceneAuthoringEntryPublisher> _dismissal;
    bool _lockReported = false;

    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

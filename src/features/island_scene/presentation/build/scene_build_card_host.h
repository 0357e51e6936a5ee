#pragma once

// SceneBuildInspectorHost: build mode's selection over one scene view and the inspector cards it
// shows in the bottom lane. A tap on an object selects it (a building, decoration or furniture
// item gets the object inspector, a voice room its build card), a tap on nothing clears the
// selection. Edits go out one at a time through the island home's commands; an edit whose fence no
// longer matches the scene is refused here, and what the service refused leaves the scene as the
// service has it (the next scene shows it). A moving voice room takes the next tap's point; its
// failure stays with the move (the move notice shows it) until the next press or the move's end.
//
//   auto host = std::make_unique<SceneBuildInspectorHost>(view, [&] { return state(); }, commands);
//   if (host->handleTap(position)) return;   // build mode took the tap

#include "features/island_scene/interaction/scene_build_edit_commands.h"
#include "features/island_scene/interaction/scene_object_edit_item.h"
#include "features/island_scene/interaction/voice_room_settings.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class QWidget;
class SceneMutationCoordinator;
class SceneObjectInspectorPanel;
class VoiceRoomBuildInspector;
struct ScenePresentationTransform;

class SceneBuildInspectorHost final : public QObject {
    Q_OBJECT

public:
    // What the host reads from its scene on every use.
    struct Scene {
        IslandSceneViewModelPtr viewModel;
        bool buildMode = false;
        QList<IslandScenePlaceableAsset> palette;
        std::shared_ptr<SceneMutationCoordinator> coordinator;
        const ScenePresentationTransform *presentation = nullptr;
        // An object is being moved (the inspector's move): its card leaves the lane meanwhile.
        bool movingObject = false;
        // The scene world previews edits exactly: only then are placements and transform or skin
        // changes offered (the game writes flags alone).
        bool exactPreviews = false;
    };
    // What the cards hand on: the object inspector's move, and every change of the voice-room
    // move (its start, end and failure) for the move notice.
    struct MoveHooks {
        std::function<void()> startObjectMove;
        std::function<void()> moveChanged;
    };

    SceneBuildInspectorHost(QWidget *view, std::function<Scene()> scene, SceneBuildEditCommands commands);
    ~SceneBuildInspectorHost() override;

    void setCommands(SceneBuildEditCommands commands);
    void setMoveHooks(MoveHooks hooks);
    // A tap in the view (local position); true when build mode took it.
    bool handleTap(QPointF position);
    // The scene or the mode changed: the cards follow, a selection of a removed object ends.
    void sync();
    // Places the cards again after the view's size changed.
    void place();
    // The free area whose bottom centre the cards stand on, in the view's coordinates (the HUD's
    // insets and an open side panel left out); unset: the view inset by 16.
    void setLaneArea(std::function<QRectF()> area);

    void select(std::optional<SceneHitTarget> target);
    [[nodiscard]] const std::optional<SceneHitTarget> &selected() const { return _selected; }
    [[nodiscard]] bool saving() const { return _inFlight > 0; }
    // The top of the shown card in the view's coordinates; the view's height while none shows.
    [[nodiscard]] int laneTop() const;
    [[nodiscard]] std::optional<IslandSceneVoiceRoom> movingVoiceRoom() const { return _movingRoom; }
    // Why the last press of the voice-room move did not move it (none while it did not fail).
    [[nodiscard]] const std::optional<QString> &voiceRoomMoveError() const { return _roomMoveError; }
    // Ends the voice-room move without moving the room.
    void clearVoiceRoomMove();
    // The moving voice room's new place (none: the press was not on a usable point of the island).
    void moveVoiceRoomTo(std::optional<IslandSceneGridPoint> point);
    [[nodiscard]] SceneObjectInspectorPanel *objectInspector() const;
    [[nodiscard]] VoiceRoomBuildInspector *voiceRoomInspector() const;
    // The last message shown ("" when none is up).
    [[nodiscard]] QString notice() const;
    // The last message shown, also after it went.
    [[nodiscard]] const QString &lastNotice() const { return _lastNotice; }

    // Refusal texts of the edits.
    static const QString fenceMismatchText;   // "场景已发生变化，请重新选择物件后调整大小。"
    static const QString editConflictText;    // "场景已发生变化，请重新预览后再编辑。"
    static const QString editFailedText;      // "没有保存成功，请稍后重试。"
    static const QString roomPointText;       // "请点击岛屿内部的新位置。"
    static const QString roomMoveFailedText;  // "移动失败，请换个位置或稍后重试。"

private:
    QCoro::Task<void> updateSelectedObject(IslandSceneObjectUpdate update);
    QCoro::Task<void> moveVoiceRoomTo(IslandSceneVoiceRoom room, IslandSceneGridPoint point);
    QCoro::Task<void> editVoiceRoom(IslandSceneVoiceRoom room, VoiceRoomEditConfig config);
    void openVoiceRoomEdit(const IslandSceneVoiceRoom &room);
    [[nodiscard]] bool fenceHolds(const IslandSceneObjectUpdate &update) const;
    [[nodiscard]] bool editable(const Scene &scene) const;
    void showNotice(const QString &text);
    void clearCards();
    void setVoiceRoomMove(std::optional<IslandSceneVoiceRoom> room, std::optional<QString> error);

    QPointer<QWidget> _view;
    std::function<QRectF()> _laneArea;
    std::function<Scene()> _scene;
    SceneBuildEditCommands _commands;
    std::optional<SceneHitTarget> _selected;
    std::optional<IslandSceneVoiceRoom> _movingRoom;
    std::optional<QString> _roomMoveError;
    MoveHooks _moveHooks;
    int _inFlight = 0;
    int _roomUpdatesInFlight = 0;
    int _generation = 0;
    QPointer<SceneObjectInspectorPanel> _objectPanel;
    QPointer<VoiceRoomBuildInspector> _roomPanel;
    QString _roomSignature;
    QPointer<QWidget> _notice;
    QTimer _noticeTimer;
    QString _lastNotice;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

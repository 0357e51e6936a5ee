/*
 * Keeps at most one build card, for a placed object or a voice room, in the bottom lane of the
 * scene view, with short notices above it. A tap becomes a selection, and `sync` turns the
 * selection and the current scene into a card whose callbacks start the write coroutines. Each
 * write raises an in-flight counter, calls `sync` to lock the card, awaits the command, then
 * lowers the counter and calls `sync` again. Moving a voice room is a separate mode in which the
 * next tap gives the destination instead of a selection.
 */
#include "features/island_scene/presentation/build/scene_build_card_host.h"

#include "base/async/outcome.h"
#include "base/async/shared_future.h"
#include "design/controls/vantrel_control_tokens.h"
#include "design/hud/vantrel_hud_surface.h"
#include "features/island_scene_model/domain/scene_mutation/scene_mutation_coordinator.h"
#include "features/island_scene_model/domain/scene_world/scene_world_projection.h"
#include "features/island_scene/interaction/scene_game_picking.h"
#include "features/island_scene/presentation/build/scene_object_edit_panel.h"
#include "features/island_scene/presentation/build/voice_room_build_card.h"
#include "features/island_scene/presentation/interaction/voice_room_edit_dialog.h"

#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>

namespace {

constexpr int kLaneMargin = 16;
constexpr int kNoticeMs = 4000;

// The result points into `model.voiceRooms`, so it is valid only as long as that model is kept
// alive and unchanged; null when no room has the id.
const IslandSceneVoiceRoom *roomFor(const IslandSceneViewModel &model, const QString &id)
{
    const auto found = std::find_if(model.voiceRooms.begin(), model.voiceRooms.end(),
                                    [&id](const IslandSceneVoiceRoom &room) { return room.id == id; });
    return found == model.voiceRooms.end() ? nullptr : &*found;
}

// The skins a decoration or furniture item may switch to: the decoration assets of its type
// but its own; none for buildings.
QList<IslandScenePlaceableAsset> skinAssetsFor(const SceneObjectInspectorItem &item,
                                               const QList<IslandScenePlaceableAsset> &palette)
{
    QList<IslandScenePlaceableAsset> skins;
    if (item.kind == SceneObjectKind::building)
        return skins;
    for (const IslandScenePlaceableAsset &asset : palette) {
        // The type is compared without case, the key exactly: for an item of type "tree" with key
        // "a", a decoration of type "Tree" with key "b" is offered, and the one with key "a" is
        // left out.
        if (asset.kind == IslandScenePlaceableKind::decoration && asset.decorationType
            && asset.decorationType->compare(item.type, Qt::CaseInsensitive) == 0 && asset.assetKey != item.assetKey)
            skins.append(asset);
    }
    return skins;
}

} // namespace

const QString SceneBuildInspectorHost::fenceMismatchText = QStringLiteral("场景已发生变化，请重新选择物件后调整大小。");
const QString SceneBuildInspectorHost::editConflictText = QStringLiteral("场景已发生变化，请重新预览后再编辑。");
const QString SceneBuildInspectorHost::editFailedText = QStringLiteral("没有保存成功，请稍后重试。");
const QString SceneBuildInspectorHost::roomPointText = QStringLiteral("请点击岛屿内部的新位置。");
const QString SceneBuildInspectorHost::roomMoveFailedText = QStringLiteral("移动失败，请换个位置或稍后重试。");

SceneBuildInspectorHost::SceneBuildInspectorHost(QWidget *view, std::function<Scene()> scene,
                                                 SceneBuildEditCommands commands)
    : QObject(view), _view(view), _scene(std::move(scene)), _commands(std::move(commands))
{
    _noticeTimer.setSingleShot(true);
    _noticeTimer.setInterval(kNoticeMs);
    connect(&_noticeTimer, &QTimer::timeout, this, [this] {
        if (_notice)
            delete _notice;
    });
}

// Suspended writes hold their own copy of the `_alive` pointer, so setting its value to false
// makes them return before they touch a member. The cards and the notice are children of the view,
// not of this host, and therefore have to be deleted here.
SceneBuildInspectorHost::~SceneBuildInspectorHost()
{
    *_alive = false;
    clearCards();
    if (_notice)
        delete _notice;
}

SceneObjectInspectorPanel *SceneBuildInspectorHost::objectInspector() const
{
    return _objectPanel;
}

VoiceRoomBuildInspector *SceneBuildInspectorHost::voiceRoomInspector() const
{
    return _roomPanel;
}

void SceneBuildInspectorHost::setCommands(SceneBuildEditCommands commands)
{
    // Whether the commands are offered decides if the card may edit, so the card is refreshed at
    // once.
    _commands = std::move(commands);
    sync();
}

void SceneBuildInspectorHost::setMoveHooks(MoveHooks hooks)
{
    _moveHooks = std::move(hooks);
}

void SceneBuildInspectorHost::setVoiceRoomMove(std::optional<IslandSceneVoiceRoom> room, std::optional<QString> error)
{
    // Worked out before the members are overwritten. Only a move starting or ending, another error
    // text or another room id counts; new data for the same room is stored without calling the
    // hook.
    const bool changed = room.has_value() != _movingRoom.has_value() || error != _roomMoveError
                         || (room && _movingRoom && room->id != _movingRoom->id);
    _movingRoom = std::move(room);
    _roomMoveError = std::move(error);
    if (changed && _moveHooks.moveChanged)
        _moveHooks.moveChanged();
}

void SceneBuildInspectorHost::moveVoiceRoomTo(std::optional<IslandSceneGridPoint> point)
{
    // A tap is dropped while another room write runs, so two destinations cannot be sent at the
    // same time.
    if (!_movingRoom || _roomUpdatesInFlight > 0 || !_commands.offered())
        return;
    // Without a usable point the room stays in the move and only the error changes, so the next
    // tap can try again.
    if (!point) {
        setVoiceRoomMove(_movingRoom, roomPointText);
        return;
    }
    // Picks the coroutine overload, which takes the room by value: clearing `_movingRoom` during
    // the write does not affect it.
    async::spawn(moveVoiceRoomTo(*_movingRoom, *point));
}

void SceneBuildInspectorHost::clearVoiceRoomMove()
{
    if (!_movingRoom && !_roomMoveError)
        return;
    setVoiceRoomMove(std::nullopt, std::nullopt);
    sync();
}

bool SceneBuildInspectorHost::editable(const Scene &scene) const
{
    // The view model is tested before it is dereferenced, so a scene without one is simply not
    // editable.
    return scene.buildMode && scene.viewModel && scene.viewModel->sceneTransformEditingAvailable() && _commands.offered();
}

// Returns whether the tap was consumed. In build mode with commands offered that is true even when
// nothing was hit; false leaves the tap to the caller.
bool SceneBuildInspectorHost::handleTap(QPointF position)
{
    const Scene scene = _scene();
    if (!scene.buildMode || !scene.viewModel || !_view || !_commands.offered())
        return false;
    const std::optional<QSizeF> canvas = QSizeF(_view->size());
    std::optional<QPointF> local = position;
    // With a presentation the tap is first mapped back through it, as picking and grid points are
    // worked out in unprojected coordinates. When that gives no position, a move reports a bad
    // point and a selection is cleared.
    if (scene.presentation)
        local = sceneUnprojectLocal(position, canvas, *scene.presentation);
    // Has to come before picking, or the tap meant as a destination would select whatever lies
    // under it and so cancel the move.
    if (_movingRoom) {
        moveVoiceRoomTo(local ? sceneGridPointFromLocal(canvas, *local) : std::nullopt);
        return true;
    }
    // The tap is consumed but the selection is kept, so the card being saved is not replaced
    // during its write.
    if (_inFlight > 0)
        return true;
    select(local ? buildSceneHitTargetAt(*local, canvas, *scene.viewModel) : std::nullopt);
    return true;
}

void SceneBuildInspectorHost::select(std::optional<SceneHitTarget> target)
{
    _selected = std::move(target);
    // A new selection cancels a pending room move and its error. This comes before `sync`, which
    // would otherwise keep the room card hidden.
    setVoiceRoomMove(std::nullopt, std::nullopt);
    sync();
}

void SceneBuildInspectorHost::clearCards()
{
    if (_objectPanel)
        delete _objectPanel;
    if (_roomPanel)
        delete _roomPanel;
}

void SceneBuildInspectorHost::sync()
{
    if (!_view)
        return;
    const Scene scene = _scene();
    // Outside build mode, or without a view model, nothing may linger: selection, room move and
    // cards all go, so entering build mode again starts empty.
    if (!scene.buildMode || !scene.viewModel) {
        _selected.reset();
        setVoiceRoomMove(std::nullopt, std::nullopt);
        clearCards();
        return;
    }
    const bool allowed = editable(scene) && _inFlight == 0;
    // The callbacks are stored in the card and can be called later, so they hold a guarded pointer
    // and do nothing once the host is gone.
    QPointer<SceneBuildInspectorHost> self(this);
    // Voice rooms are tried first and have their own card; the object path below is reached only
    // when the selection is not a room. Each path deletes the other's card.
    const std::optional<IslandSceneVoiceRoom> room = selectedVoiceRoomFor(*scene.viewModel, _selected);
    if (room) {
        if (_objectPanel)
            delete _objectPanel;
        const bool roomAllowed = allowed && _roomUpdatesInFlight == 0;
        VoiceRoomBuildInspector::Inputs inputs;
        inputs.room = *room;
        for (const IslandScenePlaceableAsset &asset : scene.palette) {
            if (asset.kind == IslandScenePlaceableKind::voiceRoom)
                inputs.skinAssets.append(asset);
        }
        // Each callback is set only when its action is allowed now. Their presence is part of the
        // signature below, so a change of permission also rebuilds the card.
        if (roomAllowed && room->canEdit) {
            const QString id = room->id;
            inputs.onEdit = [self, id] {
                if (!self)
                    return;
                // The room is looked up again by id when the button is used, so the dialog starts
                // from its current name and capacity, and a room that has been removed opens
                // nothing.
                const Scene now = self->_scene();
                if (const IslandSceneVoiceRoom *current = now.viewModel ? roomFor(*now.viewModel, id) : nullptr)
                    self->openVoiceRoomEdit(*current);
            };
        }
        if (roomAllowed && room->canEdit && scene.exactPreviews) {
            const QString id = room->id;
            const std::int64_t version = scene.viewModel->sceneVersion;
            const SceneWorldProjection *projection = scene.viewModel->sceneWorld.get();
            const std::optional<std::int64_t> planRevision =
                projection ? std::optional<std::int64_t>(projection->planRevision()) : std::nullopt;
            const std::optional<QString> contentHash = projection ? std::optional<QString>(projection->contentHash()) : std::nullopt;
            inputs.onChangeSkin = [self, id, version, planRevision, contentHash](const IslandScenePlaceableAsset &asset) {
                if (!self)
                    return;
                IslandSceneObjectUpdate update;
                update.kind = SceneObjectKind::voiceRoom;
                update.id = id;
                update.assetKey = asset.assetKey;
                update.expectedSceneVersion = version;
                update.expectedPlanRevision = planRevision;
                update.expectedContentHash = contentHash;
                async::spawn(self->updateSelectedObject(std::move(update)));
            };
        }
        if (roomAllowed && room->canMove && scene.exactPreviews) {
            const IslandSceneVoiceRoom moving = *room;
            // Nothing is written yet: this only enters move mode and hides the card. The write
            // starts with the next tap that gives a point on the island.
            inputs.onMove = [self, moving] {
                if (self) {
                    self->setVoiceRoomMove(moving, std::nullopt);
                    self->sync();
                }
            };
        }
        inputs.onClose = [self] {
            if (self)
                self->select(std::nullopt);
        };
        // The card is built again only when what it shows changed.
        QStringList skinIds;
        for (const IslandScenePlaceableAsset &asset : inputs.skinAssets)
            skinIds << asset.id;
        // Room r1 named Lobby, capacity 8, 3 active participants, only editing offered, skins a
        // and b, gives "r1|Lobby|8|3|1|0|0|a,b". While a write runs the callbacks are withheld,
        // the 1 becomes 0 and the card is rebuilt without them.
        const QString signature = QStringList{room->id, room->name, QString::number(room->capacity),
                                              QString::number(room->activeParticipantCount),
                                              QString::number(static_cast<int>(bool(inputs.onEdit))),
                                              QString::number(static_cast<int>(bool(inputs.onMove))),
                                              QString::number(static_cast<int>(bool(inputs.onChangeSkin))),
                                              skinIds.join(u',')}
                                      .join(u'|');
        if (!_roomPanel || signature != _roomSignature) {
            if (_roomPanel)
                delete _roomPanel;
            _roomPanel = new VoiceRoomBuildInspector(std::move(inputs), _view);
            _roomSignature = signature;
        }
        // Hidden rather than deleted during a move, so the card is there again when the move ends.
        _roomPanel->setVisible(!_movingRoom);
        place();
        return;
    }
    if (_roomPanel)
        delete _roomPanel;
    const std::optional<SceneObjectInspectorItem> item =
        sceneObjectInspectorItemFor(_selected, *scene.viewModel, scene.palette);
    // Nothing is selected, or the selection no longer yields an item; forgetting it keeps a stale
    // target from bringing a card back later.
    if (!item) {
        _selected.reset();
        if (_objectPanel)
            delete _objectPanel;
        return;
    }
    SceneObjectInspectorPanel::Inputs inputs;
    inputs.item = *item;
    // Does not take a running write into account, unlike `allowed`; that is passed separately as
    // `saving`.
    inputs.editable = editable(scene);
    inputs.transformEditable = scene.exactPreviews;
    inputs.statusMessage = scene.viewModel->sceneEditingReadOnlyReason();
    inputs.saving = _inFlight > 0;
    inputs.skinAssets = skinAssetsFor(*item, scene.palette);
    inputs.onUpdate = [self](IslandSceneObjectUpdate update) {
        if (self)
            async::spawn(self->updateSelectedObject(std::move(update)));
    };
    // Build mode arms the move; the card leaves the lane while it lasts.
    inputs.onMove = [self] {
        if (self && self->_moveHooks.startObjectMove)
            self->_moveHooks.startObjectMove();
    };
    inputs.onClose = [self] {
        if (self)
            self->select(std::nullopt);
    };
    inputs.onError = [self](const QString &message) {
        if (self)
            self->showNotice(message);
    };
    // An existing object card takes new inputs in place instead of being replaced. It can rebuild
    // its content later, so its `rebuilt` signal places it again with the new preferred height.
    if (_objectPanel) {
        _objectPanel->setInputs(std::move(inputs));
    } else {
        _objectPanel = new SceneObjectInspectorPanel(std::move(inputs), _view);
        connect(_objectPanel, &SceneObjectInspectorPanel::rebuilt, this, &SceneBuildInspectorHost::place);
    }
    _objectPanel->setVisible(!scene.movingObject);
    place();
}

// The y where the lane's visible card begins, or the view's full height when none is shown: in a
// view 800 high with a card at y 600 it returns 600, and 800 once the card is hidden.
int SceneBuildInspectorHost::laneTop() const
{
    if (!_view)
        return 0;
    int top = _view->height();
    for (const QWidget *card : {static_cast<const QWidget *>(_objectPanel), static_cast<const QWidget *>(_roomPanel)}) {
        if (card && card->isVisible())
            top = std::min(top, card->y());
    }
    return top;
}

void SceneBuildInspectorHost::setLaneArea(std::function<QRectF()> area)
{
    _laneArea = std::move(area);
    place();
}

void SceneBuildInspectorHost::place()
{
    if (!_view)
        return;
    // Without a lane area, a 1000 by 700 view leaves 968 by 668 inside the margins; the card is
    // then 640 wide with its left at 16 + (968 - 640) / 2 = 180 and its bottom at 16 + 668 = 684.
    // The bottom is computed because QRect::bottom() is one less than top plus height.
    const QRect area = (_laneArea ? _laneArea()
                                  : QRectF(_view->rect()).adjusted(kLaneMargin, kLaneMargin, -kLaneMargin, -kLaneMargin))
                           .toRect();
    const int width = std::max(0, std::min(640, area.width()));
    const int left = area.left() + (area.width() - width) / 2;
    const int bottom = area.top() + area.height();
    // The bottom lane: the card, and a notice just above it.
    int top = bottom;
    // A hidden card still gets its geometry but does not raise `top`, so a notice shown during a
    // move sits at the bottom of the lane.
    const auto putAtBottom = [this, width, left, bottom, &top](QWidget *card, int height) {
        card->setGeometry(left, bottom - height, width, height);
        card->raise();
        if (card->isVisible())
            top = card->y();
    };
    if (_objectPanel)
        putAtBottom(_objectPanel, _objectPanel->preferredHeight(width));
    if (_roomPanel) {
        // Uses the height for the actual lane width when the card's height depends on it, since
        // the size hint alone may assume another width.
        const int height = _roomPanel->hasHeightForWidth() ? _roomPanel->heightForWidth(width) : _roomPanel->sizeHint().height();
        putAtBottom(_roomPanel, height);
    }
    if (_notice) {
        const QSize size = _notice->sizeHint();
        // Centred on the lane with a gap of 8: above a card at y 484, a notice 40 high starts at
        // 484 - 8 - 40 = 436.
        _notice->setGeometry(left + (width - size.width()) / 2, top - 8 - size.height(), size.width(), size.height());
        _notice->raise();
    }
}

// Compares the scene an update was made for with the scene now. An expectation that is absent is
// not checked, but an expected plan revision or content hash fails when there is no projection to
// compare with. An update expecting version 12 is refused at version 13.
bool SceneBuildInspectorHost::fenceHolds(const IslandSceneObjectUpdate &update) const
{
    const Scene scene = _scene();
    if (!scene.viewModel)
        return false;
    if (update.expectedSceneVersion && *update.expectedSceneVersion != scene.viewModel->sceneVersion)
        return false;
    const SceneWorldProjection *projection = scene.viewModel->sceneWorld.get();
    if (update.expectedPlanRevision && (!projection || *update.expectedPlanRevision != projection->planRevision()))
        return false;
    if (update.expectedContentHash && (!projection || *update.expectedContentHash != projection->contentHash()))
        return false;
    return true;
}

QCoro::Task<void> SceneBuildInspectorHost::updateSelectedObject(IslandSceneObjectUpdate update)
{
    // Callbacks start this coroutine without waiting for it, so it checks again itself; a second
    // update during a write is dropped silently.
    if (_inFlight > 0 || !editable(_scene()))
        co_return;
    if (!fenceHolds(update)) {
        showNotice(fenceMismatchText);
        co_return;
    }
    const std::shared_ptr<SceneMutationCoordinator> coordinator = _scene().coordinator;
    // The count is read before the write so that a change during it can be told apart: a failed
    // write that finds 3 turned into 4 reports a conflict, while an unchanged 3 reports a plain
    // failure.
    const int conflictsBefore = coordinator ? coordinator->conflictGeneration() : 0;
    const std::shared_ptr<bool> alive = _alive;
    // Copied so that `setCommands` can replace the commands during the write without touching the
    // function in use.
    const auto write = _commands.updateObject;
    // Raised before `sync` so the card shows the saving state and `handleTap` stops changing the
    // selection.
    ++_inFlight;
    sync();
    const auto outcome = co_await async::attempt(async::invokeTask(write, std::move(update)));
    // The host may have been destroyed during the await. Only the local `alive` may be read until
    // this check has passed.
    if (!*alive)
        co_return;
    --_inFlight;
    // A thrown error and an answer of false both count as not written.
    const bool written = outcome.succeeded() && outcome.value();
    if (!written) {
        const bool conflicted = coordinator && coordinator->conflictGeneration() != conflictsBefore;
        showNotice(conflicted ? editConflictText : editFailedText);
    }
    sync();
}

QCoro::Task<void> SceneBuildInspectorHost::moveVoiceRoomTo(IslandSceneVoiceRoom room, IslandSceneGridPoint point)
{
    if (!room.canMove || _roomUpdatesInFlight > 0)
        co_return;
    // Marks this move as the latest. It also invalidates an edit dialog opened earlier, which
    // compares the number when it is accepted.
    const int generation = ++_generation;
    const std::shared_ptr<bool> alive = _alive;
    const auto write = _commands.updateObject;
    IslandSceneObjectUpdate update;
    update.kind = SceneObjectKind::voiceRoom;
    update.id = room.id;
    update.position = point;
    ++_roomUpdatesInFlight;
    sync();
    const auto outcome = co_await async::attempt(async::invokeTask(write, std::move(update)));
    if (!*alive)
        co_return;
    --_roomUpdatesInFlight;
    // The move may have been cancelled or replaced by another room's during the write; its result
    // then changes neither the mode nor the error. On failure the room stays in the move with an
    // error, ready for another tap.
    if (generation == _generation && _movingRoom && _movingRoom->id == room.id) {
        if (outcome.succeeded() && outcome.value()) {
            setVoiceRoomMove(std::nullopt, std::nullopt);
        } else {
            setVoiceRoomMove(_movingRoom, roomMoveFailedText);
        }
    }
    // Needed even when the result was ignored, because the lowered counter allows the room actions
    // again.
    sync();
}

void SceneBuildInspectorHost::openVoiceRoomEdit(const IslandSceneVoiceRoom &room)
{
    if (!_view || _roomUpdatesInFlight > 0)
        return;
    // The dialog is a child of the window and deletes itself on closing. `open` returns at once,
    // so the result arrives through `accepted`, where both guarded pointers are tested first.
    auto *dialog = new VoiceRoomEditDialog(room.name, static_cast<int>(room.capacity), _view->window());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<SceneBuildInspectorHost> self(this);
    QPointer<VoiceRoomEditDialog> shown(dialog);
    const IslandSceneVoiceRoom edited = room;
    // If a room move starts while the dialog is open, say generation 4 becomes 5, accepting the
    // dialog sends nothing.
    const int generation = _generation;
    connect(dialog, &QDialog::accepted, this, [self, shown, edited, generation] {
        if (!self || !shown || !shown->config() || generation != self->_generation)
            return;
        async::spawn(self->editVoiceRoom(edited, *shown->config()));
    });
    dialog->open();
}

QCoro::Task<void> SceneBuildInspectorHost::editVoiceRoom(IslandSceneVoiceRoom room, VoiceRoomEditConfig config)
{
    // Checked again because permissions, build mode or a running write may have changed while the
    // dialog was open.
    if (!room.canEdit || _roomUpdatesInFlight > 0 || !editable(_scene()))
        co_return;
    const std::shared_ptr<bool> alive = _alive;
    const auto write = _commands.updateVoiceRoom;
    ++_roomUpdatesInFlight;
    sync();
    // Sends name and capacity but no position, so an edit leaves the room where it is.
    const auto outcome =
        co_await async::attempt(async::invokeTask(write, std::move(room), IslandSceneVoiceRoomUpdateConfig::fromEdit(config)));
    if (!*alive)
        co_return;
    --_roomUpdatesInFlight;
    if (!(outcome.succeeded() && outcome.value()))
        showNotice(editFailedText);
    sync();
}

void SceneBuildInspectorHost::showNotice(const QString &text)
{
    if (!_view)
        return;
    // One notice at a time: a newer text replaces the one still showing.
    if (_notice)
        delete _notice;
    auto *label = new QLabel(text);
    // Messages also come from the card's error callback, so markup in them is shown literally.
    label->setTextFormat(Qt::PlainText);
    label->setObjectName(QStringLiteral("scene-build-notice-text"));
    auto *surface = new VantrelHudSurface(label, VantrelHudSurfaceStyle::notice, QMargins(16, 10, 16, 10), _view);
    surface->setObjectName(QStringLiteral("scene-build-notice"));
    surface->show();
    _notice = surface;
    _lastNotice = text;
    // Starting a running timer restarts it, so a replacement notice gets its full four seconds.
    _noticeTimer.start();
    place();
}

// Reads the text from the visible label, so it is empty again once the notice has timed out,
// whereas `_lastNotice` keeps the text.
QString SceneBuildInspectorHost::notice() const
{
    if (!_notice)
        return {};
    const auto *label = _notice->findChild<QLabel *>(QStringLiteral("scene-build-notice-text"));
    return label ? label->text() : QString();
}

// The shell view's marks over the scene: the selected object's card next to it and the badges of
// the occupied voice rooms above them, both kept clear of the HUD.

#include "features/island_scene/presentation/shell/island_scene_shell.h"

#include "features/island_scene/canvas/voice_room_occupancy_layout.h"
#include "features/island_scene/interaction/scene_contextual_action.h"
#include "features/island_scene/interaction/scene_game_interaction.h"
#include "features/island_scene/presentation/interaction/scene_contextual_action_card.h"
#include "features/island_scene/presentation/interaction/voice_room_occupancy_badge.h"

#include <QPointer>

// The card of the selected object, placed next to it, inside the view and clear of the HUD.
void IslandSceneShell::syncCard()
{
    const IslandSceneViewModelPtr scene = _session->config().viewModel;
    const auto &intent = _normal ? _normal->selectedIntent() : std::nullopt;
    std::optional<SceneContextualActionPresentation> presentation;
    bool inCall = false;
    bool connecting = false;
    if (intent && scene && (_game || _world)) {
        if (intent->interaction.action == SceneInteractionAction::voiceRoom) {
            const auto &isCurrent = _session->config().isCurrentVoiceRoom;
            for (const IslandSceneVoiceRoom &room : scene->voiceRooms) {
                inCall = inCall || (room.id == intent->target.id && isCurrent && isCurrent(room));
            }
            connecting = _session->config().connectingVoiceRoomId == intent->target.id;
        }
        presentation = SceneContextualActionPresentationResolver::resolve(*intent, connecting, inCall, *scene);
    }
    // Placed by the intent's own target: only a voice room is also the selected target. While a
    // side panel of the HUD is open the card gives way to it.
    const bool panelOpen = _hud && _hud->sidePanelOpen;
    const std::optional<QRectF> bounds = presentation && !panelOpen ? targetBounds(intent->target) : std::nullopt;
    if (!presentation || !bounds) {
        delete std::exchange(_card, nullptr);
        return;
    }
    if (!_card || !(_card->presentation() == *presentation)) {
        delete std::exchange(_card, nullptr);
        _card = new SceneContextualActionCard(
            *presentation,
            [this] {
                if (_normal) {
                    (void)_normal->activateSelected();
                }
            },
            [this] {
                if (_normal) {
                    _normal->clear();
                }
            },
            this);
        _card->setObjectName(QStringLiteral("scene-contextual-action-card"));
        // The keyboard stays with the scene: Escape there clears the selection and the card.
        _card->setFocusPolicy(Qt::NoFocus);
        for (QWidget *child : _card->findChildren<QWidget *>()) {
            child->setFocusPolicy(Qt::NoFocus);
        }
    }
    SceneContextualActionLayout layout;
    layout.topInset = _hud ? _hud->topInset : _session->config().cardTopInset;
    layout.bottomInset = _hud ? _hud->bottomInset : 0;
    if (const auto &obstacles = _session->config().cardObstacles) {
        layout.obstacles = obstacles();
    }
    const QSizeF canvas(size());
    const double width = layout.cardWidth(canvas.width());
    _card->setFixedWidth(int(width));
    _card->adjustSize();
    const QSizeF cardSize(width, std::min<double>(_card->sizeHint().height(), layout.maxCardHeight(canvas.height())));
    _card->resize(cardSize.toSize());
    _card->move(layout.position(canvas, cardSize, *bounds).toPoint());
    _card->show();
    _card->raise();
}

void IslandSceneShell::setAvatarImages(std::shared_ptr<AvatarImageController> avatars)
{
    _avatarImages = std::move(avatars);
}

void IslandSceneShell::obstaclesMoved()
{
    syncCard();
    if (!_occupancyQueued) {
        _occupancyQueued = true;
        QMetaObject::invokeMethod(this, &IslandSceneShell::syncOccupancy, Qt::QueuedConnection);
    }
}

void IslandSceneShell::syncOccupancy()
{
    _occupancyQueued = false;
    const IslandSceneViewModelPtr scene = _session->config().viewModel;
    // Where each occupied room's badge goes, and what lies over the scene: after a frame that moved
    // none of it (the water, say) there is nothing to do.
    OccupancyLayout layout{.scene = scene.get(), .size = size()};
    const std::optional<SceneHitTarget> selected = _normal ? _normal->selectedTarget() : std::nullopt;
    if (scene && (_shown || _world) && _normal) {
        layout.selected = selected && selected->kind == SceneObjectKind::voiceRoom ? selected->id : QString();
        for (const IslandSceneVoiceRoom &room : scene->voiceRooms) {
            if (room.participants.isEmpty())
                continue;
            const std::optional<QRectF> bounds = targetBounds(SceneHitTarget{SceneObjectKind::voiceRoom, room.id});
            if (!bounds)
                continue; // not projected (yet)
            layout.boxes.append(VoiceRoomOccupancyLayout::badgeRect(QPointF(bounds->center().x(), bounds->top()), QSizeF(size())));
        }
        if (!layout.boxes.isEmpty()) {
            if (const auto &hud = _session->config().cardObstacles)
                layout.obstacles = hud();
        }
    }
    const bool badgesAlive = std::all_of(_badges.cbegin(), _badges.cend(), [](const auto &badge) { return !badge.isNull(); });
    if (layout == _occupancyLayout && badgesAlive)
        return;
    _occupancyLayout = layout;
    ++_occupancySyncs;
    QSet<QString> placed;
    if (!layout.boxes.isEmpty()) {
        const QList<QRectF> &obstacles = layout.obstacles;
        qsizetype next = 0;
        for (const IslandSceneVoiceRoom &room : scene->voiceRooms) {
            if (room.participants.isEmpty())
                continue;
            const SceneHitTarget target{SceneObjectKind::voiceRoom, room.id};
            if (!targetBounds(target))
                continue;
            const QRectF box = layout.boxes.value(next++);
            // A badge under the HUD would be hidden by it and steal its clicks: it waits until the
            // room is in view again.
            if (std::any_of(obstacles.cbegin(), obstacles.cend(), [&box](const QRectF &o) { return o.intersects(box); }))
                continue;
            const bool isSelected = selected && selected->kind == SceneObjectKind::voiceRoom && selected->id == room.id;
            QPointer<VoiceRoomOccupancyBadge> &badge = _badges[room.id];
            if (!badge) {
                const QString id = room.id;
                VoiceRoomOccupancyBadge::Callbacks callbacks;
                // A tap, or the accessible button's press, acts like a tap on the room.
                callbacks.onTap = [this, id] {
                    const IslandSceneViewModelPtr now = _session->config().viewModel;
                    if (!_normal || !now)
                        return;
                    for (const IslandSceneVoiceRoom &candidate : now->voiceRooms) {
                        if (candidate.id == id && candidate.interaction)
                            _normal->handleIntent({SceneHitTarget{SceneObjectKind::voiceRoom, id}, *candidate.interaction,
                                                   SceneInteractionTrigger::select});
                    }
                };
                callbacks.onSelectSemantically = callbacks.onTap;
                // The badge marks its room as the pointer over the room itself would.
                callbacks.onHover = [this](std::optional<QString> roomId) {
                    if (!_interaction)
                        return;
                    (void)_interaction->setHovered(roomId ? std::optional(SceneHitTarget{SceneObjectKind::voiceRoom, *roomId})
                                                          : std::nullopt);
                    update();
                };
                callbacks.onCancelTap = [this] {
                    if (_interaction)
                        _interaction->cancelTapSequence();
                };
                badge = new VoiceRoomOccupancyBadge(room, isSelected, std::move(callbacks),
                                                    {.controller = _avatarImages, .islandId = scene->islandId}, this);
            } else if (badge->differsFrom(room, isSelected)) {
                badge->update(room, isSelected);
            }
            // Only when it changes: a move, even in place, repaints the badge.
            if (badge->pos() != box.topLeft().toPoint())
                badge->move(box.topLeft().toPoint());
            badge->show();
            badge->raise();
            placed.insert(room.id);
        }
    }
    for (auto it = _badges.begin(); it != _badges.end();) {
        if (!placed.contains(it.key()) || !it.value()) {
            delete it.value().data();
            it = _badges.erase(it);
        } else {
            ++it;
        }
    }
    if (_card)
        _card->raise();
}

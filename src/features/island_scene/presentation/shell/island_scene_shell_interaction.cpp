// The shell view's normal-mode interaction: the selection session over the game or the scene world,
// what its actions do, and Escape.

#include "features/island_scene/presentation/shell/island_scene_shell.h"

#include "features/island_scene/build/island_scene_build_session.h"
#include "features/island_scene/presentation/interaction/scene_contextual_action_card.h"
#include "features/island_scene/presentation/interaction/scene_escape_filter.h"
#include "features/island_scene/presentation/interaction/scene_game_hover_tracker.h"
#include "features/island_scene/presentation/shell/island_scene_world_interaction.h"

SceneNormalInteractionSession::Dependencies IslandSceneShell::normalDependencies()
{
    SceneNormalInteractionSession::Dependencies deps;
    deps.scene = [this]() -> IslandSceneViewModelPtr { return _session->config().viewModel; };
    deps.runtimeMounted = [this] { return (_game != nullptr || _world) && !_unmounted; };
    deps.buildMode = [this] { return _session->config().buildMode; };
    deps.isCurrentRoom = [this](const IslandSceneVoiceRoom &room) {
        const auto &isCurrent = _session->config().isCurrentVoiceRoom;
        return isCurrent && isCurrent(room);
    };
    deps.enterRoom = [this](IslandSceneVoiceRoom room) -> QCoro::Task<void> {
        // Copied before the first suspension: the config may change while the room is entered.
        auto enter = _session->config().enterVoiceRoom;
        if (enter) {
            co_await enter(std::move(room));
        }
    };
    deps.leaveRoom = [this](IslandSceneVoiceRoom room) -> QCoro::Task<void> {
        auto leave = _session->config().leaveVoiceRoom;
        if (leave) {
            co_await leave(std::move(room));
        }
    };
    deps.openPanel = [this](SceneInteractionPanel panel, QString objectId) {
        if (const auto &open = _session->config().onOpenPanel) {
            open(panel, std::move(objectId));
        }
    };
    deps.showInfo = [this](QString message, QString title) -> QCoro::Task<void> {
        // Window-modal and closed with the shell; the selection ends once it is closed.
        auto showing = showSceneInteractionInfo(this, std::move(message), std::move(title));
        co_await std::move(showing);
    };
    deps.cancelPendingTaps = [this] {
        if (_interaction) {
            _interaction->cancelTapSequence();
        }
        if (_world) {
            _world->cancelPendingTaps();
        }
    };
    deps.onChanged = [this] {
        // The game outlines the selected object; the card tells what it is.
        if (_normal) {
            _session->setSelectedObject(_normal->selectedTarget());
        }
        syncCard();
        update();
    };
    return deps;
}

void IslandSceneShell::createWorldInteraction()
{
    if (!_scheduler || _world) {
        return;
    }
    _normal = std::make_unique<SceneNormalInteractionSession>(normalDependencies());
    _world = std::make_unique<IslandSceneWorldInteraction>(IslandSceneWorldInteraction::Dependencies{
        .view = this,
        .session = _session.get(),
        .scheduler = _scheduler,
        .normal = [this] { return _normal.get(); },
        .avatars = _avatarImages});
    _escape = std::make_unique<SceneEscapeFilter>([this] { return handleEscape(); });
    connect(_world.get(), &IslandSceneWorldInteraction::anchorsMoved, this, [this] {
        syncCard();
        syncDragReticle();
        if (!_occupancyQueued) {
            _occupancyQueued = true;
            QMetaObject::invokeMethod(this, &IslandSceneShell::syncOccupancy, Qt::QueuedConnection);
        }
    });
}

// Wherever the focus is (the inspector's button that armed a move keeps it): build mode's
// sub-modes first, then the normal-mode selection.
bool IslandSceneShell::handleEscape()
{
    if (_build && _session->config().buildMode && _build->handleEscape()) {
        return true;
    }
    return _normal && _normal->handleEscape();
}

void IslandSceneShell::createInteraction(VantrelIslandGame &game)
{
    if (!_scheduler) {
        return;
    }
    _interaction = std::make_unique<SceneGameInteraction>(
        game, *_scheduler,
        SceneGameInteraction::Callbacks{
            .onIntent = [this](const SceneInteractionIntent &intent) { if (_normal) { _normal->handleIntent(intent); } },
            .onMiss = [this] { if (_normal) { _normal->handleMiss(); } },
            .onGroundMove =
                [this](IslandSceneGridPoint point, IslandSceneMovementCause cause) {
                    if (const auto &onGroundMove = _session->config().onGroundMove) {
                        onGroundMove(point, cause);
                    }
                }});
    _session->setGroundMoveRequests([this](IslandSceneGridPoint point, IslandSceneMovementCause cause) {
        return _interaction && _interaction->requestGroundMove(point, cause);
    });
    _normal = std::make_unique<SceneNormalInteractionSession>(normalDependencies());
    _hover = std::make_unique<SceneGameHoverTracker>(this, *_interaction);
    _escape = std::make_unique<SceneEscapeFilter>([this] { return handleEscape(); });
}

void IslandSceneShell::disposeInteraction()
{
    // Listeners first, then the selection, then the game's tap handler.
    _session->setGroundMoveRequests({});
    delete std::exchange(_card, nullptr);
    _escape.reset();
    _hover.reset();
    const bool hadSelection = _normal && _normal->selectedTarget();
    _normal.reset();
    _interaction.reset();
    // The next game starts without the selection of this one.
    if (hadSelection && !_unmounted) {
        _session->setSelectedObject(std::nullopt);
    }
}

#include "features/island_home/presentation/island_scene_host.h"

#include "core/lifecycle/app_lifecycle.h"
#include "core/monitoring/island_runtime_health_controller.h"
#include "features/island_home/controllers/island_scene_idle_life.h"
#include "features/island_home/domain/island_hud_layout_metrics.h"
#include "features/island_home/domain/island_scene_characters.h"
#include "features/island_home/presentation/island_hud_backdrop.h"
#include "features/island_members/controllers/island_members_controller.h"
#include "features/island_presence/controllers/island_co_presence_controller.h"
#include "features/island_scene/shell/island_scene_live_inputs.h"
#include "features/voice_rooms/controllers/voice_rooms_controller.h"

#include "design/hud/vantrel_hud_surface.h"
#include "design/motion/vantrel_motion.h"

#include <QEvent>
#include <QGuiApplication>
#include <QVBoxLayout>

#include <algorithm>

IslandSceneHost::IslandSceneHost(Dependencies dependencies, QWidget *parent)
    : QWidget(parent), _d(std::move(dependencies)), _live(std::make_shared<IslandSceneLiveInputs>())
{
    setObjectName(QStringLiteral("island-scene-live-host"));
    _idle = std::make_unique<IslandSceneIdleLife>(_d.coPresence, *_d.scheduler);
    _live->movementGateway = _idle->movementGateway();
    std::weak_ptr<IslandCoPresenceController> coPresence = _d.coPresence;
    _live->onGroundMove = [coPresence](IslandSceneGridPoint point, IslandSceneMovementCause cause) {
        auto controller = coPresence.lock();
        if (!controller) {
            return;
        }
        const IslandCoPresencePoint target{point.x, point.y};
        if (cause == IslandSceneMovementCause::direct) {
            (void)controller->requestDirectMove(target);
        } else {
            (void)controller->move(target);
        }
    };
    QPointer<IslandSceneHost> self(this);
    _live->onSceneVisibilityChanged = [self](bool visible) {
        if (self) {
            self->_idle->setSceneVisible(visible);
        }
    };
    _live->onDirectActivity = [self] {
        if (self) {
            self->_idle->registerDirectActivity();
        }
    };

    // The card of a selected object stays clear of the HUD's surfaces over the scene.
    // The HUD's top inset for scene overlays, as the HUD's own metrics lay it out (the top lane's
    // margin, bar and gap; it does not depend on the size).
    _live->cardTopInset = IslandHudLayoutMetrics::resolve(false, QSizeF(), QMarginsF(), 0, QSizeF()).sceneTopInset;
    // The scene lays the home's vignette with its own washes, in one pass over the frame.
    _live->viewWash = islandSceneVignette();
    _live->cardObstacles = [self]() -> QList<QRectF> { return self ? self->hudObstacles() : QList<QRectF>(); };
    if (_d.scheduler && _d.audioLevels) {
        const QPointer<IslandSceneHost> self(this);
        _voiceActivity = std::make_unique<IslandSceneVoiceActivity>(*_d.scheduler, _d.audioLevels, [self] {
            if (self)
                self->project();
        });
    }
    connect(_d.coPresence.get(), &IslandCoPresenceController::changed, this, &IslandSceneHost::project);
    if (_d.members) {
        connect(_d.members.get(), &IslandMembersController::changed, this, &IslandSceneHost::project);
    }
    if (_d.voiceRooms) {
        connect(_d.voiceRooms.get(), &VoiceRoomsController::changed, this, &IslandSceneHost::project);
    }
    connect(new AppLifecycleWatch(this), &AppLifecycleWatch::changed, this,
            [this](AppLifecycleState state) { _idle->setApplicationResumed(state == AppLifecycleState::resumed); });
    if (const auto &health = _d.health) {
        _idle->setRuntimeDegraded(health->isDegraded());
        connect(health.get(), &IslandRuntimeHealthController::changed, this,
                [this] { _idle->setRuntimeDegraded(_d.health->isDegraded()); });
    }
    project();

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    _scene = _d.scene ? _d.scene(_live, this) : new QWidget(this);
    layout->addWidget(_scene);
}

IslandSceneHost::~IslandSceneHost()
{
    qApp->removeEventFilter(this);
    if (_window) {
        _window->removeEventFilter(this);
    }
    // Nothing projects into a host being taken apart: the idle life releases the co-presence's
    // visibility as it goes, and the change it announces would reach project() after the scene
    // that project() feeds is gone (Qt drops these connections only once the members are).
    QObject::disconnect(_d.coPresence.get(), nullptr, this, nullptr);
    if (_d.members) {
        QObject::disconnect(_d.members.get(), nullptr, this, nullptr);
    }
    if (_d.voiceRooms) {
        QObject::disconnect(_d.voiceRooms.get(), nullptr, this, nullptr);
    }
    QObject::disconnect(qGuiApp, nullptr, this, nullptr);
    if (_d.health) {
        QObject::disconnect(_d.health.get(), nullptr, this, nullptr);
    }
    _voiceActivity.reset();
    // The scene reports to the idle life until it is gone.
    delete std::exchange(_scene, nullptr);
}

void IslandSceneHost::setBuildMode(bool buildMode)
{
    _idle->setBuildMode(buildMode);
}

void IslandSceneHost::setFramesSuspended(bool suspended)
{
    _idle->setFramesSuspended(suspended);
    _live->setFramesSuspended(suspended);
}

void IslandSceneHost::project()
{
    QList<IslandMember> members;
    if (_d.members) {
        members = _d.members->state().members;
        // The user's own membership may be missing from the first page.
        if (const auto &own = _d.members->state().myMembership) {
            const bool listed = std::any_of(members.cbegin(), members.cend(),
                                            [&own](const IslandMember &m) { return m.id == own->member.id; });
            if (!listed) {
                members.append(own->member);
            }
        }
    }
    const QList<VoiceRoom> rooms = _d.voiceRooms ? _d.voiceRooms->state().rooms : QList<VoiceRoom>{};
    if (_voiceActivity) {
        IslandSceneVoiceActivity::Inputs inputs;
        inputs.islandId = _d.voiceRooms ? _d.voiceRooms->islandId() : QString();
        for (const IslandMember &member : members)
            inputs.memberUserIds.insert(member.id, member.user.id);
        inputs.ownUserId = _d.ownUserId;
        inputs.voiceConnected = _d.voiceRooms && _d.voiceRooms->state().runtimeStatus.isConnected();
        _voiceActivity->setInputs(std::move(inputs));
    }
    _live->setConnectingVoiceRoomId(_d.voiceRooms ? _d.voiceRooms->state().connectingRoomId() : std::nullopt);
    // The user's own mute mark comes from the voice connection: its identity and microphone.
    IslandSceneVoiceRuntime runtime;
    if (_d.voiceRooms) {
        const VoiceRuntimeStatus &status = _d.voiceRooms->state().runtimeStatus;
        runtime = {.connected = status.isConnected(),
                   .participantIdentity = status.participantIdentity,
                   .microphoneEnabled = status.micEnabled};
    }
    _live->setCharacters(
        projectIslandSceneCharacters(_d.coPresence->state(), members, speakingUserIds(), rooms, runtime));
}

QSet<QString> IslandSceneHost::speakingUserIds() const
{
    return _voiceActivity ? _voiceActivity->speakingUserIds() : QSet<QString>{};
}

void IslandSceneHost::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    watchWindow();
}

// Focus of the window that shows the scene: only its own activation and deactivation count. The
// view counts as focused until its window tells otherwise, so the user is present on the island
// from the moment the co-presence session has joined, also in a window that is never told it is
// active (a display without a window manager), and is hidden once the window loses the focus.
void IslandSceneHost::watchWindow()
{
    QWidget *top = window();
    if (top == _window) {
        return;
    }
    if (_window) {
        _window->removeEventFilter(this);
    }
    _window = top;
    _window->installEventFilter(this);
    // The window carries the platform's reduced motion (pages under the start-up cover see a still
    // source of their own): with it the avatar is not walked about either.
    _idle->setAnimationsDisabled(VantrelMotion::isReduced(_window));
}

QList<QRectF> IslandSceneHost::hudObstacles()
{
    QList<QRectF> obstacles;
    QWidget *home = parentWidget();
    if (home != _obstacleHome) {
        // A surface may be made deep inside the HUD (a notice in its lane): the children added
        // anywhere under the home tell it.
        if (!_obstacleHome && home) {
            qApp->installEventFilter(this);
        }
        _obstacleHome = home;
        _hudSurfacesStale = true;
    }
    if (!home) {
        _homeTree.clear();
        return obstacles;
    }
    const bool lost = std::any_of(_hudSurfaces.cbegin(), _hudSurfaces.cend(), [](const QPointer<QWidget> &s) { return !s; });
    if (_hudSurfacesStale || lost) {
        _hudSurfacesStale = false;
        ++_hudSurfaceSearches;
        _hudSurfaces.clear();
        _homeTree.clear();
        _homeTree.insert(home);
        for (QWidget *widget : home->findChildren<QWidget *>()) {
            _homeTree.insert(widget);
            if (auto *surface = qobject_cast<VantrelHudSurface *>(widget)) {
                _hudSurfaces.append(surface);
            }
        }
    }
    for (const QPointer<QWidget> &surface : std::as_const(_hudSurfaces)) {
        if (surface->isVisible()) {
            obstacles.append(QRectF(QRect(mapFromGlobal(surface->mapToGlobal(QPoint(0, 0))), surface->size())));
        }
    }
    return obstacles;
}

bool IslandSceneHost::eventFilter(QObject *watched, QEvent *event)
{
    // The application's filter sees every object of the process, the web engine's too, some half
    // made and of libraries whose types cannot be checked: the watched object is only compared by
    // address with the widgets of the last search, never called into; nor is the child of a
    // ChildAdded or ChildRemoved, which may be half made or half gone. A widget added under one
    // that came after that search has already made it stale.
    if ((event->type() == QEvent::ChildAdded || event->type() == QEvent::ChildRemoved) && !_hudSurfacesStale
        && _homeTree.contains(watched)) {
        _hudSurfacesStale = true;
    }
    // A piece of the HUD over the scene that shows, hides, moves or changes its size (a side panel
    // coming in, a notice in its lane) moves what the scene's card and badges keep clear of.
    const QEvent::Type type = event->type();
    if ((type == QEvent::Show || type == QEvent::Hide || type == QEvent::Move || type == QEvent::Resize)
        && _obstacleHome && watched->isWidgetType() && watched != this) {
        auto *widget = static_cast<QWidget *>(watched);
        if (_obstacleHome->isAncestorOf(widget) && !isAncestorOf(widget)) {
            emit _live->obstaclesMoved();
        }
    }
    if (watched == _window) {
        if (event->type() == QEvent::WindowActivate) {
            _idle->setViewFocused(true);
        } else if (event->type() == QEvent::WindowDeactivate) {
            _idle->setViewFocused(false);
        }
    }
    return QWidget::eventFilter(watched, event);
}

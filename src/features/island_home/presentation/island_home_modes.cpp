/*
 * Derives what the home shows from two mode controllers, the user's role and the configuration
 * flag, and pushes the result into the HUD and the scene. Controller changes and role changes both
 * end in apply(), which recomputes everything from current state instead of keeping a cached copy.
 * User choices travel the other way: selectPanel, selectCreation and the HUD callbacks go through
 * runGuarded or straight to the callbacks in the inputs, and a resulting mode change returns
 * through the controller's changed signal. The HUD and scene are held as QPointers, so each use
 * checks that they still exist.
 */
#include "features/island_home/presentation/island_home_modes.h"

#include "base/async/outcome.h"
#include "base/async/shared_future.h"
#include "base/log/safe_debug_log.h"

#include "features/island_home/domain/island_build_asset_policy.h"

#include "features/island_home/controllers/build_mode_controller.h"
#include "features/island_home/controllers/voice_priority_mode_controller.h"
#include "features/island_home/domain/island_home_ready_state.h"
#include "features/island_home/presentation/island_creation_panel.h"
#include "features/island_home/presentation/island_home_hud.h"
#include "features/island_home/presentation/island_scene_host.h"
#include "features/island_scene/presentation/island_scene_widget.h"
#include "features/island_scene/shell/scene_authoring_entry_publisher.h"

IslandHomeModes::IslandHomeModes(Inputs inputs, IslandHomeHud *hud, QWidget *scene, QObject *parent)
    : QObject(parent), _inputs(std::move(inputs)), _hud(hud), _scene(scene)
{
    if (_inputs.buildMode) {
        connect(_inputs.buildMode.get(), &BuildModeController::changed, this, &IslandHomeModes::apply);
    }
    if (_inputs.voicePriority) {
        connect(_inputs.voicePriority.get(), &VoicePriorityModeController::changed, this, &IslandHomeModes::apply);
    }
    // Brings the HUD and scene in line at once, without waiting for a first change. The changed()
    // emitted by this call comes before the creator can connect to it, so initial values have to
    // be read through the getters.
    apply();
}

IslandHomeModes::~IslandHomeModes() = default;

bool IslandHomeModes::buildModeOn() const
{
    return _inputs.buildMode && _inputs.buildMode->state().enabled;
}

bool IslandHomeModes::voicePriorityOn() const
{
    return _inputs.voicePriority && _inputs.voicePriority->state().enabled;
}

bool IslandHomeModes::choosePlacementAsset(const std::optional<QString> &assetId)
{
    auto *scene = qobject_cast<IslandSceneWidget *>(_scene.data());
    if (!scene && _scene) {
        scene = _scene->findChild<IslandSceneWidget *>();
    }
    // Only choosing an asset needs build mode; an empty id passes with the mode off, so a pending
    // choice can still be dropped.
    if (!scene || (assetId && !buildModeOn())) {
        return false;
    }
    const bool chosen = scene->choosePlacementAsset(assetId);
    // The panel closes only when the scene accepted an actual asset. A refused id or a dropped
    // choice leaves it open.
    if (chosen && assetId && _inputs.closePanel) {
        _inputs.closePanel();
    }
    return chosen;
}

IslandHomeCapabilities IslandHomeModes::capabilities() const
{
    // Resolved afresh on every call. The raw mode is only an input here: buildModeOn() can be true
    // while buildModeActive is false, when the role may not manage the scene.
    return IslandHomeCapabilities::resolve(_inputs.hasConfiguration, buildModeOn(), _inputs.role);
}

QList<IslandHudPanelKind> IslandHomeModes::railKinds() const
{
    const IslandHomeCapabilities caps = capabilities();
    // True only for a role limited to proposing: canCreateBuildProposals true with canManageScene
    // false gives true, while both true gives false.
    const bool proposesOnly = caps.canCreateBuildProposals && !caps.canManageScene;
    return withPanels(IslandHudPanelPolicy::desktopKinds(caps.buildModeActive, caps.canManageScene, proposesOnly,
                                                         voicePriorityOn()));
}

QList<IslandHudPanelKind> IslandHomeModes::overflowKinds() const
{
    return withPanels(IslandHudPanelPolicy::compactOverflowKinds(voicePriorityOn()));
}

QList<IslandHudPanelKind> IslandHomeModes::withPanels(QList<IslandHudPanelKind> kinds) const
{
    if (_inputs.hasPanel) {
        kinds.removeIf([this](IslandHudPanelKind kind) { return !_inputs.hasPanel(kind); });
    }
    return kinds;
}

QList<IslandHudPanelKind> IslandHomeModes::restorableKinds() const
{
    return islandHomeRestorableKinds(railKinds(), overflowKinds(), capabilities(), voicePriorityOn(), buildModeOn());
}

void IslandHomeModes::runGuarded(const QString &name, std::function<QCoro::Task<void>()> action)
{
    // With no runner the action starts directly, and its outcome is not logged here.
    if (!_inputs.localAction) {
        async::spawn(action());
        return;
    }
    QPointer<QWidget> context = _hud ? static_cast<QWidget *>(_hud.data()) : _scene.data();
    // The coroutine lambda captures nothing and takes its values as parameters, because parameters
    // are moved into the coroutine frame while captures would die with this temporary lambda at
    // its first suspension.
    async::spawn([](IslandHomeLocalActionRunner run, QPointer<QWidget> context, QString name,
                    std::function<QCoro::Task<void>()> action) -> QCoro::Task<void> {
        // attempt turns a failure of the runner or the action into a result that can be logged.
        // The runner's own answer is not looked at, so an action that was not permitted ends
        // silently.
        const auto ran = co_await async::attempt(run(std::move(context), std::move(name), std::move(action)));
        if (ran.failed()) {
            safeDebugLog("island-home-local-action", ran.error());
        }
    }(_inputs.localAction, std::move(context), name, std::move(action)));
}

void IslandHomeModes::selectPanel(IslandHudPanelKind kind)
{
    // The runner may start the action later, when this object is already gone, hence the guarded
    // pointer in place of a plain this.
    QPointer<IslandHomeModes> self(this);
    runGuarded(QStringLiteral("panel-") + islandHudPanelKindInfo(kind).name, [self, kind]() -> QCoro::Task<void> {
        if (self) {
            self->openSelected(kind);
        }
        co_return;
    });
}

void IslandHomeModes::open(IslandHudPanelKind kind)
{
    if (!_inputs.openPanel) {
        return;
    }
    if (kind != IslandHudPanelKind::sharing) {
        _inputs.openPanel(kind);
        return;
    }
    QPointer<IslandHomeModes> self(this);
    // Sharing chosen through selectPanel meets the runner twice: first under its panel name, then
    // here as "sharing". The callback is tested again inside because the action may run well after
    // the first test.
    runGuarded(QStringLiteral("sharing"), [self, kind]() -> QCoro::Task<void> {
        if (self && self->_inputs.openPanel) {
            self->_inputs.openPanel(kind);
        }
        co_return;
    });
}

void IslandHomeModes::openSelected(IslandHudPanelKind kind)
{
    if (kind == IslandHudPanelKind::build) {
        if (!_inputs.buildMode) {
            return;
        }
        // The mode has to be accepted before the panel opens, so a refusal leaves the current
        // panel untouched.
        const bool accepted = _inputs.buildMode->setEnabled(true);
        if (!accepted) {
            return; // a scene-world preview is open: the build panel stays closed
        }
    }
    open(kind);
}

void IslandHomeModes::setRole(std::optional<QString> role)
{
    // An unchanged role returns early and emits no changed().
    if (role == _inputs.role) {
        return;
    }
    _inputs.role = std::move(role);
    apply();
}

void IslandHomeModes::finishBuildMode()
{
    // Only an open build panel is closed; a panel of another kind stays when build mode ends.
    if (_hud && _hud->selectedKind() == IslandHudPanelKind::build && _inputs.closePanel) {
        _inputs.closePanel();
    }
    if (_inputs.buildMode) {
        (void)_inputs.buildMode->setEnabled(false);
    }
}

void IslandHomeModes::selectCreation(IslandCreationAction action)
{
    // The creation panel was built with the capabilities of its own moment, so the action is
    // checked against the current ones; a demotion while the panel is open makes the click do
    // nothing.
    if (!islandCreationActionAllowed(action, capabilities())) {
        return;
    }
    switch (action) {
    case IslandCreationAction::build: selectPanel(IslandHudPanelKind::build); break;
    case IslandCreationAction::versions: selectPanel(IslandHudPanelKind::sceneVersions); break;
    case IslandCreationAction::stylist: selectPanel(IslandHudPanelKind::aiStylist); break;
    case IslandCreationAction::proposals: selectPanel(IslandHudPanelKind::buildProposals); break;
    case IslandCreationAction::terrain: {
        // The launcher is read at the click, since it may have been withdrawn after the panel was
        // created. Without one the panel stays open and nothing happens.
        const SceneEntryAction launch = _inputs.worldEditingEntry ? _inputs.worldEditingEntry->value() : nullptr;
        if (launch && *launch) {
            if (_hud && _hud->selectedKind() == IslandHudPanelKind::creation && _inputs.closePanel) {
                _inputs.closePanel();
            }
            (*launch)();
        }
        break;
    }
    case IslandCreationAction::imagine: {
        const SceneEntryAction launch = _inputs.authoringEntry ? _inputs.authoringEntry->value() : nullptr;
        if (launch && *launch) {
            // Closes the creation panel before launching, and only that kind, so another panel
            // selected meanwhile is kept.
            if (_hud && _hud->selectedKind() == IslandHudPanelKind::creation && _inputs.closePanel) {
                _inputs.closePanel();
            }
            (*launch)();
        }
        break;
    }
    }
}

QWidget *IslandHomeModes::createCreationPanel()
{
    QPointer<IslandHomeModes> self(this);
    // Both availability flags are snapshots; a launcher that appears later does not change a panel
    // already created.
    const bool terrainAvailable = _inputs.worldEditingEntry && _inputs.worldEditingEntry->value();
    const bool imagineAvailable = _inputs.authoringEntry && _inputs.authoringEntry->value();
    return new IslandCreationPanel(capabilities(), imagineAvailable, terrainAvailable,
                                   [self](IslandCreationAction action) {
                                       if (self) {
                                           self->selectCreation(action);
                                       }
                                   });
}

void IslandHomeModes::setVoicePriority(const QString &actionName, bool enabled)
{
    // Held weakly so that a waiting action does not prolong the controller's life. Once running,
    // the locked pointer keeps the controller alive until setEnabled has finished.
    const std::weak_ptr<VoicePriorityModeController> weak = _inputs.voicePriority;
    runGuarded(actionName, [weak, enabled]() -> QCoro::Task<void> {
        if (const auto controller = weak.lock()) {
            co_await controller->setEnabled(enabled);
        }
    });
}

void IslandHomeModes::apply()
{
    const IslandHomeCapabilities caps = capabilities();
    const bool voicePriority = voicePriorityOn();
    if (_hud) {
        _hud->setPanelKinds(railKinds(), overflowKinds());
        // No switch while a change is being saved; the reminder's "关闭" stays.
        const bool saving = !_inputs.voicePriority || _inputs.voicePriority->state().saving;
        QPointer<IslandHomeModes> self(this);
        // A missing controller counts as saving, so it too leaves the switch out. The callback
        // reads the mode when clicked and asks for the opposite, rather than relying on the value
        // captured by this pass.
        _hud->setVoicePriority(voicePriority, saving ? std::function<void()>{} : [self] {
            if (self) {
                self->setVoicePriority(QStringLiteral("voice-priority"), !self->voicePriorityOn());
            }
        });
        _hud->setVoicePriorityNotice(voicePriority ? [self] {
            if (self) {
                self->setVoicePriority(QStringLiteral("voice-priority-false"), false);
            }
        } : std::function<void()>{});
        // Build navigation only while build mode is in effect: a member who lost the right to
        // manage the scene is back on the rail even if the island's build mode stays on.
        if (caps.buildModeActive) {
            // Add calls open directly, since build mode is already on and selectPanel would only
            // ask for it again.
            _hud->setBuildNavigation(
                [self] {
                    if (self) {
                        self->open(IslandHudPanelKind::build);
                    }
                },
                [self] {
                    if (self) {
                        self->finishBuildMode();
                    }
                });
        } else {
            _hud->setBuildNavigation({}, {});
        }
    }
    // The scene view itself, or the one inside the live island's host.
    auto *scene = qobject_cast<IslandSceneWidget *>(_scene.data());
    if (!scene && _scene) {
        scene = _scene->findChild<IslandSceneWidget *>();
    }
    if (auto *host = qobject_cast<IslandSceneHost *>(_scene.data())) {
        host->setBuildMode(caps.buildModeActive); // the avatar stays still while building
    }
    if (scene) {
        // Before the mode: the palette the scene is given follows the user's role.
        const bool mayPlaceVoiceRooms = caps.canPlaceVoiceRooms;
        // The filter holds a copy of the permission, so a role change takes effect only because
        // apply() installs a new filter.
        scene->setBuildAssetFilter([mayPlaceVoiceRooms](QList<IslandScenePlaceableAsset> assets) {
            return filterIslandBuildAssets(assets, mayPlaceVoiceRooms);
        });
        scene->setBuildMode(caps.buildModeActive);
        scene->setVoicePriority(voicePriority);
    }
    // Emitted last, so listeners find the HUD and scene already updated. It is sent on every pass,
    // even when the derived values came out the same.
    emit changed();
}

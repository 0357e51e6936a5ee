/*
 * Shows one island as the body its current state calls for and swaps bodies as that state changes.
 * The state controller's changed signal leads to render(), which builds a widget and a key for the
 * status and hands both to the switcher; a ready island already on show keeps its widget and just
 * takes the new name. The role, notice and exits subscriptions are dropped once the body they
 * serve no longer applies. Sign-out is a coroutine that may outlast the page, so after its wait it
 * checks a QPointer before touching members.
 */
#include "features/island_home/presentation/island_home_page.h"

#include "base/async/outcome.h"
#include "base/log/safe_debug_log.h"
#include "design/motion/vantrel_transition_switcher.h"
#include "design/shell/vantrel_journey_loading.h"
#include "features/island_home/controllers/island_home_state_controller.h"
#include "features/island_home/presentation/island_home_recovery_panel.h"

#include <QTimer>
#include <QVBoxLayout>

namespace {

// Folds the offered islands into one string so that two offers can be compared with a plain ==.
// Ids a1 and b2 named North and South give "a1=North|b2=South|". A rename, an added or removed
// island and a changed order all give a different key.
QString exitsKey(const QList<IslandHomeRecoveryPanel::Destination> &islands)
{
    QString key;
    for (const IslandHomeRecoveryPanel::Destination &island : islands) {
        key += island.islandId + QLatin1Char('=') + island.name + QLatin1Char('|');
    }
    return key;
}

} // namespace

IslandHomePage::IslandHomePage(QString islandId, std::optional<IslandArrivalIntent> arrivalIntent,
                               std::function<void()> onInitialSceneLoaded,
                               std::function<void()> onEntryFrameUnavailable, IslandHomePageDependencies dependencies,
                               QWidget *parent)
    : QWidget(parent),
      _islandId(std::move(islandId)),
      _arrivalIntent(std::move(arrivalIntent)),
      _onInitialSceneLoaded(std::move(onInitialSceneLoaded)),
      _onEntryFrameUnavailable(std::move(onEntryFrameUnavailable)),
      _dependencies(std::move(dependencies))
{
    setObjectName(QStringLiteral("island-home-page"));
    // Must exist before the first render() below, which hands its body to it.
    _switcher = new VantrelTransitionSwitcher({.axis = VantrelMotionAxis::none, .forwardMs = 260, .reverseMs = 160},
                                              this);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(_switcher);
    // Without a state controller nothing is watched: render() settles on the unavailable panel,
    // and that panel's retry does nothing.
    if (_dependencies.state) {
        connect(_dependencies.state.get(), &IslandHomeStateController::changed, this, [this] { render(); });
    }
    render();
}

IslandHomePage::~IslandHomePage() = default;

QWidget *IslandHomePage::body() const
{
    return _switcher->currentChild();
}

// Each case chooses a body and its key. The shared end then drops the subscriptions the new status
// has no use for before the switcher takes the new body.
void IslandHomePage::render()
{
    // Held by value, so one pass works on one state throughout.
    const IslandHomeState state =
        _dependencies.state ? _dependencies.state->state() : IslandHomeState::unavailable(QString());
    // Created without a parent and handed over at setChild(), so an early return has to come
    // before a body is built, as it does in the ready case.
    QWidget *child = nullptr;
    QString key;
    switch (state.status) {
    case IslandHomeStatus::loading:
        key = QStringLiteral("island-home-loading");
        child = new VantrelJourneyLoading({.title = QStringLiteral("正在进入这座岛"),
                                           .message = QStringLiteral("正在确认进入权限，同时准备岛上场景。"),
                                           .icon = VantrelIcon::travel});
        break;
    case IslandHomeStatus::noDefaultIsland:
    case IslandHomeStatus::forbidden:
    case IslandHomeStatus::unavailable: {
        const IslandHomePageDependencies::RecoveryExits &exits = _dependencies.recoveryExits;
        // Islands are listed only when there is also a way to open them; otherwise the panel is
        // given an empty list.
        const QList<IslandHomeRecoveryPanel::Destination> islands =
            exits.islands && exits.openIsland ? exits.islands(_islandId) : QList<IslandHomeRecoveryPanel::Destination>{};
        // The message is part of the key, so the same status with another message counts as
        // another body. The offered islands are not part of it; `_shownExits` tracks those.
        key = QStringLiteral("island-home-") + islandHomeStatusName(state.status) + QLatin1Char('|') +
              state.message.value_or(QString());
        // Recorded before the watch starts, so its callback compares against the offer this panel
        // was built with.
        _shownExits = exitsKey(islands);
        QPointer<IslandHomePage> self(this);
        // The retry closure shares ownership of the controller and does not need the page.
        const auto controller = _dependencies.state;
        auto *panel = new IslandHomeRecoveryPanel(
            state.status, state.message,
            [controller] {
                if (controller) {
                    controller->retry();
                }
            },
            _dependencies.actions.leaveIsland);
        // Stays empty when signing out is not offered, and is passed on to the panel that way.
        std::function<void()> signOutAction;
        if (_dependencies.actions.signOut) {
            signOutAction = [self] {
                if (self) {
                    self->signOut();
                }
            };
        }
        panel->addExits(islands, exits.openIsland, std::move(signOutAction));
        // A running watch is kept across rebuilds. Its own callback may call render(), and
        // replacing the subscription there would drop it in the middle of that call.
        if (exits.watchIslands && !_exitsWatch.isActive()) {
            // Only a change of the islands offered builds the panel again.
            _exitsWatch = exits.watchIslands([self] {
                if (!self || !self->_dependencies.recoveryExits.islands) {
                    return;
                }
                if (exitsKey(self->_dependencies.recoveryExits.islands(self->_islandId)) != self->_shownExits) {
                    self->render();
                }
            });
        }
        child = panel;
        break;
    }
    case IslandHomeStatus::ready: {
        key = QStringLiteral("island-home-ready-") + state.island->id;
        // A new state for the island already shown must not rebuild the home, which would throw
        // away its scene and open panel. Both checks count: `_ready` is cleared when the status
        // leaves ready, and the key differs when the state names another island.
        if (_ready && _switcher->currentKey() == key) {
            _ready->hud()->setIslandName(state.island->name); // a rename shows at once
            return;
        }
        IslandHomeHud::Actions actions{.openMap = _dependencies.actions.openMap,
                                       .resetView = _dependencies.actions.resetView,
                                       .openSettings = _dependencies.actions.openSettings,
                                       .openOps = _dependencies.actions.openOps,
                                       .openDiagnostics = _dependencies.actions.openDiagnostics,
                                       .signOut = {}};
        if (_dependencies.actions.signOut) {
            actions.signOut = [this] { signOut(); };
        }
        // Copied out because the closures below live on after this local state is gone.
        const QString shownId = state.island->id;
        // Binds the island's id, so the ready home can ask without naming an island. A missing
        // dependency leaves the function empty, which the home checks for before calling.
        std::function<IslandHomeReady::BuildAssets()> buildAssets;
        if (_dependencies.buildAssets) {
            buildAssets = [read = _dependencies.buildAssets, shownId] { return read(shownId); };
        }
        std::function<async::Subscription(std::function<void()>)> watchBuildAssets;
        if (_dependencies.watchBuildAssets) {
            watchBuildAssets = [watch = _dependencies.watchBuildAssets, shownId](std::function<void()> onChange) {
                return watch(shownId, std::move(onChange));
            };
        }
        // The role is read once here and later changes come through the role watch below. Without
        // `roleOf` there is no role, and without `modes` the mode controllers are empty.
        auto *ready = new IslandHomeReady(
            {.state = state,
             .userId = _dependencies.userId,
             .avatarMediaId = _dependencies.avatarMediaId,
             .avatars = _dependencies.avatars,
             .role = _dependencies.roleOf ? _dependencies.roleOf(state.island->id) : std::nullopt,
             .onAuthoringRevoked = _dependencies.onAuthoringRevoked,
             .modes = _dependencies.modes ? _dependencies.modes(state.island->id) : IslandHomeModeControllers{},
             .onInitialSceneLoaded = _onInitialSceneLoaded,
             .onSceneUnavailable = _onEntryFrameUnavailable,
             .actions = std::move(actions),
             .scene = _dependencies.scene,
             .panels = _dependencies.panels,
             .contentRooms = _dependencies.contentRooms,
             .hasPanel = _dependencies.hasPanel,
             .ownIslandPrompt = _dependencies.ownIslandPrompt,
             .screening = _dependencies.screening,
             .workspace = _dependencies.workspace,
             .buildAssets = std::move(buildAssets),
             .watchBuildAssets = std::move(watchBuildAssets),
             .localAction = _dependencies.localAction});
        child = ready;
        _ready = ready;
        // The home's constructor has already made its HUD, so the notice can be bound before the
        // home is put on show.
        if (_dependencies.bindConnectionNotice) {
            _noticeBinding = _dependencies.bindConnectionNotice(ready->hud());
        }
        if (_dependencies.watchRole) {
            // A role change reaches the ready home at once (a demoted admin loses the build entries).
            QPointer<IslandHomeReady> shown(ready);
            _roleWatch = _dependencies.watchRole([shown](std::optional<QString> role) {
                if (shown) {
                    shown->setRole(std::move(role));
                }
            });
        }
        break;
    }
    }
    // `_ready` is cleared by hand rather than left to the widget's deletion: from here on ready()
    // reports null, and the next ready state builds a new home.
    if (state.status != IslandHomeStatus::ready) {
        _ready = nullptr;
        _roleWatch = {};
        _noticeBinding = {};
    }
    // No recovery panel is shown in these two states, so the other islands need no watching.
    if (state.status == IslandHomeStatus::loading || state.status == IslandHomeStatus::ready) {
        _exitsWatch = {};
    }
    _switcher->setChild(child, key);
    // True for the three recovery states. The zero timer runs the callback from the event loop,
    // after render() and, on first show, after the constructor has returned; with the page as its
    // context it is dropped if the page goes first. A rebuilt recovery panel posts it again.
    if (state.status != IslandHomeStatus::loading && state.status != IslandHomeStatus::ready) {
        QTimer::singleShot(0, this, [this] {
            if (_onEntryFrameUnavailable) {
                _onEntryFrameUnavailable();
            }
        });
    }
}

// Callers discard the returned task; the coroutine runs on without it. It ends either with the
// page gone or with sign-out offered again.
QCoro::Task<void> IslandHomePage::signOut()
{
    if (_signingOut || !_dependencies.actions.signOut) {
        co_return;
    }
    QPointer<IslandHomePage> self(this);
    // Set before the first wait, so a second request during the wait returns at the top, even from
    // a ready home built in the meantime.
    _signingOut = true;
    if (_ready) {
        // Takes the sign-out action off the HUD until the attempt is over.
        _ready->hud()->setSignOut({});
    }
    // A guarded local action: with a typed idea or a running job the user is asked first, and a
    // refusal leaves the user signed in with the work kept.
    const auto signOutNow = _dependencies.actions.signOut;
    // Captures its own copy of the sign-out call, so it does not depend on the page. The closure
    // has to stay in this frame until the wait ends, because the coroutine it starts reads that
    // capture from it.
    const std::function<QCoro::Task<void>()> action = [signOutNow]() -> QCoro::Task<void> {
        // The result is not read for success: the check of `self` further down decides whether the
        // page carries on.
        const auto outcome = co_await async::attempt(async::invokeTask(signOutNow));
        if (outcome.failedOtherwise()) {
            safeDebugLog("island-home:sign-out", outcome.error());
        }
    };
    if (_dependencies.localAction) {
        // The action logs its own failure, so a failure caught here comes from the runner around
        // it.
        const auto ran = co_await async::attempt(_dependencies.localAction(this, QStringLiteral("logout"), action));
        if (ran.failed()) {
            safeDebugLog("island-home:sign-out", ran.error());
        }
    } else {
        co_await action();
    }
    if (!self) {
        co_return; // signed out: the router has left the island
    }
    // Reached after a refusal or a failure too. `_ready` is read anew because the home may have
    // been replaced or removed during the wait.
    _signingOut = false;
    if (_ready) {
        _ready->hud()->setSignOut([this] { signOut(); });
    }
}

#pragma once

#include "base/async/subscription.h"
#include "features/island_home/presentation/island_home_ready.h"
#include "features/island_home/presentation/island_home_recovery_panel.h"
#include "features/islands/travel/island_travel_controller.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class AvatarImageController;
class IslandHomeStateController;
class VantrelTransitionSwitcher;

// What the island page offers beyond the island itself.
struct IslandHomeActions {
    // Signs the user out; true once signed out (the router then leaves the island).
    std::function<QCoro::Task<bool>()> signOut;
    std::function<void()> openDiagnostics;
    std::function<void()> openSettings;
    std::function<void()> openOps; // empty without operations access
    std::function<void()> openMap;
    // Runs before the ready home brings its scene back to the whole island.
    std::function<void()> resetView;
    std::function<void()> leaveIsland;
};

struct IslandHomePageDependencies {
    std::shared_ptr<IslandHomeStateController> state;
    IslandHomeActions actions;
    std::optional<QString> userId;
    std::optional<QString> avatarMediaId;
    std::shared_ptr<AvatarImageController> avatars;
    // Calls back with the user's role on the island whenever it changes, while held.
    std::function<async::Subscription(std::function<void(std::optional<QString>)>)> watchRole;
    // Drops the unfinished authoring workspace (a role that may no longer author).
    std::function<void()> onAuthoringRevoked;
    // Keeps the ready home's connection notice while held.
    std::function<async::Subscription(IslandHomeHud *)> bindConnectionNotice;
    // The signed-in user's role on the island, read when the ready home is built.
    std::function<std::optional<QString>(const QString &islandId)> roleOf;
    IslandHomeReady::SceneFactory scene;
    IslandHomeReady::PanelFactory panels;
    IslandHomeReady::ContentRoomPanelFactory contentRooms;
    std::function<bool(IslandHudPanelKind)> hasPanel;
    IslandHomeReady::NoticeFactory ownIslandPrompt;
    IslandHomeReady::ScreeningFactory screening;
    IslandHomeReady::Workspace workspace;
    // The build panel's assets of an island and their watch (see IslandHomeReady::Inputs).
    std::function<IslandHomeReady::BuildAssets(const QString &islandId)> buildAssets;
    std::function<async::Subscription(const QString &islandId, std::function<void()>)> watchBuildAssets;
    // The mode controllers of the island's ready home; empty: both modes stay off.
    std::function<IslandHomeModeControllers(const QString &islandId)> modes;
    // The page's publication of the island snapshot it read, held as long as the page.
    std::shared_ptr<void> snapshotPublication;
    // The recovery panel's ways off an island that cannot be entered: the user's other islands
    // (this one left out), their watch while the panel shows, and going to one of them.
    struct RecoveryExits {
        std::function<QList<IslandHomeRecoveryPanel::Destination>(const QString &shownIslandId)> islands;
        std::function<async::Subscription(std::function<void()>)> watchIslands;
        std::function<void(const QString &islandId)> openIsland;
    } recoveryExits;
    // The island's scene controller, watched from the route's start while a user is signed in:
    // the scene loads while the snapshot is read. Held as long as the page.
    std::shared_ptr<void> sceneLoad;
    // Runs the home's guarded local actions: signing out ("logout"), choosing a panel, sharing,
    // voice priority. Unset: they run at once.
    IslandHomeLocalActionRunner localAction;
};

// The page of one island: the loading card while the entry is checked and the snapshot read, a
// recovery panel (forbidden, unavailable, no default island) with its retry, or the ready home
// (scene and HUD). After a frame that shows a recovery panel it calls `onEntryFrameUnavailable`;
// the ready home calls `onInitialSceneLoaded` after the scene's first frame.
class IslandHomePage final : public QWidget {
    Q_OBJECT
public:
    IslandHomePage(QString islandId, std::optional<IslandArrivalIntent> arrivalIntent,
                   std::function<void()> onInitialSceneLoaded, std::function<void()> onEntryFrameUnavailable,
                   IslandHomePageDependencies dependencies, QWidget *parent = nullptr);
    ~IslandHomePage() override;

    [[nodiscard]] const QString &islandId() const { return _islandId; }
    [[nodiscard]] const std::optional<IslandArrivalIntent> &arrivalIntent() const { return _arrivalIntent; }
    [[nodiscard]] IslandHomeStateController *stateController() const { return _dependencies.state.get(); }
    // What is shown now: the ready home, else null.
    [[nodiscard]] IslandHomeReady *ready() const { return _ready; }
    [[nodiscard]] QWidget *body() const;

private:
    void render();
    QCoro::Task<void> signOut();

    QString _islandId;
    std::optional<IslandArrivalIntent> _arrivalIntent;
    std::function<void()> _onInitialSceneLoaded;
    std::function<void()> _onEntryFrameUnavailable;
    IslandHomePageDependencies _dependencies;
    VantrelTransitionSwitcher *_switcher = nullptr;
    QPointer<IslandHomeReady> _ready;
    async::Subscription _roleWatch;
    async::Subscription _noticeBinding;
    async::Subscription _exitsWatch; // while a recovery panel shows
    QString _shownExits;             // the other islands the shown recovery panel offers
    bool _signingOut = false;
};

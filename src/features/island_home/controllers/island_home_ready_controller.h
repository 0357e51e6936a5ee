#pragma once

// IslandHomeReadyController: the hub of the ready island home without its widgets. It owns which
// side panel is open and for which object, remembers that choice per user and island on the
// device (the workspace: one entry, dropped by the store after 30 minutes) and restores it once
// after a restart, keeps the content-room panel's size, and knows when the scene first loaded.
//
// Preference writes run one at a time in the order they were asked for; a failed write is
// swallowed and never holds up the next one. Queued writes run to their end after the
// controller is gone.
//
//   auto controller = std::make_shared<IslandHomeReadyController>(islandId, dependencies);
//   controller->start();
//   controller->openHudPanel(IslandHudPanelKind::members);   // saves the workspace

#include "base/async/scheduler.h"
#include "base/async/serial_queue.h"
#include "features/island_home/domain/island_home_ready_state.h"

#include <QList>
#include <QObject>
#include <QSizeF>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

class LocalUiPreferences;

class IslandHomeReadyController final : public QObject {
    Q_OBJECT

public:
    struct Dependencies {
        std::shared_ptr<async::Scheduler> scheduler; // required: the restore opens after the frame
        // Read at each write, so a replaced store takes the later writes. Null: nothing is kept.
        std::function<std::shared_ptr<LocalUiPreferences>()> preferences;
        // The session's signed-in user now; a restore finishing for another user is dropped.
        std::function<std::optional<QString>()> currentUserId;
        // The platform asks for no animations: panels close without their exit.
        std::function<bool()> reducedMotion;
        // The island's growth refresh, which refreshes only when the last one is old enough.
        std::function<void()> refreshGrowthIfStale;
        // The page's report of the first loaded scene (the startup cover gives way).
        std::function<void()> onInitialSceneLoaded;
        // Warms the direct voice-entry route when the voice rooms panel opens; not waited for.
        std::function<void()> prepareVoiceEntry;
    };
    using OpenPanel = std::function<void(IslandHudPanelKind kind, const std::optional<QString> &targetObjectId)>;

    static constexpr double minContentRoomWidth = 360;
    static constexpr double maxContentRoomWidth = 720;
    static constexpr double minContentRoomHeight = 360;
    static constexpr double maxContentRoomHeight = 1200;

    IslandHomeReadyController(QString islandId, Dependencies dependencies);
    ~IslandHomeReadyController() override;

    [[nodiscard]] const IslandHomeReadyState &state() const { return _state; }

    // Captures the user and island and starts reading the stored workspace and panel size.
    void start();

    // A second press on the open panel (same kind and target) dismisses it.
    void openHudPanel(IslandHudPanelKind kind, std::optional<QString> targetObjectId = std::nullopt);
    // Plays the exit (desktop layout, motion allowed) or closes at once.
    void dismissActivePanel();
    void closeActivePanel();
    // The exit of `kind` has ended: closes it if it is still the one dismissing.
    void finishPanelDismissal(IslandHudPanelKind kind);
    void setCompactLayout(bool compact);

    // Called on every layout with the kinds offered now; opens the restored panel after the
    // current frame when it is still allowed, or clears the stored entry when it is not.
    void scheduleWorkspaceRestore(const QList<IslandHudPanelKind> &available, OpenPanel open);

    void startContentRoomPanelResize();
    // Positive x widens, positive y heightens; the size stays within the stored limits.
    void resizeContentRoomPanel(QSizeF delta);
    void finishContentRoomPanelResize();

    void onInitialSceneLoaded();
    void refreshGrowthIfStale();
    // The map departure's request to hold the scene's frames still.
    void setDepartureSuspendsScene(bool suspends);
    // The screening view went full screen over the island, or back.
    void setScreeningFullscreen(bool fullscreen);

    // Escape with a panel selected dismisses it; a second Escape during the exit is consumed.
    bool handleEscape();
    // The home claims the back action in build mode or with a panel open.
    [[nodiscard]] bool claimsBack(bool buildModeEnabled) const;
    // A claimed back: closes the open panel at once, else runs `fallback` (finishing build mode).
    void handleBack(const std::function<void()> &fallback);

    // Queues the removal of this user's and island's stored entry (finishing build mode with the
    // build panel open, choosing a placement asset).
    void clearPersistedWorkspace();

    // Settles once every write queued so far has run.
    [[nodiscard]] async::SharedFuture<void> workspaceWritesIdle() const { return _writes.idle(); }

signals:
    void changed();

private:
    void setState(IslandHomeReadyState state);
    void persistWorkspace(IslandHudPanelKind kind, const std::optional<QString> &target);
    void enqueueWorkspacePersistence(std::function<QCoro::Task<void>(std::shared_ptr<LocalUiPreferences>)> operation);
    QCoro::Task<void> restoreWorkspacePreferences();

    QString _islandId;
    Dependencies _dependencies;
    IslandHomeReadyState _state;
    async::SerialQueue _writes;
    async::ScopedTimer _restoreOpen;
};

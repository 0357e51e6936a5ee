/*
 * Holds the ready home's panel state and changes it by copying the state, editing the copy and
 * publishing it through one setter that notifies only on a difference. Starting reads the stored
 * workspace and panel size; a later layout pass turns the stored workspace into an opened panel,
 * at most once. Opening or closing a panel by hand overrules that restore and queues a matching
 * write or removal. The start call must come first, because it fills in the user and island that
 * the stored entries are keyed by.
 */
#include "features/island_home/controllers/island_home_ready_controller.h"

#include "base/async/outcome.h"
#include "base/log/safe_debug_log.h"
#include "core/preferences/local_ui_preferences.h"

#include <QPointer>

#include <algorithm>

namespace {

// Lets a press without a target match a panel opened with an empty one, so that it counts as the
// second press.
bool sameTarget(const std::optional<QString> &a, const std::optional<QString> &b)
{
    // No target and an empty one count as the same.
    return a.value_or(QString()) == b.value_or(QString());
}

std::optional<QString> nonEmpty(std::optional<QString> text)
{
    if (text && text->isEmpty()) {
        return std::nullopt;
    }
    return text;
}

// Awaits the write and logs a failure instead of passing it on, so the task itself ends normally.
// Both parameters are taken by value and live in the coroutine frame, which keeps the operation
// and the store alive until the write ends.
QCoro::Task<void> ignoringFailure(std::function<QCoro::Task<void>(std::shared_ptr<LocalUiPreferences>)> operation,
                                  std::shared_ptr<LocalUiPreferences> preferences)
{
    QCoro::Task<void> write = async::invokeTask(operation, preferences);
    const auto outcome = co_await async::attempt(std::move(write));
    if (outcome.failed()) {
        safeDebugLog("island-workspace-write", outcome.error());
    }
}

} // namespace

IslandHomeReadyController::IslandHomeReadyController(QString islandId, Dependencies dependencies)
    : _islandId(std::move(islandId)), _dependencies(std::move(dependencies))
{
}

IslandHomeReadyController::~IslandHomeReadyController() = default;

void IslandHomeReadyController::setState(IslandHomeReadyState state)
{
    if (state == _state) {
        return;
    }
    // Stored before the signal, so a listener that reads the state or calls back in sees the new
    // one.
    _state = std::move(state);
    emit changed();
}

void IslandHomeReadyController::start()
{
    IslandHomeReadyState next = _state;
    next.userId = _dependencies.currentUserId ? nonEmpty(_dependencies.currentUserId()) : std::nullopt;
    next.islandId = nonEmpty(_islandId);
    setState(std::move(next));
    // The task handle is dropped without waiting; the coroutine carries on by itself and reports
    // through the state.
    QCoro::Task<void> restore = restoreWorkspacePreferences();
    (void)restore;
}

QCoro::Task<void> IslandHomeReadyController::restoreWorkspacePreferences()
{
    // Copied before the first suspension, to read with and to compare with the user signed in
    // afterwards.
    const std::optional<QString> userId = _state.userId;
    const std::optional<QString> islandId = _state.islandId;
    const auto preferences = _dependencies.preferences ? _dependencies.preferences() : nullptr;
    if (!userId || !islandId || !preferences) {
        co_return;
    }
    QPointer<IslandHomeReadyController> self(this);
    // The store never throws on these reads; a failure still only means "nothing to restore".
    auto readingWorkspace = preferences->readIslandWorkspace(*userId, *islandId);
    const auto workspaceRead = co_await async::attempt(std::move(readingWorkspace));
    auto readingSize = preferences->readContentRoomPanelSize();
    const auto sizeRead = co_await async::attempt(std::move(readingSize));
    // Members may be touched again only after this check, since the controller can be destroyed
    // during either read.
    if (!self) {
        co_return;
    }
    const std::optional<QString> currentUser =
        _dependencies.currentUserId ? nonEmpty(_dependencies.currentUserId()) : std::nullopt;
    if (currentUser != userId) {
        co_return; // the account changed while the entry was read
    }
    // Copied after the reads, not before, so that changes made while they ran, such as a new
    // layout, are not overwritten.
    IslandHomeReadyState next = _state;
    // A panel opened or closed during the read has already decided the workspace, so the stored
    // one is ignored. The panel size is independent of that and is still taken.
    if (!next.workspaceRestoreSuperseded && workspaceRead.succeeded()) {
        next.restoredWorkspace = workspaceRead.value();
    }
    if (sizeRead.succeeded() && sizeRead.value() && sizeRead.value()->isValid()) {
        next.contentRoomPanelSize = *sizeRead.value();
    }
    setState(std::move(next));
}

void IslandHomeReadyController::openHudPanel(IslandHudPanelKind kind, std::optional<QString> targetObjectId)
{
    targetObjectId = nonEmpty(std::move(targetObjectId));
    // A press during the exit also lands here, and the dismissal already running simply continues.
    if (_state.selectedPanel == kind && sameTarget(_state.targetObjectId, targetObjectId)) {
        dismissActivePanel(); // a second press closes the panel
        return;
    }
    if (kind == IslandHudPanelKind::voiceRooms && _dependencies.prepareVoiceEntry) {
        _dependencies.prepareVoiceEntry(); // a room is likely entered next
    }
    persistWorkspace(kind, targetObjectId);
    // Copied after the workspace was persisted, because that call publishes a state of its own; an
    // earlier copy would bring back the old restore flags.
    IslandHomeReadyState next = _state;
    // Opening another panel during an exit ends the dismissing phase, so the late end of that exit
    // closes nothing.
    next.panelDismissing = false;
    next.selectedPanel = kind;
    next.targetObjectId = std::move(targetObjectId);
    setState(std::move(next));
}

void IslandHomeReadyController::dismissActivePanel()
{
    if (!_state.selectedPanel || _state.panelDismissing) {
        return;
    }
    // A missing callback counts as motion being allowed.
    const bool reduced = _dependencies.reducedMotion && _dependencies.reducedMotion();
    if (_state.compactLayout || reduced) {
        closeActivePanel();
        return;
    }
    IslandHomeReadyState next = _state;
    // The panel stays selected while its exit plays; finishPanelDismissal does the actual closing.
    next.panelDismissing = true;
    setState(std::move(next));
}

void IslandHomeReadyController::closeActivePanel()
{
    IslandHomeReadyState next = _state;
    next.panelDismissing = false;
    // Both flags are set even if the stored workspace is still being read, so a late result cannot
    // reopen a panel the user has closed.
    next.workspaceRestoreSuperseded = true;
    next.workspaceRestoreAttempted = true;
    next.restoredWorkspace.reset();
    next.selectedPanel.reset();
    next.targetObjectId.reset();
    _restoreOpen.cancel();
    setState(std::move(next));
    clearPersistedWorkspace();
}

void IslandHomeReadyController::finishPanelDismissal(IslandHudPanelKind kind)
{
    // If members is dismissing and another panel is opened, the end of the members exit finds a
    // different kind and no dismissal, and leaves the new panel open.
    if (_state.selectedPanel == kind && _state.panelDismissing) {
        closeActivePanel();
    }
}

void IslandHomeReadyController::setCompactLayout(bool compact)
{
    if (_state.compactLayout == compact) {
        return;
    }
    IslandHomeReadyState next = _state;
    next.compactLayout = compact;
    setState(std::move(next));
}

void IslandHomeReadyController::persistWorkspace(IslandHudPanelKind kind, const std::optional<QString> &target)
{
    // The restore is called off before the ids are checked, so it is overruled even when nothing
    // can be saved.
    IslandHomeReadyState next = _state;
    next.workspaceRestoreSuperseded = true;
    next.workspaceRestoreAttempted = true;
    next.restoredWorkspace.reset();
    _restoreOpen.cancel();
    setState(std::move(next));
    if (!_state.userId || !_state.islandId) {
        return;
    }
    // The queued write captures copies rather than the controller, since it may run after the
    // controller is gone.
    const QString userId = *_state.userId;
    const QString islandId = *_state.islandId;
    const QString panel = islandHudPanelKindInfo(kind).name;
    enqueueWorkspacePersistence([userId, islandId, panel, target](std::shared_ptr<LocalUiPreferences> preferences) {
        return preferences->saveIslandWorkspace(userId, islandId, panel, target);
    });
}

void IslandHomeReadyController::clearPersistedWorkspace()
{
    if (!_state.userId || !_state.islandId) {
        return;
    }
    const QString userId = *_state.userId;
    const QString islandId = *_state.islandId;
    enqueueWorkspacePersistence([userId, islandId](std::shared_ptr<LocalUiPreferences> preferences) {
        return preferences->clearIslandWorkspace(userId, islandId);
    });
}

void IslandHomeReadyController::enqueueWorkspacePersistence(
    std::function<QCoro::Task<void>(std::shared_ptr<LocalUiPreferences>)> operation)
{
    // The store is taken now, at the moment of the request, not when the write gets its turn.
    auto preferences = _dependencies.preferences ? _dependencies.preferences() : nullptr;
    // Without a store the request is dropped, not kept for later.
    if (!preferences) {
        return;
    }
    (void)_writes.enqueue<void>(
        [operation = std::move(operation), preferences = std::move(preferences)]() -> QCoro::Task<void> {
            return ignoringFailure(operation, preferences);
        });
}

void IslandHomeReadyController::scheduleWorkspaceRestore(const QList<IslandHudPanelKind> &available, OpenPanel open)
{
    // Layout passes repeat, so this returns until a stored workspace has arrived and again after
    // it has been used.
    if (_state.workspaceRestoreSuperseded || _state.workspaceRestoreAttempted || !_state.restoredWorkspace) {
        return;
    }
    const IslandWorkspacePreference stored = *_state.restoredWorkspace;
    IslandHomeReadyState next = _state;
    // Marked before anything is published, so a layout pass triggered by the change cannot start a
    // second restore.
    next.workspaceRestoreAttempted = true;
    next.restoredWorkspace.reset();
    const std::optional<IslandHudPanelKind> kind = islandHudPanelKindForName(stored.panel);
    const std::optional<QString> target = nonEmpty(stored.targetObjectId);
    // The name must map to a known kind, the kind must be offered now, and a content room also
    // needs a target: a stored content room with an empty target is refused and its entry cleared.
    const bool accepted = kind && available.contains(*kind) && (!IslandHomeReadyState::isContentRoom(*kind) || target);
    if (!accepted) {
        setState(std::move(next));
        clearPersistedWorkspace();
        return;
    }
    setState(std::move(next));
    // Opened after the current frame, unless a panel was opened or closed meanwhile.
    _restoreOpen = _dependencies.scheduler->after(async::Millis(0), [this, kind = *kind, target, open = std::move(open)] {
        // The flag is read when the timer fires, which catches a panel opened or closed since the
        // restore was scheduled.
        if (_state.workspaceRestoreSuperseded || !open) {
            return;
        }
        open(kind, target); // opening saves the entry again, with a new time
    });
}

void IslandHomeReadyController::startContentRoomPanelResize()
{
    IslandHomeReadyState next = _state;
    next.contentRoomPanelResizing = true;
    setState(std::move(next));
}

void IslandHomeReadyController::resizeContentRoomPanel(QSizeF delta)
{
    IslandHomeReadyState next = _state;
    next.contentRoomPanelResizing = true;
    // A width of 700 changed by 50 stops at 720, and the excess is not remembered: a following
    // change of -50 gives 670.
    next.contentRoomPanelSize.width =
        std::clamp(next.contentRoomPanelSize.width + delta.width(), minContentRoomWidth, maxContentRoomWidth);
    next.contentRoomPanelSize.height =
        std::clamp(next.contentRoomPanelSize.height + delta.height(), minContentRoomHeight, maxContentRoomHeight);
    setState(std::move(next));
}

void IslandHomeReadyController::finishContentRoomPanelResize()
{
    IslandHomeReadyState next = _state;
    next.contentRoomPanelResizing = false;
    setState(std::move(next));
    // Only the end of a resize writes the size; the steps before it change the state alone.
    const auto preferences = _dependencies.preferences ? _dependencies.preferences() : nullptr;
    if (!preferences) {
        return;
    }
    // Not waited for; the store ignores sizes outside its limits and swallows write failures.
    QCoro::Task<void> saving = ignoringFailure(
        [size = _state.contentRoomPanelSize](std::shared_ptr<LocalUiPreferences> store) {
            return store->saveContentRoomPanelSize(size);
        },
        preferences);
    (void)saving;
}

void IslandHomeReadyController::onInitialSceneLoaded()
{
    if (!_state.initialSceneLoaded) {
        IslandHomeReadyState next = _state;
        next.initialSceneLoaded = true;
        setState(std::move(next));
    }
    // The state flips once, but the callback runs on each report.
    if (_dependencies.onInitialSceneLoaded) {
        _dependencies.onInitialSceneLoaded();
    }
}

void IslandHomeReadyController::setDepartureSuspendsScene(bool suspends)
{
    if (_state.departureSuspendsScene == suspends) {
        return;
    }
    IslandHomeReadyState next = _state;
    next.departureSuspendsScene = suspends;
    setState(std::move(next));
}

void IslandHomeReadyController::setScreeningFullscreen(bool fullscreen)
{
    if (_state.screeningFullscreen == fullscreen) {
        return;
    }
    IslandHomeReadyState next = _state;
    next.screeningFullscreen = fullscreen;
    setState(std::move(next));
}

void IslandHomeReadyController::refreshGrowthIfStale()
{
    if (_state.islandId && _dependencies.refreshGrowthIfStale) {
        _dependencies.refreshGrowthIfStale();
    }
}

bool IslandHomeReadyController::handleEscape()
{
    if (!_state.selectedPanel) {
        return false;
    }
    // Has no effect while the exit is already playing, yet the key still counts as handled, so it
    // does not reach whatever handles Escape next.
    dismissActivePanel();
    return true;
}

bool IslandHomeReadyController::claimsBack(bool buildModeEnabled) const
{
    return buildModeEnabled || _state.selectedPanel.has_value();
}

void IslandHomeReadyController::handleBack(const std::function<void()> &fallback)
{
    // The fallback runs only with no panel selected, so with build mode on and a panel open the
    // first back closes the panel.
    if (!_state.selectedPanel) {
        if (fallback) {
            fallback();
        }
        return;
    }
    closeActivePanel(); // at once, without the exit
}

/*
 * Turns the reported flags and the co-presence state into one visibility claim and one countdown.
 * Setters act only on a real change: the three that make up looking go through the visibility
 * sync, the others straight to the eligibility sync, and both paths end in canIdle(). The timer
 * fires an attempt, which schedules the next one itself.
 */
#include "features/island_home/controllers/island_scene_idle_life.h"

#include "features/island_presence/domain/island_co_presence_rules.h"

IslandSceneIdleLife::IslandSceneIdleLife(std::shared_ptr<IslandCoPresenceController> coPresence,
                                         async::Scheduler &scheduler, QObject *parent)
    : QObject(parent), _coPresence(std::move(coPresence)), _scheduler(scheduler)
{
    // The claim is made before visibility is set under it, and the signal is connected after both,
    // so changes they cause do not call back into a half-built object. The closing sync reads the
    // state as it then stands.
    _coPresence->claimVisibility(this);
    _coPresence->setVisibleAs(this, false);
    connect(_coPresence.get(), &IslandCoPresenceController::changed, this, [this] { syncEligibility(false); });
    syncEligibility(true);
}

IslandSceneIdleLife::~IslandSceneIdleLife()
{
    // The pending callback holds a bare this, so the countdown is stopped before the claim is
    // given back.
    _timer.cancel();
    _coPresence->releaseVisibility(this);
}

void IslandSceneIdleLife::setSceneVisible(bool visible)
{
    if (visible != _sceneVisible) {
        _sceneVisible = visible;
        syncControllerVisibility();
    }
}

void IslandSceneIdleLife::setViewFocused(bool focused)
{
    if (focused != _viewFocused) {
        _viewFocused = focused;
        syncControllerVisibility();
    } else if (focused && isLooking()) {
        // A repeated focus report changes no flag, yet while the user is looking it still renews
        // the interest in control.
        _coPresence->reassertVisibleControlInterest();
    }
}

void IslandSceneIdleLife::setApplicationResumed(bool resumed)
{
    if (resumed != _applicationResumed) {
        _applicationResumed = resumed;
        syncControllerVisibility();
    }
}

void IslandSceneIdleLife::setBuildMode(bool buildMode)
{
    if (buildMode != _buildMode) {
        _buildMode = buildMode;
        syncEligibility(true);
    }
}

void IslandSceneIdleLife::setAnimationsDisabled(bool disabled)
{
    if (disabled != _animationsDisabled) {
        _animationsDisabled = disabled;
        syncEligibility(true);
    }
}

void IslandSceneIdleLife::setFramesSuspended(bool suspended)
{
    if (suspended != _framesSuspended) {
        _framesSuspended = suspended;
        // No restart is asked for, but a resume still begins at the full 20 s, because the
        // suspension cleared _armed.
        syncEligibility(false);
    }
}

void IslandSceneIdleLife::setRuntimeDegraded(bool degraded)
{
    if (degraded != _runtimeDegraded) {
        _runtimeDegraded = degraded;
        syncEligibility(false);
    }
}

bool IslandSceneIdleLife::canIdle() const
{
    if (!isLooking() || _buildMode || _animationsDisabled || _runtimeDegraded || _framesSuspended) {
        return false;
    }
    const IslandCoPresenceState &state = _coPresence->state();
    if (state.status != IslandCoPresenceStatus::online || !state.visibleToPeers || !state.canControl ||
        !state.selfUserId) {
        return false;
    }
    // A true result guarantees a self user id and a position, which attemptIdleMove() dereferences
    // without further checks.
    const IslandCoPresenceMember *self = state.membersByUserId.find(*state.selfUserId);
    return self && self->position;
}

void IslandSceneIdleLife::syncControllerVisibility()
{
    _coPresence->setVisibleAs(this, isLooking());
    syncEligibility(isLooking());
}

void IslandSceneIdleLife::syncEligibility(bool restart)
{
    const bool eligible = canIdle();
    // The revision is stored even when idling is ruled out. With the countdown armed at revision
    // 4, another change signal at 4 lets it run on, while one at 5 goes back to step 0 and 20 s.
    const qint64 previousRevision = std::exchange(_lastControlRevision, _coPresence->state().controlRevision);
    if (!eligible) {
        _armed = false;
        _timer.cancel();
        return;
    }
    if (!_armed || restart || previousRevision != _lastControlRevision) {
        _armed = true;
        _idleStep = 0;
        schedule(kFirstMove);
    }
}

void IslandSceneIdleLife::registerDirectActivity()
{
    if (isLooking()) {
        _coPresence->reassertVisibleControlInterest();
    }
    if (canIdle()) {
        _idleStep = 0;
        schedule(kFirstMove);
    } else {
        _timer.cancel();
    }
}

void IslandSceneIdleLife::schedule(std::chrono::milliseconds delay)
{
    _timer = _scheduler.after(delay, [this] { attemptIdleMove(); });
}

void IslandSceneIdleLife::attemptIdleMove()
{
    _timer.cancel();
    // The state may have changed since the timer was set, so eligibility is tested again before
    // the optionals below are read.
    if (!canIdle()) {
        return;
    }
    const IslandCoPresenceState &state = _coPresence->state();
    const QString islandId = state.islandId.value_or(QString());
    const QString userId = *state.selfUserId;
    // The anchor is the avatar's present position, copied along with the user id so that neither
    // depends on the state once the move is requested.
    const IslandCoPresencePoint anchor = *state.membersByUserId.find(userId)->position;
    const IslandCoPresencePoint target = IslandCoPresenceIdlePolicy::target(islandId, anchor, _idleStep, userId);
    // Only an accepted move advances the step: from step 0 it goes to 1 and waits the policy's
    // delay for step 1. A refusal stays at step 0 and tries that step again after 5 s.
    if (_gateway->request({target.x, target.y})) {
        ++_idleStep;
        schedule(IslandCoPresenceIdlePolicy::repeatDelay(islandId, _idleStep, userId));
    } else {
        schedule(kRefusedRetry);
    }
}

/*
 * Holds the state of authoring for one actor and island and tells the views when it changes. Two
 * counters guard the waits: the identity generation rises with a new actor or island, the activity
 * generation also when the app goes to the background or the workspace closes, and late answers
 * are dropped by comparing them. Reads fill a bounded summary cache, and _schedule keeps polling
 * while something is unsettled. Code that alters state calls _changed afterwards, which emits the
 * signal only if the flat record of the visible state differs. An identity has to be set before
 * reads can run.
 */
#include "features/island_scene/authoring/controllers/authoring_continuity_controller.h"

#include "features/island_scene/authoring/controllers/authoring_apply_operation.h"
#include "features/island_scene/authoring/controllers/authoring_create_operation.h"
#include "features/island_scene/authoring/controllers/authoring_decision_intents.h"
#include "features/island_scene/authoring/controllers/authoring_failures.h"
#include "features/island_scene/authoring/controllers/authoring_operation_context.h"
#include "features/island_scene/authoring/domain/authoring_workflow_values.h"
#include "shared/json/json.h"

#include <QPointer>

#include <algorithm>

namespace {

// In milliseconds, so one minute; at exactly this age the answer already counts as stale.
constexpr async::Millis availabilityMaxAge{60000};
// A soft limit: protected summaries stay even if there are more of them than this.
constexpr qsizetype summaryCacheLimit = 32;

// The flat record of everything the views show; two records are equal exactly when the listed
// values are.
class Snapshot {
public:
    // The separator after each value keeps neighbours apart: "ab" then "c" and "a" then "bc" would
    // otherwise give the same bytes.
    Snapshot &operator<<(const QString &text)
    {
        _bytes.append(text.toUtf8());
        _bytes.append('\x1f');
        return *this;
    }
    // The marker tells a missing text from an empty one: none writes "-", an empty text writes "+"
    // and then nothing but its separator.
    Snapshot &operator<<(const std::optional<QString> &text) { return text ? (*this << QStringLiteral("+") << *text) : (*this << QStringLiteral("-")); }
    Snapshot &operator<<(std::int64_t number)
    {
        _bytes.append(QByteArray::number(static_cast<qlonglong>(number)));
        _bytes.append('\x1f');
        return *this;
    }
    Snapshot &operator<<(bool flag) { return *this << static_cast<std::int64_t>(flag ? 1 : 0); }
    template <typename E>
        requires std::is_enum_v<E>
    Snapshot &operator<<(E value)
    {
        return *this << static_cast<std::int64_t>(value);
    }
    // A leading 1 or 0 plays the same part for other types: a held zero writes 1 and 0, an empty
    // optional a single 0.
    template <typename T>
    Snapshot &operator<<(const std::optional<T> &value)
    {
        return value ? (*this << std::int64_t(1) << *value) : (*this << std::int64_t(0));
    }
    Snapshot &operator<<(AuthoringInstant instant) { return *this << static_cast<std::int64_t>(instant.time_since_epoch().count()); }
    Snapshot &operator<<(const AuthoringScope &scope) { return *this << QString::fromStdString(scope.toJson().dump()); }
    // The count goes first so that adjoining lists cannot run together: [a] and [b] write 1 a 1 b,
    // while [a, b] and an empty list write 2 a b 0.
    Snapshot &operator<<(const QStringList &texts)
    {
        *this << static_cast<std::int64_t>(texts.size());
        for (const QString &text : texts) {
            *this << text;
        }
        return *this;
    }
    // Callable on an expiring record only, since it moves the buffer out and leaves nothing to
    // use.
    [[nodiscard]] QByteArray bytes() && { return std::move(_bytes); }

private:
    QByteArray _bytes;
};

void writeState(Snapshot &out, const AuthoringCreateState &state)
{
    out << state.status << state.operationId << state.jobId << state.retryAvailable;
}

void writeState(Snapshot &out, const AuthoringApplyState &state)
{
    out << state.status << state.jobId << state.operationId << state.versionId << state.appliedSceneVersion
        << state.retryAvailable << state.refreshStatus;
}

// The last flag compares the reset time with now, so a quota period that has run out changes the
// record although no new data came.
void writeBucket(Snapshot &out, const AuthoringQuotaBucket &bucket, AuthoringInstant now)
{
    out << bucket.limit << bucket.consumed << bucket.reserved << bucket.remaining << bucket.periodStart
        << bucket.resetsAt << bucket.scope << (bucket.resetsAt && now >= *bucket.resetsAt);
}

// A field that a view shows has to be listed here; otherwise a summary differing in that field
// alone would not be published.
void writeSummary(Snapshot &out, const AuthoringSummary &s)
{
    out << s.jobId << s.executionStatus << s.decision << s.revision << s.mode << s.scope << s.expectedSceneVersion
        << s.expectedPlanRevision << s.acceptedAt << s.deadlineAt << s.executionFinishedAt << s.candidateExpiresAt
        << s.decidedAt << s.quotaOutcome << s.actions.contains(AuthoringAction::cancel)
        << s.actions.contains(AuthoringAction::apply) << s.actions.contains(AuthoringAction::discard) << s.reason
        << static_cast<std::int64_t>(s.progress.startedRounds) << s.progress.phase;
}

} // namespace

AuthoringContinuityController::AuthoringContinuityController(Dependencies dependencies, QObject *parent)
    : QObject(parent)
    , _deps(std::move(dependencies))
    , _binding(std::make_shared<AuthoringRuntimeBinding>())
    , _refreshFlight(std::make_shared<AuthoringRefreshFlight>())
    , _poll(_deps.scheduler)
    , _decisions(std::make_shared<AuthoringDecisionIntents>())
{
    // A caller may supply its own id source; without one, fresh UUIDs are used.
    if (!_deps.newOperationId) {
        _deps.newOperationId = [] { return newAuthoringUuid(); };
    }
}

AuthoringContinuityController::~AuthoringContinuityController()
{
    // Harmless after an explicit dispose, which returns at once the second time.
    dispose();
}

// ---- identity and lifecycle ------------------------------------------------------------------

void AuthoringContinuityController::setIdentity(const std::optional<QString> &actorId,
                                                const std::optional<QString> &islandId)
{
    // Setting the same pair again must not throw away caches and running operations.
    if (_disposed || (actorId == _actorId && islandId == _islandId)) {
        return;
    }
    // Both counters rise first, so checks taken under the former identity already fail while the
    // rest is torn down.
    ++_identityGeneration;
    ++_activityGeneration;
    _journalRestored = false;
    // Replaced and not reset: a recovery still waiting holds the former object through its own
    // pointer and cannot write into the new one.
    _decisions = std::make_shared<AuthoringDecisionIntents>();
    _poll.cancel(true);
    // Keeps the new identity's first read from joining a run made for the old one.
    _replaceRecoveryFlight();
    _refreshFlight->invalidate();
    // Must precede the clearing of the lists and of the two current pointers below, as these are
    // what it walks.
    _orphanOperations();
    _binding->invalidate(true);
    _actorId = actorId;
    _islandId = islandId;
    _creates.clear();
    _applies.clear();
    _forgetReads();
    _usedOperationIds.clear();
    _currentCreate.reset();
    _currentApply.reset();
    _failure.reset();
    _availabilityFailure.reset();
    _recoveryFailure.reset();
    _availabilityStatus = AuthoringReadStatus::idle;
    _recoveryStatus = AuthoringReadStatus::idle;
    // Lost access belonged to the former actor and island; the new pair gets a fresh try.
    _accessRevoked = false;
    _serverClockOffset = std::chrono::milliseconds(0);
    // No read is started here. The statuses stay idle until recover is called or the app returns
    // to the foreground.
    _changed();
}

void AuthoringContinuityController::setForeground(bool foreground)
{
    if (_disposed || foreground == _foreground) {
        return;
    }
    _foreground = foreground;
    // The waiting poll is dropped in both directions: in the background it may not run, and on
    // return the read below replaces it.
    _poll.cancel(foreground);
    if (!foreground) {
        // Answers to reads in flight are dropped through this counter. Creates and applies under
        // way go on, because the context's isCurrent does not look at the activity.
        ++_activityGeneration;
        _decisions->invalidate();
        _replaceRecoveryFlight();
        _invalidateRefresh();
    }
    _changed();
    // False in the background, so the read starts on the return to the foreground, provided that
    // an identity is set and access has not been lost.
    if (_canRead()) {
        (void)_recover(false);
    }
}

void AuthoringContinuityController::attachRuntime(std::shared_ptr<AuthoringRuntimePort> port,
                                                  std::int64_t planRevision, std::int64_t sceneVersion)
{
    // A runtime without an identity has nothing to be bound to.
    if (_disposed || !_actorId || !_islandId) {
        return;
    }
    // The binding takes the scene version before the plan revision, the reverse of this method's
    // own order. Both are plain integers, so a swap would compile unnoticed.
    _binding->attach(std::move(port), sceneVersion, planRevision);
    // Comes before the loop: abandoning a running refresh puts its apply back to needed, which
    // would otherwise undo the mark set below.
    _invalidateRefresh();
    // A runtime bound at an applied version or later shows the saved island: its refresh is done
    // (the refresh itself publishes that version, which binds the runtime anew).
    for (const std::shared_ptr<AuthoringApplyOperation> &operation : _applies) {
        // With an applied version of 7, a runtime at 7 or 8 completes the refresh and one at 6
        // leaves it as it is.
        if (operation->status() == AuthoringApplyStatus::confirmed && operation->result() &&
            operation->result()->appliedSceneVersion <= sceneVersion) {
            operation->setRefreshStatus(AuthoringRefreshStatus::current);
        }
    }
    _changed();
}

void AuthoringContinuityController::detachRuntime(const std::shared_ptr<AuthoringRuntimePort> &port)
{
    // A runtime that reports its end after another one has been attached must not unbind its
    // successor.
    if (!port || _binding->port() != port) {
        return;
    }
    _binding->invalidate(true);
    _invalidateRefresh();
    _changed();
}

void AuthoringContinuityController::openWorkspace()
{
    if (_disposed) {
        return;
    }
    // Opening starts no read by itself; it lifts the block that the commands and generationBlock
    // put on a closed workspace.
    _binding->setOpen(true);
    _changed();
}

void AuthoringContinuityController::closeWorkspace()
{
    if (_disposed) {
        return;
    }
    // Reads, views and decisions begun in the open workspace lose their standing here, while
    // journaled creates and applies carry on.
    ++_activityGeneration;
    _decisions->invalidate();
    _binding->setOpen(false);
    _binding->invalidate(true);
    _qualityViews.clear();
    _qualityLoading.clear();
    _qualityFailed.clear();
    _viewedJobId.reset();
    // Placed after the loading marks and the viewed job are cleared, because both would protect
    // their summaries.
    _trimSummaries();
    _invalidateRefresh();
    // Polling can go on behind a closed workspace: _canRead does not ask whether it is open, so a
    // running job is still followed.
    _schedule();
    _replaceRecoveryFlight();
    _changed();
}

void AuthoringContinuityController::dispose()
{
    if (_disposed) {
        return;
    }
    // Raised first, so that nothing below can publish a change: _changed returns at once when
    // disposed.
    _disposed = true;
    // Operations may outlive the controller's use; their isCurrent check fails from here on.
    ++_identityGeneration;
    _poll.cancel();
    _binding->invalidate(true);
    _refreshFlight->invalidate();
    _qualityViews.clear();
    _qualityLoading.clear();
    _qualityFailed.clear();
    _orphanOperations();
    // Cuts off the listeners of this signal, which makes disposal final for the views even before
    // the object is destroyed.
    disconnect(this, &AuthoringContinuityController::changed, nullptr, nullptr);
}

// ---- reads -----------------------------------------------------------------------------------

bool AuthoringContinuityController::_canRead() const
{
    // The gate for service reads. An open workspace is not part of it; commands that need one ask
    // the binding separately.
    return !_disposed && _actorId && _islandId && _foreground && !_accessRevoked;
}

IsoInstant AuthoringContinuityController::_localNow() const
{
    // Device time without the server offset, used as the creation time of journal entries.
    return IsoInstant(std::chrono::milliseconds(_deps.scheduler->wallNowMs()));
}

AuthoringInstant AuthoringContinuityController::serverNow() const
{
    // Deadlines and expiry come from the service and are compared with this value. Until the first
    // recovery the offset is zero and it equals the device clock.
    return AuthoringInstant(std::chrono::milliseconds(_deps.scheduler->wallNowMs())) + _serverClockOffset;
}

bool AuthoringContinuityController::availabilityStale() const
{
    // An availability that was not read yet, or was dropped, counts as stale.
    return !_availabilityReadAt || _deps.scheduler->monotonicNow() - *_availabilityReadAt >= availabilityMaxAge;
}

// Gathers ids in display order, the recovery's jobs first, then the current create and the decided
// job, and takes the contents from the cache, which can be newer than the recovery. An id without
// a cached summary is left out.
QList<AuthoringSummary> AuthoringContinuityController::visibleSummaries() const
{
    QList<QString> ids;
    const auto add = [&ids](const std::optional<QString> &id) {
        if (id && !ids.contains(*id)) {
            ids.append(*id);
        }
    };
    if (_recovery) {
        for (const AuthoringSummary &summary : _recovery->summaries()) {
            add(summary.jobId);
        }
    }
    if (_currentCreate) {
        add(_currentCreate->state().jobId);
    }
    add(_decisions->state().jobId);
    QList<AuthoringSummary> visible;
    for (const QString &id : ids) {
        if (const auto it = _summaries.constFind(id); it != _summaries.constEnd()) {
            visible.append(*it);
        }
    }
    return visible;
}

std::optional<AuthoringSummary> AuthoringContinuityController::summaryFor(const QString &jobId) const
{
    // Returns a copy, which a command can keep over a co_await even if the cache is trimmed
    // meanwhile.
    if (const auto it = _summaries.constFind(jobId); it != _summaries.constEnd()) {
        return *it;
    }
    return std::nullopt;
}

AuthoringCreateState AuthoringContinuityController::createState() const
{
    return _currentCreate ? _currentCreate->state() : AuthoringCreateState{};
}

AuthoringApplyState AuthoringContinuityController::applyState() const
{
    return _currentApply ? _currentApply->state() : AuthoringApplyState{};
}

AuthoringDecisionState AuthoringContinuityController::decisionState() const
{
    return _decisions->state();
}

bool AuthoringContinuityController::candidateUnsupported(const QString &jobId) const
{
    // The mark counts for the revision it was made on: noted at 4, it no longer applies when the
    // cache holds 5.
    const auto it = _unsupportedRevisions.constFind(jobId);
    const auto summary = _summaries.constFind(jobId);
    return it != _unsupportedRevisions.constEnd() && summary != _summaries.constEnd() && *it == summary->revision;
}

std::optional<AuthoringQualityView> AuthoringContinuityController::qualityFor(const QString &jobId) const
{
    if (const auto it = _qualityViews.constFind(jobId); it != _qualityViews.constEnd()) {
        return *it;
    }
    return std::nullopt;
}

bool AuthoringContinuityController::_createPending(const AuthoringCreateOperation &operation) const
{
    const AuthoringCreateState state = operation.state();
    // The outcome of the create itself is still open, so there may not be a job id yet.
    if (state.unresolved()) {
        return true;
    }
    if (state.status != AuthoringCreateStatus::accepted || !state.jobId) {
        return false;
    }
    // A job just accepted counts as queued until its summary arrives, so that the controller goes
    // on polling and the job shows up without a manual refresh.
    const auto summary = _summaries.constFind(*state.jobId);
    return summary == _summaries.constEnd() || summary->isActive();
}

std::optional<AuthoringGenerationBlock> AuthoringContinuityController::generationBlock(
    AuthoringMode mode, const std::optional<AuthoringScope> &scope) const
{
    using Block = AuthoringGenerationBlock;
    // The checks run from the general to the particular and the first hit is the reason shown. The
    // port tested here is used without another test at the end.
    if (!_canRead() || !_binding->isOpen() || !_binding->port()) {
        return Block::unavailable;
    }
    // Has to stand before the next check, which would also catch a failed read and show it as one
    // still running.
    if (_availabilityStatus == AuthoringReadStatus::failed) {
        return Block::availabilityFailed;
    }
    if (_availabilityStatus != AuthoringReadStatus::ready || !_availability) {
        return Block::checkingAvailability;
    }
    // createExplicit reads a stale availability again before it asks, so this block mostly
    // concerns what the views show.
    if (availabilityStale()) {
        return Block::availabilityStale;
    }
    const AuthoringModeAvailability &modeAvailability =
        mode == AuthoringMode::local ? _availability->local : _availability->wholeIsland;
    if (modeAvailability.block) {
        switch (*modeAvailability.block) {
        case AuthoringAvailabilityBlock::servicePaused:
            return Block::paused;
        case AuthoringAvailabilityBlock::serviceUnavailable:
            return Block::serviceUnavailable;
        case AuthoringAvailabilityBlock::role:
            return Block::role;
        case AuthoringAvailabilityBlock::quota:
            return Block::quota;
        // A running job and full candidate places look the same to the user: there is no room for
        // another task.
        case AuthoringAvailabilityBlock::running:
        case AuthoringAvailabilityBlock::candidateSlots:
            return Block::taskSlot;
        }
    }
    // A refusal for which the service gives no reason still blocks, under the general failure
    // reason.
    if (!_availability->allows(mode)) {
        return Block::availabilityFailed;
    }
    if (_recoveryStatus == AuthoringReadStatus::failed) {
        return Block::tasksFailed;
    }
    if (_recoveryStatus != AuthoringReadStatus::ready || !_recovery) {
        return Block::checkingTasks;
    }
    // Local operations are asked in addition to the recovery, which may have been read before they
    // reached the service.
    const bool createPending = std::any_of(_creates.begin(), _creates.end(),
                                           [this](const auto &operation) { return _createPending(*operation); });
    const bool applyPending =
        std::any_of(_applies.begin(), _applies.end(), [](const auto &operation) { return operation->state().pending(); });
    if (createPending || applyPending || _decisions->state().inFlight()) {
        return Block::pendingOperation;
    }
    // One waiting candidate still leaves room; a second one, or a running job, does not.
    if (_recovery->runningJob || _recovery->pendingCandidates.size() > 1) {
        return Block::taskSlot;
    }
    // A local edit needs a scope that the attached runtime accepts. For the whole island the scope
    // is not looked at.
    if (mode == AuthoringMode::local && (!scope || !_binding->port()->validatesLocalScope(*scope))) {
        return Block::localScope;
    }
    return std::nullopt;
}

// ---- summary cache ---------------------------------------------------------------------------

void AuthoringContinuityController::_acceptSummary(const AuthoringSummary &summary)
{
    // Answers can arrive out of order. With revision 5 cached, a 4 is ignored, while another 5
    // replaces the entry.
    const auto it = _summaries.find(summary.jobId);
    if (it != _summaries.end() && summary.revision < it->revision) {
        return;
    }
    if (it == _summaries.end()) {
        // The order list and the map gain and lose ids together. A later update does not move the
        // id, so trimming goes by first arrival and not by last use.
        _summaryOrder.append(summary.jobId);
        _summaries.insert(summary.jobId, summary);
    } else {
        *it = summary;
    }
    // This may remove entries from _creates, so callers that await while walking the list have to
    // walk a copy.
    _retireResolvedCreates();
    // Set before trimming, so that the summary just taken in is not the one thrown out.
    _lastAcceptedJobId = summary.jobId;
    _trimSummaries();
}

// Drops creates that no longer need following. _currentCreate is left alone, so the views go on
// showing the last outcome.
void AuthoringContinuityController::_retireResolvedCreates()
{
    std::erase_if(_creates, [this](const std::shared_ptr<AuthoringCreateOperation> &operation) {
        const AuthoringCreateState state = operation->state();
        if (state.status == AuthoringCreateStatus::canceled || state.status == AuthoringCreateStatus::retained) {
            return true;
        }
        // An accepted create stays until its job is known to have ended; a missing summary is no
        // proof of that.
        if (state.status != AuthoringCreateStatus::accepted || !state.jobId) {
            return false;
        }
        const auto summary = _summaries.constFind(*state.jobId);
        return summary != _summaries.constEnd() && !summary->isActive();
    });
}

void AuthoringContinuityController::_trimSummaries()
{
    if (_summaries.size() <= summaryCacheLimit) {
        return;
    }
    // Collects the jobs that something still refers to: the viewed one, the newest, the decided
    // one, those of the recovery, those of pending operations and those whose quality is loading.
    QSet<QString> protectedIds;
    const auto protect = [&protectedIds](const std::optional<QString> &id) {
        if (id) {
            protectedIds.insert(*id);
        }
    };
    protect(_viewedJobId);
    protect(_lastAcceptedJobId);
    protect(_decisions->state().jobId);
    if (_recovery) {
        for (const AuthoringSummary &summary : _recovery->summaries()) {
            protectedIds.insert(summary.jobId);
        }
    }
    for (const auto &operation : _creates) {
        if (_createPending(*operation)) {
            protect(operation->state().jobId);
        }
    }
    for (const auto &operation : _applies) {
        if (operation->state().pending()) {
            protect(operation->state().jobId);
        }
    }
    for (const QString &id : _qualityLoading) {
        protectedIds.insert(id);
    }
    // _removeSummary edits _summaryOrder, so the walk needs a copy. The copy also keeps the id
    // passed by reference valid during the removal.
    const QList<QString> order = _summaryOrder;
    for (const QString &id : order) {
        // With 35 summaries of which the two oldest are protected, the third, fourth and fifth go
        // and 32 remain.
        if (_summaries.size() <= summaryCacheLimit) {
            break;
        }
        if (!protectedIds.contains(id)) {
            _removeSummary(id);
        }
    }
}

void AuthoringContinuityController::_removeSummary(const QString &jobId)
{
    // Whatever is kept per job leaves with its summary, so that an id returning later starts
    // without old marks. Loading marks need no removal here, since trimming spares those jobs.
    _summaries.remove(jobId);
    _summaryOrder.removeOne(jobId);
    _unsupportedRevisions.remove(jobId);
    _qualityViews.remove(jobId);
    _qualityFailed.remove(jobId);
}

// ---- failures and change publication ---------------------------------------------------------

void AuthoringContinuityController::_failed(std::exception_ptr error)
{
    if (_disposed) {
        return;
    }
    // Keeps just the kind of the last failure. While it is set, _schedule goes on polling.
    _failure = authoringFailureKind(error);
    if (authoringAccessRevoked(error)) {
        _revokeAuthoringAccess();
    }
}

void AuthoringContinuityController::_forgetReads()
{
    // Clears what was read from the service. Journaled operations and the status fields are not
    // included; the callers treat those differently.
    _availability.reset();
    _availabilityReadAt.reset();
    _recovery.reset();
    _summaries.clear();
    _summaryOrder.clear();
    _unsupportedRevisions.clear();
    _qualityViews.clear();
    _qualityLoading.clear();
    _qualityFailed.clear();
    _lastAcceptedJobId.reset();
    _viewedJobId.reset();
}

void AuthoringContinuityController::_revokeAuthoringAccess()
{
    // Raised first, so _canRead and the checks built on it fail before anything is cleared.
    // setIdentity lowers it again.
    _accessRevoked = true;
    _forgetReads();
    // Set after the reads are forgotten, so the views show a refusal and not an empty list of
    // tasks.
    _recoveryStatus = AuthoringReadStatus::failed;
    _recoveryFailure = AuthoringContinuityFailure::forbidden;
    _binding->invalidate(false);
    _invalidateRefresh();
    // The operations stay in their lists but are cut loose, which keeps a late answer from
    // bringing data back.
    _orphanOperations();
}

void AuthoringContinuityController::_orphanOperations()
{
    for (const auto &operation : _creates) {
        operation->orphan();
    }
    for (const auto &operation : _applies) {
        operation->orphan();
    }
    // The current ones may have left the maps already.
    if (_currentCreate) {
        // An operation that is both listed and current is reached twice, so orphan has to bear a
        // second call.
        _currentCreate->orphan();
    }
    if (_currentApply) {
        _currentApply->orphan();
    }
}

void AuthoringContinuityController::_invalidateRefresh()
{
    // True means that a refresh was running and its apply went back to needed, which the views
    // have to learn.
    if (_refreshFlight->invalidate()) {
        _changed();
    }
}

void AuthoringContinuityController::_replaceRecoveryFlight()
{
    // The old run is not stopped, only let go: the next _recover starts its own, and the raised
    // epoch keeps the old one from clearing the new one's flag.
    _recoveryFlight.reset();
    ++_recoveryFlightEpoch;
}

void AuthoringContinuityController::_changed()
{
    if (_disposed) {
        return;
    }
    // Callers need not know whether they altered something visible; an equal record ends the call
    // without a signal.
    QByteArray snapshot = _snapshot();
    if (snapshot == _published) {
        return;
    }
    // Stored before the signal, so a listener that calls back into the controller is compared with
    // the new record and does not set off the same signal again.
    _published = std::move(snapshot);
    emit changed();
}

QByteArray AuthoringContinuityController::_snapshot() const
{
    // Read once, so that the flags derived from time agree with each other within one record.
    const AuthoringInstant now = serverNow();
    Snapshot out;
    out << static_cast<std::int64_t>(_identityGeneration) << static_cast<std::int64_t>(_activityGeneration) << _actorId
        << _islandId << _foreground << _accessRevoked;
    // The port's address stands for the runtime itself: another runtime with equal versions still
    // counts as a change.
    out << static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(_binding->port().get()))
        << static_cast<std::int64_t>(_binding->viewGeneration()) << _binding->sceneVersion()
        << _binding->planRevision() << _binding->isOpen();
    out << _viewedJobId << _failure << _availabilityStatus << _recoveryStatus << _availabilityFailure
        << _recoveryFailure << availabilityStale();
    writeState(out, createState());
    writeState(out, applyState());
    const AuthoringDecisionState decision = decisionState();
    out << decision.status << decision.intent << decision.jobId << decision.revision;
    if (_recovery) {
        out << true << (_recovery->runningJob ? std::optional<QString>(_recovery->runningJob->jobId) : std::nullopt)
            << (_recovery->latestOutcome ? std::optional<QString>(_recovery->latestOutcome->jobId) : std::nullopt)
            << static_cast<std::int64_t>(_recovery->pendingCandidates.size());
        for (const AuthoringSummary &summary : _recovery->summaries()) {
            out << summary.jobId;
        }
    } else {
        out << false;
    }
    if (_availability) {
        const AuthoringAvailability &a = *_availability;
        out << true << a.state << a.wholeIslandAllowed << a.localAllowed << a.wholeIsland.allowed << a.wholeIsland.block
            << a.local.allowed << a.local.block << a.running << a.wholeAccountReserved
            << static_cast<std::int64_t>(a.pendingCandidates) << static_cast<std::int64_t>(a.occupiedSlots);
        writeBucket(out, a.wholeStarter, now);
        writeBucket(out, a.wholeMonthly, now);
        writeBucket(out, a.localDaily, now);
    } else {
        out << false;
    }
    out << _lastAcceptedJobId;
    // Sorted so that equal contents give equal bytes whatever order the container yields its keys
    // in.
    QStringList ids = _summaries.keys();
    ids.sort();
    for (const QString &id : ids) {
        const AuthoringSummary &summary = _summaries[id];
        writeSummary(out, summary);
        // These flags can flip by the passing of time alone. They are written out so that the next
        // _changed publishes an expiry although the summary is the same.
        out << summary.canPreviewAt(now) << summary.canApplyAt(now) << (now >= summary.deadlineAt)
            << (_unsupportedRevisions.contains(id) ? std::optional<std::int64_t>(_unsupportedRevisions[id]) : std::nullopt);
    }
    for (const auto &operation : _creates) {
        writeState(out, operation->state());
    }
    for (const auto &operation : _applies) {
        writeState(out, operation->state());
    }
    // Sets have no order of their own, so both are sorted before they are written.
    QStringList loading(_qualityLoading.begin(), _qualityLoading.end());
    QStringList failed(_qualityFailed.begin(), _qualityFailed.end());
    loading.sort();
    failed.sort();
    out << loading << failed;
    QStringList viewIds = _qualityViews.keys();
    viewIds.sort();
    for (const QString &id : viewIds) {
        const AuthoringQualityView &view = _qualityViews[id];
        // The number of issues precedes them, which marks where one job's view ends and the next
        // begins.
        out << view.jobId << view.state << view.rejectionCode << view.hardGateFailures
            << static_cast<std::int64_t>(view.issues.size());
        for (const AuthoringQualityIssue &issue : view.issues) {
            out << issue.category << issue.verdict << issue.code << issue.targetKind << issue.targetRef;
            if (issue.box) {
                for (const int corner : *issue.box) {
                    out << static_cast<std::int64_t>(corner);
                }
            }
        }
    }
    return std::move(out).bytes();
}

// ---- operations ------------------------------------------------------------------------------

AuthoringContinuityController::Check AuthoringContinuityController::_currentCheck() const
{
    // The check holds the controller weakly and the two generations by value, so it can be called
    // after the controller is gone and then returns false.
    const QPointer<const AuthoringContinuityController> self(this);
    const quint64 identity = _identityGeneration;
    const quint64 activity = _activityGeneration;
    return [self, identity, activity] {
        return self && self->_canRead() && self->_identityGeneration == identity &&
               self->_activityGeneration == activity;
    };
}

// Bundles what an operation needs so that it does not have to know the controller. The callbacks
// hold a weak pointer and do nothing once the controller is gone.
AuthoringOperationContext AuthoringContinuityController::_context()
{
    const QPointer<AuthoringContinuityController> self(this);
    const quint64 identity = _identityGeneration;
    AuthoringOperationContext context;
    // Copied now, so the operation keeps writing for the identity it was made under.
    context.actorId = _actorId.value_or(QString());
    context.islandId = _islandId.value_or(QString());
    context.repository = _deps.repository;
    context.journal = _deps.journal;
    context.scheduler = _deps.scheduler;
    // Looser than _currentCheck: neither foreground nor activity is asked, because a write that
    // has been sent must be settled even when the user looks away. Lost access is handled by
    // orphaning.
    context.isCurrent = [self, identity] {
        return self && !self->_disposed && self->_actorId && self->_islandId && self->_identityGeneration == identity;
    };
    context.changed = [self] {
        if (self) {
            self->_changed();
        }
    };
    context.acceptSummary = [self](const AuthoringSummary &summary) {
        if (self) {
            self->_acceptSummary(summary);
        }
    };
    context.failed = [self](std::exception_ptr error) {
        if (self) {
            self->_failed(std::move(error));
        }
    };
    return context;
}

AuthoringJournalEntry AuthoringContinuityController::_entry(AuthoringJournalKind kind, const QString &operationId,
                                                            std::optional<QString> jobId,
                                                            std::optional<std::int64_t> expectedRevision) const
{
    AuthoringJournalEntry entry;
    entry.kind = kind;
    entry.operationId = operationId;
    entry.jobId = std::move(jobId);
    entry.expectedRevision = expectedRevision;
    // The versions of the runtime bound at this moment, so the entry has to be built before any
    // wait that could bind another one.
    entry.expectedSceneVersion = _binding->sceneVersion();
    entry.expectedPlanRevision = _binding->planRevision();
    entry.createdAt = _localNow();
    return entry;
}

// A repeated id would let two operations share one journal entry and key, so it is refused. The id
// is not recorded here; the caller does that when it uses it.
std::optional<QString> AuthoringContinuityController::_newOperationId()
{
    const QString id = _deps.newOperationId();
    if (_usedOperationIds.contains(id)) {
        return std::nullopt;
    }
    return id;
}

std::shared_ptr<AuthoringCreateOperation> AuthoringContinuityController::_createOperation(const QString &operationId) const
{
    // A linear search by operation id; null tells _restoreEntry that the operation is not held
    // yet.
    for (const auto &operation : _creates) {
        if (operation->operationId() == operationId) {
            return operation;
        }
    }
    return nullptr;
}

std::shared_ptr<AuthoringApplyOperation> AuthoringContinuityController::_applyOperation(const QString &operationId) const
{
    for (const auto &operation : _applies) {
        if (operation->operationId() == operationId) {
            return operation;
        }
    }
    return nullptr;
}

void AuthoringContinuityController::_restoreEntry(const AuthoringJournalEntry &entry)
{
    // Ids from earlier runs are taken too, which keeps _newOperationId from handing them out
    // again.
    _usedOperationIds.insert(entry.operationId);
    switch (entry.kind) {
    case AuthoringJournalKind::cancelJob:
    case AuthoringJournalKind::discard:
        _decisions->restore(entry);
        break;
    case AuthoringJournalKind::apply:
        // An apply without a job id cannot be restored, as the operation's jobId() dereferences
        // it.
        if (entry.jobId && !_applyOperation(entry.operationId)) {
            // Built without a request, since the entry does not hold one: the outcome can be
            // looked up, but nothing can be sent until the user saves again.
            auto operation = std::make_shared<AuthoringApplyOperation>(_context(), entry);
            _applies.push_back(operation);
            // A restored operation does not push aside one that is already current, such as one
            // the user has just started. Among restored ones the first entry wins.
            if (!_currentApply) {
                _currentApply = operation;
            }
        }
        break;
    case AuthoringJournalKind::create:
    // The withdrawal of a create request is a stage of that create, so both kinds come back as the
    // same type of operation.
    case AuthoringJournalKind::cancelRequest:
        if (!_createOperation(entry.operationId)) {
            auto operation = std::make_shared<AuthoringCreateOperation>(_context(), entry);
            _creates.push_back(operation);
            if (!_currentCreate) {
                _currentCreate = operation;
            }
        }
        break;
    }
}

// Decides after each pass and command whether another poll is due. The poll runs _recoveryRun,
// whose end comes back here, so the chain lasts until nothing needs it any more.
void AuthoringContinuityController::_schedule()
{
    // Done first, so that creates whose job has ended do not count as a reason to poll.
    _retireResolvedCreates();
    if (!_canRead()) {
        _poll.cancel();
        return;
    }
    const bool running = _recovery && _recovery->runningJob;
    const bool createPending = std::any_of(_creates.begin(), _creates.end(),
                                           [this](const auto &operation) { return _createPending(*operation); });
    const bool applyPending =
        std::any_of(_applies.begin(), _applies.end(), [](const auto &operation) { return operation->state().pending(); });
    // Either something is still moving on the service or the last read or command failed; a
    // successful recovery clears _failure and lets the polling end.
    const bool needed = running || createPending || applyPending || _failure ||
                        _availabilityStatus == AuthoringReadStatus::failed ||
                        _recoveryStatus == AuthoringReadStatus::failed;
    if (!needed) {
        _poll.cancel(true);
        return;
    }
    const QPointer<AuthoringContinuityController> self(this);
    // The weak pointer covers a timer that fires after the controller is gone.
    _poll.next([self] {
        if (self) {
            (void)self->_recover(true);
        }
    });
}

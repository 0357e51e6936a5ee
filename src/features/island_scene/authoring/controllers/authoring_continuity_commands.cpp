// The continuity controller's recoveries and commands (the reads, the write-ahead operations and
// the runtime views); its state, cache and change publication are in
// authoring_continuity_controller.cpp.

#include "features/island_scene/authoring/controllers/authoring_continuity_controller.h"

#include "base/async/outcome.h"
#include "base/async/timeout.h"
#include "features/island_scene/authoring/controllers/authoring_apply_operation.h"
#include "features/island_scene/authoring/controllers/authoring_create_operation.h"
#include "features/island_scene/authoring/controllers/authoring_decision_intents.h"
#include "features/island_scene/authoring/controllers/authoring_failures.h"
#include "features/island_scene/authoring/controllers/authoring_operation_context.h"
#include "features/island_scene/authoring/domain/authoring_workflow_repository.h"
#include "shared/errors/format_error.h"

#include <QPointer>

// ---- recovery --------------------------------------------------------------------------------

QCoro::Task<void> AuthoringContinuityController::recover()
{
    // A read asked for by hand. Unlike a poll it refreshes the availability whatever its age,
    // reads the journal again and shows the loading state.
    co_await _recover(false);
}

// Funnels reads through _recoveryFlight. Failures are captured by async::attempt instead of being
// thrown at the caller; they show in the availability and recovery status fields that the run
// itself sets.
QCoro::Task<void> AuthoringContinuityController::_recover(bool automatic)
{
    const QPointer<AuthoringContinuityController> self(this);
    if (!automatic && _automaticRecoveryRunning && _recoveryFlight.isRunning()) {
        // An explicit read asked during a poll runs once more after the poll.
        const quint64 identity = _identityGeneration;
        const quint64 activity = _activityGeneration;
        const async::SharedFuture<void> poll = *_recoveryFlight.running();
        // A poll that fails must not keep the explicit read from running, so its outcome is caught
        // and dropped.
        const auto polled = co_await async::attempt(poll);
        (void)polled;
        // The wait may outlast the controller, its identity or the workspace activity. The second
        // read is given up then, because the state it was asked for is gone.
        if (!self || !_canRead() || _identityGeneration != identity || _activityGeneration != activity) {
            co_return;
        }
    }
    const async::SharedFuture<void> flight =
        _recoveryFlight.run([self, automatic]() -> QCoro::Task<void> { return self->_recoveryRun(automatic); });
    const auto done = co_await async::attempt(flight);
    (void)done;
}

// One whole pass: show loading, restore journaled operations, start the service reads, wait for
// them, then let _schedule decide on the next poll. The journal comes first so that _readRecovery
// finds the restored operations in _creates and _applies and can reconcile them.
QCoro::Task<void> AuthoringContinuityController::_recoveryRun(bool automatic)
{
    const QPointer<AuthoringContinuityController> self(this);
    if (!_canRead()) {
        co_return;
    }
    // _replaceRecoveryFlight raises this number, which lets a run that has been replaced notice it
    // when it ends.
    const quint64 epoch = _recoveryFlightEpoch;
    _automaticRecoveryRunning = automatic;
    // This pass takes the place of a waiting poll; finish plans the next one.
    _poll.cancel();
    // Identity, actor and island are copied before the first co_await, since setIdentity can
    // change the members during any of the waits below.
    const quint64 identity = _identityGeneration;
    const QString actorId = *_actorId;
    const QString islandId = *_islandId;
    const Check current = _currentCheck();
    const auto finish = [self, epoch, identity] {
        if (!self) {
            return;
        }
        // A replaced run leaves the flag alone, because it then describes the run that took over.
        if (self->_recoveryFlightEpoch == epoch) {
            self->_automaticRecoveryRunning = false;
        }
        // Only the identity counts here: after a mere change of activity the poll must still be
        // planned, and _schedule checks for itself whether reading is allowed.
        if (self->_identityGeneration == identity) {
            self->_schedule();
        }
    };

    // A poll reuses a ready availability for a minute: one read 59,999 ms ago is kept, one read
    // 60,000 ms ago is read again.
    const bool readAvailability =
        !automatic || _availabilityStatus != AuthoringReadStatus::ready || availabilityStale();
    if (current()) {
        // The old answer is dropped before the new one is there, so generationBlock reports
        // checkingAvailability in the meantime.
        if (readAvailability) {
            _availability.reset();
            _availabilityReadAt.reset();
            _availabilityStatus = AuthoringReadStatus::loading;
            _availabilityFailure.reset();
        }
        if (!(automatic && _recoveryStatus == AuthoringReadStatus::ready)) {
            _recoveryStatus = AuthoringReadStatus::loading; // polls do not flicker
        }
        _recoveryFailure.reset();
        _changed();
    }

    // Polls read the journal until one read has come back ok; explicit reads do so each time.
    // Repeating it does not double creates or applies, as _restoreEntry skips operation ids it
    // already holds.
    if (!automatic || !_journalRestored) {
        const std::shared_ptr<AuthoringJournal> journal = _deps.journal;
        const auto read = co_await async::attempt(
            async::withTimeout(*_deps.scheduler, journal->read(actorId, islandId), authoringJournalStepLimit));
        if (!self) {
            co_return;
        }
        if (read.succeeded()) {
            // Entries of a former actor or island must not end up in the lists of the present one.
            if (!current()) {
                finish();
                co_return;
            }
            for (const AuthoringJournalEntry &entry : read.value().entries) {
                _restoreEntry(entry);
            }
            // A read that is not ok still restores the entries it brought, but leaves the flag
            // down so that the next poll tries again.
            _journalRestored = read.value().ok;
        }
        // A failed or slow journal read does not hold the service reads up; the next poll reads
        // the journal again.
    }

    // Both reads start together.
    std::optional<QCoro::Task<void>> availability;
    if (readAvailability) {
        availability.emplace(_readAvailability(islandId, current));
    }
    // A QCoro task starts running when it is called, so this request is on its way before the
    // availability is awaited below.
    QCoro::Task<void> recovery = _readRecovery(islandId, current);
    if (availability) {
        // Caught on its own, so that a failed availability read does not skip the wait for the
        // recovery.
        const auto read = co_await async::attempt(std::move(*availability));
        (void)read;
    }
    const auto read = co_await async::attempt(std::move(recovery));
    (void)read;
    if (self) {
        finish();
    }
}

// Records the outcome in the availability fields. An ordinary failure does not touch _failure;
// lost access does, and it also shuts down the parallel recovery read, whose check fails once
// _accessRevoked is set. The parameters are taken by value because they must live in the coroutine
// frame across the wait.
QCoro::Task<void> AuthoringContinuityController::_readAvailability(QString islandId, Check current)
{
    const QPointer<AuthoringContinuityController> self(this);
    const std::shared_ptr<AuthoringWorkflowRepository> repository = _deps.repository;
    const auto read = co_await async::attempt(repository->availability(islandId));
    // A late answer is dropped without a trace; whatever raised the generation has already dealt
    // with the status.
    if (!self || !current()) {
        co_return;
    }
    if (read.succeeded()) {
        _availability = read.value();
        // The age is measured on the monotonic clock, so setting the device's clock neither ages
        // nor refreshes the answer.
        _availabilityReadAt = _deps.scheduler->monotonicNow();
        _availabilityFailure.reset();
        _availabilityStatus = AuthoringReadStatus::ready;
    } else {
        // With the answer gone, generation stays blocked until a later read succeeds; the failed
        // status makes _schedule keep polling for it.
        _availability.reset();
        _availabilityReadAt.reset();
        _availabilityStatus = AuthoringReadStatus::failed;
        _availabilityFailure = authoringFailureKind(read.error());
        if (authoringAccessRevoked(read.error())) {
            _failure = AuthoringContinuityFailure::forbidden;
            _revokeAuthoringAccess();
        }
    }
    _changed();
}

// Takes in the service's view of the island and then settles the local operations against it. The
// order matters: summaries enter the cache first, because the decision and the accepted creates
// are judged by what the cache holds.
QCoro::Task<void> AuthoringContinuityController::_readRecovery(QString islandId, Check current)
{
    const QPointer<AuthoringContinuityController> self(this);
    const std::shared_ptr<AuthoringWorkflowRepository> repository = _deps.repository;
    const auto read = co_await async::attempt(repository->recovery(islandId));
    if (!self || !current()) {
        co_return;
    }
    if (read.failed()) {
        // The last recovery is kept on an ordinary failure, so known tasks stay visible. _failed
        // comes after the status is set because lost access overwrites the reason with forbidden.
        _recoveryStatus = AuthoringReadStatus::failed;
        _recoveryFailure = authoringFailureKind(read.error());
        _failed(read.error());
        _changed();
        co_return;
    }
    const AuthoringRecovery recovery = read.value();
    // A successful read clears the general failure too, which would otherwise keep _schedule
    // polling.
    _failure.reset();
    _recoveryFailure.reset();
    _recoveryStatus = AuthoringReadStatus::ready;
    // Server time minus device time. With the server at 12:00:05 and the device at 12:00:02 the
    // offset is +3 s, and serverNow adds it to later device readings.
    _serverClockOffset = recovery.serverTime.time_since_epoch() -
                         std::chrono::milliseconds(_deps.scheduler->wallNowMs());
    _recovery = recovery;
    for (const AuthoringSummary &summary : recovery.summaries()) {
        _acceptSummary(summary);
    }

    const std::shared_ptr<AuthoringDecisionIntents> decisions = _decisions;
    // Taken from the cache and not from the recovery, since _acceptSummary may have kept a newer
    // revision than this answer carries.
    const std::optional<AuthoringSummary> decided =
        decisions->state().jobId ? summaryFor(*decisions->state().jobId) : std::nullopt;
    const AuthoringOperationContext context = _context();
    // The local pointer keeps this object alive during the wait, as setIdentity may put a new one
    // in _decisions.
    co_await decisions->reconcile(context, decided);
    // Walked as a copy: accepting a summary can retire creates from _creates while an operation is
    // being awaited, which would invalidate the iteration.
    const std::vector<std::shared_ptr<AuthoringCreateOperation>> creates = _creates;
    for (const auto &operation : creates) {
        // Checked again before each operation, because every reconcile is a wait in which the
        // identity, the activity or the access can change.
        if (!self || !current()) {
            co_return;
        }
        co_await operation->reconcile(recovery, current);
    }
    // Copied for the same reason: setIdentity clears _applies, and a new apply can be appended to
    // it during a wait.
    const std::vector<std::shared_ptr<AuthoringApplyOperation>> applies = _applies;
    for (const auto &operation : applies) {
        if (!self || !current()) {
            co_return;
        }
        co_await operation->reconcile(recovery, current);
    }
    // An accepted job that ended before a recovery saw it is in no overview: its own read settles
    // it, so that its create stops counting as pending.
    for (const auto &operation : creates) {
        if (!self || !current()) {
            co_return;
        }
        const AuthoringCreateState state = operation->state();
        // What is left after this test is a create whose job id is known but whose summary is not
        // cached, the case in which _createPending would count it as queued without end.
        if (state.status != AuthoringCreateStatus::accepted || !state.jobId || _summaries.contains(*state.jobId)) {
            continue;
        }
        const auto read = co_await async::attempt(repository->checkJob(islandId, *state.jobId));
        // A failed read or an answer for another job changes nothing; the create stays pending and
        // the next poll asks again.
        if (self && current() && read.succeeded() && read.value().jobId == *state.jobId) {
            _acceptSummary(read.value());
        }
    }
    if (self) {
        _changed();
    }
}

// ---- create ----------------------------------------------------------------------------------

QCoro::Task<void> AuthoringContinuityController::createExplicit(AuthoringMode mode, QString prompt,
                                                                std::optional<AuthoringScope> scope)
{
    const QPointer<AuthoringContinuityController> self(this);
    // A stale availability would block generation, so it is read anew first. The check below then
    // judges the state as it is after the wait.
    if (_availabilityStatus == AuthoringReadStatus::ready && availabilityStale()) {
        co_await _recover(false);
        if (!self) {
            co_return;
        }
    }
    if (!canGenerate(mode, scope)) {
        co_return;
    }
    // No id means that the generator returned one already used here; nothing is started then.
    const std::optional<QString> id = _newOperationId();
    if (!id) {
        co_return;
    }
    std::shared_ptr<AuthoringCreateOperation> operation;
    try {
        // The scene version and plan revision are taken from the bound runtime at this moment. The
        // id is marked as used only after the request has been built, so a request that is refused
        // does not use it up.
        AuthoringCreateRequest request(*id, prompt, mode, scope, _binding->sceneVersion(), _binding->planRevision());
        _usedOperationIds.insert(*id);
        operation = std::make_shared<AuthoringCreateOperation>(_context(), _entry(AuthoringJournalKind::create, *id),
                                                               std::move(request));
        _creates.push_back(operation);
        // The current create is the one that retry, cancel and createState work on.
        _currentCreate = operation;
    } catch (...) {
        // Nothing has been sent at this point. The recorded failure makes _schedule start a poll,
        // and a later successful recovery clears it.
        _failed(std::current_exception());
        _changed();
        _schedule();
        co_return;
    }
    // The local shared pointer keeps the operation alive to its end, even if setIdentity empties
    // _creates meanwhile.
    co_await operation->sendExplicit();
    if (self) {
        _schedule();
    }
}

QCoro::Task<void> AuthoringContinuityController::retryCreateExplicit()
{
    // Goes on with the held operation under its own id; no second create is made.
    co_await _onCurrentCreate(&AuthoringCreateOperation::sendExplicit);
}

QCoro::Task<void> AuthoringContinuityController::cancelCreateExplicit()
{
    co_await _onCurrentCreate(&AuthoringCreateOperation::cancelExplicit);
}

// Runs one step of the current create, given as a member function pointer, so that retry and
// cancel share the same checks and the same follow-up. Without a current create it merely
// reschedules.
QCoro::Task<void> AuthoringContinuityController::_onCurrentCreate(QCoro::Task<void> (AuthoringCreateOperation::*step)())
{
    const QPointer<AuthoringContinuityController> self(this);
    if (!_canRead() || !_binding->isOpen()) {
        co_return;
    }
    // Held by a local pointer, as _currentCreate can be reset or replaced during the step.
    if (const std::shared_ptr<AuthoringCreateOperation> operation = _currentCreate) {
        co_await ((*operation).*step)();
    }
    if (self) {
        _schedule();
    }
}

// ---- apply -----------------------------------------------------------------------------------

QCoro::Task<void> AuthoringContinuityController::applyExplicit(bool acceptVisualWarnings, QString jobId,
                                                               QString previewToken)
{
    // Passes through its checks before anything is written, then takes one of two ways: a failed
    // apply of the same job is renewed under its own key, otherwise a new operation is made. A
    // check that fails ends the call silently.
    const QPointer<AuthoringContinuityController> self(this);
    const std::optional<AuthoringSummary> summary = summaryFor(jobId);
    // viewExplicit has marked this very revision as one that the runtime cannot show.
    if (candidateUnsupported(jobId)) {
        co_return;
    }
    // Whether the candidate can still be saved is judged by server time, so a device clock that is
    // wrong does not extend or cut its life.
    if (!_canRead() || !_binding->isOpen() || !_binding->port() || !summary ||
        !summary->canSaveAt(serverNow(), acceptVisualWarnings)) {
        co_return;
    }
    std::shared_ptr<AuthoringApplyOperation> failed;
    // Looks through the held applies for this job, those restored from the journal included. Only
    // failed ones leave the loop without ending the call.
    for (const auto &operation : _applies) {
        if (operation->jobId() != jobId) {
            continue;
        }
        if (operation->status() != AuthoringApplyStatus::failed) {
            co_return; // one apply per job and identity, whatever became of it
        }
        failed = operation;
    }
    for (const auto &operation : _creates) {
        if (operation->state().unresolved()) {
            co_return;
        }
    }
    // A candidate is applied only onto the exact scene it was authored for.
    if (_binding->sceneVersion() != summary->expectedSceneVersion ||
        _binding->planRevision() != summary->expectedPlanRevision) {
        co_return;
    }
    // The loop above has let through nothing but a failed apply, which is the state renewRequest
    // asks for.
    if (failed) {
        // Saved again after it failed: the same apply, under its own key.
        const auto renewed = async::attemptNow([&] {
            return failed->renewRequest(AuthoringApplyRequest(previewToken, acceptVisualWarnings,
                                                              summary->expectedSceneVersion,
                                                              summary->expectedPlanRevision));
        });
        // Building the request may throw; attemptNow turns that into a value, and the failed apply
        // is left as it was.
        if (renewed.failed()) {
            _failed(renewed.error());
            _changed();
            _schedule();
            co_return;
        }
        // Set before sending, because the refresh after a confirmation works on _currentApply.
        _currentApply = failed;
        co_await _sendApply(failed);
        if (self) {
            _schedule();
        }
        co_return;
    }
    const std::optional<QString> id = _newOperationId();
    if (!id) {
        co_return;
    }
    std::shared_ptr<AuthoringApplyOperation> operation;
    try {
        // As in createExplicit, the id counts as used only once the request has been accepted by
        // its constructor.
        AuthoringApplyRequest request(previewToken, acceptVisualWarnings, summary->expectedSceneVersion,
                                      summary->expectedPlanRevision);
        _usedOperationIds.insert(*id);
        operation = std::make_shared<AuthoringApplyOperation>(
            _context(), _entry(AuthoringJournalKind::apply, *id, jobId), std::move(request));
        _applies.push_back(operation);
        // From here on the operation is listed, so a second click for the same job ends in the
        // loop above instead of making another key.
        _currentApply = operation;
    } catch (...) {
        _failed(std::current_exception());
        _changed();
        _schedule(); // the failure keeps the poll going
        co_return;
    }
    co_await _sendApply(operation);
    if (self) {
        _schedule();
    }
}

// Sends the current apply again under its own key. One restored from the journal holds no request,
// so there is nothing to send for it; for one already confirmed the call comes down to the scene's
// refresh.
QCoro::Task<void> AuthoringContinuityController::retryApplyExplicit()
{
    const QPointer<AuthoringContinuityController> self(this);
    if (!_canRead() || !_binding->isOpen()) {
        co_return;
    }
    if (const std::shared_ptr<AuthoringApplyOperation> operation = _currentApply) {
        co_await _sendApply(operation);
    }
    if (self) {
        _schedule();
    }
}

// A confirmed apply is followed by the scene's refresh, while the identity it was sent for holds.
QCoro::Task<void> AuthoringContinuityController::_sendApply(std::shared_ptr<AuthoringApplyOperation> operation)
{
    const QPointer<AuthoringContinuityController> self(this);
    const quint64 identity = _identityGeneration;
    co_await operation->sendExplicit();
    // The activity is left out on purpose of this test: a workspace closed during the send does
    // not withhold the refresh of an island that has been changed.
    if (self && !_disposed && _identityGeneration == identity &&
        operation->status() == AuthoringApplyStatus::confirmed) {
        co_await refreshAppliedExplicit();
    }
}

// Refreshes the scene for the current apply. It can also be called by itself, for instance after
// an invalidation has put the refresh back to needed.
QCoro::Task<void> AuthoringContinuityController::refreshAppliedExplicit()
{
    const QPointer<AuthoringContinuityController> self(this);
    const std::shared_ptr<AuthoringApplyOperation> operation = _currentApply;
    const quint64 identity = _identityGeneration;
    const quint64 activity = _activityGeneration;
    // Comparing the operation as well makes the refresh of an earlier apply lose its standing once
    // another one becomes current.
    const std::function<bool()> current = [self, operation, identity, activity] {
        return self && self->_canRead() && self->_identityGeneration == identity &&
               self->_activityGeneration == activity && self->_currentApply == operation;
    };
    const std::function<void()> changed = [self] {
        if (self) {
            self->_changed();
        }
    };
    // Own copies of the flight and the callbacks' weak pointer let the refresh wind down even if
    // the controller is destroyed during it.
    const std::shared_ptr<AuthoringRefreshFlight> flight = _refreshFlight;
    co_await flight->run(_binding, changed, current, _islandId, operation, _deps.sceneRefresher);
}

// ---- runtime views ---------------------------------------------------------------------------

QCoro::Task<void> AuthoringContinuityController::viewExplicit(QString jobId)
{
    const QPointer<AuthoringContinuityController> self(this);
    const std::optional<AuthoringSummary> summary = summaryFor(jobId);
    const quint64 identity = _identityGeneration;
    const quint64 activity = _activityGeneration;
    // Taken before the checks and compared below, so a view that is still loading is no longer
    // current once a later one has moved the number on.
    const quint64 view = _binding->beginView();
    // A running refresh is abandoned even when the view is then refused; its apply goes back to
    // needed and can be refreshed later.
    _invalidateRefresh();
    if (!_canRead() || !summary || !summary->canPreviewAt(serverNow())) {
        co_return;
    }
    // Set before the wait, since it also protects this job's summary from being trimmed while the
    // candidate loads.
    _viewedJobId = jobId;
    _changed();
    const std::shared_ptr<AuthoringRuntimeBinding> binding = _binding;
    const std::function<bool()> current = [self, binding, identity, activity, view] {
        return self && self->_canRead() && self->_identityGeneration == identity &&
               self->_activityGeneration == activity && binding->viewGeneration() == view;
    };
    // Asks the cache at the time of the call, so the binding can see a revision that arrived after
    // the view was started.
    const std::function<std::optional<AuthoringSummary>()> latest = [self, jobId] {
        return self ? self->summaryFor(jobId) : std::nullopt;
    };
    const std::function<AuthoringInstant()> clock = [self] { return self ? self->serverNow() : AuthoringInstant(); };
    const auto shown = co_await async::attempt(
        binding->view(current, *_islandId, latest, _deps.repository, clock, *summary));
    // A view that was overtaken reports no failure, as the user is already looking at something
    // else.
    if (!self || shown.succeeded() || !current()) {
        co_return;
    }
    const std::optional<AuthoringSummary> cached = summaryFor(jobId);
    // The error belongs to the revision that was asked for. If revision 4 was loading and 5 has
    // arrived, a failure of 4 says nothing about what is now offered.
    if (!cached || cached->revision != summary->revision) {
        co_return;
    }
    _failed(shown.error());
    if (authoringFailureKind(shown.error()) == AuthoringContinuityFailure::unsupportedCandidate) {
        // Stored with the revision, so that the mark lapses by itself when a newer one comes in.
        _unsupportedRevisions.insert(jobId, summary->revision);
    }
    _changed();
}

QCoro::Task<void> AuthoringContinuityController::selectCurrentExplicit()
{
    co_await _selectCurrent();
}

// Leaves the viewed candidate and brings the current scene back. The entry check does not ask for
// foreground or access, so the viewed job is given up without them too.
QCoro::Task<void> AuthoringContinuityController::_selectCurrent()
{
    const QPointer<AuthoringContinuityController> self(this);
    const quint64 identity = _identityGeneration;
    const quint64 activity = _activityGeneration;
    if (_disposed || !_actorId || !_islandId || !_binding->isOpen()) {
        co_return;
    }
    _viewedJobId.reset();
    // Follows the reset because the viewed job was protected from trimming until then.
    _trimSummaries();
    _invalidateRefresh();
    const std::shared_ptr<AuthoringRuntimeBinding> binding = _binding;
    const std::function<bool()> current = [self, identity, activity] {
        return self && self->_canRead() && self->_identityGeneration == identity &&
               self->_activityGeneration == activity;
    };
    const auto restored = co_await async::attempt(binding->selectCurrent(current));
    if (!self || restored.succeeded()) {
        if (self) {
            _changed();
        }
        co_return;
    }
    // Repeats the entry check and adds the generations, so an error from a former identity or a
    // closed workspace is not shown.
    if (!_disposed && _actorId && _islandId && _identityGeneration == identity && _activityGeneration == activity) {
        _failed(restored.error());
        _changed();
    }
}

// ---- decisions -------------------------------------------------------------------------------

QCoro::Task<void> AuthoringContinuityController::cancelJobExplicit(QString jobId)
{
    // A cancel carries no revision: the job may move on while it runs, and the wish to stop it
    // still holds.
    co_await _runDecision(std::move(jobId), true, std::nullopt);
}

QCoro::Task<void> AuthoringContinuityController::discardExplicit(QString jobId, std::int64_t revision)
{
    // A discard names the revision the user saw, so that a candidate which has changed since is
    // not thrown away unseen.
    co_await _runDecision(std::move(jobId), false, revision);
}

// The common way of both decisions: check them against the cached summary, choose an operation id,
// then hand over to AuthoringDecisionIntents with callbacks that read the live state.
QCoro::Task<void> AuthoringContinuityController::_runDecision(QString jobId, bool cancel,
                                                              std::optional<std::int64_t> revision)
{
    const QPointer<AuthoringContinuityController> self(this);
    const std::optional<AuthoringSummary> summary = summaryFor(jobId);
    if (!_canRead() || !_binding->isOpen() || !summary) {
        co_return;
    }
    // A pending apply of any job holds decisions back, not just one of this job.
    for (const auto &operation : _applies) {
        if (operation->state().pending()) {
            co_return;
        }
    }
    if (cancel) {
        // The job must be active and the service must offer the action; either alone is not
        // enough.
        if (!summary->isActive() || !summary->actions.contains(AuthoringAction::cancel)) {
            co_return;
        }
    } else if (summary->revision != revision || !summary->canPreviewAt(serverNow()) ||
               !summary->actions.contains(AuthoringAction::discard)) {
        // A discard clicked at revision 3 while the cache holds 4 ends here. So does one without a
        // revision, as an empty optional equals no number.
        co_return;
    }
    const std::shared_ptr<AuthoringDecisionIntents> decisions = _decisions;
    const AuthoringDecisionIntent intent = cancel ? AuthoringDecisionIntent::cancel : AuthoringDecisionIntent::discard;
    // One decision at a time for the whole controller.
    if (decisions->busy()) {
        co_return;
    }
    // A decision whose outcome is unknown may be decided again by a new click: the same decision
    // is sent again under its operation id.
    std::optional<QString> id = decisions->unknownOperationFor(jobId, intent);
    if (!id) {
        id = _newOperationId();
    }
    if (!id) {
        co_return;
    }
    // For a repeated decision the id is in the set already and the insertion does nothing.
    _usedOperationIds.insert(*id);
    // The journal entry records the revision the decision was made on, next to the scene versions
    // filled in by _entry.
    const AuthoringJournalEntry entry = _entry(cancel ? AuthoringJournalKind::cancelJob : AuthoringJournalKind::discard,
                                               *id, jobId, summary->revision);
    const quint64 identity = _identityGeneration;
    const quint64 activity = _activityGeneration;
    // Stricter than the check of the reads: the workspace has to be open as well.
    const std::function<bool()> current = [self, identity, activity] {
        return self && self->_canRead() && self->_binding->isOpen() && self->_identityGeneration == identity &&
               self->_activityGeneration == activity;
    };
    const std::function<std::optional<AuthoringSummary>()> latest = [self, jobId] {
        return self ? self->summaryFor(jobId) : std::nullopt;
    };
    const std::function<AuthoringInstant()> clock = [self] { return self ? self->serverNow() : AuthoringInstant(); };
    const AuthoringOperationContext context = _context();
    co_await decisions->send(context, entry, intent, current, latest, clock, *summary);
    if (self) {
        _schedule();
    }
}

// Has the outcome of the held decision looked up, without making a new one.
QCoro::Task<void> AuthoringContinuityController::checkDecisionExplicit()
{
    const QPointer<AuthoringContinuityController> self(this);
    if (!_canRead() || !_binding->isOpen()) {
        co_return;
    }
    const std::shared_ptr<AuthoringDecisionIntents> decisions = _decisions;
    const std::optional<QString> jobId = decisions->state().jobId;
    const quint64 identity = _identityGeneration;
    const quint64 activity = _activityGeneration;
    const std::function<bool()> current = [self, identity, activity] {
        return self && self->_canRead() && self->_binding->isOpen() && self->_identityGeneration == identity &&
               self->_activityGeneration == activity;
    };
    // Without a decided job there is no summary to offer and the callback returns nothing.
    const std::function<std::optional<AuthoringSummary>()> latest = [self, jobId] {
        return self && jobId ? self->summaryFor(*jobId) : std::nullopt;
    };
    const AuthoringOperationContext context = _context();
    co_await decisions->check(context, current, latest);
    if (self) {
        _schedule();
    }
}

// ---- quality ---------------------------------------------------------------------------------

QCoro::Task<void> AuthoringContinuityController::loadQualityExplicit(QString jobId)
{
    const QPointer<AuthoringContinuityController> self(this);
    const std::optional<AuthoringSummary> summary = summaryFor(jobId);
    // The loading mark also keeps a second click from starting the same read twice.
    if (!_canRead() || !_binding->isOpen() || _qualityLoading.contains(jobId) || !summary) {
        co_return;
    }
    const AuthoringExecutionStatus status = summary->executionStatus;
    // Quality is read for jobs in these three states; for any other the call does nothing.
    if (status != AuthoringExecutionStatus::ready && status != AuthoringExecutionStatus::draft &&
        status != AuthoringExecutionStatus::failed) {
        co_return;
    }
    const quint64 identity = _identityGeneration;
    const quint64 activity = _activityGeneration;
    const std::int64_t revision = summary->revision;
    // Captures by reference, which holds because it is called only inside this coroutine. The weak
    // pointer is tested before the members are touched.
    const auto current = [&] {
        const std::optional<AuthoringSummary> cached = self ? summaryFor(jobId) : std::nullopt;
        return self && _canRead() && _identityGeneration == identity && _activityGeneration == activity && cached &&
               cached->revision == revision;
    };
    _qualityLoading.insert(jobId);
    _qualityFailed.remove(jobId);
    _changed();
    const std::shared_ptr<AuthoringWorkflowRepository> repository = _deps.repository;
    // The result is bound to the revision noted above: if the summary moves on during the read,
    // the answer is dropped.
    const auto read = co_await async::attempt(repository->quality(*_islandId, jobId));
    if (!self) {
        co_return;
    }
    if (current()) {
        if (read.succeeded() && read.value().jobId == jobId) {
            _qualityViews.insert(jobId, read.value());
        } else {
            // An answer for a different job is treated as malformed data and takes the same path
            // as a failed read.
            const std::exception_ptr error =
                read.succeeded() ? std::make_exception_ptr(FormatError(invalidDurableAuthoringDataMessage)) : read.error();
            _qualityFailed.insert(jobId);
            // An ordinary failure marks just this job. Only lost access becomes a general failure,
            // so a missing quality report does not set off polling.
            if (authoringAccessRevoked(error)) {
                _failed(error);
            }
        }
    }
    // Weaker than current() on purpose: a summary that has changed or gone must still end the
    // loading mark, whereas after an identity change the mark may belong to another read.
    if (_identityGeneration == identity && _activityGeneration == activity) {
        _qualityLoading.remove(jobId);
        // Trimmed after the mark is removed, because jobs that are loading are protected.
        _trimSummaries();
        _changed();
    }
}

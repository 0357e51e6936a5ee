/*
 * Holds the prompt, mode and scope being written and moves them between the panel, the continuity
 * controller and the draft store. An edit changes the fields, raises the input generation and
 * queues a draft request; one writer coroutine works off a single request slot, so the latest
 * request wins. Coroutines copy the identity and generation before a wait and give up if either
 * differs afterwards. Submission hands the input to the controller and then queues the draft's
 * removal, while a checkpoint waits for the writer and reads the store back to learn what the
 * device really holds.
 */
#include "features/island_scene/authoring/controllers/authoring_workspace.h"

#include "base/async/outcome.h"
#include "base/async/timeout.h"
#include "features/island_scene/authoring/controllers/authoring_continuity_controller.h"
#include "features/island_scene/authoring/domain/pending_island_scene_authoring_prompts.h"
#include "shared/json/json.h"

#include <QPointer>

namespace {

// These bound single steps, not a whole checkpoint. An edited prompt can need flush, read, second
// flush and second read: 2 + 1 + 2 + 1 = 6 s at the longest.
constexpr async::Millis checkpointFlushLimit{2000};
constexpr async::Millis checkpointReadLimit{1000};

// Two absent scopes are equal, one absent scope differs from any present one, and two present ones
// are compared by their JSON form.
bool sameScope(const std::optional<AuthoringScope> &a, const std::optional<AuthoringScope> &b)
{
    if (!a || !b) {
        return !a && !b;
    }
    return a->toJson() == b->toJson();
}

} // namespace

AuthoringWorkspace::AuthoringWorkspace(std::shared_ptr<AuthoringContinuityController> controller,
                                       std::shared_ptr<AuthoringInputDraftStore> store,
                                       std::shared_ptr<async::Scheduler> scheduler, QObject *parent)
    : QObject(parent)
    , _controller(std::move(controller))
    , _store(std::move(store))
    , _scheduler(std::move(scheduler))
{
}

AuthoringWorkspace::~AuthoringWorkspace()
{
    dispose();
}

void AuthoringWorkspace::_notify()
{
    if (!_disposed) {
        emit changed();
    }
}

void AuthoringWorkspace::_clearInput()
{
    // Touches neither the stored draft nor the generation: callers raise the generation themselves
    // and queue a removal when the draft has to go too.
    _prompt.clear();
    _mode = AuthoringMode::wholeIsland;
    _scope.reset();
    _edited = false;
    _restored = false;
    _draftFailure = false;
}

void AuthoringWorkspace::setIdentity(const std::optional<QString> &actorId, const std::optional<QString> &islandId)
{
    if (_disposed || (actorId == _actorId && islandId == _islandId)) {
        return;
    }
    _actorId = actorId;
    _islandId = islandId;
    _open = false;
    _clearInput();
    // Ends restores, consumptions and checkpoints begun for the old ids. No removal is queued, so
    // the old identity can find its draft again later.
    ++_inputGeneration;
    // The run for the old identity may still be waiting; letting go of it allows the next
    // recoverAndConsume() to start its own instead of joining that one.
    _consumeFlight.reset();
    _controller->setIdentity(actorId, islandId);
    _notify();
}

void AuthoringWorkspace::open()
{
    if (_disposed || !_actorId || !_islandId || _open) {
        return;
    }
    _open = true;
    // Raised before the restore receives it, so the restore starts with the current value and a
    // later keystroke or close makes its result outdated.
    ++_inputGeneration;
    _controller->openWorkspace();
    if (_prompt.isEmpty()) {
        (void)_restoreInputDraft(*_actorId, *_islandId, _inputGeneration);
    }
    _notify();
}

bool AuthoringWorkspace::hasInputAtRisk() const
{
    // An empty or already submitted input is never at risk. For the rest one obstacle is enough,
    // even when the last write succeeded.
    return hasUnsavedInput() &&
           (!_store || _draftFailure || !_actorId || !_islandId || !isValidDurableAuthoringPrompt(_prompt));
}

void AuthoringWorkspace::close(bool discardInput)
{
    if (_disposed) {
        return;
    }
    // Worked out before the fields change. Closing without discard while text is unsaved keeps
    // that text in memory and on the device, so opening again shows it without a restore.
    const bool dropInput = discardInput || !hasUnsavedInput();
    const bool wasOpen = _open;
    if (!wasOpen && !(discardInput && hasUnsavedInput())) {
        return;
    }
    _open = false;
    ++_inputGeneration;
    if (dropInput) {
        _removeCurrentInputDraft();
        _clearInput();
    }
    if (wasOpen) {
        _controller->closeWorkspace();
    }
    _notify();
}

void AuthoringWorkspace::setPrompt(const QString &text)
{
    if (!_open || _disposed || text == _prompt) {
        return;
    }
    _prompt = text;
    _edited = true;
    ++_inputGeneration;
    // Typed text no longer counts as restored. A mode change leaves this mark alone, since the
    // prompt is still the one from the device.
    _restored = false;
    _saveCurrentInputDraft();
    _notify();
}

void AuthoringWorkspace::setMode(AuthoringMode mode, std::optional<AuthoringScope> scope)
{
    if (!_open || _disposed) {
        return;
    }
    _mode = mode;
    if (mode == AuthoringMode::local) {
        _scope = std::move(scope);
    } else {
        // A scope belongs to local mode alone; dropping it here keeps a stale one out of the draft
        // and out of the next job.
        _scope.reset();
    }
    _edited = true;
    ++_inputGeneration;
    _saveCurrentInputDraft();
    _notify();
}

void AuthoringWorkspace::restoreInput(const QString &prompt, AuthoringMode mode, std::optional<AuthoringScope> scope)
{
    if (!_open || _disposed || hasUnsavedInput()) {
        return; // what the owner typed and has not submitted stays, here and on the device
    }
    _prompt = prompt;
    _mode = mode;
    _scope = mode == AuthoringMode::local ? std::move(scope) : std::nullopt;
    // The input now counts as submitted, so a plain close drops it and another previewed job may
    // replace it.
    _edited = false;
    _restored = false;
    ++_inputGeneration;
    _removeCurrentInputDraft(); // the job on the service holds this prompt now
    _notify();
}

QCoro::Task<void> AuthoringWorkspace::generateExplicit()
{
    const QPointer<AuthoringWorkspace> self(this);
    if (!_open || _disposed || !isValidDurableAuthoringPrompt(_prompt) || !_controller->canGenerate(_mode, _scope)) {
        co_return;
    }
    const std::optional<QString> actorId = _actorId;
    const std::optional<QString> islandId = _islandId;
    const quint64 generation = _inputGeneration;
    // Remembered to tell whether the call below submitted anything: a different operation id right
    // after it means a new operation was registered, the same id means none was yet.
    const std::optional<QString> createBefore = _controller->createState().operationId;
    const std::shared_ptr<AuthoringContinuityController> controller = _controller;
    _edited = false;
    // Its first synchronous part registers the operation, or waits for a fresh availability first.
    QCoro::Task<void> create = controller->createExplicit(_mode, _prompt, _scope);
    // The call can reach back into the workspace. If identity or input changed meanwhile, the
    // flags belong to newer input and must stay as they are.
    if (!_disposed && _actorId == actorId && _islandId == islandId && _inputGeneration == generation) {
        if (controller->createState().operationId == createBefore) {
            _edited = true; // nothing was submitted: the input and its draft stay
        } else {
            _restored = false;
            _removeCurrentInputDraft();
        }
        _notify();
    }
    // The task has been running since it was created; waiting comes last so that the flags and the
    // draft are settled before the long part of the creation.
    co_await std::move(create);
    (void)self;
}

QCoro::Task<void> AuthoringWorkspace::recoverAndConsume(std::shared_ptr<PendingIslandSceneAuthoringPrompts> pending)
{
    const QPointer<AuthoringWorkspace> self(this);
    // Calls made while a run is in progress share it, and with it the pending prompts passed by
    // the first caller. A failure is swallowed below, so callers just see completion.
    const async::SharedFuture<void> flight =
        _consumeFlight.run([self, pending]() -> QCoro::Task<void> { return self->_consume(pending); });
    const auto done = co_await async::attempt(flight);
    (void)done;
}

QCoro::Task<void> AuthoringWorkspace::_consume(std::shared_ptr<PendingIslandSceneAuthoringPrompts> pending)
{
    const QPointer<AuthoringWorkspace> self(this);
    // Taken before the recovery: if the owner types, opens or closes during that wait, the run
    // ends and the prompt left by island creation stays pending.
    const quint64 generation = _inputGeneration;
    if (_disposed || !_actorId || !_islandId) {
        co_return;
    }
    const QString actorId = *_actorId;
    const QString islandId = *_islandId;
    const std::shared_ptr<AuthoringContinuityController> controller = _controller;
    co_await controller->recover();
    if (!self || _disposed || _actorId != actorId || _islandId != islandId || _inputGeneration != generation ||
        !pending || !pending->hasFor(actorId, islandId)) {
        co_return;
    }
    const std::optional<AuthoringAvailability> &availability = controller->availability();
    const std::optional<AuthoringRecovery> &recovery = controller->recovery();
    // Decided before open() calls into the controller. One pending candidate still allows an
    // immediate start; with two, or with a running job, a failure or unknown availability, the
    // prompt is merely filled in.
    const bool startAtOnce = !controller->failure() && availability && availability->allows(AuthoringMode::wholeIsland) &&
                             recovery && !recovery->runningJob && recovery->pendingCandidates.size() < 2;
    open();
    if (startAtOnce) {
        if (const std::optional<QString> prompt = pending->take(actorId, islandId)) {
            // Needs the panel opened above, since setPrompt() ignores a closed one. It also raises
            // the generation, so a draft restore begun by open() cannot replace this prompt. If
            // generation is then refused, the text remains as unsaved input.
            setPrompt(*prompt);
            co_await generateExplicit();
        }
        co_return;
    }
    if (const std::optional<QString> prompt = pending->peek(actorId, islandId)) {
        setPrompt(*prompt); // for the owner to submit; it stays waiting
    }
}

// ---- the input draft -------------------------------------------------------------------------

void AuthoringWorkspace::_saveCurrentInputDraft()
{
    if (!_actorId || !_islandId) {
        return;
    }
    // Without a draft the request means removal. A prompt that cannot be stored therefore removes
    // the older draft, which would otherwise come back later as if it were the latest text.
    DraftRequest request{*_actorId, *_islandId, std::nullopt};
    if (isValidDurableAuthoringPrompt(_prompt)) {
        AuthoringInputDraft draft;
        draft.actorId = *_actorId;
        draft.islandId = *_islandId;
        draft.prompt = _prompt;
        draft.mode = _mode;
        draft.scope = _scope;
        draft.savedAt = AuthoringInstant(std::chrono::milliseconds(_scheduler->wallNowMs()));
        request.draft = std::move(draft);
    }
    _queueInputDraft(std::move(request));
}

void AuthoringWorkspace::_removeCurrentInputDraft()
{
    if (_actorId && _islandId) {
        _queueInputDraft(DraftRequest{*_actorId, *_islandId, std::nullopt});
    }
}

void AuthoringWorkspace::_queueInputDraft(DraftRequest request)
{
    if (!_store) {
        return;
    }
    // Replaces a request not yet taken. Three edits during one running write lead to one more
    // write, holding the third edit.
    _pendingDraft = std::move(request);
    if (_writer) {
        return; // the running writer takes the pending request when it loops
    }
    const async::SharedFuture<void> writer = async::SharedFuture<void>::fromTask(_writeInputDrafts());
    // The coroutine runs at once up to its first real wait; if it has already finished, there is
    // no writer to remember.
    if (writer.isReady()) {
        return;
    }
    _writer = writer;
    const QPointer<AuthoringWorkspace> self(this);
    writer.onSettled([self, writer] {
        if (!self) {
            return;
        }
        // Compares before resetting, so that a late callback cannot clear a newer writer.
        if (self->_writer && self->_writer->sameAs(writer)) {
            self->_writer.reset();
        }
        // A request can arrive after the loop's last look at the slot but before the writer counts
        // as settled. It was queued without a writer of its own, so it is started here.
        if (self->_pendingDraft && !self->_writer) {
            DraftRequest next = *std::exchange(self->_pendingDraft, std::nullopt);
            self->_queueInputDraft(std::move(next));
        }
    });
}

QCoro::Task<void> AuthoringWorkspace::_writeInputDrafts()
{
    const QPointer<AuthoringWorkspace> self(this);
    const std::shared_ptr<AuthoringInputDraftStore> store = _store;
    while (self && _pendingDraft) {
        // Emptied before the wait, so a request found in the slot afterwards is a new one and gets
        // its own turn.
        const DraftRequest request = *std::exchange(_pendingDraft, std::nullopt);
        bool failed = false;
        if (request.draft) {
            const AuthoringInputDraft draft = *request.draft;
            const auto written = co_await async::attempt(store->write(draft));
            failed = written.failed();
        } else {
            const std::optional<QString> island = request.islandId;
            const auto removed = co_await async::attempt(store->remove(request.actorId, island));
            failed = removed.failed();
        }
        // A disposed workspace still works off the waiting request, and only the failure flag and
        // signal are skipped. A destroyed one ends the loop at its condition.
        if (!self || _disposed) {
            continue;
        }
        // The outcome matters to the panel only if the same actor and island are still shown; an
        // unchanged flag sends no signal.
        if (_actorId == request.actorId && _islandId == request.islandId && failed != _draftFailure) {
            _draftFailure = failed;
            _notify();
        }
    }
}

QCoro::Task<void> AuthoringWorkspace::flushInputDraft()
{
    const QPointer<AuthoringWorkspace> self(this);
    // Loops because a new writer or removal can start during either wait. The futures are copied
    // first, as their settle callbacks reset the members. Failures are not reported here but
    // through the failure flag.
    while (self && (_writer || _actorRemoval)) {
        if (const std::optional<async::SharedFuture<void>> writer = _writer) {
            const auto done = co_await async::attempt(*writer);
            (void)done;
        }
        if (!self) {
            co_return;
        }
        if (const std::optional<async::SharedFuture<void>> removal = _actorRemoval) {
            const auto done = co_await async::attempt(*removal);
            (void)done;
        }
    }
}

QCoro::Task<void> AuthoringWorkspace::_restoreInputDraft(QString actorId, QString islandId, quint64 generation)
{
    const QPointer<AuthoringWorkspace> self(this);
    const std::shared_ptr<AuthoringInputDraftStore> store = _store;
    if (!store) {
        co_return;
    }
    // Also demands an empty prompt, so a restore never overwrites text that is already there.
    const auto current = [&] {
        return self && !_disposed && _open && _actorId == actorId && _islandId == islandId &&
               _inputGeneration == generation && _prompt.isEmpty();
    };
    // Lets queued requests finish before reading. After a discard and a quick reopen, the removal
    // is done first and the discarded text does not return.
    const auto flushed = co_await async::attempt(flushInputDraft());
    if (flushed.failed()) {
        if (current()) {
            _draftFailure = true;
            _notify();
        }
        co_return;
    }
    if (!current()) {
        co_return;
    }
    const auto read = co_await async::attempt(store->read(actorId, islandId));
    if (!current()) {
        co_return;
    }
    if (read.failed()) {
        _draftFailure = true;
        _notify();
        co_return;
    }
    const std::optional<AuthoringInputDraft> &draft = read.value();
    if (!draft || draft->actorId != actorId || draft->islandId != islandId) {
        co_return;
    }
    _prompt = draft->prompt;
    _mode = draft->mode;
    _scope = draft->scope;
    // Restored text counts as unsaved: it survives a plain close and is not overwritten by a
    // previewed job's input.
    _edited = true;
    _restored = true;
    _draftFailure = false;
    ++_inputGeneration;
    _notify();
}

void AuthoringWorkspace::discardActorInputDraft(const QString &actorId)
{
    if (!_store) {
        return;
    }
    // A waiting write for this actor would put the draft back after the removal. Another actor's
    // request stays in the slot.
    if (_pendingDraft && _pendingDraft->actorId == actorId) {
        _pendingDraft.reset();
    }
    const async::SharedFuture<void> removal =
        async::SharedFuture<void>::fromTask(_removeActorInputDraft(_store, actorId));
    if (removal.isReady()) {
        return;
    }
    _actorRemoval = removal;
    const QPointer<AuthoringWorkspace> self(this);
    removal.onSettled([self, removal] {
        // A second discard may have replaced the member meanwhile; its removal must stay visible
        // to flushInputDraft().
        if (self && self->_actorRemoval && self->_actorRemoval->sameAs(removal)) {
            self->_actorRemoval.reset();
        }
    });
}

QCoro::Task<void> AuthoringWorkspace::_removeActorInputDraft(std::shared_ptr<AuthoringInputDraftStore> store,
                                                             QString actorId)
{
    const QPointer<AuthoringWorkspace> self(this);
    // No island given means the actor's draft is removed whichever island it belongs to.
    const std::optional<QString> anyIsland;
    const auto removed = co_await async::attempt(store->remove(actorId, anyIsland));
    if (removed.failed() && self && !_disposed && _actorId == actorId) {
        _draftFailure = true;
        _notify();
    }
}

QCoro::Task<bool> AuthoringWorkspace::_inputMatchesStored(QString actorId, QString islandId, QString prompt,
                                                          AuthoringMode mode, std::optional<AuthoringScope> scope,
                                                          std::function<bool()> current)
{
    const std::shared_ptr<AuthoringInputDraftStore> store = _store;
    if (!store) {
        co_return false;
    }
    // A failed or late read is not turned into false here: it passes through _checkpoint() to
    // checkpointInputDraft(), which sets the failure flag.
    const async::SharedFuture<std::optional<AuthoringInputDraft>> read =
        async::withTimeout(*_scheduler, store->read(actorId, islandId), checkpointReadLimit);
    const std::optional<AuthoringInputDraft> draft = co_await read;
    if (!draft || !current()) {
        co_return false;
    }
    // Compares everything but the time of saving, so an unchanged draft written earlier still
    // matches.
    co_return draft->actorId == actorId && draft->islandId == islandId && draft->prompt == prompt &&
        draft->mode == mode && sameScope(draft->scope, scope);
}

QCoro::Task<bool> AuthoringWorkspace::checkpointInputDraft()
{
    const QPointer<AuthoringWorkspace> self(this);
    const std::optional<QString> actorId = _actorId;
    const std::optional<QString> islandId = _islandId;
    const quint64 generation = _inputGeneration;
    const std::function<bool()> current = [self, actorId, islandId, generation] {
        return self && !self->_disposed && self->_actorId == actorId && self->_islandId == islandId &&
               self->_inputGeneration == generation;
    };
    // Turns any failure or timeout inside the checkpoint into false. The flag is set only if the
    // input is still the one the checkpoint began with.
    const auto answer = co_await async::attempt(_checkpoint());
    if (answer.succeeded()) {
        co_return answer.value();
    }
    if (current()) {
        _draftFailure = true;
        _notify();
    }
    co_return false;
}

// Waits for running writes, then takes one of three ways: an edited prompt must be found in the
// store, unedited input needs no earlier failure, and an input edited to empty must have left no
// draft. A change of input or identity during a wait gives false, as the answer would describe old
// input.
QCoro::Task<bool> AuthoringWorkspace::_checkpoint()
{
    const QPointer<AuthoringWorkspace> self(this);
    const std::optional<QString> actorId = _actorId;
    const std::optional<QString> islandId = _islandId;
    const quint64 generation = _inputGeneration;
    const QString prompt = _prompt;
    const AuthoringMode mode = _mode;
    const std::optional<AuthoringScope> scope = _scope;
    const std::function<bool()> current = [self, actorId, islandId, generation] {
        return self && !self->_disposed && self->_actorId == actorId && self->_islandId == islandId &&
               self->_inputGeneration == generation;
    };
    const auto flush = [this] {
        return async::withTimeout(*_scheduler, flushInputDraft(), checkpointFlushLimit);
    };
    const auto matchesStored = [this, actorId, islandId, prompt, mode, scope, current]() -> QCoro::Task<bool> {
        if (!actorId || !islandId) {
            return []() -> QCoro::Task<bool> { co_return false; }();
        }
        return _inputMatchesStored(*actorId, *islandId, prompt, mode, scope, current);
    };

    const async::SharedFuture<void> firstFlush = flush();
    co_await firstFlush;
    if (!current()) {
        co_return false;
    }
    if (_edited && !_prompt.isEmpty()) {
        // After a known failure the first comparison is skipped and the draft is written again
        // straight away.
        if (!_draftFailure) {
            const bool stored = co_await matchesStored();
            if (stored) {
                co_return true;
            }
        }
        if (!current()) {
            co_return false;
        }
        // One more attempt, then a second comparison. A prompt that cannot be stored queues a
        // removal here, so the read finds nothing and the answer is false.
        _saveCurrentInputDraft();
        const async::SharedFuture<void> saved = flush();
        co_await saved;
        if (!current()) {
            co_return false;
        }
        bool result = false;
        if (!_draftFailure) {
            result = co_await matchesStored();
        }
        if (!current()) {
            co_return false;
        }
        _draftFailure = !result;
        _notify();
        co_return result;
    }
    // Nothing is waiting to be kept, but a failed write or removal still counts: a draft that
    // could not be removed after submission gives false.
    if (!_edited) {
        co_return !_draftFailure;
    }
    // Edited to an empty prompt: nothing may be left on the device.
    if (!_store || !actorId || !islandId) {
        co_return false;
    }
    // The earlier removal may have failed, so it is repeated; the writer clears the flag on
    // success, which the check after the flush relies on.
    if (_draftFailure) {
        _removeCurrentInputDraft();
        const async::SharedFuture<void> removed = flush();
        co_await removed;
        if (!current() || _draftFailure) {
            co_return false;
        }
    }
    const std::shared_ptr<AuthoringInputDraftStore> store = _store;
    const async::SharedFuture<std::optional<AuthoringInputDraft>> read =
        async::withTimeout(*_scheduler, store->read(*actorId, *islandId), checkpointReadLimit);
    const std::optional<AuthoringInputDraft> left = co_await read;
    // The store itself is asked, since a removal that reported no error is not yet proof that the
    // draft is gone.
    const bool answer = !left.has_value();
    if (!current()) {
        co_return false;
    }
    _draftFailure = !answer;
    _notify();
    co_return answer;
}

void AuthoringWorkspace::dispose()
{
    if (_disposed) {
        return;
    }
    // Set first, so that _notify() stays silent from here on. Clearing the input queues no
    // removal, so the stored draft outlives the workspace. A second call, such as the
    // destructor's, does nothing.
    _disposed = true;
    ++_inputGeneration;
    _open = false;
    _clearInput();
    disconnect(this, &AuthoringWorkspace::changed, nullptr, nullptr);
}

/*
 * Takes one create request from the journal to the service and on to an accepted, canceled or
 * retained end, or to an unknown outcome that can be looked up later. The two explicit entry
 * points run their private coroutines through single flights, while reconcile settles uncertain
 * states from a recovery read. Coroutines here suspend often, so they capture _generation first
 * and compare it after awaiting; cancel and orphan raise it, which makes older answers harmless.
 * The journal entry is written before the service is called and removed once the outcome is
 * settled.
 */
#include "features/island_scene/authoring/controllers/authoring_create_operation.h"

#include "base/async/outcome.h"
#include "features/island_scene/authoring/controllers/authoring_failures.h"
#include "features/island_scene/authoring/domain/authoring_workflow_repository.h"
#include "shared/errors/format_error.h"

// The status is derived from _entry, because the entry parameter has already been moved from. This
// relies on _entry being declared before _status in the class, since members are initialized in
// declaration order.
AuthoringCreateOperation::AuthoringCreateOperation(AuthoringOperationContext context, AuthoringJournalEntry entry,
                                                   std::optional<AuthoringCreateRequest> request)
    : _context(std::move(context))
    , _entry(std::move(entry))
    , _request(std::move(request))
    , _status(_entry.kind == AuthoringJournalKind::cancelRequest ? AuthoringCreateStatus::cancelUnknown
                                                                  : AuthoringCreateStatus::unknown)
{
}

AuthoringCreateState AuthoringCreateOperation::state() const
{
    AuthoringCreateState state;
    state.status = _status;
    state.operationId = _entry.operationId;
    // A receipt's job id wins over the journaled one, which may be empty for a create whose
    // acceptance was not yet known.
    state.jobId = _receipt ? std::optional<QString>(_receipt->jobId) : _entry.jobId;
    state.retryAvailable = _status == AuthoringCreateStatus::unknown && _request.has_value();
    return state;
}

void AuthoringCreateOperation::orphan()
{
    // A send that captured generation 0 finds 1 after this and drops its answer. The status stays
    // as it was.
    ++_generation;
    _request.reset();
}

QCoro::Task<void> AuthoringCreateOperation::sendExplicit()
{
    // Holds the operation alive across the suspensions, even if its owner lets go of it meanwhile.
    const auto self = shared_from_this();
    const async::SharedFuture<void> flight = _sendFlight.run([self] { return self->_send(); });
    // The outcome is dropped on purpose: _send has already reported failures through the context,
    // so callers need not catch anything.
    const auto done = co_await async::attempt(flight);
    (void)done;
}

QCoro::Task<void> AuthoringCreateOperation::_send()
{
    const auto self = shared_from_this();
    if (!_context.isCurrent() || !_request || !state().retryAvailable) {
        co_return;
    }
    const quint64 generation = _generation;
    _status = AuthoringCreateStatus::sending;
    _context.changed();

    const bool journaled = co_await _context.put(_entry);
    if (!journaled) {
        // A cancel during the journal write raises the generation and sets canceling, and a lookup
        // may have settled the operation. Falling back to unknown without these tests would
        // overwrite either result.
        if (_context.isCurrent() && _generation == generation && _status == AuthoringCreateStatus::sending) {
            _status = AuthoringCreateStatus::unknown; // never sent; the request is still held
            _context.changed();
        }
        co_return;
    }
    // The request can be gone after the await: cancel, orphan and a successful lookup all reset
    // it, and it is dereferenced next.
    if (!_context.isCurrent() || _generation != generation || !_request) {
        co_return;
    }
    // A local copy, since _request may be reset while the create call is suspended.
    const AuthoringCreateRequest request = *_request;
    const auto sent = co_await async::attempt(_context.repository->create(_context.islandId, request));
    std::exception_ptr error = sent.error();
    if (sent.succeeded()) {
        // The status is tested besides the generation because a reconcile begun before a retry
        // does not raise the generation. If its lookup finds the receipt first, the status is
        // already accepted and this answer has nothing to add.
        if (!_context.isCurrent() || _generation != generation || _status != AuthoringCreateStatus::sending) {
            co_return;
        }
        // A receipt counts only if it echoes the operation id. Any other one takes the failure
        // path below and leaves the outcome unknown.
        if (sent.value().clientRequestId == _entry.operationId) {
            _receipt = sent.value();
            _request.reset();
            _status = AuthoringCreateStatus::accepted;
            co_await _context.remove(_entry.operationId);
            if (_context.isCurrent() && _generation == generation) {
                _context.changed();
            }
            co_return;
        }
        error = std::make_exception_ptr(FormatError("Mismatched create receipt."));
    }
    if (_context.isCurrent() && _generation == generation && _status == AuthoringCreateStatus::sending) {
        _status = AuthoringCreateStatus::unknown; // the request stays held: "重试原请求" sends it again
        _context.failed(error);
        _context.changed();
    }
}

QCoro::Task<void> AuthoringCreateOperation::cancelExplicit()
{
    const auto self = shared_from_this();
    const async::SharedFuture<void> flight = _cancelFlight.run([self] { return self->_cancel(); });
    const auto done = co_await async::attempt(flight);
    (void)done;
}

QCoro::Task<void> AuthoringCreateOperation::_cancel()
{
    const auto self = shared_from_this();
    if (!_context.isCurrent() || _status == AuthoringCreateStatus::canceled ||
        _status == AuthoringCreateStatus::retained) {
        co_return;
    }
    // Example: the send holds generation 0 and this cancel makes it 1, so a late create receipt
    // fails the comparison and cannot turn canceling into accepted.
    const quint64 generation = ++_generation; // a send still in flight is orphaned
    const std::optional<QString> jobId = state().jobId;
    _request.reset();
    _status = AuthoringCreateStatus::canceling;
    // The cancel reuses the operation id and changes the kind, so after a restart the constructor
    // restores it as cancelUnknown instead of unknown.
    AuthoringJournalEntry cancel = _entry;
    cancel.kind = AuthoringJournalKind::cancelRequest;
    cancel.jobId = jobId;
    cancel.expectedRevision.reset();
    _entry = cancel;
    _context.changed();

    const bool journaled = co_await _context.put(cancel);
    if (!journaled) {
        // The service has not been asked yet. With cancelUnknown the user can cancel again, or the
        // next reconcile can look the request up.
        if (_context.isCurrent() && _generation == generation && _status == AuthoringCreateStatus::canceling) {
            _status = AuthoringCreateStatus::cancelUnknown;
            _context.changed();
        }
        co_return;
    }
    const auto sent = co_await async::attempt(_context.repository->cancelRequest(_context.islandId, _entry.operationId));
    if (!_context.isCurrent() || _generation != generation) {
        co_return;
    }
    std::exception_ptr error = sent.error();
    if (sent.succeeded()) {
        const AuthoringRequestCancellation &cancellation = sent.value();
        if (clientRequestIdOf(cancellation.receipt) == _entry.operationId) {
            // A weak pointer keeps the predicate from owning the operation; once the operation is
            // gone it simply answers false.
            const auto weak = weak_from_this();
            const std::function<bool()> current = [weak, generation] {
                const auto alive = weak.lock();
                return alive && alive->_context.isCurrent() && alive->_generation == generation;
            };
            co_await _resolveCancellation(cancellation.receipt, cancellation.job, current);
            co_return;
        }
        error = std::make_exception_ptr(FormatError("Mismatched cancellation."));
    }
    // No await lies between the generation check above and this line on the failure path, so the
    // status can be set without testing again.
    _status = AuthoringCreateStatus::cancelUnknown;
    _context.failed(error);
    _context.changed();
}

QCoro::Task<void> AuthoringCreateOperation::reconcile(AuthoringRecovery recovery, std::function<bool()> current)
{
    const auto self = shared_from_this();
    if (!_context.isCurrent() ||
        (_status != AuthoringCreateStatus::unknown && _status != AuthoringCreateStatus::cancelUnknown)) {
        co_return;
    }
    const quint64 generation = _generation;
    // Read before the lookup suspends. It decides how an accepted receipt is understood: it ends
    // an unknown create, but says nothing yet about whether a cancel took effect.
    const bool cancelling = _status == AuthoringCreateStatus::cancelUnknown;
    const auto lookup = co_await async::attempt(_context.repository->byRequest(_context.islandId, _entry.operationId));
    if (!_context.isCurrent() || _generation != generation || !current()) {
        co_return;
    }
    std::exception_ptr error = lookup.error();
    if (lookup.succeeded()) {
        const AuthoringCreateReceipt &receipt = lookup.value();
        if (clientRequestIdOf(receipt) == _entry.operationId) {
            const auto *accepted = std::get_if<AuthoringAcceptedReceipt>(&receipt);
            // A receipt that is not an accepted one goes the cancellation way even if no cancel
            // was asked for here.
            if (cancelling || !accepted) {
                std::optional<AuthoringSummary> summary;
                if (accepted) {
                    // Without a summary for the job, the optional stays empty and
                    // _resolveCancellation keeps the operation at cancelUnknown.
                    for (const AuthoringSummary &candidate : recovery.summaries()) {
                        if (candidate.jobId == accepted->jobId) {
                            summary = candidate;
                            break;
                        }
                    }
                }
                co_await _resolveCancellation(receipt, summary, current);
                co_return;
            }
            _receipt = *accepted;
            _request.reset();
            _status = AuthoringCreateStatus::accepted;
            co_await _context.remove(_entry.operationId);
            if (current()) {
                _context.changed();
            }
            co_return;
        }
        error = std::make_exception_ptr(FormatError("Mismatched request lookup."));
    }
    if (authoringRequestMissing(error)) {
        co_return; // the request never arrived, or is forgotten: asked again at the next recovery
    }
    _context.failed(error);
}

QCoro::Task<void> AuthoringCreateOperation::_resolveCancellation(AuthoringCreateReceipt receipt,
                                                                 std::optional<AuthoringSummary> summary,
                                                                 std::function<bool()> current)
{
    const auto self = shared_from_this();
    if (!current()) {
        co_return;
    }
    if (const auto *accepted = std::get_if<AuthoringAcceptedReceipt>(&receipt)) {
        // Stored before the summary is judged, so state() can give the job id even when the cancel
        // stays uncertain.
        _receipt = *accepted;
        // The summary must describe the very job of the receipt. The same job id with a different
        // deadline, for example, proves nothing, and the journal entry stays for a later lookup.
        if (!summary || summary->jobId != accepted->jobId || summary->acceptedAt != accepted->acceptedAt ||
            summary->deadlineAt != accepted->deadlineAt) {
            _status = AuthoringCreateStatus::cancelUnknown;
            _context.changed();
            co_return;
        }
        _context.acceptSummary(*summary);
        if (summary->isActive()) {
            _status = AuthoringCreateStatus::cancelUnknown; // the service has not finished cancelling
            _context.changed();
            co_return;
        }
        // A job that ended in some other way before the cancel took hold is retained, not
        // canceled.
        _status = summary->executionStatus == AuthoringExecutionStatus::canceled ? AuthoringCreateStatus::canceled
                                                                                 : AuthoringCreateStatus::retained;
    } else {
        _status = AuthoringCreateStatus::canceled;
    }
    // Reached only with a final status; the early returns above keep the journal entry so that a
    // restart can resume from it.
    _request.reset();
    co_await _context.remove(_entry.operationId);
    if (current()) {
        _context.changed();
    }
}

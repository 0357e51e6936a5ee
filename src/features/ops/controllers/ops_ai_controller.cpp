/*
 * Loads the AI usage tab's data and sends its quota writes as coroutines that read and write one
 * shared state. Starting a read that replaces others raises the generation, and after each await
 * the code checks that its own generation still counts before storing a result. A full load
 * fetches overview and users side by side, then the selected user's detail, then that user's
 * calls. A write needs a loaded detail first, since it takes its user and revision from there; it
 * then waits in the pending slot until it succeeds, fails for certain or is found in the change
 * history.
 */
#include "features/ops/controllers/ops_ai_controller.h"

#include "base/async/outcome.h"
#include "features/ops/domain/repositories/ops_ai_repository.h"

#include <QPointer>
#include <QTimeZone>

namespace {

// The failure code that makes retryPendingWrite read the selection again, because the revision the
// write was based on is outdated.
const QString kRevisionConflict = QStringLiteral("AI_QUOTA_REVISION_CONFLICT");

} // namespace

bool isUncertainOpsAiWriteFailure(const ApiFailure &failure)
{
    // These kinds count as uncertain whatever their status. For any other kind the status decides:
    // 408 keeps the write pending, while 409 lets retryPendingWrite empty the slot.
    switch (failure.kind()) {
    case ApiFailureKind::offline:
    case ApiFailureKind::server:
    case ApiFailureKind::invalidResponse: return true;
    default: return failure.status() == 408;
    }
}

// An empty std::function would throw when called, so a clock or id source left out is replaced
// here and later calls need no check.
OpsAiController::OpsAiController(std::shared_ptr<OpsAiRepository> repository, Clock clock, OperationIds operationIds)
    : _repository(std::move(repository)),
      _clock(clock ? std::move(clock) : Clock([] { return QDateTime::currentDateTimeUtc(); })),
      _operationIds(operationIds ? std::move(operationIds) : OperationIds(&newOpsAiOperationId))
{
}

OpsAiController::~OpsAiController() = default;

QString OpsAiController::isoUtc(const QDateTime &time)
{
    // The format writes no zone, so the time must be converted to UTC before the Z is appended:
    // 08:00 at UTC+8 becomes "T00:00:00.000Z".
    return time.toTimeZone(QTimeZone::utc()).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) + u'Z';
}

void OpsAiController::notify()
{
    if (!_disposed)
        emit changed();
}

QCoro::Task<void> OpsAiController::load()
{
    // The controller can be destroyed while this coroutine is suspended. The QPointer then turns
    // null, so it has to be tested after an await before any member is touched.
    QPointer<OpsAiController> self(this);
    const quint64 generation = ++_generation;
    _loadingGeneration = generation;
    _state.isLoading = true;
    notify();
    // Both tasks are created before either is awaited, so the two requests overlap instead of
    // running one after the other.
    QCoro::Task<void> overview = loadOverview(generation);
    QCoro::Task<void> users = loadUsers(generation);
    co_await std::move(overview);
    co_await std::move(users);
    if (!self || _disposed)
        co_return;
    // Example: this load is generation 5. If selectUser raises the counter to 6,
    // _loadingGeneration stays 5 and the flag is cleared here; if a search does, it becomes 6 and
    // the search clears the flag.
    if (_loadingGeneration == generation)
        _state.isLoading = false;
    // Newer work has taken over and reads the selection itself if it needs to, so this load only
    // announces the flag.
    if (generation != _generation) {
        notify();
        co_return;
    }
    notify();
    if (_state.selectedUserId)
        co_await loadSelection(generation);
}

// Stores the result without notifying; load does that once both of its reads are finished. A
// failure leaves the previous overview in place beside it.
QCoro::Task<void> OpsAiController::loadOverview(quint64 generation)
{
    QPointer<OpsAiController> self(this);
    // The local shared_ptr keeps the repository alive during the request even if the controller
    // goes away.
    const auto repository = _repository;
    auto outcome = co_await async::attempt<ApiFailure>(repository->overview(_state.from, _state.to));
    if (!self || !isCurrent(generation))
        co_return;
    if (const ApiFailure *failure = outcome.failure()) {
        _state.overviewFailure = *failure;
        co_return;
    }
    outcome.rethrowIfFailed();
    _state.overview = std::move(outcome).value();
    _state.overviewFailure = std::nullopt;
}

// Reads the first page, hence no cursor, and replaces the list. Like loadOverview it leaves the
// notification to its caller, here load or search.
QCoro::Task<void> OpsAiController::loadUsers(quint64 generation)
{
    QPointer<OpsAiController> self(this);
    const auto repository = _repository;
    auto outcome = co_await async::attempt<ApiFailure>(
        repository->users(_state.from, _state.query, _state.to, std::nullopt));
    if (!self || !isCurrent(generation))
        co_return;
    if (const ApiFailure *failure = outcome.failure()) {
        _state.usersFailure = *failure;
        co_return;
    }
    outcome.rethrowIfFailed();
    OpsAiPage<OpsAiUser> page = std::move(outcome).value();
    _state.users = std::move(page.items);
    _state.usersCursor = std::move(page.nextCursor);
    _state.usersFailure = std::nullopt;
}

QCoro::Task<void> OpsAiController::search(QString text)
{
    QPointer<OpsAiController> self(this);
    _state.query = text.trimmed();
    // The new generation makes pages still on their way for the old query fail isCurrent, so they
    // cannot mix with the new results.
    const quint64 generation = ++_generation;
    _loadingGeneration = generation;
    _state.users = {};
    _state.usersCursor = std::nullopt;
    _state.usersFailure = std::nullopt;
    _state.isLoading = true;
    notify();
    co_await loadUsers(generation);
    if (!self || _disposed)
        co_return;
    if (_loadingGeneration == generation) {
        _state.isLoading = false;
        notify();
    }
}

QCoro::Task<void> OpsAiController::loadMoreUsers()
{
    // Without a cursor there is no further page. The flag prevents a second request with the same
    // cursor, which would append the same page twice.
    if (!_state.usersCursor || _state.isLoadingMoreUsers)
        co_return;
    QPointer<OpsAiController> self(this);
    const auto repository = _repository;
    // The generation is read, not raised: the next page belongs to the current list and must not
    // cancel other reads.
    const quint64 generation = _generation;
    _state.isLoadingMoreUsers = true;
    notify();
    auto outcome = co_await async::attempt<ApiFailure>(
        repository->users(_state.from, _state.query, _state.to, _state.usersCursor));
    if (!self || _disposed)
        co_return;
    if (isCurrent(generation)) {
        if (const ApiFailure *failure = outcome.failure()) {
            // The cursor is kept on failure, so another call asks for the same page again.
            _state.usersFailure = *failure;
        } else if (outcome.succeeded()) {
            OpsAiPage<OpsAiUser> page = std::move(outcome).value();
            QList<OpsAiUser> users = _state.users;
            users.append(std::move(page.items));
            _state.users = std::move(users);
            _state.usersCursor = std::move(page.nextCursor);
            _state.usersFailure = std::nullopt;
        }
    }
    // Cleared even when the page was dropped as outdated, since the flag admits one request at a
    // time and no other call would reset it.
    _state.isLoadingMoreUsers = false;
    notify();
    // An error that is not an ApiFailure is passed on only now, after the flag has been reset.
    if (outcome.failedOtherwise())
        outcome.rethrowIfFailed();
}

QCoro::Task<void> OpsAiController::selectUser(std::optional<QString> userId)
{
    // Everything tied to the previous user goes before the read starts, so one user's detail or
    // calls never show under another.
    _state.selectedUserId = std::move(userId);
    _state.islandId = std::nullopt;
    _state.mode = std::nullopt;
    _state.outcome = std::nullopt;
    _state.detail = std::nullopt;
    _state.calls = {};
    _state.callsCursor = std::nullopt;
    const quint64 generation = ++_generation;
    // loadSelection returns at once without a user and would not notify, so the cleared state is
    // announced here.
    if (!_state.selectedUserId) {
        notify();
        co_return;
    }
    co_await loadSelection(generation);
}

QCoro::Task<void> OpsAiController::loadSelection(quint64 generation)
{
    if (!_state.selectedUserId)
        co_return;
    QPointer<OpsAiController> self(this);
    const auto repository = _repository;
    // Marks this read as the owner of isLoadingSelection. Clearing the selection raises
    // _generation but not this value, so the overtaken read still resets the flag.
    _selectionGeneration = generation;
    _state.isLoadingSelection = true;
    notify();
    auto outcome = co_await async::attempt<ApiFailure>(
        repository->user(*_state.selectedUserId, _state.islandId, _state.from, _state.to));
    if (!self || _disposed)
        co_return;
    if (isCurrent(generation)) {
        if (const ApiFailure *failure = outcome.failure()) {
            _state.detailFailure = *failure;
        } else if (outcome.succeeded()) {
            _state.detail = std::move(outcome).value();
            _state.detailFailure = std::nullopt;
            // Runs before the calls are loaded, so a pending write found in the history is settled
            // even if reading the calls then fails.
            confirmPendingFrom(*_state.detail);
            co_await loadCalls(generation);
            if (!self || _disposed)
                co_return;
        }
    }
    if (_selectionGeneration == generation)
        _state.isLoadingSelection = false;
    notify();
    if (outcome.failedOtherwise())
        outcome.rethrowIfFailed();
}

QCoro::Task<void> OpsAiController::loadCalls(quint64 generation)
{
    if (!_state.selectedUserId)
        co_return;
    QPointer<OpsAiController> self(this);
    const auto repository = _repository;
    // Dropping the cursor stops loadMoreCalls from starting on a list that is about to be
    // replaced.
    _state.callsCursor = std::nullopt;
    auto outcome = co_await async::attempt<ApiFailure>(repository->calls(*_state.selectedUserId, _state.from,
                                                                         _state.islandId, _state.mode, _state.outcome,
                                                                         _state.to, std::nullopt));
    if (!self || _disposed)
        co_return;
    if (const ApiFailure *failure = outcome.failure()) {
        if (isCurrent(generation))
            _state.callsFailure = *failure;
        notify();
        co_return;
    }
    outcome.rethrowIfFailed();
    if (!isCurrent(generation))
        co_return;
    OpsAiPage<OpsAiCall> page = std::move(outcome).value();
    _state.calls = std::move(page.items);
    _state.callsCursor = std::move(page.nextCursor);
    _state.callsFailure = std::nullopt;
    notify();
}

// Works like loadMoreUsers: one request at a time, the generation only read, and the page appended
// only if user, filters and window are unchanged.
QCoro::Task<void> OpsAiController::loadMoreCalls()
{
    if (!_state.selectedUserId || !_state.callsCursor || _state.isLoadingMoreCalls)
        co_return;
    QPointer<OpsAiController> self(this);
    const auto repository = _repository;
    const quint64 generation = _generation;
    _state.isLoadingMoreCalls = true;
    notify();
    auto outcome = co_await async::attempt<ApiFailure>(repository->calls(*_state.selectedUserId, _state.from,
                                                                         _state.islandId, _state.mode, _state.outcome,
                                                                         _state.to, _state.callsCursor));
    if (!self || _disposed)
        co_return;
    if (isCurrent(generation)) {
        if (const ApiFailure *failure = outcome.failure()) {
            _state.callsFailure = *failure;
        } else if (outcome.succeeded()) {
            OpsAiPage<OpsAiCall> page = std::move(outcome).value();
            QList<OpsAiCall> calls = _state.calls;
            calls.append(std::move(page.items));
            _state.calls = std::move(calls);
            _state.callsCursor = std::move(page.nextCursor);
            _state.callsFailure = std::nullopt;
        }
    }
    _state.isLoadingMoreCalls = false;
    notify();
    if (outcome.failedOtherwise())
        outcome.rethrowIfFailed();
}

QCoro::Task<void> OpsAiController::setWindow(std::optional<int> days)
{
    // Choosing the same window again does nothing, so its bounds do not move forward.
    if (days == _state.windowDays)
        co_return;
    _state.windowDays = days;
    if (days) {
        // One clock reading serves both bounds, so they lie exactly the window apart: 7 days give
        // 7 * 24 * 3600 = 604800 seconds.
        const QDateTime now = _clock();
        _state.to = isoUtc(now);
        _state.from = isoUtc(now.addSecs(-qint64(*days) * 24 * 3600));
    } else {
        _state.from = std::nullopt;
        _state.to = std::nullopt;
    }
    _state.overview = std::nullopt;
    _state.users = {};
    _state.detail = std::nullopt;
    _state.calls = {};
    _state.usersCursor = std::nullopt;
    _state.callsCursor = std::nullopt;
    co_await load();
}

QCoro::Task<void> OpsAiController::setIsland(std::optional<QString> islandId)
{
    _state.islandId = std::move(islandId);
    _state.detail = std::nullopt;
    _state.calls = {};
    _state.callsCursor = std::nullopt;
    const quint64 generation = ++_generation;
    co_await loadSelection(generation);
}

// The filters apply to the calls alone, so the detail stays and only loadCalls runs. It notifies
// when it ends, hence the notify before it to show the emptied list.
QCoro::Task<void> OpsAiController::setCallFilter(std::optional<QString> mode, std::optional<QString> outcome)
{
    _state.mode = std::move(mode);
    _state.outcome = std::move(outcome);
    _state.calls = {};
    _state.callsCursor = std::nullopt;
    const quint64 generation = ++_generation;
    notify();
    co_await loadCalls(generation);
}

// Leaves limits unset, which is what makes submit send a grant. User, revision and operation id
// are added by startWrite.
QCoro::Task<void> OpsAiController::grant(qint64 amount, std::optional<QString> islandId, QString kind, QString reason)
{
    OpsAiOperation operation;
    operation.kind = std::move(kind);
    operation.islandId = std::move(islandId);
    operation.amount = amount;
    operation.reason = reason.trimmed();
    return startWrite(std::move(operation));
}

QCoro::Task<void> OpsAiController::setQuota(OpsAiQuotaLimits limits, QString reason)
{
    OpsAiOperation operation;
    operation.limits = limits;
    operation.reason = reason.trimmed();
    return startWrite(std::move(operation));
}

QCoro::Task<void> OpsAiController::startWrite(OpsAiOperation operation)
{
    if (!_state.detail || _state.isWriting || _state.pendingWrite || _disposed)
        co_return;
    // User and revision come from the detail the operator saw, so a later change of selection
    // cannot redirect the write. The id is created once here and reused by each re-send.
    operation.userId = _state.detail->user.userId;
    operation.expectedRevision = _state.detail->user.policy.revision;
    operation.operationId = _operationIds();
    _state.pendingWrite = std::move(operation);
    co_await retryPendingWrite();
}

QCoro::Task<void> OpsAiController::retryPendingWrite()
{
    if (!_state.pendingWrite || _state.isWriting || _disposed)
        co_return;
    QPointer<OpsAiController> self(this);
    const auto repository = _repository;
    // A copy, because dispose or a confirmation from the history can empty the slot while the
    // request runs.
    const OpsAiOperation operation = *_state.pendingWrite;
    _state.isWriting = true;
    _state.writeFailure = std::nullopt;
    _state.notice = std::nullopt;
    notify();

    const auto outcome = co_await async::attempt<ApiFailure>(operation.submit(*repository));
    if (!self)
        co_return;
    if (_disposed) {
        _state.isWriting = false;
        co_return;
    }
    if (outcome.succeeded()) {
        // Emptied before the reload; otherwise loadSelection could find the operation in the
        // history and replace this notice with the other one.
        _state.pendingWrite = std::nullopt;
        _state.notice = QStringLiteral("额度操作已保存。");
        // isWriting stays set during the reload, so no new write starts from the old revision
        // meanwhile.
        co_await load();
        if (!self)
            co_return;
        _state.isWriting = false;
        notify();
        co_return;
    }
    const ApiFailure *failure = outcome.failure();
    // Neither success nor an ApiFailure: the flag is reset, the write stays pending, and the
    // rethrow leaves the function before the null pointer is used.
    if (!failure) {
        _state.isWriting = false;
        notify();
        outcome.rethrowIfFailed();
    }
    _state.writeFailure = *failure;
    if (!isUncertainOpsAiWriteFailure(*failure))
        _state.pendingWrite = std::nullopt;
    // Reads the detail again so that the next write carries the current revision. The conflicting
    // write has its old revision fixed and is not adjusted.
    if (failure->code() == kRevisionConflict) {
        const quint64 generation = ++_generation;
        co_await loadSelection(generation);
        if (!self)
            co_return;
    }
    _state.isWriting = false;
    notify();
}

void OpsAiController::confirmPendingFrom(const OpsAiUserDetail &detail)
{
    if (!_state.pendingWrite || _state.pendingWrite->userId != detail.user.userId)
        return;
    // Only a record with the same operation id and the result APPLIED settles the write; the same
    // id with another result leaves it pending.
    for (const OpsAiChange &change : detail.changes) {
        if (change.operationId == _state.pendingWrite->operationId && change.result == u"APPLIED") {
            _state.pendingWrite = std::nullopt;
            _state.writeFailure = std::nullopt;
            _state.notice = QStringLiteral("已从额度操作记录确认保存。");
            return;
        }
    }
}

QCoro::Task<void> OpsAiController::refreshPendingWrite()
{
    if (_state.isWriting || _disposed)
        co_return;
    QPointer<OpsAiController> self(this);
    const auto repository = _repository;
    // Copied before the load, which may itself confirm the write and empty the slot; stillPending
    // compares ids so that a different write is not mistaken for this one.
    const std::optional<OpsAiOperation> pending = _state.pendingWrite;
    co_await load();
    if (!self || _disposed || !pending)
        co_return;
    const auto stillPending = [&] {
        return _state.pendingWrite && _state.pendingWrite->operationId == pending->operationId;
    };
    // For the selected user, load has already gone through loadSelection and its check. For
    // another user the detail is read below, without filters, and used for the check alone, not
    // stored.
    if (!stillPending() || _state.selectedUserId == pending->userId)
        co_return;
    auto outcome = co_await async::attempt<ApiFailure>(
        repository->user(pending->userId, std::nullopt, std::nullopt, std::nullopt));
    if (!self || _disposed || !stillPending())
        co_return;
    if (const ApiFailure *failure = outcome.failure()) {
        _state.writeFailure = *failure;
        notify();
        co_return;
    }
    outcome.rethrowIfFailed();
    confirmPendingFrom(outcome.value());
    notify();
}

void OpsAiController::dispose()
{
    // Requests under way are not cancelled; the flag makes their results be dropped and silences
    // notify. A write already sent continues from its own copy.
    _disposed = true;
    ++_generation;
    _state.pendingWrite = std::nullopt;
}

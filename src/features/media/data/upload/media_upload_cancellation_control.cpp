// Server-side cancel of a recorded upload, the two-step publication and the update checkpoint.

#include "features/media/data/upload/media_upload_coordinator.h"

#include "base/async/outcome.h"
#include "base/async/timeout.h"
#include "base/log/safe_debug_log.h"
#include "core/network/api_access_token_supplier.h"
#include "features/media/data/datasources/media_upload_sessions_remote_data_source.h"
#include "features/media/data/upload/media_upload_failures.h"
#include "features/media/domain/media_upload_recovery_store.h"
#include "shared/errors/state_error.h"

using namespace MediaUploadFailures;

namespace {

bool isEnded(MediaUploadPhase phase)
{
    return phase == MediaUploadPhase::canceled || phase == MediaUploadPhase::expired || phase == MediaUploadPhase::bound;
}

// The vector is taken by value so that the coroutine owns the futures across its suspensions.
// Waiting in turn takes only as long as the slowest upload.
QCoro::Task<void> awaitAll(std::vector<async::SharedFuture<void>> futures)
{
    for (const auto &future : futures) {
        co_await future.whenSettled();
    }
}

QCoro::Task<void> sleepTask(std::shared_ptr<async::Scheduler> scheduler, async::Millis delay)
{
    co_await scheduler->sleep(delay);
}

} // namespace

// Waits for work no longer than the time left until an absolute deadline, so several waits in a
// row share one window: with a deadline of 10000 and the clock at 9400, 600 is left. At or past
// the deadline it throws cancelPending() without waiting.
template <typename T>
QCoro::Task<T> MediaUploadCoordinator::cancelBounded(async::SharedFuture<T> work, async::Millis deadline)
{
    const auto scheduler = _scheduler;
    const async::Millis left = deadline - scheduler->monotonicNow();
    if (left <= async::Millis(0)) {
        throw cancelPending();
    }
    const std::function<std::exception_ptr()> onTimeout = [] { return std::make_exception_ptr(cancelPending()); };
    auto bounded = async::withTimeout<T>(*scheduler, std::move(work), left, onTimeout);
    if constexpr (std::is_void_v<T>) {
        co_await bounded;
    } else {
        co_return co_await bounded;
    }
}

// An ended record needs nothing, and one without an asset id is dropped locally with no request;
// otherwise the session is looked up and cancelled at the service. cancelPending() means that the
// outcome is not known yet, so the file is kept.
QCoro::Task<void> MediaUploadCoordinator::cancelUpload(MediaUploadRecovery recovery)
{
    auto self = shared_from_this();
    rejectPublished(recovery);
    const QString A = account();
    const quint64 G = _generation;
    check(recovery.accountId, G);
    if (isEnded(recovery.phase)) {
        co_return;
    }
    const auto store = _store;
    if (!recovery.hasAssetId()) {
        if (recovery.preparationUnconfirmed) {
            throw cancelPending(); // the service may hold the asset already
        }
        co_await store->remove(A, recovery.intentKey);
        _unconfirmedRecords.erase(std::make_pair(A, recovery.intentKey));
        co_await disposeOwnedFile(recovery);
        co_return;
    }

    if (auto running = _activeUploads.find(recovery.intentKey); running != _activeUploads.end()) {
        running.value()->cancel();
    }
    // The running upload is stopped and cancelRequested is saved before the service is asked, so
    // the wish to cancel is on record if the steps below fail. The record is shared because
    // cancelExact() may hand it to a task that outlives this call.
    auto record = std::make_shared<MediaUploadRecovery>(recovery);
    record->phase = MediaUploadPhase::cancelRequested;
    co_await saveRecovery(*record);
    const async::Millis deadline = _scheduler->monotonicNow() + cancelWindow;
    std::optional<async::SharedFuture<MediaUploadSessionDto>> startInFlight;
    if (auto found = _sessionStarts.find(std::make_pair(A, record->assetId)); found != _sessionStarts.end()) {
        startInFlight = found->second;
    }
    const auto sessions = _sessions;
    // Up to three lookups, with pauses of 100 and 200 between them. A known session id goes
    // straight to cancelExact(). If a start was in flight, a first not-found answer proves
    // nothing, so the start is awaited and the session looked up again; a second not-found then
    // ends the upload as canceled.
    for (int attempt = 0; attempt <= 2; ++attempt) {
        check(A, G);
        if (record->sessionId) {
            co_await cancelExact(record, A, G, deadline);
            co_return;
        }
        const auto readSession = [&]() -> QCoro::Task<void> {
            auto read = async::SharedFuture<MediaUploadSessionDto>::fromTask(sessions->read(record->assetId, auth(A, G)));
            const MediaUploadSessionDto answer = co_await cancelBounded(read, deadline);
            check(A, G);
            co_await rememberSessionReceipt(record, answer);
        };
        const auto sessionRead = co_await async::attempt<ApiFailure>(async::invokeTask(readSession));
        const ApiFailure *readFailure = sessionRead.failure();
        const bool notFound = readFailure && readFailure->code() == u"MEDIA_UPLOAD_SESSION_NOT_FOUND";
        // Not found is an answer that the steps below handle; another API failure is thrown on and
        // ends this cancel.
        if (!notFound) {
            sessionRead.rethrowIfFailed();
        }
        if (notFound && attempt == 0 && startInFlight) {
            const auto started = co_await async::attempt(cancelBounded(*startInFlight, deadline));
            if (started.failed()) {
                safeDebugLog("media-upload-cancel-start", started.error());
            }
            check(A, G);
        }
        check(A, G);
        if (isEnded(record->phase)) {
            co_return;
        }
        if (record->sessionId) {
            co_await cancelExact(record, A, G, deadline);
            co_return;
        }
        if (notFound && !(attempt == 0 && startInFlight)) {
            // The asset has no upload session and none is being opened: nothing is open at the
            // store, so the upload is over.
            record->phase = MediaUploadPhase::canceled;
            co_await saveRecovery(*record);
            co_await disposeOwnedFile(*record);
            co_return;
        }
        if (attempt < 2) {
            auto pause = async::SharedFuture<void>::fromTask(sleepTask(_scheduler, async::Millis(100 * (attempt + 1))));
            co_await cancelBounded(pause, deadline);
        }
    }
    throw cancelPending();
}

// Keeps one running cancel per account, asset and session, and lets later callers wait for it,
// each until its own deadline. The entry stays until the run settles, so a retry after a timeout
// joins it instead of sending a second request.
QCoro::Task<void> MediaUploadCoordinator::cancelExact(Record record, QString accountId, quint64 generation,
                                                      async::Millis deadline)
{
    auto self = shared_from_this();
    if (isEnded(record->phase)) {
        co_return;
    }
    const auto key = std::make_tuple(accountId, record->assetId, record->sessionId.value_or(QString()));
    if (auto found = _sessionCancels.find(key); found != _sessionCancels.end()) {
        const auto running = found->second;
        co_await cancelBounded(running, deadline);
        co_return;
    }
    auto run = async::SharedFuture<void>::fromTask(runCancelExact(record, accountId, generation));
    _sessionCancels[key] = run;
    std::weak_ptr<MediaUploadCoordinator> weak = weak_from_this();
    // Attached after the entry is stored, so that a run settled at once still removes its entry.
    // sameAs() spares a newer run under the same key. The failure is logged here because the
    // waiting callers may have left at their deadlines.
    run.onSettled([weak, key, run] {
        if (auto alive = weak.lock()) {
            if (auto found = alive->_sessionCancels.find(key); found != alive->_sessionCancels.end() && found->second.sameAs(run)) {
                alive->_sessionCancels.erase(found);
            }
        }
        if (run.hasFailed()) {
            safeDebugLog("media-upload-cancel", run.failure());
        }
    });
    co_await cancelBounded(run, deadline);
}

QCoro::Task<void> MediaUploadCoordinator::runCancelExact(Record record, QString accountId, quint64 generation)
{
    auto self = shared_from_this();
    const auto sessions = _sessions;
    check(accountId, generation);
    const MediaUploadSessionDto answer =
        co_await sessions->cancel(record->assetId, record->sessionId.value_or(QString()), auth(accountId, generation));
    check(accountId, generation);
    // The answer must belong to this record's session before its state is used. A state that is
    // not final throws, so the phase and the file stay as they are and the cancel can be tried
    // again.
    validateSessionIdentity(*record, answer);
    if (answer.state != u"CANCELED" && answer.state != u"EXPIRED" && answer.state != u"COMPLETED") {
        throw cancelPending();
    }
    // COMPLETED and CANCELED are both recorded as canceled. The save comes before the file is
    // disposed of, so a failed save leaves the file in place.
    record->phase = answer.state == u"EXPIRED" ? MediaUploadPhase::expired : MediaUploadPhase::canceled;
    co_await saveRecovery(*record);
    co_await disposeOwnedFile(*record);
}

QCoro::Task<bool> MediaUploadCoordinator::beginPublication(QString assetId)
{
    auto self = shared_from_this();
    const QString A = account();
    const quint64 G = _generation;
    // Account and generation are taken now and not when the step's turn comes, so its checks
    // compare with the moment of the call. Steps run one at a time: of two calls for one verified
    // asset, the first gets true, and the second reads bindingPending and gets false.
    std::function<QCoro::Task<bool>()> step = [self, assetId, A, G]() {
        return self->beginPublicationStep(assetId, A, G);
    };
    co_return co_await _publicationChain.enqueue<bool>(std::move(step));
}

QCoro::Task<bool> MediaUploadCoordinator::beginPublicationStep(QString assetId, QString accountId, quint64 generation)
{
    auto self = shared_from_this();
    check(accountId, generation);
    const auto store = _store;
    const QList<MediaUploadRecovery> records = co_await store->read(accountId);
    check(accountId, generation);
    for (const MediaUploadRecovery &found : records) {
        if (found.assetId != assetId) {
            continue;
        }
        if (found.phase == MediaUploadPhase::bindingPending || found.phase == MediaUploadPhase::bound) {
            co_return false;
        }
        if (found.phase != MediaUploadPhase::verified) {
            throw make(ApiFailureKind::validation, "MEDIA_PUBLICATION_NOT_VERIFIED", "文件尚未验证，不能提交。");
        }
        MediaUploadRecovery record = found;
        // bindingPending is saved before true is returned, so the record shows that a submission
        // may have gone out even if the caller stops right after. If the save fails, the caller
        // never gets true.
        record.phase = MediaUploadPhase::bindingPending;
        co_await saveRecovery(record);
        check(accountId, generation);
        co_return true;
    }
    throw make(ApiFailureKind::validation, "MEDIA_PUBLICATION_RECORD_MISSING", "无法保存提交进度，尚未发送提交。");
}

// Asks for bound whatever the record's phase, which mediaUploadRecoveryPreserves() permits from
// every stored phase. An asset without a record is passed over in silence.
QCoro::Task<void> MediaUploadCoordinator::acknowledgePublication(QString assetId)
{
    auto self = shared_from_this();
    const QString A = account();
    const quint64 G = _generation;
    const auto store = _store;
    const QList<MediaUploadRecovery> records = co_await store->read(A);
    check(A, G);
    for (const MediaUploadRecovery &found : records) {
        if (found.assetId == assetId) {
            MediaUploadRecovery record = found;
            record.phase = MediaUploadPhase::bound;
            co_await saveRecovery(record);
            co_return;
        }
    }
}

// Callers share one running checkpoint, each with its own limit; a call after that one has settled
// starts a new one. _fenced is not reset here, whatever the outcome.
async::SharedFuture<void> MediaUploadCoordinator::checkpointForRequiredUpdate()
{
    _fenced = true;
    stopAll();
    // Taken before the handler below may run: a checkpoint that ends at once is let go by it
    // straight away.
    std::optional<async::SharedFuture<void>> running = _checkpointTask;
    if (!running) {
        auto task = async::SharedFuture<void>::fromTask(checkpointUploads());
        _checkpointTask = task;
        running = task;
        std::weak_ptr<MediaUploadCoordinator> weak = weak_from_this();
        task.onSettled([weak, task] {
            if (auto alive = weak.lock(); alive && alive->_checkpointTask && alive->_checkpointTask->sameAs(task)) {
                alive->_checkpointTask.reset();
            }
        });
    }
    return async::withTimeout<void>(*_scheduler, *running, checkpointLimit);
}

// The order matters: uploads settle first, as they may still change records, then publications;
// after that the store's lists are verified, and last the unconfirmed records are compared with
// what is stored. A step that fails or runs out of time ends the checkpoint with an error.
QCoro::Task<void> MediaUploadCoordinator::checkpointUploads()
{
    auto self = shared_from_this();
    const auto scheduler = _scheduler;
    const auto store = _store;
    std::vector<async::SharedFuture<void>> running;
    for (const auto &[id, future] : _runningUploads) {
        running.push_back(future);
    }
    co_await async::withTimeout<void>(*scheduler, awaitAll(std::move(running)), checkpointLimit);
    if (_hashUnconfirmed) {
        throw StateError("Original file hash not confirmed.");
    }
    co_await async::withTimeout<void>(*scheduler, _publicationChain.idle(), checkpointLimit);
    if (const std::optional<QString> accountId = _currentAccountId()) {
        co_await async::withTimeout<void>(*scheduler, store->verifyCheckpoint(*accountId), checkpointLimit);
    }
    // Copied because entries are erased from _unconfirmedRecords below, and the map may also
    // change during the waits, which would break the iteration.
    std::vector<MediaUploadRecovery> snapshot;
    for (const auto &[key, entry] : _unconfirmedRecords) {
        snapshot.push_back(entry.record);
    }
    for (const MediaUploadRecovery &record : snapshot) {
        // Such a record needs no new save if the store already holds the same intent with the same
        // file and scope, whatever its phase. The same intent with another file or scope is an
        // error; no match goes on to the save.
        if (!record.hasAssetId() && !record.preparationUnconfirmed) {
            const QList<MediaUploadRecovery> stored =
                co_await async::withTimeout<QList<MediaUploadRecovery>>(*scheduler, store->read(record.accountId), checkpointLimit);
            bool settled = false;
            for (const MediaUploadRecovery &other : stored) {
                if (other.intentKey != record.intentKey) {
                    continue;
                }
                if (other.fileIdentity == record.fileIdentity && other.scope == record.scope) {
                    _unconfirmedRecords.erase(std::make_pair(record.accountId, record.intentKey));
                    settled = true;
                    break;
                }
                throw StateError("Upload recovery owner mismatch.");
            }
            if (settled) {
                continue;
            }
        }
        co_await async::withTimeout<void>(*scheduler, saveRecovery(record), checkpointLimit);
        const QList<MediaUploadRecovery> stored =
            co_await async::withTimeout<QList<MediaUploadRecovery>>(*scheduler, store->read(record.accountId), checkpointLimit);
        // A save can end without error while the store keeps an older record, as when a stored
        // cancelRequested is not replaced by transferring, so the fields are compared. A missing
        // record leaves confirmed false and fails too.
        bool confirmed = false;
        for (const MediaUploadRecovery &other : stored) {
            if (other.intentKey == record.intentKey) {
                confirmed = other.assetId == record.assetId && other.fileIdentity == record.fileIdentity
                            && other.sessionId == record.sessionId
                            && other.preparationUnconfirmed == record.preparationUnconfirmed
                            && other.phase == record.phase && other.completedPartsText() == record.completedPartsText();
                break;
            }
        }
        if (!confirmed) {
            throw StateError("Upload recovery checkpoint not confirmed.");
        }
    }
}

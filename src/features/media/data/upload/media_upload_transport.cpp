// The byte transfer of a prepared upload: the upload session, one PUT up to 16 MiB, or 8 MiB
// parts by two workers above it, and the close of the session.

#include "features/media/data/upload/media_upload_coordinator.h"

#include "base/async/outcome.h"
#include "core/network/api_access_token_supplier.h"
#include "features/media/data/datasources/media_upload_data_source.h"
#include "features/media/data/datasources/media_upload_sessions_remote_data_source.h"
#include "features/media/data/upload/media_upload_failures.h"
#include "features/media/domain/media_upload_recovery_store.h"
#include "shared/json/json.h"

#include <QSet>

using namespace MediaUploadFailures;

namespace {

// Phases that another operation may have written to the stored record while a session start was in
// flight. They win over the phase held in memory; any other stored phase is ignored.
bool adoptsPhase(MediaUploadPhase phase)
{
    return phase == MediaUploadPhase::cancelRequested || phase == MediaUploadPhase::canceled
           || phase == MediaUploadPhase::expired || phase == MediaUploadPhase::bound;
}

// Changes the record in memory only; the caller has to save it. The list of completed parts is
// replaced by the one in the session, not merged with it.
void storeSession(MediaUploadRecovery &record, const MediaUploadSessionDto &session)
{
    record.sessionId = session.id;
    record.completedParts = std::make_shared<const Json>(session.completedPartsJson());
}

} // namespace

// Checks that the answer belongs to this record's asset and file before anything is taken from it.
// The session id is compared only once the record has one, so the first receipt may bring a new
// id. Exactly 16777216 bytes still expects "single", and one byte more expects "multipart".
void MediaUploadCoordinator::validateSessionIdentity(const MediaUploadRecovery &record, const MediaUploadSessionDto &session)
{
    const QString expectedMode = record.sizeBytes > singleUploadLimit ? QStringLiteral("multipart") : QStringLiteral("single");
    if (session.mediaAssetId != record.assetId || session.fileIdentity != record.fileIdentity
        || session.sizeBytes != record.sizeBytes || (record.sessionId && session.id != *record.sessionId)
        || session.partSizeBytes != partSize || session.mode != expectedMode) {
        throw make(ApiFailureKind::invalidResponse, "INVALID_MEDIA_UPLOAD_SESSION", "上传会话信息不一致。");
    }
}

// Also refuses a session that has ended. The state becomes part of the code, so "EXPIRED" gives
// MEDIA_UPLOAD_SESSION_EXPIRED, which session() does not retry.
void MediaUploadCoordinator::validateSession(const MediaUploadRecovery &record, const MediaUploadSessionDto &session)
{
    validateSessionIdentity(record, session);
    if (session.state == u"CANCELED" || session.state == u"EXPIRED") {
        const QByteArray code = "MEDIA_UPLOAD_SESSION_" + session.state.toLatin1();
        throw make(ApiFailureKind::validation, code.constData(), "此上传已结束。");
    }
}

// Writes a started session into the recovery record. It checks the identity only, so the id of a
// session that is already cancelled or expired is still recorded.
QCoro::Task<void> MediaUploadCoordinator::rememberSessionReceipt(Record record, MediaUploadSessionDto session)
{
    auto self = shared_from_this();
    validateSessionIdentity(*record, session);
    const auto store = _store;
    // The stored record may have moved on while the start was waiting. Saving the memory copy
    // without this look would overwrite, for example, a cancelRequested phase.
    const QList<MediaUploadRecovery> stored = co_await store->read(record->accountId);
    for (const MediaUploadRecovery &other : stored) {
        if (other.intentKey == record->intentKey) {
            if (adoptsPhase(other.phase)) {
                record->phase = other.phase;
            }
            break;
        }
    }
    storeSession(*record, session);
    co_await saveRecovery(*record);
}

// Runs receiveSession() as a shared future and lists it in _sessionStarts while it is pending, so
// that other operations on the same asset can find the start.
async::SharedFuture<MediaUploadSessionDto> MediaUploadCoordinator::startSessionReceipt(
    Record record, Cancellation cancellation, quint64 generation, std::shared_ptr<ApiAccessTokenSupplier> supplier)
{
    const auto key = std::make_pair(record->accountId, record->assetId);
    auto receipt = async::SharedFuture<MediaUploadSessionDto>::fromTask(
        receiveSession(record, std::move(cancellation), generation, std::move(supplier)));
    _sessionStarts[key] = receipt;
    std::weak_ptr<MediaUploadCoordinator> weak = weak_from_this();
    // A later start may have replaced the entry under the same key, so only this receipt's own
    // entry is erased. The weak reference keeps the callback from holding the coordinator alive.
    receipt.onSettled([weak, key, receipt] {
        if (auto alive = weak.lock()) {
            if (auto found = alive->_sessionStarts.find(key);
                found != alive->_sessionStarts.end() && found->second.sameAs(receipt)) {
                alive->_sessionStarts.erase(found);
            }
        }
    });
    return receipt;
}

// Starts the session and saves its id before looking at the cancellation. There is no check()
// after the start on purpose of order: a stopped upload must still record a session the service
// has already opened, or its id would be lost.
QCoro::Task<MediaUploadSessionDto> MediaUploadCoordinator::receiveSession(Record record, Cancellation cancellation,
                                                                          quint64 generation,
                                                                          std::shared_ptr<ApiAccessTokenSupplier> supplier)
{
    auto self = shared_from_this();
    const auto sessions = _sessions;
    MediaUploadSessionDto answer = co_await sessions->start(record->assetId, record->fileIdentity, supplier);
    co_await rememberSessionReceipt(record, answer);
    // The phase can have become cancelRequested through rememberSessionReceipt(). An aborted token
    // without that phase is a plain stop, which leaves the session in place for a later resume.
    if (cancellation->isAborted() && record->phase == MediaUploadPhase::cancelRequested
        && _currentAccountId() == std::optional<QString>(record->accountId) && _generation == generation) {
        // The cancel that waited for this start may be gone already; cancel the new session.
        async::spawn([](std::shared_ptr<MediaUploadCoordinator> coordinator, Record copy, quint64 g) -> QCoro::Task<void> {
            (void)co_await async::attempt(
                coordinator->cancelExact(copy, copy->accountId, g, coordinator->_scheduler->monotonicNow() + cancelWindow));
        }(self, std::make_shared<MediaUploadRecovery>(record->copy()), generation));
    }
    co_return answer;
}

// Gets a session that is open or completed, trying up to five times. While the record has no
// session id an attempt starts one; after that each attempt reads the recorded one. The account
// and generation are checked before and after the request, because either may change during the
// wait.
QCoro::Task<MediaUploadSessionDto> MediaUploadCoordinator::session(Record record, Cancellation cancellation,
                                                                   quint64 generation)
{
    auto self = shared_from_this();
    const QString A = record->accountId;
    const auto supplier = auth(A, generation, cancellation);
    const auto sessions = _sessions;
    const auto scheduler = _scheduler;
    // The session once it is open or completed; nothing while it is in another state.
    const auto openSession = [&]() -> QCoro::Task<std::optional<MediaUploadSessionDto>> {
        check(A, generation, cancellation.get());
        MediaUploadSessionDto answer;
        if (!record->sessionId) {
            answer = co_await startSessionReceipt(record, cancellation, generation, supplier);
        } else {
            answer = co_await sessions->read(record->assetId, supplier);
        }
        check(A, generation, cancellation.get());
        validateSession(*record, answer);
        storeSession(*record, answer);
        co_await saveRecovery(*record);
        if (answer.state == u"OPEN" || answer.state == u"COMPLETED") {
            co_return answer;
        }
        co_return std::nullopt;
    };
    // The waits grow by 200 ms: 200, 400, 600, 800 and 1000 ms, 3 s in all, the last one falling
    // before sessionBusy() is thrown.
    for (int attempt = 1; attempt <= 5; ++attempt) {
        const auto opened = co_await async::attempt<ApiFailure>(async::invokeTask(openSession));
        if (opened.succeeded() && opened.value()) {
            co_return *opened.value();
        }
        const ApiFailure *failure = opened.failure();
        // A busy answer and a session in another state lead to a further attempt. Every other
        // failure, including one that is not an ApiFailure, ends the loop at once.
        if (opened.failed() && (!failure || failure->code() != u"MEDIA_UPLOAD_SESSION_BUSY")) {
            opened.rethrowIfFailed();
        }
        co_await scheduler->sleep(async::Millis(200 * attempt));
    }
    throw sessionBusy();
}

// Brings the bytes to the service and closes the session, saving the phase as it goes. A session
// that is already COMPLETED, as after a restart between the close and the save, skips the transfer
// and goes straight to transportCompleted.
QCoro::Task<void> MediaUploadCoordinator::transport(Record record, MediaUploadPayload payload, Cancellation cancellation,
                                                    quint64 generation, OnProgress onProgress)
{
    auto self = shared_from_this();
    const QString A = record->accountId;
    const MediaUploadSessionDto opened = co_await session(record, cancellation, generation);
    const auto supplier = auth(A, generation, cancellation);
    const auto sessions = _sessions;
    const auto storage = _objectStorage;
    if (opened.state != u"COMPLETED") {
        // Saved before the first byte is sent, so the record already says that a transfer may have
        // begun. The check follows because saving is a wait too.
        record->phase = MediaUploadPhase::transferring;
        co_await saveRecovery(*record);
        check(A, generation, cancellation.get());
        if (opened.mode == u"single") {
            if (!opened.upload) {
                throw make(ApiFailureKind::invalidResponse, "MEDIA_UPLOAD_URL_MISSING", "没有收到上传指令。");
            }
            // Progress can arrive after the upload was stopped or the account changed. The weak
            // reference and isCurrent() drop such late reports.
            std::weak_ptr<MediaUploadCoordinator> weak = weak_from_this();
            const MediaUploadDataSource::OnProgress forward = [weak, A, generation, cancellation,
                                                               onProgress](const MediaUploadProgress &progress) {
                auto alive = weak.lock();
                if (alive && onProgress && alive->isCurrent(A, generation, cancellation.get())) {
                    onProgress(progress);
                }
            };
            co_await storage->uploadObject(cancellation, *opened.upload, forward, payload);
        } else {
            co_await parts(record, opened, payload, cancellation, generation, supplier, onProgress);
        }
        check(A, generation, cancellation.get());
        const MediaUploadSessionDto closed = co_await sessions->complete(record->assetId, opened.id, supplier);
        check(A, generation, cancellation.get());
        validateSession(*record, closed);
        // The session has not reached COMPLETED yet. The record stays in the transferring phase
        // with its session id, so a later run reads the same session again.
        if (closed.state != u"COMPLETED") {
            throw sessionBusy();
        }
    }
    // Saved before the check, so a finished transfer is recorded even when the upload is stopped
    // at this point.
    record->phase = MediaUploadPhase::transportCompleted;
    co_await saveRecovery(*record);
    check(A, generation, cancellation.get());
    // Reports the full size once more, which also covers the path where the session was already
    // completed and nothing was sent.
    if (onProgress) {
        onProgress(MediaUploadProgress{record->sizeBytes, record->sizeBytes});
    }
}

// State shared by parts() and its two workers. It has no lock because the coordinator lives on one
// thread, and the workers interleave only where they wait. parts() fills the first eight fields by
// position, so their order matters.
struct MediaUploadCoordinator::PartsTransfer {
    Record record;
    MediaUploadSessionDto session;
    MediaUploadPayload payload;
    std::shared_ptr<MediaUploadSource> source;
    Cancellation cancellation;
    quint64 generation = 0;
    std::shared_ptr<ApiAccessTokenSupplier> supplier;
    OnProgress onProgress;
    qint64 partCount = 0;
    // Part number to size in bytes, for the parts the service holds.
    QMap<qint64, qint64> completed;
    QList<qint64> pending;
    // Index in `pending` of the next part to hand out; both workers advance it.
    int cursor = 0;
    // Part number to bytes sent so far, for the PUTs still running.
    QMap<qint64, qint64> inFlight;
    std::exception_ptr firstFailure;
    // A token of its own, so that a failed part can cancel the other worker's PUT without aborting
    // the caller's cancellation.
    Cancellation workers = MediaUploadCancellation::create();

    // Every part is full-size except possibly the last. For 20000000 bytes in parts of 8388608,
    // part 3 gets 20000000 - 16777216 = 3222784 bytes. A number past the end gives 0, not a
    // negative length.
    [[nodiscard]] qint64 partLength(qint64 number) const
    {
        return std::clamp<qint64>(record->sizeBytes - (number - 1) * session.partSizeBytes, 0, session.partSizeBytes);
    }
};

QCoro::Task<void> MediaUploadCoordinator::parts(Record record, MediaUploadSessionDto session, MediaUploadPayload payload,
                                                Cancellation cancellation, quint64 generation,
                                                std::shared_ptr<ApiAccessTokenSupplier> supplier, OnProgress onProgress)
{
    auto self = shared_from_this();
    auto transfer = std::make_shared<PartsTransfer>(PartsTransfer{record, session, payload, payload.source(), cancellation,
                                                                  generation, supplier, onProgress});
    // Rounds up: 20000000 bytes give (20000000 + 8388607) / 8388608 = 3 parts. The part size
    // cannot be zero here, since validateSession() has compared it with partSize.
    transfer->partCount = (record->sizeBytes + session.partSizeBytes - 1) / session.partSizeBytes;
    for (const MediaUploadCompletedPart &part : session.completedParts) {
        // A part listed here is never sent again, so a number out of range, a wrong length or a
        // duplicate stops the upload instead of leaving a gap in the file.
        if (part.partNumber < 1 || part.partNumber > transfer->partCount
            || part.sizeBytes != transfer->partLength(part.partNumber) || transfer->completed.contains(part.partNumber)) {
            throw make(ApiFailureKind::invalidResponse, "INVALID_MEDIA_UPLOAD_PARTS", "上传分片信息不一致。");
        }
        transfer->completed.insert(part.partNumber, part.sizeBytes);
    }
    for (qint64 number = 1; number <= transfer->partCount; ++number) {
        if (!transfer->completed.contains(number)) {
            transfer->pending.append(number);
        }
    }
    const auto report = [this, transfer] {
        if (!transfer->onProgress || !isCurrent(transfer->record->accountId, transfer->generation,
                                                transfer->cancellation.get())) {
            return;
        }
        qint64 sent = 0;
        for (const qint64 bytes : transfer->completed) {
            sent += bytes;
        }
        for (const qint64 bytes : transfer->inFlight) {
            sent += bytes;
        }
        transfer->onProgress(MediaUploadProgress{sent, transfer->record->sizeBytes});
    };
    // Shows resumed progress before any new byte is sent: with parts 1 and 2 of a 20000000 byte
    // file done, it starts at 16777216.
    report();
    const auto workers = transfer->workers;
    // Passes a stop of the whole upload on to the workers' token, which is the one their PUTs
    // listen to.
    const auto stopWorkers = cancellation->addCancelListener([workers] { workers->cancel(); });
    auto first = async::SharedFuture<void>::fromTask(partWorker(transfer));
    auto second = async::SharedFuture<void>::fromTask(partWorker(transfer));
    // Waits for both workers even if one fails, so none is still running when parts() ends. Their
    // failure comes through firstFailure.
    co_await first.whenSettled();
    co_await second.whenSettled();
    cancellation->removeCancelListener(stopWorkers);
    if (transfer->firstFailure) {
        std::rethrow_exception(transfer->firstFailure);
    }
}

// Takes pending parts one after another until none is left or either worker has failed.
QCoro::Task<void> MediaUploadCoordinator::partWorker(std::shared_ptr<PartsTransfer> transfer)
{
    auto self = shared_from_this();
    const Record record = transfer->record;
    const QString A = record->accountId;
    const quint64 G = transfer->generation;
    const auto *I = transfer->cancellation.get();
    std::weak_ptr<MediaUploadCoordinator> weak = weak_from_this();
    const auto report = [weak, transfer] {
        auto alive = weak.lock();
        if (!alive || !transfer->onProgress
            || !alive->isCurrent(transfer->record->accountId, transfer->generation, transfer->cancellation.get())) {
            return;
        }
        qint64 sent = 0;
        for (const qint64 bytes : transfer->completed) {
            sent += bytes;
        }
        for (const qint64 bytes : transfer->inFlight) {
            sent += bytes;
        }
        transfer->onProgress(MediaUploadProgress{sent, transfer->record->sizeBytes});
    };
    while (!transfer->firstFailure && transfer->cursor < transfer->pending.size()) {
        // There is no wait between reading and advancing the cursor, so two workers cannot take
        // the same part.
        const qint64 number = transfer->pending[transfer->cursor++];
        auto part = uploadPart(transfer, number, report);
        const auto uploaded = co_await async::attempt(std::move(part));
        if (uploaded.succeeded()) {
            if (!uploaded.value()) {
                co_return;
            }
            continue;
        }
        // The failed part's bytes no longer count as progress.
        transfer->inFlight.remove(number);
        // A stopped upload reports why it stopped, not the cancelled PUT.
        const auto stopped = async::attemptNow([&] { check(A, G, I); });
        // Only the first failure is kept. Cancelling below makes the other worker fail as well,
        // and that later error must not hide the cause.
        if (!transfer->firstFailure) {
            transfer->firstFailure = stopped.failed() ? stopped.error() : uploaded.error();
        }
        transfer->workers->cancel();
        co_return;
    }
}

// Sends one part: fetches its upload instructions, PUTs its byte range, then reads the session
// again and saves the parts it lists.
QCoro::Task<bool> MediaUploadCoordinator::uploadPart(std::shared_ptr<PartsTransfer> transfer, qint64 number,
                                                     std::function<void()> report)
{
    auto self = shared_from_this();
    const auto sessions = _sessions;
    const auto storage = _objectStorage;
    const Record record = transfer->record;
    const QString A = record->accountId;
    const quint64 G = transfer->generation;
    const auto *I = transfer->cancellation.get();
    check(A, G, I);
    const MediaAssetUploadInstructions instructions =
        co_await sessions->part(record->assetId, number, transfer->session.id, transfer->supplier);
    check(A, G, I);
    // The other worker may have failed while the instructions were on their way; no new PUT is
    // begun then.
    if (transfer->firstFailure) {
        co_return false;
    }
    // Part numbers count from 1. Part 3 of 20000000 bytes starts at 2 * 8388608 = 16777216 and its
    // range ends at 20000000.
    const qint64 start = (number - 1) * transfer->session.partSizeBytes;
    const qint64 length = transfer->partLength(number);
    auto range = std::make_shared<MediaUploadRangeSource>(transfer->source, start, start + length);
    const MediaUploadPayload part = transfer->payload.withSource(range, length);
    const MediaUploadDataSource::OnProgress progress = [transfer, number, length,
                                                        report](const MediaUploadProgress &value) {
        // Clamped so that one part can never add more than its own length to the total.
        transfer->inFlight[number] = std::clamp<qint64>(value.sentBytes, 0, length);
        report();
    };
    co_await storage->uploadObject(transfer->workers, instructions, progress, part);
    check(A, G, I);
    // Both changes happen without a wait between them, so no report counts the part twice or
    // misses it.
    transfer->inFlight.remove(number);
    transfer->completed.insert(number, length);
    // The record takes the service's own list of parts rather than the local one;
    // validateSession() also notices here if the session has ended meanwhile.
    const MediaUploadSessionDto reread = co_await sessions->read(record->assetId, transfer->supplier);
    check(A, G, I);
    validateSession(*record, reread);
    record->completedParts = std::make_shared<const Json>(reread.completedPartsJson());
    co_await saveRecovery(*record);
    report();
    co_return true;
}

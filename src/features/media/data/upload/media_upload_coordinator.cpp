/*
 * Takes a media file from a draft to a verified asset and writes its progress to a recovery store,
 * so that an interrupted upload can be picked up later. uploadDraft wraps runUpload, which wraps
 * runUploadSteps: the innermost does the work, the middle one tidies the shared maps, the outer
 * one settles the server cancel and the source. New and resumed uploads both end in verify. The
 * account id and generation taken at the start are compared again after awaits, so work stops
 * after an account switch or stopAll. _activeUploads admits one run per intent key;
 * _unconfirmedRecords holds records whose save has not finished.
 */
#include "features/media/data/upload/media_upload_coordinator.h"

#include "base/async/outcome.h"
#include "base/log/safe_debug_log.h"
#include "core/network/api_access_token_supplier.h"
#include "features/media/data/datasources/media_upload_data_source.h"
#include "features/media/data/datasources/media_upload_sessions_remote_data_source.h"
#include "features/media/data/upload/media_upload_failures.h"
#include "features/media/domain/media_upload_recovery_store.h"
#include "shared/errors/state_error.h"
#include "shared/json/json.h"

using namespace MediaUploadFailures;

// One running uploadDraft call: what its abort listener needs to start the server cancel.
struct MediaUploadCoordinator::UploadCall {
    QString accountId;
    // The value of _generation at the start. stopAll raises the counter, so a difference marks
    // this call as outdated even when the account id is still the same.
    quint64 generation = 0;
    Cancellation caller;
    // The token the steps watch. It follows the caller's token through a listener, and stopAll can
    // cancel it without touching the caller's own.
    Cancellation inner;
    Record record; // the working record, once known
    // Set when the server cancel is started and tested before starting one, so a call starts at
    // most one. uploadDraft awaits it before it returns.
    std::optional<async::SharedFuture<void>> serverCancel;
};

MediaUploadCoordinator::MediaUploadCoordinator(AccountReader currentAccountId, TokenReader readAccessToken,
                                               std::weak_ptr<MediaAssetsRepository> repository,
                                               std::shared_ptr<MediaUploadSessionsRemoteDataSource> sessions,
                                               std::shared_ptr<MediaUploadRecoveryStore> store,
                                               std::shared_ptr<MediaUploadDataSource> objectStorage,
                                               std::shared_ptr<async::Scheduler> scheduler)
    : _currentAccountId(std::move(currentAccountId))
    , _readAccessToken(std::move(readAccessToken))
    , _repository(std::move(repository))
    , _sessions(std::move(sessions))
    , _store(std::move(store))
    , _objectStorage(std::move(objectStorage))
    , _scheduler(std::move(scheduler))
{
}

MediaUploadCoordinator::~MediaUploadCoordinator() = default;

// The order of the tests decides which error is reported. stopAll raises the generation before it
// cancels, so its uploads fail here as an account change and not as a plain cancel.
void MediaUploadCoordinator::check(const QString &accountId, quint64 generation,
                                   const MediaUploadCancellation *cancellation) const
{
    if (_fenced) {
        throw updateRequired();
    }
    // The caller's own hook may throw its own error, which then takes precedence over an account
    // change or a cancel.
    if (cancellation && cancellation->checkCurrent()) {
        cancellation->checkCurrent()();
    }
    if (_currentAccountId() != std::optional<QString>(accountId) || generation != _generation) {
        throw accountChanged();
    }
    if (cancellation && cancellation->isCancelled()) {
        throw cancelled();
    }
}

// Turns every throw of check into false, including one from the caller's hook, for places that
// must do some work before they fail.
bool MediaUploadCoordinator::isCurrent(const QString &accountId, quint64 generation,
                                       const MediaUploadCancellation *cancellation) const
{
    try {
        check(accountId, generation, cancellation);
        return true;
    } catch (...) {
        return false;
    }
}

QString MediaUploadCoordinator::account() const
{
    // An empty account id counts as no session, just like a missing one.
    const std::optional<QString> current = _currentAccountId();
    if (!current || current->isEmpty()) {
        throw noStoredSession();
    }
    return *current;
}

std::shared_ptr<MediaAssetsRepository> MediaUploadCoordinator::repository() const
{
    // The repository is held weakly, so it can be gone while an upload is still running; that is
    // reported as an account change.
    auto repository = _repository.lock();
    if (!repository) {
        throw accountChanged();
    }
    return repository;
}

std::shared_ptr<ApiAccessTokenSupplier> MediaUploadCoordinator::auth(QString accountId, quint64 generation,
                                                                     Cancellation cancellation)
{
    // Captured weakly so that a supplier held elsewhere does not keep the coordinator alive. Once
    // locked, self holds it for the length of one token read.
    std::weak_ptr<MediaUploadCoordinator> weak = weak_from_this();
    return ApiAccessTokenSupplier::create([weak, accountId, generation, cancellation]() -> QCoro::Task<std::optional<QString>> {
        auto self = weak.lock();
        if (!self) {
            throw accountChanged();
        }
        self->check(accountId, generation, cancellation.get());
        const std::optional<QString> token = co_await self->_readAccessToken();
        // Reading the token suspends, and the account may change meanwhile. Without this second
        // check a token read after a switch could be used for the earlier account's upload.
        self->check(accountId, generation, cancellation.get());
        if (!token || token->isEmpty()) {
            throw noStoredSession();
        }
        co_return token;
    });
}

// Puts a stamped copy into _unconfirmedRecords before the store is asked to save, and takes it out
// once the save succeeds. If the save throws, the copy stays there as the latest known state.
QCoro::Task<void> MediaUploadCoordinator::saveRecovery(MediaUploadRecovery record)
{
    // Keeps the coordinator alive while the coroutine is suspended, since members are used again
    // after the co_await.
    auto self = shared_from_this();
    // The working record may change while the save is running, so both the map and the store get
    // this separate copy.
    MediaUploadRecovery copy = record.copy();
    const auto key = std::make_pair(copy.accountId, copy.intentKey);
    const quint64 stamp = ++_nextCopy;
    _unconfirmedRecords[key] = Unconfirmed{stamp, copy};
    const auto store = _store;
    co_await store->save(copy);
    // Another save for the same key may have replaced the entry during the await. With stamp 5
    // saved and stamp 6 now in the map, the entry stays, because the newer state is not confirmed
    // yet.
    if (auto found = _unconfirmedRecords.find(key); found != _unconfirmedRecords.end() && found->second.copy == stamp) {
        _unconfirmedRecords.erase(found);
    }
}

bool MediaUploadCoordinator::prepareCreatedNothing(const ApiFailure &failure)
{
    // A refusal of the service (4xx) creates nothing; a time-out (408) or a conflict (409) may
    // stand for an asset that exists. Without a status the answer never came: unknown, except
    // when there was no session to send the request with.
    if (failure.code() == u"NO_STORED_SESSION") {
        return true;
    }
    // For example, 422 gives true, while 409, 503 and a missing status give false; runUploadSteps
    // then keeps the record, still marked as unconfirmed.
    const std::optional<int> status = failure.status();
    return status && *status >= 400 && *status < 500 && *status != 408 && *status != 409;
}

QCoro::Task<void> MediaUploadCoordinator::forgetRecord(MediaUploadRecovery record)
{
    auto self = shared_from_this();
    const auto store = _store;
    const auto key = std::make_pair(record.accountId, record.intentKey);
    const auto removed = co_await async::attempt(store->remove(record.accountId, record.intentKey));
    // A failed removal is logged and ends the work here. The file is kept too, because the stored
    // record may still refer to it.
    if (removed.failed()) {
        safeDebugLog("media-upload-forget", removed.error());
        co_return;
    }
    _unconfirmedRecords.erase(key);
    co_await disposeOwnedFile(std::move(record));
}

// A guard for callers about to reuse a stored record: it throws for the two phases in which the
// asset has been submitted and returns quietly for the others.
void MediaUploadCoordinator::rejectPublished(const MediaUploadRecovery &record)
{
    if (record.phase == MediaUploadPhase::bindingPending) {
        throw make(ApiFailureKind::validation, "MEDIA_PUBLICATION_PENDING", "提交已发出，请先确认结果；不会重复提交。");
    }
    if (record.phase == MediaUploadPhase::bound) {
        throw make(ApiFailureKind::validation, "MEDIA_PUBLICATION_COMPLETED", "此文件已提交，请清理本地记录。");
    }
}

QCoro::Task<void> MediaUploadCoordinator::disposeOwnedFile(MediaUploadRecovery record)
{
    // A reference the record does not own is left alone; disposing of it would take away a file
    // that belongs to someone else.
    if (record.ownsNativeReference && record.nativeReference) {
        auto source = mediaNativeSource(*record.nativeReference, record.sizeBytes, true);
        co_await source->dispose();
    }
}

void MediaUploadCoordinator::stopAll()
{
    // Must come before the cancels: their listeners can reach cancelOnAbort or startCancel, which
    // compare generations and then start no server cancel for these uploads.
    ++_generation;
    // A copy of the tokens, so the loop does not depend on _activeUploads staying unchanged while
    // cancel listeners run.
    const QList<Cancellation> running = _activeUploads.values();
    for (const Cancellation &token : running) {
        token->cancel();
    }
}

void MediaUploadCoordinator::cancelOnAbort(const std::shared_ptr<UploadCall> &call)
{
    // May be called repeatedly. It does nothing for a plain cancel, before a record exists, once a
    // cancel has been started, or when the account or generation has moved on.
    if (!call->inner->isAborted() || !call->record || call->serverCancel
        || _currentAccountId() != std::optional<QString>(call->accountId) || _generation != call->generation) {
        return;
    }
    // The cancel keeps its failures for the call's final step.
    call->serverCancel = async::SharedFuture<void>::fromTask(cancelUpload(*call->record));
}

QCoro::Task<MediaAsset> MediaUploadCoordinator::uploadDraft(Cancellation cancellation, OnProgress onProgress,
                                                            MediaUploadPayload payload,
                                                            std::optional<QString> resumeIntentKey,
                                                            PrepareMediaAssetRequest request, QString scope)
{
    auto self = shared_from_this();
    if (_fenced) {
        throw StateError("Update preparation has fenced uploads.");
    }
    auto call = std::make_shared<UploadCall>();
    call->accountId = account();
    call->generation = _generation;
    // Without a token from the caller a fresh one is made, so the code below can rely on one being
    // there.
    call->caller = cancellation ? cancellation : MediaUploadCancellation::create();
    call->inner = MediaUploadCancellation::create(call->caller->checkCurrent());

    const quint64 callId = ++_nextCallId;
    async::SharedPromise<void> running;
    // Stays listed until the server cancel and the source disposal are done as well, so waiting on
    // this future covers the whole call and not just the transfer.
    _runningUploads.emplace(callId, running.future());

    std::weak_ptr<MediaUploadCoordinator> weak = weak_from_this();
    std::weak_ptr<UploadCall> weakCall = call;
    // Weak captures keep the listener from prolonging the life of the coordinator or the call if
    // the caller's token outlives them.
    const auto stop = call->caller->addCancelListener([weak, weakCall] {
        auto alive = weak.lock();
        auto current = weakCall.lock();
        if (!alive || !current) {
            return;
        }
        // An abort also gives up the upload on the server, through cancelOnAbort below. A plain
        // cancel stops the local work and leaves the stored record for a later resume.
        if (current->caller->isAborted()) {
            current->inner->abort();
        } else {
            current->inner->cancel();
        }
        alive->cancelOnAbort(current);
    });

    const std::shared_ptr<MediaUploadSource> source = payload.source();
    // Rebuilt around the source taken above, so that the steps work on the same object that is
    // later asked to dispose of itself if unretained.
    const MediaUploadPayload working(payload.bytes(), source, payload.mimeType(), payload.byteCount(), payload.fileName());
    auto upload = runUpload(call, std::move(onProgress), working, std::move(resumeIntentKey), std::move(request),
                            std::move(scope));
    // The failure is held as a value instead of being thrown, because the cleanup below has to run
    // for success and failure alike.
    auto uploaded = co_await async::attempt(std::move(upload));
    std::exception_ptr failure = uploaded.error();

    // Whatever the outcome; a failure of these steps replaces the upload's own.
    call->caller->removeCancelListener(stop);
    // Catches an abort that has not started a server cancel yet, now that the listener is gone. If
    // one is already running this does nothing.
    cancelOnAbort(call);
    if (call->serverCancel) {
        const auto cancelled = co_await async::attempt(*call->serverCancel);
        if (cancelled.failed()) {
            failure = cancelled.error();
        }
    }
    auto dispose = source->disposeIfUnretained();
    const auto disposed = co_await async::attempt(std::move(dispose));
    if (disposed.failed()) {
        failure = disposed.error();
    }
    // Resolved before the failure is rethrown, so whoever waits on the future is released after a
    // failed upload too.
    running.resolve();
    _runningUploads.erase(callId);
    if (failure) {
        std::rethrow_exception(failure);
    }
    co_return std::move(uploaded).value();
}

QCoro::Task<MediaAsset> MediaUploadCoordinator::runUploadSteps(std::shared_ptr<UploadCall> call, OnProgress onProgress,
                                                               MediaUploadPayload payload,
                                                               std::optional<QString> resumeIntentKey,
                                                               PrepareMediaAssetRequest request, QString scope,
                                                               std::shared_ptr<UploadRegistration> registration)
{
    auto self = shared_from_this();
    const QString A = call->accountId;
    const quint64 G = call->generation;
    const Cancellation I = call->inner;
    const std::shared_ptr<MediaUploadSource> source = payload.source();
    // Hashing goes on through an update fence, so that the record is still written first.
    std::weak_ptr<MediaUploadCoordinator> weak = weak_from_this();
    const std::function<void()> hashCheck = [weak, A, G, I] {
        auto alive = weak.lock();
        if (!alive) {
            throw accountChanged();
        }
        // During a fence this skips the cancel test as well, as long as the account is the same.
        // If the account has changed, it falls through to check, which throws.
        if (alive->_fenced && alive->_currentAccountId() == std::optional<QString>(A)) {
            return;
        }
        alive->check(A, G, I.get());
    };
    const QString identity = co_await source->identity(hashCheck);
    // The key is built from scope and file identity, so scope "a" with identity "b" gives "a:b".
    // Choosing the same file again in the same scope therefore finds the earlier record.
    registration->intentKey = resumeIntentKey ? *resumeIntentKey : scope + u':' + identity;

    // There is no co_await between this test and the insert below, so two calls for one key cannot
    // both get past it on the same thread.
    if (_activeUploads.contains(*registration->intentKey)) {
        throw make(ApiFailureKind::validation, "MEDIA_UPLOAD_SESSION_BUSY", "这个文件正在上传。");
    }
    _activeUploads.insert(*registration->intentKey, I);
    // Tells runUpload that the entry belongs to this attempt. A call turned away as busy has an
    // intent key but leaves this false, so it does not remove the running upload's entry.
    registration->registered = true;

    MediaUploadRecovery candidate;
    candidate.accountId = A;
    candidate.intentKey = *registration->intentKey;
    candidate.scope = scope;
    candidate.fileIdentity = identity;
    candidate.kind = request.kind;
    candidate.mimeType = payload.mimeType();
    candidate.fileName = payload.fileName();
    candidate.sizeBytes = payload.byteCount();
    candidate.durationMs = request.durationMs;
    candidate.islandId = request.islandId;
    if (const auto *native = dynamic_cast<const NativeMediaUploadSource *>(source.get())) {
        candidate.nativeReference = native->nativeReference();
        candidate.ownsNativeReference = native->owned();
    }
    candidate.completedParts = std::make_shared<const Json>(Json::array());
    source->retainForRecovery();
    const auto candidateKey = std::make_pair(A, *registration->intentKey);
    // Listed before the store is read, so the file's details are already held if work is
    // interrupted during that read. The stamp goes into the registration so that runUpload can
    // withdraw exactly this entry.
    _unconfirmedRecords[candidateKey] = Unconfirmed{++_nextCopy, candidate};
    registration->candidate = std::make_pair(A, _nextCopy);

    const auto store = _store;
    const QList<MediaUploadRecovery> stored = co_await store->read(A);
    // Under a fence the check is put off, so that a new upload still saves its record once; the
    // check after that save then stops it.
    if (!_fenced) {
        check(A, G, I.get());
    }
    std::optional<MediaUploadRecovery> existing;
    for (const MediaUploadRecovery &record : stored) {
        if (record.intentKey == *registration->intentKey) {
            existing = record;
            break;
        }
    }

    if (!existing) {
        // A given resume key promises a stored record. Creating a new asset under it would hide
        // that the earlier upload is gone.
        if (resumeIntentKey) {
            throw make(ApiFailureKind::notFound, "MEDIA_UPLOAD_RECOVERY_NOT_FOUND", "没有找到此账号的上传记录。");
        }
        // The payload, the source and the request must agree on the size before anything is
        // created: 1000, 1000 and 999 bytes are refused.
        if (payload.byteCount() != source->length() || payload.byteCount() != request.sizeBytes) {
            throw make(ApiFailureKind::validation, "MEDIA_UPLOAD_SIZE_INVALID", "媒体文件大小信息无效。");
        }
        call->record = std::make_shared<MediaUploadRecovery>(candidate);
        Record record = call->record;
        co_await saveRecovery(*record);
        check(A, G, I.get());
        // Saved before the create request goes out. If the app ends while waiting for the answer,
        // the stored record shows that an asset may exist without a known id.
        record->preparationUnconfirmed = true;
        co_await saveRecovery(*record);
        // The account or token may have changed during the save. The mark has to be taken back
        // first, or the record would claim a request that was not sent.
        bool current = isCurrent(A, G, I.get());
        if (!current) {
            record->preparationUnconfirmed = false;
            co_await saveRecovery(*record);
            check(A, G, I.get()); // throws: nothing was sent
        }
        const auto repo = repository();
        // The typed attempt keeps the ApiFailure readable, so a refusal can be told from an
        // unknown outcome before the error is rethrown.
        auto preparing = co_await async::attempt<ApiFailure>(repo->prepareAssetReceipt(request));
        if (preparing.failed()) {
            const ApiFailure *failure = preparing.failure();
            if (failure && prepareCreatedNothing(*failure)) {
                // The service refused the create: no asset can exist, so nothing is left to
                // recover or to cancel later.
                co_await forgetRecord(*record);
            }
            preparing.rethrowIfFailed();
        }
        const PreparedMediaAsset prepared = std::move(preparing).value();
        // Tested before the id is stored, so an asset of another owner or kind does not become
        // part of this record. The record then stays marked as unconfirmed.
        if (prepared.mediaAsset.ownerUserId != A || prepared.mediaAsset.kind != request.kind) {
            throw make(ApiFailureKind::invalidResponse, "INVALID_MEDIA_PREPARE_RECEIPT", "上传创建回执不一致。");
        }
        record->assetId = prepared.mediaAsset.id;
        record->preparationUnconfirmed = false;
        co_await saveRecovery(*record);
        // Must come before the check, which throws once the token is cancelled. It gives an abort
        // that has not been acted on its server cancel, now that the id is saved.
        cancelOnAbort(call);
        check(A, G, I.get());
        const MediaAssetUploadMode mode = prepared.upload.mode;
        // In these modes the repository moves the bytes itself. Setting transportCompleted makes
        // the phase test further down skip transport and go straight to verify.
        if (mode == MediaAssetUploadMode::local || mode == MediaAssetUploadMode::mock
            || mode == MediaAssetUploadMode::localMock) {
            co_await repo->uploadPreparedAsset(I, onProgress, payload, prepared);
            record->phase = MediaUploadPhase::transportCompleted;
            co_await saveRecovery(*record);
        }
    } else {
        // The stored record takes over from here. The candidate lacks its asset id and phase, so
        // it must not remain as the latest state for this key.
        _unconfirmedRecords.erase(candidateKey);
        const MediaUploadRecovery &found = *existing;
        // A resume key comes from the caller and says nothing about the file now chosen, so the
        // stored details are compared. Continuing with another file would mix two contents in one
        // asset.
        if (found.scope != scope || found.fileIdentity != identity || found.sizeBytes != payload.byteCount()
            || found.mimeType != payload.mimeType() || found.kind != request.kind) {
            throw make(ApiFailureKind::validation, "MEDIA_UPLOAD_FILE_MISMATCH",
                       "所选文件与原上传不一致，请选择同一个文件。");
        }
        // Without an id the earlier create may or may not have gone through, and preparing again
        // could leave two assets for one file.
        if (!found.hasAssetId()) {
            throw make(ApiFailureKind::unknown, "MEDIA_UPLOAD_PREPARE_UNCONFIRMED",
                       "原上传创建结果尚未确认，文件信息已保留；不会重复创建。");
        }
        rejectPublished(found);
        const char *ended = found.phase == MediaUploadPhase::expired           ? "MEDIA_UPLOAD_SESSION_EXPIRED"
                            : found.phase == MediaUploadPhase::cancelRequested ? "MEDIA_UPLOAD_CANCEL_PENDING"
                            : found.phase == MediaUploadPhase::canceled        ? "MEDIA_UPLOAD_SESSION_CANCELED"
                                                                               : nullptr;
        if (ended) {
            // Not the working record: an ended upload is never touched by a new attempt.
            throw make(ApiFailureKind::validation, ended, "此上传已结束，请明确取消清理后开始新上传。");
        }
        // Set only after the tests above have passed. Their failures leave call->record empty, so
        // runUpload does not rewrite the phase of the stored record.
        call->record = std::make_shared<MediaUploadRecovery>(found);
        Record record = call->record;
        // The newly chosen file replaces the stored reference. The new one is saved before the old
        // file is disposed of, so that the stored record does not point at a file already gone.
        if (const auto *native = dynamic_cast<const NativeMediaUploadSource *>(source.get())) {
            const std::optional<QString> oldReference = record->nativeReference;
            const bool oldOwned = record->ownsNativeReference;
            record->nativeReference = native->nativeReference();
            record->ownsNativeReference = native->owned();
            co_await saveRecovery(*record);
            // When both references are equal, disposing of the old one would remove the very file
            // about to be uploaded.
            if (oldOwned && oldReference && *oldReference != native->nativeReference()) {
                MediaUploadRecovery old = *record;
                old.nativeReference = oldReference;
                old.ownsNativeReference = true;
                co_await disposeOwnedFile(old);
            }
        }
    }

    Record record = call->record;
    check(A, G, I.get());
    // Later phases such as transportCompleted or verificationPending have their bytes delivered
    // already and need just the verification.
    if (record->phase == MediaUploadPhase::prepared || record->phase == MediaUploadPhase::transferring) {
        co_await transport(record, payload, I, G, onProgress);
    }
    check(A, G, I.get());
    co_return co_await verify(record, I, G);
}

// Runs the steps with a shared registration that they fill in as they go. After a failure it shows
// how far they got, and so which shared entries have to be undone.
QCoro::Task<MediaAsset> MediaUploadCoordinator::runUpload(std::shared_ptr<UploadCall> call, OnProgress onProgress,
                                                          MediaUploadPayload payload,
                                                          std::optional<QString> resumeIntentKey,
                                                          PrepareMediaAssetRequest request, QString scope)
{
    auto self = shared_from_this();
    const Cancellation I = call->inner;
    auto registration = std::make_shared<UploadRegistration>();
    auto steps = runUploadSteps(call, std::move(onProgress), std::move(payload), std::move(resumeIntentKey),
                                std::move(request), std::move(scope), registration);
    auto outcome = co_await async::attempt<ApiFailure>(std::move(steps));
    const std::exception_ptr failure = outcome.error();
    const std::optional<QString> &intentKey = registration->intentKey;
    const bool registered = registration->registered;

    // The server has ended this upload, so the record gets a final phase and its owned file is
    // released. A later attempt with the same key is then refused until the record is cleared.
    if (failure && call->record) {
        const QString code = outcome.failure() ? outcome.failure()->code() : QString();
        if (code == u"MEDIA_UPLOAD_SESSION_EXPIRED" || code == u"MEDIA_UPLOAD_SESSION_CANCELED") {
            Record record = call->record;
            record->phase = code.endsWith(u"EXPIRED") ? MediaUploadPhase::expired : MediaUploadPhase::canceled;
            // A coroutine lambda keeps its captures in the lambda object, not in its frame, so it
            // is a named local that lives until the await below has finished.
            const auto end = [this, record]() -> QCoro::Task<void> {
                co_await saveRecovery(*record);
                co_await disposeOwnedFile(*record);
            };
            const auto ended = co_await async::attempt(async::invokeTask(end));
            // Logged only, so that the caller still gets the upload's own error and not the one
            // from this bookkeeping.
            if (ended.failed()) {
                safeDebugLog("media-upload-end-phase", ended.error());
            }
        }
    }
    if (failure && !call->record && registration->candidate) {
        // This attempt ended before it had a record of its own: its candidate is nothing the exit
        // checkpoint may write.
        const auto key = std::make_pair(registration->candidate->first, intentKey.value_or(QString()));
        // The stamp is compared because a different save may have put its own entry under this
        // key; that one must stay.
        if (auto found = _unconfirmedRecords.find(key);
            found != _unconfirmedRecords.end() && found->second.copy == registration->candidate->second) {
            _unconfirmedRecords.erase(found);
        }
    }
    // No intent key means the failure came before or during hashing, so there is no record to save
    // for this upload. The flag is what remains of it.
    if (failure && _fenced && !intentKey) {
        _hashUnconfirmed = true;
    }
    if (registered) {
        // Compares the token as well as the key, so that an entry held by a different run is left
        // in place.
        if (auto found = _activeUploads.find(*intentKey); found != _activeUploads.end() && found.value() == I) {
            _activeUploads.erase(found);
        }
    }
    co_return std::move(outcome).value();
}

QCoro::Task<MediaAsset> MediaUploadCoordinator::verify(Record record, Cancellation cancellation, quint64 generation)
{
    auto self = shared_from_this();
    const QString A = record->accountId;
    check(A, generation, cancellation.get());
    // Saved before the service is asked. If the app stops here, resumeVerification accepts this
    // phase and can go on without the file.
    record->phase = MediaUploadPhase::verificationPending;
    co_await saveRecovery(*record);
    check(A, generation, cancellation.get());
    std::weak_ptr<MediaUploadCoordinator> weak = weak_from_this();
    // Lets the repository run the same check while it is verifying, so an account change or a
    // cancel can end it before the final answer.
    const MediaAssetsRepository::CheckCurrent hook = [weak, A, generation, cancellation] {
        auto alive = weak.lock();
        if (!alive) {
            throw accountChanged();
        }
        alive->check(A, generation, cancellation.get());
    };
    const auto repo = repository();
    const MediaAsset asset = co_await repo->verifyAsset(record->assetId, hook);
    check(A, generation, cancellation.get());
    // A mismatch does not change the record. It stays at verificationPending, so the confirmation
    // can be tried again later.
    if (asset.status != MediaAssetStatus::completed || asset.kind != record->kind || asset.ownerUserId != A) {
        throw make(ApiFailureKind::unknown, "MEDIA_VERIFICATION_PENDING", "文件已收到，验证尚未完成；可稍后继续确认。");
    }
    // The phase is saved before the owned file is released. If the save fails, the file is still
    // there.
    record->phase = MediaUploadPhase::verified;
    co_await saveRecovery(*record);
    co_await disposeOwnedFile(*record);
    // Saving and disposing suspend, so the account is tested once more before the asset is handed
    // out. The record stays verified even if this throws.
    check(A, generation, cancellation.get());
    co_return asset;
}

// Finishes an upload whose bytes have arrived, using the record alone. Phases that still need the
// file, or that have ended, are turned away with a request to choose it again.
QCoro::Task<MediaAsset> MediaUploadCoordinator::resumeVerification(MediaUploadRecovery recovery, Cancellation cancellation)
{
    auto self = shared_from_this();
    const QString A = account();
    const quint64 G = _generation;
    rejectPublished(recovery);
    using P = MediaUploadPhase;
    const P phase = recovery.phase;
    if (recovery.accountId != A || phase == P::prepared || phase == P::transferring || phase == P::canceled
        || phase == P::expired || phase == P::bound || phase == P::cancelRequested) {
        throw make(ApiFailureKind::validation, "MEDIA_UPLOAD_RESELECT_REQUIRED", "请重新选择原文件后继续上传。");
    }
    const Cancellation C = cancellation ? cancellation : MediaUploadCancellation::create();
    if (_activeUploads.contains(recovery.intentKey)) {
        throw make(ApiFailureKind::validation, "MEDIA_UPLOAD_SESSION_BUSY", "上传正在处理中。");
    }
    // The token in use goes in directly, without an inner one as in uploadDraft, so stopAll
    // cancels the caller's own token here.
    _activeUploads.insert(recovery.intentKey, C);

    // Shared because the listener belongs to the token and may outlive this coroutine. Once
    // filled, it also keeps startCancel from starting a second cancel.
    auto serverCancel = std::make_shared<std::optional<async::SharedFuture<void>>>();
    std::weak_ptr<MediaUploadCoordinator> weak = weak_from_this();
    const auto startCancel = [weak, serverCancel, C, A, G, recovery] {
        auto alive = weak.lock();
        if (!alive || !C->isAborted() || *serverCancel || alive->_currentAccountId() != std::optional<QString>(A)
            || alive->_generation != G) {
            return;
        }
        *serverCancel = async::SharedFuture<void>::fromTask(alive->cancelUpload(recovery));
    };
    const auto listener = C->addCancelListener(startCancel);

    // verify works on its own copy and changes the phase there, while startCancel keeps the record
    // as it was passed in.
    auto verification = verify(std::make_shared<MediaUploadRecovery>(recovery), C, G);
    auto verified = co_await async::attempt(std::move(verification));
    std::exception_ptr failure = verified.error();
    C->removeCancelListener(listener);
    if (auto found = _activeUploads.find(recovery.intentKey); found != _activeUploads.end() && found.value() == C) {
        _activeUploads.erase(found);
    }
    // Called again now that the listener is gone, for an abort that has not started a cancel. It
    // returns at once when there was no abort.
    startCancel();
    if (*serverCancel) {
        const auto cancelled = co_await async::attempt(**serverCancel);
        if (cancelled.failed()) {
            // As in uploadDraft, a failed server cancel replaces the result of the verification,
            // even a successful one.
            failure = cancelled.error();
        }
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
    co_return std::move(verified).value();
}

QCoro::Task<QList<MediaUploadRecovery>> MediaUploadCoordinator::pendingUploads(QString scope)
{
    auto self = shared_from_this();
    const QString A = account();
    const quint64 G = _generation;
    const auto store = _store;
    const QList<MediaUploadRecovery> records = co_await store->read(A);
    // The read suspends. If the account has changed since, this throws, so the earlier account's
    // records are not shown to the next one.
    check(A, G);
    QList<MediaUploadRecovery> matching;
    for (const MediaUploadRecovery &record : records) {
        if (record.scope == scope) {
            matching.append(record);
        }
    }
    co_return matching;
}

// Clears the local traces of a finished upload. An asset id without a stored record ends quietly
// with nothing done.
QCoro::Task<void> MediaUploadCoordinator::forgetUpload(QString assetId)
{
    auto self = shared_from_this();
    const QString A = account();
    const quint64 G = _generation;
    const auto store = _store;
    const QList<MediaUploadRecovery> records = co_await store->read(A);
    check(A, G);
    using P = MediaUploadPhase;
    for (const MediaUploadRecovery &record : records) {
        if (record.assetId != assetId) {
            continue;
        }
        // In any other phase the record is still needed to continue, confirm or cancel the upload,
        // so it is kept and no error is raised.
        if (record.phase != P::verified && record.phase != P::canceled && record.phase != P::expired
            && record.phase != P::bound) {
            co_return;
        }
        // The file goes before the record. If disposing of it fails, the record is still stored
        // and the call can be repeated; the other order would lose the reference to the file.
        co_await disposeOwnedFile(record);
        co_await store->remove(A, record.intentKey);
        _unconfirmedRecords.erase(std::make_pair(A, record.intentKey));
    }
}

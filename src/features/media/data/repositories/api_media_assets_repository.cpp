/*
 * Each remote operation creates its own token supplier, which remembers the current account,
 * passes it to the remote data source and converts the returned DTO to a domain object. Draft
 * uploads and the bookkeeping around them are handed to the coordinator when one is set. Otherwise
 * uploadDraft chains prepareAsset, uploadPreparedAsset and completeAsset, resumeVerification goes
 * straight to verifyAsset, and the bookkeeping calls have neutral results. Methods suspend at
 * co_await, so they hold shared pointers in locals to keep what they use alive.
 */
#include "features/media/data/repositories/api_media_assets_repository.h"

#include "base/async/outcome.h"
#include "base/log/safe_debug_log.h"
#include "core/network/api_access_token_supplier.h"
#include "core/network/require_stored_access_token.h"
#include "core/network/stored_principal_call.h"
#include "features/media/data/datasources/media_assets_remote_data_source.h"
#include "features/media/data/datasources/media_upload_data_source.h"
#include "features/media/data/upload/media_upload_coordinator.h"
#include "features/media/data/upload/media_upload_failures.h"

using MediaUploadFailures::make;

namespace {

// Asks the source itself for its length, so that the payload's stated byte count can be compared
// with it.
qint64 lengthOf(const MediaUploadPayload &payload)
{
    return payload.source()->length();
}

} // namespace

ApiMediaAssetsRepository::ApiMediaAssetsRepository(std::shared_ptr<MediaAssetsRemoteDataSource> remote,
                                                   std::shared_ptr<AuthTokenStorage> tokens,
                                                   std::shared_ptr<MediaUploadDataSource> uploads,
                                                   AccountReader currentAccountId)
    : _remote(std::move(remote)), _tokens(std::move(tokens)), _uploads(std::move(uploads)), _currentAccountId(std::move(currentAccountId))
{
}

// Records the account once, when the operation starts, and binds the supplier to it. With a reader
// but no signed-in account, each check fails; with no reader, the account is not checked at all.
// The lambdas capture copies rather than this, so the supplier does not depend on the repository's
// lifetime.
std::shared_ptr<ApiAccessTokenSupplier> ApiMediaAssetsRepository::supplier(CheckCurrent hook)
{
    const AccountReader reader = _currentAccountId;
    const std::optional<QString> account = reader ? reader() : std::nullopt;
    const auto check = [hook, reader, account] {
        // The caller's hook runs before the account comparison, so if an operation is both
        // cancelled and under a changed account, the hook's error is the one thrown.
        if (hook) {
            hook();
        }
        if (reader && (!account || reader() != account)) {
            throw make(ApiFailureKind::unauthenticated, "MEDIA_UPLOAD_ACCOUNT_CHANGED", "账号已改变，上传已停止。");
        }
    };
    const auto tokens = _tokens;
    return ApiAccessTokenSupplier::create([check, tokens]() -> QCoro::Task<std::optional<QString>> {
        // Checked on both sides of the await: the first check avoids reading a token for an
        // outdated operation, and the second catches an account change during the read, so that
        // another account's token is not returned.
        check();
        const std::optional<QString> token = co_await requireStoredAccessToken(tokens);
        check();
        co_return token;
    });
}

QCoro::Task<MediaAsset> ApiMediaAssetsRepository::fetchAsset(QString assetId, std::optional<QString> islandId)
{
    const auto remote = _remote;
    auto tokens = supplier();
    // The guard and the remote call share one supplier, so both are tied to the account recorded
    // at the start. A second supplier created later could record a different account.
    const MediaAssetResponseDto dto = co_await whilePrincipalCurrent(tokens, remote->getAsset(tokens, islandId, assetId));
    co_return dto.toDomain();
}

QCoro::Task<PreparedMediaAsset> ApiMediaAssetsRepository::prepareAsset(PrepareMediaAssetRequest request)
{
    const auto remote = _remote;
    auto tokens = supplier();
    const PreparedMediaAssetDto dto =
        co_await whilePrincipalCurrent(tokens, remote->prepareAsset(tokens, PrepareMediaAssetRequestDto::fromDomain(request)));
    co_return dto.toDomain();
}

QCoro::Task<PreparedMediaAsset> ApiMediaAssetsRepository::prepareAssetReceipt(PrepareMediaAssetRequest request)
{
    const auto remote = _remote;
    auto tokens = supplier();
    // Awaited directly, without the whilePrincipalCurrent wrapper that prepareAsset uses; this
    // method adds no check of its own after the response.
    const PreparedMediaAssetDto dto =
        co_await remote->prepareAssetReceipt(tokens, PrepareMediaAssetRequestDto::fromDomain(request));
    co_return dto.toDomain();
}

QCoro::Task<MediaAsset> ApiMediaAssetsRepository::completeAsset(QString assetId)
{
    const auto remote = _remote;
    auto tokens = supplier();
    const MediaAssetResponseDto dto = co_await whilePrincipalCurrent(tokens, remote->completeAssetWhileCurrent(tokens, assetId));
    co_return dto.toDomain();
}

// The hook goes both into the supplier, where it runs around token reads, and to the remote call.
// It runs once more after the response, followed by the supplier's own check, so a result that
// arrives after cancellation is not returned.
QCoro::Task<MediaAsset> ApiMediaAssetsRepository::verifyAsset(QString assetId, CheckCurrent checkCurrent)
{
    const auto remote = _remote;
    auto tokens = supplier(checkCurrent);
    const MediaAssetResponseDto dto = co_await remote->resumeVerificationWhileCurrent(tokens, checkCurrent, assetId);
    // The hook may be empty, and calling an empty std::function throws std::bad_function_call.
    if (checkCurrent) {
        checkCurrent();
    }
    tokens->ensureCurrent();
    co_return dto.toDomain();
}

QCoro::Task<void> ApiMediaAssetsRepository::uploadPreparedAsset(Cancellation cancellation, OnProgress onProgress,
                                                                MediaUploadPayload payload, PreparedMediaAsset prepared)
{
    const auto uploads = _uploads;
    // The reference stays valid across the await below because the coroutine frame owns the
    // by-value parameter it points into.
    const MediaAssetUploadInstructions &upload = prepared.upload;
    // Empty payloads are refused, and so is a stated count that differs from the source: 100 bytes
    // stated against a source of 80 fails here. The limit check below can then rely on byteCount.
    if (payload.byteCount() <= 0 || payload.byteCount() != lengthOf(payload)) {
        throw make(ApiFailureKind::validation, "MEDIA_UPLOAD_SIZE_INVALID", "媒体文件大小信息无效。");
    }
    // The limit is inclusive: with a maximum of 100, 100 bytes pass and 101 are refused. No
    // maximum means no check here.
    if (upload.maxSizeBytes && *upload.maxSizeBytes < payload.byteCount()) {
        throw make(ApiFailureKind::validation, "MEDIA_UPLOAD_TOO_LARGE", "媒体文件超过上传大小限制。");
    }
    // An empty list accepts every type. Otherwise the match is exact and case-sensitive, so
    // "image/PNG" does not match "image/png".
    if (!upload.acceptedMimeTypes.isEmpty() && !upload.acceptedMimeTypes.contains(payload.mimeType())) {
        throw make(ApiFailureKind::validation, "MEDIA_UPLOAD_MIME_UNSUPPORTED", "媒体文件类型不符合上传要求。");
    }
    switch (upload.mode) {
    // These modes transfer nothing. Progress is reported once as complete, so a listener still
    // sees the upload finish.
    case MediaAssetUploadMode::local:
    case MediaAssetUploadMode::mock:
    case MediaAssetUploadMode::localMock:
        if (onProgress) {
            onProgress(MediaUploadProgress{payload.byteCount(), payload.byteCount()});
        }
        co_return;
    case MediaAssetUploadMode::objectStorage:
        // A caller may pass no cancellation; a fresh one takes its place, so the data source
        // receives one either way.
        co_await uploads->uploadObject(cancellation ? cancellation : MediaUploadCancellation::create(), upload, onProgress,
                                       payload);
        co_return;
    // Leaves the switch for the error below, so an unrecognised mode fails instead of passing as
    // uploaded.
    case MediaAssetUploadMode::unknown:
        break;
    }
    throw make(ApiFailureKind::validation, "MEDIA_UPLOAD_MODE_UNSUPPORTED", "媒体上传模式暂不支持。");
}

QCoro::Task<MediaAsset> ApiMediaAssetsRepository::uploadDraft(Cancellation cancellation, OnProgress onProgress,
                                                              MediaUploadPayload payload,
                                                              std::optional<QString> resumeIntentKey,
                                                              PrepareMediaAssetRequest request, QString scope)
{
    // Keeps the repository alive until the coroutine ends, even if the caller drops its last
    // reference while the upload is suspended.
    auto self = shared_from_this();
    // The local copy keeps this coordinator alive during the await, even if setCoordinator
    // replaces it meanwhile.
    if (const auto coordinator = _coordinator) {
        co_return co_await coordinator->uploadDraft(std::move(cancellation), std::move(onProgress), std::move(payload),
                                                    std::move(resumeIntentKey), std::move(request), std::move(scope));
    }
    // The resume key and the scope are not passed on, as the direct path has no record to resume
    // from or file under.
    co_return co_await legacyMediaUpload(std::move(request), std::move(payload), std::move(cancellation),
                                         std::move(onProgress));
}

// Runs prepare, upload and complete strictly in that order, since each step needs the previous
// one's result. Cancellation is checked before the first step and after each await, so a stop
// during one step keeps the next from starting.
QCoro::Task<MediaAsset> ApiMediaAssetsRepository::legacyMediaUpload(PrepareMediaAssetRequest request,
                                                                    MediaUploadPayload payload, Cancellation cancellation,
                                                                    OnProgress onProgress)
{
    auto self = shared_from_this();
    const Cancellation token = cancellation ? cancellation : MediaUploadCancellation::create();
    const auto checkCancelled = [token] {
        // The first call fetches the token's hook and the second runs it. The hook may throw its
        // own error, which then takes precedence over the plain cancelled flag.
        if (token->checkCurrent()) {
            token->checkCurrent()();
        }
        if (token->isCancelled()) {
            throw make(ApiFailureKind::unknown, "MEDIA_UPLOAD_CANCELLED", "媒体上传已停止。");
        }
    };
    checkCancelled();
    // The request is copied, not moved, because its kind is compared with the finished asset at
    // the end.
    const PreparedMediaAsset prepared = co_await prepareAsset(request);
    checkCancelled();
    co_await uploadPreparedAsset(token, onProgress, payload, prepared);
    checkCancelled();
    const MediaAsset asset = co_await completeAsset(prepared.mediaAsset.id);
    checkCancelled();
    // A successful complete call is not enough: any status other than completed, or a kind other
    // than the requested one, ends in this error and no asset is returned.
    if (asset.status != MediaAssetStatus::completed || asset.kind != request.kind) {
        throw make(ApiFailureKind::unknown, "MEDIA_VERIFICATION_PENDING", "文件已收到，等待验证后才能提交。");
    }
    co_return asset;
}

QCoro::Task<MediaAsset> ApiMediaAssetsRepository::resumeVerification(MediaUploadRecovery recovery, Cancellation cancellation)
{
    auto self = shared_from_this();
    if (const auto coordinator = _coordinator) {
        co_return co_await coordinator->resumeVerification(std::move(recovery), std::move(cancellation));
    }
    const Cancellation token = cancellation ? cancellation : MediaUploadCancellation::create();
    // Captures the shared token by value, so the hook stays usable for as long as verifyAsset or
    // the remote call holds it.
    const CheckCurrent hook = [token] {
        if (token->checkCurrent()) {
            token->checkCurrent()();
        }
        if (token->isCancelled()) {
            throw make(ApiFailureKind::unknown, "MEDIA_UPLOAD_CANCELLED", "媒体上传已停止，进度已保留。");
        }
    };
    // Only the asset id of the recovery is used here; verifyAsset runs the hook during and after
    // the request.
    co_return co_await verifyAsset(recovery.assetId, hook);
}

QCoro::Task<QList<MediaUploadRecovery>> ApiMediaAssetsRepository::pendingUploads(QString scope)
{
    auto self = shared_from_this();
    if (const auto coordinator = _coordinator) {
        co_return co_await coordinator->pendingUploads(std::move(scope));
    }
    // Without a coordinator no upload is recorded, so there are none to list.
    co_return QList<MediaUploadRecovery>();
}

QCoro::Task<void> ApiMediaAssetsRepository::cancelUpload(MediaUploadRecovery recovery)
{
    auto self = shared_from_this();
    // Without a coordinator this finishes without effect, and so do forgetUpload and
    // acknowledgePublication.
    if (const auto coordinator = _coordinator) {
        co_await coordinator->cancelUpload(std::move(recovery));
    }
}

QCoro::Task<void> ApiMediaAssetsRepository::forgetUpload(QString assetId)
{
    auto self = shared_from_this();
    if (const auto coordinator = _coordinator) {
        co_await coordinator->forgetUpload(std::move(assetId));
    }
}

QCoro::Task<void> ApiMediaAssetsRepository::forgetUploadAfterCommit(QString assetId)
{
    auto self = shared_from_this();
    // attempt captures the failure as a value, so a failed cleanup is logged and the caller's
    // await still succeeds. Calling forgetUpload directly would let the error through.
    const auto forgotten = co_await async::attempt(forgetUpload(std::move(assetId)));
    if (forgotten.failed()) {
        safeDebugLog("media-upload-forget-after-commit", forgotten.error());
    }
}

QCoro::Task<bool> ApiMediaAssetsRepository::beginPublication(QString assetId)
{
    auto self = shared_from_this();
    if (const auto coordinator = _coordinator) {
        co_return co_await coordinator->beginPublication(std::move(assetId));
    }
    // With no coordinator to consult, publication may go ahead; false here would hold back assets
    // uploaded by the direct path.
    co_return true;
}

QCoro::Task<void> ApiMediaAssetsRepository::acknowledgePublication(QString assetId)
{
    auto self = shared_from_this();
    if (const auto coordinator = _coordinator) {
        co_await coordinator->acknowledgePublication(std::move(assetId));
    }
}

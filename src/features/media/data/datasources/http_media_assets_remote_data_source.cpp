/*
 * Sends media asset requests through the API client and follows the verification of an uploaded
 * file until it ends. Completing and resuming both lead into one polling loop, which takes the
 * latest response, waits for a slot of the gate and asks again. A deadline taken before their
 * first request covers the whole run, and the supplier and an optional caller check are consulted
 * before and after each wait in the loop. The coroutines hold the shared objects they use across
 * suspensions.
 */
#include "features/media/data/datasources/http_media_assets_remote_data_source.h"

#include "base/async/ensure.h"
#include "base/async/outcome.h"
#include "core/network/api_access_token_supplier.h"
#include "core/network/api_bounded_create_delete_capability.h"
#include "core/network/api_failure.h"
#include "core/network/vantrel_api_client.h"
#include "features/media/data/datasources/media_verification_poll_gate.h"
#include "shared/errors/format_error.h"
#include "shared/json/json.h"

#include <QUrl>

namespace {

// Decoders of this data source: a FormatError becomes the invalid-response failure whose message
// is the decoder's English text (the client shows the code's message, never this one).
template <typename Dto>
std::function<Dto(const Json &)> contract()
{
    // Only FormatError is translated; other exceptions from the decoder pass through unchanged.
    return [](const Json &data) {
        try {
            return Dto::fromJson(data);
        } catch (const FormatError &error) {
            throw ApiFailure(ApiFailureKind::invalidResponse, QStringLiteral("INVALID_MEDIA_ASSET_DATA"),
                             QString::fromStdString(error.what()));
        }
    };
}

// Both parts must hold. A missing verification state equals neither value, so a PENDING asset
// without one does not keep the polling going.
bool isRunning(const MediaAssetResponseDto &response)
{
    return response.mediaAsset.status == u"PENDING"
           && (response.verificationState == u"QUEUED" || response.verificationState == u"VERIFYING");
}

// PENDING with no state, or with NONE, means that no verification was queued; resuming then has to
// send the complete request first.
bool neverStarted(const MediaAssetResponseDto &response)
{
    return response.mediaAsset.status == u"PENDING"
           && (!response.verificationState || *response.verificationState == u"NONE");
}

// Gives waits of 2000, 4000, 8000 and 16000 ms; the next doubling, 32000, is cut to 20000 and
// stays there.
async::Millis nextDelay(async::Millis delay)
{
    return std::clamp(delay * 2, HttpMediaAssetsRemoteDataSource::firstPollDelay,
                      HttpMediaAssetsRemoteDataSource::maxPollDelay);
}

} // namespace

HttpMediaAssetsRemoteDataSource::HttpMediaAssetsRemoteDataSource(std::shared_ptr<VantrelApiClient> api,
                                                                 std::shared_ptr<async::Scheduler> scheduler,
                                                                 std::shared_ptr<MediaVerificationPollGate> gate,
                                                                 std::function<std::optional<QString>()> currentUserId)
    : _api(std::move(api)), _scheduler(std::move(scheduler)), _gate(std::move(gate)), _currentUserId(std::move(currentUserId))
{
}

// Encoding keeps the id within one path segment: a slash in it becomes %2F.
QString HttpMediaAssetsRemoteDataSource::assetPath(const QString &assetId)
{
    return QStringLiteral("/media/assets/") + QString::fromLatin1(QUrl::toPercentEncoding(assetId));
}

// Polls of one user share a key and so compete for the same slots. A missing callback, no user and
// an empty id all fall back to one common key.
QString HttpMediaAssetsRemoteDataSource::gateKey() const
{
    const std::optional<QString> user = _currentUserId ? _currentUserId() : std::nullopt;
    return user && !user->isEmpty() ? *user : QStringLiteral("legacy");
}

QCoro::Task<PreparedMediaAssetDto> HttpMediaAssetsRemoteDataSource::prepareAsset(Supplier supplier,
                                                                                 PrepareMediaAssetRequestDto request)
{
    // The local copy keeps the client alive during the request, even if this object is destroyed
    // meanwhile.
    const auto api = _api;
    VantrelApiClient::PostOptions options;
    options.body = request.toJson();
    const auto decode = contract<PreparedMediaAssetDto>();
    co_return co_await api->postData<PreparedMediaAssetDto>(QStringLiteral("/media/assets"), supplier, decode,
                                                            std::move(options));
}

QCoro::Task<PreparedMediaAssetDto> HttpMediaAssetsRemoteDataSource::prepareAssetReceipt(Supplier supplier,
                                                                                        PrepareMediaAssetRequestDto request)
{
    const auto api = _api;
    const auto scheduler = _scheduler;
    // Fixed before the capability is requested, so the time spent obtaining it counts against the
    // 30 s. The monotonic clock keeps changes of the system time out of it.
    const async::Millis deadline = scheduler->monotonicNow() + receiptLifetime;
    std::shared_ptr<ApiBoundedCreateDeleteCapability> capability =
        co_await api->createBoundedCreateDeleteCapability(supplier, deadline);
    const auto create = [supplier, capability, request]() -> QCoro::Task<PreparedMediaAssetDto> {
        // Obtaining the capability suspends, so the supplier is checked again before anything is
        // created with it.
        supplier->ensureCurrent();
        const std::function<QString(const PreparedMediaAssetDto &)> idOf = [](const PreparedMediaAssetDto &prepared) {
            return prepared.mediaAsset.id;
        };
        const auto decode = contract<PreparedMediaAssetDto>();
        PreparedMediaAssetDto prepared = co_await capability->create<PreparedMediaAssetDto>(request.toJson(), idOf, decode);
        co_return prepared;
    };
    const auto dispose = [capability] { capability->dispose(); };
    co_return co_await async::ensure(async::invokeTask(create), dispose);
}

QCoro::Task<MediaAssetResponseDto> HttpMediaAssetsRemoteDataSource::getAsset(Supplier supplier,
                                                                             std::optional<QString> islandId,
                                                                             QString assetId)
{
    const auto api = _api;
    VantrelApiClient::GetOptions options;
    // Without an island the parameter is left out, not sent empty.
    if (islandId) {
        options.queryParameters.append({QStringLiteral("islandId"), *islandId});
    }
    const auto decode = contract<MediaAssetResponseDto>();
    co_return co_await api->getData<MediaAssetResponseDto>(assetPath(assetId), supplier, decode, std::move(options));
}

QCoro::Task<MediaAssetResponseDto> HttpMediaAssetsRemoteDataSource::getVerificationStatus(Supplier supplier,
                                                                                          QString assetId)
{
    const auto api = _api;
    const auto decode = contract<MediaAssetResponseDto>();
    co_return co_await api->getData<MediaAssetResponseDto>(assetPath(assetId) + QStringLiteral("/verification"),
                                                           supplier, decode);
}

// Asks for asynchronous verification, so the answer may still be queued or verifying; both callers
// pass it on to poll.
QCoro::Task<MediaAssetResponseDto> HttpMediaAssetsRemoteDataSource::complete(Supplier supplier, QString assetId)
{
    const auto api = _api;
    VantrelApiClient::PostOptions options;
    options.receiveTimeout = completeReceiveTimeout;
    const auto decode = contract<MediaAssetResponseDto>();
    co_return co_await api->postData<MediaAssetResponseDto>(
        assetPath(assetId) + QStringLiteral("/complete?verification=async"), supplier, decode, std::move(options));
}

QCoro::Task<MediaAssetResponseDto> HttpMediaAssetsRemoteDataSource::completeAssetWhileCurrent(Supplier supplier,
                                                                                              QString assetId)
{
    auto self = shared_from_this();
    const async::Millis deadline = _scheduler->monotonicNow() + verificationDeadline;
    MediaAssetResponseDto response = co_await complete(supplier, assetId);
    // An empty check, which poll skips; only the supplier can then end the run early.
    const CheckCurrent alwaysCurrent;
    co_return co_await poll(std::move(response), supplier, assetId, deadline, alwaysCurrent);
}

QCoro::Task<MediaAssetResponseDto> HttpMediaAssetsRemoteDataSource::resumeVerificationWhileCurrent(
    Supplier supplier, CheckCurrent checkCurrent, QString assetId)
{
    auto self = shared_from_this();
    const auto gate = _gate;
    const async::Millis deadline = _scheduler->monotonicNow() + verificationDeadline;
    // The first status request books a slot too, with no delay of its own, so that several resumed
    // assets also go through the gate.
    co_await gate->reserve(gateKey(), async::Millis(0));
    MediaAssetResponseDto response = co_await getVerificationStatus(supplier, assetId);
    // Checked before a possible complete request, so that an outdated run does not start a
    // verification.
    if (checkCurrent) {
        checkCurrent();
    }
    // A verification that is already running or has ended is not started again.
    if (neverStarted(response)) {
        response = co_await complete(supplier, assetId);
    }
    co_return co_await poll(std::move(response), supplier, assetId, deadline, checkCurrent);
}

QCoro::Task<MediaAssetResponseDto> HttpMediaAssetsRemoteDataSource::poll(MediaAssetResponseDto response,
                                                                         Supplier supplier, QString assetId,
                                                                         async::Millis deadline,
                                                                         CheckCurrent checkCurrent)
{
    auto self = shared_from_this();
    const auto gate = _gate;
    const auto scheduler = _scheduler;
    const QString key = gateKey();
    // Captures by reference, which holds because the lambda and what it uses live in the same
    // coroutine frame. Either check ends the polling by throwing.
    const auto checks = [&] {
        if (checkCurrent) {
            checkCurrent();
        }
        supplier->ensureCurrent();
    };
    async::Millis delay = firstPollDelay;
    while (isRunning(response)) {
        checks();
        // Tested before the wait, so a run can end after its deadline: at 299 s with a delay of 20
        // s it still waits and polls once more, at about 319 s.
        if (scheduler->monotonicNow() > deadline) {
            throw ApiFailure(ApiFailureKind::unknown, QStringLiteral("MEDIA_VERIFICATION_PENDING"),
                             QStringLiteral("文件已上传，验证仍在排队；稍后重试确认即可。"));
        }
        // The current delay is used before it is doubled, so the first wait is 2 s. The checks are
        // repeated afterwards because the account or the caller's interest may have changed during
        // the wait.
        co_await gate->reserve(key, delay);
        delay = nextDelay(delay);
        checks();
        response = co_await getVerificationStatus(supplier, assetId);
    }
    // Also reached without any polling when the first response is final. Every other state is
    // returned as it is, even PENDING without a verification state, so callers must look at the
    // asset's status.
    if (response.verificationState == u"FAILED" || response.verificationState == u"CANCELED") {
        throw ApiFailure(ApiFailureKind::validation, QStringLiteral("MEDIA_VERIFICATION_FAILED"),
                         QStringLiteral("文件验证未完成，请检查文件后重试。"));
    }
    co_return response;
}

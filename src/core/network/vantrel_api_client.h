#pragma once

#include "base/async/scheduler.h"
#include "base/async/shared_future.h"
#include "base/async/subscription.h"
#include "core/config/app_config.h"
#include "core/network/api_auth_recovery_coordinator.h"
#include "core/network/api_auth_request_executor.h"
#include "core/network/api_conditional_data.h"
#include "core/network/api_request_auth_mode.h"
#include "core/network/api_request_transport.h"
#include "core/network/scene_mutation_response_meta.h"
#include "shared/json/json.h"

#include <QList>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class ApiAccessTokenSupplier;
class ApiBoundedCreateDeleteCapability;
class SessionCredentialReader;
class WebSessionCsrfStore;

// Per-operation options of VantrelApiClient.
struct ApiGetOptions {
    std::optional<QString> idempotencyKey;
    ApiQueryParameters queryParameters;
    // A bound of the answer's body below the client's 32 MiB, for a read whose answer is known
    // to be small: an answer over it fails as an invalid response before it is parsed.
    std::optional<qint64> maxResponseBytes;
};
struct ApiPostOptions {
    ApiRequestAuthMode authMode = ApiRequestAuthMode::standard;
    std::optional<Json> body; // a JSON object
    std::optional<QString> idempotencyKey;
    std::optional<async::Millis> receiveTimeout;
    bool recoverAuthentication = true;
};
struct ApiDeleteOptions {
    std::optional<QString> accessToken; // an explicit bearer token
    std::shared_ptr<ApiAccessTokenSupplier> accessTokenSupplier;
    ApiRequestAuthMode authMode = ApiRequestAuthMode::standard;
    std::optional<Json> body;
};
struct ApiSceneMutationOptions {
    std::optional<Json> body;
    std::function<void(const SceneMutationResponseMeta &)> onMeta;
    bool replayAfterAuthRecovery = true;
};
struct ApiScenePatchOptions {
    std::optional<Json> body;
    std::function<void(const SceneMutationResponseMeta &)> onMeta;
};

// The one way from the client to the service's JSON API. Every operation takes a path relative to
// the API origin (already URI-encoded), an optional token supplier and a decode function for the
// envelope's "data", and gives the decoded value or throws ApiFailure (decode errors pass through
// unchanged). Must be held by a shared_ptr (apiClientProvider does).
class VantrelApiClient final : public std::enable_shared_from_this<VantrelApiClient> {
public:
    template <typename T>
    // Takes the data by value: a decoder may keep parts of it without copying them (a decoder
    // that takes `const Json &` is accepted as well).
    using Decode = std::function<T(Json)>;
    using Supplier = std::shared_ptr<ApiAccessTokenSupplier>;
    using MetaListener = std::function<void(const SceneMutationResponseMeta &)>;

    struct Options {
        // Where direct voice entries go; by default https on the voice mesh host, port 18445.
        std::optional<QUrl> voiceEntryOrigin;
    };

    using GetOptions = ApiGetOptions;
    using PostOptions = ApiPostOptions;
    using DeleteOptions = ApiDeleteOptions;
    using SceneMutationOptions = ApiSceneMutationOptions;
    using ScenePatchOptions = ApiScenePatchOptions;

    VantrelApiClient(AppConfig config, std::shared_ptr<async::Scheduler> scheduler,
                     std::shared_ptr<WebSessionCsrfStore> csrfStore = {}, Options options = {});
    ~VantrelApiClient();
    VantrelApiClient(const VantrelApiClient &) = delete;
    VantrelApiClient &operator=(const VantrelApiClient &) = delete;

    // --- Reads and writes (replayed after a token refresh: GET always, POST only with an
    // idempotency key and not over the direct voice-entry route, PUT/PATCH/DELETE never).

    template <typename T>
    QCoro::Task<T> getData(QString path, Supplier supplier, Decode<T> decode, GetOptions options = {})
    {
        Json data = co_await getJson(std::move(path), std::move(supplier), std::move(options));
        co_return decode(std::move(data));
    }

    template <typename T>
    QCoro::Task<ApiConditionalData<T>> getConditionalData(QString path, Supplier supplier, Decode<T> decode,
                                                          std::optional<QString> entityTag = std::nullopt)
    {
        ConditionalJson answer = co_await getConditionalJson(std::move(path), std::move(supplier), std::move(entityTag));
        ApiConditionalData<T> result;
        if (answer.data) {
            result.data = decode(*std::move(answer.data));
        }
        result.entityTag = std::move(answer.entityTag);
        result.notModified = answer.notModified;
        co_return result;
    }

    template <typename T>
    QCoro::Task<T> postData(QString path, Supplier supplier, Decode<T> decode, PostOptions options = {})
    {
        Json data = co_await postJson(std::move(path), std::move(supplier), std::move(options));
        co_return decode(std::move(data));
    }

    template <typename T>
    QCoro::Task<T> putData(QString path, Supplier supplier, Json body, Decode<T> decode)
    {
        Json data = co_await putJson(std::move(path), std::move(supplier), std::move(body));
        co_return decode(std::move(data));
    }

    template <typename T>
    QCoro::Task<T> patchData(QString path, Supplier supplier, Json body, Decode<T> decode)
    {
        Json data = co_await patchJson(std::move(path), std::move(supplier), std::move(body));
        co_return decode(std::move(data));
    }

    template <typename T>
    QCoro::Task<T> deleteData(QString path, Decode<T> decode, DeleteOptions options = {})
    {
        Json data = co_await deleteJson(std::move(path), std::move(options));
        co_return decode(std::move(data));
    }

    // --- Scene-mutation writes: the expected scene version goes into the body, the key into
    // "Idempotency-Key", and the response's meta is validated and handed to onMeta before decode.

    template <typename T>
    QCoro::Task<T> postSceneMutationData(QString path, Supplier supplier, Decode<T> decode,
                                         std::optional<std::int64_t> expectedSceneVersion, QString idempotencyKey,
                                         SceneMutationOptions options = {})
    {
        Json data = co_await postSceneMutationJson(std::move(path), std::move(supplier), expectedSceneVersion,
                                                         std::move(idempotencyKey), std::move(options));
        co_return decode(std::move(data));
    }

    template <typename T>
    QCoro::Task<T> patchSceneMutationData(QString path, Supplier supplier, Decode<T> decode,
                                          std::int64_t expectedSceneVersion, QString idempotencyKey,
                                          ScenePatchOptions options = {})
    {
        Json data = co_await patchSceneMutationJson(std::move(path), std::move(supplier), expectedSceneVersion,
                                                          std::move(idempotencyKey), std::move(options));
        co_return decode(std::move(data));
    }

    // The envelope's "data" of each operation, undecoded.
    struct ConditionalJson {
        std::optional<Json> data;
        std::optional<QString> entityTag;
        bool notModified = false;
    };
    [[nodiscard]] QCoro::Task<Json> getJson(QString path, Supplier supplier, GetOptions options = {});
    [[nodiscard]] QCoro::Task<ConditionalJson> getConditionalJson(QString path, Supplier supplier,
                                                                  std::optional<QString> entityTag);
    [[nodiscard]] QCoro::Task<Json> postJson(QString path, Supplier supplier, PostOptions options = {});
    [[nodiscard]] QCoro::Task<Json> putJson(QString path, Supplier supplier, Json body);
    [[nodiscard]] QCoro::Task<Json> patchJson(QString path, Supplier supplier, Json body);
    [[nodiscard]] QCoro::Task<Json> deleteJson(QString path, DeleteOptions options = {});
    [[nodiscard]] QCoro::Task<Json> postSceneMutationJson(QString path, Supplier supplier,
                                                          std::optional<std::int64_t> expectedSceneVersion,
                                                          QString idempotencyKey, SceneMutationOptions options);
    [[nodiscard]] QCoro::Task<Json> patchSceneMutationJson(QString path, Supplier supplier,
                                                           std::int64_t expectedSceneVersion, QString idempotencyKey,
                                                           ScenePatchOptions options);

    // --- The bounded create capability: one media asset create until `deadline` (monotonic).
    [[nodiscard]] QCoro::Task<std::shared_ptr<ApiBoundedCreateDeleteCapability>> createBoundedCreateDeleteCapability(
        Supplier supplier, async::Millis deadline);

    // A response fetched before the client started, as {"transportError", "status", "bodyText",
    // "retryAfter"}: the envelope's data of a GET of "/client-release-policy", or the failure.
    [[nodiscard]] Json decodeEarlyHttpData(const Json &early) const;

    // Always false: this platform has no browser session to authorise the read.
    [[nodiscard]] QCoro::Task<bool> authorizeInitialEntryRead();

    // --- Auth context, transitions and hooks.
    [[nodiscard]] QCoro::Task<std::optional<QString>> resolveScopedAccessToken(Supplier supplier);
    [[nodiscard]] async::Subscription addAuthTransitionListener(ApiAuthRequestExecutor::BeginListener onBegin,
                                                                ApiAuthRequestExecutor::SettledListener onSettled = {});
    // Clears the entry hand-off and the voice-entry state first.
    [[nodiscard]] std::shared_ptr<ApiAuthTransition> beginAuthTransition();
    // Afterwards a warmed voice-entry route of another principal is dropped.
    void updateAuthContext(std::optional<QString> principal);
    void configureSessionCredentialReader(std::shared_ptr<SessionCredentialReader> reader);
    // Both hooks run after the entry hand-off and the voice-entry state have been cleared. Each
    // hook stays installed until its subscription ends or another hook replaces it.
    [[nodiscard]] async::Subscription configureAuthInvalidation(ApiAuthRequestExecutor::FailureHook hook);
    [[nodiscard]] async::Subscription configureUpgradeRequired(ApiAuthRequestExecutor::FailureHook hook);
    [[nodiscard]] async::Subscription configureScopedAuthRecovery(ApiAuthRecoveryCoordinator::ScopedRecovery recovery);
    // Runs whenever a transition begins, the session is invalidated or an upgrade is required
    // (the initial island entry hand-off clears itself here), while the subscription lasts.
    [[nodiscard]] async::Subscription addEntryStateReset(std::function<void()> reset);

    // --- Direct voice-entry route.
    // Warms the route for the current principal; callers need not wait. Never fails.
    async::SharedFuture<void> prepareNativeVoiceEntry();
    // The timings of the last three voice-room entries, oldest first.
    [[nodiscard]] QList<Json> voiceEntryDiagnostics() const;

    // Ends the requests in flight (they fail as cancelled) and refuses new ones; the container
    // does so when it goes.
    void close();

    [[nodiscard]] const AppConfig &config() const;
    [[nodiscard]] const std::shared_ptr<ApiRequestTransport> &transport() const { return _transport; }
    [[nodiscard]] const std::shared_ptr<ApiAuthRequestExecutor> &executor() const { return _executor; }
    [[nodiscard]] const std::shared_ptr<ApiAuthRecoveryCoordinator> &coordinator() const
    {
        return _executor->coordinator();
    }

private:
    // What the wrapped hooks reach: shared with them, so that a hook outliving the client is inert.
    struct EntryState;

    std::shared_ptr<async::Scheduler> _scheduler;
    std::shared_ptr<ApiRequestTransport> _transport;
    std::shared_ptr<ApiAuthRequestExecutor> _executor;
    std::shared_ptr<EntryState> _entryState;
    async::Subscription _executorInvalidation;
    async::Subscription _executorUpgrade;
};

/*
 * Runs API calls as a pipeline: a method fills an executor request with a path, a token source and
 * a send closure, the executor calls that closure with a token, the auth context is checked again,
 * and the envelope is unwrapped. postJson adds the direct voice-entry route and its timing, while
 * scene mutations unwrap through their own codec to reach the response's meta. Coroutines copy the
 * shared pointers they need before they first wait. EntryState ties the executor's failure hooks
 * to the state that must be cleared and to the hooks set from outside.
 */
#include "core/network/vantrel_api_client.h"

#include "base/async/listener_list.h"
#include "base/async/outcome.h"
#include "base/log/safe_debug_log.h"
#include "core/network/api_access_token_supplier.h"
#include "core/network/api_bounded_create_delete_capability.h"
#include "core/network/api_client_failures.h"
#include "core/network/api_response_envelope.h"
#include "core/network/api_scene_mutation_codec.h"
#include "core/network/api_voice_entry_preparation.h"
#include "core/network/http_transport_error.h"
#include "core/network/session_credential_reader.h"
#include "core/network/web_session_csrf_store.h"
#include "shared/json/json_parse.h"

#include <cmath>

namespace {

// Counted in bytes of the body text and applied to success answers only. A body of exactly 262144
// bytes still passes.
constexpr size_t kEarlyBodyLimit = 262144;
// A token equal to this text keeps a post off the direct route.
const QString kWebSessionMarker = QStringLiteral("vantrel.web-session");

using Executor = ApiAuthRequestExecutor;

// One POST of postData as the executor sends it: over the direct voice-entry route when a warmed
// route was selected and still holds, else to the API origin. A timed entry records the route and
// the durations as they happen.
struct VoiceEntrySend {
    std::shared_ptr<ApiRequestTransport> transport;
    // Null unless the post may use the direct route. A scope is set only together with it, so the
    // scope is tested before this is used.
    std::shared_ptr<ApiVoiceEntryPreparation> preparation;
    // Empty means the post goes to the API origin.
    ApiVoiceEntryPreparation::Scope scope;
    // Null for an untimed entry. Shared, because the send closure holds a copy of this struct and
    // its writes must land in the same record as those of postJson.
    std::shared_ptr<Json> timing;
    std::shared_ptr<async::Scheduler> scheduler;
    // Monotonic, and set only for a timed entry; dispatchedAtMs and totalMs count from it.
    async::Millis startedAt{0};
    QString path;
    std::optional<Json> body;
    std::optional<QString> idempotencyKey;
    std::optional<async::Millis> receiveTimeout;
};

// Both parameters are taken by value, so the coroutine's frame owns them while the request runs.
QCoro::Task<HttpResponse> sendVoiceEntryPost(VoiceEntrySend send, std::optional<QString> token)
{
    // The route was selected before the token was resolved and may have gone stale or been
    // replaced since, so it is checked again right before sending. An empty token or the
    // web-session marker also falls back to the API origin.
    const bool direct = send.scope && token && !token->isEmpty() && *token != kWebSessionMarker
                        && send.preparation->isFresh(*send.scope) && send.preparation->isCurrent(send.scope);
    if (send.timing) {
        (*send.timing)["route"] = direct ? "DIRECT" : "CANONICAL";
        (*send.timing)["dispatchedAtMs"] = (send.scheduler->monotonicNow() - send.startedAt).count();
    }
    ApiRequestOptions options;
    options.idempotencyKey = send.idempotencyKey;
    options.receiveTimeout = send.receiveTimeout;
    // Separate from startedAt, so requestMs covers this send alone. An entry started at 1000,
    // dispatched at 1040 and answered at 1100 gets dispatchedAtMs 40 and requestMs 60.
    const async::Millis requestStart = send.scheduler->monotonicNow();
    if (direct) {
        // With redirects off, a redirect answer cannot carry this post and its token on to another
        // address.
        options.followRedirects = false;
    }
    // Named: GCC 12 destroys a task chosen by ?: inside a co_await expression twice.
    QCoro::Task<HttpResponse> request =
        direct ? send.transport->send("POST", send.preparation->directUrl(send.path), token, send.body, options)
               : send.transport->post(send.path, token, send.body, false, options);
    // A failure is held as an outcome first, so requestMs is recorded for a failed request as
    // well.
    auto response = co_await async::attempt(std::move(request));
    if (send.timing) {
        (*send.timing)["requestMs"] = (send.scheduler->monotonicNow() - requestStart).count();
    }
    co_return std::move(response).value();
}

void finishTiming(const std::shared_ptr<Json> &timing, async::Scheduler &scheduler, async::Millis startedAt,
                  const char *outcome)
{
    // A null record is accepted, so callers need not ask whether the entry was timed. The total
    // includes any wait for the route and for the token.
    if (timing) {
        (*timing)["totalMs"] = (scheduler.monotonicNow() - startedAt).count();
        (*timing)["outcome"] = outcome;
    }
}

// Takes a whole number from 0 to 599 in either JSON number form: 200 and 200.0 both give 200,
// while 200.5, -1, 600 and the string "200" give none. The lower bound of 100 is left to the
// caller.
std::optional<int> earlyStatus(const Json &status)
{
    if (status.is_number_integer()) {
        // An unsigned value is read in its own type, because one above the signed 64-bit range
        // would not survive a read as signed. The bound is tested before narrowing to int for the
        // same reason.
        if (status.is_number_unsigned()) {
            const auto value = status.get<std::uint64_t>();
            return value <= 599 ? std::optional<int>(static_cast<int>(value)) : std::nullopt;
        }
        const auto value = status.get<std::int64_t>();
        return value >= 0 && value <= 599 ? std::optional<int>(static_cast<int>(value)) : std::nullopt;
    }
    if (status.is_number_float()) {
        const double value = status.get<double>();
        // The range is tested before the cast, since converting a double that int cannot hold is
        // undefined behaviour.
        if (std::isfinite(value) && std::floor(value) == value && value >= 0 && value <= 599) {
            return static_cast<int>(value);
        }
    }
    return std::nullopt;
}

// Sends under the auth context, checks that the context is still current, unwraps the envelope.
QCoro::Task<Json> sendEnveloped(std::shared_ptr<Executor> executor, Executor::Request request)
{
    ScopedApiResponse scoped = co_await executor->sendWithAuthRecovery(std::move(request));
    // The principal can change while the request runs. Throwing here, before the body is
    // unwrapped, keeps one principal's data from reaching a caller that now acts for another.
    scoped.ensureCurrent();
    co_return ApiResponseEnvelope::unwrap(std::move(scoped.response.body));
}

// Sends a scene mutation like sendEnveloped, hands the response's meta to its listener, returns its data.
QCoro::Task<Json> sendSceneMutation(std::shared_ptr<Executor> executor, Executor::Request request,
                                    VantrelApiClient::MetaListener onMeta)
{
    const ScopedApiResponse scoped = co_await executor->sendWithAuthRecovery(std::move(request));
    scoped.ensureCurrent();
    ApiSceneMutationCodec::Unwrapped unwrapped = ApiSceneMutationCodec::unwrapData(scoped.response.body);
    // Called before the data is returned, so the caller knows the new scene version by the time it
    // decodes. A listener that throws fails the call, although the service has already answered
    // the write.
    if (onMeta) {
        onMeta(unwrapped.meta);
    }
    co_return std::move(unwrapped.data);
}

} // namespace

struct VantrelApiClient::EntryState {
    std::shared_ptr<ApiRequestTransport> transport;
    // Clearing entry state is best effort: one reset that throws is logged, the others still run.
    async::ListenerList<> resets{"api-entry-state-reset"};
    // These slots hold the hooks set from outside. The executor holds only the wrappers made in
    // the constructor, so an outer hook can be changed without touching them.
    async::HookSlot<void(const ApiFailure &)> invalidation;
    async::HookSlot<void(const ApiFailure &)> upgrade;

    void reset()
    {
        // A transport without a preparation has nothing to clear, so it is asked before the
        // accessor is used.
        if (transport->hasVoiceEntryPreparation()) {
            transport->voiceEntryPreparation()->clear();
        }
        resets.notify();
    }
};

// The scheduler parameter is moved into _scheduler first and the later initialisers read the
// member. This relies on _scheduler being declared before _transport and _executor.
VantrelApiClient::VantrelApiClient(AppConfig config, std::shared_ptr<async::Scheduler> scheduler,
                                   std::shared_ptr<WebSessionCsrfStore> csrfStore, Options options)
    : _scheduler(std::move(scheduler))
    , _transport(std::make_shared<ApiRequestTransport>(std::move(config), _scheduler, std::move(csrfStore),
                                                       std::move(options.voiceEntryOrigin)))
    , _executor(std::make_shared<Executor>(_scheduler))
    , _entryState(std::make_shared<EntryState>())
{
    _entryState->transport = _transport;
    // Running calls share the executor, so it can outlive the client. A weak pointer lets its
    // hooks find nothing then, instead of keeping this state alive.
    std::weak_ptr<EntryState> state = _entryState;
    _executorInvalidation = _executor->configureAuthInvalidation([state](const ApiFailure &failure) {
        if (auto alive = state.lock()) {
            alive->reset();
            // The slot may be empty; the state has been cleared by then either way.
            if (const auto hook = alive->invalidation.get()) {
                hook(failure);
            }
        }
    });
    // Clears the same state as an invalidation but calls the other slot, so the two outer hooks
    // can be set and ended independently.
    _executorUpgrade = _executor->configureUpgradeRequired([state](const ApiFailure &failure) {
        if (auto alive = state.lock()) {
            alive->reset();
            if (const auto hook = alive->upgrade.get()) {
                hook(failure);
            }
        }
    });
}

VantrelApiClient::~VantrelApiClient() = default;

void VantrelApiClient::close()
{
    // Closes the HTTP layer only; hooks, listeners and the auth context stay as they are.
    _transport->http()->close();
}

const AppConfig &VantrelApiClient::config() const
{
    return _transport->config();
}

QCoro::Task<Json> VantrelApiClient::getJson(QString path, Supplier supplier, GetOptions options)
{
    // Copied into the coroutine's frame before the first wait. No member is read after that, so
    // the call can finish even if the client goes meanwhile.
    const auto transport = _transport;
    const auto executor = _executor;
    ApiRequestOptions requestOptions;
    requestOptions.idempotencyKey = options.idempotencyKey;
    requestOptions.maxResponseBytes = options.maxResponseBytes;
    Executor::Request request;
    request.path = path;
    request.supplier = std::move(supplier);
    request.replayAfterAuthRecovery = true;
    // May be called a second time with a new token after an auth recovery, so it keeps its own
    // copies of the path and query and does not move them away.
    request.send = [transport, path, query = options.queryParameters, requestOptions](std::optional<QString> token,
                                                                                       bool sessionCredentials) {
        return transport->get(path, std::move(token), query, sessionCredentials, requestOptions);
    };
    co_return co_await sendEnveloped(executor, std::move(request));
}

QCoro::Task<VantrelApiClient::ConditionalJson> VantrelApiClient::getConditionalJson(QString path, Supplier supplier,
                                                                                   std::optional<QString> entityTag)
{
    const auto transport = _transport;
    const auto executor = _executor;
    ApiRequestOptions requestOptions;
    requestOptions.ifNoneMatch = entityTag;
    // A not-modified answer has no data to unwrap. It must be let through as an answer, or
    // notModified could not reach the caller.
    requestOptions.allowNotModified = true;
    Executor::Request request;
    request.path = path;
    request.supplier = std::move(supplier);
    request.replayAfterAuthRecovery = true;
    request.send = [transport, path, requestOptions](std::optional<QString> token, bool sessionCredentials) {
        return transport->get(path, std::move(token), {}, sessionCredentials, requestOptions);
    };
    ScopedApiResponse scoped = co_await executor->sendWithAuthRecovery(std::move(request));
    scoped.ensureCurrent();
    // Takes the whole response rather than its body, as the status and the ETag header lie outside
    // the body. The tag that was sent goes along, which is why it was copied into the options
    // above and not moved.
    ApiResponseEnvelope::Conditional answer =
        ApiResponseEnvelope::unwrapConditional(std::move(scoped.response), entityTag);
    co_return ConditionalJson{std::move(answer.data), std::move(answer.entityTag), answer.notModified};
}

QCoro::Task<Json> VantrelApiClient::postJson(QString path, Supplier supplier, PostOptions options)
{
    const auto transport = _transport;
    const auto executor = _executor;
    const auto scheduler = _scheduler;
    const auto coordinator = executor->coordinator();
    // Captured before anything waits, so the later checks compare against the principal this call
    // started under.
    const ApiAuthRequestContext context = coordinator->captureRequestContext();

    VoiceEntrySend send;
    send.transport = transport;
    send.scheduler = scheduler;
    send.path = path;
    send.body = std::move(options.body);
    // Copied, unlike the body, because the steps below look at the key again to decide on a
    // replay.
    send.idempotencyKey = options.idempotencyKey;
    send.receiveTimeout = options.receiveTimeout;

    // Any other auth mode, or a missing supplier, leaves the preparation null and the scope empty,
    // so the post goes to the API origin.
    const bool candidate = options.authMode == ApiRequestAuthMode::standard && supplier;
    if (candidate) {
        send.preparation = transport->voiceEntryPreparation();
        send.scope = send.preparation->selectNative(path, context);
    }
    // The candidate test comes first because the preparation is null without it. An entry that
    // ends up on the API origin is timed as well.
    const bool timed = candidate && send.preparation->nativeEnabled() && ApiVoiceEntryPreparation::isVoiceEntryPath(path);
    if (timed) {
        send.timing = send.preparation->startTiming();
        send.startedAt = scheduler->monotonicNow();
    }

    // Captures by reference, which holds because the closure is a named local and is awaited
    // below, so this frame outlives it.
    const auto steps = [&]() -> QCoro::Task<ScopedApiResponse> {
        if (timed && !send.scope) {
            const auto current = send.preparation->currentScope();
            // Waiting pays only if a probe is already running or a route that was once verified
            // has gone stale. A route that was never verified and is not being probed is not
            // waited for, and the entry goes to the API origin at once.
            const bool waitable = current
                                  && (current->probing || (current->verifiedAt && !send.preparation->isFresh(*current)))
                                  && send.preparation->isCurrent(current);
            if (waitable) {
                // Starts its own span, so preparationMs holds the wait for the route and nothing
                // else.
                const async::Millis waitStart = scheduler->monotonicNow();
                // Named, not temporaries inside the co_await: GCC 12 mishandles those.
                std::function<void()> stillAllowed = [coordinator, context] {
                    coordinator->ensureRequestAllowed(context, false);
                };
                const async::SharedFuture<void> warming =
                    send.preparation->prepareNative(context, std::move(stillAllowed));
                co_await warming;
                (*send.timing)["preparationMs"] = (scheduler->monotonicNow() - waitStart).count();
                // The principal may have changed during the wait. The post then fails here instead
                // of going out in another principal's name.
                coordinator->ensureRequestAllowed(context, false);
                // The first selection found no route, so it is repeated after the warming. It may
                // still find none, which again means the API origin.
                send.scope = send.preparation->selectNative(path, context);
            }
        }

        Executor::Request request;
        request.path = path;
        request.supplier = supplier;
        request.mode = options.authMode;
        // Decided from the selected scope, not from the route finally taken: if the scope goes
        // stale before sending, the post goes to the API origin but is still not replayed.
        request.replayAfterAuthRecovery = !send.scope && options.idempotencyKey.has_value();
        request.recoverAuthentication = options.recoverAuthentication;
        // Copies the send state, so it must be made after the scope is final. The unnamed flag is
        // for session credentials, which these posts do not use: the canonical send passes false.
        request.send = [send](std::optional<QString> token, bool) { return sendVoiceEntryPost(send, std::move(token)); };
        ScopedApiResponse scoped = co_await executor->sendWithAuthRecovery(std::move(request));
        scoped.ensureCurrent();
        // Marks an answer that arrived while the context still held. The envelope is unwrapped
        // later, so a failure there does not change this outcome.
        finishTiming(send.timing, *scheduler, send.startedAt, "SUCCESS");
        co_return scoped;
    };
    // One attempt spans the wait, the context check and the send, so a failure in any of them
    // closes the timing and drops the direct route before it is rethrown.
    auto sent = co_await async::attempt(async::invokeTask(steps));
    if (sent.failed()) {
        finishTiming(send.timing, *scheduler, send.startedAt, "FAILED");
        // A failed entry without a scope tells nothing about the direct route, which is then left
        // as it is.
        if (send.scope) {
            // The route stays off until it is warmed again; the entry is not retried canonically.
            send.preparation->clearNativeIfCurrent(send.scope);
        }
        sent.rethrowIfFailed();
    }
    ScopedApiResponse scoped = std::move(sent).value();
    co_return ApiResponseEnvelope::unwrap(std::move(scoped.response.body));
}

QCoro::Task<Json> VantrelApiClient::putJson(QString path, Supplier supplier, Json body)
{
    const auto transport = _transport;
    const auto executor = _executor;
    // The replay flag is left at its default. This write carries no idempotency key, so the
    // service could not recognise a second sending as a repeat.
    Executor::Request request;
    request.path = path;
    request.supplier = std::move(supplier);
    request.send = [transport, path, body = std::move(body)](std::optional<QString> token, bool sessionCredentials) {
        return transport->put(path, std::move(token), body, sessionCredentials);
    };
    co_return co_await sendEnveloped(executor, std::move(request));
}

QCoro::Task<Json> VantrelApiClient::patchJson(QString path, Supplier supplier, Json body)
{
    const auto transport = _transport;
    const auto executor = _executor;
    // Like putJson, not marked for replay. A scene patch belongs in patchSceneMutationJson, which
    // adds the key and the expected version that make a replay possible.
    Executor::Request request;
    request.path = path;
    request.supplier = std::move(supplier);
    request.send = [transport, path, body = std::move(body)](std::optional<QString> token, bool sessionCredentials) {
        return transport->patch(path, std::move(token), body, sessionCredentials);
    };
    co_return co_await sendEnveloped(executor, std::move(request));
}

QCoro::Task<Json> VantrelApiClient::deleteJson(QString path, DeleteOptions options)
{
    const auto transport = _transport;
    const auto executor = _executor;
    Executor::Request request;
    request.path = path;
    // The explicit token and the supplier are both handed on as given, and either may be empty.
    request.accessToken = std::move(options.accessToken);
    request.supplier = std::move(options.accessTokenSupplier);
    request.mode = options.authMode;
    request.send = [transport, path, body = std::move(options.body)](std::optional<QString> token,
                                                                      bool sessionCredentials) {
        return transport->deleteResource(path, std::move(token), body, sessionCredentials);
    };
    co_return co_await sendEnveloped(executor, std::move(request));
}

QCoro::Task<Json> VantrelApiClient::postSceneMutationJson(QString path, Supplier supplier,
                                                          std::optional<std::int64_t> expectedSceneVersion,
                                                          QString idempotencyKey, SceneMutationOptions options)
{
    const auto transport = _transport;
    const auto executor = _executor;
    ApiRequestOptions requestOptions;
    // Captured with the request, so a replay after an auth recovery carries the same key and the
    // service can recognise it.
    requestOptions.idempotencyKey = std::move(idempotencyKey);
    Executor::Request request;
    request.path = path;
    request.supplier = std::move(supplier);
    request.replayAfterAuthRecovery = options.replayAfterAuthRecovery;
    // The body is encoded once, while the closure is made. A replay therefore sends the same
    // expected version, and an encoding error is thrown before anything is sent.
    request.send = [transport, path, body = ApiSceneMutationCodec::encodeBody(options.body, expectedSceneVersion),
                    requestOptions](std::optional<QString> token, bool sessionCredentials) {
        return transport->post(path, std::move(token), body, sessionCredentials, requestOptions);
    };
    co_return co_await sendSceneMutation(executor, std::move(request), std::move(options.onMeta));
}

QCoro::Task<Json> VantrelApiClient::patchSceneMutationJson(QString path, Supplier supplier,
                                                           std::int64_t expectedSceneVersion, QString idempotencyKey,
                                                           ScenePatchOptions options)
{
    const auto transport = _transport;
    const auto executor = _executor;
    ApiRequestOptions requestOptions;
    requestOptions.idempotencyKey = std::move(idempotencyKey);
    Executor::Request request;
    request.path = path;
    request.supplier = std::move(supplier);
    // Not optional as it is for a POST: a patch has both a key and an expected version in its
    // signature.
    request.replayAfterAuthRecovery = true;
    request.send = [transport, path, body = ApiSceneMutationCodec::encodeBody(options.body, expectedSceneVersion),
                    requestOptions](std::optional<QString> token, bool sessionCredentials) {
        return transport->patch(path, std::move(token), body, sessionCredentials, requestOptions);
    };
    co_return co_await sendSceneMutation(executor, std::move(request), std::move(options.onMeta));
}

QCoro::Task<std::shared_ptr<ApiBoundedCreateDeleteCapability>> VantrelApiClient::createBoundedCreateDeleteCapability(
    Supplier supplier, async::Millis deadline)
{
    const auto transport = _transport;
    const auto executor = _executor;
    const auto scheduler = _scheduler;
    // The supplier must not be null, as it is dereferenced right after this. The token is resolved
    // once and stored in the capability.
    const std::optional<QString> token = co_await executor->resolveScopedAccessToken(supplier);
    // Resolving the token may wait, so the principal is checked again before the token is put to
    // use.
    supplier->ensureCurrent();
    if (!token || token->isEmpty()) {
        throw ApiClientFailures::noStoredSession();
    }
    // Tested after the token wait, which may have used up the time. A deadline equal to the
    // present moment counts as expired: 5000 at time 5000 throws, 5001 goes on.
    if (deadline <= scheduler->monotonicNow()) {
        throw ApiClientFailures::boundedCapabilityExpired();
    }
    co_return std::make_shared<ApiBoundedCreateDeleteCapability>(transport, executor, scheduler, deadline, *token);
}

Json VantrelApiClient::decodeEarlyHttpData(const Json &early) const
{
    if (!early.is_object()) {
        throw ApiClientFailures::invalidApiData();
    }
    // The key's presence alone decides, ahead of any status. The string "timeout" gives a receive
    // timeout; any other value, even one that is not a string, gives a connection error.
    if (const auto transportError = early.find("transportError"); transportError != early.end()) {
        const bool timeout = transportError->is_string() && transportError->get<std::string>() == "timeout";
        throw ApiFailure::fromHttp(
            HttpFailure{timeout ? HttpFailureCategory::receiveTimeout : HttpFailureCategory::connectionError, {}},
            _scheduler->wallNow());
    }
    const std::string *bodyText = nullptr;
    Json body; // discarded: no body
    body = Json(Json::value_t::discarded);
    if (const auto text = early.find("bodyText"); text != early.end() && text->is_string()) {
        // Points into the caller's object to avoid a copy, and stays null when there is no body
        // text.
        bodyText = text->get_ptr<const std::string *>();
        // Text that is not JSON is no failure yet, because an error status must still be reported
        // with its own number.
        if (std::optional<Json> parsed = tryParseJson(*bodyText)) {
            body = *std::move(parsed);
        }
    }
    const auto statusValue = early.find("status");
    const std::optional<int> status = statusValue == early.end() ? std::nullopt : earlyStatus(*statusValue);
    // earlyStatus lets 0 to 99 through, which are no HTTP statuses: 99 fails here and 100 goes on.
    if (!status || *status < 100) {
        throw ApiClientFailures::invalidApiData();
    }
    if (isSuccessStatus(*status)) {
        // A "data" member that is null passes and is returned as null; only its absence is an
        // error.
        if (!bodyText || bodyText->size() > kEarlyBodyLimit || !body.is_object() || !body.contains("data")) {
            throw ApiClientFailures::invalidApiEnvelope();
        }
        return body.at("data");
    }
    HttpFailure failure{HttpFailureCategory::badResponse, HttpFailureResponse{}};
    failure.response->status = *status;
    // A discarded value is a parser marker and not JSON, so the failure carries null in its place.
    failure.response->body = body.is_discarded() ? Json(nullptr) : body;
    // This is the only header an early record can carry. A value that is not a string is ignored,
    // and the failure is thrown without it.
    if (const auto retryAfter = early.find("retryAfter"); retryAfter != early.end() && retryAfter->is_string()) {
        failure.response->headers.append({"retry-after", QByteArray::fromStdString(retryAfter->get<std::string>())});
    }
    throw ApiFailure::fromHttp(failure, _scheduler->wallNow());
}

QCoro::Task<bool> VantrelApiClient::authorizeInitialEntryRead()
{
    co_return false;
}

QCoro::Task<std::optional<QString>> VantrelApiClient::resolveScopedAccessToken(Supplier supplier)
{
    // Keeps the executor alive through the wait, even if the client goes.
    const auto executor = _executor;
    co_return co_await executor->resolveScopedAccessToken(std::move(supplier));
}

async::Subscription VantrelApiClient::addAuthTransitionListener(Executor::BeginListener onBegin,
                                                               Executor::SettledListener onSettled)
{
    return _executor->addAuthTransitionListener(std::move(onBegin), std::move(onSettled));
}

std::shared_ptr<ApiAuthTransition> VantrelApiClient::beginAuthTransition()
{
    // Done before the executor announces the transition, so its listeners find the entry state
    // already cleared.
    _entryState->reset();
    return _executor->beginAuthTransition();
}

void VantrelApiClient::updateAuthContext(std::optional<QString> principal)
{
    // The new principal must be set first, because the line below reads it back from the
    // coordinator. In the other order the old principal's route would be kept.
    _executor->updateAuthContext(std::move(principal));
    if (_transport->hasVoiceEntryPreparation()) {
        _transport->voiceEntryPreparation()->retainPrincipal(_executor->coordinator()->principal());
    }
}

void VantrelApiClient::configureSessionCredentialReader(std::shared_ptr<SessionCredentialReader> reader)
{
    _executor->configureSessionCredentialReader(std::move(reader));
}

async::Subscription VantrelApiClient::configureAuthInvalidation(Executor::FailureHook hook)
{
    // Goes into the entry state's slot, not the executor's. The executor's slot holds the
    // constructor's wrapper, and replacing that would lose the reset.
    return _entryState->invalidation.set(std::move(hook));
}

async::Subscription VantrelApiClient::configureUpgradeRequired(Executor::FailureHook hook)
{
    return _entryState->upgrade.set(std::move(hook));
}

async::Subscription VantrelApiClient::configureScopedAuthRecovery(ApiAuthRecoveryCoordinator::ScopedRecovery recovery)
{
    // Passed straight on, since a recovery clears no entry state and needs no wrapper.
    return _executor->configureScopedAuthRecovery(std::move(recovery));
}

async::Subscription VantrelApiClient::addEntryStateReset(std::function<void()> reset)
{
    return _entryState->resets.add(std::move(reset));
}

async::SharedFuture<void> VantrelApiClient::prepareNativeVoiceEntry()
{
    const auto coordinator = _executor->coordinator();
    // Taken at the moment of the call and used in the check handed over, so warming begun for one
    // principal is not carried on for the next.
    const ApiAuthRequestContext context = coordinator->captureRequestContext();
    return _transport->voiceEntryPreparation()->prepareNative(
        context, [coordinator, context] { coordinator->ensureRequestAllowed(context, false); });
}

QList<Json> VantrelApiClient::voiceEntryDiagnostics() const
{
    // A client that has no preparation gives an empty list.
    return _transport->hasVoiceEntryPreparation() ? _transport->voiceEntryPreparation()->diagnostics() : QList<Json>{};
}

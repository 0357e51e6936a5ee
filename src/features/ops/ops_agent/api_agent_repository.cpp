/*
 * Maps each repository method to one request under /ops/agent/ and runs it through
 * storedPrincipalCall, which hands the request its token supplier. Reads pass through get() and
 * readPayload() with the record's own reader as decoder; writes go through send() or sendShort(),
 * which discard the payload. The closures hold copies of what they use and never capture the
 * repository itself.
 */
#include "features/ops/ops_agent/api_agent_repository.h"

#include "core/network/api_data_decoder.h"
#include "core/network/stored_principal_call.h"
#include "core/network/vantrel_api_client.h"
#include "shared/json/json.h"
#include "shared/text/whole_text_pattern.h"


#include <chrono>
#include <functional>

using Supplier = std::shared_ptr<ApiAccessTokenSupplier>;

namespace {

const QString kBase = QStringLiteral("/ops/agent/");
constexpr auto kShortReceiveLimit = std::chrono::seconds(18);

// A std::function, never a lambda, travels into storedPrincipalCall's co_await (GCC 12 destroyed
// lambdas there twice).
template <typename T>
using Call = std::function<QCoro::Task<T>(Supplier)>;

// A coroutine with its parameters taken by value: they live in its frame and stay valid while the
// request is suspended.
template <typename T>
QCoro::Task<T> readPayload(std::shared_ptr<VantrelApiClient> client, QString path, Supplier supplier,
                           std::function<T(const Json &)> decode, ApiGetOptions options)
{
    // Adapts a reader that takes a reference to the client's decoder type, which receives the Json
    // by value. What the reader throws passes through.
    const VantrelApiClient::Decode<T> read = [decode](Json data) { return decode(data); };
    co_return co_await client->getData<T>(std::move(path), std::move(supplier), read, std::move(options));
}

// Not a coroutine itself; it only builds the call and returns its task. The closure copies client,
// path, decoder and options and moves none of them out, so it can run after this function has
// returned, and more than once with the same input.
template <typename T>
QCoro::Task<T> get(const std::shared_ptr<VantrelApiClient> &client, const std::shared_ptr<AuthTokenStorage> &tokens,
                   QString path, std::function<T(const Json &)> decode, ApiGetOptions options = {})
{
    return storedPrincipalCall(tokens, Call<T>([client, path, decode, options](Supplier supplier) {
        return readPayload<T>(client, path, supplier, decode, options);
    }));
}

QCoro::Task<void> send(std::shared_ptr<VantrelApiClient> client, QString path, Supplier supplier, Json body, bool put)
{
    // The client's calls need a result type, so a bool that is always true stands for "answered"
    // and the payload is never looked at.
    const VantrelApiClient::Decode<bool> ignore = [](Json) { return true; };
    if (put) {
        (void)co_await client->putData<bool>(std::move(path), std::move(supplier), std::move(body), ignore);
        co_return;
    }
    // A POST carries its body inside the options, whereas putData takes it as an argument. Each
    // branch moves the body just once.
    VantrelApiClient::PostOptions options;
    options.body = std::move(body);
    (void)co_await client->postData<bool>(std::move(path), std::move(supplier), ignore, std::move(options));
}

// The same POST as in send(), but with its own receive timeout of 18 seconds in place of the
// client's default.
QCoro::Task<void> sendShort(std::shared_ptr<VantrelApiClient> client, QString path, Supplier supplier, Json body)
{
    const VantrelApiClient::Decode<bool> ignore = [](Json) { return true; };
    VantrelApiClient::PostOptions options;
    options.body = std::move(body);
    options.receiveTimeout = std::chrono::duration_cast<async::Millis>(kShortReceiveLimit);
    (void)co_await client->postData<bool>(std::move(path), std::move(supplier), ignore, std::move(options));
}

} // namespace

ApiAgentRepository::ApiAgentRepository(std::shared_ptr<VantrelApiClient> client, std::shared_ptr<AuthTokenStorage> tokens)
    : _client(std::move(client)), _tokens(std::move(tokens))
{
}

bool ApiAgentRepository::hasShortReceiveLimit(const QString &path)
{
    // Matches the path relative to the base: "maintenance/ab-1/end" qualifies,
    // "maintenance/ab-1/extend" does not. An id with a percent-encoded character or more than 128
    // characters falls outside the pattern and keeps the default limit.
    static const WholeTextPattern pattern(u"maintenance/[a-zA-Z0-9_-]{1,128}/(end|reconcile)");
    return pattern.matches(path);
}

QCoro::Task<AgentStatus> ApiAgentRepository::status()
{
    return get<AgentStatus>(_client, _tokens, kBase + QStringLiteral("status"), &AgentStatus::read);
}

QCoro::Task<AgentIncidents> ApiAgentRepository::incidents(std::optional<QString> cursor)
{
    // Pages hold up to 50 incidents. The cursor is sent only when given, so a call without one
    // asks for the first page.
    ApiGetOptions options;
    options.queryParameters.append({QStringLiteral("limit"), QStringLiteral("50")});
    if (cursor)
        options.queryParameters.append({QStringLiteral("cursor"), *cursor});
    return get<AgentIncidents>(_client, _tokens, kBase + QStringLiteral("incidents"), &AgentIncidents::read,
                               std::move(options));
}

QCoro::Task<AgentIncident> ApiAgentRepository::incident(QString id)
{
    // The raw id is encoded as a path segment here and in report(), while write() expects its
    // caller to have done so.
    return get<AgentIncident>(_client, _tokens, kBase + QStringLiteral("incidents/") + apiPathSegment(id),
                              &AgentIncident::read);
}

QCoro::Task<AgentReport> ApiAgentRepository::report(QString id)
{
    return get<AgentReport>(_client, _tokens,
                            kBase + QStringLiteral("incidents/") + apiPathSegment(id) + QStringLiteral("/report"),
                            &AgentReport::read);
}

QCoro::Task<QList<AgentMaintenance>> ApiAgentRepository::maintenance()
{
    return get<QList<AgentMaintenance>>(_client, _tokens, kBase + QStringLiteral("maintenance"),
                                        &AgentMaintenance::readList);
}

QCoro::Task<AgentPolicy> ApiAgentRepository::policy()
{
    return get<AgentPolicy>(_client, _tokens, kBase + QStringLiteral("policy"), &AgentPolicy::read);
}

QCoro::Task<void> ApiAgentRepository::write(QString path, Json body, bool put)
{
    // Copied to a local so that the closures share ownership of the client instead of reaching it
    // through this.
    const auto client = _client;
    const QString full = kBase + path;
    // The check gets the relative path because the pattern begins at "maintenance/"; the full path
    // would never match. A PUT always takes the ordinary route.
    if (!put && hasShortReceiveLimit(path)) {
        return storedPrincipalCall(_tokens, Call<void>([client, full, body](Supplier supplier) {
            return sendShort(client, full, supplier, body);
        }));
    }
    return storedPrincipalCall(_tokens, Call<void>([client, full, body, put](Supplier supplier) {
        return send(client, full, supplier, body, put);
    }));
}

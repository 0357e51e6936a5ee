/*
 * Sends the session requests through the shared API client and turns the replies into data
 * objects. Each request method builds its body or options, starts the client call and awaits it
 * through a decodeContract helper, which is the one place where a format error is translated.
 * Calls made for a signed-in user pass a token supplier on, while revoking sessions and the
 * developer login set the authentication-transition mode instead.
 */
#include "features/session/data/datasources/http_session_remote_data_source.h"

#include "base/async/outcome.h"
#include "core/network/api_client_failures.h"
#include "core/network/vantrel_api_client.h"
#include "core/session/initial_island_entry_handoff.h"
#include "shared/errors/format_error.h"

namespace {

// Runs one request; a decoder's format error becomes INVALID_API_DATA, everything else passes.
template <typename T>
QCoro::Task<T> decodeContract(QCoro::Task<T> request)
{
    // Only FormatError is singled out here; another exception stays inside the outcome and comes
    // out again when the value is taken below.
    auto outcome = co_await async::attempt<FormatError>(std::move(request));
    if (outcome.failure()) {
        throw ApiClientFailures::invalidApiData();
    }
    co_return std::move(outcome).value();
}

// The void counterpart for calls whose JSON reply is of no interest; the reply is dropped once the
// request has succeeded.
QCoro::Task<void> decodeContractVoid(QCoro::Task<Json> request)
{
    const auto outcome = co_await async::attempt<FormatError>(std::move(request));
    if (outcome.failure()) {
        throw ApiClientFailures::invalidApiData();
    }
    // No value is taken here, so without this call a network or service failure would be swallowed
    // and the caller would see success.
    outcome.rethrowIfFailed();
}

CurrentUserDto decodeUser(const Json &data)
{
    return CurrentUserDto::fromJson(data);
}

} // namespace

HttpSessionRemoteDataSource::HttpSessionRemoteDataSource(std::shared_ptr<VantrelApiClient> client,
                                                         std::shared_ptr<InitialIslandEntryHandoff> initialEntry)
    : _client(std::move(client)), _initialEntry(std::move(initialEntry))
{
}

QCoro::Task<CurrentUserDto> HttpSessionRemoteDataSource::getCurrentUser(Supplier supplier)
{
    // The copy lives in the coroutine frame, so the client outlasts the request even if this data
    // source is destroyed meanwhile. The other request methods do the same.
    auto client = _client;
    ApiGetOptions options;
    VantrelApiClient::Decode<CurrentUserDto> decode = decodeUser;
    QCoro::Task<CurrentUserDto> request =
        client->getData<CurrentUserDto>(QStringLiteral("/users/me"), std::move(supplier), std::move(decode), std::move(options));
    co_return co_await decodeContract(std::move(request));
}

QCoro::Task<CurrentUserDto> HttpSessionRemoteDataSource::updateCurrentUser(Supplier supplier,
                                                                           std::optional<QString> avatarMediaId,
                                                                           QString displayName)
{
    auto client = _client;
    Json body = Json::object();
    body["displayName"] = displayName.toStdString();
    // A missing avatar is sent as an explicit JSON null, so the key is present in each request
    // body.
    body["avatarMediaId"] = avatarMediaId ? Json(avatarMediaId->toStdString()) : Json(nullptr);
    VantrelApiClient::Decode<CurrentUserDto> decode = decodeUser;
    QCoro::Task<CurrentUserDto> request =
        client->patchData<CurrentUserDto>(QStringLiteral("/users/me"), std::move(supplier), std::move(body), std::move(decode));
    co_return co_await decodeContract(std::move(request));
}

QCoro::Task<CurrentUserDto> HttpSessionRemoteDataSource::setDefaultIsland(Supplier supplier, QString islandId)
{
    auto client = _client;
    Json body = Json::object();
    body["islandId"] = islandId.toStdString();
    VantrelApiClient::Decode<CurrentUserDto> decode = decodeUser;
    QCoro::Task<CurrentUserDto> request = client->patchData<CurrentUserDto>(
        QStringLiteral("/users/me/default-island"), std::move(supplier), std::move(body), std::move(decode));
    co_return co_await decodeContract(std::move(request));
}

QCoro::Task<void> HttpSessionRemoteDataSource::revokeAllSessions(QString accessToken)
{
    auto client = _client;
    ApiDeleteOptions options;
    // The token comes from the caller and travels in the options, not through a supplier as in the
    // user calls.
    options.accessToken = std::move(accessToken);
    options.authMode = ApiRequestAuthMode::authenticationTransition;
    QCoro::Task<Json> request = client->deleteJson(QStringLiteral("/auth/sessions"), std::move(options));
    co_await decodeContractVoid(std::move(request));
}

QCoro::Task<DevLoginResponseDto> HttpSessionRemoteDataSource::devLogin(QString devUserKey)
{
    auto client = _client;
    ApiPostOptions options;
    options.authMode = ApiRequestAuthMode::authenticationTransition;
    Json body = Json::object();
    body["devUserKey"] = devUserKey.toStdString();
    options.body = std::move(body);
    VantrelApiClient::Decode<DevLoginResponseDto> decode = [](const Json &data) { return DevLoginResponseDto::fromJson(data); };
    // No supplier is passed, since this call is made to obtain a session and has no token to
    // offer.
    QCoro::Task<DevLoginResponseDto> request =
        client->postData<DevLoginResponseDto>(QStringLiteral("/auth/dev-login"), nullptr, std::move(decode), std::move(options));
    co_return co_await decodeContract(std::move(request));
}

void HttpSessionRemoteDataSource::clearInitialEntry()
{
    // The hand-off is optional; without one there is nothing to clear.
    if (_initialEntry) {
        _initialEntry->clear();
    }
}

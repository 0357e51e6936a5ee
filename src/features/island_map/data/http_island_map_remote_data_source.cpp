/*
 * Answers island map reads with a conditional GET and remembers the last ETag and map for the next
 * one. A read first forgets what was remembered for another principal, then sends the remembered
 * ETag, and after the wait checks the principal again before it stores or returns anything. A 304
 * is answered from the remembered map, while a full answer replaces the ETag and the map together.
 */
#include "features/island_map/data/http_island_map_remote_data_source.h"

#include "core/network/api_client_failures.h"
#include "core/network/api_failure.h"
#include "core/network/vantrel_api_client.h"
#include "shared/errors/format_error.h"
#include "shared/json/json.h"
#include "shared/json/json_readers.h"

namespace {

ApiFailure invalid(const FormatError &error)
{
    return ApiFailure(ApiFailureKind::invalidResponse, QStringLiteral("INVALID_ISLAND_MAP_DATA"),
                      QString::fromStdString(error.what()));
}

} // namespace

HttpIslandMapRemoteDataSource::HttpIslandMapRemoteDataSource(std::shared_ptr<VantrelApiClient> api,
                                                             PrincipalReader currentPrincipal)
    : _api(std::move(api)), _currentPrincipal(std::move(currentPrincipal))
{
}

QCoro::Task<IslandMapDto> HttpIslandMapRemoteDataSource::getIslandMap(std::shared_ptr<ApiAccessTokenSupplier> supplier)
{
    // Local copies keep the client, the remembered state and the reader alive across the co_await,
    // so the coroutine needs nothing from this object once it resumes.
    const auto api = _api;
    const auto remembered = _remembered;
    const PrincipalReader reader = _currentPrincipal;
    const std::optional<QString> principal = reader ? reader() : std::nullopt;
    if (remembered->principal != principal)
        *remembered = Remembered{principal, std::nullopt, std::nullopt};
    // Data that breaks a format rule leaves here as an ApiFailure of kind invalidResponse, so
    // callers need not handle FormatError.
    const std::function<IslandMapDto(const Json &)> decode = [](const Json &data) {
        try {
            return IslandMapDto::fromJson(wire::asMap(data));
        } catch (const FormatError &error) {
            throw invalid(error);
        }
    };
    ApiConditionalData<IslandMapDto> answer =
        co_await api->getConditionalData<IslandMapDto>(QStringLiteral("/users/me/island-map"), supplier, decode,
                                                       remembered->entityTag);
    // The principal may have changed while the read ran: keep nothing for the wrong one.
    if (remembered->principal != principal || (reader ? reader() : std::nullopt) != principal)
        throw ApiClientFailures::authContextChanged();
    if (answer.notModified) {
        if (!remembered->value)
            throw invalid(FormatError("Island map returned 304 without a cached value."));
        // A copy: co_return moves from an lvalue it is given, which would empty the cache.
        IslandMapDto cached = *remembered->value;
        co_return cached;
    }
    if (!answer.data)
        throw invalid(FormatError("Island map response was empty."));
    // Reached only when the principal is still the one the read began for. The tag and the map
    // must change together, because a later 304 for this tag is answered with this value.
    remembered->entityTag = answer.entityTag;
    remembered->value = *answer.data;
    co_return *answer.data;
}

/*
 * Fetches growth over HTTP with a per-island cache of entity tag and value, bound to one
 * principal. A call first aligns the cache with the current principal, then sends the stored tag,
 * and after the wait checks the principal again before touching the cache. A 304 is answered from
 * the stored value; a fresh body replaces it.
 */
#include "features/island_growth/data/island_growth_remote_data_source.h"

#include "core/network/api_access_token_supplier.h"
#include "core/network/api_auth_recovery_coordinator.h"
#include "core/network/api_client_failures.h"
#include "core/network/api_data_decoder.h"
#include "core/network/api_failure.h"
#include "core/network/vantrel_api_client.h"
#include "shared/errors/format_error.h"
#include "shared/json/json.h"

namespace {

const QString kInvalidGrowth = QStringLiteral("INVALID_ISLAND_GROWTH_DATA");

ApiFailure invalidGrowth(const char *message)
{
    return ApiFailure(ApiFailureKind::invalidResponse, kInvalidGrowth, QString::fromLatin1(message));
}

} // namespace

HttpIslandGrowthRemoteDataSource::HttpIslandGrowthRemoteDataSource(std::shared_ptr<VantrelApiClient> api)
    : _api(std::move(api))
{
}

QCoro::Task<IslandGrowthProfileDto> HttpIslandGrowthRemoteDataSource::fetchGrowth(Supplier supplier, QString islandId)
{
    const auto api = _api;
    // Another principal's ETags and values must never answer for this one.
    const std::optional<QString> principal = api->coordinator()->principal();
    if (principal != _principal) {
        _cache.clear();
        _principal = principal;
    }
    // Copied out of the cache, since another call may clear or rehash it during the wait. Without
    // a stored tag the request goes out with none.
    std::optional<QString> entityTag;
    if (const auto cached = _cache.constFind(islandId); cached != _cache.cend())
        entityTag = cached->entityTag;

    const auto decode = apiDataDecoder<IslandGrowthProfileDto>(kInvalidGrowth);
    ApiConditionalData<IslandGrowthProfileDto> answer = co_await api->getConditionalData<IslandGrowthProfileDto>(
        QStringLiteral("/islands/") + apiPathSegment(islandId) + QStringLiteral("/growth"), supplier, decode,
        entityTag);
    // An answer made while the principal changed is neither cached nor served from the cache.
    supplier->ensureCurrent();
    // Another call may have switched the cache to a new principal during the wait; storing this
    // answer would then mix two principals' data.
    if (principal != _principal)
        throw ApiClientFailures::authContextChanged();

    // The reference is taken after the wait and no suspension follows, so other calls cannot
    // invalidate it. A first read creates an empty slot here.
    CachedGrowth &slot = _cache[islandId];
    if (answer.notModified) {
        // A 304 carries no body, so without a stored value there is nothing to return.
        if (!slot.value)
            throw invalidGrowth("Island growth returned 304 without a cached value.");
        IslandGrowthProfileDto value = *slot.value;
        co_return value;
    }
    if (!answer.data)
        throw invalidGrowth("Island growth response was empty.");
    if (answer.entityTag)
        slot.entityTag = answer.entityTag;
    slot.value = answer.data;
    IslandGrowthProfileDto value = *answer.data;
    co_return value;
}

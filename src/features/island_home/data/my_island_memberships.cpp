/*
 * Fetches the signed-in user's islands and decodes each entry into an island summary paired with a
 * membership. The returned loader starts a new request on every call; the response data passes
 * through the JSON function below, which accepts two entry shapes. Nothing is cached between
 * calls.
 */
#include "features/island_home/data/my_island_memberships.h"

#include "core/network/api_access_token_supplier.h"
#include "core/network/api_data_decoder.h"
#include "core/network/require_stored_access_token.h"
#include "core/network/vantrel_api_client.h"
#include "shared/contracts/island_identity_json.h"
#include "shared/errors/format_error.h"
#include "shared/json/json.h"
#include "shared/json/json_readers.h"

namespace {

// The shared pointers are taken by value so that the coroutine frame owns them while the request
// runs, whatever happens to the loader that started it.
QCoro::Task<QList<IslandMembershipSummary>> getMemberships(std::shared_ptr<VantrelApiClient> api,
                                                           std::shared_ptr<AuthTokenStorage> tokens)
{
    const auto supplier = ApiAccessTokenSupplier::create([tokens] { return requireStoredAccessToken(tokens); });
    const auto decode = apiDataDecoder<QList<IslandMembershipSummary>>(myIslandMembershipsFromJson);
    auto read = api->getData<QList<IslandMembershipSummary>>(QStringLiteral("/users/me/islands"), supplier, decode);
    QList<IslandMembershipSummary> result = co_await std::move(read);
    co_return result;
}

} // namespace

// An empty array gives an empty list. Errors are not caught per entry, so one malformed entry
// fails the whole list.
QList<IslandMembershipSummary> myIslandMembershipsFromJson(const Json &data)
{
    const Json &islands = wire::field(wire::asMap(data), "islands");
    if (!islands.is_array()) {
        throw FormatError("The island list is not a list.");
    }
    QList<IslandMembershipSummary> result;
    for (const Json &entry : islands) {
        const Json &object = wire::asMap(entry);
        const Json &nested = wire::field(object, "island");
        // Anything but an object under "island" sends the entry to the flat form below.
        if (nested.is_object()) {
            result.append({islandSummaryFromJson(nested), islandMembershipFromJson(wire::field(object, "membership"), nested)});
            continue;
        }
        // Flat: "id" is the island's; the membership's own id is "membershipId".
        Json membership = Json::object();
        // Only keys that are present are copied, so an absent one stays absent instead of becoming
        // null.
        for (const char *key : {"role", "status", "default", "isDefault"}) {
            if (object.contains(key)) {
                membership[key] = object[key];
            }
        }
        // Example: {"id": "i1", "membershipId": "m9", "role": "admin"} yields island i1 and the
        // membership {"role": "admin", "id": "m9"}. Without "membershipId" the membership gets no
        // id, and the island's is not used in its place.
        if (object.contains("membershipId")) {
            membership["id"] = object["membershipId"];
        }
        result.append({islandSummaryFromJson(object), islandMembershipFromJson(membership, object)});
    }
    return result;
}

LoadMyIslandMemberships httpMyIslandMemberships(std::shared_ptr<VantrelApiClient> api,
                                                std::shared_ptr<AuthTokenStorage> tokens)
{
    return [api, tokens] { return getMemberships(api, tokens); };
}

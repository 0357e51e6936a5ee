/*
 * Sends the create request over HTTP and decodes its answer into an island with the caller's
 * membership. The factory returns a callable that holds the client and token storage, and each
 * call starts one coroutine with its own copies of both.
 */
#include "features/default_island/data/http_island_create.h"

#include "core/network/api_access_token_supplier.h"
#include "core/network/api_data_decoder.h"
#include "core/network/require_stored_access_token.h"
#include "core/network/vantrel_api_client.h"
#include "shared/contracts/island_identity_json.h"
#include "shared/json/json.h"
#include "shared/json/json_readers.h"

IslandWriteResult islandWriteResultFromJson(const Json &data)
{
    // The membership reader also receives the island object, so both parts are read from the same
    // answer.
    const Json &object = wire::asMap(data);
    const Json &island = wire::field(object, "island");
    return {islandSummaryFromJson(island), islandMembershipFromJson(wire::field(object, "membership"), island)};
}

namespace {

// A free coroutine: its arguments live in its own frame, not in a lambda that may go first.
QCoro::Task<IslandWriteResult> postIsland(std::shared_ptr<VantrelApiClient> api, std::shared_ptr<AuthTokenStorage> tokens,
                                          QString name, std::optional<QString> description, QString key)
{
    Json body = Json::object();
    body["name"] = name.toStdString();
    // Without a description the field is left out of the body, not sent as null or empty text.
    if (description) {
        body["description"] = description->toStdString();
    }
    body["joinPolicy"] = "INVITE_ONLY";
    // The supplier, holding its own share of the token storage, and the decoder are locals of this
    // frame, so they last until the awaited answer has been decoded.
    const auto supplier = ApiAccessTokenSupplier::create([tokens] { return requireStoredAccessToken(tokens); });
    const auto decode = apiDataDecoder<IslandWriteResult>(islandWriteResultFromJson);
    VantrelApiClient::PostOptions options;
    options.body = std::move(body);
    options.idempotencyKey = key;
    auto created = api->postData<IslandWriteResult>(QStringLiteral("/islands"), supplier, decode, std::move(options));
    IslandWriteResult result = co_await std::move(created);
    co_return result;
}

} // namespace

DefaultIslandOnboardingController::CreateIsland httpIslandCreate(std::shared_ptr<VantrelApiClient> api,
                                                                std::shared_ptr<AuthTokenStorage> tokens)
{
    // The shared pointers are captured by value, so the callable may outlive the code that made
    // it.
    return [api, tokens](QString name, std::optional<QString> description, QString key) {
        return postIsland(api, tokens, std::move(name), std::move(description), std::move(key));
    };
}

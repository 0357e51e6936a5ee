/*
 * Joins the body builders, the remote source and the stored tokens into the repository the
 * controller uses. Both methods build the body first, run the remote call through
 * storedPrincipalCall(), which provides the token supplier, and have domainOf() turn the resulting
 * transfer object into domain types.
 */
#include "features/ai_stylist/data/api_ai_stylist_repository.h"

#include "core/network/stored_principal_call.h"
#include "features/ai_stylist/data/ai_stylist_remote_data_source.h"
#include "shared/json/json.h"

namespace {

using Supplier = std::shared_ptr<ApiAccessTokenSupplier>;

} // namespace

ApiAiStylistRepository::ApiAiStylistRepository(std::shared_ptr<AiStylistRemoteDataSource> remote,
                                               std::shared_ptr<AuthTokenStorage> tokens)
    : _remote(std::move(remote)), _tokens(std::move(tokens))
{
}

QCoro::Task<QList<AiStylePlan>> ApiAiStylistRepository::plan(QString islandId, AiStyleOptions options,
                                                             std::optional<QString> prompt)
{
    // Captured in place of this, so the pending call does not need the repository to stay alive.
    const auto remote = _remote;
    const Json body = aiStylePlanBody(options, prompt);
    // The lambda passes copies of body and islandId and moves just the supplier, so its captures
    // stay intact after a call.
    return domainOf(storedPrincipalCall(_tokens, [remote, body, islandId](Supplier s) {
        return remote->plan(std::move(s), body, islandId);
    }));
}

QCoro::Task<AiStylePreviewResult> ApiAiStylistRepository::preview(QString islandId, AiStyleOptions options,
                                                                  QString planId, std::optional<QString> prompt)
{
    const auto remote = _remote;
    // The plan id travels in the body; the path names just the island.
    const Json body = aiStylePreviewBody(options, planId, prompt);
    return domainOf(storedPrincipalCall(_tokens, [remote, body, islandId](Supplier s) {
        return remote->preview(std::move(s), body, islandId);
    }));
}

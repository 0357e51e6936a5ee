/*
 * Collects the pages of the scene asset listing into one result. `listSceneAssets` creates one
 * token supplier for the whole run and hands it to `listAllPages`, which follows cursors until the
 * service gives none or repeats one. The supplier is checked after each page and again at the end.
 */
#include "features/island_scene_model/catalogue/api_scene_assets_repository.h"

#include "base/async/outcome.h"
#include "core/network/api_access_token_supplier.h"
#include "core/network/api_failure.h"
#include "core/network/require_stored_access_token.h"
#include "features/island_scene_model/catalogue/scene_assets_envelope_dto.h"

namespace {

ApiFailure paginationLimit()
{
    return ApiFailure(ApiFailureKind::invalidResponse, QStringLiteral("SCENE_ASSETS_PAGINATION_LIMIT"),
                      QStringLiteral("场景素材分页异常。"));
}

QCoro::Task<SceneAssetsResult> listAllPages(std::shared_ptr<SceneAssetsRemoteDataSource> remote,
                                            std::shared_ptr<ApiAccessTokenSupplier> supplier, QStringList types)
{
    SceneAssetsResult result;
    std::optional<QString> cursor;
    int pages = 0;
    while (true) {
        const SceneAssetsEnvelopeDto page = co_await remote->listSceneAssets(supplier, cursor, types);
        // Checked before the page is used, so entries read for an account that is no longer
        // current are not added.
        supplier->ensureCurrent();
        for (const SceneAssetManifestDto &entry : page.assets)
            result.assets.append(entry.toDomain());
        ++pages;
        const std::optional<QString> next = page.nextCursor;
        // On the first page `cursor` is none, so an answer without a cursor ends here too.
        if (next == cursor)
            break; // the service answered the cursor it was sent (or none twice)
        // Page 100 may be the last one; only a further new cursor after it fails. The throw
        // discards the pages collected so far rather than passing off a cut listing as complete.
        if (next && pages >= ApiSceneAssetsRepository::maxPages)
            throw paginationLimit();
        if (!next)
            break;
        cursor = next;
    }
    co_return result;
}

} // namespace

ApiSceneAssetsRepository::ApiSceneAssetsRepository(std::shared_ptr<SceneAssetsRemoteDataSource> remote,
                                                   std::shared_ptr<AuthTokenStorage> storage)
    : _remote(std::move(remote)), _storage(std::move(storage))
{
}

QCoro::Task<SceneAssetsResult> ApiSceneAssetsRepository::listSceneAssets(QStringList types)
{
    // The supplier's function captures this copy instead of `this`, so it does not depend on the
    // repository's lifetime.
    const auto storage = _storage;
    auto supplier = ApiAccessTokenSupplier::create([storage] { return requireStoredAccessToken(storage); });
    // Failures are held as an outcome so that the check below also runs after a failed listing,
    // and its error takes precedence over the listing's.
    auto outcome = co_await async::attempt(listAllPages(_remote, supplier, std::move(types)));
    // On every exit: an account switch meanwhile replaces whatever the listing produced.
    supplier->ensureCurrent();
    outcome.rethrowIfFailed();
    co_return std::move(outcome).value();
}

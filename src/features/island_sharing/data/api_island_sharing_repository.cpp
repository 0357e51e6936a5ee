/*
 * Turns each sharing operation into a remote call made through storedPrincipalCall. Each method
 * packs its arguments into a callable that takes a token supplier, and passes it on together with
 * the token storage. Nothing is cached, checked or translated here, so results and errors reach
 * the awaiting caller as they come.
 */
#include "features/island_sharing/data/api_island_sharing_repository.h"

#include "core/network/stored_principal_call.h"
#include "features/island_sharing/data/http_island_sharing_remote_data_source.h"

namespace {

using Supplier = std::shared_ptr<ApiAccessTokenSupplier>;

} // namespace

ApiIslandSharingRepository::ApiIslandSharingRepository(std::shared_ptr<IslandSharingRemoteDataSource> remote,
                                                       std::shared_ptr<AuthTokenStorage> tokens)
    : _remote(std::move(remote)), _tokens(std::move(tokens))
{
}

// An empty answer is a valid result and not an error: it is passed on as it is, and
// ShareLinkManagementController shows it as a ready state without a link.
QCoro::Task<std::optional<IslandShareLink>> ApiIslandSharingRepository::fetchCurrentShareLink(QString islandId)
{
    // The local copy matters: naming _remote inside the [=] lambda would capture this instead of
    // the pointer, and tie the callable to the repository's lifetime. The other methods do the
    // same.
    const auto remote = _remote;
    const std::function<QCoro::Task<std::optional<IslandShareLink>>(Supplier)> call = [=](Supplier s) {
        return remote->getCurrentShareLink(std::move(s), islandId);
    };
    co_return co_await storedPrincipalCall(_tokens, call);
}

QCoro::Task<IslandShareLink> ApiIslandSharingRepository::ensureCurrentShareLink(bool allowConnection, QString islandId)
{
    const auto remote = _remote;
    // Only the supplier is moved, as each invocation gets its own. The captures are const inside
    // this lambda, so a further invocation would find them unchanged.
    const std::function<QCoro::Task<IslandShareLink>(Supplier)> call = [=](Supplier s) {
        return remote->ensureCurrentShareLink(std::move(s), allowConnection, islandId);
    };
    co_return co_await storedPrincipalCall(_tokens, call);
}

QCoro::Task<IslandShareLink> ApiIslandSharingRepository::rotateCurrentShareLink(bool allowConnection, QString islandId)
{
    // The setting is passed explicitly because nothing here remembers the current link.
    // ShareLinkManagementController::rotate reads it from its own state.
    const auto remote = _remote;
    const std::function<QCoro::Task<IslandShareLink>(Supplier)> call = [=](Supplier s) {
        return remote->rotateCurrentShareLink(std::move(s), allowConnection, islandId);
    };
    co_return co_await storedPrincipalCall(_tokens, call);
}

QCoro::Task<void> ApiIslandSharingRepository::disableCurrentShareLink(QString islandId)
{
    const auto remote = _remote;
    const std::function<QCoro::Task<void>(Supplier)> call = [=](Supplier s) {
        return remote->disableCurrentShareLink(std::move(s), islandId);
    };
    // There is no value to return, so a failure shows only as an exception from this await.
    co_await storedPrincipalCall(_tokens, call);
}

QCoro::Task<IslandShareLinkPreview> ApiIslandSharingRepository::fetchShareLinkPreview(QString code)
{
    const auto remote = _remote;
    const std::function<QCoro::Task<IslandShareLinkPreview>(Supplier)> call = [=](Supplier s) {
        return remote->getShareLinkPreview(std::move(s), code);
    };
    co_return co_await storedPrincipalCall(_tokens, call);
}

// The mode and the source island are forwarded without checking that they fit together.
// ShareLinkAcceptController passes none for a visitor and an id for connect.
QCoro::Task<IslandShareAcceptResult> ApiIslandSharingRepository::acceptShareLink(QString code, IslandShareMode mode,
                                                                                 std::optional<QString> sourceIslandId)
{
    const auto remote = _remote;
    const std::function<QCoro::Task<IslandShareAcceptResult>(Supplier)> call = [=](Supplier s) {
        return remote->acceptShareLink(std::move(s), code, mode, sourceIslandId);
    };
    co_return co_await storedPrincipalCall(_tokens, call);
}

// The id is used as given. ShareConnectionStatusController trims it and rejects an empty one
// before it calls this.
QCoro::Task<bool> ApiIslandSharingRepository::fetchShareConnectionStatus(QString code, QString sourceIslandId)
{
    const auto remote = _remote;
    const std::function<QCoro::Task<bool>(Supplier)> call = [=](Supplier s) {
        return remote->getShareConnectionStatus(std::move(s), code, sourceIslandId);
    };
    co_return co_await storedPrincipalCall(_tokens, call);
}

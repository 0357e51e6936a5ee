/*
 * Lets callers use share links with plain ids, codes and modes, while the data source behind it
 * also wants an access token supplier as the first argument of each call. Closing that gap with
 * the help of the token storage is the work of this layer.
 */
#pragma once

#include "features/island_sharing/domain/island_sharing_repository.h"

#include <memory>

// Naming the two types is enough here, since the class holds both through shared_ptr.
class AuthTokenStorage;
class IslandSharingRemoteDataSource;

// Sharing through the stored access token; every call checks afterwards, success or failure, that
// the signed-in principal did not change meanwhile.
class ApiIslandSharingRepository final : public IslandSharingRepository {
public:
    ApiIslandSharingRepository(std::shared_ptr<IslandSharingRemoteDataSource> remote, std::shared_ptr<AuthTokenStorage> tokens);

    QCoro::Task<std::optional<IslandShareLink>> fetchCurrentShareLink(QString islandId) override;
    QCoro::Task<IslandShareLink> ensureCurrentShareLink(bool allowConnection, QString islandId) override;
    QCoro::Task<IslandShareLink> rotateCurrentShareLink(bool allowConnection, QString islandId) override;
    QCoro::Task<void> disableCurrentShareLink(QString islandId) override;
    QCoro::Task<IslandShareLinkPreview> fetchShareLinkPreview(QString code) override;
    QCoro::Task<IslandShareAcceptResult> acceptShareLink(QString code, IslandShareMode mode,
                                                         std::optional<QString> sourceIslandId) override;
    QCoro::Task<bool> fetchShareConnectionStatus(QString code, QString sourceIslandId) override;

private:
    std::shared_ptr<IslandSharingRemoteDataSource> _remote;
    std::shared_ptr<AuthTokenStorage> _tokens;
};

/*
 * Defines what the sharing repository needs from the network, and an implementation that gets it
 * over VantrelApiClient. The caller passes an access token supplier with every call, so the data
 * source itself holds nothing but the client. Owner-side calls are keyed by island id,
 * visitor-side calls by share code. Arguments come by value because a coroutine may still use them
 * after the caller's expression has ended.
 */
#pragma once

#include "features/island_sharing/domain/island_share_link.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

class ApiAccessTokenSupplier;
class VantrelApiClient;

// The sharing endpoints: paths, bodies and decoding.
class IslandSharingRemoteDataSource {
public:
    using Supplier = std::shared_ptr<ApiAccessTokenSupplier>;
    virtual ~IslandSharingRemoteDataSource() = default;

    // None when the answer has no link object; a link object that cannot be read fails instead.
    virtual QCoro::Task<std::optional<IslandShareLink>> getCurrentShareLink(Supplier supplier, QString islandId) = 0;
    virtual QCoro::Task<IslandShareLink> ensureCurrentShareLink(Supplier supplier, bool allowConnection, QString islandId) = 0;
    // The request states allowConnection anew; nothing is carried over from the previous link on
    // this side.
    virtual QCoro::Task<IslandShareLink> rotateCurrentShareLink(Supplier supplier, bool allowConnection, QString islandId) = 0;
    virtual QCoro::Task<void> disableCurrentShareLink(Supplier supplier, QString islandId) = 0;
    virtual QCoro::Task<IslandShareLinkPreview> getShareLinkPreview(Supplier supplier, QString code) = 0;
    // The HTTP implementation treats an empty sourceIslandId as absent.
    virtual QCoro::Task<IslandShareAcceptResult> acceptShareLink(Supplier supplier, QString code, IslandShareMode mode,
                                                                 std::optional<QString> sourceIslandId) = 0;
    // Fails rather than answering false when the service sends no boolean.
    virtual QCoro::Task<bool> getShareConnectionStatus(Supplier supplier, QString code, QString sourceIslandId) = 0;
};

// Sharing over the API client; a decoding problem becomes INVALID_API_DATA with the reader's
// message.
class HttpIslandSharingRemoteDataSource final : public IslandSharingRemoteDataSource {
public:
    explicit HttpIslandSharingRemoteDataSource(std::shared_ptr<VantrelApiClient> api);

    QCoro::Task<std::optional<IslandShareLink>> getCurrentShareLink(Supplier supplier, QString islandId) override;
    QCoro::Task<IslandShareLink> ensureCurrentShareLink(Supplier supplier, bool allowConnection, QString islandId) override;
    QCoro::Task<IslandShareLink> rotateCurrentShareLink(Supplier supplier, bool allowConnection, QString islandId) override;
    QCoro::Task<void> disableCurrentShareLink(Supplier supplier, QString islandId) override;
    QCoro::Task<IslandShareLinkPreview> getShareLinkPreview(Supplier supplier, QString code) override;
    QCoro::Task<IslandShareAcceptResult> acceptShareLink(Supplier supplier, QString code, IslandShareMode mode,
                                                         std::optional<QString> sourceIslandId) override;
    QCoro::Task<bool> getShareConnectionStatus(Supplier supplier, QString code, QString sourceIslandId) override;

private:
    std::shared_ptr<VantrelApiClient> _api;
};

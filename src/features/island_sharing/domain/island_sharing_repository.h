#pragma once

#include "features/island_sharing/domain/island_share_link.h"

#include <qcoro/qcorotask.h>

// Both sides of share links. Throws ApiFailure.
class IslandSharingRepository {
public:
    virtual ~IslandSharingRepository() = default;

    // None when the island has no current link.
    virtual QCoro::Task<std::optional<IslandShareLink>> fetchCurrentShareLink(QString islandId) = 0;
    virtual QCoro::Task<IslandShareLink> ensureCurrentShareLink(bool allowConnection, QString islandId) = 0;
    // The previous code stops working.
    virtual QCoro::Task<IslandShareLink> rotateCurrentShareLink(bool allowConnection, QString islandId) = 0;
    virtual QCoro::Task<void> disableCurrentShareLink(QString islandId) = 0;
    virtual QCoro::Task<IslandShareLinkPreview> fetchShareLinkPreview(QString code) = 0;
    virtual QCoro::Task<IslandShareAcceptResult> acceptShareLink(QString code, IslandShareMode mode,
                                                                 std::optional<QString> sourceIslandId) = 0;
    virtual QCoro::Task<bool> fetchShareConnectionStatus(QString code, QString sourceIslandId) = 0;
};

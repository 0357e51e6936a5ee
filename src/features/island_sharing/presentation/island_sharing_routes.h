#pragma once

// The share-link routes: "/join/:code/preview" and "/join/:code". Read through
// islandSharingRoutesProvider.

#include "base/providers/provider.h"
#include "core/routing/vantrel_router.h"
#include "features/island_sharing/presentation/share_link_accept_page.h"

#include <QList>

#include <functional>

// Builds the dependencies of the page of one code and mode (the controllers of the code, held
// alive by the page).
using ShareLinkPageDependencies = std::function<ShareLinkAcceptPage::Dependencies(const QString &code,
                                                                                 ShareLinkEntryMode mode, VantrelRouter &router)>;

// The preview route first, so that it is matched before the plain join route (both forward; both
// clear a matching pending destination).
[[nodiscard]] QList<RouteDefinition> islandSharingRoutes(ShareLinkPageDependencies dependencies);

extern const providers::Provider<QList<RouteDefinition>> islandSharingRoutesProvider;

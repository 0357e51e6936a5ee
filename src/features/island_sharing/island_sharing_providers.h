#pragma once

#include "base/providers/provider.h"
#include "features/island_sharing/controllers/post_share_own_island_prompt_controller.h"
#include "features/island_sharing/controllers/share_connection_status_controller.h"
#include "features/island_sharing/controllers/share_link_accept_controller.h"
#include "features/island_sharing/controllers/share_link_management_controller.h"
#include "features/island_sharing/domain/island_sharing_repository.h"

#include <QString>

#include <chrono>
#include <memory>

class IslandSharingRemoteDataSource;

extern const providers::Provider<std::shared_ptr<IslandSharingRemoteDataSource>> islandSharingRemoteDataSourceProvider;
extern const providers::Provider<std::shared_ptr<IslandSharingRepository>> islandSharingRepositoryProvider;

// How long an island's link management stays alive after its last watcher; a watcher that comes
// back within it reads again only when the last read is stale (refreshIfStale).
inline constexpr std::chrono::seconds shareLinkManagementLinger{600};

// Rebuilt for a new signed-in principal; reads at once.
extern const providers::ProviderFamily<std::shared_ptr<ShareLinkManagementController>, QString>
    shareLinkManagementControllerProvider;
// Reads the preview at once.
extern const providers::ProviderFamily<std::shared_ptr<ShareLinkAcceptController>, QString> shareLinkAcceptControllerProvider;
extern const providers::ProviderFamily<std::shared_ptr<ShareConnectionStatusController>, QString>
    shareConnectionStatusControllerProvider;

// The signed-in user's offer to create an own island and the creation itself; rebuilt for a new
// signed-in user, which also forgets a dismissal.
extern const providers::Provider<std::shared_ptr<PostShareOwnIslandPromptController>>
    postShareOwnIslandPromptControllerProvider;

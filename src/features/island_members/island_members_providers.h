#pragma once

#include "base/providers/provider.h"
#include "features/island_members/controllers/island_members_controller.h"
#include "features/island_members/domain/island_members_repository.h"

#include <QString>

#include <memory>

class IslandMembersRemoteDataSource;

extern const providers::Provider<std::shared_ptr<IslandMembersRemoteDataSource>> islandMembersRemoteDataSourceProvider;
extern const providers::Provider<std::shared_ptr<IslandMembersRepository>> islandMembersRepositoryProvider;

// One members controller per island. A new signed-in principal resets it and reads afresh; it
// starts with a refresh of its own and is disposed once nothing watches it.
extern const providers::ProviderFamily<std::shared_ptr<IslandMembersController>, QString> islandMembersControllerProvider;

#pragma once

#include "base/providers/provider.h"
#include "features/island_proposals/controllers/build_proposals_controller.h"
#include "features/island_proposals/domain/build_proposals_repository.h"

#include <QString>

#include <memory>

class BuildProposalsRemoteDataSource;

extern const providers::Provider<std::shared_ptr<BuildProposalsRemoteDataSource>> buildProposalsRemoteDataSourceProvider;
extern const providers::Provider<std::shared_ptr<BuildProposalsRepository>> buildProposalsRepositoryProvider;

// One proposals controller per island over the island's scene-mutation coordinator. A new
// signed-in principal resets it and reads afresh; it reads once at creation.
extern const providers::ProviderFamily<std::shared_ptr<BuildProposalsController>, QString> buildProposalsControllerProvider;

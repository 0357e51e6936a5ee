#pragma once

#include "base/providers/provider.h"

#include <QString>

#include <memory>

class AiStylistController;
class AiStylistRemoteDataSource;
class AiStylistRepository;

extern const providers::Provider<std::shared_ptr<AiStylistRemoteDataSource>> aiStylistRemoteDataSourceProvider;
extern const providers::Provider<std::shared_ptr<AiStylistRepository>> aiStylistRepositoryProvider;
// One stylist per island while something watches it; a new signed-in principal builds a new one.
extern const providers::ProviderFamily<std::shared_ptr<AiStylistController>, QString> aiStylistControllerProvider;

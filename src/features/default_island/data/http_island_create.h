#pragma once

#include "features/default_island/controllers/default_island_onboarding_controller.h"

#include "shared/json/json_fwd.h"

#include <memory>

class VantrelApiClient;
class AuthTokenStorage;

// POST /islands with the idempotency key, as the onboarding controller calls it.
[[nodiscard]] DefaultIslandOnboardingController::CreateIsland httpIslandCreate(std::shared_ptr<VantrelApiClient> api,
                                                                             std::shared_ptr<AuthTokenStorage> tokens);

// The create's answer: {island, membership}. Throws FormatError.
[[nodiscard]] IslandWriteResult islandWriteResultFromJson(const Json &data);

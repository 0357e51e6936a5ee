#pragma once

// The application's media engine, loaded with its module on first use (a call, a screen share),
// stops what it left running when the session ends or the application exits: every teardown of
// the runtime shutdown coordinator runs its shutdown once it exists.
//
//   providers::ProviderContainer container(scheduler, {mediaEngineWiring()});

#include "base/providers/provider.h"

[[nodiscard]] providers::ProviderOverride mediaEngineWiring();

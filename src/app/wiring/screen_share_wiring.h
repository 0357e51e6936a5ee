#pragma once

// The diagnostics page reads the screen-share record of the running client through its own
// provider; the application fills it with the screen-sharing store of the last attempts.
//
//   providers::ProviderContainer container(scheduler, {screenShareDiagnosticsWiring()});

#include "base/providers/provider.h"

[[nodiscard]] providers::ProviderOverride screenShareDiagnosticsWiring();

#pragma once

#include "base/providers/provider.h"

#include <memory>

class ScreenNativeHost;

// The native host of the signed-in client: one per provider scope, projecting lease times with the
// screen-share REST client's lease clock, starting agents beside the executable with their state
// under the per-user application data folder; closed with its scope. The session runtime's
// Windows media path and the relay runtime take their agent leases from it.
extern const providers::Provider<std::shared_ptr<ScreenNativeHost>> screenNativeHostProvider;

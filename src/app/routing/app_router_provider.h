#pragma once

#include "base/providers/provider.h"

#include <memory>

class AppRouter;

// The one router of the application. Rebuilt (and the old one disposed) only when the session
// controller or the pending-destination store is replaced; everything else is read once.
extern const providers::Provider<std::shared_ptr<AppRouter>> appRouterProvider;

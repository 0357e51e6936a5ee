#pragma once

#include "base/providers/provider.h"

// A saved profile reads again the views of the features above the profile that show the user.
[[nodiscard]] providers::ProviderOverride accountProfileViewsWiring();

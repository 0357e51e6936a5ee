#pragma once

// The recovery coordinator moved to recovery/; this header keeps the router's include working.
#include "features/islands/recovery/island_snapshot_recovery_providers.h"

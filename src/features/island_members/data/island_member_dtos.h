#pragma once

// The member readers live with the island snapshot, which reads the same member objects.
#include "features/islands/data/island_member_dtos.h"

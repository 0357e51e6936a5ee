#pragma once

#include "support/fakes/memory_token_storage.h"

using FixedTokenStorage = MemoryTokenStorage;

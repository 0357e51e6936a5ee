#pragma once

#include "base/providers/provider.h"
#include "features/screen_sharing/domain/screen_share_ports.h"

#include <memory>

// The screen-share REST client of the container: rebuilt with the API client, reading the token
// through the session runtime, with one lease clock shared by its calls and the signalling clients
// made beside it.
extern const providers::Provider<std::shared_ptr<ScreenShareApi>> screenShareApiProvider;

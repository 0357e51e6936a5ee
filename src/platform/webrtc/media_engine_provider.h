#pragma once

#include "base/providers/provider.h"

#include <memory>

namespace webrtc {
class MediaEngine;
}

// The application's media engine, loaded with its module the first time something reads it
// (nothing does before a call or a screen share starts). Reading it throws MediaError
// (unavailable) where the module cannot be loaded.
extern const providers::Provider<std::shared_ptr<webrtc::MediaEngine>> mediaEngineProvider;

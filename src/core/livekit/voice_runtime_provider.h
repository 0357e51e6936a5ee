#pragma once

#include "base/providers/provider.h"
#include "core/livekit/voice_runtime.h"

#include <memory>

class ConferencePlatform;

// The conferencing client under the runtime: the service's signal protocol over the media layer,
// with the machine's microphones (Qt Multimedia) as its input devices.
extern const providers::Provider<std::shared_ptr<ConferencePlatform>> conferencePlatformProvider;

// The application's one voice runtime, built on first read and kept until the container goes.
// It ends its call on every shutdown run of the coordinator (application exit, a required update,
// the end of a session), on sign-out and whenever the signed-in user id changes, and warms the
// compiled-in conferencing URL when built. Readers that must not create it use readIfExists.
extern const providers::Provider<std::shared_ptr<VoiceRuntime>> voiceRuntimeProvider;

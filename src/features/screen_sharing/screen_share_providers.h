#pragma once

#include "base/providers/provider.h"
#include "features/screen_sharing/domain/screen_share_ports.h"

#include <functional>
#include <memory>

class SocketIoScreenShareSignaling;

// The screen-share REST client of the container: rebuilt with the API client, reading the token
// through the session runtime, with one lease clock shared by its calls and the signalling clients
// made beside it.
extern const providers::Provider<std::shared_ptr<ScreenShareApi>> screenShareApiProvider;

// Makes the signalling client of one attempt: the compiled socket origin and client identity, the
// shared socket.io client, the REST client's lease clock, and the attempt's operation as the token
// source.
using ScreenShareSignalingFactory =
    std::function<std::shared_ptr<SocketIoScreenShareSignaling>(std::shared_ptr<ScreenShareOperation> operation)>;
extern const providers::Provider<ScreenShareSignalingFactory> screenShareSignalingFactoryProvider;

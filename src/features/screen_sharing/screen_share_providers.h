#pragma once

#include "base/providers/provider.h"
#include "features/screen_sharing/domain/screen_share_ports.h"
#include "features/screen_sharing/domain/screen_video_codec.h"

#include <QList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

class ScreenNativeCapture;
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

// The screens and windows a share can capture, on the media engine's desktop capturer. Reading it
// loads the media engine (and throws its MediaError where it cannot be loaded).
extern const providers::Provider<std::shared_ptr<ScreenNativeCapture>> screenNativeCaptureProvider;

// The video codecs this device registers for a share, on the configured client platform: H.264 and
// VP8 on Windows when the media engine can send and receive H.264 at level 4.2, else VP8. Never
// fails; an engine that cannot be loaded leaves VP8.
using ScreenRegistrationCodecs = std::function<QCoro::Task<QList<ScreenVideoCodec>>()>;
extern const providers::Provider<ScreenRegistrationCodecs> screenRegistrationCodecsProvider;

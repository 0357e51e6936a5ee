/*
 * Supplies the services under a screen share: the REST client, a factory for signalling clients,
 * the desktop capture and the codec list for registration. The signalling factory builds on the
 * REST client, taking both its lease clock and its tokens from it. Capture and codecs rest on the
 * media engine, which the codec provider asks for on Windows alone.
 */
#include "features/screen_sharing/screen_share_providers.h"

#include "base/async/scheduler_provider.h"
#include "base/providers/provider_container.h"
#include "core/config/app_config_provider.h"
#include "core/realtime/socket_io_client_provider.h"
#include "core/network/api_client_provider.h"
#include "core/screen_share_capture/capture_session.h"
#include "core/session/session_runtime_provider.h"
#include "features/screen_sharing/data/screen_share_api.h"
#include "features/screen_sharing/data/screen_share_signaling.h"
#include "features/screen_sharing/runtime/screen_media_rtp_stack.h"
#include "features/screen_sharing/runtime/screen_video_codec.h"
#include "platform/webrtc/media_engine.h"
#include "platform/webrtc/media_engine_provider.h"
#include "platform/webrtc/media_error.h"

const providers::Provider<std::shared_ptr<ScreenShareApi>> screenShareApiProvider{
    [](providers::Ref &ref) -> std::shared_ptr<ScreenShareApi> {
        // The API client is watched, so a new one rebuilds this client and, through it, the
        // signalling factory. Session and scheduler are merely read and do not cause a rebuild.
        auto api = ref.watch<std::shared_ptr<VantrelApiClient>>(apiClientProvider);
        auto credentials = ref.read<std::shared_ptr<SessionRuntime>>(sessionRuntimeProvider);
        auto scheduler = ref.read<std::shared_ptr<async::Scheduler>>(async::schedulerProvider);
        return std::make_shared<HttpScreenShareApi>(std::move(api), std::move(credentials),
                                                    ScreenLeaseClock::create(schedulerLeaseTimeSource(scheduler)));
    },
    {.name = "screenShareApi"}};

const providers::Provider<ScreenShareSignalingFactory> screenShareSignalingFactoryProvider{
    [](providers::Ref &ref) -> ScreenShareSignalingFactory {
        const AppConfig &config = ref.watch(appConfigProvider.handle());
        auto api = ref.watch<std::shared_ptr<ScreenShareApi>>(screenShareApiProvider);
        auto client = ref.read(socketIoClientProvider.handle());
        auto scheduler = ref.read<std::shared_ptr<async::Scheduler>>(async::schedulerProvider);
        // Identity and address are copied out of config, because the returned function is called
        // long after this reference may have ceased to be valid.
        return [identity = config.clientIdentity(), baseUrl = config.wsUrl, api, client,
                scheduler](std::shared_ptr<ScreenShareOperation> operation) {
            SocketIoScreenShareSignaling::Options options;
            options.identity = identity;
            options.leaseClock = api->leaseClock();
            // The token is resolved when the signalling client asks, not when it is made. The
            // closure holds the operation, so it stays alive as long as the client may ask.
            options.tokenProvider = [api, operation] { return api->resolveSignalingToken(operation); };
            options.baseUrl = baseUrl;
            options.socketFactory = [client](const QUrl &url, const socketio::SocketIoOptions &socketOptions) {
                return createScreenSignalingSocket(client, url, socketOptions);
            };
            options.scheduler = scheduler;
            return SocketIoScreenShareSignaling::create(std::move(options));
        };
    },
    {.name = "screenShareSignalingFactory"}};

const providers::Provider<std::shared_ptr<ScreenNativeCapture>> screenNativeCaptureProvider{
    [](providers::Ref &ref) -> std::shared_ptr<ScreenNativeCapture> {
        auto engine = ref.read<std::shared_ptr<webrtc::MediaEngine>>(mediaEngineProvider);
        // An aliasing shared pointer: it points at the capturer but shares ownership of the
        // engine. The capturer is part of the engine, so holding it keeps the engine loaded, and
        // releasing it does not delete the capturer separately.
        auto capturer = std::shared_ptr<webrtc::DesktopCapturer>(engine, &engine->desktopCapturer());
        return std::make_shared<ScreenNativeCapture>(std::move(capturer),
                                                     ref.read<std::shared_ptr<async::Scheduler>>(async::schedulerProvider));
    },
    {.name = "screenNativeCapture"}};

const providers::Provider<ScreenRegistrationCodecs> screenRegistrationCodecsProvider{
    [](providers::Ref &ref) -> ScreenRegistrationCodecs {
        const VantrelClientPlatform platform = ref.watch(appConfigProvider.handle()).clientIdentity().platform;
        auto scheduler = ref.read<std::shared_ptr<async::Scheduler>>(async::schedulerProvider);
        // Stays null off Windows and after a MediaError, which makes the codec function answer VP8
        // alone. Other exceptions are not caught here.
        std::shared_ptr<ScreenRtpCapabilitySource> capabilities;
        if (platform == VantrelClientPlatform::windows) {
            try {
                capabilities = screenEngineCapabilities(ref.read<std::shared_ptr<webrtc::MediaEngine>>(mediaEngineProvider));
            } catch (const webrtc::MediaError &) {
                // Without an engine the device registers what every viewer decodes.
            }
        }
        // The engine is tried once per build of this provider, and its result is captured. The
        // level probe belongs to the returned function and runs anew on each call, so a later call
        // can give a different answer.
        return [platform, capabilities, scheduler] { return screenRegistrationVideoCodecs(platform, capabilities, scheduler); };
    },
    {.name = "screenRegistrationCodecs"}};

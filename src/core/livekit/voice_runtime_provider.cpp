/*
 * Builds the conferencing platform and the voice runtime on top of it, and ties the runtime to the
 * rest of the application. Session changes, lifecycle changes and shutdown reach the runtime
 * through weak pointers, so none of these listeners keeps it alive. The provider's dispose
 * callback holds a strong one and starts the asynchronous dispose. Disconnects caused by the
 * session, the prewarm and the dispose are started without waiting, and their failures are only
 * logged.
 */
#include "core/livekit/voice_runtime_provider.h"

#include "base/async/scheduler_provider.h"
#include "base/providers/provider_container.h"
#include "core/config/app_config_provider.h"
#include "core/config/native_audio_interruptions.h"
#include "core/lifecycle/app_lifecycle.h"
#include "core/lifecycle/client_runtime_shutdown_coordinator_provider.h"
#include "core/livekit/live_kit_conference.h"
#include "core/livekit/live_kit_voice_runtime.h"
#include "core/livekit/lazy_audio_input_hardware.h"
#include "core/livekit/voice_runtime_operations.h"
#include "core/network/probe_voice_direct_signaling.h"
#include "core/session/session_runtime_provider.h"
#include "platform/webrtc/media_engine_provider.h"

#include <QCoreApplication>

namespace {

VoiceAppLifecycleState lifecycleOf(AppLifecycleState state)
{
    switch (state) {
    case AppLifecycleState::resumed: return VoiceAppLifecycleState::resumed;
    case AppLifecycleState::inactive: return VoiceAppLifecycleState::inactive;
    case AppLifecycleState::hidden: return VoiceAppLifecycleState::hidden;
    case AppLifecycleState::paused: return VoiceAppLifecycleState::paused;
    case AppLifecycleState::detached: return VoiceAppLifecycleState::detached;
    }
    // Reached only by a value outside the enumeration, which is treated as the foreground state.
    return VoiceAppLifecycleState::resumed;
}

// The weak pointer is locked when the step runs. The strong reference then lives in the coroutine
// until disconnect has finished, so the runtime cannot go away halfway; if it is already gone, the
// step does nothing.
void disconnectUnawaited(const std::weak_ptr<LiveKitVoiceRuntime> &weak, const char *name)
{
    unawaitedVoiceRuntimeCleanup(
        [weak]() -> QCoro::Task<void> {
            if (const auto runtime = weak.lock())
                (void)co_await runtime->disconnect();
        },
        QString::fromLatin1(name));
}

// Ends the call when the signed-in user goes or another one takes over, also across a suspended
// session (which carries no user id): signing in alone never connects.
void followSignedInUser(providers::Ref &ref, const std::shared_ptr<LiveKitVoiceRuntime> &runtime)
{
    const std::shared_ptr<SessionRuntime> session = ref.read(sessionRuntimeProvider.handle());
    auto context = std::make_shared<QObject>();
    // Two values are remembered because a sign-out clears the first but not the second. From A to
    // none is a sign-out and disconnects. From none to B then compares B with the remembered A and
    // disconnects again as a switch, while a return to A does nothing. A first sign-in finds no
    // remembered user and leaves the runtime alone.
    auto previous = std::make_shared<std::optional<QString>>(session->identity().userId);
    auto lastSignedIn = std::make_shared<std::optional<QString>>(*previous);
    const std::weak_ptr<LiveKitVoiceRuntime> weak = runtime;
    const std::weak_ptr<SessionRuntime> weakSession = session;
    QObject::connect(session.get(), &SessionRuntime::changed, context.get(), [weak, weakSession, previous, lastSignedIn] {
        const auto current = weakSession.lock();
        if (!current)
            return;
        const std::optional<QString> now = current->identity().userId;
        const bool signedOut = previous->has_value() && !now;
        // Must be worked out before lastSignedIn is overwritten below, or the new id would be
        // compared with itself and a switch would never be seen.
        const bool switched = now && lastSignedIn->has_value() && *now != **lastSignedIn;
        *previous = now;
        if (now)
            *lastSignedIn = now;
        if (signedOut)
            disconnectUnawaited(weak, "session logout disconnect");
        else if (switched)
            disconnectUnawaited(weak, "account switch disconnect");
    });
    // The empty callback is there to own the context object. Without it the last reference would
    // go when this function returns, and Qt would drop the connection with it.
    ref.onDispose([context] {});
}

void followAppLifecycle(providers::Ref &ref, const std::shared_ptr<LiveKitVoiceRuntime> &runtime)
{
    auto context = std::make_shared<QObject>();
    const std::weak_ptr<LiveKitVoiceRuntime> weak = runtime;
    // A window that lost the focus keeps its call's microphone and devices; minimised it does not.
    QObject::connect(new AppLifecycleWatch(context.get()), &AppLifecycleWatch::changed, context.get(),
                     [weak](AppLifecycleState state) {
                         if (const auto alive = weak.lock())
                             alive->observeAppLifecycle(lifecycleOf(state));
                     });
    // Quitting is passed on as detached, separately from the watch. There may be no application
    // object, and then this signal is left out.
    if (auto *app = QCoreApplication::instance()) {
        QObject::connect(app, &QCoreApplication::aboutToQuit, context.get(), [weak] {
            if (const auto alive = weak.lock())
                alive->observeAppLifecycle(VoiceAppLifecycleState::detached);
        });
    }
    ref.onDispose([context] {});
}

} // namespace

const providers::Provider<std::shared_ptr<ConferencePlatform>> conferencePlatformProvider{
    [](providers::Ref &ref) -> std::shared_ptr<ConferencePlatform> {
        const auto scheduler = ref.watch(async::schedulerProvider.handle());
        // The media engine's module is loaded by the first call, not with the client.
        providers::ProviderContainer *container = &ref.container();
        return createLiveKitConference({scheduler, createLazyAudioInputHardware(scheduler),
                                        [container] { return container->read(mediaEngineProvider.handle()); }});
    },
    {.name = "conferencePlatform"}};

const providers::Provider<std::shared_ptr<VoiceRuntime>> voiceRuntimeProvider{
    [](providers::Ref &ref) -> std::shared_ptr<VoiceRuntime> {
        const auto scheduler = ref.watch(async::schedulerProvider.handle());
        const AppConfig &config = ref.watch<AppConfig>(appConfigProvider);
        const auto coordinator = ref.watch(clientRuntimeShutdownCoordinatorProvider.handle());

        LiveKitVoiceRuntime::Dependencies dependencies;
        dependencies.scheduler = scheduler;
        dependencies.platform = ref.watch(conferencePlatformProvider.handle());
        dependencies.serviceUrl = config.livekitUrl;
        dependencies.probeDirectSignaling = [scheduler](QUrl uri, async::Millis limit) {
            return probeVoiceDirectSignaling(std::move(uri), limit, scheduler);
        };
        dependencies.audioInterruptions = nativeAudioInterruptionNotices();
        const auto runtime = LiveKitVoiceRuntime::create(std::move(dependencies));
        const std::weak_ptr<LiveKitVoiceRuntime> weak = runtime;

        // The shutdown run awaits this callback, so it covers the whole disconnect and not just
        // its start. A runtime that is already gone makes it finish at once.
        ref.own(coordinator->registerCallback([weak]() -> QCoro::Task<void> {
            if (const auto alive = weak.lock())
                (void)co_await alive->disconnect();
        }));
        // The strong capture keeps the runtime alive until the prewarm ends. A failed prewarm is
        // logged and does not stop the runtime from being handed out.
        unawaitedVoiceRuntimeCleanup([runtime] { return runtime->prepareConnection(); },
                                     QStringLiteral("voice runtime connection prewarm"));
        followSignedInUser(ref, runtime);
        followAppLifecycle(ref, runtime);
        // Dispose is asynchronous and outlasts this callback, so the inner closure takes its own
        // strong reference to keep the runtime alive until it is done.
        ref.onDispose([runtime] {
            unawaitedVoiceRuntimeCleanup([runtime] { return runtime->dispose(); }, QStringLiteral("provider dispose"));
        });
        return runtime;
    },
    {.name = "voiceRuntime"}};

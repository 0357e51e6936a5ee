/*
 * Builds one screen share controller per island and connects it to capture, signalling, codecs,
 * diagnostics and the session. The controller starts from the context read at build time and then
 * follows it through a listener, with a blank context put in between when authentication changes.
 * For a share it calls the runtime factory, which ties the new runtime's diagnostics to the
 * attempt current at that moment. Capture, engine and codecs are reached through functions that
 * read the container when called, so building the controller does not itself ask for them. Most
 * callbacks hold the controller, runtime or store weakly and do nothing once it is gone.
 */
#include "features/screen_sharing/screen_share_controller_providers.h"

#include "base/async/scheduler_provider.h"
#include "base/providers/provider_container.h"
#include "core/config/app_config_provider.h"
#include "core/lifecycle/client_runtime_shutdown_coordinator_provider.h"
#include "core/livekit/voice_runtime.h"
#include "core/livekit/voice_runtime_provider.h"
#include "core/network/api_client_provider.h"
#include "core/screen_share_capture/capture_session.h"
#include "core/session/session_runtime_provider.h"
#include "features/diagnostics/screen_share_diagnostics.h"
#include "features/island_members/controllers/island_members_controller.h"
#include "features/island_members/island_members_providers.h"
#include "features/screen_sharing/controllers/screen_device_identity.h"
#include "features/screen_sharing/controllers/screen_share_context.h"
#include "features/screen_sharing/controllers/screen_share_controller.h"
#include "features/screen_sharing/controllers/screen_share_diagnostics_store.h"
#include "features/screen_sharing/runtime/native/screen_native_host_provider.h"
#include "features/screen_sharing/runtime/screen_host_media.h"
#include "features/screen_sharing/runtime/screen_share_runtime.h"
#include "features/screen_sharing/screen_share_providers.h"
#include "features/voice_rooms/controllers/voice_rooms_controller.h"
#include "features/voice_rooms/voice_rooms_providers.h"
#include "platform/preferences_store_provider.h"
#include "platform/webrtc/media_engine_provider.h"
#include "shared/json/json.h"

namespace {

// The desktop capture, loaded with the media engine when it is first asked.
class LazyScreenCapture final : public ScreenShareCapturePort {
public:
    // Just stores the resolver; calling it here would load the media engine for a controller that
    // may never capture anything.
    explicit LazyScreenCapture(std::function<std::shared_ptr<ScreenNativeCapture>()> resolve) : _resolve(std::move(resolve))
    {
    }
    // This plain query also resolves the capture, so it can be the call that loads the engine, and
    // an error from loading reaches its caller.
    [[nodiscard]] ScreenCaptureCapabilities capabilities() const override { return native()->capabilities(); }
    QCoro::Task<QList<ScreenCaptureSource>> listSources() override
    {
        // The local pointer lives in the coroutine frame and keeps the capture alive through the
        // wait, whatever happens to this object meanwhile.
        const auto capture = native();
        co_return co_await capture->listSources();
    }
    QCoro::Task<std::shared_ptr<ScreenCaptureSessionPort>> capture(ScreenCaptureRequest request) override
    {
        const auto capture = native();
        std::shared_ptr<ScreenCaptureSessionPort> session = co_await capture->capture(std::move(request));
        co_return session;
    }

private:
    [[nodiscard]] std::shared_ptr<ScreenNativeCapture> native() const
    {
        // If _resolve throws, _native stays empty and the next call tries again; after a success
        // the same capture serves later calls.
        if (!_native) {
            _native = _resolve();
        }
        return _native;
    }

    std::function<std::shared_ptr<ScreenNativeCapture>()> _resolve;
    // Mutable because capabilities() is const and may still be the first to fill it.
    mutable std::shared_ptr<ScreenNativeCapture> _native;
};

// The voice runtime's flags, as every screen-share diagnostic event carries them.
ScreenDiagnosticDetails voiceDiagnosticOf(providers::ProviderContainer &container)
{
    ScreenDiagnosticDetails details;
    // Looks up an existing voice runtime rather than asking for one to be made, so recording a
    // diagnostic does not start voice. An absent or null runtime gives empty details.
    const auto *runtime = container.readIfExists(voiceRuntimeProvider.handle());
    if (!runtime || !*runtime) {
        return details;
    }
    const Json diagnostic = (*runtime)->audioDiagnostic();
    if (!diagnostic.is_object()) {
        return details;
    }
    // Keeps boolean members and drops the rest: {"a": true, "b": 3} would leave a alone.
    for (const auto &item : diagnostic.items()) {
        if (item.value().is_boolean()) {
            details.insert_or_assign(QString::fromStdString(item.key()), item.value().get<bool>());
        }
    }
    return details;
}

// The match is exact and case-sensitive: "Timeout" gives timeout, while "timeout", an empty text
// or an unknown class gives other.
ScreenDiagnosticError errorClassOf(const QString &errorClass)
{
    if (errorClass == u"Timeout") {
        return ScreenDiagnosticError::timeout;
    }
    if (errorClass == u"Format") {
        return ScreenDiagnosticError::format;
    }
    if (errorClass == u"Platform") {
        return ScreenDiagnosticError::platform;
    }
    if (errorClass == u"State") {
        return ScreenDiagnosticError::state;
    }
    return ScreenDiagnosticError::other;
}

} // namespace

const providers::ProviderFamily<ScreenShareContext, QString> screenShareContextProvider{
    [](providers::Ref &ref, const QString &islandId) {
        // Takes just the identity out of the session runtime, so the context depends on who is
        // signed in and not on the runtime as a whole.
        const SessionIdentity identity = ref.select(sessionRuntimeProvider.handle(),
                                                    [](std::shared_ptr<SessionRuntime> &runtime) { return runtime->identity(); });
        // The controllers are watched for their changes, and their states are read anew on each
        // build, so the context below is made from current values.
        const auto &voiceRooms = ref.watchChanges(voiceRoomsControllerProvider(islandId));
        const auto &members = ref.watchChanges(islandMembersControllerProvider(islandId));
        return screenShareContextOf(islandId, identity, voiceRooms->state(), members->state());
    },
    {.name = "screenShareContext", .autoDispose = true}};

const providers::Provider<std::shared_ptr<ScreenDeviceIdentity>> screenDeviceIdentityProvider{
    [](providers::Ref &ref) -> std::shared_ptr<ScreenDeviceIdentity> {
        return std::make_shared<PersistentScreenDeviceIdentity>(ref.read(preferencesStoreProvider.handle()));
    },
    {.name = "screenDeviceIdentity"}};

// Not disposed automatically, unlike the controllers that file into it, so an attempt can still be
// read after its controller has gone.
const providers::Provider<std::shared_ptr<ScreenShareDiagnosticsStore>> screenShareDiagnosticsStoreProvider{
    [](providers::Ref &ref) {
        return std::make_shared<ScreenShareDiagnosticsStore>(ref.read<std::shared_ptr<async::Scheduler>>(async::schedulerProvider));
    },
    {.name = "screenShareDiagnosticsStore"}};

// A notifying family: the controller's changed signal tells watchers of new state while the shared
// pointer they hold stays the same.
const providers::ProviderFamily<std::shared_ptr<ScreenShareController>, QString> screenShareControllerProvider =
    providers::ProviderFamily<std::shared_ptr<ScreenShareController>, QString>::notifying(
        [](providers::Ref &ref, const QString &islandId) {
            const auto apiClient = ref.watch(apiClientProvider.handle());
            const AppConfig &config = ref.watch(appConfigProvider.handle());
            const auto api = ref.watch<std::shared_ptr<ScreenShareApi>>(screenShareApiProvider);
            const auto signaling = ref.watch(screenShareSignalingFactoryProvider.handle());
            const auto identity = ref.watch(screenDeviceIdentityProvider.handle());
            const auto nativeHost = ref.watch(screenNativeHostProvider.handle());
            const auto diagnostics = ref.read(screenShareDiagnosticsStoreProvider.handle());
            // Makes the attempts readable by the diagnostics page once a controller exists.
            (void)ref.read(screenShareDiagnosticsProvider.handle());
            const auto scheduler = ref.read<std::shared_ptr<async::Scheduler>>(async::schedulerProvider);
            // Read, not watched: a watched context would replace the controller, and end its
            // share, on each context change. The listener further down passes later contexts to
            // the existing controller.
            const ScreenShareContext initial = ref.read(screenShareContextProvider(islandId));
            // The callbacks below run after this build has returned, so they keep the container
            // instead of ref. The pointer is not owning, and the container has to outlive their
            // use of it.
            providers::ProviderContainer *container = &ref.container();
            // The voice runtime is asked only while this entry lives.
            const auto alive = std::make_shared<bool>(true);
            // The flag is shared, so copies of the voice callback held by a runtime that outlives
            // this entry see the change too.
            ref.onDispose([alive] { *alive = false; });

            ScreenHostMediaInputs inputs;
            inputs.engine = [container] { return container->read(mediaEngineProvider.handle()); };
            inputs.scheduler = scheduler;
            inputs.api = api;
            inputs.nativeHost = nativeHost;
            inputs.islandId = islandId;
            inputs.signaling = signaling;
            // Its parts go two ways: relayFactory to the controller, openPeer and nativeMedia to
            // each runtime the factory makes.
            const ScreenHostMedia host = screenHostMedia(std::move(inputs));
            ScreenShareController::Dependencies dependencies;
            dependencies.api = api;
            dependencies.capture = std::make_shared<LazyScreenCapture>(
                [container] { return container->read(screenNativeCaptureProvider.handle()); });
            dependencies.deviceIdentity = identity;
            dependencies.diagnostics = diagnostics;
            dependencies.platform = config.clientIdentity().platform;
            dependencies.voiceDiagnostic = [container, alive] {
                // After disposal this returns empty details without touching the container.
                return *alive ? voiceDiagnosticOf(*container) : ScreenDiagnosticDetails();
            };
            dependencies.registrationCodecs = [container] {
                // Two steps: the read yields the codec function, and the second pair of
                // parentheses starts its task. Reading at call time puts off the engine load that
                // this provider does on Windows.
                return container->read(screenRegistrationCodecsProvider.handle())();
            };
            dependencies.relayFactory = host.relayFactory;
            dependencies.scheduler = scheduler;
            // Runtime callbacks must not keep the store alive; once it is gone, their events are
            // dropped.
            const std::weak_ptr<ScreenShareDiagnosticsStore> weakDiagnostics = diagnostics;
            // Copied out because the runtime factory is itself stored in dependencies, which are
            // moved into the controller later.
            const auto voice = dependencies.voiceDiagnostic;
            dependencies.runtimeFactory = [api, signaling, scheduler, openPeer = host.openPeer, nativeHost,
                                           nativeMedia = host.nativeMedia, weakDiagnostics, voice](std::shared_ptr<ScreenShareOperation> operation,
                                                  std::function<void(const ScreenRuntimeUpdate &)> onUpdate) {
                const auto store = weakDiagnostics.lock();
                // The attempt is fixed when the runtime is made. If it is made during attempt 4,
                // its late events still go to 4 after attempt 5 has begun. Without a store or an
                // attempt the runtime works as usual, but its events are not filed and no snapshot
                // is attached.
                const std::optional<std::int64_t> attempt = store ? store->currentAttempt() : std::nullopt;
                ScreenShareRuntime::Dependencies runtime;
                runtime.api = api;
                runtime.operation = operation;
                // Each runtime gets its own signalling client, made from the same operation the
                // runtime holds, so both act for one attempt.
                runtime.signaling = signaling(operation);
                runtime.scheduler = scheduler;
                runtime.openPeer = openPeer;
                runtime.nativeHost = nativeHost;
                runtime.nativeMedia = nativeMedia;
                runtime.onUpdate = std::move(onUpdate);
                runtime.onDiagnostic = [weakDiagnostics, attempt, voice](const ScreenDiagnosticEvent &event) {
                    const auto filed = weakDiagnostics.lock();
                    if (!filed || !attempt) {
                        return;
                    }
                    // Voice flags go in first and the event's own details over them, so on a
                    // shared key the event wins: a voice value of false and an event value of true
                    // leave true.
                    ScreenDiagnosticDetails details = voice();
                    for (const auto &[key, value] : event.details) {
                        details.insert_or_assign(key, value);
                    }
                    filed->observe(*attempt, ScreenDiagnosticEvent(event.stage, std::move(details)));
                };
                runtime.onSourceDiagnostic = [weakDiagnostics, attempt](const ScreenSourceDiagnostic &source) {
                    const auto filed = weakDiagnostics.lock();
                    if (!filed || !attempt) {
                        return;
                    }
                    // An empty optional becomes a default diagnostic value, so its key is still
                    // present in the event instead of missing.
                    const auto optional = [](const auto &value) {
                        return value ? ScreenDiagnosticValue(*value) : ScreenDiagnosticValue();
                    };
                    // Source events carry just these six details; the voice flags are not merged
                    // in here.
                    filed->observe(*attempt,
                                   ScreenDiagnosticEvent(ScreenDiagnosticStage::source,
                                                         {{QStringLiteral("sourceStage"), ScreenDiagnosticEnum{screenSourceStageText(source.stage)}},
                                                          {QStringLiteral("errorClass"), screenDiagnosticValue(errorClassOf(source.errorClass))},
                                                          {QStringLiteral("failureCode"), source.failureCode},
                                                          {QStringLiteral("routeEpoch"), optional(source.currentRouteEpoch)},
                                                          {QStringLiteral("keyEpoch"), optional(source.currentKeyEpoch)},
                                                          {QStringLiteral("bound"), optional(source.bound)}}));
                };
                auto made = ScreenShareRuntime::create(std::move(runtime));
                if (store && attempt) {
                    // The store outlives runtimes, so it gets a weak pointer; a strong one would
                    // keep a finished runtime alive. While a refresh runs, the locked pointer
                    // holds the runtime until the task ends.
                    const std::weak_ptr<ScreenShareRuntime> weakRuntime = made;
                    store->attachSnapshot(*attempt, [weakRuntime]() -> QCoro::Task<void> {
                        if (const auto reading = weakRuntime.lock()) {
                            co_await reading->refreshDiagnostic();
                        }
                    });
                }
                return made;
            };

            const auto controller = std::make_shared<ScreenShareController>(std::move(dependencies), initial);
            const std::weak_ptr<ScreenShareController> weak = controller;
            // A context equal to the one already held is skipped, so a rebuild that changes
            // nothing does not disturb a running share.
            std::function<void(ScreenShareContext &)> onContext = [weak](ScreenShareContext &context) {
                const auto held = weak.lock();
                if (held && !(held->state().context == context)) {
                    held->updateContext(context);
                }
            };
            ref.listen(screenShareContextProvider(islandId), std::move(onContext));
            const auto coordinator = ref.read(clientRuntimeShutdownCoordinatorProvider.handle());
            // The entry owns the registration, so it ends with the entry; until then a client
            // shutdown also shuts this controller down.
            ref.own(coordinator->registerCallback(weak, &ScreenShareController::shutdown));
            // A sign-in or sign-out ends what runs first; the settled context comes afterwards.
            ref.own(apiClient->addAuthTransitionListener(
                [weak, islandId] {
                    // The blank context keeps the island id but drops the user's situation, so the
                    // controller stops acting for the old session before the change completes.
                    if (const auto held = weak.lock()) {
                        held->updateContext(ScreenShareContext::blank(islandId));
                    }
                },
                [weak, container, islandId](ApiAuthTransitionOutcome) {
                    // Runs for any outcome. If the transition ends with the same identity, the
                    // context provider may have no change to report, so the listener alone could
                    // leave the controller blank. Here the context is handed over directly, if its
                    // provider still exists.
                    const auto held = weak.lock();
                    const auto *context = container->readIfExists(screenShareContextProvider(islandId));
                    if (held && context) {
                        held->updateContext(*context);
                    }
                }));
            // Held strongly, unlike in the callbacks above, so the controller is still there to be
            // disposed when the entry ends.
            ref.onDispose([controller] { controller->dispose(); });
            return controller;
        },
        &ScreenShareController::changed, {.name = "screenShareController", .autoDispose = true});

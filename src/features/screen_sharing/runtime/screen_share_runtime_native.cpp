// The native media path of a runtime: the publisher's agent bridge and the viewer's receiver
// bridge on the screen-share agent, the publisher's fast path for viewer input to the agent's
// outputs, and the device-mesh role of either side.

#include "features/screen_sharing/runtime/screen_share_runtime.h"

#include "base/async/outcome.h"
#include "core/screen_sharing/screen_wire_readers.h"
#include "features/screen_sharing/domain/screen_assistance_models.h"
#include "features/screen_sharing/domain/screen_share_ports.h"
#include "features/screen_sharing/runtime/native/screen_native_bridge.h"
#include "features/screen_sharing/runtime/native/screen_native_host.h"
#include "features/screen_sharing/runtime/native/screen_native_receiver_bridge.h"
#include "features/screen_sharing/runtime/native/screen_native_signal.h"
#include "features/screen_sharing/runtime/screen_share_runtime_support.h"

using namespace screen_runtime;

// Connects a runtime to the native host: a publisher gets a ScreenNativeBridge, a viewer a
// ScreenNativeReceiverBridge, and either side can attach a mesh role. Each bridge is created with
// callbacks that hold the runtime weakly, stored in its member, and only then started, so a
// callback can be checked against the stored object. Answer and ICE events for a live output skip
// the caller's path and go through receivePublisherInput in a spawned task. State may change at
// each wait, so code that goes on afterwards compares the members again.
ScreenNativeSignal screen_runtime::nativeSignalOf(const ScreenSignal &signal)
{
    ScreenNativeSignal native;
    native.shareId = signal.shareId;
    native.watchSessionId = signal.watchSessionId;
    native.senderDeviceId = signal.senderDeviceId;
    native.publisherDeviceId = signal.publisherDeviceId;
    native.kind = signal.kind;
    native.routeEpoch = signal.routeEpoch;
    native.keyEpoch = signal.keyEpoch;
    native.payload = signal.payload;
    return native;
}

// ---- publisher ----------------------------------------------------------------------------------

QCoro::Task<void> ScreenShareRuntime::startNativeBridge(ScreenPublisherGrant grant)
{
    const auto self = shared_from_this();
    const std::weak_ptr<ScreenShareRuntime> weak = self;
    auto lease = _nativeHost->acquire(_binding->deviceId);
    // The failure callback must know which bridge it belongs to, but it is built before the bridge
    // exists. This holder is filled right after create, and its weak pointer keeps the bridge from
    // owning itself through its own callback.
    auto made = std::make_shared<std::weak_ptr<ScreenNativeBridge>>();
    const auto bridge = ScreenNativeBridge::create(
        std::move(lease), *_binding, *_config, _binding->deviceId, _nativeHost,
        [weak](const ScreenSourceDiagnostic &diagnostic) {
            const auto runtime = weak.lock();
            if (runtime && runtime->_onSourceDiagnostic) {
                runtime->_onSourceDiagnostic(diagnostic);
            }
        },
        [weak](const QString &code) {
            if (const auto runtime = weak.lock()) {
                runtime->fail(code);
            }
        },
        [weak, made](const ScreenRouteAssignment &failed) {
            const auto runtime = weak.lock();
            const auto of = made->lock();
            if (runtime && of) {
                runtime->onNativeRouteFailure(of.get(), failed);
            }
        },
        [weak](QString watchSessionId, QString kind, Json payload) -> QCoro::Task<void> {
            const auto runtime = weak.lock();
            if (!runtime) {
                // The caller awaits the result, so a runtime that is gone still yields a finished
                // task. The inner lambda captures nothing, so its coroutine has no closure to
                // outlive.
                return []() -> QCoro::Task<void> { co_return; }();
            }
            return runtime->sendSignal(std::move(watchSessionId), std::move(kind), std::move(payload));
        },
        *_share, _openPeer);
    *made = bridge;
    // Stored before start because onNativeRouteFailure ignores a bridge that is not the member; a
    // route failing during start would otherwise be lost.
    _nativeBridge = bridge;
    // The bridge is given a copy of the key because advancePublisherKeyEpoch wipes the runtime's
    // own object when the epoch moves on.
    auto starting = bridge->start(_capture, _mediaKey->copy(), grant.expiresAt);
    co_await std::move(starting);
}

// Turns a failure seen by the bridge into a route report, provided that both the bridge and the
// failed route are still the ones in use.
void ScreenShareRuntime::onNativeRouteFailure(const ScreenNativeBridge *bridge, const ScreenRouteAssignment &failed)
{
    if (_stopped || _nativeBridge.get() != bridge) {
        return;
    }
    // The route may have been replaced while the failure was on its way. If route epoch 5 is held
    // and the failure names 4, it is dropped; the key epoch and the first edge must match as well.
    const ScreenRouteAssignment *held = _assignments.find(failed.watchSessionId);
    if (!held || held->routeEpoch != failed.routeEpoch || held->keyEpoch != failed.keyEpoch || held->edges.isEmpty()
        || failed.edges.isEmpty() || held->edges.first().id != failed.edges.first().id) {
        return;
    }
    // The callback is synchronous, so the report runs as its own task. The default RouteFailure is
    // used because no ScreenRuntimePeer stands behind this route.
    async::spawn(reportRouteFailure(failed.watchSessionId, RouteFailure()));
}

// Returns true once the event is claimed for the bridge and false when the caller still has to
// handle it. No state is changed before a false return.
bool ScreenShareRuntime::tryApplyNativePublisherInput(const ScreenSignalingEvent &event)
{
    if (!_nativeBridge || event.event != u"screen.signal") {
        return false;
    }
    const Json &kind = screenField(event.data, "kind");
    if (kind != Json("answer") && kind != Json("ice")) {
        return false;
    }
    const auto parsed = async::attemptNow([&] { return ScreenSignal::fromJson(event.data); });
    // A signal that does not parse is not an error here; the event stays with the caller.
    if (parsed.failed()) {
        return false;
    }
    const QString watch = parsed.value().watchSessionId;
    const RequestPtr *request = _viewers.find(watch);
    const ScreenRouteAssignment *held = _assignments.find(watch);
    if (!request || !held || !_nativeBridge->hasCurrentOutput(*held)) {
        return false;
    }
    // Copied out of the map, since the entry behind held can change or vanish before the spawned
    // task finishes.
    const ScreenRouteAssignment assignment = *held;
    const auto admission = std::make_shared<const Admission>(publisherAdmission(*request, assignment));
    const std::weak_ptr<ScreenShareRuntime> weak = weak_from_this();
    const std::weak_ptr<ScreenNativeBridge> bridge = _nativeBridge;
    // One check serves the whole life of this input: before the spawn, inside
    // receivePublisherInput and when a failure is queued. It fails as soon as the admission, the
    // bridge or its output for this route has been replaced.
    const std::function<bool()> current = [weak, admission, bridge, assignment] {
        const auto runtime = weak.lock();
        const auto of = bridge.lock();
        return runtime && of && admission->isCurrent() && runtime->_nativeBridge == of && of->hasCurrentOutput(assignment);
    };
    if (!current()) {
        return false;
    }
    // Everything is passed as a parameter because the lambda object dies at the end of this
    // statement, while parameters live in the coroutine frame. The shared pointer keeps the
    // runtime alive until the task ends.
    async::spawn([](std::shared_ptr<ScreenShareRuntime> runtime, Json data, std::function<bool()> isCurrent) -> QCoro::Task<void> {
        auto receiving = runtime->receivePublisherInput(std::move(data), isCurrent);
        const auto received = co_await async::attempt(std::move(receiving));
        if (received.failed()) {
            runtime->queueFailure(received.error(), isCurrent);
        }
    }(shared_from_this(), event.data, current));
    // True means claimed, not applied: a later failure reaches the runtime through queueFailure.
    return true;
}

// ---- viewer -------------------------------------------------------------------------------------

QCoro::Task<void> ScreenShareRuntime::openNativeReceiver(ScreenRouteAssignment assignment, ScreenMediaKey key,
                                                         std::int64_t keyEpoch)
{
    const auto self = shared_from_this();
    const std::weak_ptr<ScreenShareRuntime> weak = self;
    const QString watch = ownWatchSession();
    auto lease = _nativeHost->acquire(_binding->deviceId);
    // Filled after create, as in startNativeBridge, so that the progress and stream callbacks can
    // name their own receiver without owning it.
    auto made = std::make_shared<std::weak_ptr<ScreenNativeReceiverBridge>>();
    ScreenNativeReceiverBridge::Callbacks callbacks;
    callbacks.onFailure = [weak](const QString &code) {
        if (const auto runtime = weak.lock()) {
            runtime->fail(code);
        }
    };
    callbacks.onFrameRejected = [weak] {
        if (const auto runtime = weak.lock()) {
            runtime->onFrameRejected();
        }
    };
    callbacks.onInputConnected = [weak, watch](std::int64_t routeEpoch) {
        if (const auto runtime = weak.lock()) {
            runtime->_initialRoute.connected(watch, routeEpoch, true);
        }
    };
    callbacks.onNetworkProgress = [weak, made](std::int64_t routeEpoch) {
        const auto runtime = weak.lock();
        const auto receiver = made->lock();
        if (runtime && receiver) {
            runtime->onViewerNetworkProgress(routeEpoch, nullptr, QString(), receiver.get());
        }
    };
    callbacks.sendSignal = [weak, watch](QString kind, Json payload) -> QCoro::Task<void> {
        const auto runtime = weak.lock();
        if (!runtime) {
            return []() -> QCoro::Task<void> { co_return; }();
        }
        return runtime->sendSignal(watch, std::move(kind), std::move(payload));
    };
    // The route epoch is fixed when the receiver opens, so a state change is reported under that
    // epoch even if the runtime has since moved to another route.
    callbacks.onState = [weak, routeEpoch = assignment.routeEpoch](webrtc::PeerConnectionState state) {
        if (const auto runtime = weak.lock()) {
            runtime->onPeerState(state, nullptr, QString(), routeEpoch, false);
        }
    };
    callbacks.onStream = [weak, made](const std::shared_ptr<webrtc::MediaStream> &stream) {
        const auto runtime = weak.lock();
        const auto receiver = made->lock();
        // A stream can arrive after the receiver was closed or replaced; accepting it would show
        // media from a route no longer in use.
        if (runtime && receiver && !runtime->_stopped && runtime->_nativeReceiver == receiver && !receiver->isClosed()) {
            runtime->acceptStream(stream);
        }
    };
    const auto receiver = ScreenNativeReceiverBridge::create(std::move(lease), *_binding, *_config, _nativeHost,
                                                             std::move(callbacks), _viewerGrant->publisherDeviceId,
                                                             _viewerGrant->share, _openPeer);
    *made = receiver;
    // Stored before start, since onStream accepts a stream only from the receiver held in this
    // member.
    _nativeReceiver = receiver;
    // Without a lease the deadline is the present moment, so the receiver never starts with an
    // open-ended one.
    auto starting = receiver->start(assignment, std::move(key), keyEpoch, _leaseDeadline.value_or(now()));
    co_await std::move(starting);
    // The runtime may have stopped or taken another receiver during start. This call then closes
    // the receiver it made and leaves the member alone.
    if (_stopped || _nativeReceiver != receiver) {
        auto closing = receiver->close();
        co_await std::move(closing);
    }
}

// Asks the native receiver first, then the viewer's own peer, and gives 0 when there is neither.
// The local shared pointers keep the counted object alive during the wait.
QCoro::Task<std::int64_t> ScreenShareRuntime::receiverDecodedFrames()
{
    const auto self = shared_from_this();
    if (const auto receiver = _nativeReceiver) {
        auto counting = receiver->decodedFrameCount();
        co_return co_await std::move(counting);
    }
    if (const PeerPtr peer = ownPeer()) {
        auto counting = peer->decodedFrameCount();
        co_return co_await std::move(counting);
    }
    co_return 0;
}

// ---- both ---------------------------------------------------------------------------------------

QCoro::Task<void> ScreenShareRuntime::renewNative()
{
    const auto self = shared_from_this();
    if (!_leaseDeadline) {
        co_return;
    }
    // Read once, so bridge and receiver get the same deadline even if the lease is renewed during
    // the first wait.
    const QDateTime deadline = *_leaseDeadline;
    if (const auto bridge = _nativeBridge) {
        auto renewing = bridge->renew(deadline);
        co_await std::move(renewing);
    }
    // Stop is tested here because the bridge renewal above may have suspended.
    if (const auto receiver = _nativeReceiver; receiver && !_stopped) {
        auto renewing = receiver->renew(deadline);
        co_await std::move(renewing);
    }
}

// Attaches the mesh role at most once at a time. It does nothing while an attempt is running,
// after a role is held, or when the mesh is disabled.
void ScreenShareRuntime::prepareMesh()
{
    if (_stopped || _meshPreparing || _meshRole || !_config || !_config->meshEnabled || !_nativeMedia) {
        return;
    }
    // Set before the task is spawned, so a second call cannot start a parallel attempt.
    _meshPreparing = true;
    // Both grants are bound to the entry attempt, the island and the share; a viewer's also names
    // its watch session.
    const ScreenMeshRoleGrant grant = isPublisher()
        ? ScreenMeshRoleGrant::publisher(_binding->entryAttemptId, _share->islandId, _share->id)
        : ScreenMeshRoleGrant::viewer(_binding->entryAttemptId, _share->islandId, _share->id, ownWatchSession());
    const std::weak_ptr<ScreenShareRuntime> weak = weak_from_this();
    std::function<void(bool)> onReady = [weak](bool ready) {
        const auto runtime = weak.lock();
        if (runtime && !runtime->_stopped) {
            runtime->_meshReady = ready;
        }
    };
    async::spawn([](std::shared_ptr<ScreenShareRuntime> runtime, ScreenMeshRoleGrant role,
                    std::function<void(bool)> readiness) -> QCoro::Task<void> {
        auto attaching = runtime->_nativeHost->attachMesh(runtime->_api, runtime->_binding->deviceId, std::move(role),
                                                          std::move(readiness), runtime->_operation);
        const auto attached = co_await async::attempt(std::move(attaching));
        // Cleared before the result is examined, so after a failed or empty attachment a later
        // call can try again.
        runtime->_meshPreparing = false;
        if (attached.failed() || !attached.value()) {
            co_return;
        }
        // A role that arrives after stop is closed here, because it was never stored where another
        // path could find it.
        if (runtime->_stopped) {
            auto closing = attached.value()->close();
            (void)co_await async::attempt(std::move(closing));
            co_return;
        }
        runtime->_meshRole = attached.value();
    }(shared_from_this(), grant, std::move(onReady)));
}

/*
 * Carries one publish or watch attempt from its start to its stop. publish and watch store the
 * grant, epochs and key material first, then connect and bind, because event handling relies on
 * that state. Socket events enter through onEvent, which buffers them until the bind, handles a
 * few at once and puts the rest on one serial chain, where applyEvent picks the step by event
 * name. Renderers and diagnostics run beside that chain. stop sets _stopped before its first wait,
 * and work that resumes after a wait tests the flag to learn that it is stale.
 */
#include "features/screen_sharing/runtime/screen_share_runtime.h"

#include "base/async/first_failure.h"
#include "base/async/outcome.h"
#include "core/screen_share_capture/capture_models.h"
#include "core/screen_sharing/screen_wire_readers.h"
#include "features/screen_sharing/domain/screen_share_ports.h"
#include "features/screen_sharing/domain/screen_signaling_exception.h"
#include "features/screen_sharing/runtime/native/screen_native_bridge.h"
#include "features/screen_sharing/runtime/native/screen_native_receiver_bridge.h"
#include "features/screen_sharing/runtime/screen_share_runtime_support.h"
#include "platform/webrtc/media_stream.h"
#include "platform/webrtc/video_renderer.h"
#include "shared/json/json.h"

#include <algorithm>

using namespace screen_runtime;

Json screenParticipantBindingJson(const ScreenParticipantBinding &binding)
{
    return Json{{"deviceId", binding.deviceId.toStdString()}, {"entryAttemptId", binding.entryAttemptId.toStdString()}};
}

std::shared_ptr<ScreenShareRuntime> ScreenShareRuntime::create(Dependencies dependencies)
{
    // The constructor is private, so make_shared cannot reach it. Shared ownership is required,
    // since the methods call shared_from_this and weak_from_this.
    return std::shared_ptr<ScreenShareRuntime>(new ScreenShareRuntime(std::move(dependencies)));
}

// _nativeMedia reads the member _nativeHost, not the moved-from dependency, so _nativeHost must
// stay declared before it. Without a host the native path stays off even when it is asked for.
ScreenShareRuntime::ScreenShareRuntime(Dependencies dependencies)
    : _api(std::move(dependencies.api)),
      _operation(std::move(dependencies.operation)),
      _signaling(std::move(dependencies.signaling)),
      _scheduler(std::move(dependencies.scheduler)),
      _openPeer(std::move(dependencies.openPeer)),
      _nativeHost(std::move(dependencies.nativeHost)),
      _nativeMedia(dependencies.nativeMedia && _nativeHost),
      _onUpdate(std::move(dependencies.onUpdate)),
      _onDiagnostic(std::move(dependencies.onDiagnostic)),
      _onSourceDiagnostic(std::move(dependencies.onSourceDiagnostic))
{
}

ScreenShareRuntime::~ScreenShareRuntime()
{
    // Covers a runtime destroyed without stop; after a stop the pointer is already null.
    if (_mediaKey) {
        _mediaKey->wipe();
    }
}

std::optional<ScreenRouteAssignment> ScreenShareRuntime::assignment(const QString &watchSessionId) const
{
    // Returns a copy, so the caller holds no pointer into a map that later events change.
    const ScreenRouteAssignment *held = _assignments.find(watchSessionId);
    return held ? std::optional<ScreenRouteAssignment>(*held) : std::nullopt;
}

std::size_t ScreenShareRuntime::peerCount() const
{
    // One peer can stand under several watch sessions, so pointers are compared: three watches of
    // which two share a peer count as 2.
    std::vector<const ScreenRuntimePeer *> distinct;
    for (const auto &[watch, peer] : _peers.entries()) {
        if (std::find(distinct.begin(), distinct.end(), peer.get()) == distinct.end()) {
            distinct.push_back(peer.get());
        }
    }
    return distinct.size();
}

ScreenTrackerTime ScreenShareRuntime::trackerNow() const
{
    return std::chrono::duration_cast<ScreenTrackerTime>(_scheduler->monotonicNow());
}

QString ScreenShareRuntime::ownWatchSession() const
{
    return _viewerGrant ? _viewerGrant->viewerSession.id : QString();
}

const ScreenRouteAssignment *ScreenShareRuntime::ownAssignment() const
{
    return _viewerGrant ? _assignments.find(_viewerGrant->viewerSession.id) : nullptr;
}

// ---- start --------------------------------------------------------------------------------------

QCoro::Task<void> ScreenShareRuntime::publish(ScreenPublisherGrant grant, std::shared_ptr<ScreenCaptureSessionPort> capture,
                                              ScreenShareConfig config)
{
    // Keeps the runtime alive across the waits below, even if the caller drops its last reference.
    const auto self = shared_from_this();
    _share = grant.share;
    _binding = grant.publisher;
    _config = config;
    _capture = capture;
    observe(ScreenDiagnosticStage::source,
            {{QStringLiteral("audioIsolation"), ScreenDiagnosticEnum{screenAudioIsolationName(capture->audioIsolation())}},
             {QStringLiteral("hasSharedAudio"), capture->systemAudioTrack() != nullptr},
             {QStringLiteral("surface"), ScreenDiagnosticEnum{QStringLiteral("unknown")}}});
    _keyEpoch = grant.keyEpoch;
    _routeEpoch = grant.routeEpoch;
    // Each publish makes its own media key. It has to exist before the bind, after which viewers
    // can be admitted and need it.
    _mediaKey = std::make_shared<ScreenMediaKey>(newScreenMediaKey());
    setDeadline(grant.expiresAt);
    openRenderer(capture->stream(), true);
    if (_nativeMedia) {
        auto starting = startNativeBridge(grant);
        co_await std::move(starting);
        // A stop may have run during the wait and released everything set up above, so the start
        // ends here without an error.
        if (_stopped) {
            co_return;
        }
    }

    auto binding = connectAndBind(std::nullopt);
    co_await std::move(binding);
    if (_stopped) {
        co_return;
    }
    auto readyTask = _signaling->send(QStringLiteral("screen.source-ready"), Json::object());
    // attempt holds a failure back until ready.value() below, so a stop during the send ends the
    // publish quietly, while a real failure still reaches the caller.
    const auto ready = co_await async::attempt(std::move(readyTask));
    if (_stopped) {
        co_return;
    }
    acceptRenewal(ready.value());
    prepareMesh();
    ScreenRuntimeUpdate published;
    published.connected = true;
    published.mediaReady = true;
    // Viewers may already have been admitted by now, so the count is read from the map and not
    // assumed to be 0.
    published.viewerCount = static_cast<int>(_viewers.size());
    emitUpdate(std::move(published));
}

QCoro::Task<void> ScreenShareRuntime::watch(ScreenViewerGrant grant, ScreenParticipantBinding binding,
                                            std::shared_ptr<ScreenViewerKeyAgreement> keyAgreement,
                                            ScreenShareConfig config)
{
    const auto self = shared_from_this();
    _share = grant.share;
    _viewerGrant = grant;
    observe(ScreenDiagnosticStage::authorized);
    _binding = binding;
    _keyAgreement = std::move(keyAgreement);
    _config = config;
    _keyEpoch = grant.viewerSession.keyEpoch;
    _routeEpoch = grant.viewerSession.routeEpoch;
    // The reservation deadline is kept apart from the lease deadline set on the next line; both
    // come from the viewer session.
    _reservationDeadline = grant.viewerSession.reservationExpiresAt;
    setDeadline(grant.viewerSession.expiresAt);
    _initialRoute.begin(trackerNow());

    std::weak_ptr<ScreenShareRuntime> weak = self;
    // The first connection gets the same 10 s as a recovery. The timer holds the runtime weakly,
    // so a pending timeout does not keep an abandoned attempt alive.
    _connectTimer = _scheduler->after(recoveryWindow, [weak] {
        if (const auto runtime = weak.lock()) {
            runtime->_initialRoute.finish();
            runtime->fail(QString::fromLatin1(kConnectionTimeout));
        }
    });
    // The viewer has no stream yet. The renderer is opened empty, so that its first-frame listener
    // is in place before any media arrives.
    openRenderer(nullptr, false);
    if (_stopped) {
        co_return;
    }
    setFramePolling(fastFramePolling);
    auto binding2 = connectAndBind(std::nullopt);
    co_await std::move(binding2);
}

async::SharedFuture<void> ScreenShareRuntime::prepareSignaling()
{
    if (_stopped) {
        // A stopped runtime must not open its socket again. The refusal comes as a failed future,
        // so callers handle it like a failed connect.
        return async::SharedFuture<void>::failed(
            std::make_exception_ptr(ScreenSignalingException(kScreenShareSessionSuperseded)));
    }
    if (!_connect) {
        _connect = async::SharedFuture<void>::fromTask(_signaling->connect());
    }
    return *_connect;
}

QCoro::Task<void> ScreenShareRuntime::refreshDiagnostic()
{
    auto reading = readDiagnostic(true);
    co_await std::move(reading);
}

// ---- the serial chain and inbound events ----------------------------------------------------------

async::SharedFuture<void> ScreenShareRuntime::enqueueWork(std::function<QCoro::Task<void>()> work)
{
    // The link has no captures and takes all it needs as parameters: those are copied into the
    // coroutine frame, while captures would die with the lambda object at the first suspension.
    auto link = [](async::SharedFuture<void> previous, std::weak_ptr<ScreenShareRuntime> weak,
                   std::function<QCoro::Task<void>()> run) -> QCoro::Task<void> {
        co_await previous; // settles, never fails
        // A waiting link does not own the runtime. Once the runtime is gone or stopped, the link
        // completes without running its work.
        const auto self = weak.lock();
        if (!self || self->_stopped) {
            co_return;
        }
        co_await run();
    };
    auto future = async::SharedFuture<void>::fromTask(link(_work, weak_from_this(), std::move(work)));
    // The chain continues from the settled form and the caller gets the raw future. If link A
    // throws, A's future carries the error and link B still starts after it.
    _work = future.whenSettled();
    return future;
}

// For work nobody awaits: a failure is turned into an error code here, with the media failure code
// standing in when the exception carries no signalling code.
void ScreenShareRuntime::queueWork(std::function<QCoro::Task<void>()> work)
{
    const auto future = enqueueWork(std::move(work));
    std::weak_ptr<ScreenShareRuntime> weak = weak_from_this();
    future.onSettled([weak, future] {
        const auto self = weak.lock();
        // Failures that settle after a stop are dropped, since tearing down can itself make
        // running work fail.
        if (!self || self->_stopped || !future.hasFailed()) {
            return;
        }
        if (self->isPublisher()) {
            self->reportSource(ScreenSourceStage::queuedEvent, future.failure());
        }
        self->fail(signalingCode(future.failure()).value_or(QString::fromLatin1(kMediaFailed)));
    });
}

// Brings an error raised outside the chain into it, so that it takes the same path as failing work
// and is judged only after the work queued earlier.
void ScreenShareRuntime::queueFailure(std::exception_ptr error, std::function<bool()> current)
{
    // current is asked when the link runs, not when it is queued, so an error whose subject was
    // replaced meanwhile is dropped. Without a check the error counts as current.
    queueWork([error, current]() -> QCoro::Task<void> {
        return [](std::exception_ptr failure, bool stillCurrent) -> QCoro::Task<void> {
            if (stillCurrent) {
                std::rethrow_exception(failure);
            }
            co_return;
        }(error, !current || current());
    });
}

void ScreenShareRuntime::onEvent(const ScreenSignalingEvent &event)
{
    if (_stopped) {
        return;
    }
    // A disconnect skips the serial chain, because a link there may be waiting on the very socket
    // that dropped. Only a viewer marks its signalling as interrupted.
    if (event.event == u"disconnected") {
        if (!isPublisher()) {
            _signalingInterrupted = true;
        }
        async::spawn(recover());
        return;
    }
    if (event.event == u"screen.role-revoked") {
        if (!isPublisher()) {
            _signalingInterrupted = true;
            // Both the shown and the held renderer are emptied first, so a viewer whose role was
            // revoked sees no further frames while the failure is handled.
            for (const auto &renderer : {_renderer, _heldRenderer}) {
                if (renderer) {
                    renderer->setSource(nullptr);
                }
            }
        }
        fail(QString::fromLatin1(kScreenShareSessionSuperseded));
        return;
    }
    if (_bound) {
        if (isPublisher() && tryApplyNativePublisherInput(event)) {
            return;
        }
        const bool viewerIce = !isPublisher() && event.event == u"screen.signal"
            && screenField(event.data, "kind") == Json("ice");
        // ICE may skip the chain only while no other ICE is queued; otherwise a later candidate
        // would overtake earlier ones. When the direct attempt declines, the event is queued like
        // the rest.
        if (viewerIce && _queuedViewerIce == 0 && tryApplyViewerInboundIce(event)) {
            return;
        }
        // Counted before it is queued, so the next event already sees this one in
        // _queuedViewerIce.
        registerQueuedViewerSignal(event);
        // Capturing a bare this is enough, because the link holds a strong reference while the
        // work runs.
        queueWork([this, event]() { return applyQueuedViewerSignal(event); });
        return;
    }
    // The buffer takes 64 events before the bind. The 65th fails the attempt, since dropping it
    // silently would leave a gap in the signalling.
    if (_pendingEvents.size() >= maxPendingEvents) {
        fail(QString::fromLatin1(kScreenShareSignalInvalid));
        return;
    }
    // Buffered signals are counted too, so ICE that arrives right after the bind cannot pass them.
    registerQueuedViewerSignal(event);
    _pendingEvents.push_back(event);
}

// Runs the step for one event and returns when that step is finished. Names without a branch are
// ignored, as are events meant for the other role.
QCoro::Task<void> ScreenShareRuntime::applyEvent(ScreenSignalingEvent event)
{
    const auto self = shared_from_this();
    const Json &data = event.data;
    const Json &shareId = screenField(data, "shareId");
    // An event without a shareId is accepted. One whose shareId is not text or names another share
    // is dropped without an error.
    if (!shareId.is_null() && (!shareId.is_string() || QString::fromStdString(shareId.get<std::string>()) != _share->id)) {
        co_return;
    }
    const QString &name = event.event;
    const bool publisher = isPublisher();
    if (name == u"screen.viewer-requested") {
        if (publisher) {
            auto admitting = admitOwnedViewer(ScreenViewerRequest::fromJson(data));
            co_await std::move(admitting);
        }
    } else if (name == u"screen.viewer-left") {
        const Json &watch = screenField(data, "watchSessionId");
        if (publisher && watch.is_string()) {
            auto removing = removeViewer(QString::fromStdString(watch.get<std::string>()));
            co_await std::move(removing);
        }
    } else if (name == u"screen.key-rotation-required") {
        if (publisher) {
            auto rotating = rotate(data);
            co_await std::move(rotating);
        }
    } else if (name == u"screen.key-envelope") {
        if (!publisher) {
            auto receiving = receiveKey(ScreenKeyDelivery::fromJson(data));
            co_await std::move(receiving);
        }
    } else if (name == u"screen.signal") {
        if (publisher) {
            auto receiving = receivePublisherInput(data);
            co_await std::move(receiving);
        } else if (event.oversized) {
            // A signal flagged as oversized fails the viewer's attempt before its fields are read.
            fail(QString::fromLatin1(kScreenShareSignalInvalid));
        } else {
            auto receiving = receiveSignal(ScreenSignal::fromJson(data));
            co_await std::move(receiving);
        }
    } else if (name == u"screen.state") {
        // Only an integer count produces an update; a state message without one changes nothing.
        if (screenIntegerValue(screenField(data, "viewerCount"))) {
            ScreenRuntimeUpdate counted;
            counted.viewerCount = static_cast<int>(screenInt(data, "viewerCount", 0, 4));
            emitUpdate(std::move(counted));
        }
    } else if (name == u"screen.error") {
        const Json &code = screenField(data, "code");
        // Rate limiting is the one reported code that does not end the attempt. An error without a
        // text code is ignored.
        if (code.is_string() && code.get<std::string>() != kScreenRateLimited) {
            fail(QString::fromStdString(code.get<std::string>()));
        }
    } else if (name == u"screen.route-assigned") {
        auto applying = applyAssignment(ScreenRouteAssignment::fromJson(data));
        co_await std::move(applying);
    }
}

// ---- renderers ----------------------------------------------------------------------------------

void ScreenShareRuntime::openRenderer(std::shared_ptr<webrtc::MediaStream> stream, bool local)
{
    auto renderer = std::make_shared<webrtc::VideoRenderer>();
    // Stored before the source is set, because onFirstFrame compares the reporting renderer with
    // this member.
    _renderer = renderer;
    std::weak_ptr<ScreenShareRuntime> weak = weak_from_this();
    // Held weakly, so a callback kept by the renderer cannot keep that same renderer alive.
    std::weak_ptr<webrtc::VideoRenderer> shown = renderer;
    _rendererFirstFrame = renderer->listenFirstFrame([weak, shown, local] {
        if (const auto runtime = weak.lock()) {
            runtime->onFirstFrame(shown, local);
        }
    });
    // The source comes last: the listener must already be registered, or a quick first frame would
    // be missed.
    renderer->setSource(std::move(stream));
}

void ScreenShareRuntime::onFirstFrame(const std::weak_ptr<webrtc::VideoRenderer> &renderer, bool local)
{
    if (_stopped) {
        return;
    }
    const auto shown = renderer.lock();
    // A renderer that was replaced in the meantime may still report its first frame; that frame
    // yields no diagnostic.
    if (shown && shown == _renderer) {
        // A shown frame counts as presented only when a readiness proof can be captured at this
        // moment; otherwise it is reported as a plain snapshot.
        const ScreenDiagnosticStage stage =
            captureFrameProof() ? ScreenDiagnosticStage::presented : ScreenDiagnosticStage::snapshot;
        observe(stage, screenDiagnosticDetails(playbackDiagnostic(*shown)));
    }
    // The publisher's preview needs no readiness check; a viewer's first frame starts one.
    if (!local) {
        async::spawn(checkFirstFrame());
    }
}

QVariantMap ScreenShareRuntime::playbackDiagnostic(const webrtc::VideoRenderer &renderer) const
{
    // The renderer plays what it is given as soon as frames arrive; the platform never blocks it.
    QVariantMap diagnostic = renderer.playbackDiagnostic();
    const bool hasSource = renderer.source() != nullptr;
    diagnostic.insert(QStringLiteral("videoPlaybackBlocked"), false);
    diagnostic.insert(QStringLiteral("audioPlaybackBlocked"), false);
    diagnostic.insert(QStringLiteral("videoPaused"), !hasSource);
    // Derived from what is known here: 4 once a frame has given the video a width, 1 with a source
    // but no width yet, 0 without either.
    diagnostic.insert(QStringLiteral("videoReadyState"), renderer.videoWidth() > 0 ? 4 : hasSource ? 1 : 0);
    diagnostic.insert(QStringLiteral("audioPaused"), !(hasSource && diagnostic.value(QStringLiteral("hasSharedAudio")).toBool()));
    return diagnostic;
}

// ---- diagnostics --------------------------------------------------------------------------------

void ScreenShareRuntime::observe(ScreenDiagnosticStage stage, ScreenDiagnosticDetails details)
{
    if (!_onDiagnostic) {
        return;
    }
    (void)async::attemptNow([&] {
        // A viewer reports its own route. A publisher can have several, so the first one held
        // stands for them, or none when there are none.
        const ScreenRouteAssignment *assignment = _viewerGrant ? ownAssignment()
            : _assignments.empty()                            ? nullptr
                                                              : &_assignments.entries().front().second;
        ScreenDiagnosticDetails merged{
            {QStringLiteral("bound"), _bound},
            {QStringLiteral("route"), assignment ? ScreenDiagnosticValue(ScreenDiagnosticEnum{
                                                      QString::fromLatin1(screenRouteWireValue(assignment->route))})
                                                : ScreenDiagnosticValue()},
            {QStringLiteral("routeEpoch"), assignment ? assignment->routeEpoch : _routeEpoch},
            {QStringLiteral("keyEpoch"), _keyEpoch},
        };
        for (auto &[key, value] : details) {
            // Details from the caller replace the common fields of the same name.
            merged.insert_or_assign(key, std::move(value));
        }
        _onDiagnostic(ScreenDiagnosticEvent(stage, std::move(merged)));
    });
}

QCoro::Task<void> ScreenShareRuntime::readDiagnostic(bool force)
{
    const auto self = shared_from_this();
    const std::int64_t clock = _scheduler->monotonicNow().count();
    // force lifts only the one-second spacing, not the stop check or the rule of one reading at a
    // time. After a reading at 5000 ms, an unforced one at 5900 is skipped and one at 6000 runs.
    if (_stopped || _diagnosticReading || (!force && clock - _lastDiagnosticReadMs < 1000)) {
        co_return;
    }
    _diagnosticReading = true;
    _lastDiagnosticReadMs = clock;
    const auto renderer = _renderer;
    // Renderer and revision are noted before the wait, so a result that belongs to an earlier
    // route can be recognised afterwards.
    const std::uint64_t revision = _viewerRevision;
    PeerPtr peer = _viewerGrant ? ownPeer() : _peers.empty() ? nullptr : _peers.entries().front().second;
    // Without a peer the snapshot is empty, and the playback state is still reported. The peer is
    // a parameter so that the coroutine itself keeps it alive.
    auto reading = [](PeerPtr of) -> QCoro::Task<ScreenPeerDiagnosticSnapshot> {
        if (!of) {
            co_return ScreenPeerDiagnosticSnapshot();
        }
        co_return co_await of->diagnosticSnapshot();
    }(peer);
    // A failed read becomes a value here, so the reading flag is still cleared at the end; left
    // set, it would block each later reading.
    const auto read = co_await async::attempt(std::move(reading));
    const bool current = !_stopped && _viewerRevision == revision;
    if (read.succeeded() && current && renderer == _renderer) {
        const ScreenPeerDiagnosticSnapshot &snapshot = read.value();
        ScreenDiagnosticDetails details;
        for (const auto &[key, value] : snapshot.entries()) {
            details.insert_or_assign(key, value);
        }
        const QVariantMap playback = renderer ? playbackDiagnostic(*renderer) : QVariantMap();
        for (auto &[key, value] : screenDiagnosticDetails(playback)) {
            // Playback values go in second and win over peer statistics of the same name.
            details.insert_or_assign(key, std::move(value));
        }
        observe(ScreenDiagnosticStage::snapshot, details);
        const ScreenDiagnosticValue dtls = snapshot.value(QStringLiteral("dtlsState"));
        // The stages from here on are each reported on their own evidence, so one reading can
        // report several of them, or none.
        if (const auto *state = std::get_if<ScreenDiagnosticEnum>(&dtls); state && state->name == u"connected") {
            observe(ScreenDiagnosticStage::dtls, {{QStringLiteral("dtlsState"), dtls}});
        }
        if (screenDiagnosticNumber(snapshot.value(QStringLiteral("videoBytesReceived"))) > 0) {
            observe(ScreenDiagnosticStage::receiving);
        }
        if (screenDiagnosticNumber(snapshot.value(QStringLiteral("videoFramesDecoded"))) > 0) {
            observe(ScreenDiagnosticStage::decoded);
        }
        if (playback.value(QStringLiteral("presentedFrames")).toDouble() > 0 && captureFrameProof()) {
            observe(ScreenDiagnosticStage::presented);
        }
    } else if (read.failed() && current) {
        // A failed read is still reported, with the statistics marked unavailable. Playback state
        // is added only if the renderer is still the one noted before the wait.
        ScreenDiagnosticDetails details{{QStringLiteral("statsAvailable"), false},
                                        {QStringLiteral("errorClass"), screenDiagnosticValue(screenDiagnosticErrorOf(read.error()))}};
        if (renderer && renderer == _renderer) {
            for (auto &[key, value] : screenDiagnosticDetails(playbackDiagnostic(*renderer))) {
                details.insert_or_assign(key, std::move(value));
            }
        }
        observe(ScreenDiagnosticStage::snapshot, details);
    }
    _diagnosticReading = false;
}

void ScreenShareRuntime::reportSource(ScreenSourceStage stage, const std::exception_ptr &error,
                                      std::optional<std::int64_t> routeEpoch)
{
    // A missing route epoch is passed on as missing; the runtime's own _routeEpoch is not put in
    // its place.
    reportScreenSourceError(_onSourceDiagnostic, stage, error,
                            {.currentRouteEpoch = routeEpoch, .currentKeyEpoch = _keyEpoch, .bound = _bound});
}

void ScreenShareRuntime::emitUpdate(ScreenRuntimeUpdate update)
{
    if (_onUpdate) {
        _onUpdate(update);
    }
}

// ---- stop ---------------------------------------------------------------------------------------

QCoro::Task<void> ScreenShareRuntime::stop()
{
    // A second call returns at once and does not wait for the releases the first call may still be
    // running.
    if (_stopped) {
        co_return;
    }
    const auto self = shared_from_this();
    // The revision moves on first, so a recovery suspended in a wait can tell that it has been
    // superseded.
    ++_recoveryRevision;
    cancelRecoveryNamespacePreparation();
    // Set before any wait and before anything is released, so callbacks fired by the teardown find
    // the runtime stopped.
    _stopped = true;

    _mediaReadyAttempts.reset();
    _initialRoute.finish();
    // Makes viewer work begun under the old revision stale, such as a diagnostic reading still in
    // flight.
    ++_viewerRevision;
    _playbackWatch.clear();
    _frameRecovery.clear();
    _recoveryDeadline.reset();
    _bound = false;

    _renewTimer.cancel();
    _leaseTimer.cancel();
    _recoveryTimer.cancel();
    _framePollTimer.cancel();
    _framePollInterval.reset();
    _connectTimer.cancel();
    _pendingEvents.clear();

    // Releases are collected as futures and awaited together at the end, so a slow one does not
    // delay the start of the others.
    QList<async::SharedFuture<void>> releases;
    // Taking the member out with exchange, here and below, means nothing that runs during the
    // waits can find a resource that is being closed.
    if (const auto capture = std::exchange(_capture, nullptr)) {
        releases.append(async::SharedFuture<void>::fromTask(capture->dispose()));
    }
    _rendererFirstFrame.cancel();
    for (auto renderer : {std::exchange(_renderer, nullptr), std::exchange(_heldRenderer, nullptr)}) {
        if (renderer) {
            renderer->setSource(nullptr);
        }
    }
    // A peer shared by several watch sessions is listed once, so it is closed only once.
    std::vector<PeerPtr> peers;
    for (const auto &[watch, peer] : _peers.entries()) {
        if (std::find(peers.begin(), peers.end(), peer) == peers.end()) {
            peers.push_back(peer);
        }
    }
    // The maps are emptied before the peers close, so a state callback during a close finds no
    // peer registered.
    _peers.clear();
    _peerRouteEpochs.clear();
    for (const PeerPtr &peer : peers) {
        releases.append(async::SharedFuture<void>::fromTask(peer->close()));
    }
    if (const auto bridge = std::exchange(_nativeBridge, nullptr)) {
        releases.append(async::SharedFuture<void>::fromTask(bridge->close()));
    }
    if (const auto receiver = std::exchange(_nativeReceiver, nullptr)) {
        releases.append(async::SharedFuture<void>::fromTask(receiver->close()));
    }
    if (const auto mesh = std::exchange(_meshRole, nullptr)) {
        releases.append(async::SharedFuture<void>::fromTask(mesh->close()));
    }
    // Admissions still running on the agent finish (stale from here on) before the stop completes.
    for (const auto &[watch, admission] : _admissions) {
        releases.append(admission.done);
    }
    // Disconnecting comes after the closes have been started but before they are awaited, so the
    // socket does not stay open for a slow peer.
    _signaling->disconnect();
    if (const auto agreement = std::exchange(_keyAgreement, nullptr)) {
        agreement->dispose();
    }
    if (const auto key = std::exchange(_mediaKey, nullptr)) {
        // The wipe acts on the shared object, so whoever still holds the pointer from mediaKey()
        // sees zeroes as well.
        key->wipe();
    }
    if (_events) {
        _events->cancel();
        _events.reset();
    }
    async::FirstFailure failure;
    for (const auto &release : releases) {
        // Each release is awaited even if an earlier one failed; only the first error is kept.
        failure.keep((co_await async::attempt(release)).error());
    }
    // The signalling object is disposed once the releases have settled, and the kept error is
    // thrown last so that it cannot skip this step.
    _signaling->dispose();
    failure.rethrowIfAny();
}

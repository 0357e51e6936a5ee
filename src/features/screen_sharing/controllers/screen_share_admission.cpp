// Preparing the screening panel, and admitting this device as the room's publisher or as one of
// its viewers.

#include "features/screen_sharing/controllers/screen_share_controller.h"

#include "base/async/outcome.h"
#include "base/async/scheduler.h"
#include "base/async/timeout.h"
#include "base/log/safe_debug_log.h"
#include "core/screen_share_capture/capture_models.h"
#include "core/screen_sharing/key_envelope.h"
#include "features/screen_sharing/controllers/screen_device_identity.h"
#include "features/screen_sharing/domain/screen_share_ports.h"
#include "features/screen_sharing/domain/screen_signaling_exception.h"
#include "features/screen_sharing/runtime/screen_share_runtime.h"

namespace {

// Turns the isolation mode into the text the diagnostics carry. The notRequested case shares the
// final return, which also answers for a value outside the enumerators.
ScreenDiagnosticValue isolationValue(ScreenAudioIsolation isolation)
{
    switch (isolation) {
    case ScreenAudioIsolation::excludedOwnProcess: return ScreenDiagnosticEnum{QStringLiteral("excludedOwnProcess")};
    case ScreenAudioIsolation::silentUnsupported: return ScreenDiagnosticEnum{QStringLiteral("silentUnsupported")};
    case ScreenAudioIsolation::notRequested: break;
    }
    return ScreenDiagnosticEnum{QStringLiteral("notRequested")};
}

// Both switches must be on: enabled with screeningRoomsEnabled off still refuses.
bool screeningAllowed(const ScreenShareConfig &config)
{
    return config.enabled && config.screeningRoomsEnabled;
}

} // namespace

// Starts one preparation and gives its future to callers that arrive while it runs. A busy
// controller answers with a ready future and changes nothing. Raising the generation outdates
// earlier coroutines, which compare their own number after each wait.
async::SharedFuture<void> ScreenShareController::prepare()
{
    if (_prepareTask) {
        return *_prepareTask;
    }
    if (!free()) {
        return async::SharedFuture<void>::ready();
    }
    const std::uint64_t generation = ++_generation;
    auto task = async::SharedFuture<void>::fromTask(runPrepare(generation));
    // A task that ended without suspending is not kept, so the next call prepares anew.
    if (!task.isReady()) {
        _prepareTask = task;
        // The handler holds the controller weakly and compares the task with the stored one, so it
        // cannot clear the entry of a later preparation.
        task.onSettled([weak = weak_from_this(), task] {
            const auto self = weak.lock();
            if (self && self->_prepareTask && self->_prepareTask->sameAs(task)) {
                self->_prepareTask.reset();
            }
        });
    }
    return task;
}

// Gathers the configuration, the capture capabilities, the sources and the room's current share,
// then shows them in a single idle state. The generation is checked after each await, and an
// outdated run returns without touching the state.
QCoro::Task<void> ScreenShareController::runPrepare(std::uint64_t generation)
{
    // Holds the controller alive while this coroutine is suspended; the other coroutines here do
    // the same.
    const auto self = shared_from_this();
    if (!_state.isEligible()) {
        failure(QStringLiteral("SCREEN_SHARE_PARTICIPANT_REQUIRED"));
        co_return;
    }
    ScreenShareState preparing = _state.withFailure(std::nullopt);
    preparing.phase = ScreenSharePhase::preparing;
    setState(std::move(preparing));
    const auto operation = _d.api->operation();
    // A QCoro task starts when it is called, so the request is already under way while the
    // capabilities are read.
    auto reading = _d.api->config(operation, _state.context.islandId);
    // Read afresh: a refresh is how a device that could not answer tries again.
    const auto capabilities = async::attemptNow([&] { return _d.capture->capabilities(); });
    // The attempt turns an exception into a value, so the generation is checked before any error
    // is reported and an outdated run fails silently.
    const auto read = co_await async::attempt(std::move(reading));
    if (!current(generation)) {
        co_return;
    }
    // Tested before the configuration: if both failed, the unsupported device is what gets
    // reported.
    if (capabilities.failed()) {
        safeDebugLog("screen-capture-capabilities", capabilities.error());
        failure(QString::fromLatin1(kScreenShareDeviceUnsupported));
        co_return;
    }
    if (read.failed()) {
        failure(screenShareFailureCode(read.error(), false));
        co_return;
    }
    _config = read.value();
    const bool allowed = screeningAllowed(*_config);
    // Started before the share lookup so that the two overlap; its result is awaited further down.
    auto listing = async::SharedFuture<QList<ScreenCaptureSource>>::fromTask(_d.capture->listSources());
    std::optional<ScreenShare> share;
    // When screening is not allowed the service is not asked, and the share stays empty.
    if (allowed) {
        auto finding = _d.api->current(operation, _state.context.voiceRoom->id);
        const auto found = co_await async::attempt(std::move(finding));
        if (!current(generation)) {
            co_return;
        }
        if (found.failed()) {
            failure(screenShareFailureCode(found.error(), false));
            co_return;
        }
        share = found.value();
    }
    const auto listed = co_await async::attempt(listing);
    if (!current(generation)) {
        co_return;
    }
    // Copied after the last await, so changes made to the state in the meantime are kept.
    ScreenShareState next = _state;
    next.phase = ScreenSharePhase::idle;
    next.featureAvailability = allowed ? ScreenShareAvailability::available : ScreenShareAvailability::disabled;
    if (listed.failed()) {
        // Nothing to capture here, but this device still watches others' shares.
        safeDebugLog("screen-capture-sources", listed.error());
        // With no stored capabilities, captureCapabilities() asks the device again when they are
        // next needed.
        next.captureCapabilities.reset();
        next.sources.clear();
    } else {
        next.captureCapabilities = capabilities.value();
        next.sources = listed.value();
    }
    next.share = share;
    next.viewerCount = share ? share->viewerCount : 0;
    // A selection survives only if the new list still has it: with "b" selected and "a" and "c"
    // listed it is cleared, as it is with an empty list.
    const bool listedSelection = next.selectedSourceId
        && std::any_of(next.sources.begin(), next.sources.end(),
                       [&](const ScreenCaptureSource &source) { return source.id == *next.selectedSourceId; });
    if (!listedSelection) {
        next.selectedSourceId.reset();
    }
    setState(std::move(next));
}

// Ignores the choice while the controller is busy, and an id missing from the last listing, so a
// stale list entry cannot be picked here.
void ScreenShareController::selectSource(const QString &sourceId)
{
    if (!free()) {
        return;
    }
    const bool listed = std::any_of(_state.sources.begin(), _state.sources.end(),
                                    [&](const ScreenCaptureSource &source) { return source.id == sourceId; });
    if (!listed) {
        return;
    }
    ScreenShareState next = _state;
    next.selectedSourceId = sourceId;
    setState(std::move(next));
}

// ---- sharing ------------------------------------------------------------------------------------

QCoro::Task<void> ScreenShareController::startSharing(bool systemAudio, std::optional<QString> sourceId)
{
    const auto self = shared_from_this();
    if (!free()) {
        co_return;
    }
    // The refusals from here on come before the generation is raised, so a refused start does not
    // outdate other work.
    if (!_state.isEligible()) {
        failure(QStringLiteral("SCREEN_SHARE_PARTICIPANT_REQUIRED"));
        co_return;
    }
    if (_state.context.globallyMuted) {
        failure(QStringLiteral("SCREEN_SHARE_FORBIDDEN"));
        co_return;
    }
    if (_d.platform == VantrelClientPlatform::android) {
        failure(QStringLiteral("SCREEN_SHARE_DEVICE_UNSUPPORTED"));
        co_return;
    }
    // An explicit source wins over the panel's selection: with none given and "7" selected, "7" is
    // used. Windows refuses to start without either; on the other platforms that get this far the
    // request carries an empty id.
    const std::optional<QString> source = sourceId ? sourceId : _state.selectedSourceId;
    if (!source && _d.platform == VantrelClientPlatform::windows) {
        failure(QStringLiteral("SCREEN_SHARE_SELECT_SOURCE"));
        co_return;
    }
    // A configuration not yet read passes here; ensureReady() reads it and makes the same test.
    if (_config && !screeningAllowed(*_config)) {
        failure(QStringLiteral("SCREEN_SHARE_DISABLED"));
        co_return;
    }
    const std::uint64_t generation = ++_generation;
    const auto operation = _d.api->operation();
    beginDiagnostic(ScreenDiagnosticRole::publisher);
    // The room id is passed by value, so the whole run keeps to one room even if the context
    // changes.
    auto sharing = share(generation, operation, source.value_or(QString()), systemAudio, _state.context.voiceRoom->id);
    co_await std::move(sharing);
}

// Runs capture, admission and publishing as one inner coroutine, so an exception from any step
// arrives at a single place. The current run reports it through stopAndFail(); an outdated one
// only releases a capture the controller does not hold.
QCoro::Task<void> ScreenShareController::share(std::uint64_t generation, std::shared_ptr<ScreenShareOperation> operation,
                                               QString source, bool systemAudio, QString roomId)
{
    const auto self = shared_from_this();
    ScreenCaptureRequest request;
    request.sourceId = source;
    request.systemAudio = systemAudio;
    request.maxWidth = 1920;
    request.maxHeight = 1080;
    request.frameRate = 60;
    // Capturing begins ahead of the service calls, and the steps below await its result first.
    auto capturing = async::SharedFuture<std::shared_ptr<ScreenCaptureSessionPort>>::fromTask(_d.capture->capture(request));
    ScreenShareState starting = _state.withFailure(std::nullopt);
    starting.phase = ScreenSharePhase::starting;
    starting.selectedSourceId = source;
    setState(std::move(starting));

    // The steps write the session here through a pointer, so it can still be released after a
    // later step has thrown. The pointer stays valid because this coroutine awaits them.
    std::shared_ptr<ScreenCaptureSessionPort> session;
    // The lambda captures nothing and takes parameters instead: a coroutine copies its parameters
    // into its frame, while captures would stay in the closure.
    auto steps = [](std::shared_ptr<ScreenShareController> controller, std::uint64_t at,
                    std::shared_ptr<ScreenShareOperation> op, QString room,
                    async::SharedFuture<std::shared_ptr<ScreenCaptureSessionPort>> captured,
                    std::shared_ptr<ScreenCaptureSessionPort> *obtained) -> QCoro::Task<void> {
        *obtained = co_await captured;
        const auto capture = *obtained;
        controller->observeDiagnostic(ScreenDiagnosticStage::source,
                                      {{QStringLiteral("audioIsolation"), isolationValue(capture->audioIsolation())},
                                       {QStringLiteral("hasSharedAudio"), capture->systemAudioTrack() != nullptr}});
        // Returning before _capture is set leaves the session to the code after the steps, which
        // disposes it.
        if (!controller->current(at)) {
            co_return;
        }
        // From here the controller holds the session, and the cleanup below leaves it alone.
        controller->_capture = capture;
        // The controller holds both the capture and this subscription, so a strong pointer in the
        // callback could keep them all alive in a cycle.
        controller->_captureEnded = capture->listenEnded([weak = std::weak_ptr<ScreenShareController>(controller)] {
            if (const auto alive = weak.lock()) {
                (void)alive->stop(true);
            }
        });
        auto readying = controller->ensureReady(op, at);
        const std::optional<ScreenShareConfig> config = co_await std::move(readying);
        // An empty result means the run was outdated, not that it failed; failures arrive as
        // exceptions.
        if (!config) {
            co_return;
        }
        auto registering = controller->registerFor(op, at);
        const std::optional<ScreenParticipantBinding> binding = co_await std::move(registering);
        if (!binding) {
            co_return;
        }
        auto starting = controller->_d.api->start(op, room, *binding);
        const ScreenPublisherGrant grant = co_await std::move(starting);
        if (!controller->current(at)) {
            // The service has already granted the share, so an outdated run has to end it there.
            // This goes on in the background and no longer concerns the state.
            controller->background(controller->_d.api->end(op, grant.share.id, *binding, false));
            co_return;
        }
        const ScreenShareContext &context = controller->_state.context;
        // The grant must name the room asked for, the island and member of the present context,
        // and the device and entry attempt just registered. A grant for room "B" after asking for
        // "A" throws before any of it is stored.
        if (grant.share.voiceRoomId != room || grant.share.islandId != context.islandId
            || grant.share.publisherMemberId != context.memberId || grant.publisher.deviceId != binding->deviceId
            || grant.publisher.entryAttemptId != binding->entryAttemptId) {
            throw ScreenSignalingException(kScreenShareSessionSuperseded);
        }
        // Stored together before the runtime is created, so the controller has no publishing
        // runtime without its grant, binding and operation.
        controller->_publisherGrant = grant;
        controller->_binding = *binding;
        controller->_operation = op;
        const std::weak_ptr<ScreenShareController> weak = controller;
        // Each update carries the generation it was made for, so one from an outdated runtime can
        // be told apart. The weak pointer avoids a cycle through _runtime.
        auto runtime = controller->_d.runtimeFactory(op, [weak, at](const ScreenRuntimeUpdate &update) {
            if (const auto alive = weak.lock()) {
                alive->runtimeUpdate(at, update);
            }
        });
        controller->_runtime = runtime;
        ScreenShareState connecting = controller->_state;
        // Publishing is flagged while still connecting; the phase moves on only after the
        // runtime's publish() has completed.
        connecting.phase = ScreenSharePhase::connecting;
        connecting.isPublishing = true;
        connecting.share = grant.share;
        connecting.audioIsolation = capture->audioIsolation();
        connecting.viewerCount = grant.share.viewerCount;
        controller->setState(std::move(connecting));
        auto publishing = async::SharedFuture<void>::fromTask(runtime->publish(grant, capture, *config));
        // The wait for the runtime is bounded by admissionTimeout.
        const auto published = async::withTimeout(*controller->_d.scheduler, publishing, admissionTimeout);
        co_await published;
        if (controller->current(at)) {
            // Copied afresh, because runtime updates may have changed the state during the wait.
            ScreenShareState live = controller->_state;
            live.phase = ScreenSharePhase::publishing;
            live.playerReady = true;
            controller->setState(std::move(live));
        }
    };
    auto running = steps(self, generation, operation, roomId, capturing, &session);
    const auto ran = co_await async::attempt(std::move(running));
    if (ran.succeeded()) {
        // Steps that found themselves outdated also end without an error. If the capture arrived
        // after a stop, session is set but differs from _capture and is disposed; a session the
        // controller took over is equal to it and stays.
        if (session && session != _capture) {
            async::spawn(session->dispose());
        }
        co_return;
    }
    // The error of an outdated run is dropped, since newer work owns the state by now.
    if (!current(generation)) {
        if (session && session != _capture) {
            async::spawn(session->dispose());
        }
        co_return;
    }
    auto failing = stopAndFail(screenShareFailureCode(ran.error()));
    co_await std::move(failing);
}

// ---- watching -----------------------------------------------------------------------------------

QCoro::Task<std::optional<ScreenShareOperationReceipt>> ScreenShareController::watchCurrent()
{
    // Answers with a receipt only if the watch started and is still current; a refusal, a newer
    // operation and a failure all give an empty result. Unlike startSharing(), a global mute does
    // not refuse it here.
    const auto self = shared_from_this();
    if (!free()) {
        co_return std::nullopt;
    }
    if (!_state.isEligible()) {
        failure(QStringLiteral("SCREEN_SHARE_PARTICIPANT_REQUIRED"));
        co_return std::nullopt;
    }
    const std::uint64_t generation = ++_generation;
    const auto operation = _d.api->operation();
    beginDiagnostic(ScreenDiagnosticRole::viewer);
    ScreenShareState starting = _state.withFailure(std::nullopt);
    starting.phase = ScreenSharePhase::starting;
    setState(std::move(starting));
    auto watching = watch(generation, operation, _state.context.voiceRoom->id);
    co_return co_await std::move(watching);
}

// Takes the viewer from registration to a started runtime. The inner steps return false when
// outdated and throw on failure, and only a failure of the current run goes to stopAndFail().
QCoro::Task<std::optional<ScreenShareOperationReceipt>> ScreenShareController::watch(
    std::uint64_t generation, std::shared_ptr<ScreenShareOperation> operation, QString roomId)
{
    const auto self = shared_from_this();
    // Filled by the steps through a pointer, so the key agreement can be disposed if they throw
    // before the controller takes it over.
    std::shared_ptr<ScreenViewerKeyAgreement> agreement;
    auto steps = [](std::shared_ptr<ScreenShareController> controller, std::uint64_t at,
                    std::shared_ptr<ScreenShareOperation> op, QString room,
                    std::shared_ptr<ScreenViewerKeyAgreement> *made) -> QCoro::Task<bool> {
        if (!controller->current(at)) {
            co_return false;
        }
        const std::weak_ptr<ScreenShareController> weak = controller;
        auto runtime = controller->_d.runtimeFactory(op, [weak, at](const ScreenRuntimeUpdate &update) {
            if (const auto alive = weak.lock()) {
                alive->runtimeUpdate(at, update);
            }
        });
        // The generation may have moved while the factory ran. The runtime is not yet the
        // controller's, so it is stopped here, and an error from stopping is swallowed.
        if (!controller->current(at)) {
            auto stopping = runtime->stop();
            (void)co_await async::attempt(std::move(stopping));
            co_return false;
        }
        // Stored before admission, unlike in share(), because its signalling is already starting.
        controller->_runtime = runtime;
        // The signalling socket connects while the service admits the viewer.
        (void)runtime->prepareSignaling();
        auto readying = controller->ensureReady(op, at);
        const std::optional<ScreenShareConfig> config = co_await std::move(readying);
        if (!config) {
            co_return false;
        }
        // Registration and share lookup run side by side, and one generation check after both
        // covers the two waits. Registration is awaited first, so its error is the one reported if
        // both fail.
        auto registering = async::SharedFuture<std::optional<ScreenParticipantBinding>>::fromTask(controller->registerFor(op, at));
        auto finding = async::SharedFuture<std::optional<ScreenShare>>::fromTask(controller->_d.api->current(op, room));
        const std::optional<ScreenParticipantBinding> binding = co_await registering;
        const std::optional<ScreenShare> share = co_await finding;
        if (!controller->current(at) || !binding) {
            co_return false;
        }
        // A room without a share and one whose share has ended are the same to a viewer: not
        // ready.
        if (!share || share->status == ScreenShareStatus::ended) {
            throw ScreenSignalingException("SCREEN_SHARE_NOT_READY");
        }
        *made = std::make_shared<ScreenViewerKeyAgreement>();
        // Each watch makes its own agreement. Only the public key goes into the request; the
        // object itself is handed to the runtime later.
        const auto agreement = *made;
        auto asking = controller->_d.api->watch(op, share->id, *binding, agreement->publicKey());
        const ScreenViewerGrant grant = co_await std::move(asking);
        // The service has opened a viewer session by now, so an outdated run has to leave it. The
        // agreement is disposed here because a normal return skips the cleanup that follows an
        // exception.
        if (!controller->current(at)) {
            agreement->dispose();
            controller->background(controller->_d.api->leave(op, share->id, grant.viewerSession.id, *binding));
            co_return false;
        }
        const ScreenShareContext &context = controller->_state.context;
        // The grant has to match the request: asked for share "s1", an answer naming "s2" is left
        // again and then thrown as superseded. The agreement is not yet the controller's, so the
        // code after the steps disposes it.
        if (grant.share.id != share->id || grant.viewerSession.shareId != share->id || grant.share.voiceRoomId != room
            || grant.share.islandId != context.islandId || grant.viewerSession.deviceId != binding->deviceId) {
            controller->background(controller->_d.api->leave(op, share->id, grant.viewerSession.id, *binding));
            throw ScreenSignalingException(kScreenShareSessionSuperseded);
        }
        // The controller takes the agreement over here, and the comparison with _keyAgreement
        // after the steps then spares it.
        controller->_keyAgreement = agreement;
        controller->_viewerGrant = grant;
        controller->observeDiagnostic(ScreenDiagnosticStage::authorized);
        controller->_binding = *binding;
        controller->_operation = op;
        ScreenShareState connecting = controller->_state;
        connecting.phase = ScreenSharePhase::connecting;
        connecting.isWatching = true;
        connecting.share = grant.share;
        connecting.viewerCount = grant.share.viewerCount;
        controller->setState(std::move(connecting));
        auto starting = async::SharedFuture<void>::fromTask(runtime->watch(grant, *binding, agreement, *config));
        const auto started = async::withTimeout(*controller->_d.scheduler, starting, admissionTimeout);
        co_await started;
        // False if newer work took over while the runtime was starting, in which case the caller
        // gets no receipt.
        co_return controller->current(at);
    };
    auto running = steps(self, generation, operation, roomId, &agreement);
    const auto ran = co_await async::attempt(std::move(running));
    if (ran.succeeded()) {
        if (ran.value()) {
            co_return ScreenShareOperationReceipt{};
        }
        co_return std::nullopt;
    }
    // Stands before the generation test because an outdated run, too, must dispose an agreement
    // the controller does not hold.
    if (agreement && agreement != _keyAgreement) {
        agreement->dispose();
    }
    if (current(generation)) {
        auto failing = stopAndFail(screenShareFailureCode(ran.error()));
        co_await std::move(failing);
    }
    co_return std::nullopt;
}

// ---- shared steps -------------------------------------------------------------------------------

ScreenCaptureCapabilities ScreenShareController::captureCapabilities() const
{
    // Prefers what the last preparation stored and otherwise asks the device, without keeping the
    // answer. A failed query is logged and rethrown as the unsupported-device code, so callers see
    // one kind of error.
    if (_state.captureCapabilities) {
        return *_state.captureCapabilities;
    }
    const auto read = async::attemptNow([&] { return _d.capture->capabilities(); });
    if (read.failed()) {
        safeDebugLog("screen-capture-capabilities", read.error());
        throw ScreenSignalingException(kScreenShareDeviceUnsupported);
    }
    return read.value();
}

// Makes sure a configuration is known and permits screening before a start goes on. An empty
// result means outdated, while a disabled feature or an unsupported device throws.
QCoro::Task<std::optional<ScreenShareConfig>> ScreenShareController::ensureReady(std::shared_ptr<ScreenShareOperation> operation,
                                                                                 std::uint64_t generation)
{
    const auto self = shared_from_this();
    // Read before the first await, so an unsupported device fails without a request to the
    // service.
    const ScreenCaptureCapabilities capabilities = captureCapabilities();
    std::optional<ScreenShareConfig> config = _config;
    if (!config) {
        auto reading = _d.api->config(operation, _state.context.islandId);
        config = co_await std::move(reading);
    }
    if (!current(generation)) {
        co_return std::nullopt;
    }
    if (!screeningAllowed(*config)) {
        throw ScreenSignalingException("SCREEN_SHARE_DISABLED");
    }
    // Stored only after both tests, so an outdated or refusing answer does not replace the known
    // configuration here.
    _config = config;
    ScreenShareState next = _state;
    next.captureCapabilities = capabilities;
    next.featureAvailability = ScreenShareAvailability::available;
    setState(std::move(next));
    co_return config;
}

// Obtains this user's device id, registers it with the capture capabilities, and returns it with
// the entry attempt as the binding that later service calls carry. An empty result means the run
// was outdated.
QCoro::Task<std::optional<ScreenParticipantBinding>> ScreenShareController::registerFor(
    std::shared_ptr<ScreenShareOperation> operation, std::uint64_t generation)
{
    const auto self = shared_from_this();
    // A copy, so the user id and entry attempt belong to the same moment even if the state changes
    // during the awaits. Both must be set, as they are dereferenced without a test.
    const ScreenShareContext context = _state.context;
    auto identifying = _d.deviceIdentity->forUser(*context.userId);
    const QString deviceId = co_await std::move(identifying);
    if (!current(generation)) {
        co_return std::nullopt;
    }
    const std::weak_ptr<ScreenShareController> weak = self;
    // Lets the registration ask whether it is still wanted. It holds the controller weakly and
    // answers false once that is gone.
    std::function<bool()> isCurrent = [weak, generation] {
        const auto alive = weak.lock();
        return alive && alive->current(generation);
    };
    const ScreenCaptureCapabilities capabilities = captureCapabilities();
    auto registering = registerDeviceFor(operation, *context.userId, deviceId, capabilities, std::move(isCurrent));
    co_await std::move(registering);
    // Checked again after registering, so an outdated run hands no binding to the steps that would
    // start or watch a share.
    if (!current(generation)) {
        co_return std::nullopt;
    }
    ScreenParticipantBinding binding;
    binding.deviceId = deviceId;
    binding.entryAttemptId = *context.entryAttemptId;
    co_return binding;
}

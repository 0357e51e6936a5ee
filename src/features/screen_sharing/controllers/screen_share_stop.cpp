// Stopping a share or watch, the last REST calls sent in the background, relay assistance and
// device registration.

#include "features/screen_sharing/controllers/screen_share_controller.h"

#include "base/async/outcome.h"
#include "base/async/scheduler.h"
#include "base/async/timeout.h"
#include "core/screen_share_capture/capture_models.h"
#include "core/screen_sharing/key_envelope.h"
#include "features/screen_sharing/controllers/screen_device_identity.h"
#include "features/screen_sharing/domain/screen_share_ports.h"
#include "features/screen_sharing/domain/screen_signaling_exception.h"
#include "features/screen_sharing/runtime/screen_share_runtime.h"

// Detaches everything the share or watch holds, publishes the stopping phase and hands the
// detached objects to runStop. The returned future settles once the local release is over; it does
// not wait for the service to hear of the end.
async::SharedFuture<void> ScreenShareController::stop(bool sourceEnded)
{
    // Callers that arrive during a stop join it, so their sourceEnded value has no effect on the
    // reason already chosen.
    if (_stopTask) {
        return *_stopTask;
    }
    observeDiagnostic(ScreenDiagnosticStage::ended);
    ++_generation;
    // The members are emptied before runStop gets its first chance to suspend. It then owns what
    // it releases through its parameters, and a session begun later cannot lose its new runtime or
    // grant to this stop.
    auto runtime = std::exchange(_runtime, nullptr);
    _handoffRenderer.reset();
    auto capture = std::exchange(_capture, nullptr);
    auto publisherGrant = std::exchange(_publisherGrant, std::nullopt);
    auto viewerGrant = std::exchange(_viewerGrant, std::nullopt);
    auto binding = std::exchange(_binding, std::nullopt);
    auto operation = std::exchange(_operation, nullptr);
    _captureEnded.reset();
    if (const auto agreement = std::exchange(_keyAgreement, nullptr)) {
        agreement->dispose();
    }
    // After disposal the resources are still released, but no further state is published.
    if (!_disposed) {
        ScreenShareState stopping = _state;
        stopping.phase = ScreenSharePhase::stopping;
        stopping.isPublishing = false;
        stopping.isWatching = false;
        stopping.playerReady = false;
        stopping.videoPlaybackBlocked = false;
        stopping.audioPlaybackBlocked = false;
        stopping.sharedAudioAvailable = false;
        setState(std::move(stopping));
    }
    auto task = async::SharedFuture<void>::fromTask(runStop(std::move(runtime), std::move(capture), std::move(publisherGrant),
                                                            std::move(viewerGrant), std::move(binding), std::move(operation),
                                                            sourceEnded, _stopFailure));
    // A stop that completed without suspending is not stored, since nobody could join it.
    if (!task.isReady()) {
        _stopTask = task;
        // The weak pointer keeps the callback from prolonging the controller's life, and sameAs
        // makes it clear its own entry and not that of a later stop.
        task.onSettled([weak = weak_from_this(), task] {
            const auto self = weak.lock();
            if (self && self->_stopTask && self->_stopTask->sameAs(task)) {
                self->_stopTask.reset();
            }
        });
    }
    return task;
}

// Releases the capture and runtime, then queues the service call, and last settles the state on
// idle or on the failure. The failure code is a copy taken when the stop began, so later changes
// to the member do not alter this outcome.
QCoro::Task<void> ScreenShareController::runStop(std::shared_ptr<ScreenShareRuntime> runtime,
                                                 std::shared_ptr<ScreenCaptureSessionPort> capture,
                                                 std::optional<ScreenPublisherGrant> publisherGrant,
                                                 std::optional<ScreenViewerGrant> viewerGrant,
                                                 std::optional<ScreenParticipantBinding> binding,
                                                 std::shared_ptr<ScreenShareOperation> operation, bool sourceEnded,
                                                 std::optional<QString> failureCode)
{
    const auto self = shared_from_this();
    // Both releases are started before either is awaited, so a slow capture does not delay the
    // runtime's stop.
    QList<async::SharedFuture<void>> releases;
    if (capture) {
        releases.append(async::SharedFuture<void>::fromTask(capture->dispose()));
    }
    if (runtime) {
        releases.append(async::SharedFuture<void>::fromTask(runtime->stop()));
    }
    // The attempt wrapper holds back an error, so a failed release cannot skip the other one, the
    // service call or the final state.
    for (const auto &release : releases) {
        (void)co_await async::attempt(release);
    }
    // Without an operation and a binding there is nothing to send the request under. A publisher
    // grant takes precedence, so one stop sends at most one of end and leave.
    if (operation && binding) {
        // The end or leave goes in the background: the service's lease ends what it cannot.
        if (publisherGrant) {
            background(_d.api->end(operation, publisherGrant->share.id, *binding, sourceEnded));
        } else if (viewerGrant) {
            background(_d.api->leave(operation, viewerGrant->share.id, viewerGrant->viewerSession.id, *binding));
        }
    }
    // Checked again because the controller may have been disposed during the awaits above. The
    // idle state builds on the current state, which keeps whatever changed meanwhile, such as the
    // context.
    if (!_disposed) {
        ScreenShareState idle = _state.withFailure(std::nullopt);
        idle.phase = ScreenSharePhase::idle;
        idle.share.reset();
        idle.viewerCount = 0;
        idle.audioIsolation.reset();
        setState(failureCode ? failedState(std::move(idle), *failureCode) : std::move(idle));
    }
}

// Starts a request that no caller waits for, bounds it by backgroundTimeout and holds its future
// in _backgroundRequests until it settles. Its failure is not reported to the state.
void ScreenShareController::background(QCoro::Task<void> request)
{
    const std::uint64_t id = ++_nextBackground;
    auto started = async::SharedFuture<void>::fromTask(std::move(request));
    auto bounded = async::withTimeout(*_d.scheduler, started, backgroundTimeout);
    // A request that has already settled never enters the map, so there is nothing to erase later.
    if (bounded.isReady()) {
        return;
    }
    _backgroundRequests.insert_or_assign(id, bounded);
    bounded.onSettled([weak = weak_from_this(), id] {
        if (const auto self = weak.lock()) {
            self->_backgroundRequests.erase(id);
        }
    });
}

// ---- relay assistance ---------------------------------------------------------------------------

QCoro::Task<void> ScreenShareController::enableAssistance(bool enabled)
{
    const auto self = shared_from_this();
    // Turning on is a no-op when already on or disposed. Turning off passes this check in both
    // cases, so it still reaches a relay that is held.
    if (enabled && (_disposed || _state.assistanceEnabled)) {
        co_return;
    }
    // A new number outdates any turn-on still in progress. If that one began as generation 4, this
    // makes 5, and its isCurrent check fails at the next step.
    const std::uint64_t generation = ++_assistanceGeneration;
    if (!enabled) {
        // The relay leaves the member before the await below, so a relay created by a later
        // turn-on is not the one stopped here. The state shows off at once, with the limits
        // preserved, without waiting for the relay.
        const auto relay = std::exchange(_relay, nullptr);
        ScreenShareState off = _state;
        off.assistanceEnabled = false;
        off.assistance = ScreenAssistanceState{ScreenAssistancePhase::off, _state.assistance.limits, std::nullopt, std::nullopt};
        setState(std::move(off));
        if (relay) {
            auto stopping = relay->stop();
            (void)co_await async::attempt(std::move(stopping));
        }
        co_return;
    }
    const ScreenShareContext context = _state.context;
    // A refusal is published as a failed assistance state and not thrown. Passing this check also
    // guarantees the user id that turnAssistanceOn dereferences.
    if (_d.platform != VantrelClientPlatform::windows || !_d.relayFactory || !context.activeMember || !context.userId) {
        ScreenShareState unsupported = _state;
        unsupported.assistanceEnabled = false;
        unsupported.assistance = ScreenAssistanceState{ScreenAssistancePhase::failed, _state.assistance.limits, std::nullopt,
                                                       QStringLiteral("SCREEN_SHARE_DEVICE_UNSUPPORTED")};
        setState(std::move(unsupported));
        co_return;
    }
    auto turning = turnAssistanceOn(generation, context);
    co_await std::move(turning);
}

// Shows the probing phase, then reads the config, resolves the device id, registers the device and
// starts a relay, in that order. An error in any step ends in one place at the bottom, which drops
// the relay and publishes the failure.
QCoro::Task<void> ScreenShareController::turnAssistanceOn(std::uint64_t generation, ScreenShareContext context)
{
    const auto self = shared_from_this();
    ScreenShareState probing = _state;
    probing.assistanceEnabled = true;
    probing.assistance = ScreenAssistanceState{ScreenAssistancePhase::probing, _state.assistance.limits, std::nullopt, std::nullopt};
    setState(std::move(probing));
    const std::weak_ptr<ScreenShareController> weak = self;
    const QString userId = *context.userId;
    // True while the same turn-on, user and active membership hold. It captures the controller
    // weakly because the relay's state callback keeps a copy, which must not keep the controller
    // alive.
    std::function<bool()> isCurrent = [weak, generation, userId] {
        const auto alive = weak.lock();
        return alive && !alive->_disposed && alive->_assistanceGeneration == generation
            && alive->_state.context.userId == userId && alive->_state.context.activeMember;
    };
    const auto operation = _d.api->operation();
    // The lambda captures nothing and takes its values as parameters: those are copied into the
    // coroutine frame, whereas captures would live in the lambda object and could be gone after a
    // suspension.
    auto steps = [](std::shared_ptr<ScreenShareController> controller, std::shared_ptr<ScreenShareOperation> op,
                    QString user, std::function<bool()> attemptCurrent) -> QCoro::Task<void> {
        auto reading = controller->_d.api->config(op, controller->_state.context.islandId);
        const ScreenShareConfig config = co_await std::move(reading);
        // Each await may let the user, the membership or the switch change, so the check is
        // repeated after it. Returning here counts as success, so an outdated attempt publishes no
        // failure.
        if (!attemptCurrent()) {
            co_return;
        }
        // All three switches must be on. The exception is caught by the attempt below and becomes
        // the failure code in the state.
        if (!config.enabled || !config.screeningRoomsEnabled || !config.relayEnabled) {
            throw ScreenSignalingException("SCREEN_SHARE_DISABLED");
        }
        auto identifying = controller->_d.deviceIdentity->forUser(user);
        const QString deviceId = co_await std::move(identifying);
        if (!attemptCurrent()) {
            co_return;
        }
        const ScreenCaptureCapabilities capabilities = controller->captureCapabilities();
        auto registering = controller->registerDeviceFor(op, user, deviceId, capabilities, attemptCurrent);
        co_await std::move(registering);
        if (!attemptCurrent()) {
            co_return;
        }
        const std::weak_ptr<ScreenShareController> weakController = controller;
        auto relay = controller->_d.relayFactory(
            op, deviceId, config, controller->_state.assistance.limits,
            [weakController, attemptCurrent](const ScreenAssistanceState &state) {
                const auto alive = weakController.lock();
                // Reports from a relay whose attempt is outdated are dropped; otherwise a late one
                // could overwrite the off state.
                if (alive && attemptCurrent()) {
                    ScreenShareState next = alive->_state;
                    next.assistance = state;
                    alive->setState(std::move(next));
                }
            });
        // Stored before start is awaited, so that turning assistance off meanwhile finds this
        // relay and can stop it.
        controller->_relay = relay;
        auto starting = relay->start();
        co_await std::move(starting);
        // The attempt may have been outdated while the relay was starting. If turning off has
        // already stopped it, this is a second stop on the same relay, so its stop has to tolerate
        // that.
        if (!attemptCurrent()) {
            auto stopping = relay->stop();
            co_await std::move(stopping);
        }
    };
    auto running = steps(self, operation, userId, isCurrent);
    const auto ran = co_await async::attempt(std::move(running));
    // An outdated attempt must leave _relay and the state alone, since both may belong to a newer
    // one by now.
    if (ran.succeeded() || !isCurrent()) {
        co_return;
    }
    if (const auto relay = std::exchange(_relay, nullptr)) {
        auto stopping = relay->stop();
        (void)co_await async::attempt(std::move(stopping));
    }
    // Stopping the relay was another suspension, so the failure is published only if the attempt
    // still stands.
    if (isCurrent()) {
        ScreenShareState failed = _state;
        failed.assistanceEnabled = false;
        failed.assistance = ScreenAssistanceState{ScreenAssistancePhase::failed, _state.assistance.limits, std::nullopt,
                                                  screenShareFailureCode(ran.error(), false)};
        setState(std::move(failed));
    }
}

// A limit passed as nullopt keeps its current value. The relay receives its limits at creation, so
// when assistance is on it is turned off, the limits are stored, and it is turned on again.
QCoro::Task<void> ScreenShareController::setAssistanceLimits(std::optional<std::int64_t> maxOutboundBitsPerSecond,
                                                             std::optional<std::int64_t> monthlyBudgetBytes)
{
    const auto self = shared_from_this();
    if (_disposed) {
        co_return;
    }
    ScreenAssistanceLimits limits = _state.assistance.limits;
    if (maxOutboundBitsPerSecond) {
        limits.maxOutboundBitsPerSecond = *maxOutboundBitsPerSecond;
    }
    if (monthlyBudgetBytes) {
        limits.monthlyBudgetBytes = *monthlyBudgetBytes;
    }
    // Validated before anything is changed, so limits refused by an exception leave the state and
    // a running relay as they were.
    limits.validate();
    const bool wasOn = _state.assistanceEnabled;
    std::optional<async::SharedFuture<void>> turningOff;
    if (wasOn) {
        turningOff = async::SharedFuture<void>::fromTask(enableAssistance(false));
    }
    // The turn-off has started by now and raised the generation, so this remembers the raised
    // number. If it went from 7 to 8 and someone toggles during the await, 9 no longer equals 8
    // and assistance is not turned back on here.
    const std::uint64_t remembered = _assistanceGeneration;
    if (turningOff) {
        co_await *turningOff;
    }
    if (_disposed) {
        co_return;
    }
    // Written after the turn-off, which carries the old limits over, and before the turn-on, which
    // reads the limits from the state.
    ScreenShareState next = _state;
    next.assistance = ScreenAssistanceState{ScreenAssistancePhase::off, limits, std::nullopt, std::nullopt};
    setState(std::move(next));
    if (wasOn && _assistanceGeneration == remembered) {
        auto turningOn = enableAssistance(true);
        co_await std::move(turningOn);
    }
}

// ---- device registration ------------------------------------------------------------------------

QCoro::Task<void> ScreenShareController::registerDeviceFor(std::shared_ptr<ScreenShareOperation> operation, QString userId,
                                                           QString deviceId, ScreenCaptureCapabilities capabilities,
                                                           std::function<bool()> isCurrent)
{
    const auto self = shared_from_this();
    // Registrations for the same user and device run one after another, while different pairs do
    // not wait for each other. Waiting on whenSettled makes the order depend on the earlier one
    // being over, not on its result.
    const std::pair<QString, QString> key{userId, deviceId};
    const auto earlier = _registrations.find(key);
    const async::SharedFuture<void> previous =
        earlier == _registrations.end() ? async::SharedFuture<void>::ready() : earlier->second.whenSettled();
    auto chained = async::SharedFuture<void>::fromTask(
        [](std::shared_ptr<ScreenShareController> controller, async::SharedFuture<void> before,
           std::shared_ptr<ScreenShareOperation> op, QString user, QString device, ScreenCaptureCapabilities abilities,
           std::function<bool()> check) -> QCoro::Task<void> {
            co_await before;
            auto registering = controller->registerDeviceNow(op, user, device, abilities, check);
            co_await std::move(registering);
        }(self, previous, operation, userId, deviceId, capabilities, isCurrent));
    // The newest future replaces the earlier one before this call waits. With calls A, B and C for
    // one pair, B waits for A, and C finds B and waits for it.
    _registrations.insert_or_assign(key, chained);
    const auto settled = co_await async::attempt(chained);
    // Looked up afresh because the map may have changed during the await. If a later call has
    // queued behind this one, the entry is its own and stays.
    const auto held = _registrations.find(key);
    if (held != _registrations.end() && held->second.sameAs(chained)) {
        _registrations.erase(held);
    }
    // The error reaches the caller only after the map entry has been dealt with.
    settled.rethrowIfFailed();
}

QCoro::Task<void> ScreenShareController::registerDeviceNow(std::shared_ptr<ScreenShareOperation> operation, QString userId,
                                                           QString deviceId, ScreenCaptureCapabilities capabilities,
                                                           std::function<bool()> isCurrent)
{
    const auto self = shared_from_this();
    const auto skip = [&] { return _disposed || _state.context.userId != userId || !isCurrent(); };
    // This call may have waited behind another registration, so the user or the attempt can
    // already be outdated. Skipping ends normally, which is why callers check again afterwards.
    if (skip()) {
        co_return;
    }
    auto listing = registrationVideoCodecsFor(userId, deviceId);
    const QList<ScreenVideoCodec> codecs = co_await std::move(listing);
    if (skip()) {
        co_return;
    }
    const bool windows = _d.platform == VantrelClientPlatform::windows;
    ScreenDeviceCapabilities registered;
    registered.canCaptureVideo = true;
    registered.supportsFrameEncryption = true;
    // Only a device that runs the agent forwards others' shares.
    registered.canRelay = windows && _d.relayFactory;
    // With process exclusion supported, Windows reports PROCESS_EXCLUSION and another platform
    // OWN_PAGE_EXCLUSION; without it, either reports NONE.
    registered.audioMode = capabilities.supportsProcessExclusion
        ? (windows ? QStringLiteral("PROCESS_EXCLUSION") : QStringLiteral("OWN_PAGE_EXCLUSION"))
        : QStringLiteral("NONE");
    registered.videoCodecs = codecs;
    auto registering = _d.api->registerDevice(operation, deviceId, wireName(_d.platform).toUpper(), registered);
    co_await std::move(registering);
}

// Caches the future of the codec probe and not just its result, so callers that overlap share one
// probe. The cache belongs to one user and device pair and is dropped when either changes.
QCoro::Task<QList<ScreenVideoCodec>> ScreenShareController::registrationVideoCodecsFor(QString userId, QString deviceId)
{
    const auto self = shared_from_this();
    if (_codecUserId != userId || _codecDeviceId != deviceId) {
        _codecUserId = userId;
        _codecDeviceId = deviceId;
        _codecs.reset();
    }
    if (!_codecs) {
        _codecs = async::SharedFuture<QList<ScreenVideoCodec>>::fromTask(_d.registrationCodecs());
    }
    // A local copy, because _codecs may be reset or replaced for another device while this call
    // waits. The sameAs test below then keeps this call from clearing the newer probe.
    const async::SharedFuture<QList<ScreenVideoCodec>> pending = *_codecs;
    const QList<ScreenVideoCodec> codecs = co_await pending;
    if (!codecs.contains(ScreenVideoCodec::h264) && _codecs && _codecs->sameAs(pending)) {
        // Probed again at the next registration: a device may gain H.264 later.
        _codecs.reset();
    }
    co_return codecs;
}

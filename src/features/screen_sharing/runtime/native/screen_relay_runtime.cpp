/*
 * Keeps this device registered as a relay and tracks the lease that gives it that role. start()
 * brings up the agent, subscribes to socket and agent events and launches the periodic tick; a
 * tick samples the agent, registers or renews the lease, sends the relay state and then may attach
 * the mesh role. Samples and events pass through _enqueue onto one serial chain, while the lease
 * timer, stop() and the mesh step act outside it. Code that has awaited therefore checks _stopped,
 * _active or the lease again before it goes on. _withdrawRoles is the common way down, and a later
 * tick can register afresh after it.
 */
#include "features/screen_sharing/runtime/native/screen_relay_runtime.h"

#include "base/async/timeout.h"
#include "base/log/safe_debug_log.h"
#include "core/screen_sharing/screen_wire_readers.h"
#include "features/screen_sharing/runtime/native/screen_native_host.h"
#include "features/screen_sharing/runtime/native/screen_native_text.h"
#include "shared/errors/state_error.h"
#include "shared/text/utf16.h"

using screen_native::text;

namespace {

// Reason codes for the state callback: this one goes with the failed phase, the next one is the
// fallback for a pause that comes without a reason of its own.
constexpr char kAssistanceUnavailable[] = "SCREEN_SHARE_ASSISTANCE_UNAVAILABLE";
constexpr char kHealthUnavailable[] = "health_unavailable";

// Runs every step and keeps the first failure.
struct FirstFailure {
    std::exception_ptr error;
    void keep(const std::exception_ptr &failure)
    {
        // A null pointer means the step succeeded, so outcomes can be passed in unchecked. If
        // closing the session and closing the mesh both fail, the session's error is the one
        // thrown.
        if (failure && !error) {
            error = failure;
        }
    }
    void rethrow() const
    {
        if (error) {
            std::rethrow_exception(error);
        }
    }
};

} // namespace

// The constructor is private, so std::make_shared cannot reach it. The object must be owned by a
// shared_ptr because its methods call shared_from_this() and weak_from_this(). Nothing runs until
// start().
std::shared_ptr<ScreenRelayRuntime> ScreenRelayRuntime::create(std::shared_ptr<ScreenShareApi> api,
                                                               ScreenShareConfig config, QString deviceId,
                                                               std::shared_ptr<ScreenNativeHost> host, QString islandId,
                                                               ScreenAssistanceLimits limits, StateCallback onState,
                                                               std::shared_ptr<ScreenShareOperation> operation,
                                                               std::shared_ptr<SocketIoScreenShareSignaling> signaling)
{
    return std::shared_ptr<ScreenRelayRuntime>(new ScreenRelayRuntime(
        std::move(api), std::move(config), std::move(deviceId), std::move(host), std::move(islandId), limits,
        std::move(onState), std::move(operation), std::move(signaling)));
}

ScreenRelayRuntime::ScreenRelayRuntime(std::shared_ptr<ScreenShareApi> api, ScreenShareConfig config, QString deviceId,
                                       std::shared_ptr<ScreenNativeHost> host, QString islandId,
                                       ScreenAssistanceLimits limits, StateCallback onState,
                                       std::shared_ptr<ScreenShareOperation> operation,
                                       std::shared_ptr<SocketIoScreenShareSignaling> signaling)
    : _api(std::move(api)), _operation(std::move(operation)), _host(std::move(host)), _signaling(std::move(signaling)),
      _islandId(std::move(islandId)), _deviceId(std::move(deviceId)), _config(std::move(config)), _limits(limits),
      _onState(std::move(onState))
{
}

// Wall time comes from the same scheduler that runs the timers, so a lease's remaining time and
// its timer follow one source.
QDateTime ScreenRelayRuntime::now() const
{
    return _host->scheduler()->wallNow();
}

// Sends the newest sample along with the phase, so a failed or paused report still carries the
// last measurement taken, if there was one.
void ScreenRelayRuntime::_report(ScreenAssistancePhase phase, std::optional<QString> reason)
{
    if (!_onState) {
        return;
    }
    ScreenAssistanceState state;
    state.phase = phase;
    state.limits = _limits;
    state.sample = _lastSample;
    state.reason = std::move(reason);
    _onState(state);
}

// Silent after stop(), so work that breaks off during shutdown is not shown as a failure.
void ScreenRelayRuntime::_failed()
{
    if (!_stopped) {
        _report(ScreenAssistancePhase::failed, QString::fromLatin1(kAssistanceUnavailable));
    }
}

// Needs shared ownership, and finishes once the first tick is launched, not once a lease exists.
// If the agent's start throws, its lease stays in _agentLease until stop() closes it.
QCoro::Task<void> ScreenRelayRuntime::start()
{
    auto self = shared_from_this();
    // Checked before the agent is acquired, so bad limits leave nothing to release.
    _limits.validate();
    _agentLease = _host->acquire(_deviceId);
    // A local copy, because stop() may empty the member while the agent is still starting.
    auto agentLease = _agentLease;
    co_await agentLease->start(_deviceId, _host->stateDirectory(_deviceId));
    // stop() may have run during the wait; subscribing or scheduling now would bring a stopped
    // runtime back to work.
    if (_stopped) {
        co_return;
    }
    // The listeners hold weak pointers, so a subscription owned by the runtime does not keep it
    // alive. Once an event arrives, its queued action holds a strong one until it has run.
    std::weak_ptr<ScreenRelayRuntime> weak = self;
    _socketEvents = _signaling->listen([weak](const ScreenSignalingEvent &event) {
        if (auto runtime = weak.lock()) {
            std::function<QCoro::Task<void>()> handle = [runtime, event]() { return runtime->_socketEvent(event); };
            runtime->_enqueue(std::move(handle));
        }
    });
    _agentEvents = agentLease->listen([weak](const Json &event) {
        if (auto runtime = weak.lock()) {
            std::function<QCoro::Task<void>()> handle = [runtime, event]() { return runtime->_agentEvent(event); };
            runtime->_enqueue(std::move(handle));
        }
    });
    _scheduleTick();
    // The first sample is taken now rather than after the first period.
    async::spawn(_tick());
}

void ScreenRelayRuntime::_scheduleTick()
{
    // Periodic: each firing runs a tick and schedules the next.
    std::weak_ptr<ScreenRelayRuntime> weak = weak_from_this();
    _tickTimer = _host->scheduler()->after(tickPeriod, [weak] {
        if (auto runtime = weak.lock(); runtime && !runtime->_stopped) {
            // Rescheduled before the tick runs, so a slow tick does not delay the next firing. If
            // the tick begun at 0 s takes 12 s, the firing at 10 s finds _ticking set and returns,
            // and the one at 20 s samples again.
            runtime->_scheduleTick();
            async::spawn(runtime->_tick());
        }
    });
}

// Puts an action on the serial chain and returns a future for its end. A failure is reported as
// the failed phase and also rethrown into that future, where a waiter such as _tick can see it.
async::SharedFuture<void> ScreenRelayRuntime::_enqueue(std::function<QCoro::Task<void>()> action)
{
    auto self = shared_from_this();
    std::function<QCoro::Task<void>()> step = [self, action = std::move(action)]() -> QCoro::Task<void> {
        // Tested when the action's turn comes, not when it is queued, so actions still waiting at
        // stop() do nothing.
        if (self->_stopped) {
            co_return;
        }
        const auto outcome = co_await async::attempt(async::invokeTask(action));
        if (outcome.failed()) {
            self->_failed();
            outcome.rethrowIfFailed();
        }
    };
    return _chain.enqueue<void>(std::move(step));
}

// Samples on the chain, then attaches the mesh role outside it, so a slow attach does not hold up
// socket and agent events.
QCoro::Task<void> ScreenRelayRuntime::_tick()
{
    auto self = shared_from_this();
    if (_stopped || _ticking) {
        co_return;
    }
    _ticking = true;
    // Registration stores a new operation, so a changed pointer after the sample means that this
    // very tick registered the lease. Only then is the mesh role requested; ticks that merely
    // renew skip it.
    const auto previousOperation = _relayOperation;
    const auto steps = [self, previousOperation]() -> QCoro::Task<void> {
        std::function<QCoro::Task<void>()> sample = [self]() { return self->_sampleAndReport(); };
        auto sampled = self->_enqueue(std::move(sample));
        co_await sampled;
        if (!self->_config.meshEnabled || self->_stopped || !self->_active || !self->_relayLease
            || !self->_relayOperation || self->_relayOperation == previousOperation || self->_meshRoleLease) {
            co_return;
        }
        // Remembered across the attach, during which the lease may be withdrawn or replaced.
        const auto operation = self->_relayOperation;
        const QString leaseId = self->_relayLease->id;
        auto host = self->_host;
        auto roleLease = co_await host->attachMesh(self->_api, self->_deviceId,
                                                   ScreenMeshRoleGrant::relay(self->_islandId, leaseId),
                                                   [](bool) {}, self->_operation);
        if (!roleLease) {
            co_return;
        }
        // The grant is kept only if the lease it was issued for is still the current one.
        // Otherwise it is closed here, since no member refers to it and _withdrawRoles could not
        // find it.
        if (!self->_stopped && self->_active && self->_relayOperation == operation && self->_relayLease
            && self->_relayLease->id == leaseId) {
            self->_meshRoleLease = roleLease;
        } else {
            co_await roleLease->close();
        }
    };
    const auto ticked = co_await async::attempt(async::invokeTask(steps));
    if (ticked.failed() && !_stopped) {
        // An error from the withdrawal is dropped; the failed phase reported next covers both.
        co_await async::attempt(_withdrawRoles());
        _failed();
    }
    // attempt has captured what steps threw, so a failing tick does not leave the flag set and
    // block later ones.
    _ticking = false;
}

// One round on the chain: sample, configure, register or renew, report. Failures are handled at
// the end and not rethrown, so _enqueue does not report them a second time.
QCoro::Task<void> ScreenRelayRuntime::_sampleAndReport()
{
    auto self = shared_from_this();
    const auto steps = [self]() -> QCoro::Task<void> {
        auto agentLease = self->_agentLease;
        const Json answer = co_await agentLease->request(QStringLiteral("assistance.sample"), Json::object());
        ScreenAssistanceSample sample = ScreenAssistanceSample::fromJson(answer);
        if (self->_stopped) {
            co_return;
        }
        self->_lastSample = sample;
        // An unfit environment gives up the roles before the pause is reported. Later ticks go on
        // sampling and can register again once it recovers.
        if (!sample.environmentSafeForOptIn()) {
            co_await self->_withdrawRoles();
            self->_report(ScreenAssistancePhase::paused, sample.limitedReasons().isEmpty()
                                                             ? QString::fromLatin1(kHealthUnavailable)
                                                             : sample.limitedReasons().first());
            co_return;
        }
        const Json configured =
            co_await agentLease->request(QStringLiteral("assistance.configure"), sample.configure(self->_limits));
        // Only a JSON true counts: a missing field, null or the string "true" pauses the relay.
        if (configured.value("eligible", Json(false)) != Json(true)) {
            co_await self->_withdrawRoles();
            const Json reason = configured.value("reason", Json());
            self->_report(ScreenAssistancePhase::paused, reason.is_string() && !reason.get<std::string>().empty()
                                                             ? utf16::fromUtf8(reason.get<std::string>())
                                                             : QString::fromLatin1(kHealthUnavailable));
            co_return;
        }
        if (self->_stopped) {
            co_return;
        }
        auto signaling = self->_signaling;
        if (!self->_relayLease) {
            auto operation = self->_api->operation();
            auto api = self->_api;
            const ScreenRelayLease lease =
                co_await api->registerRelay(operation, self->_islandId, self->_deviceId,
                                            self->_limits.maxOutboundBitsPerSecond, self->_limits.monthlyBudgetBytes,
                                            sample.usedThisMonthBytes());
            if (self->_stopped) {
                // stop() ran during registration, before the lease was stored, so its withdrawal
                // could not see this one. It is handed back here, under the base operation.
                async::spawn(async::invokeTask([api, baseOperation = self->_operation, lease]() -> QCoro::Task<void> {
                    co_await async::attempt(api->withdrawRelay(baseOperation, lease));
                }));
                co_return;
            }
            // Stored before connecting, so a failed connect or bind leads to _withdrawRoles with
            // the lease at hand to give back.
            self->_relayLease = lease;
            self->_relayOperation = operation;
            co_await signaling->connect();
            Json bind = Json::object();
            bind["protocolVersion"] = 1;
            bind["deviceId"] = text(self->_deviceId);
            bind["islandId"] = text(self->_islandId);
            bind["relayLeaseId"] = text(lease.id);
            const Json acknowledgement = co_await signaling->send(QStringLiteral("screen.bind"), std::move(bind));
            if (self->_stopped) {
                co_return;
            }
            // Set before _acceptLease, because a lease that has already run out starts a
            // withdrawal there that clears the flag again.
            self->_active = true;
            self->_acceptLease(acknowledgement);
            const Json assignments = acknowledgement.value("assignments", Json());
            if (assignments.is_array()) {
                for (const Json &entry : assignments) {
                    co_await self->_assignment(ScreenRouteAssignment::fromJson(screenMap(entry)));
                }
            }
        } else {
            const Json acknowledgement = co_await signaling->send(QStringLiteral("screen.renew"), Json::object());
            self->_acceptLease(acknowledgement);
        }
        // The lease timer withdraws outside the chain, so the role may have gone during the sends
        // above.
        if (self->_stopped || !self->_active) {
            co_return;
        }
        Json state = sample.quality();
        state["nativeMaxOutboundBitsPerSecond"] = sample.nativeMaxOutboundBitsPerSecond();
        const Json acknowledgement = co_await signaling->send(QStringLiteral("screen.relay-state"), std::move(state));
        self->_acceptLease(acknowledgement);
        ScreenAssistancePhase phase = ScreenAssistancePhase::probing;
        // Forwarding means routes are held and the month's usage has grown since the last report.
        // With a route held, 5,000,000 then 5,200,000 bytes gives forwarding; an unchanged
        // 5,200,000 on the next tick gives limited or available if the link is measured, else
        // probing.
        if (!self->_assignments.empty() && sample.usedThisMonthBytes() > self->_lastReportedUsage) {
            phase = ScreenAssistancePhase::forwarding;
        } else if (sample.linkMeasured()) {
            phase = sample.mode() == QLatin1String("LIMITED") ? ScreenAssistancePhase::limited
                                                               : ScreenAssistancePhase::available;
        }
        self->_lastReportedUsage = sample.usedThisMonthBytes();
        self->_report(phase, sample.limitedReasons().isEmpty() ? std::nullopt
                                                               : std::optional<QString>(sample.limitedReasons().first()));
    };
    const auto reported = co_await async::attempt(async::invokeTask(steps));
    if (reported.failed() && !_stopped) {
        co_await async::attempt(_withdrawRoles());
        _failed();
    }
}

// Takes over the expiry from an acknowledgement. One without a relayLease leaves the current lease
// and its timer as they are.
void ScreenRelayRuntime::_acceptLease(const Json &acknowledgement)
{
    const auto found = acknowledgement.find("relayLease");
    if (found == acknowledgement.end()) {
        return;
    }
    const ScreenRelayLease lease = ScreenRelayLease::fromJson(screenMap(*found));
    // A renewal may change the lease's terms but not its identity: id, device and island must
    // match. A lease withdrawn during the send also ends here.
    if (!_relayLease || lease.id != _relayLease->id || lease.deviceId != _deviceId || lease.islandId != _islandId) {
        throw StateError("Relay lease changed.");
    }
    _relayLease = lease;
    std::weak_ptr<ScreenRelayRuntime> weak = weak_from_this();
    const qint64 remaining = now().msecsTo(lease.expiresAt);
    if (remaining <= 0) {
        _leaseTimer.cancel();
        async::spawn(_withdrawRoles()); // over already: at once
        return;
    }
    // Each accepted lease sets the expiry timer anew. With expiresAt 30 s ahead, remaining is
    // 30000 ms, and the roles are withdrawn then unless a renewal comes first.
    _leaseTimer = _host->scheduler()->after(async::Millis(remaining), [weak] {
        if (auto runtime = weak.lock()) {
            async::spawn(runtime->_withdrawRoles());
        }
    });
    if (auto session = _sessionLease) {
        // The hosted session has to learn the new expiry too. This is not waited for, and its
        // failure is ignored.
        async::spawn(async::invokeTask([session, expiry = lease.expiresAt]() -> QCoro::Task<void> {
            co_await async::attempt(session->renew(expiry));
        }));
    }
}

// Gives up the roles and may be called again while an earlier call is still closing. Errors from
// closing the session or mesh are thrown at the end, after the remaining steps.
QCoro::Task<void> ScreenRelayRuntime::_withdrawRoles()
{
    auto self = shared_from_this();
    _active = false;
    _leaseTimer.cancel();
    _signaling->disconnect();
    // All handles are moved out before the first wait, so an overlapping call finds them empty and
    // closes nothing twice.
    auto session = std::exchange(_sessionLease, nullptr);
    auto mesh = std::exchange(_meshRoleLease, nullptr);
    const std::optional<ScreenRelayLease> relay = std::exchange(_relayLease, std::nullopt);
    auto relayOperation = std::exchange(_relayOperation, nullptr);
    _clearRoutes();
    FirstFailure failure;
    if (session) {
        failure.keep((co_await async::attempt(session->close())).error());
    }
    if (mesh) {
        failure.keep((co_await async::attempt(mesh->close())).error());
    }
    if (relay) {
        // Best effort, never waited for: the service drops the lease on its own when it runs out.
        auto api = _api;
        auto operation = relayOperation ? relayOperation : _operation;
        auto scheduler = _host->scheduler();
        const ScreenRelayLease lease = *relay;
        async::spawn(async::invokeTask([api, operation, scheduler, lease]() -> QCoro::Task<void> {
            co_await async::attempt(async::withTimeout(*scheduler, api->withdrawRelay(operation, lease), withdrawTimeout));
        }));
    }
    failure.rethrow();
}

// The event is taken by value because the coroutine refers to its fields across waits.
QCoro::Task<void> ScreenRelayRuntime::_socketEvent(ScreenSignalingEvent event)
{
    auto self = shared_from_this();
    const QString &name = event.event;
    if (name == QLatin1String("screen.key-envelope")) {
        throw StateError("Relay-only socket received an unexpected key message.");
    }
    if (name == QLatin1String("screen.route-assigned")) {
        co_await _assignment(ScreenRouteAssignment::fromJson(event.data));
    } else if (name == QLatin1String("screen.route-revoked")) {
        const Json &data = event.data;
        const auto watch = data.find("watchSessionId");
        if (watch == data.end() || !watch->is_string()) {
            co_return;
        }
        const QString watchSessionId = utf16::fromUtf8(watch->get<std::string>());
        const ScreenRouteAssignment *held = _held(watchSessionId);
        const auto routeEpoch = data.find("routeEpoch");
        const auto relayLeaseId = data.find("relayLeaseId");
        // A revocation counts only for the same route epoch under the current lease. With epoch 4
        // held, a late message for epoch 3 is ignored and the newer route stays.
        if (held && routeEpoch != data.end() && screenIntegerValue(*routeEpoch) == held->routeEpoch && _relayLease
            && relayLeaseId != data.end() && *relayLeaseId == Json(text(_relayLease->id))) {
            co_await _removeRoute(watchSessionId);
        }
    } else if (name == QLatin1String("screen.signal") && !event.oversized) {
        co_await _signal(ScreenNativeSignal::fromJson(event.data));
    } else if (name == QLatin1String("screen.role-revoked") || name == QLatin1String("disconnected")) {
        co_await _withdrawRoles();
    }
}

// Later calls wait for the same release and get the same outcome.
QCoro::Task<void> ScreenRelayRuntime::stop()
{
    auto self = shared_from_this();
    if (!_stopping) {
        // Set before anything is released, so queued actions and resumed waits see it and back
        // off.
        _stopped = true;
        const auto release = [self]() -> QCoro::Task<void> {
            FirstFailure failure;
            self->_tickTimer.cancel();
            // Taken out before the first wait but closed last, after the roles that were run on
            // the agent are withdrawn.
            auto agentLease = std::exchange(self->_agentLease, nullptr);
            failure.keep((co_await async::attempt(self->_withdrawRoles())).error());
            self->_socketEvents.reset();
            self->_agentEvents.reset();
            // Disposed only after _withdrawRoles, which still calls disconnect() on it.
            self->_signaling->dispose();
            if (agentLease) {
                failure.keep((co_await async::attempt(agentLease->close())).error());
            }
            failure.rethrow();
        };
        _stopping = async::SharedFuture<void>::fromTask(async::invokeTask(release));
    }
    auto stopping = *_stopping;
    co_await stopping;
}

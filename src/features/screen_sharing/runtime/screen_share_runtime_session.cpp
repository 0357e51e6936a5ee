// The signalling session of a runtime: connect and bind, renewal every renewAfterMs, recovery of a
// dropped socket within the 10 s window, the lease deadline and failure.

#include "features/screen_sharing/runtime/screen_share_runtime.h"

#include "base/async/outcome.h"
#include "base/async/timeout.h"
#include "core/screen_sharing/screen_wire_readers.h"
#include "features/screen_sharing/domain/screen_share_ports.h"
#include "features/screen_sharing/runtime/screen_share_runtime_support.h"
#include "shared/errors/format_error.h"
#include "shared/json/json.h"

#include <algorithm>

using namespace screen_runtime;

namespace {

// Tells the queued re-application of a publisher's recovery bind whether the bind still owns the
// session; a gate left closed on any way out says no.
class OwnerGate final {
public:
    // The promise sits behind a shared pointer, so a future handed out earlier can still be
    // answered while queued work outlives the gate.
    OwnerGate() : _promise(std::make_shared<async::SharedPromise<bool>>()) {}
    // Runs on every exit, including early returns and exceptions, so the queued work never waits
    // forever. After open() this second resolve must not change the answer already given.
    ~OwnerGate() { _promise->resolve(false); }
    OwnerGate(const OwnerGate &) = delete;
    OwnerGate &operator=(const OwnerGate &) = delete;

    void open(bool owns) { _promise->resolve(owns); }
    [[nodiscard]] async::SharedFuture<bool> future() const { return _promise->future(); }

private:
    std::shared_ptr<async::SharedPromise<bool>> _promise;
};

} // namespace

// Builds the body of screen.bind from the current state. Both _binding and _share must be set, and
// watchSessionId is added only when a viewer grant exists.
Json ScreenShareRuntime::role() const
{
    Json payload{{"protocolVersion", 1},
                 {"deviceId", _binding->deviceId.toStdString()},
                 {"entryAttemptId", _binding->entryAttemptId.toStdString()},
                 {"shareId", _share->id.toStdString()}};
    if (_viewerGrant) {
        payload["watchSessionId"] = _viewerGrant->viewerSession.id.toStdString();
    }
    return payload;
}

// Connects, sends screen.bind, applies the acknowledgement on the work queue and then starts
// renewals. Without a recovery scope this is a plain connect; with one, each await is followed by
// a check that the scope is still current. A pass that has gone stale returns quietly instead of
// throwing, so the caller cannot read a normal return as proof of a bind.
QCoro::Task<void> ScreenShareRuntime::connectAndBind(std::optional<RecoveryScope> recovery)
{
    const auto self = shared_from_this();
    const QString shareId = _share->id;
    const ScreenParticipantBinding binding = *_binding;
    const std::optional<QString> watchId =
        _viewerGrant ? std::optional<QString>(_viewerGrant->viewerSession.id) : std::nullopt;
    const std::weak_ptr<ScreenShareRuntime> weak = self;
    // Compares the live share, binding and watch session with the copies taken at the start, since
    // any of them may be replaced while this coroutine is suspended.
    const auto sameIdentity = [weak, shareId, binding, watchId] {
        const auto runtime = weak.lock();
        if (!runtime) {
            return false;
        }
        const std::optional<QString> ownWatch = runtime->_viewerGrant
            ? std::optional<QString>(runtime->_viewerGrant->viewerSession.id)
            : std::nullopt;
        return runtime->_share && runtime->_share->id == shareId && runtime->_binding == binding && ownWatch == watchId;
    };
    // A first connect counts as current as long as the runtime exists. A recovery also needs its
    // own revision, the same identity, time left before the deadline and a live lease.
    const std::function<bool()> recoveryCurrent = [weak, recovery, sameIdentity] {
        const auto runtime = weak.lock();
        if (!runtime) {
            return false;
        }
        if (!recovery) {
            return true;
        }
        return runtime->_recoveryRevision == recovery->revision && sameIdentity()
            && runtime->now() < recovery->deadline && runtime->leaseAlive();
    };

    // Created once and reused by later binds. It is in place before screen.bind goes out, and it
    // holds the runtime weakly so the subscription does not keep it alive.
    if (!_events) {
        _events = _signaling->listen([weak](const ScreenSignalingEvent &event) {
            if (const auto runtime = weak.lock()) {
                runtime->onEvent(event);
            }
        });
    }
    // A recovering viewer first asks the API whether its share is still the room's current one,
    // because binding to an ended or replaced share would be pointless.
    if (recovery && !isPublisher()) {
        auto currentTask = _api->current(_operation, _share->voiceRoomId);
        const auto current = co_await async::attempt(std::move(currentTask));
        if (_stopped || !recoveryCurrent()) {
            co_return;
        }
        const auto &found = current.value();
        if (!found || found->id != shareId || found->status == ScreenShareStatus::ended) {
            superseded();
        }
    }
    // Forgets the connect of the dropped socket, so that recovery does not take its old result for
    // a new connection.
    if (recovery) {
        _connect.reset();
    }
    auto connectTask = recovery ? prepareRecoverySignaling(*recovery) : awaitShared(prepareSignaling());
    const auto connected = co_await async::attempt(std::move(connectTask));
    // Staleness is tested before the result is opened: a failure that belongs to an abandoned pass
    // must not be raised as if it concerned the present one.
    if (_stopped || !recoveryCurrent()) {
        co_return;
    }
    connected.rethrowIfFailed();
    auto bindTask = _signaling->send(QStringLiteral("screen.bind"), role());
    const auto bound = co_await async::attempt(std::move(bindTask));
    if (_stopped || !recoveryCurrent()) {
        co_return;
    }
    const Json acknowledgement = bound.value();

    // A publisher's recovery bind re-applies its peers only once the whole bind went through.
    std::optional<OwnerGate> gate;
    std::function<bool()> boundOwnerCurrent;
    if (recovery && isPublisher()) {
        gate.emplace();
        // Unlike recoveryCurrent this has no recovery deadline, because the queued peers may be
        // applied after the window has closed. It asks for _bound instead, which a new recovery or
        // a failure clears.
        boundOwnerCurrent = [weak, recovery, sameIdentity] {
            const auto runtime = weak.lock();
            return runtime && !runtime->_stopped && runtime->_bound && runtime->_recoveryRevision == recovery->revision
                && sameIdentity() && runtime->leaseAlive();
        };
    }
    const std::optional<async::SharedFuture<bool>> gateOpened =
        gate ? std::optional<async::SharedFuture<bool>>(gate->future()) : std::nullopt;

    std::function<QCoro::Task<void>()> applyBind = [this, acknowledgement, recoveryCurrent, gateOpened,
                                                    boundOwnerCurrent]() -> QCoro::Task<void> {
        // The inner lambda captures nothing and takes its state as parameters, which are copied
        // into the coroutine frame. Captures would live in the closure and could be gone when the
        // coroutine resumes.
        return [](std::shared_ptr<ScreenShareRuntime> runtime, Json ack, std::function<bool()> current,
                  std::optional<async::SharedFuture<bool>> opened, std::function<bool()> owner) -> QCoro::Task<void> {
            if (!current()) {
                co_return;
            }
            const std::int64_t keyEpoch = screenInt(ack, "keyEpoch");
            // The key epoch may stay equal or grow, never go back: with _keyEpoch at 5, an
            // acknowledgement carrying 4 is refused before any state changes, while 5 or 6 goes
            // on.
            if (keyEpoch < runtime->_keyEpoch) {
                superseded();
            }
            runtime->_routeEpoch = screenInt(ack, "routeEpoch");
            if (screenHas(ack, "expiresAt")) {
                runtime->setDeadline(screenDate(ack, "expiresAt"));
            }
            runtime->_bound = true;
            runtime->observe(ScreenDiagnosticStage::bound);
            if (!runtime->isPublisher()) {
                runtime->_signalingInterrupted = false;
            }
            // With no gate, for a viewer or a first connect, the peers are applied within this
            // same work item, so connectAndBind waits for them.
            if (!opened) {
                auto applying = runtime->applyPeers(ack, current);
                co_await std::move(applying);
                co_return;
            }
            // The publisher's peers go into a separate work item. Awaiting the gate right here
            // would deadlock, since connectAndBind opens it only after the present item has
            // finished.
            runtime->queueWork([runtime, ack, opened, owner]() {
                return [](std::shared_ptr<ScreenShareRuntime> of, Json bindAck, async::SharedFuture<bool> gateFuture,
                          std::function<bool()> ownerCurrent) -> QCoro::Task<void> {
                    const bool owns = co_await gateFuture;
                    // Ownership is checked again after the gate, as a newer recovery may have
                    // begun between its opening and this resumption.
                    if (!owns || !ownerCurrent()) {
                        co_return;
                    }
                    auto applying = of->applyPeers(bindAck, ownerCurrent);
                    co_await std::move(applying);
                }(runtime, ack, *opened, owner);
            });
            auto advancing = runtime->advancePublisherKeyEpoch(keyEpoch);
            co_await std::move(advancing);
        }(shared_from_this(), acknowledgement, recoveryCurrent, gateOpened, boundOwnerCurrent);
    };
    const auto bindApplied = enqueueWork(std::move(applyBind));
    co_await bindApplied;
    if (_stopped || !recoveryCurrent()) {
        co_return;
    }
    startRenewals();
    // A viewer that had already reported its media as ready repeats that on the new bind.
    if (_viewerGrant && _mediaReady) {
        auto reaffirming = reaffirmMediaReady();
        co_await std::move(reaffirming);
        if (_stopped || !recoveryCurrent()) {
            co_return;
        }
    }
    // A recovered publisher announces its source again. The answer is handled like a renewal, so
    // it can move the lease deadline too.
    if (recovery && isPublisher()) {
        auto readyTask = _signaling->send(QStringLiteral("screen.source-ready"), Json::object());
        const auto ready = co_await async::attempt(std::move(readyTask));
        if (_stopped || !recoveryCurrent()) {
            co_return;
        }
        acceptRenewal(ready.value());
    }
    // The window stays open while fresh frames are still awaited or frame recovery is running,
    // because a working socket alone does not complete the recovery.
    if (!_awaitingFreshFrames && !_frameRecovery.running()) {
        closeRecoveryWindow();
    }
    _recovering = false;
    if (!_stopped && recoveryCurrent()) {
        ScreenRuntimeUpdate bound;
        bound.connected = true;
        // This can still be true although _recovering was just cleared: that flag covers the
        // signalling pass, while the update also reflects missing frames.
        bound.recovering = _awaitingFreshFrames || _frameRecovery.running();
        bound.mediaReady = _mediaReady;
        emitUpdate(std::move(bound));
    }
    // Opened last, once nothing above has failed. Each earlier way out leaves the answer to the
    // gate's destructor, which says no.
    if (gate) {
        gate->open(!_stopped && recoveryCurrent() && _bound);
    }
}

// Applies the assignments, then for a publisher the key rotation, then the buffered events. The
// current callback is asked again before each assignment and event, because each await can let a
// newer bind take over. Arguments are taken by value so that they outlive the caller's copies.
QCoro::Task<void> ScreenShareRuntime::applyPeers(Json acknowledgement, std::function<bool()> current)
{
    const auto self = shared_from_this();
    const Json &assignments = screenField(acknowledgement, "assignments");
    bool complete = true;
    if (assignments.is_array()) {
        // The size is checked before the loop, so an oversized list is rejected without applying
        // part of it.
        if (assignments.size() > maxViewers) {
            throw FormatError("Too many screen assignments.");
        }
        for (const Json &entry : assignments) {
            if (!current()) {
                complete = false;
                break;
            }
            auto applying = applyAssignment(ScreenRouteAssignment::fromJson(screenMap(entry)));
            co_await std::move(applying);
        }
    }
    if (complete && isPublisher() && screenField(acknowledgement, "peerBindings").is_array()) {
        // The acknowledgement's peer bindings are recast as a rotation message, so they pass
        // through the same rotate() step. The route epoch comes from the runtime, where the bind
        // stored it earlier.
        Json rotation{{"shareId", _share->id.toStdString()},
                      {"keyEpoch", screenInt(acknowledgement, "keyEpoch")},
                      {"routeEpoch", _routeEpoch},
                      {"viewers", screenField(acknowledgement, "peerBindings")}};
        auto rotating = rotate(std::move(rotation));
        co_await std::move(rotating);
    }
    if (!complete) {
        // A bind that stopped being current leaves what it buffered to the next bind.
        co_return;
    }
    // Takes the whole buffer and leaves an empty one, so events arriving during the awaits below
    // do not disturb the iteration.
    auto pending = std::exchange(_pendingEvents, {});
    // If the bind goes stale at index 2 of 4, events 0 and 1 are done, and 2 and 3 return to the
    // front of the buffer in their old order.
    for (std::size_t next = 0; next < pending.size(); ++next) {
        if (_stopped) {
            co_return;
        }
        if (!current()) {
            // Those not yet applied wait for the next bind, ahead of any buffered meanwhile.
            _pendingEvents.insert(_pendingEvents.begin(), std::make_move_iterator(pending.begin() + std::ptrdiff_t(next)),
                                  std::make_move_iterator(pending.end()));
            co_return;
        }
        // A buffered event that fails is dropped; the rest still apply.
        auto applying = applyQueuedViewerSignal(std::move(pending[next]));
        (void)co_await async::attempt(std::move(applying));
    }
}

// Connects for a recovery, trying again only when the server reports kRealtimeConnectionLimited.
// Other failures are rethrown at once, and a pass that has lost its claim ends in superseded().
QCoro::Task<void> ScreenShareRuntime::prepareRecoverySignaling(RecoveryScope recovery)
{
    const auto self = shared_from_this();
    const QString shareId = _share->id;
    const ScreenParticipantBinding binding = *_binding;
    const std::int64_t keyEpoch = _keyEpoch;
    const std::int64_t routeEpoch = _routeEpoch;
    // Stricter than the check in connectAndBind: a change of key or route epoch during the connect
    // also makes this pass stale.
    const auto current = [this, recovery, shareId, binding, keyEpoch, routeEpoch] {
        return !_stopped && _recovering && _recoveryRevision == recovery.revision && _share->id == shareId
            && _binding == binding && _keyEpoch == keyEpoch && _routeEpoch == routeEpoch && now() < recovery.deadline
            && leaseAlive();
    };
    for (int attempt = 0; attempt < maxRecoveryConnectAttempts; ++attempt) {
        if (!current()) {
            superseded();
        }
        const auto connect = prepareSignaling();
        // Remembered so that cancelRecoveryNamespacePreparation() can recognise and drop this
        // connect while it is still pending.
        _recoveryConnect = connect;
        const auto outcome = co_await async::attempt<ScreenSignalingException>(connect);
        // False when _connect was cleared or replaced during the await. The socket then no longer
        // belongs to this attempt, which must not disconnect it.
        const bool shared = _connect && _connect->sameAs(connect);
        // Keeps the record while the same connect is still in _connect, so a later cancel can tear
        // it down, and leaves alone a record that another attempt has written.
        const auto forgetRecoveryConnect = [this, &connect] {
            if (_recoveryConnect && _recoveryConnect->sameAs(connect) && !(_connect && _connect->sameAs(connect))) {
                _recoveryConnect.reset();
            }
        };
        if (outcome.succeeded()) {
            if (current() && shared) {
                co_return;
            }
            // The connect succeeded but the pass is no longer current, so its own socket is closed
            // rather than left open without a bind.
            if (shared) {
                _connect.reset();
                _signaling->disconnect();
            }
            forgetRecoveryConnect();
            superseded();
        }
        const ScreenSignalingException *failure = outcome.failure();
        if (failure && failure->code() == kRealtimeConnectionLimited && current() && shared) {
            _connect.reset();
            forgetRecoveryConnect();
            if (attempt == maxRecoveryConnectAttempts - 1) {
                outcome.rethrowIfFailed();
            }
            // The pause never runs past the deadline: on attempt 1 the backoff is 500 ms, but with
            // 300 ms left it sleeps 300 ms, and the check at the top of the loop then ends the
            // pass.
            const auto wait = std::min(recoveryConnectBackoff(attempt), until(now(), recovery.deadline));
            co_await _scheduler->sleep(wait);
            continue;
        }
        forgetRecoveryConnect();
        outcome.rethrowIfFailed();
    }
}

void ScreenShareRuntime::cancelRecoveryNamespacePreparation()
{
    // The record is emptied first, so a second call does nothing. The socket is closed only if
    // _connect is still the recovery's own connect.
    const auto connect = std::exchange(_recoveryConnect, std::nullopt);
    if (connect && _connect && _connect->sameAs(*connect)) {
        _connect.reset();
        _signaling->disconnect();
    }
}

// ---- session authority --------------------------------------------------------------------------

void ScreenShareRuntime::startRenewals()
{
    // Each bind starts the renewals again, so the earlier timer is cancelled to keep a single
    // chain of ticks.
    _renewTimer.cancel();
    // The configured period is held between 1 and 10 seconds: 500 becomes 1000 and 30000 becomes
    // 10000.
    const auto period = async::Millis(std::clamp<std::int64_t>(_config->renewAfterMs, 1000, 10000));
    // The function refers to itself only weakly, as a strong reference would form a cycle and
    // never be freed. The pending timer callback holds the strong one and passes it on at each
    // tick.
    auto tick = std::make_shared<std::function<void()>>();
    std::weak_ptr<ScreenShareRuntime> weak = weak_from_this();
    *tick = [weak, period, tickRef = std::weak_ptr<std::function<void()>>(tick)] {
        const auto runtime = weak.lock();
        const auto next = tickRef.lock();
        if (!runtime || !next || runtime->_stopped) {
            return;
        }
        // The next tick is armed before the renewal starts, so a slow answer does not stretch the
        // period. A tick that meets a running renewal is skipped by _renewing.
        runtime->_renewTimer = runtime->_scheduler->after(period, [next] { (*next)(); });
        async::spawn(runtime->renew());
    };
    _renewTimer = _scheduler->after(period, [tick] { (*tick)(); });
}

// Renews in three stages: the signalling request, acceptance of its answer, then the native side.
// The variable stage follows along, so an error is reported against the step that raised it.
QCoro::Task<void> ScreenShareRuntime::renew()
{
    const auto self = shared_from_this();
    if (_stopped || !_bound || _renewing) {
        co_return;
    }
    _renewing = true;
    auto renewTask = _signaling->send(QStringLiteral("screen.renew"), Json::object());
    const auto renewal = co_await async::attempt(std::move(renewTask));
    std::exception_ptr error;
    ScreenSourceStage stage = ScreenSourceStage::renewSignaling;
    if (_stopped) {
        _renewing = false;
        co_return;
    }
    if (renewal.failed()) {
        error = renewal.error();
    } else {
        stage = ScreenSourceStage::renewAcceptance;
        const auto accepted = async::attemptNow([&] { acceptRenewal(renewal.value()); });
        error = accepted.error();
        if (!error && _leaseDeadline && !_stopped) {
            stage = ScreenSourceStage::nativeRenew;
            auto renewingNative = renewNative();
            const auto renewedNative = co_await async::attempt(std::move(renewingNative));
            error = renewedNative.error();
        }
    }
    if (error) {
        if (!_stopped) {
            reportSource(stage, error);
        }
        // A superseded session or a disabled feature cannot be cured by reconnecting, so these
        // codes fail at once. Any other error starts a recovery, which returns immediately if one
        // is already running.
        const auto code = signalingCode(error);
        if (code && (*code == QLatin1String(kScreenShareSessionSuperseded) || *code == QLatin1String(kDisabled))) {
            fail(*code);
        } else {
            async::spawn(recover());
        }
    }
    _renewing = false;
}

// An answer without viewerSession only moves the deadline, if it carries one. An answer with it
// must name the granted watch session and this device, otherwise the session fails as superseded.
void ScreenShareRuntime::acceptRenewal(const Json &acknowledgement)
{
    if (_stopped) {
        return;
    }
    if (!screenHas(acknowledgement, "viewerSession")) {
        if (screenHas(acknowledgement, "expiresAt")) {
            setDeadline(screenDate(acknowledgement, "expiresAt"));
        }
        return;
    }
    const auto session = ScreenViewerSession::fromJson(screenField(acknowledgement, "viewerSession"));
    if (_viewerGrant && session.id == _viewerGrant->viewerSession.id && session.deviceId == _binding->deviceId) {
        setDeadline(session.expiresAt);
        return;
    }
    reportSource(ScreenSourceStage::renewAcceptance,
                 std::make_exception_ptr(ScreenSignalingException(kScreenShareSessionSuperseded)));
    fail(QString::fromLatin1(kScreenShareSessionSuperseded));
}

void ScreenShareRuntime::setDeadline(const QDateTime &time)
{
    // The stored time serves leaseAlive() and the recovery limit, while the timer fails the
    // session when it is reached. Each accepted renewal puts a later timer in place of the
    // previous one.
    _leaseDeadline = time;
    std::weak_ptr<ScreenShareRuntime> weak = weak_from_this();
    _leaseTimer = _scheduler->after(until(now(), time), [weak] {
        if (const auto runtime = weak.lock()) {
            runtime->fail(QString::fromLatin1(kScreenShareLeaseExpired));
        }
    });
}

void ScreenShareRuntime::openRecoveryWindow()
{
    // A window that is already open keeps its deadline, so repeated drops share it: a second drop
    // 4 s into the 10 s window leaves 6 s.
    if (!_recoveryDeadline) {
        _recoveryDeadline = now().addMSecs(recoveryWindow.count());
    }
    armRecoveryTimer();
}

// Runs one recovery pass under a fresh revision, bounded by the window and the lease. Raising the
// revision makes older passes stale at their next check, and clearing _bound holds back renewals
// until the new bind.
QCoro::Task<void> ScreenShareRuntime::recover()
{
    const auto self = shared_from_this();
    if (_stopped || _recovering) {
        co_return;
    }
    _recovering = true;
    const std::uint64_t revision = ++_recoveryRevision;
    _bound = false;
    ScreenRuntimeUpdate recovering;
    recovering.recovering = true;
    recovering.mediaReady = _mediaReady;
    emitUpdate(std::move(recovering));
    openRecoveryWindow();

    const QString shareId = _share->id;
    const ScreenParticipantBinding binding = *_binding;
    std::exception_ptr error;
    if (!_leaseDeadline) {
        error = std::make_exception_ptr(ScreenSignalingException(kScreenShareSessionSuperseded));
    } else {
        // The earlier limit wins: with 10 s of window but 4 s of lease left, the attempt gets 4 s.
        const QDateTime connectDeadline = std::min(*_recoveryDeadline, *_leaseDeadline);
        const auto left = until(now(), connectDeadline);
        if (left.count() <= 0) {
            error = screenTimeout("Screen recovery deadline");
        } else {
            const auto bindAttempt =
                async::withTimeout(*_scheduler, connectAndBind(RecoveryScope{revision, connectDeadline}), left);
            const auto bound = co_await async::attempt(bindAttempt);
            if (bound.failed()) {
                // connectAndBind also returns normally when it stops at the deadline, so a success
                // seen after that moment is turned into a time-out here.
                error = bound.error();
            } else if (!_stopped && _recoveryRevision == revision && _share->id == shareId && _binding == binding
                       && !(now() < connectDeadline)) {
                error = screenTimeout("Screen recovery deadline");
            }
        }
    }
    // Only the pass that still holds the revision may fail the session. The real cause goes to
    // reportSource, while the update carries kConnectionTimeout whatever went wrong.
    if (error && !_stopped && _recoveryRevision == revision) {
        reportSource(ScreenSourceStage::recovery, error);
        fail(QString::fromLatin1(kConnectionTimeout));
    }
    if (_recoveryRevision == revision) {
        _recoveryConnect.reset();
    }
}

void ScreenShareRuntime::fail(const QString &code)
{
    if (_stopped) {
        return;
    }
    observe(ScreenDiagnosticStage::failed, {{QStringLiteral("failureCode"), code}});
    // Both revisions move before anything is cancelled, so suspended work finds itself stale when
    // it resumes. The update goes out last, once the state is already consistent.
    ++_recoveryRevision;
    ++_viewerRevision;
    _bound = false;
    _mediaReadyAttempts.reset();
    cancelRecoveryNamespacePreparation();
    ScreenRuntimeUpdate failed;
    failed.errorCode = code;
    emitUpdate(std::move(failed));
}

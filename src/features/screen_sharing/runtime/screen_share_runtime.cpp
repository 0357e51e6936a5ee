#include "features/screen_sharing/runtime/screen_share_runtime.h"

#include "base/async/outcome.h"
#include "base/async/timeout.h"
#include "core/screen_sharing/screen_wire_readers.h"
#include "features/screen_sharing/domain/screen_share_ports.h"
#include "features/screen_sharing/domain/screen_signaling_exception.h"
#include "shared/json/json.h"

#include <algorithm>

namespace {

using namespace std::chrono_literals;

constexpr char kConnectionTimeout[] = "SCREEN_SHARE_CONNECTION_TIMEOUT";
constexpr char kMediaFailed[] = "SCREEN_SHARE_MEDIA_FAILED";
constexpr char kDisabled[] = "SCREEN_SHARE_DISABLED";

[[noreturn]] void superseded()
{
    throw ScreenSignalingException(kScreenShareSessionSuperseded);
}

async::Millis until(const QDateTime &from, const QDateTime &to)
{
    return async::Millis(std::max<qint64>(0, from.msecsTo(to)));
}

QCoro::Task<void> awaitShared(async::SharedFuture<void> future)
{
    co_await future;
}

// The code of a signalling failure, if the error is one.
std::optional<QString> signalingCode(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const ScreenSignalingException &failure) {
        return failure.codeText();
    } catch (...) {
        return std::nullopt;
    }
}

// Between a limited connect attempt and the next: 250 ms, 500 ms, then every second.
async::Millis recoveryConnectBackoff(int attempt)
{
    return attempt == 0 ? 250ms : attempt == 1 ? 500ms : 1000ms;
}

} // namespace

Json screenParticipantBindingJson(const ScreenParticipantBinding &binding)
{
    return Json{{"deviceId", binding.deviceId.toStdString()}, {"entryAttemptId", binding.entryAttemptId.toStdString()}};
}

std::shared_ptr<ScreenShareRuntime> ScreenShareRuntime::create(Dependencies dependencies)
{
    return std::shared_ptr<ScreenShareRuntime>(new ScreenShareRuntime(std::move(dependencies)));
}

ScreenShareRuntime::ScreenShareRuntime(Dependencies dependencies)
    : _api(std::move(dependencies.api)),
      _operation(std::move(dependencies.operation)),
      _signaling(std::move(dependencies.signaling)),
      _scheduler(std::move(dependencies.scheduler)),
      _onUpdate(std::move(dependencies.onUpdate)),
      _onDiagnostic(std::move(dependencies.onDiagnostic)),
      _onSourceDiagnostic(std::move(dependencies.onSourceDiagnostic))
{
}

ScreenShareRuntime::~ScreenShareRuntime()
{
    if (_mediaKey) {
        _mediaKey->wipe();
    }
}

// ---- start --------------------------------------------------------------------------------------

QCoro::Task<void> ScreenShareRuntime::publish(ScreenPublisherGrant grant, ScreenShareConfig config)
{
    const auto self = shared_from_this();
    _share = grant.share;
    _binding = grant.publisher;
    _config = config;
    observe(ScreenDiagnosticStage::source, {{QStringLiteral("surface"), ScreenDiagnosticEnum{QStringLiteral("unknown")}}});
    _keyEpoch = grant.keyEpoch;
    _routeEpoch = grant.routeEpoch;
    _mediaKey = newScreenMediaKey();
    setDeadline(grant.expiresAt);

    co_await connectAndBind(std::nullopt);
    if (_stopped) {
        co_return;
    }
    auto readyTask = _signaling->send(QStringLiteral("screen.source-ready"), Json::object());
    const auto ready = co_await async::attempt(std::move(readyTask));
    if (_stopped) {
        co_return;
    }
    acceptRenewal(ready.value());
    emitUpdate({.connected = true, .recovering = false, .mediaReady = true, .viewerCount = 0});
}

QCoro::Task<void> ScreenShareRuntime::watch(ScreenViewerGrant grant, ScreenParticipantBinding binding,
                                            ScreenShareConfig config)
{
    const auto self = shared_from_this();
    _share = grant.share;
    _viewerGrant = grant;
    observe(ScreenDiagnosticStage::authorized);
    _binding = binding;
    _config = config;
    _keyEpoch = grant.viewerSession.keyEpoch;
    _routeEpoch = grant.viewerSession.routeEpoch;
    _reservationDeadline = grant.viewerSession.reservationExpiresAt;
    setDeadline(grant.viewerSession.expiresAt);

    std::weak_ptr<ScreenShareRuntime> weak = self;
    _connectTimer = _scheduler->after(recoveryWindow, [weak] {
        if (const auto runtime = weak.lock()) {
            runtime->fail(QString::fromLatin1(kConnectionTimeout));
        }
    });
    if (_stopped) {
        co_return;
    }
    co_await connectAndBind(std::nullopt);
}

async::SharedFuture<void> ScreenShareRuntime::prepareSignaling()
{
    if (_stopped) {
        return async::SharedFuture<void>::failed(
            std::make_exception_ptr(ScreenSignalingException(kScreenShareSessionSuperseded)));
    }
    if (!_connect) {
        _connect = async::SharedFuture<void>::fromTask(_signaling->connect());
    }
    return *_connect;
}

// ---- the serial chain and inbound events ----------------------------------------------------------

async::SharedFuture<void> ScreenShareRuntime::enqueueWork(std::function<QCoro::Task<void>()> work)
{
    auto link = [](async::SharedFuture<void> previous, std::weak_ptr<ScreenShareRuntime> weak,
                   std::function<QCoro::Task<void>()> run) -> QCoro::Task<void> {
        co_await previous; // settles, never fails
        const auto self = weak.lock();
        if (!self || self->_stopped) {
            co_return;
        }
        co_await run();
    };
    auto future = async::SharedFuture<void>::fromTask(link(_work, weak_from_this(), std::move(work)));
    _work = future.whenSettled();
    return future;
}

void ScreenShareRuntime::queueWork(std::function<QCoro::Task<void>()> work)
{
    const auto future = enqueueWork(std::move(work));
    std::weak_ptr<ScreenShareRuntime> weak = weak_from_this();
    future.onSettled([weak, future] {
        const auto self = weak.lock();
        if (!self || self->_stopped || !future.hasFailed()) {
            return;
        }
        if (self->isPublisher()) {
            self->reportSource(ScreenSourceStage::queuedEvent, future.failure());
        }
        self->fail(signalingCode(future.failure()).value_or(QString::fromLatin1(kMediaFailed)));
    });
}

void ScreenShareRuntime::onEvent(const ScreenSignalingEvent &event)
{
    if (_stopped) {
        return;
    }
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
        }
        fail(QString::fromLatin1(kScreenShareSessionSuperseded));
        return;
    }
    if (!_bound) {
        if (_pendingEvents.size() >= maxPendingEvents) {
            fail(QString::fromLatin1(kScreenShareSignalInvalid));
            return;
        }
        _pendingEvents.push_back(event);
        return;
    }
    queueWork([this, event]() { return applyEvent(event); });
}

QCoro::Task<void> ScreenShareRuntime::applyEvent(ScreenSignalingEvent event)
{
    const auto self = shared_from_this();
    const Json &data = event.data;
    const Json &shareId = screenField(data, "shareId");
    if (!shareId.is_null() && (!shareId.is_string() || QString::fromStdString(shareId.get<std::string>()) != _share->id)) {
        co_return;
    }
    const QString &name = event.event;
    if (name == u"screen.state") {
        if (screenIntegerValue(screenField(data, "viewerCount"))) {
            const auto count = static_cast<int>(screenInt(data, "viewerCount", 0, 4));
            emitUpdate({.connected = false, .recovering = false, .mediaReady = false, .viewerCount = count});
        }
    } else if (name == u"screen.error") {
        const Json &code = screenField(data, "code");
        if (code.is_string() && code.get<std::string>() != kScreenRateLimited) {
            fail(QString::fromStdString(code.get<std::string>()));
        }
    } else if (name == u"screen.route-assigned") {
        auto applying = applyAssignment(ScreenRouteAssignment::fromJson(data));
        co_await std::move(applying);
    }
}

// ---- signalling session -------------------------------------------------------------------------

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

QCoro::Task<void> ScreenShareRuntime::connectAndBind(std::optional<RecoveryScope> recovery)
{
    const auto self = shared_from_this();
    const QString shareId = _share->id;
    const ScreenParticipantBinding binding = *_binding;
    const std::optional<QString> watchId =
        _viewerGrant ? std::optional<QString>(_viewerGrant->viewerSession.id) : std::nullopt;
    const auto recoveryCurrent = [this, recovery, shareId, binding, watchId] {
        if (!recovery) {
            return true;
        }
        const std::optional<QString> ownWatch =
            _viewerGrant ? std::optional<QString>(_viewerGrant->viewerSession.id) : std::nullopt;
        return _recoveryRevision == recovery->revision && _share && _share->id == shareId && _binding == binding
            && ownWatch == watchId && now() < recovery->deadline && leaseAlive();
    };

    if (!_events) {
        std::weak_ptr<ScreenShareRuntime> weak = self;
        _events = _signaling->listen([weak](const ScreenSignalingEvent &event) {
            if (const auto runtime = weak.lock()) {
                runtime->onEvent(event);
            }
        });
    }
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
    if (recovery) {
        _connect.reset();
    }
    auto connectTask = recovery ? prepareRecoverySignaling(*recovery) : awaitShared(prepareSignaling());
    const auto connected = co_await async::attempt(std::move(connectTask));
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

    std::function<QCoro::Task<void>()> applyBind = [this, acknowledgement, recoveryCurrent]() -> QCoro::Task<void> {
        if (!recoveryCurrent()) {
            co_return;
        }
        if (screenInt(acknowledgement, "keyEpoch") < _keyEpoch) {
            superseded();
        }
        _routeEpoch = screenInt(acknowledgement, "routeEpoch");
        if (screenHas(acknowledgement, "expiresAt")) {
            setDeadline(screenDate(acknowledgement, "expiresAt"));
        }
        _bound = true;
        observe(ScreenDiagnosticStage::bound);
        if (!isPublisher()) {
            _signalingInterrupted = false;
        }
        auto applying = applyPeers(acknowledgement, recoveryCurrent);
        co_await std::move(applying);
    };
    const auto bindApplied = enqueueWork(std::move(applyBind));
    co_await bindApplied;
    if (_stopped || !recoveryCurrent()) {
        co_return;
    }

    // Renewals run on their own timer from the bind on.
    _renewTimer.cancel();
    const auto period = async::Millis(std::clamp<std::int64_t>(_config->renewAfterMs, 1000, 10000));
    auto tick = std::make_shared<std::function<void()>>();
    std::weak_ptr<ScreenShareRuntime> weak = self;
    *tick = [weak, period, tickRef = std::weak_ptr<std::function<void()>>(tick)] {
        const auto runtime = weak.lock();
        const auto next = tickRef.lock();
        if (!runtime || !next || runtime->_stopped) {
            return;
        }
        runtime->_renewTimer = runtime->_scheduler->after(period, [next] { (*next)(); });
        async::spawn(runtime->renew());
    };
    _renewTimer = _scheduler->after(period, [tick] { (*tick)(); });

    if (recovery && isPublisher()) {
        auto readyTask = _signaling->send(QStringLiteral("screen.source-ready"), Json::object());
        const auto ready = co_await async::attempt(std::move(readyTask));
        if (_stopped || !recoveryCurrent()) {
            co_return;
        }
        acceptRenewal(ready.value());
    }
    _recoveryTimer.cancel();
    _recoveryDeadline.reset();
    _recovering = false;
    if (!_stopped && recoveryCurrent()) {
        emitUpdate({.connected = true, .recovering = false, .mediaReady = _mediaReady});
    }
}

QCoro::Task<void> ScreenShareRuntime::applyPeers(Json acknowledgement, std::function<bool()> current)
{
    const auto self = shared_from_this();
    const Json &assignments = screenField(acknowledgement, "assignments");
    if (assignments.is_array()) {
        if (assignments.size() > 4) {
            throw FormatError("Too many screen assignments.");
        }
        for (const Json &entry : assignments) {
            if (!current()) {
                co_return;
            }
            auto applying = applyAssignment(ScreenRouteAssignment::fromJson(screenMap(entry)));
            co_await std::move(applying);
        }
    }
    auto pending = std::exchange(_pendingEvents, {});
    for (auto &event : pending) {
        if (_stopped || !current()) {
            break;
        }
        // A buffered event that fails is dropped; the rest still apply.
        auto applying = applyEvent(std::move(event));
        (void)co_await async::attempt(std::move(applying));
    }
}

QCoro::Task<void> ScreenShareRuntime::prepareRecoverySignaling(RecoveryScope recovery)
{
    const auto self = shared_from_this();
    const QString shareId = _share->id;
    const ScreenParticipantBinding binding = *_binding;
    const std::int64_t keyEpoch = _keyEpoch;
    const std::int64_t routeEpoch = _routeEpoch;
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
        _recoveryConnect = connect;
        const auto outcome = co_await async::attempt<ScreenSignalingException>(connect);
        const bool shared = _connect && _connect->sameAs(connect);
        const auto forgetRecoveryConnect = [this, &connect] {
            if (_recoveryConnect && _recoveryConnect->sameAs(connect) && !(_connect && _connect->sameAs(connect))) {
                _recoveryConnect.reset();
            }
        };
        if (outcome.succeeded()) {
            if (current() && shared) {
                co_return;
            }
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
    const auto connect = std::exchange(_recoveryConnect, std::nullopt);
    if (connect && _connect && _connect->sameAs(*connect)) {
        _connect.reset();
        _signaling->disconnect();
    }
}

// ---- session authority --------------------------------------------------------------------------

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
    }
    if (error) {
        if (!_stopped) {
            reportSource(stage, error);
        }
        const auto code = signalingCode(error);
        if (code && (*code == u"SCREEN_SHARE_SESSION_SUPERSEDED" || *code == QLatin1String(kDisabled))) {
            fail(*code);
        } else {
            async::spawn(recover());
        }
    }
    _renewing = false;
}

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
    _leaseDeadline = time;
    std::weak_ptr<ScreenShareRuntime> weak = weak_from_this();
    _leaseTimer = _scheduler->after(until(now(), time), [weak] {
        if (const auto runtime = weak.lock()) {
            runtime->fail(QString::fromLatin1(kScreenShareLeaseExpired));
        }
    });
}

QCoro::Task<void> ScreenShareRuntime::recover()
{
    const auto self = shared_from_this();
    if (_stopped || _recovering) {
        co_return;
    }
    _recovering = true;
    const std::uint64_t revision = ++_recoveryRevision;
    _bound = false;
    emitUpdate({.connected = false, .recovering = true, .mediaReady = _mediaReady});
    if (!_recoveryDeadline) {
        _recoveryDeadline = now().addMSecs(recoveryWindow.count());
    }
    if (!_recoveryTimer.isActive()) {
        std::weak_ptr<ScreenShareRuntime> weak = self;
        _recoveryTimer = _scheduler->after(until(now(), *_recoveryDeadline), [weak] {
            if (const auto runtime = weak.lock()) {
                runtime->expireRecovery();
            }
        });
    }

    const QString shareId = _share->id;
    const ScreenParticipantBinding binding = *_binding;
    std::exception_ptr error;
    if (!_leaseDeadline) {
        error = std::make_exception_ptr(ScreenSignalingException(kScreenShareSessionSuperseded));
    } else {
        const QDateTime connectDeadline = std::min(*_recoveryDeadline, *_leaseDeadline);
        const auto left = until(now(), connectDeadline);
        if (left.count() <= 0) {
            error = std::make_exception_ptr(async::TimeoutError());
        } else {
            const auto bindAttempt = async::withTimeout(
                *_scheduler, connectAndBind(RecoveryScope{revision, connectDeadline}), left);
            const auto bound = co_await async::attempt(bindAttempt);
            if (bound.failed()) {
                error = bound.error();
            } else if (!_stopped && _recoveryRevision == revision && _share->id == shareId && _binding == binding
                       && !(now() < connectDeadline)) {
                error = std::make_exception_ptr(async::TimeoutError());
            }
        }
    }
    if (error && !_stopped && _recoveryRevision == revision) {
        reportSource(ScreenSourceStage::recovery, error);
        fail(QString::fromLatin1(kConnectionTimeout));
    }
    if (_recoveryRevision == revision) {
        _recoveryConnect.reset();
    }
}

void ScreenShareRuntime::expireRecovery()
{
    if (_stopped) {
        return;
    }
    reportSource(ScreenSourceStage::recoveryDeadline, std::make_exception_ptr(async::TimeoutError()));
    fail(QString::fromLatin1(kConnectionTimeout));
}

void ScreenShareRuntime::fail(const QString &code)
{
    if (_stopped) {
        return;
    }
    observe(ScreenDiagnosticStage::failed, {{QStringLiteral("failureCode"), code}});
    ++_recoveryRevision;
    ++_viewerRevision;
    _bound = false;
    cancelRecoveryNamespacePreparation();
    emitUpdate({.connected = false, .recovering = false, .mediaReady = false, .errorCode = code});
}

// ---- routes -------------------------------------------------------------------------------------

QCoro::Task<void> ScreenShareRuntime::applyAssignment(ScreenRouteAssignment assignment)
{
    if (_stopped || assignment.shareId != _share->id || assignment.voiceRoomId != _share->voiceRoomId) {
        co_return;
    }
    const QString &expectedPublisher = _viewerGrant ? _viewerGrant->publisherDeviceId : _binding->deviceId;
    if (assignment.videoCodec != _share->videoCodec || assignment.publisherDeviceId != expectedPublisher
        || (_viewerGrant
            && (assignment.viewerDeviceId != _binding->deviceId
                || assignment.watchSessionId != _viewerGrant->viewerSession.id))) {
        superseded();
    }
    if (!(now() < assignment.expiresAt)) {
        co_return;
    }
    const auto held = _assignments.find(assignment.watchSessionId);
    if (held != _assignments.end()) {
        if (assignment.routeEpoch < held->second.routeEpoch || assignment.keyEpoch < held->second.keyEpoch) {
            co_return;
        }
        if (assignment.routeEpoch == held->second.routeEpoch && !assignment.samePath(held->second)) {
            superseded();
        }
    }
    const bool advanced = held == _assignments.end() || held->second.routeEpoch < assignment.routeEpoch;
    if (_viewerGrant && advanced) {
        _routeEpoch = assignment.routeEpoch;
    }
    _assignments.insert_or_assign(assignment.watchSessionId, std::move(assignment));
}

// ---- stop ---------------------------------------------------------------------------------------

QCoro::Task<void> ScreenShareRuntime::stop()
{
    if (_stopped) {
        co_return;
    }
    const auto self = shared_from_this();
    ++_recoveryRevision;
    cancelRecoveryNamespacePreparation();
    _stopped = true;
    ++_viewerRevision;
    _recoveryDeadline.reset();
    _bound = false;
    _renewTimer.cancel();
    _leaseTimer.cancel();
    _recoveryTimer.cancel();
    _connectTimer.cancel();
    _pendingEvents.clear();
    _signaling->disconnect();
    if (_mediaKey) {
        _mediaKey->wipe();
        _mediaKey.reset();
    }
    _events.reset();
    _signaling->dispose();
}

// ---- diagnostics --------------------------------------------------------------------------------

void ScreenShareRuntime::observe(ScreenDiagnosticStage stage, ScreenDiagnosticDetails details)
{
    if (!_onDiagnostic) {
        return;
    }
    (void)async::attemptNow([&] {
        const ScreenRouteAssignment *assignment = nullptr;
        if (_viewerGrant) {
            const auto own = _assignments.find(_viewerGrant->viewerSession.id);
            assignment = own == _assignments.end() ? nullptr : &own->second;
        } else if (!_assignments.empty()) {
            assignment = &_assignments.begin()->second;
        }
        ScreenDiagnosticDetails merged{
            {QStringLiteral("bound"), _bound},
            {QStringLiteral("route"), assignment ? ScreenDiagnosticValue(ScreenDiagnosticEnum{
                                                      QString::fromLatin1(screenRouteWireValue(assignment->route))})
                                                : ScreenDiagnosticValue()},
            {QStringLiteral("routeEpoch"), assignment ? assignment->routeEpoch : _routeEpoch},
            {QStringLiteral("keyEpoch"), _keyEpoch},
        };
        for (auto &[key, value] : details) {
            merged.insert_or_assign(key, std::move(value));
        }
        _onDiagnostic(ScreenDiagnosticEvent(stage, std::move(merged)));
    });
}

void ScreenShareRuntime::reportSource(ScreenSourceStage stage, const std::exception_ptr &error)
{
    reportScreenSourceError(_onSourceDiagnostic, stage, error,
                            {.currentRouteEpoch = std::nullopt, .currentKeyEpoch = _keyEpoch, .bound = _bound});
}

void ScreenShareRuntime::emitUpdate(ScreenRuntimeUpdate update)
{
    if (_onUpdate) {
        _onUpdate(update);
    }
}

/*
 * Drives one mesh membership as a chain of coroutines that pause at service and agent calls. start
 * fetches the bootstrap, listens to the agent and sends mesh.start; a "ready" event then leads
 * through _event to _confirm, which gets a lease from the service and has _acceptLease carry it to
 * the agent. attachGrant and detachGrant pass their leases through the same _acceptLease, so
 * _grantVersion never falls. _stop raises _stopped before anything else, and the coroutines test
 * it again after a wait. start must come first: without a bootstrap attachGrant answers none and
 * detachGrant does nothing.
 */
#include "features/screen_sharing/runtime/native/screen_agent_mesh_runtime.h"

#include "base/async/timeout.h"
#include "base/log/safe_debug_log.h"
#include "core/screen_sharing/screen_wire_readers.h"
#include "shared/errors/state_error.h"
#include "shared/text/utf16.h"

#include <algorithm>

namespace {

// Accepts the prefix plus exactly 64 lower-case hex digits, 72 characters in all. Upper-case
// digits are refused; later checks compare keys as plain text, where case would count.
bool isNodeKey(const Json &value)
{
    if (!value.is_string()) {
        return false;
    }
    const std::string &key = value.get_ref<const std::string &>();
    static constexpr std::string_view prefix = "nodekey:";
    // The length is tested first, so the iterator offset below stays inside the string.
    if (key.size() != prefix.size() + 64 || key.compare(0, prefix.size(), prefix) != 0) {
        return false;
    }
    return std::all_of(key.begin() + static_cast<std::ptrdiff_t>(prefix.size()), key.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Best-effort calls to the service: their outcome changes nothing here.
template <typename T>
QCoro::Task<void> ignoreFailure(QCoro::Task<T> call)
{
    // attempt turns a failure into a value, so a spawned call ends quietly instead of throwing
    // where nobody waits for it.
    co_await async::attempt(std::move(call));
}

} // namespace

// The constructor is private, so make_shared cannot reach it. The object must be owned by a
// shared_ptr, as the coroutines call shared_from_this.
std::shared_ptr<ScreenAgentMeshRuntime> ScreenAgentMeshRuntime::create(Options options)
{
    return std::shared_ptr<ScreenAgentMeshRuntime>(new ScreenAgentMeshRuntime(std::move(options)));
}

ScreenAgentMeshRuntime::ScreenAgentMeshRuntime(Options options) : _options(std::move(options)) {}

ScreenAgentMeshRuntime::~ScreenAgentMeshRuntime() = default;

std::optional<QString> ScreenAgentMeshRuntime::bootstrapGrantId() const
{
    if (!_bootstrap || _bootstrap->grantId().isEmpty()) {
        return std::nullopt;
    }
    return _bootstrap->grantId();
}

// Turns a service time into the time handed to the agent and the timers. Without a clock there is
// no projection and the time passes unchanged.
QDateTime ScreenAgentMeshRuntime::_localDeadline(const QDateTime &time) const
{
    return _projection ? _projection->nativeDeadline(time) : time;
}

// One timer serves two limits in turn: the wait for "ready", then the wait for the first
// confirmation. The weak pointer keeps a pending timer from holding the runtime alive.
void ScreenAgentMeshRuntime::_restartStartTimer(async::Millis delay)
{
    std::weak_ptr<ScreenAgentMeshRuntime> weak = weak_from_this();
    _startTimer = _options.scheduler->after(delay, [weak] {
        if (auto self = weak.lock()) {
            async::spawn(self->stop());
        }
    });
}

QCoro::Task<void> ScreenAgentMeshRuntime::start()
{
    // Keeps the runtime alive across the waits; a member coroutine holds just a bare this pointer.
    auto self = shared_from_this();
    auto api = _options.api;
    ScreenMeshBootstrap bootstrap = co_await api->meshBootstrap(_options.operation, _options.deviceId, _options.grant);
    // stop may have run during the request, when there was no _bootstrap for it to give back. The
    // late one is therefore returned to the service here.
    if (_stopped) {
        bootstrap.dispose();
        if (!bootstrap.bootstrapId().isEmpty()) {
            async::spawn(ignoreFailure(api->stopMesh(_options.operation, _options.deviceId, bootstrap.bootstrapId())));
        }
        co_return;
    }
    if (!bootstrap.available()) {
        bootstrap.dispose();
        _notify(false); // no bootstrap is kept: every later attach answers none
        co_return;
    }
    _bootstrap = std::move(bootstrap);
    std::weak_ptr<ScreenAgentMeshRuntime> weak = self;
    // Listening starts before mesh.start is sent, as the agent may report a state before it
    // answers that request.
    _agentEvents = _options.agent->listen([weak](const Json &event) {
        if (auto runtime = weak.lock()) {
            runtime->_event(event);
        }
    });
    _restartStartTimer(startTimeout);

    // A coroutine lambda reads its captures from the closure, not from its own frame. This one is
    // a named local that outlives the wait below.
    const auto startNode = [self]() -> QCoro::Task<void> {
        if (self->_options.clock) {
            // Frozen once, before the first deadline is sent, so the start, the renewals and the
            // local timers convert times through the same projection.
            self->_projection = self->_options.clock->freeze();
        }
        Json params = Json::object();
        params["controlUrl"] = utf16::toUtf8(self->_bootstrap->controlUrl());
        params["authKey"] = utf16::toUtf8(self->_bootstrap->takeAuthKey());
        params["hostname"] = utf16::toUtf8(self->_bootstrap->hostname());
        params["leaseExpiresAt"] = screenIsoText(self->_localDeadline(self->_bootstrap->leaseExpiresAt()));
        params["grantVersion"] = self->_bootstrap->grantVersion();
        auto agent = self->_options.agent;
        const Json result = co_await agent->request(QStringLiteral("mesh.start"), std::move(params));
        if (self->_stopped) {
            co_return;
        }
        self->_meshGeneration = screenInt(result, "meshGeneration", 1, kScreenMaxSafeInteger);
        self->_grantVersion = self->_bootstrap->grantVersion();
        // States that came before the generation was known are replayed now, in order, and pass
        // the generation check like live ones. If one of them stops the runtime, _event ignores
        // the rest.
        auto pending = std::exchange(self->_pendingEvents, {});
        for (const Json &event : pending) {
            self->_event(event);
        }
    };
    // Covers a refused or failed mesh.start as well as an answer whose generation cannot be read.
    const auto started = co_await async::attempt(async::invokeTask(startNode));
    if (started.failed()) {
        co_await stop(); // the roles hear "not available" through their callbacks
    }
    // The optional stays filled after dispose: _holdsBootstrap, _confirm and _acceptLease still
    // read the bootstrap id from it. After a stop it is already empty.
    if (_bootstrap) {
        _bootstrap->dispose();
    }
}

void ScreenAgentMeshRuntime::_event(const Json &event)
{
    if (_stopped || event.value("event", std::string()) != "mesh.state") {
        return;
    }
    const auto dataAt = event.find("data");
    if (dataAt == event.end() || !dataAt->is_object()) {
        return;
    }
    const Json &data = *dataAt;
    // Without a generation the event cannot be matched yet, so it waits for the mesh.start answer.
    // At most four are kept; a fifth is dropped.
    if (!_meshGeneration) {
        if (_pendingEvents.size() < maxPendingEvents) {
            _pendingEvents.push_back(event);
        }
        return;
    }
    const auto generation = data.find("meshGeneration");
    // A state left over from an earlier node carries another generation and must not confirm or
    // stop this one.
    if (generation == data.end() || screenIntegerValue(*generation) != _meshGeneration) {
        return;
    }
    const std::string state = data.value("state", std::string());
    if (state == "ready") {
        const auto key = data.find("nodePublicKey");
        // The first valid key is fixed for the life of the runtime. A repeated "ready" with the
        // same key just confirms again; a malformed or different key ends the membership.
        if (key == data.end() || !isNodeKey(*key)
            || (_nodePublicKey && utf16::fromUtf8(key->get<std::string>()) != *_nodePublicKey)) {
            async::spawn(stop());
            return;
        }
        if (!_nodePublicKey) {
            if (!_bootstrap) {
                async::spawn(stop());
                return;
            }
            qint64 remainingMs = 0;
            // Anything thrown while the deadline is worked out counts as no time left, which leads
            // to the stop below.
            try {
                remainingMs = _options.scheduler->wallNow().msecsTo(_localDeadline(_bootstrap->leaseExpiresAt()));
            } catch (...) {
                remainingMs = 0;
            }
            if (remainingMs <= 0) {
                async::spawn(stop());
                return;
            }
            _nodePublicKey = utf16::fromUtf8(key->get<std::string>());
            // Replaces the start limit by the shorter of 5 s and the rest of the lease: with 3 s
            // left the confirmation gets 3 s, with 60 s left it gets 5 s.
            _restartStartTimer(std::min(async::Millis(remainingMs), confirmAfterReadyTimeout));
        }
        async::spawn(_confirm());
    } else if (state == "failed" || state == "stopped") {
        async::spawn(stop());
    }
}

QCoro::Task<void> ScreenAgentMeshRuntime::_confirm()
{
    auto self = shared_from_this();
    // _confirming keeps a repeated "ready" and the periodic timer from running two confirmations
    // at once; the later call is dropped, not queued.
    if (_stopped || _confirming || !_nodePublicKey || !_holdsBootstrap()) {
        co_return;
    }
    _confirming = true;
    // Noted before the request, since _confirmed may change during it, and the handling of a
    // failure depends on it.
    const bool firstConfirmation = !_confirmed;
    const auto confirmOnce = [self]() -> QCoro::Task<void> {
        auto api = self->_options.api;
        const ScreenMeshLease lease =
            co_await api->meshReady(self->_options.operation, self->_options.deviceId, self->_bootstrap->bootstrapId(),
                                    self->_options.grant.islandId(), *self->_nodePublicKey);
        if (self->_stopped) {
            co_return;
        }
        const bool accepted = co_await self->_acceptLease(lease);
        // A lease older than the one held is no failure. Nothing is confirmed by it, and before
        // the first confirmation the start timer keeps running.
        if (!accepted) {
            co_return;
        }
        // Without this the start timer would still fire and stop a mesh that is already confirmed.
        self->_startTimer.cancel();
        self->_confirmed = true;
        // Runs after each accepted confirmation, so callbacks hear true again about every 10 s and
        // must bear repeats.
        self->_notify(true);
        self->_ready.resolve(true);
    };
    const auto confirmed = co_await async::attempt(async::invokeTask(confirmOnce));
    _confirming = false;
    // A failed first confirmation ends the runtime. A later one leaves it running on the lease
    // accepted before, whose _leaseTimer still sets the limit.
    if (confirmed.failed() && firstConfirmation && !_confirmed) {
        co_await stop();
    } else if (confirmed.failed()) {
        safeDebugLog("screen-mesh-confirm", confirmed.error()); // the next confirmation tries again
    }
    // Once confirmed, the confirmation is repeated every 10 s.
    if (_confirmed && !_stopped && !_confirmTimer.isActive()) {
        std::weak_ptr<ScreenAgentMeshRuntime> weak = self;
        _confirmTimer = _options.scheduler->after(confirmPeriod, [weak] {
            if (auto runtime = weak.lock()) {
                // Cleared before the next round, so the isActive test at the end of _confirm finds
                // no timer and arms a new one.
                runtime->_confirmTimer.cancel();
                async::spawn(runtime->_confirm());
            }
        });
    }
}

// Passes a lease to the agent and makes it the current one. False means stopped or outdated; an
// identity that does not match throws, as does a failed mesh.renew. An equal version is accepted,
// so the same grant can bring a later expiry.
QCoro::Task<bool> ScreenAgentMeshRuntime::_acceptLease(ScreenMeshLease lease)
{
    auto self = shared_from_this();
    if (_stopped || lease.version < _grantVersion) {
        co_return false;
    }
    // The key test also covers _meshGeneration, which is read below without a check: _event stores
    // a key only after the generation is known.
    if (!_holdsBootstrap() || lease.id != _bootstrap->bootstrapId() || lease.deviceId != _options.deviceId
        || lease.islandId != _options.grant.islandId() || !_nodePublicKey || lease.nodePublicKey != *_nodePublicKey) {
        throw StateError("Mesh identity changed.");
    }
    const QDateTime deadline = _localDeadline(lease.expiresAt);
    Json params = Json::object();
    params["meshGeneration"] = *_meshGeneration;
    params["leaseExpiresAt"] = screenIsoText(deadline);
    params["grantVersion"] = lease.version;
    auto agent = _options.agent;
    co_await agent->request(QStringLiteral("mesh.renew"), std::move(params));
    // Tested again because leases can overlap. With version 3 held, 4 and 5 may both pass the
    // first test; if 5 is taken while 4 waits for the agent, 4 ends here and cannot bring back its
    // own deadline.
    if (_stopped || lease.version < _grantVersion) {
        co_return false; // a newer lease won while this one was on its way
    }
    _grantVersion = lease.version;
    std::weak_ptr<ScreenAgentMeshRuntime> weak = self;
    // A deadline already past gives 0 rather than a negative delay, so the timer stops the runtime
    // at once.
    const qint64 remaining = std::max<qint64>(0, _options.scheduler->wallNow().msecsTo(deadline));
    _leaseTimer = _options.scheduler->after(async::Millis(remaining), [weak] {
        if (auto runtime = weak.lock()) {
            async::spawn(runtime->stop());
        }
    });
    co_return true;
}

QCoro::Task<std::optional<QString>> ScreenAgentMeshRuntime::attachGrant(std::shared_ptr<ScreenShareApi> api,
                                                                        std::shared_ptr<ScreenShareOperation> operation,
                                                                        ScreenMeshRoleGrant grant,
                                                                        std::function<void(bool)> listener)
{
    auto self = shared_from_this();
    // The mesh belongs to one island, so a role of another one is turned away before any request.
    if (_stopped || !_holdsBootstrap() || grant.islandId() != _options.grant.islandId()) {
        co_return std::nullopt;
    }
    if (!_confirmed) {
        auto scheduler = _options.scheduler;
        // A timeout and a stop both end in none: _stop resolves _ready with false, so waiting
        // roles do not sit out the full 10 s.
        const auto ready = co_await async::attempt(async::withTimeout(*scheduler, _ready.future(), attachReadyWait));
        if (!ready.succeeded() || !ready.value()) {
            co_return std::nullopt;
        }
    }
    // The wait may have crossed a stop, which empties _bootstrap; the id below is read from it.
    if (_stopped || !_holdsBootstrap()) {
        co_return std::nullopt;
    }
    const QString bootstrapId = _bootstrap->bootstrapId();
    const ScreenMeshGrantAttachment attachment =
        co_await api->attachMeshGrant(operation, _options.deviceId, bootstrapId, grant);
    // The service attached the grant after the stop, so it is given back. The id was copied
    // beforehand because _bootstrap is gone by now.
    if (_stopped) {
        async::spawn(ignoreFailure(api->detachMeshGrant(operation, _options.deviceId, bootstrapId, attachment.grantId)));
        co_return std::nullopt;
    }
    // Registered before the lease goes to the agent, so a stop during that wait still reaches this
    // role through _notify.
    _listeners.emplace_back(attachment.grantId, listener);
    // The result is not needed: if a newer lease is already in force, the grant stays attached all
    // the same.
    co_await _acceptLease(attachment.meshLease);
    if (listener) {
        // Tells the new role the present state, as it may have missed the last _notify.
        listener(_confirmed);
    }
    co_return attachment.grantId;
}

QCoro::Task<void> ScreenAgentMeshRuntime::detachGrant(std::shared_ptr<ScreenShareApi> api,
                                                      std::shared_ptr<ScreenShareOperation> operation, QString grantId)
{
    auto self = shared_from_this();
    if (_stopped || !_holdsBootstrap()) {
        co_return;
    }
    if (grantId == _bootstrap->grantId()) {
        _ownerAttached = false; // the owner callback is not called any more
    }
    std::erase_if(_listeners, [&grantId](const auto &entry) { return entry.first == grantId; });
    const QString bootstrapId = _bootstrap->bootstrapId();
    // Runs in the background, so leaving does not wait for the service. The lambda has its own
    // copy of the bootstrap id, which stop may drop meanwhile.
    async::spawn(async::invokeTask([self, api, operation, bootstrapId, grantId]() -> QCoro::Task<void> {
        const auto detached = co_await async::attempt(
            api->detachMeshGrant(operation, self->_options.deviceId, bootstrapId, grantId));
        // A lease that comes back covers the remaining roles and is renewed on the agent; with
        // none left, _stopped is set and it is ignored.
        if (detached.succeeded() && detached.value() && !self->_stopped) {
            co_await async::attempt(self->_acceptLease(*detached.value()));
        }
    }));
    // The first role is counted by _ownerAttached, not in _listeners. If it leaves while one
    // further role stays, the list holds one entry and the mesh goes on.
    if (!_ownerAttached && _listeners.empty()) {
        co_await stop();
    }
}

QCoro::Task<void> ScreenAgentMeshRuntime::stop()
{
    auto self = shared_from_this();
    // Later callers wait for the stop already under way instead of sending mesh.stop twice.
    if (!_stopping) {
        _stopping = async::SharedFuture<void>::fromTask(_stop());
    }
    auto stopping = *_stopping;
    co_await stopping;
}

QCoro::Task<void> ScreenAgentMeshRuntime::_stop()
{
    auto self = shared_from_this();
    // Comes first, so neither a callback run below nor a coroutine that resumes later can start
    // new work.
    _stopped = true;
    _ready.resolve(false);
    _confirmed = false;
    _notify(false);
    _confirmTimer.cancel();
    _leaseTimer.cancel();
    _startTimer.cancel();
    // Moved out before the first wait, so _holdsBootstrap is false from here on while the id
    // remains at hand for stopMesh.
    std::optional<ScreenMeshBootstrap> bootstrap = std::exchange(_bootstrap, std::nullopt);
    if (bootstrap) {
        bootstrap->dispose();
    }
    _agentEvents.cancel();
    auto agent = _options.agent;
    // Limited to 2 s and its failure swallowed, so a silent agent cannot keep the service from
    // being told.
    co_await async::attempt(agent->request(QStringLiteral("mesh.stop"), Json::object(), stopTimeout));
    if (bootstrap && !bootstrap->bootstrapId().isEmpty()) {
        auto api = _options.api;
        async::spawn(ignoreFailure(api->stopMesh(_options.operation, _options.deviceId, bootstrap->bootstrapId())));
    }
}

void ScreenAgentMeshRuntime::_notify(bool available)
{
    const auto call = [available](const std::function<void(bool)> &callback) {
        if (!callback) {
            return;
        }
        // One callback that throws is logged and does not keep the others from hearing the change.
        try {
            callback(available);
        } catch (...) {
            safeDebugLogCurrentException("screen-mesh-listener");
        }
    };
    if (_ownerAttached) {
        call(_options.owner);
    }
    const auto listeners = _listeners; // a listener may detach itself
    for (const auto &entry : listeners) {
        call(entry.second);
    }
}

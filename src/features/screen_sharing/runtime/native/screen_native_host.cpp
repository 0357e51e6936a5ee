/*
 * Shares one screen-share agent among its holders and keeps the sessions opened on it. acquire
 * hands out counted leases, and the last one released stops the mesh and closes the agent.
 * attachSession opens a share's session or adds a role to it, and closing the resulting session
 * lease takes the role off again; both go through one chain so they do not interleave. Requests
 * are checked against the hosted session's generation and codec, and their deadlines are projected
 * when a clock is set. State is read again after a wait, because close() can drop the agent
 * meanwhile.
 */
#include "features/screen_sharing/runtime/native/screen_native_host.h"

#include "core/screen_share_agent/screen_share_agent_exception.h"
#include "core/screen_sharing/screen_wire_readers.h"
#include "features/screen_sharing/domain/screen_signaling_exception.h"
#include "features/screen_sharing/runtime/native/screen_native_failures.h"
#include "features/screen_sharing/runtime/native/screen_agent_mesh_runtime.h"
#include "features/screen_sharing/runtime/native/screen_native_text.h"
#include "shared/errors/state_error.h"
#include "shared/text/utf16.h"

using screen_native::text;

namespace {

// Methods whose generation and codec _request compares with the hosted session. Renewal is left
// out on purpose: ScreenNativeSessionLease::renew sends no videoCodec, so the codec comparison
// would turn every renewal into a superseded failure.
bool isSessionMethod(const QString &method)
{
    return method == QLatin1String(kAgentSessionOpen) || method == QLatin1String(kAgentSessionAttachRole)
        || method == QLatin1String(kAgentRouteApply);
}

// Methods that carry deadlines the agent must receive in projected form; with a clock set,
// _request refuses them when no matching session with a projection exists.
bool isProjectedMethod(const QString &method)
{
    return isSessionMethod(method) || method == QLatin1String(kAgentSessionRenew);
}

// A missing key gives nullopt, which never equals a generation, so callers can compare the result
// directly and treat absence as a mismatch.
std::optional<std::int64_t> integerOf(const Json &params, const char *key)
{
    const auto found = params.find(key);
    return found == params.end() ? std::nullopt : screenIntegerValue(*found);
}

std::string projected(const ScreenLeaseProjection &projection, const Json &map, std::string_view key)
{
    return screenIsoText(projection.nativeDeadline(screenDate(map, key)));
}

} // namespace

// Replaces the deadlines in params with projected ones and leaves the parameters of other methods
// as they are. A route has several deadlines, its own and one per edge; if projecting one of them
// throws, the whole call throws and no half-projected route comes out.
Json projectNativeLeaseParameters(const ScreenLeaseProjection &projection, const QString &method, Json params)
{
    if (method == QLatin1String(kAgentSessionOpen) || method == QLatin1String(kAgentSessionAttachRole)
        || method == QLatin1String(kAgentSessionRenew)) {
        params["leaseExpiresAt"] = projected(projection, params, "leaseExpiresAt");
    } else if (method == QLatin1String(kAgentRouteApply)) {
        params["expiresAt"] = projected(projection, params, "expiresAt");
        // The new array is built apart and stored after the loop, since given may refer into
        // params. A missing or non-array "edges" ends up as an empty array.
        Json edges = Json::array();
        const Json &given = screenField(params, "edges");
        if (given.is_array()) {
            for (const Json &edge : given) {
                Json copy = screenMap(edge);
                copy["leaseExpiresAt"] = projected(projection, copy, "leaseExpiresAt");
                edges.push_back(std::move(copy));
            }
        }
        params["edges"] = std::move(edges);
    }
    return params;
}

// Gives each device its own directory: "/data" and "d1" make "/data/screen-share/d1". The parts
// are joined as they stand, without normalising separators.
QString screenShareAgentStateDirectory(const QString &applicationSupportDirectory, const QString &deviceId)
{
    return applicationSupportDirectory + QStringLiteral("/screen-share/") + deviceId;
}

// The agent lease ---------------------------------------------------------------------------------

ScreenAgentLease::ScreenAgentLease(std::shared_ptr<ScreenNativeHost> host, std::shared_ptr<ScreenShareAgentPort> agent,
                                   QString deviceId)
    : _host(std::move(host)), _agent(std::move(agent)), _deviceId(std::move(deviceId))
{
}

// The second argument is ignored, because the host works out the state directory itself from the
// device id. A device other than the one this lease was acquired for is refused.
QCoro::Task<void> ScreenAgentLease::start(QString deviceId, QString)
{
    if (_closed || deviceId != _deviceId) {
        throw StateError("Screen role agent closed.");
    }
    // Local copies keep the host and agent alive in the coroutine frame, so nothing is read from
    // this lease after the wait, even if it was destroyed meanwhile.
    auto host = _host;
    auto agent = _agent;
    co_await host->_start(agent, deviceId);
}

// Passes no opening session, so the host looks the session up by the "shareId" in params and
// applies its generation, codec and deadline rules to it.
QCoro::Task<Json> ScreenAgentLease::request(QString method, Json params, async::Millis timeout)
{
    if (_closed) {
        throw StateError("Screen role agent closed.");
    }
    auto host = _host;
    auto agent = _agent;
    co_return co_await host->_request(agent, std::move(method), std::move(params), nullptr, timeout);
}

// Subscribes on the agent directly. The caller owns the returned subscription; close() on this
// lease does not touch it.
async::Subscription ScreenAgentLease::listen(std::function<void(const Json &event)> listener)
{
    return _agent->listen(std::move(listener));
}

QCoro::Task<void> ScreenAgentLease::close()
{
    if (_closed) {
        co_return;
    }
    // Set before the wait so that a second close returns at once and the host's lease count drops
    // only once per lease. That second caller does not wait for the release to finish.
    _closed = true;
    auto host = _host;
    auto agent = _agent;
    co_await host->_release(agent);
}

// The session lease -------------------------------------------------------------------------------

ScreenNativeSessionLease::ScreenNativeSessionLease(std::shared_ptr<ScreenNativeHost> host,
                                                   std::shared_ptr<ScreenShareAgentPort> agent, Identity identity)
    : _host(std::move(host)), _agent(std::move(agent)), _identity(std::move(identity))
{
}

Json ScreenNativeSessionLease::scope() const
{
    Json scope = Json::object();
    scope["shareId"] = text(_identity.shareId);
    scope["generation"] = _identity.generation;
    return scope;
}

// Checks that this lease still describes a live role: same agent, same session generation and
// codec, and the role still attached. Anything else counts as an expired lease. Returns the
// projection that applyRoute then uses for the route's deadlines.
std::optional<ScreenLeaseProjection> ScreenNativeSessionLease::_liveProjection() const
{
    const auto session = _host->hostedSession(_identity.shareId);
    if (_closed || _host->agent() != _agent || !session || session->generation != _identity.generation
        || session->videoCodec != _identity.videoCodec || !session->roles.contains(_identity.role)) {
        throwNativeLeaseExpired();
    }
    if (!_host->projectsLeases()) {
        return session->projection;
    }
    if (!session->projection) {
        throwNativeLeaseExpired();
    }
    // Called only for its exception: if the lease's own expiry can no longer be projected, the
    // lease is reported as expired.
    try {
        (void)session->projection->nativeDeadline(_identity.leaseExpiresAt);
    } catch (...) {
        throwNativeLeaseExpired();
    }
    return session->projection;
}

// Extends the lease on the agent. A closed lease ignores the call, and an earlier expiry than the
// current one is refused: with a lease until 12:00:30, renewing to 12:00:20 throws, while 12:00:30
// again is still sent.
QCoro::Task<void> ScreenNativeSessionLease::renew(QDateTime leaseExpiresAt)
{
    auto self = shared_from_this();
    if (_closed) {
        co_return;
    }
    if (leaseExpiresAt < _identity.leaseExpiresAt) {
        throwNativeLeaseExpired();
    }
    // Stored before the request is sent, so an applyRoute running during the wait is already
    // judged by the new expiry. It is not put back if the request fails.
    _identity.leaseExpiresAt = leaseExpiresAt;
    Json params = scope();
    params["role"] = text(_identity.role);
    params["entryAttemptId"] = text(_identity.entryAttemptId);
    if (_identity.relayLeaseId) {
        params["relayLeaseId"] = text(*_identity.relayLeaseId);
    }
    params["leaseExpiresAt"] = screenIsoText(leaseExpiresAt);
    auto host = _host;
    auto agent = _agent;
    co_await host->_request(agent, QString::fromLatin1(kAgentSessionRenew), std::move(params));
}

// Sends a route for this lease's role. Throws when the lease is dead or the parameters belong to
// another session, role, entry attempt or codec; returns false only when a deadline in the route
// has already passed, so callers can tell a stale route from a lost lease.
QCoro::Task<bool> ScreenNativeSessionLease::applyRoute(Json params)
{
    auto self = shared_from_this();
    const std::optional<ScreenLeaseProjection> projection = _liveProjection();
    // Strict comparison: a missing key or a value that is not a string counts as different.
    const auto textIs = [&params](const char *key, const QString &expected) {
        const auto found = params.find(key);
        return found != params.end() && found->is_string() && found->get<std::string>() == text(expected);
    };
    // Stays false when the codec cannot be read, so unreadable parameters end as superseded and
    // not as a parse error.
    bool sameCodec = false;
    try {
        sameCodec = screenVideoCodecFromJson(params) == _identity.videoCodec;
    } catch (...) {
    }
    if (!textIs("shareId", _identity.shareId) || integerOf(params, "generation") != _identity.generation
        || !textIs("role", _identity.role) || !textIs("entryAttemptId", _identity.entryAttemptId) || !sameCodec) {
        throwNativeSuperseded();
    }
    if (projection) {
        try {
            params = projectNativeLeaseParameters(*projection, QString::fromLatin1(kAgentRouteApply), std::move(params));
        } catch (const ScreenLeaseDateExpired &) {
            co_return false; // the route's own lease is already over
        }
    }
    // Goes straight to the agent, not through the host's _request, because the deadlines are
    // already projected above and _request would project them a second time.
    auto agent = _agent;
    co_await agent->request(QString::fromLatin1(kAgentRouteApply), std::move(params));
    co_return true;
}

// The first call starts the detach and later calls wait for the same result. _closed is set before
// that, so renewals and routes stop being sent while the detach is still queued; passing self
// keeps the lease alive until it is done.
QCoro::Task<void> ScreenNativeSessionLease::close()
{
    auto self = shared_from_this();
    if (!_closing) {
        _closed = true;
        auto host = _host;
        _closing = async::SharedFuture<void>::fromTask(host->_detachSession(self));
    }
    auto closing = *_closing;
    co_await closing;
}

// The host ----------------------------------------------------------------------------------------

std::shared_ptr<ScreenNativeHost> ScreenNativeHost::create(Dependencies dependencies)
{
    return std::shared_ptr<ScreenNativeHost>(new ScreenNativeHost(std::move(dependencies)));
}

ScreenNativeHost::ScreenNativeHost(Dependencies dependencies) : _dependencies(std::move(dependencies)) {}

QString ScreenNativeHost::stateDirectory(const QString &deviceId) const
{
    const QString root = _dependencies.applicationSupportDirectory ? _dependencies.applicationSupportDirectory()
                                                                   : QString();
    return screenShareAgentStateDirectory(root, deviceId);
}

std::shared_ptr<ScreenNativeHostedSession> ScreenNativeHost::hostedSession(const QString &shareId) const
{
    const auto found = _hostedSessions.find(shareId);
    return found == _hostedSessions.end() ? nullptr : found->second;
}

// Refuses while the previous agent is still closing or while the host belongs to another device.
// The agent is made on the first lease and shared afterwards: two calls for "d1" give two leases
// on one agent and a count of 2, and "d2" throws until that agent is dropped. The agent is not
// started here.
std::shared_ptr<ScreenAgentLease> ScreenNativeHost::acquire(const QString &deviceId)
{
    if ((_closingAgent && !_closingAgent->isReady()) || (_deviceId && *_deviceId != deviceId)) {
        throw StateError("Screen agent device changed.");
    }
    _deviceId = deviceId;
    if (!_agent) {
        _agent = _dependencies.agentFactory();
    }
    ++_leaseCount;
    return std::make_shared<ScreenAgentLease>(shared_from_this(), _agent, deviceId);
}

QCoro::Task<void> ScreenNativeHost::_start(std::shared_ptr<ScreenShareAgentPort> agent, QString deviceId)
{
    auto self = shared_from_this();
    if (agent != _agent) {
        throw StateError("Screen role agent closed.");
    }
    // The agent is started once, however many leases ask; later callers wait for the same result.
    // It is kept until the agent is dropped, so a new agent gets a start of its own.
    if (!_startResult) {
        const QString stateDir = stateDirectory(deviceId);
        _startResult = async::SharedFuture<void>::fromTask(agent->start(deviceId, stateDir));
    }
    auto started = *_startResult;
    co_await started;
}

// Checks and projects a request before handing it to the agent. opening is given by _attach for a
// session that is not in _hostedSessions yet; without it the lookup would find nothing and, with a
// clock, opening would fail as expired.
QCoro::Task<Json> ScreenNativeHost::_request(std::shared_ptr<ScreenShareAgentPort> agent, QString method, Json params,
                                             std::shared_ptr<ScreenNativeHostedSession> opening, async::Millis timeout)
{
    auto self = shared_from_this();
    std::shared_ptr<ScreenNativeHostedSession> session = opening;
    if (!session) {
        const auto shareId = params.find("shareId");
        if (shareId != params.end() && shareId->is_string()) {
            session = hostedSession(utf16::fromUtf8(shareId->get<std::string>()));
        }
    }
    // Stops requests made for an earlier session of the same share: generation 3 against a hosted
    // generation 4 is superseded and never reaches the agent. An unreadable codec counts as a
    // different one.
    if (session && isSessionMethod(method)) {
        bool sameCodec = false;
        try {
            sameCodec = screenVideoCodecFromJson(params) == session->videoCodec;
        } catch (...) {
        }
        if (integerOf(params, "generation") != session->generation || !sameCodec) {
            throwNativeSuperseded();
        }
    }
    // With a clock, deadlines must not go out unprojected, so a missing session, another
    // generation or an absent projection ends as an expired lease. This is also where a renewal's
    // generation gets checked.
    if (_dependencies.clock && isProjectedMethod(method)) {
        if (!session || integerOf(params, "generation") != session->generation || !session->projection) {
            throwNativeLeaseExpired();
        }
        params = projectNativeLeaseParameters(*session->projection, method, std::move(params));
    }
    co_return co_await agent->request(std::move(method), std::move(params), timeout);
}

QCoro::Task<std::shared_ptr<ScreenNativeSessionLease>> ScreenNativeHost::attachSession(
    bool audioEnabled, ScreenShareConfig config, QString deviceId, QString entryAttemptId, QDateTime leaseExpiresAt,
    QString islandId, QString role, QString shareId, ScreenVideoCodec videoCodec, QString voiceRoomId,
    std::optional<QString> relayLeaseId)
{
    auto self = shared_from_this();
    // A plain lambda that only returns the task: _attach takes its arguments by value into its own
    // frame, so the coroutine does not depend on these captures once it has been called.
    std::function<QCoro::Task<std::shared_ptr<ScreenNativeSessionLease>>()> attach =
        [self, audioEnabled, config = std::move(config), deviceId, entryAttemptId, leaseExpiresAt, islandId, role,
         shareId, videoCodec, voiceRoomId, relayLeaseId]() {
            return self->_attach(audioEnabled, config, deviceId, entryAttemptId, leaseExpiresAt, islandId, role, shareId,
                                 videoCodec, voiceRoomId, relayLeaseId);
        };
    // The same chain carries detaches. Otherwise two attaches for a new share could both find no
    // session and open it twice, or one could join a session that is just being closed.
    auto attached = _sessionChain.enqueue<std::shared_ptr<ScreenNativeSessionLease>>(std::move(attach));
    co_return co_await attached;
}

// Opens the share's session with this role when none is hosted, else adds the role to it. Needs an
// agent already acquired for the same device.
QCoro::Task<std::shared_ptr<ScreenNativeSessionLease>> ScreenNativeHost::_attach(
    bool audioEnabled, ScreenShareConfig config, QString deviceId, QString entryAttemptId, QDateTime leaseExpiresAt,
    QString islandId, QString role, QString shareId, ScreenVideoCodec videoCodec, QString voiceRoomId,
    std::optional<QString> relayLeaseId)
{
    auto self = shared_from_this();
    const auto agent = _agent;
    if (!agent || !_deviceId || *_deviceId != deviceId) {
        throw StateError("No owned native screen host.");
    }
    const bool relay = role == QLatin1String("relay");
    // The fields that opening a session and attaching to one have in common, built once and merged
    // into either request below.
    Json roleParams = Json::object();
    roleParams["videoCodec"] = screenVideoCodecWireValue(videoCodec);
    roleParams["role"] = text(role);
    roleParams["leaseExpiresAt"] = screenIsoText(leaseExpiresAt);
    roleParams["entryAttemptId"] = text(entryAttemptId);
    if (relayLeaseId) {
        roleParams["relayLeaseId"] = text(*relayLeaseId);
    }
    roleParams["assistanceOptIn"] = relay;

    std::shared_ptr<ScreenNativeHostedSession> session = hostedSession(shareId);
    if (!session) {
        auto opening = std::make_shared<ScreenNativeHostedSession>();
        // The counter runs across all shares and is not reset when an agent closes, so a reopened
        // share never reuses a number: if its first session was 1 and the next is 2, leases
        // holding 1 no longer match.
        opening->generation = ++_sessionGenerations;
        opening->audioEnabled = audioEnabled;
        opening->videoCodec = videoCodec;
        if (_dependencies.clock) {
            // Frozen once per session, so the deadlines of every role, renewal and route in it are
            // projected from the same reference.
            opening->projection = _dependencies.clock->freeze();
        }
        Json params = Json::object();
        params["shareId"] = text(shareId);
        params["generation"] = opening->generation;
        params["islandId"] = text(islandId);
        params["voiceRoomId"] = text(voiceRoomId);
        params["deviceId"] = text(deviceId);
        for (auto it = roleParams.begin(); it != roleParams.end(); ++it) {
            params[it.key()] = it.value();
        }
        params["audioEnabled"] = audioEnabled;
        params["assistance"] = relay;
        Json stunUrls = Json::array();
        for (const ScreenIceServer &server : config.iceServers) {
            for (const QString &url : server.urls) {
                stunUrls.push_back(text(url));
            }
        }
        params["stunUrls"] = std::move(stunUrls);
        co_await _request(agent, QString::fromLatin1(kAgentSessionOpen), std::move(params), opening);
        // close() may have dropped the agent during the wait. The session is recorded only after
        // the agent accepted it and is still the current one, so a failed open leaves nothing
        // behind in the map.
        if (_agent != agent) {
            throw StateError("No owned native screen host.");
        }
        _hostedSessions[shareId] = opening;
        session = opening;
    } else {
        if (session->videoCodec != videoCodec) {
            throwNativeSuperseded();
        }
        // A role can be held once per session, because roles is a set and _detach removes the role
        // by name.
        if (session->roles.contains(role)) {
            throw StateError("Native role is already attached.");
        }
        // Audio and STUN settings are not sent again: the session keeps those of the role that
        // opened it, and the values given for later roles have no effect.
        Json params = Json::object();
        params["shareId"] = text(shareId);
        params["generation"] = session->generation;
        for (auto it = roleParams.begin(); it != roleParams.end(); ++it) {
            params[it.key()] = it.value();
        }
        co_await _request(agent, QString::fromLatin1(kAgentSessionAttachRole), std::move(params));
        // Both can change during the wait, since close() does not go through the session chain.
        if (_agent != agent || hostedSession(shareId) != session) {
            throwNativeSuperseded();
        }
    }
    // Added only after the agent agreed. _liveProjection requires the role to be here, and _detach
    // closes the session when the set becomes empty.
    session->roles.insert(role);
    ScreenNativeSessionLease::Identity identity{shareId,           role, relayLeaseId, entryAttemptId,
                                                session->generation, session->videoCodec, leaseExpiresAt};
    co_return std::make_shared<ScreenNativeSessionLease>(self, agent, std::move(identity));
}

QCoro::Task<void> ScreenNativeHost::_detachSession(std::shared_ptr<ScreenNativeSessionLease> lease)
{
    auto self = shared_from_this();
    std::function<QCoro::Task<void>()> detach = [self, lease]() { return self->_detach(lease); };
    auto detached = _sessionChain.enqueue<void>(std::move(detach));
    co_await detached;
}

// Takes the lease's role off the agent's session and closes the session with its last role. With
// two roles attached, the first detach leaves the session hosted and the second one sends
// "session.close".
QCoro::Task<void> ScreenNativeHost::_detach(std::shared_ptr<ScreenNativeSessionLease> lease)
{
    auto self = shared_from_this();
    const auto agent = lease->agent();
    const auto session = hostedSession(lease->shareId());
    if (_agent != agent || !session || session->generation != lease->generation()) {
        co_return; // the session of this lease is gone already
    }
    Json params = lease->scope();
    params["role"] = text(lease->role());
    params["entryAttemptId"] = text(lease->entryAttemptId());
    if (lease->relayLeaseId()) {
        params["relayLeaseId"] = text(*lease->relayLeaseId());
    }
    // The failure is captured so that "session_closed" can be told from the rest. Other failures
    // are thrown on, and the role and session stay recorded.
    const auto detached = co_await async::attempt(_request(agent, QStringLiteral("session.detach-role"), params));
    if (detached.failed()) {
        if (screenShareAgentCodeOf(detached.error()) != "session_closed") {
            detached.rethrowIfFailed();
        }
        // The agent has already ended the session, so it is forgotten together with its remaining
        // roles. It is erased before the close request, so a failure there cannot leave a dead
        // session for a later attach to join.
        if (hostedSession(lease->shareId()) == session) {
            _hostedSessions.erase(lease->shareId());
        }
        co_await _request(agent, QStringLiteral("session.close"), lease->scope());
        co_return;
    }
    session->roles.remove(lease->role());
    if (session->roles.isEmpty()) {
        // Compared again after the wait, so that only this session is erased and not another one
        // recorded for the same share.
        if (hostedSession(lease->shareId()) == session) {
            _hostedSessions.erase(lease->shareId());
        }
        co_await _request(agent, QStringLiteral("session.close"), lease->scope());
    }
}

// Asks the agent for its status and looks for this lease's session with "sourceReady" exactly
// true. The generation must match too, so an entry for an earlier session of the share does not
// count. A missing or malformed list means not ready.
QCoro::Task<bool> ScreenNativeHost::sourceReady(std::shared_ptr<ScreenNativeSessionLease> lease)
{
    auto self = shared_from_this();
    auto agent = lease->agent();
    const Json status = co_await agent->request(QStringLiteral("agent.status"), Json::object());
    const auto sessions = status.find("sessions");
    if (sessions == status.end() || !sessions->is_array()) {
        co_return false;
    }
    for (const Json &entry : *sessions) {
        if (!entry.is_object()) {
            continue;
        }
        const auto shareId = entry.find("shareId");
        const auto ready = entry.find("sourceReady");
        if (shareId != entry.end() && *shareId == Json(text(lease->shareId()))
            && integerOf(entry, "generation") == lease->generation() && ready != entry.end() && *ready == Json(true)) {
            co_return true;
        }
    }
    co_return false;
}

// nullopt means that no session is hosted for the share, which differs from a session hosted
// without audio.
std::optional<bool> ScreenNativeHost::audioForShare(const QString &shareId) const
{
    const auto session = hostedSession(shareId);
    return session ? std::optional<bool>(session->audioEnabled) : std::nullopt;
}

QCoro::Task<std::shared_ptr<ScreenMeshRoleLease>> ScreenNativeHost::attachMesh(
    std::shared_ptr<ScreenShareApi> api, QString deviceId, ScreenMeshRoleGrant grant, std::function<void(bool)> onChange,
    std::shared_ptr<ScreenShareOperation> operation)
{
    auto self = shared_from_this();
    std::function<QCoro::Task<std::shared_ptr<ScreenMeshRoleLease>>()> attach =
        [self, api = std::move(api), deviceId, grant = std::move(grant), onChange = std::move(onChange),
         operation = std::move(operation)]() { return self->_attachMesh(api, deviceId, grant, onChange, operation); };
    // Mesh work has a chain of its own, so it does not queue behind session attaches. Running one
    // attach at a time keeps two grants from each creating a mesh runtime.
    auto attached = _meshChain.enqueue<std::shared_ptr<ScreenMeshRoleLease>>(std::move(attach));
    co_return co_await attached;
}

// Adds the grant to the running mesh, or starts a new mesh with it when there is none or the last
// one stopped. Returns null, without throwing, when the host has no agent for this device or the
// grant was not taken up.
QCoro::Task<std::shared_ptr<ScreenMeshRoleLease>> ScreenNativeHost::_attachMesh(
    std::shared_ptr<ScreenShareApi> api, QString deviceId, ScreenMeshRoleGrant grant, std::function<void(bool)> onChange,
    std::shared_ptr<ScreenShareOperation> operation)
{
    auto self = shared_from_this();
    if (!_agent || !_deviceId || *_deviceId != deviceId) {
        co_return std::shared_ptr<ScreenMeshRoleLease>();
    }
    if (auto mesh = _meshRuntime; mesh && !mesh->isStopped()) {
        const std::optional<QString> grantId = co_await mesh->attachGrant(api, operation, grant, onChange);
        if (!grantId) {
            co_return std::shared_ptr<ScreenMeshRoleLease>();
        }
        co_return std::make_shared<ScreenMeshRoleLease>(mesh, api, operation, *grantId);
    }
    auto mesh = ScreenAgentMeshRuntime::create({_agent, api, deviceId, grant, _dependencies.clock, onChange, operation,
                                                _dependencies.scheduler});
    // Stored before the start is awaited, so that close() or _closeUnused can find the mesh and
    // stop it while it is still starting. That is why isStopped is checked again afterwards.
    _meshRuntime = mesh;
    co_await mesh->start();
    if (const auto grantId = mesh->bootstrapGrantId(); grantId && !mesh->isStopped()) {
        co_return std::make_shared<ScreenMeshRoleLease>(mesh, api, operation, *grantId);
    }
    co_return std::shared_ptr<ScreenMeshRoleLease>();
}

QCoro::Task<void> ScreenNativeHost::_release(std::shared_ptr<ScreenShareAgentPort> agent)
{
    auto self = shared_from_this();
    if (agent != _agent) {
        co_return; // a lease of an agent that was replaced
    }
    // Only the last lease goes on to close the agent: a count of 2 drops to 1 and returns, and the
    // next release reaches 0.
    if (--_leaseCount > 0) {
        co_return;
    }
    if (_closingAgent) {
        auto closing = *_closingAgent;
        co_await closing;
        co_return;
    }
    // The close may end before fromTask returns (an agent that failed closes at once), so the
    // closing result is kept only while it is under way.
    auto closing = async::SharedFuture<void>::fromTask(_closeUnused(agent));
    if (!closing.isReady()) {
        _closingAgent = closing;
        // The callback holds the host weakly so that it does not prolong its life, and clears
        // _closingAgent only if it still holds this very close.
        std::weak_ptr<ScreenNativeHost> weak = self;
        closing.onSettled([weak, closing] {
            if (auto host = weak.lock(); host && host->_closingAgent && host->_closingAgent->sameAs(closing)) {
                host->_closingAgent.reset();
            }
        });
    }
    co_await closing;
}

// Closes the agent after its last lease. The mesh is stopped first because it works through this
// agent. A failure in one step does not skip the next, and the first failure is thrown once
// everything has been done.
QCoro::Task<void> ScreenNativeHost::_closeUnused(std::shared_ptr<ScreenShareAgentPort> agent)
{
    auto self = shared_from_this();
    // close() may have cleared the host during the waits and a new agent may be in place, so the
    // state is dropped only if it still belongs to this agent.
    auto forget = [self, agent] {
        if (self->_agent == agent) {
            self->_agent.reset();
            self->_hostedSessions.clear();
            self->_deviceId.reset();
            self->_startResult.reset();
        }
    };
    std::exception_ptr failure;
    if (auto mesh = std::exchange(_meshRuntime, nullptr)) {
        const auto stopped = co_await async::attempt(mesh->stop());
        failure = stopped.error();
    }
    const auto closed = co_await async::attempt(agent->close());
    // Runs before any failure is thrown, so that a failed close does not keep the host tied to the
    // old agent and device.
    forget();
    if (!failure) {
        failure = closed.error();
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

// Closes the agent whatever leases are still held. A failure to stop the mesh is dropped so that
// the agent is closed regardless; a failure of the agent's own close reaches the caller.
QCoro::Task<void> ScreenNativeHost::close()
{
    auto self = shared_from_this();
    _leaseCount = 0;
    // The state is cleared before the first wait. Leases released later then see a different agent
    // in _release and leave the count alone, and an attach still waiting finds the agent changed
    // and gives up.
    auto old = std::exchange(_agent, nullptr);
    _deviceId.reset();
    _startResult.reset();
    _hostedSessions.clear();
    if (auto mesh = std::exchange(_meshRuntime, nullptr)) {
        co_await async::attempt(mesh->stop());
    }
    if (old) {
        co_await old->close();
    }
}

/*
 * Drives one native scene surface through its life: load the page, keep its viewport in step, take
 * in its messages, and release it. attach waits for the transport, sends the load command and
 * opens the session only after real content was drawn; viewports queued earlier are sent then.
 * Page replies and events replace one shared diagnostics map, from which the snapshots and the
 * coordinate checks are computed. A failure or disposal turns off the mounted, attached or failed
 * flags that the coroutines test again after waiting, and ends in a release that can be repeated
 * until it is confirmed.
 */
#include "features/island_scene/scene_world/host/scene_world_native_session.h"

#include "base/async/outcome.h"
#include "features/island_scene/scene_world/assets/scene_world_renderer_digests.h"
#include "features/island_scene/scene_world/host/scene_world_host_protocol.h"
#include "features/island_scene/scene_world/host/scene_world_native_transport.h"
#include "shared/errors/state_error.h"
#include "shared/json/json.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double kAzimuth = 45;

bool finitePositive(const Json &value)
{
    return value.is_number() && std::isfinite(value.get<double>()) && value.get<double>() > 0;
}

// Absent or null means no ratio was given, while a value of another type becomes NaN, so that the
// range check in coordinateAspectMatches rejects it instead of treating it as absent.
std::optional<double> ratioOf(const Json &viewport)
{
    const auto it = viewport.find("devicePixelRatio");
    if (it == viewport.end() || it->is_null()) {
        return std::nullopt;
    }
    return it->is_number() ? std::optional<double>(it->get<double>()) : std::optional<double>(NAN);
}

// Counters never fail the snapshot: a missing key, a string or 2.5 gives 0, -4 is raised to 0, and
// 3000000000 is cut to 2147483647 so that the cast to int cannot overflow.
int integerOr0(const Json &map, const char *key)
{
    const auto it = map.find(key);
    if (it == map.end() || !it->is_number_integer()) {
        return 0;
    }
    return static_cast<int>(std::clamp<std::int64_t>(it->get<std::int64_t>(), 0, INT32_MAX));
}

// A text key: absent gives the fallback, another type breaks the snapshot.
std::optional<QString> textOf(const Json &map, const char *key)
{
    const auto it = map.find(key);
    if (it == map.end() || it->is_null()) {
        return std::nullopt;
    }
    // The throw leaves diagnostics() as well. attach wraps that call in attemptNow, so a wrongly
    // typed text there ends as an attach failure.
    if (!it->is_string()) {
        throw StateError(std::string("SCENE_NATIVE_DIAGNOSTICS_TYPE: ") + key);
    }
    return QString::fromStdString(it->get<std::string>());
}

std::optional<SceneWorldCssViewport> cssViewportOf(const Json &value)
{
    // The object must hold exactly the three keys below; a fourth key rejects it, just as a zero
    // or non-finite size does.
    if (!value.is_object() || value.size() != 3) {
        return std::nullopt;
    }
    for (const char *key : {"width", "height", "devicePixelRatio"}) {
        if (!value.contains(key) || !finitePositive(value[key])) {
            return std::nullopt;
        }
    }
    return SceneWorldCssViewport{value["width"].get<double>(), value["height"].get<double>(),
                                 value["devicePixelRatio"].get<double>()};
}

// The result points into the given map, so it must not be used after that map is replaced or the
// key removed.
const Json *objectAt(const Json &map, const char *key)
{
    const auto it = map.find(key);
    return it != map.end() && it->is_object() ? &*it : nullptr;
}

} // namespace

// Reads what the page says it can do. A null pointer or a non-object gives a default capability,
// which is how a failed read is recorded.
SceneWorldNativeAuthoringCapability SceneWorldNativeAuthoringCapability::decode(const Json *value)
{
    SceneWorldNativeAuthoringCapability capability;
    if (!value || !value->is_object()) {
        return capability;
    }
    // Only a JSON true counts; 1 or "true" does not switch a capability on.
    const auto exactlyTrue = [value](const char *key) {
        const auto it = value->find(key);
        return it != value->end() && it->is_boolean() && it->get<bool>();
    };
    const auto textIs = [value](const char *key, const QString &expected) {
        const auto it = value->find(key);
        return it != value->end() && it->is_string() && QString::fromStdString(it->get<std::string>()) == expected;
    };
    const auto version = value->find("protocolVersion");
    const bool versionOne = version != value->end() && version->is_number_integer() && version->get<std::int64_t>() == 1;
    // One mismatch is enough to turn this off: the version, both digests and the three flags must
    // agree, since the transitions depend on the exact renderer and compiler this build expects.
    capability.projectionTransitions = versionOne
                                       && textIs("rendererSha256", QString::fromLatin1(sceneWorldExpectedRendererSha256()))
                                       && textIs("compilerSha256", QString::fromLatin1(sceneWorldExpectedCompilerSha256()))
                                       && exactlyTrue("switchProjection") && exactlyTrue("cancelProjection")
                                       && exactlyTrue("releaseReceipts");
    // Depends on its own flag alone, so it can be on while the digests differ and
    // projectionTransitions is off.
    capability.terrainPreviewRetry = exactlyTrue("retryTerrainPreview");
    return capability;
}

SceneWorldNativeSession::SceneWorldNativeSession(async::Scheduler &scheduler, SceneWorldHostIdentity identity,
                                                 Callbacks callbacks, std::shared_ptr<const Json> projection,
                                                 QStringList screeningRoomIds)
    : _scheduler(&scheduler), _identity(std::move(identity)), _callbacks(std::move(callbacks)),
      _projection(std::move(projection)), _screeningRoomIds(std::move(screeningRoomIds)),
      _diagnostics(std::make_unique<Json>(Json::object()))
{
    _displayedProjection = _projection;
}

SceneWorldNativeSession::~SceneWorldNativeSession() = default;

// Sessions must be owned by a shared_ptr from the start, because the coroutines call
// shared_from_this to stay alive while they wait.
std::shared_ptr<SceneWorldNativeSession> SceneWorldNativeSession::create(async::Scheduler &scheduler,
                                                                         SceneWorldHostIdentity identity,
                                                                         Callbacks callbacks,
                                                                         std::shared_ptr<const Json> projection,
                                                                         QStringList screeningRoomIds)
{
    return std::shared_ptr<SceneWorldNativeSession>(new SceneWorldNativeSession(
        scheduler, std::move(identity), std::move(callbacks), std::move(projection), std::move(screeningRoomIds)));
}

const std::shared_ptr<SceneWorldHostProtocol> &SceneWorldNativeSession::commands()
{
    // Built on first use because weak_from_this is still empty inside the constructor. The
    // callback holds the session weakly, as the session owns the protocol and a strong pointer
    // would form a cycle; it gives no identity once the session is gone, unmounted or failed.
    if (!_commands) {
        std::weak_ptr<SceneWorldNativeSession> weak = weak_from_this();
        _commands = SceneWorldHostProtocol::create(*_scheduler, [weak]() -> std::optional<SceneWorldHostIdentity> {
            auto session = weak.lock();
            if (!session || !session->_mounted || session->_failed) {
                return std::nullopt;
            }
            return session->_identity;
        });
    }
    return _commands;
}

const Json &SceneWorldNativeSession::diagnosticsMap() const
{
    return *_diagnostics;
}

void SceneWorldNativeSession::_bump()
{
    ++_revision;
    Q_EMIT revisionChanged(_revision);
}

void SceneWorldNativeSession::_setDiagnostics(const Json &value)
{
    // An object replaces the whole map and is not merged, so keys missing from the new one are
    // gone. Other values leave the last map in place.
    if (value.is_object()) {
        *_diagnostics = value;
    }
}

std::optional<SceneWorldDiagnostics> SceneWorldNativeSession::diagnostics() const
{
    const Json &map = *_diagnostics;
    // The map starts as an empty object, so there is no snapshot before the first reply, event or
    // failure writes to it.
    if (map.empty()) {
        return std::nullopt;
    }
    SceneWorldDiagnostics d;
    if (const Json *actual = objectAt(map, "actualViewport")) {
        d.cssViewport = cssViewportOf(*actual);
    }
    d.loadRequest = _loadRequest;
    d.assetReadiness = textOf(map, "assetReadiness").value_or(QStringLiteral("loading"));
    d.contextState = textOf(map, "contextState").value_or(QStringLiteral("initializing"));
    d.requestCount = integerOr0(map, "requestCount");
    d.renderCount = integerOr0(map, "renderCount");
    d.drawCalls = integerOr0(map, "drawCalls");
    d.dirtyChunkCount = integerOr0(map, "dirtyChunkCount");
    d.instanceCount = integerOr0(map, "instanceCount");
    d.surfaceGeneration = _identity.surfaceGeneration;
    const auto ghost = map.find("hasPlacementGhost");
    d.hasPlacementGhost = ghost != map.end() && ghost->is_boolean() && ghost->get<bool>();
    // Read before the availability test, so a value of the wrong type throws even when the result
    // would be "legacy" anyway.
    const std::optional<QString> revision = textOf(map, "actualBuildingVisualRevision");
    d.actualBuildingVisualRevision = anchorsAvailable() && d.contextState == QLatin1String("ready")
                                         ? revision.value_or(QStringLiteral("legacy"))
                                         : QStringLiteral("legacy");
    d.buildingVisualFallback = textOf(map, "buildingVisualFallback");
    return d;
}

QCoro::Task<void> SceneWorldNativeSession::attach(std::shared_ptr<SceneWorldNativeTransport> transport,
                                                  std::shared_ptr<const Json> catalog,
                                                  std::shared_ptr<const Json> assetUrls)
{
    // The transport is stored before the first wait and marks the session as taken, so a second
    // attach returns here, even while the first is still loading.
    if (!_mounted || _transport || !transport) {
        co_return;
    }
    auto self = shared_from_this();
    _transport = transport;
    auto readied = co_await async::attempt(transport->ready());
    if (!_mounted) {
        co_return;
    }
    bool firstContent = false;
    std::optional<SceneWorldHostRequest> loadRequest;
    if (readied.succeeded()) {
        Json payload = Json::object();
        payload["projection"] = _projection ? *_projection : Json::object();
        payload["catalog"] = catalog ? *catalog : Json::object();
        Json ids = Json::array();
        for (const QString &id : _screeningRoomIds) {
            ids.push_back(id.toStdString());
        }
        payload["screeningRoomIds"] = std::move(ids);
        payload["assetUrls"] = assetUrls ? *assetUrls : Json::object();
        payload["ambient"] = false;
        const auto shared = std::make_shared<const Json>(std::move(payload));
        const SceneWorldHostIdentity identity = _identity;
        SceneWorldHostProtocol::Run run = [transport, shared, identity](SceneWorldHostRequest request)
            -> QCoro::Task<SceneWorldCommandReceipt> {
            Json reply = co_await transport->call(QStringLiteral("load"), identity, *shared, loadTimeout);
            co_return SceneWorldCommandReceipt{request, SceneWorldCommandStatus::completed,
                                               std::make_shared<const Json>(std::move(reply))};
        };
        auto loading = commands()->execute(_identity, SceneWorldHostOperation::load, run, loadTimeout);
        const SceneWorldCommandReceipt receipt = co_await std::move(loading);
        if (!_mounted) {
            co_return;
        }
        if (receipt.status == SceneWorldCommandStatus::completed && receipt.value && receipt.value->is_object()) {
            _setDiagnostics(*receipt.value);
            if (const Json *actual = objectAt(*receipt.value, "actualViewport")) {
                _actualViewport = std::make_unique<Json>(*actual);
            }
            // diagnostics() may throw on a badly typed text; attemptNow turns that into a missing
            // snapshot, which leaves firstContent false.
            const auto snapshot = async::attemptNow([this] { return diagnostics(); });
            if (snapshot.succeeded() && snapshot.value()) {
                const SceneWorldDiagnostics &d = *snapshot.value();
                // A completed load is not enough. A reply with both states "ready" but renderCount
                // 0 has drawn nothing yet, and the attach fails.
                firstContent = d.renderCount > 0 && d.assetReadiness == QLatin1String("ready")
                               && d.contextState == QLatin1String("ready");
            }
            loadRequest = receipt.request;
        }
    }
    if (!firstContent) {
        if (_mounted) {
            fail(QStringLiteral("SCENE_NATIVE_ATTACH_UNAVAILABLE"));
        }
        co_return;
    }
    // Must be set before the capability read, which returns at once on a session that is not
    // attached. From here on a queued viewport may also be sent.
    _attached = true;
    auto reading = refreshAuthoringCapability();
    co_await std::move(reading);
    // A page event or a failed viewport command may have been handled during the wait, so the
    // state is tested again before readiness is announced.
    if (!_mounted || _failed) {
        co_return;
    }
    // Stored before the snapshot is taken, because diagnostics() copies it and onReady should
    // receive it.
    _loadRequest = loadRequest;
    // Taken anew, since the diagnostics may have been replaced while the capability was read.
    const auto snapshot = async::attemptNow([this] { return diagnostics(); });
    if (snapshot.failed() || !snapshot.value()) {
        fail(QStringLiteral("SCENE_NATIVE_ATTACH_UNAVAILABLE"));
        co_return;
    }
    if (_callbacks.onReady) {
        _callbacks.onReady(*snapshot.value());
    }
    _bump();
    // Viewports requested before the attach were only queued; this sends the latest of them.
    _flushViewport();
}

void SceneWorldNativeSession::fail(const QString &code)
{
    if (!_mounted || _failed) {
        return;
    }
    // Set before anything else is called, so that an onFailure handler leading back into fail
    // returns at the guard and the failure is reported once.
    _failed = true;
    (*_diagnostics)["assetReadiness"] = "failed";
    (*_diagnostics)["contextState"] = "unavailable";
    commands()->retire();
    _attached = false;
    if (_callbacks.onFailure) {
        _callbacks.onFailure(code);
    }
    // Started after onFailure has returned. QCoro tasks run without being awaited, so the release
    // goes ahead and its receipt is dropped; a later disposeSurface joins it or tries again.
    auto releasing = disposeSurface();
    (void)releasing;
}

// Viewport queue.

void SceneWorldNativeSession::updateViewport(const Json &viewport)
{
    if (!_mounted || _failed || !viewport.is_object() || (_requestedViewport && *_requestedViewport == viewport)) {
        return;
    }
    // Keeps the request as it was given, apart from the composed form that is sent, so that a
    // resend can compose it again.
    _requestedViewport = std::make_unique<Json>(viewport);
    _queueViewport(_composeViewport(), false);
}

void SceneWorldNativeSession::updateScreeningRoomIds(QStringList ids)
{
    _screeningRoomIds = std::move(ids);
}

// Turns the requested viewport into the one sent: the azimuth is fixed whatever was asked, and
// zoom is held within 0.25 to 8. A zoom of 12 becomes 8, 0.1 becomes 0.25, and a missing or
// non-finite one becomes 1.
Json SceneWorldNativeSession::_composeViewport() const
{
    Json viewport = _requestedViewport ? *_requestedViewport : Json::object();
    viewport["azimuth"] = kAzimuth;
    const auto zoom = viewport.find("zoom");
    const double requested = zoom != viewport.end() && zoom->is_number() ? zoom->get<double>() : 1.0;
    viewport["zoom"] = std::clamp(std::isfinite(requested) ? requested : 1.0, 0.25, 8.0);
    viewport["immediate"] = true;
    return viewport;
}

void SceneWorldNativeSession::_queueViewport(const Json &viewport, bool force)
{
    if (!force) {
        // A waiting viewport is the one to compare with, and the last sent one counts only when
        // none waits. With A sent and B waiting, a request for A is therefore no duplicate: it
        // replaces B.
        if (_queuedViewport ? *_queuedViewport == viewport : (_sentViewport && *_sentViewport == viewport)) {
            return;
        }
    }
    // Only one viewport waits at a time; a newer one overwrites it, so intermediate sizes are
    // skipped.
    _queuedViewport = std::make_unique<Json>(viewport);
    _bump();
    if (_attached) {
        _flushViewport();
    }
}

void SceneWorldNativeSession::_flushViewport()
{
    if (_viewportDrain && !_viewportDrain->isReady()) {
        return; // the running drain takes the queued viewport
    }
    if (_mounted && _attached && _queuedViewport) {
        // A drain that ends without suspending clears the member before this assignment stores its
        // finished future. That is why users of the member test isReady as well as presence.
        _viewportDrain = async::SharedFuture<void>::fromTask(_drainViewport());
    }
}

QCoro::Task<void> SceneWorldNativeSession::_drainViewport()
{
    auto self = shared_from_this();
    while (_mounted && _attached && _queuedViewport) {
        const Json viewport = *_queuedViewport;
        // Emptied before the call, so a viewport requested during the wait lands in the queue and
        // the next pass of the loop sends it.
        _queuedViewport.reset();
        // Noted before sending; a different count after the reply means that a page event reported
        // a viewport in the meantime.
        const int reported = _reportedViewportCount;
        std::optional<Json> reply;
        if (_failed || !_transport) {
            fail(QStringLiteral("SCENE_NATIVE_VIEWPORT_UNAVAILABLE"));
            break;
        }
        ++_viewportCommands;
        auto sending = _transport->call(QStringLiteral("viewport"), _identity, viewport);
        auto outcome = co_await async::attempt(std::move(sending));
        if (!_mounted || _failed) {
            break;
        }
        if (outcome.failed()) {
            fail(QStringLiteral("SCENE_NATIVE_VIEWPORT_UNAVAILABLE"));
            break;
        }
        const Json &value = outcome.value();
        // Only an object reply marks the viewport as sent. A reply without actualViewport clears
        // the stored one, so an older size is not taken for the current one.
        if (value.is_object()) {
            _setDiagnostics(value);
            _sentViewport = std::make_unique<Json>(viewport);
            const Json *actual = objectAt(value, "actualViewport");
            _actualViewport = actual ? std::make_unique<Json>(*actual) : nullptr;
        }
        // The event's report wins over the reply. If the count went from 4 to 5 and the event said
        // 820 wide while the reply says 800, the diagnostics keep 820 and the request is queued
        // again, so the loop makes another pass.
        if (reported != _reportedViewportCount && _reportedViewport
            && (!_actualViewport || *_actualViewport != *_reportedViewport)) {
            (*_diagnostics)["actualViewport"] = *_reportedViewport;
            if (_requestedViewport) {
                _queuedViewport = std::make_unique<Json>(_composeViewport());
            }
        }
    }
    // Listeners of the bump see the drain ended: the page's coordinates may be stable again.
    _viewportDrain.reset();
    if (_mounted) {
        _bump();
    }
}

void SceneWorldNativeSession::_resendViewport()
{
    if (_mounted && !_failed && _requestedViewport) {
        // Forced, because the composed viewport usually equals the last sent one and would
        // otherwise be dropped as a duplicate.
        _queueViewport(_composeViewport(), true);
    }
}

// Tells whether the page's actual viewport has the shape of the one sent, so that coordinates
// carry over between them. With either one missing there is nothing to contradict and the answer
// is true.
bool SceneWorldNativeSession::coordinateAspectMatches(const Json *sent, const Json *actual)
{
    if (!sent || !actual) {
        return true;
    }
    const auto number = [](const Json &viewport, const char *key) {
        const auto it = viewport.find(key);
        return it != viewport.end() && finitePositive(*it) ? it->get<double>() : NAN;
    };
    const double w = number(*sent, "width");
    const double h = number(*sent, "height");
    const double w2 = number(*actual, "width");
    const double h2 = number(*actual, "height");
    if (std::isnan(w) || std::isnan(h) || std::isnan(w2) || std::isnan(h2)) {
        return false;
    }
    const std::optional<double> dpr = ratioOf(*sent);
    const std::optional<double> dpr2 = ratioOf(*actual);
    const auto validRatio = [](const std::optional<double> &r) {
        return !r || (std::isfinite(*r) && *r >= 0.25 && *r <= 8);
    };
    // A missing ratio is accepted at this point, but two given ratios must be equal, and each must
    // lie within 0.25 to 8. NaN fails the finite test.
    if (!validRatio(dpr) || !validRatio(dpr2) || (dpr && dpr2 && *dpr != *dpr2)) {
        return false;
    }
    // Scales the actual width to the sent height and allows one unit of difference. Sent 800x600
    // with actual 1600x1200 gives 1600 / 1200 * 600 = 800, a match.
    if (std::abs(w2 / h2 * h - w) <= 1) {
        return true;
    }
    if (!dpr || !dpr2 || *dpr != *dpr2) {
        return false;
    }
    // Second chance for a size rounded to whole device pixels, which can upset the aspect of a
    // flat view. Sent 1000x10.4 with actual 1000x10 at ratio 1 gives a width of 1040 above and
    // fails, but 10 is the rounding of 10.4 and lies within half a pixel, so it matches here.
    const double r = *dpr;
    return std::abs((w2 - w) * r) <= 0.501 && std::abs((h2 - h) * r) <= 0.501
           && std::abs(w2 * r - std::round(w * r)) <= 0.001 && std::abs(h2 * r - std::round(h * r)) <= 0.001;
}

bool SceneWorldNativeSession::coordinatesStable() const
{
    // A viewport waiting or on its way may still change the page's size.
    if (_queuedViewport || (_viewportDrain && !_viewportDrain->isReady())) {
        return false;
    }
    if (!coordinateAspectMatches(_sentViewport.get(), _actualViewport.get())) {
        return false;
    }
    if (!_actualViewport) {
        return true;
    }
    // An event can replace the diagnostics after the last viewport reply; until both name the same
    // viewport, coordinates are not stable.
    const Json *reported = objectAt(*_diagnostics, "actualViewport");
    return reported && *reported == *_actualViewport;
}

// One failing condition is enough, for example a queued viewport; diagnostics() then reports the
// "legacy" building revision until this holds again.
bool SceneWorldNativeSession::anchorsAvailable() const
{
    const auto context = _diagnostics->find("contextState");
    return _attached && _mounted && !_failed && !_inputBlocked && !_publicationPending && coordinatesStable()
           && !_awaitingView && context != _diagnostics->end()
           && context->is_string() && context->get<std::string>() == "ready";
}

// Authoring capability.

std::optional<SceneWorldNativeAuthoringCapability> SceneWorldNativeSession::authoringCapability() const
{
    // The stored capability is hidden, not cleared, when the session fails or is unmounted.
    return _mounted && !_failed && _attached ? _authoringCapability : std::nullopt;
}

QCoro::Task<void> SceneWorldNativeSession::refreshAuthoringCapability()
{
    if (!_mounted || _failed || !_attached) {
        co_return;
    }
    auto self = shared_from_this();
    // Callers that arrive during a read share it, and a finished read is replaced by a fresh one.
    if (!_capabilityRead || _capabilityRead->isReady()) {
        _capabilityRead = async::SharedFuture<void>::fromTask(_readAuthoringCapability());
    }
    // A copy of the future, since a later refresh may replace the member while this caller waits.
    const auto running = *_capabilityRead;
    co_await running;
}

QCoro::Task<void> SceneWorldNativeSession::_readAuthoringCapability()
{
    auto self = shared_from_this();
    const SceneWorldHostIdentity noted = _identity;
    std::optional<Json> reply;
    if (_transport && !_failed && _mounted) {
        auto reading = _transport->call(QStringLiteral("authoringCapabilities"), _identity, Json::object());
        auto outcome = co_await async::attempt(std::move(reading));
        if (outcome.succeeded()) {
            reply = outcome.value();
        }
    }
    // A result for an identity that changed during the wait is dropped. A failed call still gets
    // here with no reply and overwrites the earlier capability with the default one.
    if (_mounted && !_failed && _identity.matches(noted)) {
        _authoringCapability = SceneWorldNativeAuthoringCapability::decode(reply ? &*reply : nullptr);
        _bump();
    }
}

// Page events: the diagnostics they carry, the viewport they report, and the semantic events.

void SceneWorldNativeSession::receiveMessage(const Json &message)
{
    if (!_mounted || _failed || !message.is_object()) {
        return;
    }
    const auto type = message.find("type");
    // Publication messages branch off before the event's identity check below, so that check does
    // not cover them.
    if (type != message.end() && type->is_string() && type->get<std::string>() == "publication") {
        _observePublication(message);
        return;
    }
    if (type == message.end() || !type->is_string() || type->get<std::string>() != "event") {
        return;
    }
    const auto identity = message.find("identity");
    const Json *event = objectAt(message, "event");
    // Tested before the diagnostics are stored, so an event from another identity cannot alter
    // this session's state.
    if (identity == message.end() || !nativeSceneIdentityMatches(*identity, _identity) || !event) {
        return;
    }
    if (const Json *diagnostics = objectAt(message, "diagnostics")) {
        _setDiagnostics(*diagnostics);
    }
    if (const Json *actual = objectAt(*_diagnostics, "actualViewport")) {
        _reportedViewport = std::make_unique<Json>(*actual);
        ++_reportedViewportCount;
        const bool drainRunning = _viewportDrain && !_viewportDrain->isReady();
        // While a drain runs, it compares the reported viewport itself after its reply. Only an
        // idle session has to ask again here when the page's size moved away from the last
        // confirmed one.
        if (!drainRunning && !_queuedViewport && _actualViewport && *_actualViewport != *actual) {
            _resendViewport();
        }
    }
    // Comes last, so the diagnostics and viewport carried by the message are already stored when
    // the event is handled.
    _receiveEvent(*event);
}

// Command helpers.

QCoro::Task<Json> SceneWorldNativeSession::_call(QString wireName, Json payload)
{
    if (!_mounted || _failed || !_transport) {
        throw StateError("SCENE_NATIVE_UNAVAILABLE");
    }
    // The local copy keeps the transport alive across the wait, whatever happens to the member.
    auto transport = _transport;
    Json reply = co_await transport->call(std::move(wireName), _identity, std::move(payload));
    co_return reply;
}

// Wraps a page call as a protocol command: the reply passes through decode, or is kept as it is
// without one, and becomes the value of a completed receipt. Run holds the session weakly and
// throws if it has gone before the command starts.
QCoro::Task<SceneWorldCommandReceipt> SceneWorldNativeSession::_command(SceneWorldHostOperation operation,
                                                                       QString wireName, Json payload, Decode decode)
{
    auto self = shared_from_this();
    std::weak_ptr<SceneWorldNativeSession> weak = self;
    auto shared = std::make_shared<const Json>(std::move(payload));
    SceneWorldHostProtocol::Run run = [weak, wireName, shared, decode](SceneWorldHostRequest request)
        -> QCoro::Task<SceneWorldCommandReceipt> {
        auto session = weak.lock();
        if (!session) {
            throw StateError("SCENE_NATIVE_UNAVAILABLE");
        }
        Json reply = co_await session->_call(wireName, *shared);
        Json value = decode ? decode(reply) : std::move(reply);
        co_return SceneWorldCommandReceipt{request, SceneWorldCommandStatus::completed,
                                           std::make_shared<const Json>(std::move(value))};
    };
    auto running = commands()->execute(_identity, operation, std::move(run));
    co_return co_await std::move(running);
}

// A reply other than JSON true gives the value false, yet the receipt is still completed: a
// refusal by the page is not a failed command.
QCoro::Task<SceneWorldCommandReceipt> SceneWorldNativeSession::_bool(SceneWorldHostOperation operation,
                                                                    QString wireName, Json payload)
{
    return _command(operation, std::move(wireName), std::move(payload),
                    [](const Json &reply) { return Json(reply.is_boolean() && reply.get<bool>()); });
}

// Release.

QCoro::Task<SceneWorldDisposeReceipt> SceneWorldNativeSession::disposeSurface()
{
    auto self = shared_from_this();
    // Taken before the handler below may run: a release that ends at once, unconfirmed, is let go
    // by it straight away.
    std::optional<async::SharedFuture<SceneWorldDisposeReceipt>> running = _releasing;
    if (!running) {
        const auto release = async::SharedFuture<SceneWorldDisposeReceipt>::fromTask(_releaseSurface());
        _releasing = release;
        running = release;
        std::weak_ptr<SceneWorldNativeSession> weak = self;
        // An unconfirmed release is forgotten so that the next disposeSurface tries again, while a
        // confirmed one stays and answers later callers. The sameAs test keeps an old release from
        // clearing a newer one.
        release.onSettled([weak, release] {
            auto session = weak.lock();
            if (!session || !session->_releasing || !session->_releasing->sameAs(release)) {
                return;
            }
            if (release.hasFailed() || !release.result().confirmed()) {
                session->_releasing.reset();
            }
        });
    }
    auto outcome = co_await async::attempt(*running);
    // Callers get a receipt with both flags false in place of an exception.
    if (outcome.failed()) {
        co_return SceneWorldDisposeReceipt{_releaseRequest, false, false};
    }
    co_return outcome.value();
}

// May run several times. The request, the page detachment and the native release are each
// remembered in members, so a new try repeats only the steps that have not succeeded.
QCoro::Task<SceneWorldDisposeReceipt> SceneWorldNativeSession::_releaseSurface()
{
    auto self = shared_from_this();
    if (!_releaseRequest) {
        _releaseRequest = commands()->retireForRelease(_identity);
    }
    // Cleared before the first wait, so that a suspended attach or drain stops when it resumes.
    _mounted = false;
    _attached = false;
    _queuedViewport.reset();
    if (!_pageDetached && !_nativeReleased) {
        if (!_transport) {
            _pageDetached = true;
        } else {
            auto releasing = _transport->call(QStringLiteral("release"), _identity, Json::object());
            auto outcome = co_await async::attempt(std::move(releasing));
            if (outcome.succeeded()) {
                const Json &reply = outcome.value();
                const auto flag = [&reply](const char *key) {
                    const auto it = reply.is_object() ? reply.find(key) : reply.end();
                    return reply.is_object() && it != reply.end() && it->is_boolean() && it->get<bool>();
                };
                // Both answers are needed; with just one of them true, the next try sends
                // "release" again if the native side is not released either.
                _pageDetached = flag("detached") && flag("resourcesReleased");
            }
        }
    }
    // Runs after the page had its chance to let go, and also when that call failed, so an
    // unresponsive page does not hold up the native release.
    if (!_nativeReleased && _callbacks.onRetire) {
        auto retiring = async::invokeTask(_callbacks.onRetire);
        auto outcome = co_await async::attempt(std::move(retiring));
        if (outcome.succeeded()) {
            _nativeReleased = outcome.value();
        }
        if (_nativeReleased) {
            _callbacks.onRetire = nullptr; // never asked again; what it held may go
        }
    }
    // Closed only after the native release succeeded, because a further try may still need the
    // transport for the "release" call.
    if (_nativeReleased && _transport) {
        _transport->close();
    }
    co_return SceneWorldDisposeReceipt{_releaseRequest, _nativeReleased, _nativeReleased};
}

/*
 * Takes one scene page from preparation to native release. start creates the session and queues
 * _prepare, which loads assets and sets up the profile, environment and owner token; webViewShown
 * then creates the native view, _created connects the transport and loads the document, and
 * _loaded attaches the session. Failures on the way go to the session through _failSession, and
 * its onFailure callback ends in _failure. Since dispose or release can come during a wait, the
 * steps look at _disposed again after it. retireNative undoes the native parts and reports whether
 * that was confirmed.
 */
#include "features/island_scene/scene_world/host/scene_world_surface_state.h"

#include "base/async/outcome.h"
#include "base/async/timeout.h"
#include "base/log/safe_debug_log.h"
#include "features/island_scene/scene_world/assets/scene_world_native_assets.h"
#include "features/island_scene/scene_world/host/scene_world_native_session.h"
#include "features/island_scene/scene_world/host/scene_world_native_transport.h"
#include "shared/errors/state_error.h"
#include "shared/json/json.h"

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>

#include <algorithm>
#include <atomic>

namespace {

// The stage is the step that preparation was in when it threw. Asset loading and the owner
// reservation both run as generic, so they share the last code.
QString stageCode(SceneWorldNativePreparationStage stage)
{
    switch (stage) {
    case SceneWorldNativePreparationStage::windowsEnvironment:
        return QStringLiteral("SCENE_NATIVE_RUNTIME_INITIALIZATION_FAILED");
    case SceneWorldNativePreparationStage::windowsProfile:
        return QStringLiteral("SCENE_NATIVE_STORAGE_UNAVAILABLE");
    case SceneWorldNativePreparationStage::generic:
        break;
    }
    return QStringLiteral("SCENE_NATIVE_PLATFORM_UNAVAILABLE");
}

// A missing key or a value of another type counts as a mismatch and does not throw, so a malformed
// release answer reads as unconfirmed.
bool textAt(const Json &map, const char *key, const QString &expected)
{
    const auto it = map.find(key);
    return it != map.end() && it->is_string() && QString::fromStdString(it->get<std::string>()) == expected;
}

bool trueAt(const Json &map, const char *key)
{
    const auto it = map.find(key);
    return it != map.end() && it->is_boolean() && it->get<bool>();
}

} // namespace

// Joins a process-wide counter and 16 random numbers from 0 to 255 in decimal, without padding or
// separators: counter 3 with draws 12, 0 and 255 begins "3120255". The length therefore varies,
// and the parts cannot be read back.
QString SceneWorldSurfaceState::makeNativeId()
{
    static std::atomic<quint64> counter{0};
    QString id = QString::number(++counter);
    for (int i = 0; i < 16; ++i) {
        id += QString::number(QRandomGenerator::system()->bounded(256));
    }
    return id;
}

SceneWorldSurfaceState::SceneWorldSurfaceState(SceneWorldSurfaceConfig config, Dependencies dependencies)
    : _config(std::move(config)), _deps(std::move(dependencies))
{
}

SceneWorldSurfaceState::~SceneWorldSurfaceState() = default;

// The state has to be owned by a shared_ptr before start or webViewShown runs, as both take
// pointers to it from itself.
std::shared_ptr<SceneWorldSurfaceState> SceneWorldSurfaceState::create(SceneWorldSurfaceConfig config,
                                                                       Dependencies dependencies)
{
    return std::shared_ptr<SceneWorldSurfaceState>(new SceneWorldSurfaceState(std::move(config), std::move(dependencies)));
}

// Built from the current config, whereas the session keeps the identity it was given in start or
// has moved to since; updateConfig compares the two.
SceneWorldHostIdentity SceneWorldSurfaceState::identity() const
{
    return SceneWorldHostIdentity{_config.actorId,       _config.islandId,           _config.sceneVersion,
                                  _config.planRevision,  _config.contentHash,        _config.surfaceContentHash,
                                  _config.ownerRevision, _config.surfaceGeneration};
}

void SceneWorldSurfaceState::start()
{
    if (_started) {
        return;
    }
    _started = true;
    std::weak_ptr<SceneWorldSurfaceState> weak = weak_from_this();
    SceneWorldNativeSession::Callbacks callbacks;
    callbacks.onFailure = [weak](const QString &code) {
        if (auto s = weak.lock()) {
            s->_failure(code);
        }
    };
    callbacks.onReady = [weak](const SceneWorldDiagnostics &diagnostics) {
        auto s = weak.lock();
        if (!s) {
            return;
        }
        // Cancelled ahead of the disposed check, so that the timeout cannot fire once the page has
        // reported ready.
        s->_attachTimer.cancel();
        if (s->_disposed) {
            return;
        }
        s->_publishVisuals();
        if (s->_config.onReady) {
            s->_config.onReady(diagnostics);
        }
    };
    callbacks.onEvent = [weak](const SceneWorldSemanticEvent &event) {
        auto s = weak.lock();
        if (!s || s->_disposed) {
            return;
        }
        s->_publishVisuals();
        if (s->_config.onEvent) {
            s->_config.onEvent(event);
        }
    };
    // The native view outlives the widget until its release is confirmed: the session keeps this
    // state for that (and lets go of it once released).
    callbacks.onRetire = [self = shared_from_this()]() -> QCoro::Task<bool> {
        auto retiring = self->retireNative();
        co_return co_await std::move(retiring);
    };
    _session = SceneWorldNativeSession::create(*_deps.scheduler, identity(), std::move(callbacks), _config.projection,
                                               _config.screeningRoomIds);
    // What the page draws buildings with may change with every new state of the session.
    QObject::connect(_session.get(), &SceneWorldNativeSession::revisionChanged, _session.get(), [weak] {
        if (auto s = weak.lock()) {
            s->_publishVisuals();
        }
    });
    // The owner receives the session before preparation is queued, so it already holds the
    // controller when a preparation failure is reported.
    if (_config.onController) {
        _config.onController(_session);
    }
    // _preparing is set before the microtask is queued, so a release that comes in between still
    // finds something to wait for. The promise is resolved on every path, also when the state is
    // gone or preparation failed; otherwise _releaseNativeHost would wait forever.
    async::SharedPromise<void> preparing;
    _preparing = preparing.future();
    _deps.scheduler->microtask([weak, preparing]() mutable {
        auto s = weak.lock();
        if (!s) {
            preparing.resolve();
            return;
        }
        auto running = async::SharedFuture<void>::fromTask(s->_prepare());
        running.onSettled([preparing]() mutable { preparing.resolve(); });
    });
}

QCoro::Task<void> SceneWorldSurfaceState::_prepare()
{
    auto self = shared_from_this();
    // stage and stopped live in this coroutine's frame and are written through pointers by the
    // inner one, which works because this frame waits until the inner one has ended. stopped marks
    // an early end that needs no further report, in contrast to an exception.
    SceneWorldNativePreparationStage stage = SceneWorldNativePreparationStage::generic;
    bool stopped = false;
    auto outcome = co_await async::attempt([](std::shared_ptr<SceneWorldSurfaceState> s, SceneWorldNativePreparationStage *stage,
                                              bool *stopped) -> QCoro::Task<void> {
        if (!s->_config.actorId || s->_config.actorId->isEmpty() || s->_config.sceneVersion < 1) {
            throw StateError("SCENE_NATIVE_PLATFORM_UNAVAILABLE");
        }
        auto loading = s->_deps.loadAssets();
        const SceneWorldNativeAssets assets = co_await std::move(loading);
        if (s->_disposed) {
            *stopped = true;
            co_return;
        }
        s->_catalog = std::make_shared<const Json>(assets.catalog());
        s->_assetUrls = std::make_shared<const Json>(assets.assetUrlsJson());
        s->_assetsLoaded = true;
        if (s->_deps.host->runtimeVersion().isEmpty()) {
            *stopped = true;
            s->_failSession(QStringLiteral("SCENE_NATIVE_RUNTIME_MISSING"));
            co_return;
        }
        *stage = SceneWorldNativePreparationStage::windowsProfile;
        // The path is stored before the environment is created, so that a release can delete the
        // directory even when that creation fails.
        s->_profileDirectory = s->_deps.host->createProfileDirectory();
        *stage = SceneWorldNativePreparationStage::windowsEnvironment;
        auto environment = s->_deps.host->createEnvironment(s->_keepAliveId, *s->_profileDirectory);
        co_await std::move(environment);
        // Set only after creation succeeded, as _releaseNativeHost disposes an environment only
        // when this flag is set.
        s->_environment = true;
        *stage = SceneWorldNativePreparationStage::generic;
        s->_ownerToken = s->_deps.host->reserveNativeSceneOwner(s->_keepAliveId);
    }(self, &stage, &stopped));
    if (outcome.failed()) {
        if (!_disposed && _session && _session->isMounted()) {
            safeDebugLog("scene-world-surface", outcome.error());
            _failSession(stageCode(stage));
        }
        co_return;
    }
    // Disposal during the last wait leaves the environment and token in place; _releaseNativeHost,
    // which waits for preparation to end, gives them back.
    if (stopped || _disposed || !_session->isMounted()) {
        co_return;
    }
    std::weak_ptr<SceneWorldSurfaceState> weak = self;
    // One time limit covers view creation, document load and attach together. onReady, _failure,
    // dispose and the native release cancel it.
    _attachTimer = _deps.scheduler->after(attachTimeout, [weak] {
        if (auto s = weak.lock()) {
            s->_failSession(QStringLiteral("SCENE_NATIVE_ATTACH_TIMEOUT"));
        }
    });
    // Set before the rebuild, so that a view asking showsWebView while rebuilding already gets
    // true.
    _prepared = true;
    if (_deps.view) {
        _deps.view->rebuild();
    }
}

bool SceneWorldSurfaceState::showsWebView() const
{
    return _prepared && !_disposed && _assetsLoaded;
}

// Only the first call while the view may be shown creates it. _webViewBuilt is not cleared
// afterwards, even when creation fails, because the release reads it to decide whether the host
// has a scene to release.
void SceneWorldSurfaceState::webViewShown()
{
    if (!showsWebView() || _webViewBuilt) {
        return;
    }
    _webViewBuilt = true;
    std::weak_ptr<SceneWorldSurfaceState> weak = weak_from_this();
    SceneWorldWebViewEvents events;
    events.onCreationOutcome = [weak](const NativeSceneCreationOutcome &outcome) {
        auto s = weak.lock();
        // Outcomes for another owner token are ignored, so a report about a different view cannot
        // fail this session.
        if (s && !s->_disposed && outcome.sceneOwnerToken == s->_ownerToken
            && outcome.status != NativeSceneCreationStatus::initialized) {
            s->_failSession(QStringLiteral("SCENE_NATIVE_CREATION_UNAVAILABLE"));
        }
    };
    events.onProcessFailed = [weak](const NativeSceneProcessFailure &failure) {
        if (auto s = weak.lock()) {
            s->_processFailed(failure);
        }
    };
    events.onLoadStarted = [weak](const QString &url) {
        if (auto s = weak.lock()) {
            s->_documentLoadStarted(url);
        }
    };
    events.onLoadFinished = [weak](const QString &url, bool ok) {
        if (auto s = weak.lock()) {
            // The task is dropped and runs on by itself; _loaded holds its own shared pointer to
            // the state and handles its failures inside.
            auto loading = s->_loaded(url, ok);
            (void)loading;
        }
    };
    events.onRenderProcessGone = [weak] {
        if (auto s = weak.lock()) {
            s->_renderProcessGone();
        }
    };
    events.onMessage = [weak](const QString &message) {
        auto s = weak.lock();
        if (s && s->_transport) {
            s->_transport->receive(message);
        }
    };
    // The state is passed as a parameter and not captured: parameters are copied into the
    // coroutine frame, while captures would die with this local lambda when webViewShown returns,
    // with creation still pending.
    auto create = [](std::shared_ptr<SceneWorldSurfaceState> s, SceneWorldWebViewEvents events) -> QCoro::Task<void> {
        auto creating = s->_deps.host->createView(s->_keepAliveId, std::move(events));
        auto outcome = co_await async::attempt(std::move(creating));
        if (outcome.failed()) {
            if (!s->_disposed) {
                s->_failSession(QStringLiteral("SCENE_NATIVE_CREATION_UNAVAILABLE"));
            }
            co_return;
        }
        if (outcome.value().status == NativeSceneCreationStatus::initialized) {
            // Has to precede _created, whose _ownsNativeDocument check fails while the flag is
            // unset. Any other status is left to onCreationOutcome.
            s->_viewCreated = true;
            auto created = s->_created(outcome.value());
            co_await std::move(created);
        }
    };
    auto creating = create(shared_from_this(), std::move(events));
    (void)creating;
}

// The inner bootstrap ends in one of three ways: an exception becomes the bootstrap failure code,
// false means the session was already failed or is no longer current, and true lets the document
// load. Loading comes last because _loaded ignores a finished document while there is no
// transport.
QCoro::Task<void> SceneWorldSurfaceState::_created(NativeSceneCreationOutcome outcome)
{
    auto self = shared_from_this();
    if (_disposed || !_session->isMounted()) {
        co_return;
    }
    const QString keepAlive = _keepAliveId;
    auto bootstrap = [](std::shared_ptr<SceneWorldSurfaceState> s, NativeSceneCreationOutcome outcome) -> QCoro::Task<bool> {
        // The reserved token, the token of the host's current view and the token in the outcome
        // must all agree, or this view was created for another owner.
        if (!s->_ownerToken || s->_deps.host->viewOwnerToken(s->_keepAliveId) != *s->_ownerToken
            || outcome.sceneOwnerToken != s->_ownerToken) {
            throw StateError("SCENE_NATIVE_BIRTH_MISMATCH");
        }
        s->_deps.host->retainSceneRepliesUntilRelease(s->_keepAliveId, *s->_ownerToken);
        auto snapshotting = s->_deps.host->processFailureSnapshot(s->_keepAliveId, *s->_ownerToken);
        const std::optional<NativeSceneProcessFailure> failure =
            co_await async::withTimeout(*s->_deps.scheduler, std::move(snapshotting), processSnapshotTimeout);
        // Checked again because the view may have been unmounted, disposed or given to another
        // owner while the snapshot was awaited.
        if (s->_disposed || !s->_session->isMounted() || !s->_ownsNativeDocument()) {
            co_return false;
        }
        if (failure) {
            s->_failSession(QStringLiteral("SCENE_NATIVE_PROCESS_EXITED"));
            co_return false;
        }
        std::weak_ptr<SceneWorldSurfaceState> weak = s;
        // The transport's message callback holds the session weakly. A strong pointer would close
        // a ring, since this state holds the transport and the session's onRetire callback holds
        // this state.
        std::weak_ptr<SceneWorldNativeSession> session = s->_session;
        std::shared_ptr<SceneWorldWebHost> host = s->_deps.host;
        const QString keepAlive = s->_keepAliveId;
        s->_transport = SceneWorldNativeTransport::forHost(
            *s->_deps.scheduler, *s->_ownerToken, keepAlive,
            [host, keepAlive](QString source) { return host->evaluate(keepAlive, std::move(source)); },
            [session](const Json &message) {
                if (auto live = session.lock()) {
                    live->receiveMessage(message);
                }
            });
        co_return !s->_disposed;
    };
    auto outcomeOf = co_await async::attempt(bootstrap(self, std::move(outcome)));
    if (outcomeOf.failed()) {
        if (!_disposed) {
            safeDebugLog("scene-world-surface", outcomeOf.error());
            _failSession(QStringLiteral("SCENE_NATIVE_BOOTSTRAP_UNAVAILABLE"));
        }
        co_return;
    }
    if (outcomeOf.value()) {
        if (_deps.view) {
            _deps.view->nativeViewCreated(keepAlive);
        }
        _deps.host->load(keepAlive, _deps.originRoot);
    }
}

// Acts on the first finish of the origin root only; other addresses and repeated finishes are
// ignored. The comparison is exact, so even a differing trailing slash makes it another document.
QCoro::Task<void> SceneWorldSurfaceState::_loaded(QString url, bool ok)
{
    auto self = shared_from_this();
    if (_disposed || _documentBootstrapped || url != _deps.originRoot || !_ownsNativeDocument() || !_transport) {
        co_return;
    }
    if (!ok) {
        _failSession(QStringLiteral("SCENE_NATIVE_DOCUMENT_UNAVAILABLE"));
        co_return;
    }
    // Set before the first wait, so that a second finish arriving during initialize is dropped and
    // a new start of the same document is seen as a reload.
    _documentBootstrapped = true;
    auto initializing = _transport->initialize();
    auto initialized = co_await async::attempt(std::move(initializing));
    if (_disposed) {
        co_return;
    }
    if (initialized.failed()) {
        _failSession(QStringLiteral("SCENE_NATIVE_BOOTSTRAP_UNAVAILABLE"));
        co_return;
    }
    // attach is begun but not yet awaited when the viewport is sent, so the session gets one while
    // attaching; the call at the end sends the state as it is by then.
    auto attaching = _session->attach(_transport, _catalog, _assetUrls);
    _viewport();
    auto attached = co_await async::attempt(std::move(attaching));
    if (attached.failed() && !_disposed) {
        _failSession(QStringLiteral("SCENE_NATIVE_BOOTSTRAP_UNAVAILABLE"));
        co_return;
    }
    _viewport();
}

// A start before the document was bootstrapped is the normal first load. One after it means that
// the page the session attached to is being replaced, which ends the session.
void SceneWorldSurfaceState::_documentLoadStarted(const QString &url)
{
    if (_documentBootstrapped && url == _deps.originRoot && _ownsNativeDocument()) {
        _failSession(QStringLiteral("SCENE_NATIVE_DOCUMENT_RELOADED"));
    }
}

void SceneWorldSurfaceState::_renderProcessGone()
{
    if (_ownsNativeDocument()) {
        _failSession(QStringLiteral("SCENE_NATIVE_RENDER_PROCESS_GONE"));
    }
}

// Acts on failure kinds 0 and 1 only, and only when both the report and the host's current view
// carry this state's token. In contrast to _ownsNativeDocument, it does not need the widget to be
// mounted.
void SceneWorldSurfaceState::_processFailed(const NativeSceneProcessFailure &failure)
{
    if (!_disposed && _session && _session->isMounted() && (failure.processFailedKind == 0 || failure.processFailedKind == 1)
        && _ownerToken && failure.sceneOwnerToken == *_ownerToken && _viewCreated
        && _deps.host->viewOwnerToken(_keepAliveId) == *_ownerToken) {
        _failSession(QStringLiteral("SCENE_NATIVE_PROCESS_EXITED"));
    }
}

bool SceneWorldSurfaceState::_ownsNativeDocument() const
{
    const bool mounted = _deps.view && _deps.view->isViewMounted();
    if (!mounted || _disposed || !_viewCreated || !_ownerToken || _ownerToken->isEmpty()
        || _deps.host->viewOwnerToken(_keepAliveId) != *_ownerToken || !_config.actorId || _config.actorId->isEmpty()) {
        return false;
    }
    // Scene version and content hashes are left out on purpose of the comparison: a publication
    // can move the session to a newer version within the same document, which this state then
    // still owns.
    const SceneWorldHostIdentity &id = _session->identity();
    return id.actorId == _config.actorId && id.islandId == _config.islandId && id.ownerRevision == _config.ownerRevision
           && id.surfaceGeneration == _config.surfaceGeneration;
}

void SceneWorldSurfaceState::updateConfig(SceneWorldSurfaceConfig config)
{
    _config = std::move(config);
    // Before start there is no session to compare with, so the config is only stored and start
    // builds the identity from it.
    if (!_session) {
        return;
    }
    _session->updateScreeningRoomIds(_config.screeningRoomIds);
    const SceneWorldHostIdentity &id = _session->identity();
    // A config with a new scene version or hash passes only if the session's identity has already
    // moved to it, as after a committed publication; otherwise the session fails. planRevision is
    // not compared, so a change in it alone passes.
    if (id.actorId != _config.actorId || id.islandId != _config.islandId || id.ownerRevision != _config.ownerRevision
        || id.surfaceGeneration != _config.surfaceGeneration || id.sceneVersion != _config.sceneVersion
        || id.contentHash != _config.contentHash || id.surfaceContentHash != _config.surfaceContentHash) {
        _failSession(QStringLiteral("OWNER_GENERATION_REPLACED"));
    }
    _viewport();
}

void SceneWorldSurfaceState::setApplicationActive(bool active)
{
    _appActive = active;
    _viewport();
}

void SceneWorldSurfaceState::setLayoutSize(QSizeF size)
{
    // An infinite or NaN size leaves the last good one in place. A zero size is stored, but
    // _viewport sends nothing until both sides are positive.
    if (!std::isfinite(size.width()) || !std::isfinite(size.height()) || size == _layoutSize) {
        return;
    }
    _layoutSize = size;
    _viewport();
}

// Sends the whole viewport each time, so callers need not track what changed. Written as !(x > 0),
// the size test also turns away NaN and keeps the divisions below from dividing by zero.
void SceneWorldSurfaceState::_viewport()
{
    if (_disposed || !_session || !_session->isMounted() || !(_layoutSize.width() > 0) || !(_layoutSize.height() > 0)) {
        return;
    }
    const SceneWorldPresentation &p = _config.presentation;
    Json viewport = Json::object();
    viewport["width"] = _layoutSize.width();
    viewport["height"] = _layoutSize.height();
    viewport["devicePixelRatio"] = _deps.view ? _deps.view->devicePixelRatio() : 1.0;
    viewport["azimuth"] = 45;
    // The two scales multiply: 2 and 1.5 give zoom 3, while 4 and 3 give 12, cut to 8. The pan is
    // a share of the layout size, so an offset of 200 in a width of 800 is sent as 0.25.
    viewport["zoom"] = std::clamp(p.scale * p.secondScale, 0.25, 8.0);
    viewport["panX"] = p.offset.x() / _layoutSize.width();
    viewport["panY"] = p.offset.y() / _layoutSize.height();
    viewport["reducedMotion"] = _config.reducedMotion;
    // The page is active only while both the config and the application are, so
    // setApplicationActive cannot wake a scene that its config holds inactive.
    viewport["active"] = _config.active && _appActive;
    viewport["ambient"] = _config.ambient;
    _session->updateViewport(viewport);
}

void SceneWorldSurfaceState::_failSession(const QString &code)
{
    if (_session) {
        _session->fail(code);
    }
}

void SceneWorldSurfaceState::setVisualState(const std::shared_ptr<SceneBuildingVisualState> &state)
{
    // The raw address alone does not prove that it is the same object: once the old state has
    // expired, a new one may sit at its address. The weak pointer tells them apart, and the new
    // one is then claimed.
    const bool held = state.get() == _visualIdentity && (!state || !_visualState.expired());
    if (held) {
        return;
    }
    // The old claim goes first, because _releaseVisuals reaches its state through _visualState,
    // which the next line overwrites.
    _releaseVisuals();
    _visualState = state;
    _visualIdentity = state.get();
    if (state && !_disposed) {
        _visualClaim = state->claim();
        _publishVisuals();
    }
}

// Does nothing without a live state, a claim and a mounted view, so callers may use it at any
// time. Until the session has diagnostics, the legacy revision is published.
void SceneWorldSurfaceState::_publishVisuals()
{
    const auto state = _visualState.lock();
    const bool mounted = _deps.view && _deps.view->isViewMounted();
    if (!state || !_visualClaim || _disposed || !mounted) {
        return;
    }
    const std::optional<SceneWorldDiagnostics> diagnostics = _session ? _session->diagnostics() : std::nullopt;
    state->publish(_visualClaim, diagnostics ? diagnostics->actualBuildingVisualRevision
                                             : QString::fromLatin1(SceneBuildingVisualState::legacyRevision));
}

void SceneWorldSurfaceState::_releaseVisuals()
{
    // The claim is taken out of the member before release is called, so a repeated call finds none
    // and a claim is handed back at most once.
    const auto claim = std::exchange(_visualClaim, nullptr);
    if (const auto state = _visualState.lock(); state && claim) {
        state->release(claim);
    }
}

// After a failure the claim is gone, and later _publishVisuals calls do nothing until
// setVisualState brings a different state. The owner hears of the failure only while the view is
// mounted.
void SceneWorldSurfaceState::_failure(const QString &code)
{
    _attachTimer.cancel();
    _releaseVisuals();
    const bool mounted = _deps.view && _deps.view->isViewMounted();
    if (mounted && _config.onFailure) {
        _config.onFailure(code);
    }
}

void SceneWorldSurfaceState::dispose()
{
    if (_disposed) {
        return;
    }
    // Set before anything else, so that pending waits and callbacks see it and stop. The session's
    // release is started here without waiting for its result.
    _disposed = true;
    _attachTimer.cancel();
    _releaseVisuals();
    if (_session) {
        auto releasing = _session->disposeSurface();
        (void)releasing;
    }
}

// Native release.

QCoro::Task<bool> SceneWorldSurfaceState::retireNative()
{
    // Callers share one release. A confirmed one stays in _nativeRelease and answers later calls
    // at once, while a failed or unconfirmed one is dropped so that the next call starts afresh.
    auto self = shared_from_this();
    // Taken before the handler below may run: a release that ends at once, unconfirmed, is let go
    // by it straight away.
    std::optional<async::SharedFuture<bool>> running = _nativeRelease;
    if (!running) {
        const auto release = async::SharedFuture<bool>::fromTask(_releaseNativeHost());
        _nativeRelease = release;
        running = release;
        std::weak_ptr<SceneWorldSurfaceState> weak = self;
        release.onSettled([weak, release] {
            auto s = weak.lock();
            // Compared with sameAs so that a handler of an older release cannot clear a newer one
            // stored since.
            if (s && s->_nativeRelease && s->_nativeRelease->sameAs(release)
                && (release.hasFailed() || !release.result())) {
                s->_nativeRelease.reset();
            }
        });
    }
    auto outcome = co_await async::attempt(*running);
    co_return outcome.succeeded() && outcome.value();
}

// Takes things down in the reverse order of their creation and returns false at the first step
// that is not confirmed. What is left keeps its flags and tokens, so another call to retireNative
// can try again.
QCoro::Task<bool> SceneWorldSurfaceState::_releaseNativeHost()
{
    auto self = shared_from_this();
    _disposed = true;
    _attachTimer.cancel();
    if (_prepared) {
        _prepared = false;
        if (_deps.view && _deps.view->isViewMounted()) {
            _deps.view->rebuild();
        }
    }
    // Preparation may still be creating the environment or reserving the token. The checks below
    // read those members, so they must wait for it to settle or they would miss what it adds.
    if (_preparing) {
        const auto preparing = *_preparing;
        co_await preparing;
    }
    if (_webViewBuilt) {
        if (_deps.view) {
            // Gives the view a frame to act on the rebuild above before its host is released. The
            // result is ignored: if no frame comes, the release goes on after releaseFrameWait.
            async::SharedPromise<void> frame;
            _deps.view->afterNextFrame([frame]() mutable { frame.resolve(); });
            auto waited = co_await async::attempt(async::withTimeout(*_deps.scheduler, frame.future(), releaseFrameWait));
            (void)waited;
        }
        if (!_ownerToken) {
            co_return false;
        }
        // Generation 4 and owner token "abc" give "release-4-abc". The answer has to repeat this
        // text, which ties it to this request.
        const QString releaseToken =
            QStringLiteral("release-%1-%2").arg(_config.surfaceGeneration).arg(*_ownerToken);
        Json request = Json::object();
        request["keepAliveId"] = _keepAliveId.toStdString();
        request["sceneOwnerToken"] = _ownerToken->toStdString();
        request["releaseToken"] = releaseToken.toStdString();
        auto releasing = _deps.host->releaseSceneHost(request);
        auto answer = co_await async::attempt(async::withTimeout(*_deps.scheduler, std::move(releasing), releaseTimeout));
        if (answer.failed()) {
            co_return false;
        }
        const Json &a = answer.value();
        if (!a.is_object() || !textAt(a, "keepAliveId", _keepAliveId) || !textAt(a, "sceneOwnerToken", *_ownerToken)
            || !textAt(a, "releaseToken", releaseToken) || !trueAt(a, "controllerClosed") || !trueAt(a, "textureReleased")) {
            co_return false;
        }
        if (_viewCreated) {
            _deps.host->finalizeSceneReplies(_keepAliveId);
        }
    }
    // Apart from the view branch, because preparation reserves the token before any view exists; a
    // state that was never shown still has to give it up.
    if (_ownerToken) {
        auto disposing = _deps.host->disposeKeepAlive(_keepAliveId, _ownerToken);
        auto disposed = co_await async::attempt(std::move(disposing));
        if (disposed.failed()) {
            co_return false;
        }
    }
    if (_environment) {
        auto disposing = _deps.host->disposeEnvironment(_keepAliveId);
        auto disposed = co_await async::attempt(std::move(disposing));
        if (disposed.failed()) {
            co_return false;
        }
        // Cleared only after success, so a failed disposal is tried again by the next release.
        _environment = false;
    }
    _catalog.reset();
    _assetUrls.reset();
    _assetsLoaded = false;
    // Comes after the environment is disposed, since that environment was created on this
    // directory.
    _deleteProfileDirectory();
    co_return true;
}

void SceneWorldSurfaceState::_deleteProfileDirectory()
{
    if (!_profileDirectory) {
        return;
    }
    // The path is forgotten before the checks, so it is tried only once, even if the checks below
    // turn it down.
    const QString path = *std::exchange(_profileDirectory, std::nullopt);
    const QFileInfo info(path);
    const QString parent = QFileInfo(info.absolutePath()).canonicalFilePath();
    const QString root = QFileInfo(_deps.host->temporaryRoot()).canonicalFilePath();
    // Removes only a direct child of the temporary root that has the expected name prefix. Both
    // sides are canonical paths, so links do not make equal folders look different, and a parent
    // that does not exist gives an empty path and is refused.
    if (parent.isEmpty() || parent != root || !info.fileName().startsWith(QLatin1String("vantrel-scene-"))) {
        return;
    }
    QDir(info.absoluteFilePath()).removeRecursively();
}

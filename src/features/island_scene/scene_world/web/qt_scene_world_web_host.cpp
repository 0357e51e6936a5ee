#include "features/island_scene/scene_world/web/qt_scene_world_web_host.h"

#include "features/island_scene/scene_world/host/scene_world_native_owners.h"
#include "features/island_scene/scene_world/host/scene_world_surface_state.h"
#include "features/island_scene/scene_world/policy/scene_world_origin.h"
#include "features/island_scene/scene_world/policy/scene_world_resource_policy.h"
#include "features/island_scene/scene_world/web/scene_world_engine_module.h"
#include "features/island_scene/scene_world/web/scene_world_engine_process.h"
#include "features/island_scene/scene_world/web/scene_world_profile_folder.h"
#include "features/island_scene/scene_world/web/scene_world_scheme_handler.h"
#include "shared/errors/state_error.h"
#include "shared/json/json.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QLibraryInfo>
#include <QThreadPool>
#include <QTimer>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineUrlScheme>
#include <QWebEngineView>
#include <QtWebEngineCoreVersion>

#include "base/async/event_loop_wait.h"
#include "base/async/shared_future.h"

namespace {

// The page's one handler: window.vantrelScene(message) forwards its arguments once the channel is
// up (earlier calls wait for it). Only calls with exactly one argument reach the client.
constexpr const char *kHandlerScript = R"JS(
(function () {
  var queue = [];
  var bridge = null;
  window.vantrelScene = function () {
    var args = Array.prototype.slice.call(arguments);
    if (bridge) { bridge.receive(args); } else { queue.push(args); }
  };
  new QWebChannel(qt.webChannelTransport, function (channel) {
    bridge = channel.objects.vantrelScene;
    queue.forEach(function (args) { bridge.receive(args); });
    queue = [];
  });
})();
)JS";

class SceneBridge final : public QObject {
    Q_OBJECT
public:
    std::function<void(const QString &)> onMessage;
    Q_INVOKABLE void receive(const QVariantList &args)
    {
        if (args.size() != 1 || !onMessage) {
            return;
        }
        // A message is a text, or an object the page passed as it is: read as its JSON text.
        const QVariant &message = args.front();
        const int type = message.typeId();
        if (type == QMetaType::QVariantMap || type == QMetaType::QVariantList) {
            onMessage(QString::fromUtf8(QJsonDocument::fromVariant(message).toJson(QJsonDocument::Compact)));
            return;
        }
        onMessage(message.toString());
    }
};

// Refuses every navigation but the origin root, and new windows. Until the verified assets' policy
// is there (a page started while they are read), the origin root is let through: its document is
// served only once the policy is.
class ScenePage final : public QWebEnginePage {
public:
    ScenePage(QWebEngineProfile *profile, std::function<std::shared_ptr<SceneWorldNativeResourcePolicy>()> policy)
        : QWebEnginePage(profile), _policy(std::move(policy))
    {
    }

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType, bool isMainFrame) override
    {
        const QString target = url.toString(QUrl::FullyEncoded);
        const auto policy = _policy();
        return isMainFrame && (policy ? policy->allowsNavigation(target) : target == QLatin1String(kSceneWorldOriginRoot));
    }
    QWebEnginePage *createWindow(WebWindowType) override { return nullptr; }

private:
    std::function<std::shared_ptr<SceneWorldNativeResourcePolicy>()> _policy;
};

constexpr int kProfileSettleMs = 300;
constexpr int kProfileSweepMs = 2000;

// Removes a private profile folder the surface deleted already, should the engine have written to
// it again; only folders of our own name pattern directly in the temporary folder.
void sweepProfileFolder(const QString &folder)
{
    const QFileInfo info(folder);
    if (isSceneWorldProfileFolderName(info.fileName())
        && QFileInfo(info.absolutePath()).canonicalFilePath() == QFileInfo(QDir::tempPath()).canonicalFilePath()) {
        QDir(folder).removeRecursively();
    }
}

// The engine's helper process as the engine finds it; empty when there is none.
QString engineProcessPath()
{
    const QStringList candidates = sceneWorldEngineProcessCandidates(
        sceneWorldEngineHost(), qEnvironmentVariable("QTWEBENGINEPROCESS_PATH"), QCoreApplication::applicationDirPath(),
        QLibraryInfo::path(QLibraryInfo::LibraryExecutablesPath));
    for (const QString &candidate : candidates) {
        if (QFileInfo(candidate).isExecutable()) {
            return candidate;
        }
    }
    return {};
}

} // namespace

void prepareSceneWorldWebEngine()
{
    prepareSceneWorldEngineStart();
    registerSceneWorldSchemeOnce();
}

void registerSceneWorldSchemeOnce()
{
    if (QWebEngineUrlScheme::schemeByName(QByteArray(kSceneWorldScheme)).name().isEmpty()) {
        registerSceneWorldUrlScheme();
    }
}

QString sceneWorldHandlerScript()
{
    QFile channelScript(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    channelScript.open(QIODevice::ReadOnly);
    return QString::fromUtf8(channelScript.readAll()) + QString::fromLatin1(kHandlerScript);
}

struct QtSceneWorldWebHost::KeepAlive {
    QString viewToken;
    QString profileDirectory;
    std::unique_ptr<SceneWorldSchemeHandler> handler;
    std::unique_ptr<SceneWorldRequestInterceptor> interceptor;
    std::unique_ptr<QWebEngineProfile> profile;
    std::unique_ptr<SceneBridge> bridge;
    std::unique_ptr<QWebChannel> channel;
    std::unique_ptr<QWebEnginePage> page;
    // A page whose release is under way (deleted on the loop's next turn), and the widgets
    // showing the page.
    QPointer<QWebEnginePage> releasing;
    QList<QPointer<QWebEngineView>> views;
    SceneWorldWebViewEvents events;
    bool repliesFinalized = false;
    // Made by warmUp and not yet a view's; taken by a view, its document counts as loaded once.
    bool warm = false;
    bool adoptedWarm = false;
    std::optional<std::pair<QString, bool>> finishedLoad; // the page's last load: url, success
    bool processExited = false;
    bool processFailureNotified = false;
    bool shown = false;
};

QtSceneWorldWebHost::QtSceneWorldWebHost(std::shared_ptr<SceneWorldNativeOwners> owners, QObject *parent)
    : QObject(parent), _owners(owners ? std::move(owners) : std::make_shared<SceneWorldNativeOwners>())
{
    // Folders of clients that ended before they could remove theirs (a crash, a quick quit) go as
    // the next host starts, on the pool: the start does not wait for them.
    QThreadPool::globalInstance()->start([root = QDir::tempPath()] { sweepAbandonedSceneWorldProfiles(root); });
}

QtSceneWorldWebHost::~QtSceneWorldWebHost()
{
    closeAll();
    for (const QString &folder : std::as_const(_swept)) {
        sweepProfileFolder(folder);
    }
}

void QtSceneWorldWebHost::_dropViews(KeepAlive &keep)
{
    for (const QPointer<QWebEngineView> &view : std::exchange(keep.views, {})) {
        if (view) {
            // Hidden while it still shows the page: a view without one makes its own for a hide.
            view->hide();
            delete view.data();
        }
    }
}

bool QtSceneWorldWebHost::_close(KeepAlive &keep)
{
    _dropViews(keep);
    if (keep.releasing) {
        delete keep.releasing.data();
    }
    keep.page.reset();
    keep.channel.reset();
    keep.bridge.reset();
    const bool hadProfile = static_cast<bool>(keep.profile);
    keep.profile.reset();
    keep.handler.reset();
    keep.interceptor.reset();
    return hadProfile;
}

void QtSceneWorldWebHost::closeAll()
{
    _closed = true;
    const auto keeps = std::exchange(_keepAlives, {});
    // The views go with the host: so do their owners in the application's registry.
    for (auto it = keeps.cbegin(); it != keeps.cend(); ++it) {
        it.value()->repliesFinalized = true;
        _owners->dispose(it.key(), std::nullopt);
    }
    QStringList folders;
    for (const auto &keep : keeps) {
        _close(*keep);
        if (!keep->profileDirectory.isEmpty()) {
            folders.append(std::exchange(keep->profileDirectory, QString()));
        }
    }
    // Every folder this host made goes now, those no environment took too.
    for (const auto &folder : std::exchange(_folders, {})) {
        folder->release();
    }
    _swept.append(folders);
    // The engine writes the profiles' last state just after they went, maybe after this host:
    // swept again on the application's loop while it runs.
    if (!folders.isEmpty() && QCoreApplication::instance()) {
        for (const int delay : {kProfileSettleMs, kProfileSweepMs}) {
            QTimer::singleShot(delay, QCoreApplication::instance(), [folders] {
                for (const QString &folder : folders) {
                    sweepProfileFolder(folder);
                }
            });
        }
    }
}

QCoro::Task<void> QtSceneWorldWebHost::shutdown()
{
    const bool hadEnvironments = !_keepAlives.isEmpty();
    closeAll();
    if (hadEnvironments) {
        // The engine writes the profiles' last state as their browser contexts shut down.
        QPointer<QtSceneWorldWebHost> self(this);
        co_await async::waitOnEventLoop(std::chrono::milliseconds(kProfileSettleMs));
        if (!self) {
            co_return;
        }
    }
    for (const QString &folder : std::as_const(_swept)) {
        sweepProfileFolder(folder);
    }
}

void QtSceneWorldWebHost::setResourcePolicy(std::shared_ptr<SceneWorldNativeResourcePolicy> policy)
{
    _policy = std::move(policy);
    // A page the engine started before the policy was there is served from now on.
    for (const auto &keep : std::as_const(_keepAlives)) {
        _serveOrigin(*keep);
    }
}

QtSceneWorldWebHost::KeepAlive &QtSceneWorldWebHost::_entry(const QString &keepAliveId)
{
    auto &entry = _keepAlives[keepAliveId];
    if (!entry) {
        entry = std::make_shared<KeepAlive>();
    }
    return *entry;
}

QString QtSceneWorldWebHost::runtimeVersion()
{
    if (engineProcessPath().isEmpty()) {
        return {};
    }
    return QStringLiteral(QTWEBENGINECORE_VERSION_STR);
}

QString QtSceneWorldWebHost::temporaryRoot()
{
    return QDir::tempPath();
}

QString QtSceneWorldWebHost::createProfileDirectory()
{
    // The warm page's folder goes to the first surface that asks.
    if (_spare && !_spareHandedOut) {
        if (const auto keep = _keepAlives.value(*_spare); keep && !keep->profileDirectory.isEmpty()) {
            _spareHandedOut = true;
            return keep->profileDirectory;
        }
    }
    auto folder = SceneWorldProfileFolder::create(QDir::tempPath());
    const QString path = folder->path();
    _folders.insert(path, std::shared_ptr<SceneWorldProfileFolder>(std::move(folder)));
    return path;
}

void QtSceneWorldWebHost::_releaseFolder(const QString &path)
{
    if (const auto folder = _folders.take(path)) {
        folder->release();
    }
}

QCoro::Task<void> QtSceneWorldWebHost::createEnvironment(QString keepAliveId, QString profileDirectory)
{
    if (_closed) {
        throw StateError("SCENE_NATIVE_RUNTIME_INITIALIZATION_FAILED");
    }
    if (_spare && _spareHandedOut) {
        const QString spare = *std::exchange(_spare, std::nullopt);
        _spareHandedOut = false;
        const auto keep = _keepAlives.take(spare);
        if (keep && keep->profileDirectory == profileDirectory && !_keepAlives.contains(keepAliveId)) {
            // The warm environment, with its page, becomes the surface's.
            _serveOrigin(*keep);
            _keepAlives.insert(keepAliveId, keep);
            co_return;
        }
        if (keep) {
            _close(*keep);
            _releaseFolder(keep->profileDirectory);
        }
    }
    _makeEnvironment(_entry(keepAliveId), profileDirectory);
    co_return;
}

void QtSceneWorldWebHost::_makeEnvironment(KeepAlive &entry, const QString &profileDirectory)
{
    // A named profile keeps its storage in the private folder (never the user's own); its name is
    // the folder's, unique in the process.
    auto profile = std::make_unique<QWebEngineProfile>(QFileInfo(profileDirectory).fileName());
    profile->setPersistentStoragePath(profileDirectory + QStringLiteral("/storage"));
    profile->setCachePath(profileDirectory + QStringLiteral("/cache"));
    profile->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
    profile->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
    profile->setSpellCheckEnabled(false);
    if (QDir(profile->persistentStoragePath()).absolutePath() != QDir(profileDirectory + QStringLiteral("/storage")).absolutePath()) {
        throw StateError("SCENE_NATIVE_RUNTIME_INITIALIZATION_FAILED");
    }
    entry.interceptor = std::make_unique<SceneWorldRequestInterceptor>();
    profile->setUrlRequestInterceptor(entry.interceptor.get());
    // An environment the engine started before the policy was there holds its page's requests
    // until the policy comes.
    entry.handler = _policy ? std::make_unique<SceneWorldSchemeHandler>(_policy) : SceneWorldSchemeHandler::awaitingPolicy();
    profile->installUrlSchemeHandler(kSceneWorldScheme, entry.handler.get());
    entry.profile = std::move(profile);
    entry.profileDirectory = profileDirectory;
}

void QtSceneWorldWebHost::_serveOrigin(KeepAlive &entry)
{
    if (entry.handler && _policy) {
        entry.handler->setPolicy(_policy);
    }
}

void QtSceneWorldWebHost::startEngine()
{
    if (_closed || _spare || !_keepAlives.isEmpty() || runtimeVersion().isEmpty()) {
        return; // a surface is there already, or no engine to start
    }
    auto outcome = async::attemptNow([&] {
        const QString folder = createProfileDirectory();
        const QString key = QStringLiteral("warm:") + QFileInfo(folder).fileName();
        const auto keep = std::make_shared<KeepAlive>();
        _keepAlives.insert(key, keep);
        _spare = key;
        _makeEnvironment(*keep, folder);
    });
    if (outcome.failed()) {
        _dropSpare();
    }
}

void QtSceneWorldWebHost::warmUp(const QString &url)
{
    if (!_spare) {
        startEngine();
    }
    const auto keep = _spare && !_spareHandedOut ? _keepAlives.value(*_spare) : nullptr;
    if (!keep || keep->page || !keep->profile) {
        return; // a surface took the environment already, or its page is made
    }
    auto outcome = async::attemptNow([&] {
        _serveOrigin(*keep);
        _makePage(keep);
        keep->warm = true;
        keep->page->load(QUrl(url));
    });
    if (outcome.failed()) {
        _dropSpare();
    }
}

void QtSceneWorldWebHost::_dropSpare()
{
    if (!_spare) {
        return;
    }
    if (const auto keep = _keepAlives.take(*std::exchange(_spare, std::nullopt))) {
        _close(*keep);
        _releaseFolder(keep->profileDirectory);
    }
}

QString QtSceneWorldWebHost::reserveNativeSceneOwner(const QString &keepAliveId)
{
    (void)_entry(keepAliveId);
    return _owners->reserve(keepAliveId);
}

QCoro::Task<NativeSceneCreationOutcome> QtSceneWorldWebHost::createView(QString keepAliveId, SceneWorldWebViewEvents events)
{
    auto keep = _keepAlives.value(keepAliveId);
    NativeSceneCreationOutcome outcome;
    const std::optional<QString> owner = _owners->ownerOf(keepAliveId);
    if (!keep || !owner) {
        outcome.status = NativeSceneCreationStatus::unavailable;
        if (events.onCreationOutcome) {
            events.onCreationOutcome(outcome);
        }
        co_return outcome;
    }
    outcome.sceneOwnerToken = owner;
    // The view is made on the next turn of the event loop, so that an owner gone meanwhile
    // cancels it.
    co_await async::waitOnEventLoop(std::chrono::milliseconds(0));
    if (_keepAlives.value(keepAliveId) != keep || !keep->profile) {
        outcome.status = keep->profile ? NativeSceneCreationStatus::canceled : NativeSceneCreationStatus::unavailable;
        if (events.onCreationOutcome) {
            events.onCreationOutcome(outcome);
        }
        co_return outcome;
    }
    KeepAlive &entry = *keep;
    // The view is born for the keep-alive's owner; a new owner only once the earlier replies
    // were finalised.
    _owners->begin(keepAliveId, *owner);
    // A warm page is taken as it is only when its process lives and its document loaded.
    const bool warm = entry.warm && entry.page && !entry.processExited
                      && !(entry.finishedLoad && !entry.finishedLoad->second);
    entry.warm = false;
    entry.events = std::move(events);
    entry.viewToken = *owner;
    entry.repliesFinalized = false;
    entry.processExited = false;
    entry.processFailureNotified = false;
    if (warm) {
        // The page the engine started while the client started: it is this view's, as loaded.
        entry.adoptedWarm = true;
    } else {
        if (entry.page) {
            entry.page.reset();
            entry.channel.reset();
            entry.bridge.reset();
        }
        entry.finishedLoad.reset();
        _makePage(keep);
    }
    outcome.status = NativeSceneCreationStatus::initialized;
    if (entry.events.onCreationOutcome) {
        entry.events.onCreationOutcome(outcome);
    }
    co_return outcome;
}

void QtSceneWorldWebHost::_makePage(const std::shared_ptr<KeepAlive> &keep)
{
    KeepAlive &entry = *keep;
    entry.bridge = std::make_unique<SceneBridge>();
    std::weak_ptr<KeepAlive> weak = keep;
    entry.bridge->onMessage = [weak](const QString &message) {
        auto k = weak.lock();
        if (k && !k->repliesFinalized && k->events.onMessage) {
            k->events.onMessage(message);
        }
    };
    entry.channel = std::make_unique<QWebChannel>();
    entry.channel->registerObject(QStringLiteral("vantrelScene"), entry.bridge.get());
    auto page = std::make_unique<ScenePage>(entry.profile.get(), [self = QPointer<QtSceneWorldWebHost>(this)] {
        return self ? self->_policy : nullptr;
    });
    QWebEngineScript script;
    script.setName(QStringLiteral("vantrel-scene-handler"));
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(QWebEngineScript::MainWorld);
    script.setSourceCode(sceneWorldHandlerScript());
    page->scripts().insert(script);
    page->setWebChannel(entry.channel.get());
    QObject::connect(page.get(), &QWebEnginePage::loadStarted, this, [weak, p = page.get()] {
        auto k = weak.lock();
        if (k && k->page.get() == p && k->events.onLoadStarted) {
            k->events.onLoadStarted(p->requestedUrl().toString(QUrl::FullyEncoded));
        }
    });
    QObject::connect(page.get(), &QWebEnginePage::loadFinished, this, [weak, p = page.get()](bool ok) {
        auto k = weak.lock();
        if (k && k->page.get() == p) {
            k->finishedLoad = std::pair(p->url().toString(QUrl::FullyEncoded), ok);
        }
        if (k && k->page.get() == p && k->events.onLoadFinished) {
            k->events.onLoadFinished(p->url().toString(QUrl::FullyEncoded), ok);
        }
    });
    QObject::connect(page.get(), &QWebEnginePage::renderProcessTerminated, this,
                     [weak, p = page.get()](QWebEnginePage::RenderProcessTerminationStatus, int) {
                         auto k = weak.lock();
                         if (!k || k->page.get() != p) {
                             return;
                         }
                         k->processExited = true;
                         // The owner hears of the exit once, as the process failure and as the
                         // render process gone.
                         if (!k->processFailureNotified && !k->repliesFinalized) {
                             k->processFailureNotified = true;
                             if (k->events.onProcessFailed) {
                                 k->events.onProcessFailed(NativeSceneProcessFailure{k->viewToken, 1});
                             }
                         }
                         if (k->events.onRenderProcessGone) {
                             k->events.onRenderProcessGone();
                         }
                     });
    QObject::connect(page.get(), &QWebEnginePage::featurePermissionRequested, page.get(),
                     [p = page.get()](const QUrl &origin, QWebEnginePage::Feature feature) {
                         p->setFeaturePermission(origin, feature, QWebEnginePage::PermissionDeniedByUser);
                     });
    entry.page = std::move(page);
}

QString QtSceneWorldWebHost::viewOwnerToken(const QString &keepAliveId) const
{
    const auto keep = _keepAlives.value(keepAliveId);
    return keep && keep->page ? keep->viewToken : QString();
}

void QtSceneWorldWebHost::retainSceneRepliesUntilRelease(const QString &keepAliveId, const QString &ownerToken)
{
    const auto keep = _keepAlives.value(keepAliveId);
    if (!keep || keep->repliesFinalized || !keep->page) {
        throw StateError("Cannot retain a finalized scene controller");
    }
    if (keep->viewToken != ownerToken) {
        throw StateError("Scene reply retention requires the matching keepAlive birth");
    }
    _owners->retainReplies(keepAliveId, ownerToken);
}

void QtSceneWorldWebHost::finalizeSceneReplies(const QString &keepAliveId)
{
    const auto keep = _keepAlives.value(keepAliveId);
    if (!keep || keep->repliesFinalized || !_owners->finalizeReplies(keepAliveId, keep->viewToken)) {
        return;
    }
    keep->repliesFinalized = true;
    keep->events = {};
    if (keep->bridge) {
        keep->bridge->onMessage = nullptr;
    }
}

QCoro::Task<std::optional<NativeSceneProcessFailure>> QtSceneWorldWebHost::processFailureSnapshot(QString keepAliveId,
                                                                                               QString ownerToken)
{
    const auto keep = _keepAlives.value(keepAliveId);
    if (!keep || !keep->page || keep->repliesFinalized || _owners->ownerOf(keepAliveId) != ownerToken
        || keep->viewToken != ownerToken) {
        throw StateError("SCENE_NATIVE_OWNER_CHANGED");
    }
    if (!keep->processExited) {
        co_return std::nullopt;
    }
    co_return NativeSceneProcessFailure{ownerToken, 1};
}

void QtSceneWorldWebHost::load(const QString &keepAliveId, const QString &url)
{
    const auto keep = _keepAlives.value(keepAliveId);
    if (!keep || !keep->page) {
        return;
    }
    if (std::exchange(keep->adoptedWarm, false) && keep->page->requestedUrl() == QUrl(url)) {
        // The warm page loads (or loaded) this document already: its end is told as a load's,
        // now if it came before the view took the page, else when it comes.
        if (keep->finishedLoad) {
            std::weak_ptr<KeepAlive> weak = keep;
            QPointer<QWebEnginePage> page = keep->page.get();
            QTimer::singleShot(0, this, [weak, page] {
                auto k = weak.lock();
                if (!k || !page || k->page.get() != page || !k->finishedLoad) {
                    return;
                }
                const auto [loaded, ok] = *k->finishedLoad;
                if (k->events.onLoadStarted) {
                    k->events.onLoadStarted(page->requestedUrl().toString(QUrl::FullyEncoded));
                }
                if (k->events.onLoadFinished) {
                    k->events.onLoadFinished(loaded, ok);
                }
            });
        }
        return;
    }
    keep->page->load(QUrl(url));
}

QCoro::Task<void> QtSceneWorldWebHost::evaluate(QString keepAliveId, QString source)
{
    const auto keep = _keepAlives.value(keepAliveId);
    if (!keep || !keep->page) {
        throw StateError("SCENE_NATIVE_TRANSPORT_UNAVAILABLE");
    }
    // The engine calls back once it ran the script. The promise lives only in the callback: an
    // engine that drops the callback uncalled (its teardown) breaks it and this frame ends.
    async::SharedFuture<void> ran;
    {
        async::SharedPromise<void> done;
        ran = done.future();
        keep->page->runJavaScript(source, [done](const QVariant &) mutable { done.resolve(); });
    }
    const auto outcome = co_await async::attempt(std::move(ran));
    if (outcome.failed()) {
        throw StateError("SCENE_NATIVE_TRANSPORT_UNAVAILABLE");
    }
}

QCoro::Task<Json> QtSceneWorldWebHost::releaseSceneHost(Json request)
{
    Json answer = request;
    const QString keepAliveId = QString::fromStdString(request.value("keepAliveId", std::string()));
    const QString token = QString::fromStdString(request.value("sceneOwnerToken", std::string()));
    const auto keep = _keepAlives.value(keepAliveId);
    if (!keep || _owners->ownerOf(keepAliveId) != token || keep->shown) {
        // Another owner, or a widget still draws the page: nothing is closed.
        answer["controllerClosed"] = false;
        answer["textureReleased"] = keep ? !keep->shown : false;
        co_return answer;
    }
    if (keep->page) {
        // Closed once the page object is gone (its render process follows it). The connection
        // lives with the page, not with this host: a host that goes first must not leave this
        // frame waiting for a page deleted without it. The promise lives only in the connection.
        QWebEnginePage *page = keep->page.release();
        keep->releasing = page;
        async::SharedFuture<void> gone;
        {
            async::SharedPromise<void> closed;
            gone = closed.future();
            QObject::connect(page, &QObject::destroyed, page, [closed]() mutable { closed.resolve(); });
        }
        page->deleteLater();
        const auto outcome = co_await async::attempt(std::move(gone));
        if (outcome.failed()) {
            // Let go of unheard: nothing is known to be closed.
            answer["controllerClosed"] = false;
            answer["textureReleased"] = true;
            co_return answer;
        }
    }
    keep->channel.reset();
    answer["controllerClosed"] = true;
    answer["textureReleased"] = true;
    co_return answer;
}

QCoro::Task<void> QtSceneWorldWebHost::disposeKeepAlive(QString keepAliveId, std::optional<QString> ownerToken)
{
    const auto keep = _keepAlives.value(keepAliveId);
    if (!keep || (ownerToken && _owners->ownerOf(keepAliveId) != *ownerToken)) {
        co_return;
    }
    finalizeSceneReplies(keepAliveId);
    if (!_owners->dispose(keepAliveId, ownerToken)) {
        co_return;
    }
    _dropViews(*keep);
    keep->page.reset();
    keep->channel.reset();
    keep->bridge.reset();
    if (!keep->profile) {
        _keepAlives.remove(keepAliveId);
    }
    co_return;
}

QCoro::Task<void> QtSceneWorldWebHost::disposeEnvironment(QString keepAliveId)
{
    const auto keep = _keepAlives.value(keepAliveId);
    if (!keep) {
        co_return;
    }
    const bool hadProfile = _close(*keep);
    const QString folder = std::exchange(keep->profileDirectory, QString());
    _keepAlives.remove(keepAliveId);
    if (hadProfile) {
        // The engine writes the profile's last state as its browser context shuts down, just after
        // the profile object went: the environment counts as disposed once that has landed.
        QPointer<QtSceneWorldWebHost> self(this);
        co_await async::waitOnEventLoop(std::chrono::milliseconds(kProfileSettleMs));
        if (!self) {
            co_return; // the host went meanwhile, and its folders with it
        }
        _releaseFolder(folder);
        // Whatever the engine writes later still goes: swept once more a while after.
        QTimer::singleShot(kProfileSweepMs, this, [folder] { sweepProfileFolder(folder); });
        _swept.append(folder);
    }
}

QWebEnginePage *QtSceneWorldWebHost::page(const QString &keepAliveId) const
{
    const auto keep = _keepAlives.value(keepAliveId);
    return keep ? keep->page.get() : nullptr;
}

bool QtSceneWorldWebHost::hasPage(const QString &keepAliveId) const
{
    return page(keepAliveId) != nullptr;
}

QWidget *QtSceneWorldWebHost::createPageView(const QString &keepAliveId, QWidget *parent,
                                             std::function<bool()> keepDrawing)
{
    QWebEnginePage *shown = page(keepAliveId);
    if (!shown) {
        return nullptr;
    }
    auto *view = new QWebEngineView(parent);
    if (const auto keep = _keepAlives.value(keepAliveId)) {
        keep->views.append(view);
    }
    view->setObjectName(QStringLiteral("sceneWorldWebView"));
    view->setPage(shown);
    view->setContextMenuPolicy(Qt::NoContextMenu);
    view->setAttribute(Qt::WA_TransparentForMouseEvents);
    view->setFocusPolicy(Qt::NoFocus);
    view->setGeometry(parent->rect());
    view->show();
    if (QWidget *proxy = view->focusProxy()) {
        proxy->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    setViewShown(keepAliveId, true);
    // The page draws while its surface is covered or not yet on screen (the start-up cover lies
    // over the island until the first content is there): it is an off-screen view whose frames
    // the widget shows when it can.
    shown->setVisible(true);
    connect(shown, &QWebEnginePage::visibleChanged, view, [shown, keepDrawing = std::move(keepDrawing)](bool visible) {
        if (!visible && keepDrawing && keepDrawing()) {
            shown->setVisible(true);
        }
    });
    return view;
}

void QtSceneWorldWebHost::releasePageView(const QString &keepAliveId, QWidget *widget)
{
    auto *view = qobject_cast<QWebEngineView *>(widget);
    if (!view) {
        return;
    }
    // The page belongs to this host; the view lets go of it before it goes. Hidden first: a
    // view without a page makes one of its own (on the engine's default profile) for any event
    // that asks for its page, a hide among them, and that page would outlive its profile.
    view->hide();
    if (const auto keep = _keepAlives.value(keepAliveId)) {
        keep->views.removeAll(QPointer<QWebEngineView>(view));
        if (keep->page) {
            disconnect(keep->page.get(), nullptr, view, nullptr);
            if (QWebEngineView::forPage(keep->page.get()) == view) {
                view->setPage(nullptr);
            }
        }
    }
    view->deleteLater();
    setViewShown(keepAliveId, false);
}

void QtSceneWorldWebHost::setViewShown(const QString &keepAliveId, bool shown)
{
    if (const auto keep = _keepAlives.value(keepAliveId)) {
        keep->shown = shown;
    }
}

void QtSceneWorldWebHost::killRenderProcess(const QString &keepAliveId)
{
    if (const auto keep = _keepAlives.value(keepAliveId); keep && keep->page) {
        terminateSceneWorldRenderProcess(keep->page->renderProcessPid());
    }
}

int QtSceneWorldWebHost::liveViews() const
{
    int count = 0;
    for (const auto &keep : _keepAlives) {
        count += keep->page ? 1 : 0;
    }
    return count;
}

int QtSceneWorldWebHost::heldRequests() const
{
    int held = 0;
    for (const auto &keep : _keepAlives) {
        held += keep->handler ? keep->handler->heldRequests() : 0;
    }
    return held;
}

#include "qt_scene_world_web_host.moc"

#pragma once

// QtSceneWorldWebHost: the scene-world surface's web engine, Qt WebEngine. It keeps, per
// keep-alive id, the native view made for it (the owner tokens and retained replies are the
// process's, in the application's SceneWorldNativeOwners):
// a QWebEngineProfile on the surface's private folder (the environment), a QWebEnginePage on it
// (the view, served by the resource policy of the verified assets), and the page's one handler
// "vantrelScene", a QWebChannel object whose calls with one argument reach the owner. The engine's
// renderProcessTerminated is the view's process exit. "releaseSceneHost" deletes the page once no
// widget shows it and confirms; the profile goes with the environment. Whatever ends a keep-alive
// (its environment's disposal, the application's exit, the host's end) ends its widgets, page,
// channel and profile in that one order, so no page outlives its profile. Each private folder is
// held through its lock while the host uses it; a host that starts removes the folders of clients
// that ended without removing theirs (scene_world_profile_folder.h).

#include "features/island_scene/scene_world/web/scene_world_view_host.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <memory>
#include <optional>

class QWebEnginePage;
class QWebEngineProfile;
class QWebChannel;
class SceneWorldNativeOwners;
class SceneWorldNativeResourcePolicy;
class SceneWorldProfileFolder;
class SceneWorldRequestInterceptor;
class SceneWorldSchemeHandler;

// What the web engine needs before the QApplication exists when it is linked into the program
// (tests): prepareSceneWorldEngineStart() and the scene-world scheme. The application loads the
// engine later, in its module, which registers the scheme itself.
void prepareSceneWorldWebEngine();
// The scene-world scheme, once per process, before the first profile is made.
void registerSceneWorldSchemeOnce();

// The script injected into the page at document creation: the web channel's client and the page's
// one handler, window.vantrelScene, which forwards its arguments to the channel object
// "vantrelScene" (calls made before the channel is up wait for it).
[[nodiscard]] QString sceneWorldHandlerScript();

// A QObject only as the context of its pages' connections.
class QtSceneWorldWebHost final : public QObject, public SceneWorldViewHost {
public:
    // `owners` is the application's registry; none: a registry of this host's own (tests).
    explicit QtSceneWorldWebHost(std::shared_ptr<SceneWorldNativeOwners> owners = {}, QObject *parent = nullptr);
    ~QtSceneWorldWebHost() override;

    // SceneWorldViewHost.
    void setResourcePolicy(std::shared_ptr<SceneWorldNativeResourcePolicy> policy) override;
    [[nodiscard]] bool hasPage(const QString &keepAliveId) const override;
    [[nodiscard]] QWidget *createPageView(const QString &keepAliveId, QWidget *parent,
                                          std::function<bool()> keepDrawing) override;
    void releasePageView(const QString &keepAliveId, QWidget *view) override;
    void closeAll() override;
    QCoro::Task<void> shutdown() override;
    void startEngine() override;
    void warmUp(const QString &url) override;

    QString runtimeVersion() override;
    QString temporaryRoot() override;
    QString createProfileDirectory() override;
    QCoro::Task<void> createEnvironment(QString keepAliveId, QString profileDirectory) override;
    QString reserveNativeSceneOwner(const QString &keepAliveId) override;
    QCoro::Task<NativeSceneCreationOutcome> createView(QString keepAliveId, SceneWorldWebViewEvents events) override;
    [[nodiscard]] QString viewOwnerToken(const QString &keepAliveId) const override;
    void retainSceneRepliesUntilRelease(const QString &keepAliveId, const QString &ownerToken) override;
    void finalizeSceneReplies(const QString &keepAliveId) override;
    QCoro::Task<std::optional<NativeSceneProcessFailure>> processFailureSnapshot(QString keepAliveId,
                                                                                 QString ownerToken) override;
    void load(const QString &keepAliveId, const QString &url) override;
    QCoro::Task<void> evaluate(QString keepAliveId, QString source) override;
    QCoro::Task<Json> releaseSceneHost(Json request) override;
    QCoro::Task<void> disposeKeepAlive(QString keepAliveId, std::optional<QString> ownerToken) override;
    QCoro::Task<void> disposeEnvironment(QString keepAliveId) override;

    // The page of the keep-alive, for the widget that shows it; null without one.
    [[nodiscard]] QWebEnginePage *page(const QString &keepAliveId) const;
    // A widget shows the page (its texture is in use) or no longer does.
    void setViewShown(const QString &keepAliveId, bool shown);
    // Ends the render process of the keep-alive's page, as a crash would.
    void killRenderProcess(const QString &keepAliveId);
    [[nodiscard]] int liveViews() const;
    // Requests of the pages waiting for the resource policy.
    [[nodiscard]] int heldRequests() const;

private:
    struct KeepAlive;
    KeepAlive &_entry(const QString &keepAliveId);
    // Ends the keep-alive's native objects in their order; answers whether it had a profile.
    static bool _close(KeepAlive &keep);
    // Deletes the widgets showing the keep-alive's page.
    static void _dropViews(KeepAlive &keep);
    // The keep-alive's profile on the folder, with the interceptor, and the scheme handler once
    // the resource policy is there (_serveOrigin installs it then).
    void _makeEnvironment(KeepAlive &entry, const QString &profileDirectory);
    void _serveOrigin(KeepAlive &entry);
    // Ends the warm keep-alive and removes its folder.
    void _dropSpare();
    // Lets go of a folder this host made and removes it.
    void _releaseFolder(const QString &path);
    // The keep-alive's page with its channel and bridge, its events forwarded to the owner's.
    void _makePage(const std::shared_ptr<KeepAlive> &keep);

    std::shared_ptr<SceneWorldNativeOwners> _owners;
    std::shared_ptr<SceneWorldNativeResourcePolicy> _policy;
    QHash<QString, std::shared_ptr<KeepAlive>> _keepAlives;
    // The private folders this host made and holds, by path, until their environment is disposed.
    QHash<QString, std::shared_ptr<SceneWorldProfileFolder>> _folders;
    // Private folders of disposed environments, swept again when the host goes.
    QStringList _swept;
    // Closed for the application's exit: nothing more is made.
    bool _closed = false;
    // The warm keep-alive (its key) until a surface takes it, and whether its folder was given.
    std::optional<QString> _spare;
    bool _spareHandedOut = false;
};

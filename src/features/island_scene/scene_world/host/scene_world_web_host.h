#pragma once

// What the scene-world surface needs of the web engine that hosts its page, one call per step of
// preparing, creating, watching and releasing the native view. `QtSceneWorldWebHost` (the web
// library) answers it with Qt WebEngine: the runtime check is the engine's availability, the
// environment is a QWebEngineProfile on the private folder, the view is a QWebEnginePage whose
// one handler "vantrelScene" is a QWebChannel object, its render-process-terminated signal is the
// process exit, and "releaseSceneHost" deletes the page once no view shows it.

#include "shared/json/json_fwd.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

enum class NativeSceneCreationStatus { initialized, canceled, unavailable };

struct NativeSceneCreationOutcome final {
    std::optional<QString> sceneOwnerToken;
    NativeSceneCreationStatus status = NativeSceneCreationStatus::unavailable;
};

// The view's process exited: 0 the browser process, 1 the render process.
struct NativeSceneProcessFailure final {
    QString sceneOwnerToken;
    int processFailedKind = 1;
};

// What the native view reports to its owner.
struct SceneWorldWebViewEvents final {
    std::function<void(const NativeSceneCreationOutcome &)> onCreationOutcome;
    std::function<void(const NativeSceneProcessFailure &)> onProcessFailed;
    std::function<void(const QString &url)> onLoadStarted;
    std::function<void(const QString &url, bool ok)> onLoadFinished;
    std::function<void()> onRenderProcessGone;
    // The page called its handler "vantrelScene" with exactly one argument.
    std::function<void(const QString &message)> onMessage;
};

class SceneWorldWebHost {
public:
    virtual ~SceneWorldWebHost() = default;

    // The installed engine's version; empty when the engine cannot run here.
    [[nodiscard]] virtual QString runtimeVersion() = 0;
    // The folder every private profile is made in (the system temporary folder).
    [[nodiscard]] virtual QString temporaryRoot() = 0;
    // A new folder "vantrel-scene-…" directly in the temporary root; throws when it cannot be made.
    virtual QString createProfileDirectory() = 0;
    // The browser environment (profile) on that folder; throws when it cannot be made.
    virtual QCoro::Task<void> createEnvironment(QString keepAliveId, QString profileDirectory) = 0;
    // The owner token of the keep-alive: the one registered, else a new one, registered first.
    virtual QString reserveNativeSceneOwner(const QString &keepAliveId) = 0;
    // Creates the native view of the keep-alive with its page handler; the outcome also goes to
    // `events.onCreationOutcome`. The returned token is the one the view was created with.
    virtual QCoro::Task<NativeSceneCreationOutcome> createView(QString keepAliveId, SceneWorldWebViewEvents events) = 0;
    // The owner token the view of the keep-alive was created with; empty without a view.
    [[nodiscard]] virtual QString viewOwnerToken(const QString &keepAliveId) const = 0;
    // Keeps the page's replies arriving until finalizeSceneReplies; throws StateError when the
    // keep-alive's owner is not this token.
    virtual void retainSceneRepliesUntilRelease(const QString &keepAliveId, const QString &ownerToken) = 0;
    virtual void finalizeSceneReplies(const QString &keepAliveId) = 0;
    // None while the view's processes run; StateError "SCENE_NATIVE_OWNER_CHANGED" or
    // "SCENE_NATIVE_PROCESS_STATE_UNAVAILABLE" as the answer requires.
    virtual QCoro::Task<std::optional<NativeSceneProcessFailure>> processFailureSnapshot(QString keepAliveId,
                                                                                         QString ownerToken) = 0;
    virtual void load(const QString &keepAliveId, const QString &url) = 0;
    virtual QCoro::Task<void> evaluate(QString keepAliveId, QString source) = 0;
    // {"keepAliveId", "sceneOwnerToken", "releaseToken"} → the same three and "controllerClosed",
    // "textureReleased".
    virtual QCoro::Task<Json> releaseSceneHost(Json request) = 0;
    virtual QCoro::Task<void> disposeKeepAlive(QString keepAliveId, std::optional<QString> ownerToken) = 0;
    virtual QCoro::Task<void> disposeEnvironment(QString keepAliveId) = 0;
};

#pragma once

// SceneWorldSurfaceState: the widget-free state of one scene-world surface, the host of one
// renderer page for one owner generation of one island. It prepares the native side (verified
// assets, the engine's availability, a private profile folder, the browser environment on it, the
// owner token of its keep-alive), has the view created and the page loaded, binds the page to its
// session through a transport, feeds the session the viewport, turns every way the native side
// can go wrong into one failure code of the session, and releases the native view in a confirmed
// order (the view hidden, a frame, "releaseSceneHost", the replies finalised, the keep-alive and
// the environment disposed, the private folder deleted).
//
// The surface widget shows either the placeholder or the page (`showsWebView`), tells the state its
// layout size and the application's state, and is told to rebuild. It hands the state the building
// visuals of the page it is shown in: the state claims them, publishes the building visuals the
// renderer page reports whenever the session changes, and releases them on failure and disposal.

#include "base/async/scheduler.h"
#include "base/async/shared_future.h"
#include "features/island_scene_model/runtime/visuals/scene_building_visual_state.h"
#include "features/island_scene/scene_world/host/scene_world_host_identity.h"
#include "features/island_scene/scene_world/host/scene_world_surface_controller.h"
#include "features/island_scene/scene_world/host/scene_world_web_host.h"
#include "shared/json/json_fwd.h"

#include <QPointF>
#include <QSizeF>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class SceneWorldNativeAssets;
class SceneWorldNativeSession;
class SceneWorldNativeTransport;
struct SceneWorldSemanticEvent;

enum class SceneWorldNativePreparationStage { generic, windowsProfile, windowsEnvironment };

// The pan and zoom of the island view.
struct SceneWorldPresentation final {
    QPointF offset;
    double scale = 1;
    double secondScale = 1;
    bool operator==(const SceneWorldPresentation &) const = default;
};

struct SceneWorldSurfaceConfig final {
    QString islandId;
    std::optional<QString> actorId;
    std::int64_t sceneVersion = 0;
    std::int64_t ownerRevision = 0;
    std::int64_t surfaceGeneration = 0;
    // The projection's renderer object (visual surface included) and what of it enters the identity.
    std::shared_ptr<const Json> projection;
    std::int64_t planRevision = 0;
    QString contentHash;
    std::optional<QString> surfaceContentHash;
    QStringList screeningRoomIds;
    std::function<void(const SceneWorldDiagnostics &)> onReady;
    std::function<void(const QString &code)> onFailure;
    std::function<void(const SceneWorldSemanticEvent &)> onEvent;
    std::function<void(const std::shared_ptr<SceneWorldNativeSession> &)> onController;
    SceneWorldPresentation presentation;
    bool active = true;
    bool ambient = false;
    bool reducedMotion = false;
};

// What the surface widget does for its state.
class SceneWorldSurfaceView {
public:
    virtual ~SceneWorldSurfaceView() = default;
    // Shows the page or the placeholder, as `showsWebView` now says.
    virtual void rebuild() = 0;
    // Runs the callback after the next drawn frame.
    virtual void afterNextFrame(std::function<void()> callback) = 0;
    // The native view of the keep-alive exists: the widget may show its page.
    virtual void nativeViewCreated(const QString &keepAliveId) = 0;
    [[nodiscard]] virtual bool isViewMounted() const = 0;
    [[nodiscard]] virtual double devicePixelRatio() const = 0;
};

class SceneWorldSurfaceState final : public std::enable_shared_from_this<SceneWorldSurfaceState> {
public:
    static constexpr quint32 placeholderColour = 0xFF315F68;
    static constexpr std::chrono::milliseconds attachTimeout{20000};
    static constexpr std::chrono::milliseconds releaseTimeout{5000};
    static constexpr std::chrono::milliseconds releaseFrameWait{2000};
    static constexpr std::chrono::milliseconds processSnapshotTimeout{2000};

    struct Dependencies {
        async::Scheduler *scheduler = nullptr;
        std::shared_ptr<SceneWorldWebHost> host;
        std::function<QCoro::Task<SceneWorldNativeAssets>()> loadAssets;
        SceneWorldSurfaceView *view = nullptr;
        // The page's root URL.
        QString originRoot;
    };

    static std::shared_ptr<SceneWorldSurfaceState> create(SceneWorldSurfaceConfig config, Dependencies dependencies);
    ~SceneWorldSurfaceState();

    // Start-up: the session is made and handed over, preparation begins right after.
    void start();
    void updateConfig(SceneWorldSurfaceConfig config);
    void setApplicationActive(bool active);
    void setLayoutSize(QSizeF size);
    // The building visuals of the nearest scope (null: none). Another state than the one held
    // has its predecessor released and is claimed, and told what the page shows.
    void setVisualState(const std::shared_ptr<SceneBuildingVisualState> &state);
    [[nodiscard]] bool holdsVisualClaim() const { return _visualClaim != nullptr; }
    // The view shows the web view from now on (once it is prepared).
    void webViewShown();
    void dispose();
    // The widget goes: nothing is shown or told from now on (the release goes on without it).
    void detachView() { _deps.view = nullptr; }

    [[nodiscard]] bool showsWebView() const;
    [[nodiscard]] const QString &keepAliveId() const { return _keepAliveId; }
    [[nodiscard]] const std::shared_ptr<SceneWorldNativeSession> &session() const { return _session; }
    [[nodiscard]] const std::optional<QString> &profileDirectory() const { return _profileDirectory; }
    [[nodiscard]] bool isDisposed() const { return _disposed; }
    [[nodiscard]] SceneWorldHostIdentity identity() const;

    // The session's retire callback: single flight, forgotten when not confirmed.
    QCoro::Task<bool> retireNative();

    // A keep-alive id: a decimal counter followed by 16 random bytes in decimal.
    [[nodiscard]] static QString makeNativeId();

private:
    SceneWorldSurfaceState(SceneWorldSurfaceConfig config, Dependencies dependencies);
    QCoro::Task<void> _prepare();
    QCoro::Task<void> _created(NativeSceneCreationOutcome outcome);
    QCoro::Task<void> _loaded(QString url, bool ok);
    void _documentLoadStarted(const QString &url);
    void _renderProcessGone();
    void _processFailed(const NativeSceneProcessFailure &failure);
    [[nodiscard]] bool _ownsNativeDocument() const;
    void _viewport();
    void _failure(const QString &code);
    void _publishVisuals();
    void _releaseVisuals();
    void _failSession(const QString &code);
    QCoro::Task<bool> _releaseNativeHost();
    void _deleteProfileDirectory();

    SceneWorldSurfaceConfig _config;
    Dependencies _deps;
    QString _keepAliveId = makeNativeId();
    std::shared_ptr<SceneWorldNativeSession> _session;
    std::shared_ptr<const Json> _catalog;
    std::shared_ptr<const Json> _assetUrls;
    bool _assetsLoaded = false;
    std::shared_ptr<SceneWorldNativeTransport> _transport;
    bool _environment = false;
    std::optional<QString> _profileDirectory;
    bool _viewCreated = false;
    std::optional<async::SharedFuture<void>> _preparing;
    std::optional<async::SharedFuture<bool>> _nativeRelease;
    std::optional<QString> _ownerToken;
    bool _disposed = false;
    bool _webViewBuilt = false;
    bool _documentBootstrapped = false;
    bool _prepared = false;
    bool _appActive = true;
    QSizeF _layoutSize;
    async::ScopedTimer _attachTimer;
    bool _started = false;
    std::weak_ptr<SceneBuildingVisualState> _visualState;
    const SceneBuildingVisualState *_visualIdentity = nullptr;
    SceneBuildingVisualState::OwnerToken _visualClaim;
};

#pragma once

// IslandSceneWorldAuthoring: assisted authoring on the mounted scene world. The shell offers the AI
// preview when the page can switch projections, the preview bindings are complete, no
// publication holds input and neither build mode, voice priority nor world editing runs. It binds
// one durable authoring runtime adapter to the live page session, registers it with the
// continuity controller at the published plan revision and scene version, shows a candidate in
// place of the current island through fenced projection switches, brings the current island
// back, and decides what the scene shows of authoring (the workspace panel, the restore retry,
// the capability retry). A restore that fails twice, or leaves renderer resources unreleased,
// fails the scene world. Part of IslandSceneShellSession; UI thread only.

#include "features/island_scene_model/domain/scene_world/scene_world_projection_mode.h"
#include "features/island_scene/shell/scene_authoring_entry_publisher.h"
#include "features/island_scene/authoring/views/authoring_panel_view.h"
#include "features/island_scene/scene_world/host/scene_world_projection_transition.h"

#include "base/async/scheduler.h"

#include <QMetaObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class AuthoringWorkspace;
class DurableAuthoringRuntimeAdapter;
class IslandSceneSavedVersionsRepository;
class IslandSceneShellSession;
struct IslandSceneShellConfig;
class SceneWorldNativeSession;
class SceneWorldProjection;
struct SceneWorldLlmPreviewBindings;

// What the scene shows of authoring; equal values build nothing new.
struct SceneWorldAuthoringView final {
    enum class Kind {
        none,
        capabilityRetry, // "此设备的 AI 岛屿构想暂不可用；…" with "重试设备能力检查"
        restoring,       // "正在恢复当前岛屿；暂时不能继续操作。"
        restoreRetry,    // "重试恢复当前岛屿" alone
        panel,           // the workspace panel
        open,            // "AI 岛屿构想" (with "· 有已保存任务")
    };
    Kind kind = Kind::none;
    // The panel or the open button is preceded by "未能恢复当前岛屿；…" and its retry.
    bool restoreFailed = false;
    QString openLabel;
    AuthoringPanelFacts facts;
    // The keeping of the applied version ("收藏这个版本", or "申请收藏这个版本" with local
    // permission only), offered until that version was kept; unavailable while a save runs.
    std::optional<QString> saveVersionLabel;
    std::optional<QString> saveVersionId;
    bool saveVersionAvailable = false;
    // For 4 s after a save that failed.
    std::optional<QString> saveVersionNotice;
    // The island's saved versions can be opened.
    bool savedVersionsAvailable = false;
    // The adapter the panel belongs to: a new one builds a new panel.
    quintptr adapter = 0;

    friend bool operator==(const SceneWorldAuthoringView &, const SceneWorldAuthoringView &) = default;
};

class IslandSceneWorldAuthoring final {
public:
    static constexpr const char *restoreFailedText = "未能恢复当前岛屿；暂时不能继续操作。";
    static constexpr const char *restoringText = "正在恢复当前岛屿；暂时不能继续操作。";
    static constexpr const char *capabilityText = "此设备的 AI 岛屿构想暂不可用；已保存任务可以稍后恢复。";
    static constexpr const char *unreleasedCode = "SCENE_NATIVE_RESOURCES_UNRELEASED";
    static constexpr const char *saveVersionFailedText = "版本保存操作未完成，当前场景没有变化。";
    static constexpr const char *appliedVersionTitle = "AI 岛屿版本";

    explicit IslandSceneWorldAuthoring(IslandSceneShellSession &shell);
    ~IslandSceneWorldAuthoring();
    IslandSceneWorldAuthoring(const IslandSceneWorldAuthoring &) = delete;
    IslandSceneWorldAuthoring &operator=(const IslandSceneWorldAuthoring &) = delete;

    // Called once what the scene shows of authoring changed (the view rebuilds then).
    void setOnChanged(std::function<void()> onChanged) { _onChanged = std::move(onChanged); }

    [[nodiscard]] bool nativeAuthoringReady() const;
    [[nodiscard]] bool canUsePreview() const;
    [[nodiscard]] bool previewOpen() const;
    [[nodiscard]] bool projectionPreviewActive() const;
    [[nodiscard]] SceneWorldProjectionMode activeProjectionMode() const;
    [[nodiscard]] const std::shared_ptr<DurableAuthoringRuntimeAdapter> &adapter() const { return _adapter; }
    [[nodiscard]] int restoreFailures() const { return _restoreFailures; }
    [[nodiscard]] std::int64_t previewGeneration() const { return _previewGeneration; }

    // The HUD's "AI 构想" and the open button: the workspace over the scene world.
    void openPreview();
    // Before a newer island version is published: true once no candidate is shown any more and
    // the preview was disposed.
    QCoro::Task<bool> closePublicationPreview();
    // Retires the adapter, restores the current island, then attaches anew.
    QCoro::Task<void> restoreThenDispose(std::int64_t generation);
    void restoreThenDisposeCurrent();
    // Tears the preview down at once; nothing is sent to the renderer.
    void disposePreview();
    // The application left the foreground or the route was hidden: the candidate is cleared.
    void syncPolling();
    // A configuration update (the old configuration).
    void handleConfigurationUpdate(const IslandSceneShellConfig &previous);
    // The page session is ready, was replaced, or a publication drained: attach to it.
    void handleController(const std::shared_ptr<SceneWorldNativeSession> &session);
    // "重试设备能力检查".
    QCoro::Task<void> retryCapability();
    // The HUD entry: a launcher while the preview can be opened.
    void syncEntry();
    void dispose();

    // What the scene shows now.
    [[nodiscard]] SceneWorldAuthoringView view() const;
    // The panel's actions.
    QCoro::Task<void> apply(bool acceptVisualWarnings);
    QCoro::Task<void> closeAuthoring();
    QCoro::Task<void> showCurrent();
    // Keeps the last applied version: saved with whole-island authoring, asked for with local.
    QCoro::Task<void> saveAppliedVersion(QString versionId);
    // What the saved versions dialog reads; none unless it can be opened.
    struct SavedVersionsScope {
        QString islandId;
        bool mayManage = false;
        std::function<std::optional<std::int64_t>()> planRevision;
        std::function<std::optional<std::int64_t>()> sceneVersion;
        std::function<QCoro::Task<bool>(std::int64_t minimumSceneVersion)> refreshScene;
        std::shared_ptr<IslandSceneSavedVersionsRepository> repository;
    };
    [[nodiscard]] std::optional<SavedVersionsScope> savedVersions() const;
    [[nodiscard]] std::shared_ptr<AuthoringWorkspace> workspace() const;

private:
    [[nodiscard]] const SceneWorldLlmPreviewBindings *bindings() const;
    [[nodiscard]] bool bindingsComplete() const;
    [[nodiscard]] bool mountedWithController() const;
    [[nodiscard]] std::shared_ptr<SceneWorldNativeSession> controller() const;
    [[nodiscard]] bool canSaveDraft() const;
    [[nodiscard]] std::optional<QString> saveBlockedMessage() const;
    [[nodiscard]] bool anyVisiblePending() const;
    [[nodiscard]] SceneWorldProjectionTransitionFence fence(const SceneWorldProjection &projection,
                                                             std::int64_t generation) const;
    [[nodiscard]] std::int64_t nextTransitionGeneration(std::int64_t candidate);
    void attach(const std::shared_ptr<SceneWorldNativeSession> &session);
    void disposeDurable();
    void changed();
    void scheduleUiUpdate();
    QCoro::Task<void> switchTo(SceneWorldProjectionMode mode, std::shared_ptr<const SceneWorldProjection> projection,
                               std::function<bool()> stillCurrent);
    QCoro::Task<void> cancelTransition();
    QCoro::Task<void> openDurable();
    void openEntry();
    [[nodiscard]] QString entryOwner() const;

    IslandSceneShellSession &_shell;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
    std::function<void()> _onChanged;
    std::int64_t _previewGeneration = 0;
    std::int64_t _transitionGeneration = 0;
    int _restoreFailures = 0;
    std::shared_ptr<SceneWorldNativeSession> _session;
    std::shared_ptr<DurableAuthoringRuntimeAdapter> _adapter;
    std::shared_ptr<AuthoringWorkspace> _workspace;
    QMetaObject::Connection _adapterListener;
    QMetaObject::Connection _workspaceListener;
    QMetaObject::Connection _controllerListener;
    // The attachment capture: what the surface test compares.
    struct Capture {
        std::shared_ptr<SceneWorldNativeSession> session;
        QString islandId;
        QString contentHash;
        std::optional<QString> actorId;
        std::int64_t sceneVersion = 0;
        std::int64_t ownerRevision = 0;
        std::int64_t surfaceGeneration = 0;
    };
    std::optional<Capture> _capture;
    bool _uiPending = false;
    std::optional<SceneWorldAuthoringView> _shownView;
    async::ScopedTimer _expiryTimer;
    std::optional<QString> _lastSavedVersionId;
    bool _savingVersion = false;
    async::ScopedTimer _saveFailure;
    SceneAuthoringEntryPublisher _entry;
    bool _disposed = false;
};

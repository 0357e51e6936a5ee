/*
 * Adapts the authoring feature to the interfaces the application frame works with, and returns the
 * provider overrides that install the adapters. The continuity and workspace adapters share
 * ownership of a feature object, pass calls through to it and turn its change signals into the
 * frame's own. The scene target instead looks its controller up in the provider container when a
 * refresh is asked for. A refresh for authoring runs from the refresher override through the
 * lookup override to such a target, whose refresh has to run before its scene version can be read.
 */
#include "app/wiring/authoring_wiring.h"

#include "app/frame/authoring_app_coordinator_provider.h"
#include "app/frame/authoring_scene_refresh.h"
#include "base/providers/provider_container.h"
#include "features/island_scene_model/providers/island_scene_controller_provider.h"
#include "features/island_scene/authoring/authoring_providers.h"
#include "features/island_scene/authoring/controllers/authoring_continuity_controller.h"
#include "features/island_scene/authoring/controllers/authoring_workspace.h"

#include <algorithm>

namespace {

// The frame's view of the continuity controller.
class FrameContinuity final : public AuthoringContinuityWatch {
public:
    explicit FrameContinuity(std::shared_ptr<AuthoringContinuityController> controller)
        : _controller(std::move(controller))
        , _forbidden(hasForbiddenFailure())
    {
        // Each change is compared with the stored value and only a flip is passed on. Going from
        // no failure to forbidden emits once; further changes while it stays forbidden emit
        // nothing.
        connect(_controller.get(), &AuthoringContinuityController::changed, this, [this] {
            const bool forbidden = hasForbiddenFailure();
            if (forbidden != _forbidden) {
                _forbidden = forbidden;
                emit failureChanged();
            }
        });
    }

    bool hasForbiddenFailure() const override
    {
        return _controller->failure() == AuthoringContinuityFailure::forbidden;
    }
    void setForeground(bool foreground) override { _controller->setForeground(foreground); }
    void dispose() override { _controller->dispose(); }

private:
    // Must stay declared before _forbidden: members are initialised in declaration order, and the
    // initialiser of _forbidden already reads the failure through this pointer.
    std::shared_ptr<AuthoringContinuityController> _controller;
    bool _forbidden;
};

// The frame's view of the workspace, with the departure reasons read from its controller.
class FrameWorkspace final : public AuthoringAppWorkspace {
public:
    explicit FrameWorkspace(std::shared_ptr<AuthoringWorkspace> workspace) : _workspace(std::move(workspace))
    {
        connect(_workspace.get(), &AuthoringWorkspace::changed, this, &AuthoringDepartureWorkspace::changed);
        // The answers below come partly from the workspace and partly from its controller, so a
        // change of either is passed on as the same signal.
        connect(&_workspace->controller(), &AuthoringContinuityController::changed, this,
                &AuthoringDepartureWorkspace::changed);
    }

    AuthoringWorkspaceIdentity identity() const override { return {_workspace->actorId(), _workspace->islandId()}; }
    quint64 epoch() const override { return _workspace->inputGeneration(); }
    bool isOpen() const override { return _workspace->isOpen(); }
    bool hasUnsavedInput() const override { return _workspace->hasUnsavedInput(); }
    bool hasInputAtRisk() const override { return _workspace->hasInputAtRisk(); }
    bool applyOutcomePending() const override { return _workspace->controller().applyState().pending(); }
    bool isGenerating() const override
    {
        const AuthoringContinuityController &controller = _workspace->controller();
        const QList<AuthoringSummary> visible = controller.visibleSummaries();
        // A job just accepted runs before the first poll brings its summary.
        const AuthoringCreateState create = controller.createState();
        const bool acceptedUnread = create.status == AuthoringCreateStatus::accepted && create.jobId &&
                                    !controller.summaryFor(*create.jobId);
        // The three terms follow a job through its life: a creation still unresolved, one accepted
        // but without a summary yet, and then a summary that says itself whether it is active.
        return create.unresolved() || acceptedUnread ||
               std::any_of(visible.begin(), visible.end(), [](const AuthoringSummary &s) { return s.isActive(); });
    }
    bool hasPreviewableResult() const override
    {
        const AuthoringContinuityController &controller = _workspace->controller();
        // One instant is taken for the whole scan, so that every summary is judged against the
        // same server time.
        const AuthoringInstant now = controller.serverNow();
        const QList<AuthoringSummary> visible = controller.visibleSummaries();
        return std::any_of(visible.begin(), visible.end(),
                           [now](const AuthoringSummary &s) { return s.canPreviewAt(now); });
    }
    void close(bool discardInput) override { _workspace->close(discardInput); }
    void invalidate() override { _workspace->invalidate(); }
    QCoro::Task<bool> checkpointInputDraft() override
    {
        // The local copy lives in the coroutine's own state and keeps the workspace alive until
        // the awaited call ends, even if this adapter is destroyed while it is suspended.
        const std::shared_ptr<AuthoringWorkspace> workspace = _workspace;
        co_return co_await workspace->checkpointInputDraft();
    }
    void setIdentity(const std::optional<QString> &actorUserId, const std::optional<QString> &islandId) override
    {
        _workspace->setIdentity(actorUserId, islandId);
    }
    void discardActorInputDraft(const QString &actorUserId) override { _workspace->discardActorInputDraft(actorUserId); }
    QCoro::Task<void> flushInputDraft() override
    {
        const std::shared_ptr<AuthoringWorkspace> workspace = _workspace;
        co_await workspace->flushInputDraft();
    }
    void dispose() override { _workspace->dispose(); }

private:
    std::shared_ptr<AuthoringWorkspace> _workspace;
};

// The island's scene controller as the frame's forced refresh uses it; held while it refreshes.
class SceneRefreshTarget final : public IslandSceneRefreshTarget {
public:
    SceneRefreshTarget(providers::ProviderContainer &container, QString islandId)
        : _container(container)
        , _islandId(std::move(islandId))
    {
    }

    QCoro::Task<bool> refresh(bool force) override
    {
        // The link is taken before the read and lives until the coroutine returns, so the
        // controller is not auto-disposed while its refresh is awaited.
        const providers::KeepAliveLink keepAlive = _container.keepAlive(islandSceneControllerProvider(_islandId));
        _scene = _container.read(islandSceneControllerProvider(_islandId));
        if (!_scene) {
            co_return false;
        }
        IslandSceneRefreshOptions options;
        options.force = force;
        const async::SharedFuture<bool> refreshed = _scene->refresh(options);
        const bool done = co_await refreshed;
        co_return done;
    }

    std::optional<qint64> bundleSceneVersion() const override
    {
        // Empty until refresh has found a controller, and also while that controller has no
        // bundle. The version is read from the current state at each call, so it can move on after
        // the refresh that was asked for.
        if (!_scene || !_scene->state().bundle) {
            return std::nullopt;
        }
        return _scene->state().bundle->island.sceneVersion;
    }

private:
    providers::ProviderContainer &_container;
    QString _islandId;
    std::shared_ptr<IslandSceneController> _scene;
};

} // namespace

std::vector<providers::ProviderOverride> authoringWiring()
{
    return {
        islandSceneRefreshTargetLookupProvider.overrideWith([](providers::Ref &ref) -> IslandSceneRefreshTargetLookup {
            providers::ProviderContainer *container = &ref.container();
            return [container](const QString &islandId) -> std::shared_ptr<IslandSceneRefreshTarget> {
                // Each lookup makes a new target, which therefore starts without a scene
                // controller. The container is captured by address and has to outlive the targets
                // made from it.
                return std::make_shared<SceneRefreshTarget>(*container, islandId);
            };
        }),
        authoringSceneRefresherProvider.overrideWith([](providers::Ref &ref) -> AuthoringSceneRefresher {
            const IslandSceneRefreshTargetLookup lookup = ref.read(islandSceneRefreshTargetLookupProvider.handle());
            return [lookup](QString islandId) -> QCoro::Task<std::int64_t> {
                const qint64 version = co_await refreshIslandSceneForAuthoring(lookup, std::move(islandId));
                co_return version;
            };
        }),
        authoringAppComponentsFactoryProvider.overrideWith([](providers::Ref &) -> AuthoringAppComponentsFactory {
            return [](providers::Ref &ref, AuthoringSceneRefresh) -> std::optional<AuthoringAppComponents> {
                const AuthoringComponents components = ref.read(authoringComponentsProvider.handle());
                AuthoringAppComponents frame;
                // Both adapters are built from one read of the components and share ownership of
                // what they wrap, so the feature objects live at least as long as the adapters.
                frame.continuity = std::make_shared<FrameContinuity>(components.controller);
                frame.workspace = std::make_shared<FrameWorkspace>(components.workspace);
                return frame;
            };
        }),
    };
}

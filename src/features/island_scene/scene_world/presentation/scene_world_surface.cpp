/*
 * Puts the page's web view into a widget on behalf of the surface state, which decides what is
 * shown. The state calls back through rebuild, nativeViewCreated and afterNextFrame; the widget
 * reports its size, the application's activity and the visual state found from its place in the
 * widget tree. The state is given a plain pointer to the widget, so the destructor has to detach
 * it before the widget goes.
 */
#include "features/island_scene/scene_world/presentation/scene_world_surface.h"

#include "core/lifecycle/app_lifecycle.h"
#include "features/island_scene_model/runtime/visuals/scene_building_visual_state.h"
#include "features/island_scene/scene_world/assets/scene_world_native_assets.h"
#include "features/island_scene/scene_world/policy/scene_world_origin.h"
#include "features/island_scene/scene_world/web/scene_world_view_host.h"

#include <QEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QTimer>

namespace {

constexpr int kFrameMs = 16;

} // namespace

SceneWorldSurface::SceneWorldSurface(SceneWorldSurfaceConfig config, Dependencies dependencies, QWidget *parent)
    : QWidget(parent), _deps(std::move(dependencies))
{
    setObjectName(QStringLiteral("scene-world-surface-%1").arg(config.surfaceGeneration));
    setAttribute(Qt::WA_OpaquePaintEvent);
    SceneWorldSurfaceState::Dependencies deps;
    deps.scheduler = _deps.scheduler;
    deps.host = _deps.host;
    deps.loadAssets = _deps.loadAssets;
    deps.view = this;
    deps.originRoot = QString::fromLatin1(kSceneWorldOriginRoot);
    _state = SceneWorldSurfaceState::create(std::move(config), std::move(deps));
    auto *lifecycle = new AppLifecycleWatch(this);
    connect(lifecycle, &AppLifecycleWatch::changed, this,
            [this](AppLifecycleState state) { _state->setApplicationActive(state == AppLifecycleState::resumed); });
    // Handed over before start, so that the state does not start without knowing whether the
    // application is active.
    _state->setApplicationActive(lifecycle->resumed());
    _state->start();
    // The page the surface is shown in holds the building visuals its previews follow.
    _state->setVisualState(SceneBuildingVisualScope::maybeOf(this));
}

SceneWorldSurface::~SceneWorldSurface()
{
    // Set first: from here on nativeViewCreated makes no view, and the page is not asked to keep
    // drawing.
    _unmounted = true;
    _removeView();
    // The release goes on without this widget: the native host answers it.
    _state->detachView();
    _state->dispose();
    // The timers die with this widget, so callbacks still queued are run here instead of being
    // lost.
    _runFrameCallbacks();
}

void SceneWorldSurface::updateConfig(SceneWorldSurfaceConfig config)
{
    _state->updateConfig(std::move(config));
}

void SceneWorldSurface::rebuild()
{
    if (_state->showsWebView()) {
        _state->webViewShown();
        if (!_view && _deps.host->hasPage(_state->keepAliveId())) {
            nativeViewCreated(_state->keepAliveId());
        }
    } else {
        _removeView();
    }
    update();
}

void SceneWorldSurface::nativeViewCreated(const QString &keepAliveId)
{
    if (_view || _unmounted || !_state->showsWebView()) {
        return;
    }
    _view = _deps.host->createPageView(keepAliveId, this,
                                       [this] { return !_unmounted && _view && _state->showsWebView(); });
}

void SceneWorldSurface::_removeView()
{
    if (!_view) {
        return;
    }
    QWidget *view = _view.data();
    // Cleared before the host hides the view: hiding can reach the keep-drawing check given to
    // createPageView, which must answer no by then or the page would be made visible again.
    _view.clear();
    if (_deps.host) {
        _deps.host->releasePageView(_state->keepAliveId(), view);
    }
}

void SceneWorldSurface::afterNextFrame(std::function<void()> callback)
{
    _frameCallbacks.push_back(std::move(callback));
    update();
    // The web view may cover the whole widget; a frame's time passes either way.
    QTimer::singleShot(kFrameMs, this, [this] { _runFrameCallbacks(); });
}

void SceneWorldSurface::_runFrameCallbacks()
{
    // Taken out before the calls, so that a callback may queue another one without disturbing the
    // loop, and a second timer finds nothing left to run.
    auto callbacks = std::move(_frameCallbacks);
    _frameCallbacks.clear();
    for (auto &callback : callbacks) {
        callback();
    }
}

void SceneWorldSurface::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), QColor::fromRgba(SceneWorldSurfaceState::placeholderColour));
    if (!_frameCallbacks.empty()) {
        // Waits for the paint event to return, so that the callbacks do not run inside painting.
        QTimer::singleShot(0, this, [this] { _runFrameCallbacks(); });
    }
}

void SceneWorldSurface::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // The visual scope is found from this widget's place in the tree, so a new parent calls for a
    // new lookup.
    if (event->type() == QEvent::ParentChange && !_unmounted) {
        _state->setVisualState(SceneBuildingVisualScope::maybeOf(this));
    }
}

void SceneWorldSurface::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (_view) {
        _view->setGeometry(rect());
    }
    _state->setLayoutSize(QSizeF(event->size()));
}

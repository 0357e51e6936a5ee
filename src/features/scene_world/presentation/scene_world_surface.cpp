#include "features/scene_world/presentation/scene_world_surface.h"

#include "features/island_scene/runtime/visuals/scene_building_visual_state.h"
#include "features/scene_world/assets/scene_world_native_assets.h"
#include "features/scene_world/policy/scene_world_origin.h"
#include "features/scene_world/web/qt_scene_world_web_host.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPainter>
#include <QResizeEvent>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineView>

namespace {

constexpr int kFrameMs = 16;

bool applicationShown(Qt::ApplicationState state)
{
    return state == Qt::ApplicationActive || state == Qt::ApplicationInactive;
}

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
    connect(qApp, &QGuiApplication::applicationStateChanged, this,
            [this](Qt::ApplicationState state) { _state->setApplicationActive(applicationShown(state)); });
    _state->setApplicationActive(applicationShown(QGuiApplication::applicationState()));
    _state->start();
    // The page the surface is shown in holds the building visuals its previews follow.
    _state->setVisualState(SceneBuildingVisualScope::maybeOf(this));
}

SceneWorldSurface::~SceneWorldSurface()
{
    _unmounted = true;
    _removeView();
    // The release goes on without this widget: the native host answers it.
    _state->detachView();
    _state->dispose();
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
        if (!_view && _deps.host->page(_state->keepAliveId())) {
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
    QWebEnginePage *page = _deps.host->page(keepAliveId);
    if (!page) {
        return;
    }
    auto *view = new QWebEngineView(this);
    view->setObjectName(QStringLiteral("sceneWorldWebView"));
    view->setPage(page);
    view->setContextMenuPolicy(Qt::NoContextMenu);
    view->setAttribute(Qt::WA_TransparentForMouseEvents);
    view->setFocusPolicy(Qt::NoFocus);
    view->setGeometry(rect());
    view->show();
    if (QWidget *proxy = view->focusProxy()) {
        proxy->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    _view = view;
    _deps.host->setViewShown(keepAliveId, true);
    // The page draws while its surface is covered or not yet on screen (the start-up cover lies
    // over the island until the first content is there): it is an off-screen view whose frames
    // the widget shows when it can.
    page->setVisible(true);
    connect(page, &QWebEnginePage::visibleChanged, this, [this, page](bool visible) {
        if (!visible && !_unmounted && _view && _state->showsWebView()) {
            page->setVisible(true);
        }
    });
}

void SceneWorldSurface::_removeView()
{
    if (!_view) {
        return;
    }
    auto *view = qobject_cast<QWebEngineView *>(_view.data());
    _view.clear();
    if (!view) {
        return;
    }
    // The page belongs to the web host; the view lets go of it before it goes.
    view->setPage(nullptr);
    view->hide();
    view->deleteLater();
    if (_deps.host) {
        _deps.host->setViewShown(_state->keepAliveId(), false);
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
        QTimer::singleShot(0, this, [this] { _runFrameCallbacks(); });
    }
}

void SceneWorldSurface::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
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

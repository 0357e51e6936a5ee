#include "features/island_scene/presentation/shell/island_scene_shell.h"

#include "features/island_scene/game/vantrel_island_game.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>

namespace {

// A press that moved further than this before its release was a drag, not a tap.
constexpr double tapSlop = 18.0;

IslandSceneApplicationState stateOf(Qt::ApplicationState state)
{
    switch (state) {
    case Qt::ApplicationActive: return IslandSceneApplicationState::resumed;
    case Qt::ApplicationInactive: return IslandSceneApplicationState::inactive;
    case Qt::ApplicationHidden: return IslandSceneApplicationState::hidden;
    case Qt::ApplicationSuspended: return IslandSceneApplicationState::paused;
    }
    return IslandSceneApplicationState::resumed;
}

} // namespace

IslandSceneShell::IslandSceneShell(IslandSceneShellConfig config, IslandSceneShellSession::Dependencies dependencies,
                                   QWidget *parent)
    : QWidget(parent), _released(QColor::fromRgba(IslandSceneShellSession::initialReleasedColour))
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    dependencies.host = this;
    _session = IslandSceneShellSession::create(std::move(config), std::move(dependencies));
    // Until the first change arrives the application counts as resumed.
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this] { syncApplicationState(); });
}

void IslandSceneShell::syncApplicationState()
{
    // A minimised window draws no frames: on the desktop that is the background, where the game
    // is parked rather than left to stall its frames.
    _session->setApplicationState(_minimized ? IslandSceneApplicationState::hidden
                                             : stateOf(QGuiApplication::applicationState()));
}

void IslandSceneShell::watchTopLevel()
{
    QWidget *top = window();
    if (top == _topLevel || top == this) {
        return;
    }
    if (_topLevel) {
        _topLevel->removeEventFilter(this);
    }
    _topLevel = top;
    _topLevel->installEventFilter(this);
}

bool IslandSceneShell::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == _topLevel && event->type() == QEvent::WindowStateChange) {
        syncMinimized(_topLevel->isMinimized());
    }
    return QWidget::eventFilter(watched, event);
}

void IslandSceneShell::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange && isWindow()) {
        syncMinimized(isMinimized());
    }
}

void IslandSceneShell::syncMinimized(bool minimized)
{
    if (minimized != _minimized && !_unmounted) {
        _minimized = minimized;
        syncApplicationState();
    }
}

IslandSceneShell::~IslandSceneShell()
{
    _unmounted = true;
    _session->dispose();
    detachGame();
}

void IslandSceneShell::updateConfig(IslandSceneShellConfig config)
{
    _session->update(std::move(config));
}

void IslandSceneShell::showGame(const VantrelIslandGamePtr &game)
{
    if (game && game.get() != _game) {
        detachGame();
        _shown = game;
        _game = game.get();
        _game->resize(QSizeF(size()));
        _game->attach(this);
    }
    update();
}

void IslandSceneShell::showReleased(QColor colour)
{
    _released = colour;
    detachGame();
    update();
}

void IslandSceneShell::detachGame()
{
    if (SceneGame *game = std::exchange(_game, nullptr)) {
        game->detach();
    }
    _shown.reset();
}

void IslandSceneShell::gameDestroyed(SceneGame *game)
{
    if (_game == game) {
        _game = nullptr;
    }
}

void IslandSceneShell::addPostFrameCallback(std::function<void()> callback)
{
    _postFrame.push_back(std::move(callback));
}

void IslandSceneShell::paintEvent(QPaintEvent *)
{
    {
        QPainter painter(this);
        if (_game) {
            _game->renderFrame(painter);
        } else {
            painter.fillRect(rect(), _released);
        }
    }
    ++_painted;
    // After the frame, not inside it: what runs now may step the game and ask for the next one.
    if (!_postFrame.empty() && !_postFrameQueued) {
        _postFrameQueued = true;
        QMetaObject::invokeMethod(this, &IslandSceneShell::runPostFrameCallbacks, Qt::QueuedConnection);
    }
}

void IslandSceneShell::runPostFrameCallbacks()
{
    _postFrameQueued = false;
    auto due = std::exchange(_postFrame, {});
    for (auto &callback : due) {
        callback();
    }
}

void IslandSceneShell::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (_game) {
        _game->resize(QSizeF(size()));
    }
}

void IslandSceneShell::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    watchTopLevel();
    syncRouteVisibility();
}

void IslandSceneShell::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    syncRouteVisibility();
}

void IslandSceneShell::syncRouteVisibility()
{
    if (!_unmounted) {
        _session->setRouteVisible(isVisible());
    }
}

void IslandSceneShell::mousePressEvent(QMouseEvent *event)
{
    _pressAt = event->button() == Qt::LeftButton ? std::optional<QPointF>(event->position()) : std::nullopt;
    event->accept();
}

void IslandSceneShell::mouseReleaseEvent(QMouseEvent *event)
{
    const std::optional<QPointF> pressAt = std::exchange(_pressAt, std::nullopt);
    if (!_game || event->button() != Qt::LeftButton || !pressAt) {
        return;
    }
    if ((event->position() - *pressAt).manhattanLength() > tapSlop) {
        return;
    }
    const auto kind = event->pointingDevice() && event->pointingDevice()->type() == QInputDevice::DeviceType::TouchScreen
                          ? ScenePointerDeviceKind::touch
                          : ScenePointerDeviceKind::mouse;
    _game->dispatchTapUp({event->position(), kind});
    event->accept();
}

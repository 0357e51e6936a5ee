// The map page itself: its states (loading, a message, the chart), its keys, the snack of a failed
// refresh and the ways off the map; its view, panels, render surface and visits have files of
// their own (island_map_page_*.cpp).

#include "features/island_map/presentation/island_map_page.h"

#include "base/async/pool_answer.h"
#include "base/async/qt_scheduler.h"
#include "base/async/shared_future.h"
#include "base/log/safe_debug_log.h"
#include "core/lifecycle/app_lifecycle.h"
#include "core/routing/app_routes.h"
#include "core/routing/vantrel_router.h"
#include "design/controls/vantrel_button.h"
#include "design/motion/vantrel_transition_switcher.h"
#include "design/shell/vantrel_journey_loading.h"
#include "design/theme/vantrel_colors.h"
#include "design/theme/vantrel_theme.h"
#include "design/widgets/vantrel_text.h"
#include "features/island_map/painting/island_map_display_list_cache.h"
#include "features/island_map/painting/island_map_painters.h"
#include "features/island_map/painting/island_map_thumbnail_assets.h"
#include "features/island_map/presentation/island_map_canvas.h"
#include "features/island_map/presentation/island_map_detached_surface.h"
#include "features/island_map/presentation/island_map_huds.h"
#include "shared/scene/scene_ambient_clock.h"

#include <QBoxLayout>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QTime>
#include <QTimer>

#include <algorithm>

namespace {

// A widget that tells its owner when it is resized.
class ResizeAwareView final : public QWidget {
public:
    explicit ResizeAwareView(std::function<void()> onResize, QWidget *parent = nullptr)
        : QWidget(parent), _onResize(std::move(onResize))
    {
    }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QWidget::resizeEvent(event);
        if (_onResize) {
            // By now size() is the new size, which layoutReady() reads from the view as its
            // viewport.
            _onResize();
        }
    }

private:
    std::function<void()> _onResize;
};

// The short message of a failed manual refresh, a dark rounded box near the bottom.
class SnackBox final : public QWidget {
public:
    explicit SnackBox(QWidget *parent) : QWidget(parent)
    {
        setObjectName(QStringLiteral("island-map-snack"));
        // Clicks, drags and the wheel over the snack go on to the map beneath it.
        setAttribute(Qt::WA_TransparentForMouseEvents, true);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.setPen(Qt::NoPen);
        painter.setBrush(argb(0xEE29445F));
        painter.drawRoundedRect(QRectF(rect()), 12, 12);
    }
};

// The key is ASCII and serves both as the view's object name and as the switcher's key; the title
// and the text are UTF-8 and have to be read with fromUtf8.
struct MessageCopy {
    const char *key;
    const char *title;
    const char *text;
};

MessageCopy messageCopy(IslandMapStatus status)
{
    switch (status) {
    case IslandMapStatus::empty:
        return {"island-map-empty", "群岛还没有形成", "访问或连接其他岛后，这里会出现属于你的关系海图。"};
    case IslandMapStatus::unavailable: return {"island-map-unavailable", "群岛地图暂未开放", "岛屿列表仍然可以正常使用。"};
    case IslandMapStatus::offline: return {"island-map-offline", "暂时连不上群岛", "请检查网络后重试。"};
    // Besides the error status this catches a ready state that carries no map, which render()
    // passes on as a message.
    default: return {"island-map-error", "群岛地图加载失败", "请稍后重试。"};
    }
}

async::SharedFuture<QImage> captureOnPool(const IslandMapNode &node, const SceneVisualPalette &palette,
                                          const IslandMapThumbnails &thumbnails)
{
    // The lambda copies all three arguments, because it runs on a pool thread when the caller's
    // references may be gone.
    return async::poolAnswer<QImage>(
        [node, palette, thumbnails] { return captureIslandMapTravelVisual(node, palette, thumbnails); });
}

} // namespace

IslandMapPage::IslandMapPage(std::optional<IslandMapEntryIntent> entryIntent, IslandMapPageDependencies dependencies,
                             QWidget *parent)
    : QWidget(parent), _entryIntent(std::move(entryIntent)), _dependencies(std::move(dependencies))
{
    setObjectName(QStringLiteral("island-map-page"));
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(QStringLiteral("Island map viewport"));
    _scheduler = _dependencies.scheduler ? _dependencies.scheduler : std::make_shared<async::QtScheduler>();
    // An injected capture function is kept; the pool is only the default.
    if (!_dependencies.captureTravelVisual) {
        _dependencies.captureTravelVisual = captureOnPool;
    }
    // A palette brought by the entry intent wins over the one for the current time of day. Either
    // way the terrain colours are applied.
    _palette = (_entryIntent && _entryIntent->palette ? *_entryIntent->palette
                                                      : SceneAmbientClock::paletteAt(QTime::currentTime()))
                   .withTerrainColors();
    _cache = std::make_shared<IslandMapDisplayListCache>();
    // The cache owns the thumbnails: clearing it drops their bitmaps, disposing it disposes them.
    _assets = std::make_shared<IslandMapThumbnailAssets>(_dependencies.packagedAssets);
    // The hook holds the thumbnails weakly, so the cache does not keep them alive and the hook
    // does nothing once they are gone.
    _cache->setOnClear([assets = std::weak_ptr<IslandMapThumbnailAssets>(_assets)] {
        if (const auto a = assets.lock()) {
            a->clear();
        }
    });
    _animation.setStartValue(0.0);
    _animation.setEndValue(1.0);
    connect(&_animation, &QVariantAnimation::finished, this, [this] {
        // The handler is taken out before it is called, so it runs once and may itself set the
        // handler of a following animation.
        if (auto ended = std::exchange(_animationEnded, {})) {
            ended(true);
        }
    });

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    _switcher = new VantrelTransitionSwitcher({.axis = VantrelMotionAxis::none, .forwardMs = 260, .reverseMs = 160}, this);
    _switcher->setObjectName(QStringLiteral("island-map-ambient-background"));
    // The sea colour lies under the switcher's children and shows wherever one is still fading or
    // leaves an area uncovered.
    _switcher->setAutoFillBackground(true);
    QPalette background = _switcher->palette();
    background.setColor(QPalette::Window, islandMapColor(_palette.sea));
    _switcher->setPalette(background);
    layout->addWidget(_switcher);

    if (_dependencies.map) {
        connect(_dependencies.map.get(), &IslandMapController::changed, this, [this] { render(); });
    }
    if (_dependencies.travel) {
        // The departure is undone only when no visit is running, no travel is active and the
        // router, if there is one, stands on the map route. The inputs are refreshed on every
        // change, whether or not that happens.
        connect(_dependencies.travel.get(), &IslandTravelController::changed, this, [this] {
            // Back on the map after a travel stopped: the surface comes back.
            if (_departing && !_visiting && !_dependencies.travel->state().hasActiveTravel()
                && (!_dependencies.router
                    || _dependencies.router->matchedLocation() == QLatin1String(AppRoutes::islandMap))) {
                _departing = false;
                updateSurface();
            }
            refreshReadyInputs();
        });
    }
    if (_dependencies.listenRenderSurface) {
        QPointer<IslandMapPage> self(this);
        // The listener may be called after the page is gone, hence the guarded pointer. The queued
        // call makes updateSurface() run later from the event loop, not inside the notification
        // itself.
        _surfaceListener = _dependencies.listenRenderSurface([self] {
            if (self) {
                QMetaObject::invokeMethod(self, [self] {
                    if (self) {
                        self->updateSurface();
                    }
                }, Qt::QueuedConnection);
            }
        });
    }
    connect(new AppLifecycleWatch(this), &AppLifecycleWatch::changed, this, [this](AppLifecycleState state) {
        // Any state but resumed ends the entry animation, while the travel controller is told of
        // every change, resumed included.
        if (state != AppLifecycleState::resumed) {
            stopEntryAnimation();
        }
        if (_dependencies.travel) {
            _dependencies.travel->handleLifecycleState(appLifecycleName(state));
        }
    });
    // Shows the state the controller has now, before the refresh below starts; later states arrive
    // through its changed signal.
    render();
    if (_dependencies.map) {
        // The controller is a parameter and not a capture: parameters are copied into the
        // coroutine's frame, while the lambda object dies at the end of this statement. The
        // coroutine does not touch the page, so it may outlast it.
        async::spawn([](std::shared_ptr<IslandMapController> map) -> QCoro::Task<void> {
            auto outcome = co_await async::attempt(map->refreshIfStale());
            (void)outcome;
        }(_dependencies.map));
    }
}

IslandMapPage::~IslandMapPage()
{
    // Both flags are set before anything is torn down, so code that checks them sees the page as
    // gone from here on.
    _disposed = true;
    *_alive = false;
    _animation.stop();
    // The pending end handler is dropped, not called.
    _animationEnded = {};
    if (_visual) {
        _visual->dispose();
    }
    _layoutCache.clear();
    // The cache goes before the thumbnails, which its clear hook reaches.
    _cache->dispose();
    _assets->dispose();
}

IslandMapThumbnailDimensionsLookup IslandMapPage::thumbnailDimensions() const
{
    // The lookup holds the thumbnails weakly, so it may be kept longer than they live; after that
    // it answers nullopt for every key.
    return [assets = std::weak_ptr<IslandMapThumbnailAssets>(_assets)](const QString &key)
               -> std::optional<IslandMapThumbnailDimensions> {
        const auto a = assets.lock();
        return a ? a->dimensions(key) : std::nullopt;
    };
}

IslandMapCanvas *IslandMapPage::canvas() const
{
    return _canvas.data();
}

bool IslandMapPage::isBusy() const
{
    // Three signs are joined because they do not end together: _departing may stay set after the
    // travel has stopped, until the travel handler in the constructor finds the page back on the
    // map route.
    const bool travelling = _dependencies.travel && _dependencies.travel->state().hasActiveTravel();
    return travelling || _departing || _visiting;
}

// Returns a pointer into the current _map, or null without a map or a match. render() replaces
// _map at each ready state, so the pointer must not be kept across a change of the controller.
const IslandMapNode *IslandMapPage::node(const QString &islandId) const
{
    if (!_map) {
        return nullptr;
    }
    for (const IslandMapNode &n : _map->nodes) {
        if (n.islandId == islandId) {
            return &n;
        }
    }
    return nullptr;
}

// The source island of the entry comes first, then the map's centre, then the default island. The
// id is not checked against the map, so node() may still return null for it.
std::optional<QString> IslandMapPage::focusIslandId() const
{
    if (_entryIntent) {
        return _entryIntent->sourceIslandId;
    }
    if (_map && _map->centerIslandId) {
        return _map->centerIslandId;
    }
    return _dependencies.defaultIslandId;
}

void IslandMapPage::render()
{
    if (!_dependencies.map) {
        return;
    }
    const IslandMapState &state = _dependencies.map->state();
    if (state.status == IslandMapStatus::ready && state.map) {
        // A copy of its own, so whoever shares the previous map keeps it unchanged when the
        // controller moves on.
        _map = std::make_shared<const IslandMap>(*state.map);
        // The status alone is not enough: a ready state without a map sets _shownStatus to ready
        // but shows a message, and leaves _ready null. The chart then still has to be built when a
        // map arrives.
        if (_shownStatus != IslandMapStatus::ready || !_ready) {
            _switcher->setChild(buildReady(), QStringLiteral("island-map-ready"));
            _shownStatus = IslandMapStatus::ready;
        }
        // A refreshed map keeps the existing view and is only laid out anew.
        layoutReady();
        return;
    }
    // A repeated status keeps the message view that is already there, so the switcher does not run
    // its transition again.
    if (_shownStatus == state.status) {
        return;
    }
    _shownStatus = state.status;
    // With _ready null, a late call of layoutReady() returns at once. _map is kept, so Escape
    // still leaves by way of the last map.
    _ready = nullptr;
    _canvas = nullptr;
    _switcher->setChild(buildMessage(state.status), QString::fromLatin1(state.status == IslandMapStatus::loading
                                                                            ? "island-map-loading"
                                                                            : messageCopy(state.status).key));
}

QWidget *IslandMapPage::buildMessage(IslandMapStatus status)
{
    if (status == IslandMapStatus::loading) {
        auto *loading = new VantrelJourneyLoading({QStringLiteral("正在展开群岛地图"),
                                                   QStringLiteral("正在读取与你相连的岛屿和最近活动。"),
                                                   VantrelIcon::travelExplore});
        loading->setObjectName(QStringLiteral("island-map-loading"));
        return loading;
    }
    const MessageCopy copy = messageCopy(status);
    const auto theme = VantrelTheme::of(this);
    auto *view = new QWidget;
    view->setObjectName(QString::fromLatin1(copy.key));
    auto *outer = new QVBoxLayout(view);
    outer->addStretch(1);
    auto *column = new QVBoxLayout;
    column->setSpacing(12);
    auto *box = new QWidget(view);
    box->setMaximumWidth(420);
    box->setLayout(column);
    QString text = QString::fromUtf8(copy.text);
    // No null check is needed: render(), which calls this, returns early without a controller.
    const IslandMapState &state = _dependencies.map->state();
    // Only offline and error take the controller's own message, and only one that is not empty;
    // the other statuses keep their fixed text.
    if ((status == IslandMapStatus::offline || status == IslandMapStatus::error) && state.failure
        && !state.failure->message().isEmpty()) {
        text = state.failure->message();
    }
    auto *title = new VantrelText(QString::fromUtf8(copy.title), theme->textTheme.titleMedium, box);
    title->setAlignment(Qt::AlignHCenter);
    auto *body = new VantrelText(text, theme->textTheme.bodyMedium, box);
    body->setAlignment(Qt::AlignHCenter);
    column->addWidget(title);
    column->addWidget(body);
    auto *row = new QHBoxLayout;
    row->addStretch(1);
    auto *back = new VantrelButton({.text = QStringLiteral("返回"), .icon = VantrelIcon::back,
                                    .key = QStringLiteral("island-map-message-back")},
                                   box);
    auto *retry = new VantrelButton({.text = QStringLiteral("重试"), .kind = VantrelButton::Kind::primary,
                                     .icon = VantrelIcon::refresh, .key = QStringLiteral("island-map-message-retry")},
                                    box);
    connect(back, &QAbstractButton::clicked, this, [this] { leaveWithoutMap(); });
    connect(retry, &QAbstractButton::clicked, this, [this] {
        async::spawn([](std::shared_ptr<IslandMapController> map) -> QCoro::Task<void> {
            // The outcome can be dropped, since the resulting state comes back through the changed
            // signal and render().
            auto outcome = co_await async::attempt(map->refresh());
            (void)outcome;
        }(_dependencies.map));
    });
    row->addWidget(back);
    row->addWidget(retry);
    row->addStretch(1);
    column->addLayout(row);
    auto *centre = new QHBoxLayout;
    centre->addStretch(1);
    centre->addWidget(box);
    centre->addStretch(1);
    outer->addLayout(centre);
    outer->addStretch(1);
    return view;
}

QWidget *IslandMapPage::buildReady()
{
    auto *view = new ResizeAwareView([this] { layoutReady(); });
    view->setObjectName(QStringLiteral("island-map-ready"));
    _ready = view;
    auto *placeholder = new IslandMapDetachedSurface(_palette.sea, view);
    placeholder->onPainted = [this] {
        // The list is emptied before the first waiter is resolved, so a waiter added meanwhile
        // waits for the next frame and does not disturb the loop.
        for (async::SharedPromise<void> &waiter : std::exchange(_paintWaiters, {})) {
            waiter.resolve();
        }
    };
    _placeholder = placeholder;
    _canvas = new IslandMapCanvas({}, view);
    _canvas->setObjectName(QStringLiteral("island-map-interactive-viewer"));
    connect(_canvas, &IslandMapCanvas::transformChanged, this, [this] {
        if (_canvas) {
            // The canvas changes its view itself on drag, wheel and pinch. The page keeps a copy,
            // which survives when render() drops the canvas.
            _transform = _canvas->transform();
        }
    });
    // The canvas starts hidden with the placeholder in its place, and the flags say that the
    // surface is not in use and at rest. They have to be set before updateSurface() below, which
    // starts from them.
    _canvas->hide();
    _surfaceActive = false;
    _surfaceQuiesced = true;
    refreshReadyInputs();
    updateSurface();
    return view;
}

// Runs at each resize of the ready view and at each ready state, so it has to cope with a missing
// view or map.
void IslandMapPage::layoutReady()
{
    if (!_ready || !_map) {
        return;
    }
    const QSizeF viewport = _ready->size();
    // A view without width or height gets no layout; its next resize calls this again.
    if (viewport.isEmpty()) {
        return;
    }
    _layout = _layoutCache.resolve(*_map, viewport);
    // Canvas and placeholder get the same rectangle, so one can take the other's place without a
    // shift.
    if (_canvas) {
        _canvas->setGeometry(_ready->rect());
    }
    if (_placeholder) {
        _placeholder->setGeometry(_ready->rect());
    }
    refreshReadyInputs();
    prepareTransformForLayout();
}

void IslandMapPage::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    // The plus sign shares its key with the equals sign on many keyboards, so zooming in works
    // without Shift. One step in and one out nearly cancel: 1.22 × 0.82 = 1.0004.
    case Qt::Key_Equal:
    case Qt::Key_Plus: zoom(1.22); return;
    case Qt::Key_Minus: zoom(0.82); return;
    case Qt::Key_0: fit(); return;
    // The offsets point against the key, Left being +48 and Right -48, as the chart slides one way
    // while the view moves the other.
    case Qt::Key_Left: pan(QPointF(48, 0)); return;
    case Qt::Key_Right: pan(QPointF(-48, 0)); return;
    case Qt::Key_Up: pan(QPointF(0, 48)); return;
    case Qt::Key_Down: pan(QPointF(0, -48)); return;
    case Qt::Key_Escape:
    case Qt::Key_Back:
        if (_map) {
            leave();
        } else {
            leaveWithoutMap();
        }
        return;
    // The base class ignores the event, which lets the parent widget have the key.
    default: QWidget::keyPressEvent(event);
    }
}

void IslandMapPage::resizeEvent(QResizeEvent *event)
{
    // Nothing more to do here: the layout resizes the switcher, and the ready view reports its own
    // new size.
    QWidget::resizeEvent(event);
}

void IslandMapPage::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Set before updateSurface(), as hideEvent does with false. The focus is taken so that the
    // map's keys work without a click first.
    _routeActive = true;
    setFocus(Qt::OtherFocusReason);
    updateSurface();
}

void IslandMapPage::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    _routeActive = false;
    updateSurface();
}

void IslandMapPage::reconcileTravelBeforeMapExit()
{
    if (!_dependencies.travel) {
        return;
    }
    const IslandTravelState &state = _dependencies.travel->state();
    // A travel whose route is being committed, with both islands known, is first offered to the
    // controller to reconcile. If it declines, or in any other phase, the travel is reset.
    if (state.phase == IslandTravelPhase::committingRoute && state.sourceIslandId && state.destinationIslandId
        && _dependencies.travel->reconcileRouteClosedBeforeAcknowledgement(state.travelId, *state.sourceIslandId,
                                                                           *state.destinationIslandId)) {
        return;
    }
    _dependencies.travel->reset();
}

void IslandMapPage::leaveWithoutMap()
{
    VantrelRouter *router = _dependencies.router;
    if (!router) {
        return;
    }
    if (!_entryIntent) {
        router->go(QStringLiteral("/"));
        return;
    }
    // The travel is settled before the router moves, because leaving may delete the page.
    reconcileTravelBeforeMapExit();
    // Going back is preferred. Without a page to return to, the source island is opened, provided
    // its id passes the check for use in a route, and otherwise the root.
    if (router->canPop()) {
        router->pop();
    } else if (AppRoutes::isSafeId(_entryIntent->sourceIslandId)) {
        router->go(AppRoutes::island(_entryIntent->sourceIslandId));
    } else {
        router->go(QStringLiteral("/"));
    }
}

void IslandMapPage::refreshWithFeedback()
{
    if (!_dependencies.map) {
        return;
    }
    QPointer<IslandMapPage> self(this);
    // The shared pointer keeps the controller alive through the refresh, while the page is held
    // weakly and tested after the wait, as it may have been closed by then.
    async::spawn([](QPointer<IslandMapPage> self, std::shared_ptr<IslandMapController> map) -> QCoro::Task<void> {
        const auto outcome = co_await async::attempt(map->refresh());
        (void)outcome; // the controller keeps what went wrong
        const auto &failure = map->state().refreshFailure;
        // Other kinds of failure bring no snack.
        if (self && failure && failure->isTransientReadFailure()) {
            self->showSnack(failure->message());
        }
    }(self, _dependencies.map));
}

void IslandMapPage::showSnack(const QString &message)
{
    if (message.isEmpty()) {
        return;
    }
    // A new message replaces the one on show, so there is never a stack of them.
    if (_snack) {
        _snack->deleteLater();
    }
    const auto theme = VantrelTheme::of(this);
    auto *snack = new SnackBox(this);
    // Also the place the message is kept: snackMessage() reads it back from here.
    snack->setAccessibleName(message);
    auto *layout = new QHBoxLayout(snack);
    layout->setContentsMargins(16, 10, 16, 10);
    layout->addWidget(new VantrelText(message, VantrelText::tinted(theme->textTheme.bodyMedium, 0xFFFFFFFF), snack, 2));
    // Leaves 16 px on each side up to a width of 420: a page of 300 px gives 268, one of 452 or
    // more gives 420. The lower bound of 0 prevents a negative width on a page narrower than 32
    // px.
    const int boxWidth = std::max(0, std::min(width() - 32, 420));
    const int boxHeight = std::max(44, snack->sizeHint().height());
    // Centred across, with its lower edge 96 px above the bottom of the page.
    snack->setGeometry((width() - boxWidth) / 2, height() - boxHeight - 96, boxWidth, boxHeight);
    snack->show();
    snack->raise();
    _snack = snack;
    if (!_snackTimer) {
        _snackTimer = new QTimer(this);
        _snackTimer->setSingleShot(true);
        connect(_snackTimer, &QTimer::timeout, this, [this] {
            if (_snack) {
                _snack->deleteLater();
                _snack = nullptr;
            }
        });
    }
    // Starting the running timer again resets it, so a new snack gets its full four seconds and is
    // not removed by the timeout of the one before.
    _snackTimer->start(4000);
}

IslandMapAccountHud *IslandMapPage::accountHud() const
{
    return _accountHud;
}

QString IslandMapPage::snackMessage() const
{
    return _snack ? _snack->accessibleName() : QString();
}

QCoro::Task<void> IslandMapPage::signOut()
{
    // A second call while a sign-out runs ends here, so the action is not started twice.
    if (_signingOut || !_dependencies.signOut) {
        co_return;
    }
    QPointer<IslandMapPage> self(this);
    _signingOut = true;
    refreshReadyInputs(); // the entry reads "正在退出…" while it runs
    // Copied into the coroutine's frame, because the page and its _dependencies may be destroyed
    // during the wait.
    const auto action = _dependencies.signOut;
    const auto outcome = co_await async::attempt(async::invokeTask(action));
    if (!self) {
        co_return; // signed out: the router has left the map
    }
    if (outcome.failedOtherwise()) {
        safeDebugLog("island-map:sign-out", outcome.error());
    }
    // Reached only if the page is still there, after a failure or not; clearing the flag allows
    // another attempt.
    _signingOut = false;
    refreshReadyInputs();
}

void IslandMapPage::leave()
{
    VantrelRouter *router = _dependencies.router;
    if (!router) {
        return;
    }
    // A map opened from an island goes back the way it came, even when a map is loaded.
    if (_entryIntent) {
        leaveWithoutMap();
        return;
    }
    std::optional<QString> target;
    // Opens the map's centre island, or the first node if there is no centre. With no id at all,
    // or one that isSafeId rejects, the root is opened instead.
    if (_map && _map->centerIslandId) {
        target = _map->centerIslandId;
    } else if (_map && !_map->nodes.isEmpty()) {
        target = _map->nodes.first().islandId;
    }
    if (target && AppRoutes::isSafeId(*target)) {
        router->go(AppRoutes::island(*target));
    } else {
        router->go(QStringLiteral("/"));
    }
}

#include "features/island_map/presentation/island_map_page.h"

#include "base/async/pool_answer.h"
#include "base/async/qt_scheduler.h"
#include "base/async/shared_future.h"
#include "base/async/timeout.h"
#include "base/log/safe_debug_log.h"
#include "core/routing/app_routes.h"
#include "core/routing/vantrel_router.h"
#include "design/controls/vantrel_button.h"
#include "design/motion/vantrel_motion.h"
#include "design/motion/vantrel_transition_switcher.h"
#include "design/shell/vantrel_journey_loading.h"
#include "design/theme/vantrel_colors.h"
#include "design/theme/vantrel_text_scale.h"
#include "design/theme/vantrel_theme.h"
#include "design/widgets/vantrel_text.h"
#include "features/island_map/painting/island_map_display_list_cache.h"
#include "features/island_map/painting/island_map_painters.h"
#include "features/island_map/painting/island_map_thumbnail_assets.h"
#include "features/island_map/presentation/island_map_canvas.h"
#include "features/island_map/presentation/island_map_huds.h"
#include "shared/scene/scene_ambient_clock.h"

#include <QBoxLayout>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QTime>
#include <QTimer>

#include <algorithm>
#include <cmath>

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
            _onResize();
        }
    }

private:
    std::function<void()> _onResize;
};

// Stands where the canvas was while the map has given the render surface up: the travel picture
// over its sea, or the plain sea.
class DetachedSurface final : public QWidget {
public:
    DetachedSurface(SceneColor sea, QWidget *parent) : QWidget(parent), _sea(sea)
    {
        setObjectName(QStringLiteral("island-map-render-surface-detached"));
        setAttribute(Qt::WA_OpaquePaintEvent, true);
    }
    void setVisual(std::shared_ptr<IslandTravelVisual> visual)
    {
        _visual = std::move(visual);
        update();
    }
    // After each painted frame.
    std::function<void()> onPainted;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        const bool held = _visual && !_visual->disposed();
        painter.fillRect(rect(), islandMapColor(held ? _visual->backdropColor() : _sea));
        if (held) {
            painter.setRenderHint(QPainter::Antialiasing, true);
            paintIslandTravelVisual(painter, *_visual, QSizeF(size()), 1.0);
        }
        painter.end();
        if (onPainted) {
            onPainted();
        }
    }

private:
    SceneColor _sea;
    std::shared_ptr<IslandTravelVisual> _visual;
};

// The short message of a failed manual refresh, a dark rounded box near the bottom.
class SnackBox final : public QWidget {
public:
    explicit SnackBox(QWidget *parent) : QWidget(parent)
    {
        setObjectName(QStringLiteral("island-map-snack"));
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

QTransform interpolate(const QTransform &from, const QTransform &to, double t)
{
    const auto mix = [t](double a, double b) { return a + (b - a) * t; };
    return QTransform(mix(from.m11(), to.m11()), mix(from.m12(), to.m12()), mix(from.m21(), to.m21()),
                      mix(from.m22(), to.m22()), mix(from.dx(), to.dx()), mix(from.dy(), to.dy()));
}

QString lifecycleName(Qt::ApplicationState state)
{
    switch (state) {
    case Qt::ApplicationActive: return QStringLiteral("resumed");
    case Qt::ApplicationInactive: return QStringLiteral("inactive");
    case Qt::ApplicationHidden: return QStringLiteral("hidden");
    case Qt::ApplicationSuspended: break;
    }
    return QStringLiteral("paused");
}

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
    case IslandMapStatus::unavailable: return {"island-map-unavailable", "群岛地图暂时不可用", "岛屿列表仍然可以正常使用。"};
    case IslandMapStatus::offline: return {"island-map-offline", "暂时连不上群岛", "请检查网络后重试。"};
    default: return {"island-map-error", "群岛地图加载失败", "请稍后重试。"};
    }
}

// The thumbnails as they are now, readable from another thread.
IslandMapThumbnails thumbnailSnapshot(const IslandMapThumbnailAssets &assets)
{
    return IslandMapThumbnails{
        .dimensions = [dimensions = assets.dimensionsNow()](const QString &key) -> std::optional<IslandMapThumbnailDimensions> {
            const auto found = dimensions.constFind(key);
            return found == dimensions.cend() ? std::nullopt : std::optional(*found);
        },
        .bitmap = [bitmaps = assets.bitmapsNow()](const QString &key) { return bitmaps.value(key); },
        .revision = assets.revision()};
}

async::SharedFuture<QImage> captureOnPool(const IslandMapNode &node, const SceneVisualPalette &palette,
                                          const IslandMapThumbnails &thumbnails)
{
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
    if (!_dependencies.captureTravelVisual) {
        _dependencies.captureTravelVisual = captureOnPool;
    }
    _palette = (_entryIntent && _entryIntent->palette ? *_entryIntent->palette
                                                      : SceneAmbientClock::paletteAt(QTime::currentTime()))
                   .withTerrainColors();
    _cache = std::make_shared<IslandMapDisplayListCache>();
    // The cache owns the thumbnails: clearing it drops their bitmaps, disposing it disposes them.
    _assets = std::make_shared<IslandMapThumbnailAssets>(_dependencies.packagedAssets);
    _cache->setOnClear([assets = std::weak_ptr<IslandMapThumbnailAssets>(_assets)] {
        if (const auto a = assets.lock()) {
            a->clear();
        }
    });
    _animation.setStartValue(0.0);
    _animation.setEndValue(1.0);
    connect(&_animation, &QVariantAnimation::finished, this, [this] {
        if (auto ended = std::exchange(_animationEnded, {})) {
            ended(true);
        }
    });

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    _switcher = new VantrelTransitionSwitcher({.axis = VantrelMotionAxis::none, .forwardMs = 260, .reverseMs = 160}, this);
    _switcher->setObjectName(QStringLiteral("island-map-ambient-background"));
    _switcher->setAutoFillBackground(true);
    QPalette background = _switcher->palette();
    background.setColor(QPalette::Window, islandMapColor(_palette.sea));
    _switcher->setPalette(background);
    layout->addWidget(_switcher);

    if (_dependencies.map) {
        connect(_dependencies.map.get(), &IslandMapController::changed, this, [this] { render(); });
    }
    if (_dependencies.travel) {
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
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state != Qt::ApplicationActive) {
            stopEntryAnimation();
        }
        if (_dependencies.travel) {
            _dependencies.travel->handleLifecycleState(lifecycleName(state));
        }
    });
    render();
    if (_dependencies.map) {
        async::spawn([](std::shared_ptr<IslandMapController> map) -> QCoro::Task<void> {
            auto outcome = co_await async::attempt(map->refreshIfStale());
            (void)outcome;
        }(_dependencies.map));
    }
}

IslandMapPage::~IslandMapPage()
{
    _disposed = true;
    *_alive = false;
    _animation.stop();
    _animationEnded = {};
    if (_visual) {
        _visual->dispose();
    }
    _layoutCache.clear();
    _cache->dispose();
    _assets->dispose();
}

IslandMapThumbnailDimensionsLookup IslandMapPage::thumbnailDimensions() const
{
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
    const bool travelling = _dependencies.travel && _dependencies.travel->state().hasActiveTravel();
    return travelling || _departing || _visiting;
}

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
        _map = std::make_shared<const IslandMap>(*state.map);
        if (_shownStatus != IslandMapStatus::ready || !_ready) {
            _switcher->setChild(buildReady(), QStringLiteral("island-map-ready"));
            _shownStatus = IslandMapStatus::ready;
        }
        layoutReady();
        return;
    }
    if (_shownStatus == state.status) {
        return;
    }
    _shownStatus = state.status;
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
    const IslandMapState &state = _dependencies.map->state();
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
    auto *placeholder = new DetachedSurface(_palette.sea, view);
    placeholder->onPainted = [this] {
        for (async::SharedPromise<void> &waiter : std::exchange(_paintWaiters, {})) {
            waiter.resolve();
        }
    };
    _placeholder = placeholder;
    _canvas = new IslandMapCanvas({}, view);
    _canvas->setObjectName(QStringLiteral("island-map-interactive-viewer"));
    connect(_canvas, &IslandMapCanvas::transformChanged, this, [this] {
        if (_canvas) {
            _transform = _canvas->transform();
        }
    });
    _canvas->hide();
    _surfaceActive = false;
    _surfaceQuiesced = true;
    refreshReadyInputs();
    updateSurface();
    return view;
}

void IslandMapPage::layoutReady()
{
    if (!_ready || !_map) {
        return;
    }
    const QSizeF viewport = _ready->size();
    if (viewport.isEmpty()) {
        return;
    }
    _layout = _layoutCache.resolve(*_map, viewport);
    if (_canvas) {
        _canvas->setGeometry(_ready->rect());
    }
    if (_placeholder) {
        _placeholder->setGeometry(_ready->rect());
    }
    refreshReadyInputs();
    prepareTransformForLayout();
}

void IslandMapPage::refreshReadyInputs()
{
    if (!_ready || !_map) {
        return;
    }
    const bool busy = isBusy();
    if (_canvas) {
        QPointer<IslandMapPage> self(this);
        _canvas->setInputs({.map = _map,
                            .layout = _layout,
                            .palette = _palette,
                            .cache = _cache,
                            .assets = _assets,
                            .locked = busy,
                            .visit = [self](const QString &id) {
                                if (self) {
                                    self->visitIsland(id);
                                }
                            },
                            .focusNode = [self](QPointF centre) {
                                if (!self || self->_visiting || self->_departing || !self->_ready) {
                                    return;
                                }
                                const double s = islandMapMatrixScale(self->_transform);
                                const QSizeF v = self->_ready->size();
                                self->setTransformation(QTransform(s, 0, 0, s, v.width() / 2 - centre.x() * s,
                                                                   v.height() / 2 - centre.y() * s));
                            },
                            .roleLabel = _dependencies.roleLabel});
    }
    if (_hud) {
        _hud->deleteLater();
        _hud = nullptr;
    }
    if (busy) {
        return;
    }
    // The panels: identity (and a refresh failure) at the top left, the account panel at the top
    // right, the view controls and the legend.
    auto *hud = new QWidget(_ready);
    hud->setObjectName(QStringLiteral("island-map-visible-hud"));
    hud->setAttribute(Qt::WA_TransparentForMouseEvents, false);
    hud->setGeometry(0, 0, 0, 0);
    const QSize viewport = _ready->size();
    const double textScale = VantrelTextScale::of(this);
    const bool compact = viewport.width() < 900 || viewport.width() / textScale < 700;
    QPointer<IslandMapPage> self(this);
    const IslandMapState &state = _dependencies.map->state();
    const bool refreshing = state.refreshing;
    const auto fit = [self] {
        if (self) {
            self->fit();
        }
    };
    const auto refresh = [self] {
        if (self) {
            self->refreshWithFeedback();
        }
    };

    IslandMapAccountHud::Options account{.settings = {},
                                         .showMapTools = !compact,
                                         .refreshing = refreshing,
                                         .refresh = refresh,
                                         .showAll = fit,
                                         .diagnostics = _dependencies.openDiagnostics,
                                         .operations = _dependencies.openOps,
                                         .signOut = {},
                                         .userId = _dependencies.userId,
                                         .displayName = _dependencies.displayName,
                                         .avatarMediaId = _dependencies.avatarMediaId,
                                         .islandId = focusIslandId(),
                                         .avatars = _dependencies.avatars};
    if (_dependencies.openSettings) {
        account.settings = [self] {
            if (self && self->_dependencies.openSettings) {
                self->_dependencies.openSettings(self->window(), self->focusIslandId());
            }
        };
    }
    if (_dependencies.signOut && !_signingOut) {
        account.signOut = [self] {
            if (self) {
                self->signOut();
            }
        };
    }
    auto *actions = new QWidget(hud);
    actions->setObjectName(QStringLiteral("island-map-hud-actions"));
    auto *accountHud = new IslandMapAccountHud(std::move(account), actions);
    const QSize accountSize = accountHud->sizeHint().expandedTo(accountHud->minimumSize());
    accountHud->setGeometry(0, 0, accountSize.width(), 64);
    actions->setGeometry(viewport.width() - accountSize.width() - 16, 16, accountSize.width(), 64);
    _accountHud = accountHud;

    auto *identity = new IslandMapIdentityHud(*_map, [self] {
        if (self) {
            self->leave();
        }
    }, textScale, hud);
    identity->setObjectName(QStringLiteral("island-map-hud-identity"));
    const int identityWidth = std::max(0, std::min(360, viewport.width() - 32 - 8 - accountSize.width()));
    identity->setGeometry(16, 16, identityWidth, 64);
    const bool transient = state.refreshFailure && state.refreshFailure->isTransientReadFailure();
    if (state.refreshFailure && !transient) {
        auto *notice = new IslandMapRefreshNotice(state.refreshFailure->message(), hud);
        const int height = notice->heightForWidth(identityWidth) > 0 ? notice->heightForWidth(identityWidth)
                                                                     : notice->sizeHint().height();
        notice->setGeometry(16, 16 + 64 + 8, identityWidth, height);
    }
    IslandMapViewControls::Actions controlsActions{.zoomOut = [self] { if (self) self->zoom(0.82); },
                                                   .zoomIn = [self] { if (self) self->zoom(1.22); },
                                                   .showAll = fit,
                                                   .refresh = refreshing ? std::function<void()>() : refresh};
    if (compact) {
        auto *controls = new IslandMapViewControls(false, controlsActions, hud);
        const int width = std::min(viewport.width() - 32, std::max(controls->sizeHint().width(), 320));
        const int height = std::max(64, controls->sizeHint().height());
        controls->setGeometry((viewport.width() - width) / 2, viewport.height() - height - 16, width, height);
    } else {
        auto *controls = new IslandMapViewControls(true, controlsActions, hud);
        const QSize hint = controls->sizeHint();
        controls->setGeometry(viewport.width() - hint.width() - 16, 16 + 64 + 8, hint.width(), hint.height());
        auto *legend = new IslandMapLegend(false, hud);
        const QSize legendHint = legend->sizeHint();
        legend->setGeometry(16, viewport.height() - legendHint.height() - 16, legendHint.width(), legendHint.height());
    }
    // The lane covers the panels only, so the chart keeps the pointer elsewhere.
    hud->setGeometry(_ready->rect());
    hud->setMask(QRegion());
    QRegion mask;
    for (QWidget *child : hud->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
        mask += child->geometry();
    }
    hud->setMask(mask);
    hud->show();
    hud->raise();
    _hud = hud;
}

QTransform IslandMapPage::fitMatrix() const
{
    if (!_ready || !_layout) {
        return {};
    }
    const QSizeF v = _ready->size();
    const QSizeF c = _layout->canvasSize;
    const double s = std::clamp(std::min(v.width() / c.width(), v.height() / c.height()), minimumScale, 1.0);
    return QTransform(s, 0, 0, s, (v.width() - c.width() * s) / 2, (v.height() - c.height() * s) / 2);
}

std::optional<QTransform> IslandMapPage::entrySourceMatrix() const
{
    if (!_entryIntent || !_layout || !_ready) {
        return std::nullopt;
    }
    const IslandMapNode *source = node(_entryIntent->sourceIslandId);
    const auto centre = _layout->centerOf(_entryIntent->sourceIslandId);
    if (!source || !centre) {
        return std::nullopt;
    }
    const QSizeF v = _ready->size();
    const QPointF topLeft = islandMapNode::topLeft(*centre);
    if (source->visual && source->visual->status == IslandMapVisualStatus::ready && _dependencies.islandMetrics) {
        const IslandMapTravelFrame frame = islandMapTravelFrame(*source, v, thumbnailDimensions());
        const auto [metricsCentre, metricsWidth] = _dependencies.islandMetrics(v);
        const double entryWidth = _entryIntent->entryScale.value_or(metricsWidth);
        const double scale = metricsWidth > 0 ? frame.scale * entryWidth / metricsWidth : frame.scale;
        QPointF point(v.width() / 2, v.height() / 2);
        if (_entryIntent->focalPoint) {
            point = point + QPointF(_entryIntent->focalPoint->x() * v.width(), _entryIntent->focalPoint->y() * v.height())
                    - metricsCentre;
        }
        const QPointF anchor = topLeft + frame.frame.center();
        return QTransform(scale, 0, 0, scale, point.x() - anchor.x() * scale, point.y() - anchor.y() * scale);
    }
    const double fitScale = islandMapMatrixScale(fitMatrix());
    const double scale = _entryIntent->entryScale
                             ? std::clamp(*_entryIntent->entryScale / islandMapNode::width, fitScale, maximumScale)
                             : std::max(fitScale, 0.72);
    const QPointF focal = _entryIntent->focalPoint
                              ? QPointF(std::clamp(_entryIntent->focalPoint->x(), 0.0, 1.0),
                                        std::clamp(_entryIntent->focalPoint->y(), 0.0, 1.0))
                              : QPointF(0.5, 0.5);
    return QTransform(scale, 0, 0, scale, focal.x() * v.width() - centre->x() * scale,
                      focal.y() * v.height() - centre->y() * scale);
}

void IslandMapPage::prepareTransformForLayout()
{
    if (!_ready || !_layout) {
        return;
    }
    const QSizeF viewport = _ready->size();
    const QSizeF canvas = _layout->canvasSize;
    if (_lastViewport == viewport && _lastCanvas == canvas) {
        return;
    }
    const bool first = !_lastViewport;
    _lastViewport = viewport;
    _lastCanvas = canvas;
    const QTransform fitted = fitMatrix();
    const bool reduced = VantrelMotion::isReduced(this);
    if (!first) {
        _animation.stop();
        _animationEnded = {};
        setTransformation(fitted);
        return;
    }
    const std::optional<QTransform> source = entrySourceMatrix();
    if (source && !reduced) {
        setTransformation(*source);
        async::spawn([](QCoro::Task<bool> animation) -> QCoro::Task<void> { (void)co_await std::move(animation); }(
            animateTransformation(*source, fitted, entryAnimationMs, QEasingCurve::OutCubic)));
    } else {
        setTransformation(fitted);
    }
}

void IslandMapPage::setTransformation(const QTransform &transform)
{
    _transform = transform;
    if (_canvas) {
        _canvas->setTransform(transform);
    }
}

QCoro::Task<bool> IslandMapPage::animateTransformation(QTransform from, QTransform to, int durationMs, QEasingCurve curve)
{
    stopEntryAnimation();
    // The promise lives only in _animationEnded: when the page goes or the animation is dropped
    // unfinished, it breaks and this frame ends instead of waiting for ever.
    async::SharedFuture<bool> ended;
    {
        async::SharedPromise<bool> done;
        ended = done.future();
        _animationEnded = [done](bool completed) mutable { done.resolve(completed); };
    }
    _animation.disconnect(this);
    connect(&_animation, &QVariantAnimation::finished, this, [this] {
        if (auto ended = std::exchange(_animationEnded, {})) {
            ended(true);
        }
    });
    connect(&_animation, &QVariantAnimation::valueChanged, this, [this, from, to](const QVariant &value) {
        setTransformation(interpolate(from, to, value.toDouble()));
    });
    _animation.setDuration(durationMs);
    _animation.setEasingCurve(curve);
    _animation.start();
    const auto alive = _alive;
    const auto completed = co_await async::attempt(ended);
    co_return completed.succeeded() && completed.value() && *alive;
}

void IslandMapPage::zoom(double factor)
{
    if (_visiting || _departing || !_ready || !_canvas) {
        return;
    }
    const double current = islandMapMatrixScale(_transform);
    const double next = std::clamp(current * factor, minimumScale, maximumScale);
    if (std::abs(next - current) < 0.001) {
        return;
    }
    const QPointF centre(_ready->width() / 2.0, _ready->height() / 2.0);
    const QPointF chart = _transform.inverted().map(centre);
    _animation.stop();
    setTransformation(QTransform(next, 0, 0, next, centre.x() - chart.x() * next, centre.y() - chart.y() * next));
}

void IslandMapPage::pan(QPointF delta)
{
    if (_visiting || _departing) {
        return;
    }
    const double s = islandMapMatrixScale(_transform);
    setTransformation(QTransform(s, 0, 0, s, _transform.dx() + delta.x(), _transform.dy() + delta.y()));
}

void IslandMapPage::fit()
{
    if (_visiting || _departing || !_layout || !_ready) {
        return;
    }
    _animation.stop();
    _animationEnded = {};
    setTransformation(fitMatrix());
}

void IslandMapPage::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Equal:
    case Qt::Key_Plus: zoom(1.22); return;
    case Qt::Key_Minus: zoom(0.82); return;
    case Qt::Key_0: fit(); return;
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
    default: QWidget::keyPressEvent(event);
    }
}

void IslandMapPage::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
}

void IslandMapPage::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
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

void IslandMapPage::updateSurface()
{
    if (_disposed || !_ready || !_canvas) {
        return;
    }
    const bool current =
        !_dependencies.router || _dependencies.router->matchedLocation() == QLatin1String(AppRoutes::islandMap);
    const bool free = !_dependencies.renderSurfaceFree || _dependencies.renderSurfaceFree();
    const bool may = free && _routeActive && current && !_departing;
    if (may && !_surfaceActive) {
        _surfaceActive = true;
        _surfaceQuiesced = false;
        _canvas->show();
        _canvas->raise();
        if (_placeholder) {
            _placeholder->hide();
        }
    } else if (!may && _surfaceActive && !_detaching) {
        // The map paints nothing more until it may again: the canvas leaves the screen at once and
        // counts as gone once a frame without it was painted.
        async::spawn([](QCoro::Task<bool> quiesced) -> QCoro::Task<void> { (void)co_await std::move(quiesced); }(
            quiesceMapPaintSurface()));
    }
    if (_hud) {
        _hud->raise();
    }
}

void IslandMapPage::deactivateSurface()
{
    _surfaceActive = false;
    if (_canvas) {
        _canvas->hide();
    }
    if (_placeholder) {
        static_cast<DetachedSurface *>(_placeholder.data())->setVisual(_visual);
        _placeholder->show();
        _placeholder->update();
    }
    if (_hud) {
        _hud->raise();
    }
}

async::SharedFuture<void> IslandMapPage::nextPaintedFrame()
{
    async::SharedPromise<void> painted;
    _paintWaiters.push_back(painted);
    return painted.future();
}

void IslandMapPage::stopEntryAnimation()
{
    _animation.stop();
    if (auto ended = std::exchange(_animationEnded, {})) {
        ended(false);
    }
}

QCoro::Task<bool> IslandMapPage::quiesceMapPaintSurface()
{
    const quint64 generation = ++_quiesceGeneration;
    if (!_surfaceActive && (_surfaceQuiesced || _disposed)) {
        co_return true;
    }
    const QPointer<IslandMapCanvas> canvas = _canvas;
    const async::SharedFuture<void> painted = nextPaintedFrame();
    if (!_disposed) {
        stopEntryAnimation();
    }
    deactivateSurface();
    if (!isVisible()) {
        _surfaceQuiesced = true; // a page off the screen paints nothing
        co_return true;
    }
    const auto alive = _alive;
    const auto shown = co_await async::attempt(
        async::withTimeout<void>(*_scheduler, painted, async::Millis(quiesceLimitMs)));
    if (!*alive || generation != _quiesceGeneration || _surfaceActive) {
        co_return false;
    }
    if (!shown.succeeded() || (canvas && canvas->isVisible())) {
        co_return false; // no frame without the map came, or the map is back on it
    }
    _surfaceQuiesced = true;
    co_return true;
}

QCoro::Task<bool> IslandMapPage::detachMapForDeparture()
{
    _detaching = true;
    _departing = true;
    if (_placeholder) {
        static_cast<DetachedSurface *>(_placeholder.data())->setVisual(_visual);
    }
    refreshReadyInputs();
    const auto alive = _alive;
    bool released = _surfaceQuiesced || _disposed;
    if (_surfaceActive) {
        released = co_await quiesceMapPaintSurface();
    }
    if (*alive) {
        _detaching = false;
    }
    co_return released;
}

void IslandMapPage::visitIsland(const QString &islandId)
{
    if (_visiting || _departing || (_dependencies.travel && _dependencies.travel->state().hasActiveTravel())) {
        return;
    }
    async::spawn(runVisit(islandId));
}

QCoro::Task<bool> IslandMapPage::approachIsland(QString islandId)
{
    const IslandMapNode *target = node(islandId);
    const auto centre = _layout ? _layout->centerOf(islandId) : std::nullopt;
    if (!_ready || !target || !target->visual || target->visual->status != IslandMapVisualStatus::ready || !centre) {
        co_return true;
    }
    const QSizeF viewport = _ready->size();
    const IslandMapTravelFrame frame = islandMapTravelFrame(*target, viewport, thumbnailDimensions());
    const QPointF topLeft = islandMapNode::topLeft(*centre);
    const QPointF anchor = topLeft + frame.frame.center();
    const double s = frame.scale;
    const QTransform targetMatrix(s, 0, 0, s, viewport.width() / 2 - anchor.x() * s, viewport.height() / 2 - anchor.y() * s);
    // The picture is painted meanwhile; one that takes longer than 700 ms is not waited for, and
    // is dropped when it arrives.
    const async::SharedFuture<QImage> capture = async::withTimeout<QImage>(
        *_scheduler, _dependencies.captureTravelVisual(*target, _palette, thumbnailSnapshot(*_assets)),
        async::Millis(captureLimitMs));
    const auto alive = _alive;
    bool completed = true;
    if (VantrelMotion::isReduced(this)) {
        setTransformation(targetMatrix);
    } else {
        completed = co_await animateTransformation(_transform, targetMatrix, approachMs, QEasingCurve::InOutCubic);
    }
    const auto captured = co_await async::attempt(capture);
    if (!*alive || _disposed || !_routeActive || !completed) {
        co_return false;
    }
    QImage picture = captured.succeeded() ? captured.value() : QImage();
    if (!picture.isNull() && _layout) {
        const QRectF area(topLeft, QSizeF(islandMapNode::width, islandMapNode::miniatureHeight));
        if (_visual) {
            _visual->dispose();
        }
        _visual = std::make_shared<IslandTravelVisual>(
            islandId, std::move(picture), targetMatrix.mapRect(area), viewport, _palette.sea,
            islandMapTravelSeaPainter(viewport, _layout->canvasSize, targetMatrix, _palette));
    }
    co_return true;
}

QCoro::Task<void> IslandMapPage::runVisit(QString islandId)
{
    const auto alive = _alive;
    _visiting = true;
    refreshReadyInputs();
    auto finish = [this, alive](bool restore) {
        if (!*alive || _disposed) {
            return;
        }
        _visiting = false;
        if (restore && !(_dependencies.travel && _dependencies.travel->state().hasActiveTravel())) {
            if (_visual) {
                _visual->dispose();
                _visual = nullptr;
            }
            _departing = false;
            updateSurface();
        }
        refreshReadyInputs();
    };
    const bool approached = co_await approachIsland(islandId);
    if (!*alive) {
        co_return;
    }
    if (!approached) {
        finish(true);
        co_return;
    }
    // Detach the map for the departure: from here the placeholder shows the captured picture, and
    // the travel begins only once the map is off the screen.
    const bool detached = co_await detachMapForDeparture();
    if (!*alive) {
        co_return;
    }
    if (!detached) {
        finish(true);
        co_return;
    }
    VantrelRouter *router = _dependencies.router;
    if (_entryIntent && _entryIntent->sourceIslandId == islandId && router && router->canPop()) {
        if (_dependencies.travel) {
            _dependencies.travel->reset();
        }
        _visiting = false;
        router->pop();
        co_return;
    }
    const QString source = _entryIntent ? _entryIntent->sourceIslandId
                                        : (_map && _map->centerIslandId ? *_map->centerIslandId : islandId);
    std::optional<IslandArrivalIntent> intent;
    if (_dependencies.travel) {
        intent = _dependencies.travel->beginTravel(source, islandId, _visual);
    }
    if (!intent) {
        finish(true);
        co_return;
    }
    _visual = nullptr; // the travel owns it now
    if (_dependencies.prefetchDestination) {
        async::spawn([](std::function<QCoro::Task<void>(const QString &)> prefetch, QString id) -> QCoro::Task<void> {
            auto outcome = co_await async::attempt(async::invokeTask(prefetch, id));
            if (!outcome.succeeded()) {
                safeDebugLog("island-map-prefetch-failed");
            }
        }(_dependencies.prefetchDestination, islandId));
    }
    QPointer<VantrelRouter> guardedRouter(router);
    auto navigate = [alive, guardedRouter](IslandArrivalIntent arrival) -> QCoro::Task<void> {
        if (!*alive || !guardedRouter) {
            throw std::runtime_error("Island map route is no longer mounted.");
        }
        if (!AppRoutes::isSafeId(arrival.destinationIslandId)) {
            throw std::runtime_error("Island id is not routable.");
        }
        guardedRouter->go(AppRoutes::island(arrival.destinationIslandId), arrival);
        co_return;
    };
    async::spawn(_dependencies.travel->commitRoute(*intent, navigate));
    if (*alive) {
        finish(true);
    }
}

void IslandMapPage::reconcileTravelBeforeMapExit()
{
    if (!_dependencies.travel) {
        return;
    }
    const IslandTravelState &state = _dependencies.travel->state();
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
    reconcileTravelBeforeMapExit();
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
    async::spawn([](QPointer<IslandMapPage> self, std::shared_ptr<IslandMapController> map) -> QCoro::Task<void> {
        const auto outcome = co_await async::attempt(map->refresh());
        (void)outcome; // the controller keeps what went wrong
        const auto &failure = map->state().refreshFailure;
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
    if (_snack) {
        _snack->deleteLater();
    }
    const auto theme = VantrelTheme::of(this);
    auto *snack = new SnackBox(this);
    snack->setAccessibleName(message);
    auto *layout = new QHBoxLayout(snack);
    layout->setContentsMargins(16, 10, 16, 10);
    layout->addWidget(new VantrelText(message, VantrelText::tinted(theme->textTheme.bodyMedium, 0xFFFFFFFF), snack, 2));
    const int boxWidth = std::max(0, std::min(width() - 32, 420));
    const int boxHeight = std::max(44, snack->sizeHint().height());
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
    if (_signingOut || !_dependencies.signOut) {
        co_return;
    }
    QPointer<IslandMapPage> self(this);
    _signingOut = true;
    refreshReadyInputs(); // the entry reads "正在退出…" while it runs
    const auto action = _dependencies.signOut;
    const auto outcome = co_await async::attempt(async::invokeTask(action));
    if (!self) {
        co_return; // signed out: the router has left the map
    }
    if (outcome.failedOtherwise()) {
        safeDebugLog("island-map:sign-out", outcome.error());
    }
    _signingOut = false;
    refreshReadyInputs();
}

void IslandMapPage::leave()
{
    VantrelRouter *router = _dependencies.router;
    if (!router) {
        return;
    }
    if (_entryIntent) {
        leaveWithoutMap();
        return;
    }
    std::optional<QString> target;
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

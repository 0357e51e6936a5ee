/*
 * Shows the island map as a pannable, zoomable chart and lays one button widget over each placed
 * island. Inputs arrive in `setInputs`, which rebuilds the buttons and asks for the thumbnails;
 * when pictures arrive, one deferred pass refreshes both. Mouse, wheel, touch and trackpad input
 * all end in `setTransform`, which moves the buttons and repaints. The chart is replayed from a
 * recorded picture whose cache key must hold whatever the drawing depends on. A focused or hovered
 * button becomes live and paints its own island, and the canvas tracks these ids so that the
 * chart's picture changes with them.
 */
#include "features/island_map/presentation/island_map_canvas.h"

#include "design/motion/vantrel_motion.h"
#include "features/island_map/painting/island_map_display_list_cache.h"
#include "features/island_map/painting/island_map_thumbnail_assets.h"

#include <QEnterEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPainter>
#include <QPainterPath>
#include <QLineF>
#include <QTimer>
#include <QTouchEvent>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace {

constexpr double highlightedScale = 1.045;
// Units of the 116-high node box kept free below the miniature, which gets 116 - 26 = 90. The chip
// itself is 22 high and starts at 92, leaving a gap of 2 on either side.
constexpr int chipHeight = 26;

// There is no default case, so a compiler can warn when a new stage is missing here. Any value
// without its own return gets the label of `flourishing`.
QString growthStageLabel(IslandGrowthStage stage)
{
    switch (stage) {
    case IslandGrowthStage::seedling: return QStringLiteral("初生");
    case IslandGrowthStage::budding: return QStringLiteral("萌芽");
    case IslandGrowthStage::growing: return QStringLiteral("生长");
    case IslandGrowthStage::thriving: return QStringLiteral("繁盛");
    case IslandGrowthStage::flourishing: break;
    }
    return QStringLiteral("共荣");
}

} // namespace

// Caps the text so that it fits the fixed 26-unit badge: 99 gives "99", 100 gives "99+".
QString islandMapBadgeCount(int count)
{
    return count > 99 ? QStringLiteral("99+") : QString::number(count);
}

IslandMapCanvas::IslandMapCanvas(Inputs inputs, QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("island-map-interactive-viewer"));
    // Tells Qt not to erase the widget first. This holds only as long as `paintEvent` fills its
    // whole rect before any early return.
    setAttribute(Qt::WA_OpaquePaintEvent, true);
    setAttribute(Qt::WA_AcceptTouchEvents, true);
    setMouseTracking(true);
    // Comes last because it already creates child buttons and starts loading pictures.
    setInputs(std::move(inputs));
}

// The next canvas starts from an empty cache, whose pictures load again on demand.
IslandMapCanvas::~IslandMapCanvas()
{
    disconnect(_assetsConnection);
    // The cache is shared through the inputs, so it may be absent or already disposed when the
    // canvas goes.
    if (_inputs.cache && !_inputs.cache->isDisposed()) {
        _inputs.cache->clear();
    }
}

void IslandMapCanvas::setInputs(Inputs inputs)
{
    // Compared before the move below, which empties `inputs`. Reconnecting only for a different
    // assets object keeps repeated calls from stacking up connections and rebuilding several times
    // per arrival.
    const bool otherAssets = inputs.assets != _inputs.assets;
    _inputs = std::move(inputs);
    if (otherAssets) {
        disconnect(_assetsConnection);
        if (_inputs.assets) {
            _assetsConnection = connect(_inputs.assets.get(), &IslandMapThumbnailAssets::changed, this,
                                        [this] { assetsChanged(); });
        }
    }
    // A locked map lets the mouse through to whatever lies beneath it. Touch is refused separately
    // in `touch`.
    setAttribute(Qt::WA_TransparentForMouseEvents, _inputs.locked);
    rebuildButtons();
    loadAssets();
    update();
}

// Gives painters a way to look up pictures without owning the assets. The lookups are live, while
// `revision` is the number at the time of the call, so `rebuildButtons` hands out a new value
// after each change.
IslandMapThumbnails IslandMapCanvas::thumbnails() const
{
    const std::shared_ptr<IslandMapThumbnailAssets> assets = _inputs.assets;
    if (!assets) {
        return {};
    }
    // The buttons keep these functions; a strong pointer in them would keep the assets alive after
    // the inputs let go. Once the assets are gone, lookups answer with no dimensions and a null
    // image.
    const std::weak_ptr<IslandMapThumbnailAssets> weak = assets;
    return IslandMapThumbnails{.dimensions = [weak](const QString &key) -> std::optional<IslandMapThumbnailDimensions> {
                                   const auto a = weak.lock();
                                   return a ? a->dimensions(key) : std::nullopt;
                               },
                               .bitmap = [weak](const QString &key) {
                                   const auto a = weak.lock();
                                   return a ? a->bitmap(key) : QImage();
                               },
                               .revision = assets->revision()};
}

// Every object's landmark key, of every island, asked for at once.
void IslandMapCanvas::loadAssets()
{
    if (!_inputs.assets || !_inputs.map) {
        return;
    }
    QStringList keys;
    for (const IslandMapNode &node : _inputs.map->nodes) {
        if (!node.visual) {
            continue;
        }
        const bool sceneGrid = node.visual->coordinateSpace == QStringLiteral("SCENE_GRID");
        for (const IslandMapObject &object : node.visual->objects) {
            // Objects without a thumbnail key are passed over, and a repeated key is added once.
            // The list keeps the order of first appearance, which is also the order in which the
            // pictures load.
            if (const auto key = islandMapThumbnailKey(object, sceneGrid); key && !keys.contains(*key)) {
                keys << *key;
            }
        }
    }
    _inputs.assets->ensureLoaded(keys);
}

// Arrivals within one frame give one rebuild.
void IslandMapCanvas::assetsChanged()
{
    if (_assetRebuildScheduled) {
        return;
    }
    _assetRebuildScheduled = true;
    QPointer<IslandMapCanvas> self(this);
    QTimer::singleShot(0, this, [self] {
        if (!self) {
            return;
        }
        // Cleared before the rebuild, so that a change arriving during it schedules another pass
        // instead of being lost.
        self->_assetRebuildScheduled = false;
        self->rebuildButtons();
        self->update();
    });
}

// Null when the island has no button, for instance because the layout gives it no centre.
IslandMapNodeButton *IslandMapCanvas::button(const QString &islandId) const
{
    return _buttons.value(islandId).data();
}

// Brings the buttons in line with the current map and layout: removes those whose island or centre
// is gone, creates the missing ones and updates the rest. Surviving widgets are kept rather than
// recreated, so their focus, hover and running animation carry on. It doesn't repaint the canvas;
// both callers do that afterwards.
void IslandMapCanvas::rebuildButtons()
{
    QSet<QString> ids;
    if (_inputs.map) {
        for (const IslandMapNode &node : _inputs.map->nodes) {
            ids.insert(node.islandId);
        }
    }
    // An island that left the map can't stay live, or its id would remain in the drawing inputs.
    for (auto it = _live.begin(); it != _live.end();) {
        it = ids.contains(*it) ? std::next(it) : _live.erase(it);
    }
    for (auto it = _buttons.begin(); it != _buttons.end();) {
        const bool placed = _inputs.layout && _inputs.layout->centerOf(it.key());
        if (!ids.contains(it.key()) || !placed || !it.value()) {
            if (it.value()) {
                // Deferred because the rebuild may have been started from this button's own click
                // or focus callback, which is still running on it.
                it.value()->deleteLater();
            }
            it = _buttons.erase(it);
        } else {
            ++it;
        }
    }
    if (!_inputs.map || !_inputs.layout) {
        return;
    }
    int order = 0;
    for (const IslandMapNode &node : _inputs.map->nodes) {
        // Counts each node of the map, also those skipped for want of a centre: if the second of
        // three has none, the buttons made get 0 and 2.
        const int position = order++;
        if (!_inputs.layout->centerOf(node.islandId)) {
            continue;
        }
        IslandMapNodeButton *button = _buttons.value(node.islandId);
        if (!button) {
            button = new IslandMapNodeButton(node, position, this);
            _buttons.insert(node.islandId, button);
            // The callbacks hold a copy of the id, since `node` belongs to a map that later inputs
            // may replace. They also read `visit`, `focusNode` and the layout at call time, so
            // they follow new inputs without being set again.
            const QString id = node.islandId;
            QPointer<IslandMapCanvas> self(this);
            button->onVisit = [self, id] {
                if (self && self->_inputs.visit) {
                    self->_inputs.visit(id);
                }
            };
            button->onFocusWithoutPress = [self, id] {
                if (!self || !self->_inputs.focusNode || !self->_inputs.layout) {
                    return;
                }
                if (const auto centre = self->_inputs.layout->centerOf(id)) {
                    self->_inputs.focusNode(*centre);
                }
            };
            button->onLiveChanged = [self, id](bool live) {
                if (self) {
                    self->setNodeLive(id, live);
                }
            };
            // A child added to a parent that is already visible stays hidden until it is shown
            // explicitly.
            button->show();
        } else {
            button->setNode(node);
        }
        button->setPalette(_inputs.palette);
        button->setThumbnails(thumbnails());
        button->setRoleLabel(_inputs.roleLabel);
        button->setInteractive(!_inputs.locked);
    }
    // New buttons have no geometry yet, and a new layout may have moved the old ones.
    placeButtons();
}

// Turns each island's box in chart coordinates into widget geometry, so zooming really resizes the
// buttons. It must run after every change of the transform, the layout or the set of buttons.
void IslandMapCanvas::placeButtons()
{
    if (!_inputs.layout) {
        return;
    }
    const double scale = islandMapMatrixScale(_transform);
    for (auto it = _buttons.cbegin(); it != _buttons.cend(); ++it) {
        const auto centre = _inputs.layout->centerOf(it.key());
        if (!centre || !it.value()) {
            continue;
        }
        const QRectF box(islandMapNode::topLeft(*centre), QSizeF(islandMapNode::width, islandMapNode::height));
        // `toAlignedRect` rounds outwards so that the whole box is covered: a span from 10.3 to
        // 84.3 becomes 10 to 85.
        it.value()->setGeometry(_transform.mapRect(box).toAlignedRect());
        it.value()->setViewScale(scale);
    }
}

// Records whether a button is painting its island itself. The set goes both to the background
// painter and into the cache key, so a real change selects another picture on the next paint.
void IslandMapCanvas::setNodeLive(const QString &islandId, bool live)
{
    if (_live.contains(islandId) == live) {
        return;
    }
    if (live) {
        _live.insert(islandId);
    } else {
        _live.remove(islandId);
    }
    update();
}

// The one place where the view changes. It takes the transform as given, so the gesture handlers
// pass theirs through `bounded` first. The signal comes last, when listeners already find the
// buttons in their new places.
void IslandMapCanvas::setTransform(const QTransform &transform)
{
    if (transform == _transform) {
        return;
    }
    _transform = transform;
    placeButtons();
    update();
    emit transformChanged();
}

// Limits the scale and keeps the view within the chart plus a margin. The result holds only a
// uniform scale and an offset; rotation or shear in the argument is dropped.
QTransform IslandMapCanvas::bounded(const QTransform &transform) const
{
    if (!_inputs.layout) {
        return transform;
    }
    const double scale = std::clamp(islandMapMatrixScale(transform), minimumScale, maximumScale);
    double dx = transform.dx();
    double dy = transform.dy();
    const QSizeF canvas = _inputs.layout->canvasSize;
    // A chart position c shows at c * scale + offset. `high` puts the margin's outer edge at the
    // viewport's start, `low` puts the far one at its end. When everything fits, `low` exceeds
    // `high` and the middle centres the chart: viewport 1000, length 600, margin 100 and scale 1
    // give 300 and 100, hence offset 200.
    auto clampAxis = [scale](double offset, double viewport, double length) {
        const double low = viewport - (length + boundaryMargin) * scale;
        const double high = boundaryMargin * scale;
        return low <= high ? std::clamp(offset, low, high) : (low + high) / 2;
    };
    dx = clampAxis(dx, width(), canvas.width());
    dy = clampAxis(dy, height(), canvas.height());
    return QTransform(scale, 0, 0, scale, dx, dy);
}

// Zooms so that the chart position under `point`, in widget coordinates, stays there. From scale 1
// and offset 0, point 200 and factor 1.5 give offset 200 - 200 * 1.5 = -100, and 200 * 1.5 - 100
// is 200 again. Near the edges `bounded` may still shift the result.
void IslandMapCanvas::zoomAround(QPointF point, double factor)
{
    const double current = islandMapMatrixScale(_transform);
    const double next = std::clamp(current * factor, minimumScale, maximumScale);
    // At a scale limit the clamp leaves nothing to change, so the chart doesn't creep while the
    // user keeps zooming.
    if (std::abs(next - current) < 1e-6) {
        return;
    }
    const QPointF chart = _transform.inverted().map(point);
    setTransform(bounded(QTransform(next, 0, 0, next, point.x() - chart.x() * next, point.y() - chart.y() * next)));
}

// The nodes, edges and layout are plain pointers into `_inputs`. The result is meant for use
// within one paint and must not outlive a change of inputs.
IslandMapBackgroundInputs IslandMapCanvas::backgroundInputs() const
{
    return IslandMapBackgroundInputs{.palette = _inputs.palette,
                                     .nodes = _inputs.map ? &_inputs.map->nodes : nullptr,
                                     .edges = _inputs.map ? &_inputs.map->edges : nullptr,
                                     .layout = _inputs.layout.get(),
                                     .liveIslandIds = _live,
                                     .notes = !_inputs.locked,
                                     .thumbnails = thumbnails()};
}

// Lists the values the recorded chart depends on, as part of its cache key. When the background
// painter begins to use another value, it must be added here, or an old picture will be replayed
// after that value changes. The words between the sections keep lists of varying length from
// running into each other.
QVariantList IslandMapCanvas::drawingInputs() const
{
    QVariantList values;
    values << (_inputs.assets ? _inputs.assets->revision() : 0) << !_inputs.locked << QStringLiteral("edges");
    if (_inputs.map) {
        for (const IslandMapEdge &edge : _inputs.map->edges) {
            values << edge.fromIslandId << edge.toIslandId << int(edge.kind) << edge.affinityBasisPoints
                   << edge.distanceBasisPoints;
        }
    }
    values << QStringLiteral("centers");
    if (_inputs.layout) {
        for (const auto &[id, centre] : _inputs.layout->centers) {
            values << id << centre;
        }
    }
    values << QStringLiteral("nodes");
    if (_inputs.map) {
        for (const IslandMapNode &node : _inputs.map->nodes) {
            // The visual's revision stands for all of its objects, and an empty value marks a node
            // without one. Of the voice count only "anyone or none" matters, so going from 2 to 3
            // speakers keeps the picture.
            values << node.islandId << (node.visual ? QVariant(node.visual->revision) : QVariant())
                   << int(node.growth.stage) << node.growth.sizeBasisPoints << node.growth.fogBasisPoints
                   << node.growth.lightBasisPoints << (node.activeVoiceParticipantCount > 0)
                   << _live.contains(node.islandId);
        }
    }
    const SceneVisualPalette &p = _inputs.palette;
    for (const SceneColor &c : {p.deepWater, p.sea, p.shallows, p.grass, p.grassShade, p.sand, p.trail, p.stoneShade,
                                p.warmLight, p.highlight, p.shade}) {
        values << c.argb();
    }
    return values;
}

void IslandMapCanvas::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    // Also colours the area beyond the chart's edges, which nothing below paints.
    painter.fillRect(rect(), islandMapColor(_inputs.palette.sea));
    if (!_inputs.layout) {
        return;
    }
    const QSizeF canvasSize = _inputs.layout->canvasSize;
    // The part to repaint, mapped back into chart coordinates and cut to the chart.
    const QRectF clip = _transform.inverted().mapRect(QRectF(event->rect())).intersected(QRectF(QPointF(0, 0), canvasSize));
    if (clip.isEmpty()) {
        return;
    }
    painter.setTransform(_transform);
    // The recorded rectangle is part of the cache key, so it is kept as long as it covers the
    // clip; computing a new one for each pan would miss the cache every time. A view over 1000 to
    // 1800 records 800 to 2000, which allows 200 units of panning either way.
    const bool reuse = _recordedRect && _recordedSize == canvasSize && _recordedRect->contains(clip);
    // Record a little beyond the view, so that small pans replay the same picture.
    const QRectF rectangle =
        reuse ? *_recordedRect : clip.adjusted(-clip.width() / 4, -clip.height() / 4, clip.width() / 4, clip.height() / 4)
                                     .intersected(QRectF(QPointF(0, 0), canvasSize));
    const IslandMapBackgroundInputs inputs = backgroundInputs();
    std::shared_ptr<const QPicture> picture;
    if (_inputs.cache && !_inputs.cache->isDisposed()) {
        const IslandMapDisplayListKey key(QVariantList{canvasSize, rectangle, drawingInputs()});
        picture = _inputs.cache->resolve(key, [&inputs, canvasSize, rectangle](QPainter &recorder) {
            recorder.setRenderHint(QPainter::Antialiasing, true);
            paintIslandMapVectors(recorder, inputs, canvasSize, rectangle);
        });
    }
    // Without a usable cache or picture the visible part is drawn directly. The rectangle is
    // forgotten, because no picture stands behind it.
    if (!picture) {
        _recordedRect.reset();
        painter.setRenderHint(QPainter::Antialiasing, true);
        paintIslandMapVectors(painter, inputs, canvasSize, clip);
        ++_backgroundPaints;
        return;
    }
    _recordedRect = rectangle;
    _recordedSize = canvasSize;
    // The picture reaches beyond the part being repainted, so its output is limited to that part.
    painter.setClipRect(clip);
    painter.drawPicture(0, 0, *picture);
    ++_backgroundPaints;
}

void IslandMapCanvas::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        _dragFrom = event->position();
        // Each move is computed from the transform at the press, not from the last one. Dragging
        // past the boundary and back therefore returns the chart to where it was, with no clamped
        // distance piling up.
        _dragTransform = _transform;
    }
    QWidget::mousePressEvent(event);
}

void IslandMapCanvas::mouseMoveEvent(QMouseEvent *event)
{
    // Mouse tracking also delivers moves with no button down; those must not pan.
    if (_dragFrom && (event->buttons() & Qt::LeftButton)) {
        const QPointF delta = event->position() - *_dragFrom;
        QTransform moved = _dragTransform;
        moved.setMatrix(moved.m11(), moved.m12(), 0, moved.m21(), moved.m22(), 0, moved.dx() + delta.x(),
                        moved.dy() + delta.y(), 1);
        setTransform(bounded(moved));
    }
    QWidget::mouseMoveEvent(event);
}

void IslandMapCanvas::mouseReleaseEvent(QMouseEvent *event)
{
    _dragFrom.reset();
    QWidget::mouseReleaseEvent(event);
}

void IslandMapCanvas::wheelEvent(QWheelEvent *event)
{
    // One wheel notch is 120 and zooms by 1.1. Finer wheels give fractions, so 60 zooms by about
    // 1.049, and equal steps up and down cancel out.
    const double steps = event->angleDelta().y() / 120.0;
    if (steps != 0) {
        zoomAround(event->position(), std::pow(1.1, steps));
    }
    event->accept();
}

// Touch: one finger drags the chart, two pinch it about their midpoint; a touch that stays
// within 10 px of where it began is a tap on the island under it.
bool IslandMapCanvas::touch(QTouchEvent *event)
{
    // Locking in the middle of a gesture forgets its points, so unlocking can't resume it from old
    // positions.
    if (_inputs.locked) {
        _touches.clear();
        _tap.reset();
        return true;
    }
    if (event->type() == QEvent::TouchCancel) {
        _touches.clear();
        _tap.reset();
        return true;
    }
    // Starts from the fingers known so far and applies this event, leaving out those that were
    // lifted. `_touches` keeps the previous positions until the gesture below has been worked out.
    QHash<int, QPointF> now = _touches;
    for (const QEventPoint &point : event->points()) {
        if (point.state() == QEventPoint::Released) {
            now.remove(point.id());
        } else {
            now.insert(point.id(), point.position());
        }
    }
    if (event->type() == QEvent::TouchBegin) {
        // Only a touch that begins with a single finger can become a tap; a second finger or
        // enough movement ends that chance for the whole gesture.
        _tap = event->points().size() == 1 ? std::optional(event->points().front().position()) : std::nullopt;
    } else if (now.size() > 1) {
        _tap.reset();
    }
    if (_tap && !now.isEmpty() && QLineF(*_tap, now.cbegin().value()).length() >= 10) {
        _tap.reset();
    }
    // The gesture continues from the points that were down before and still are.
    QList<int> kept;
    // A finger that has just come down has no earlier position, so it takes part from the next
    // event on and the chart doesn't jump.
    for (auto it = now.cbegin(); it != now.cend(); ++it) {
        if (_touches.contains(it.key())) {
            kept << it.key();
        }
    }
    // While the touch may still be a tap the chart stays put. Positions are stored all the same,
    // so panning starts with the latest small step rather than the whole 10 px.
    if (kept.size() == 1 && !_tap) {
        const QPointF delta = now.value(kept[0]) - _touches.value(kept[0]);
        QTransform moved = _transform;
        moved.setMatrix(moved.m11(), 0, 0, 0, moved.m22(), 0, moved.dx() + delta.x(), moved.dy() + delta.y(), 1);
        setTransform(bounded(moved));
    } else if (kept.size() >= 2) {
        const QPointF a0 = _touches.value(kept[0]), b0 = _touches.value(kept[1]);
        const QPointF a1 = now.value(kept[0]), b1 = now.value(kept[1]);
        const double before = QLineF(a0, b0).length();
        const QPointF middle0 = (a0 + b0) / 2, middle1 = (a1 + b1) / 2;
        // Two points in the same place have no distance to divide by; the midpoint may still pan
        // the chart.
        if (before > 0) {
            // Fingers going from 100 to 120 px apart zoom by 1.2. Zooming about the old midpoint
            // first and then moving by the midpoint's shift keeps the chart under the fingers.
            zoomAround(middle0, QLineF(a1, b1).length() / before);
        }
        // Read again here because `zoomAround` may have changed it.
        QTransform moved = _transform;
        const QPointF delta = middle1 - middle0;
        moved.setMatrix(moved.m11(), 0, 0, 0, moved.m22(), 0, moved.dx() + delta.x(), moved.dy() + delta.y(), 1);
        setTransform(bounded(moved));
    }
    _touches = now;
    if (event->type() == QEvent::TouchEnd) {
        _touches.clear();
        // The tap is taken out before `click` runs the host's visit callback. That callback may
        // lead to a rebuild of `_buttons`, so the loop has to stop right after it and not touch
        // the iterator again.
        if (auto tap = std::exchange(_tap, std::nullopt)) {
            for (auto it = _buttons.cbegin(); it != _buttons.cend(); ++it) {
                if (it.value() && it.value()->geometry().contains(tap->toPoint())) {
                    it.value()->click();
                    break;
                }
            }
        }
    }
    event->accept();
    return true;
}

bool IslandMapCanvas::event(QEvent *event)
{
    switch (event->type()) {
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel: return touch(static_cast<QTouchEvent *>(event));
    default: break;
    }
    if (event->type() == QEvent::NativeGesture) {
        auto *gesture = static_cast<QNativeGestureEvent *>(event);
        if (gesture->gestureType() == Qt::ZoomNativeGesture) {
            // The gesture reports a relative change, so 0.05 means a factor of 1.05. Its position
            // is global and must be mapped to the widget first.
            zoomAround(mapFromGlobal(gesture->globalPosition()), 1.0 + gesture->value());
            return true;
        }
    }
    return QWidget::event(event);
}

IslandMapNodeButton::IslandMapNodeButton(const IslandMapNode &node, int order, QWidget *parent)
    : QAbstractButton(parent), _node(node)
{
    setObjectName(QStringLiteral("island-map-node-") + node.islandId);
    setFocusPolicy(Qt::StrongFocus);
    setProperty("order", order);
    _scale.setStartValue(1.0);
    _scale.setEndValue(1.0);
    _scale.setEasingCurve(QEasingCurve::OutCubic);
    _scale.setDuration(140);
    connect(&_scale, &QVariantAnimation::valueChanged, this, [this] { update(); });
    // When the highlight has shrunk back, the button gives its island back to the chart. This
    // waits one more turn of the event loop and checks again, since focus or hover may return in
    // between.
    connect(&_scale, &QVariantAnimation::finished, this, [this] {
        if (!_settling || _focused || _hovered) {
            return;
        }
        QPointer<IslandMapNodeButton> self(this);
        QTimer::singleShot(0, this, [self] {
            if (self && self->_settling && !self->_focused && !self->_hovered) {
                self->_settling = false;
                self->update();
                if (self->onLiveChanged) {
                    self->onLiveChanged(false);
                }
            }
        });
    });
    // Mouse clicks, Enter and the canvas's taps all arrive through this signal, so a visit has one
    // path.
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (onVisit) {
            onVisit();
        }
    });
    updateDescription();
}

// Builds the spoken and tooltip text. The default island shows its fixed label in place of a role,
// the raw role serves when there is no label function, and voice and unread counts are left out at
// zero. A missing visual reads the same as an unavailable one.
QString IslandMapNodeButton::description() const
{
    QStringList parts{_node.name};
    parts << (_node.isDefault ? QStringLiteral("常驻岛") : (_roleLabel ? _roleLabel(_node.role) : _node.role));
    parts << QString::number(_node.activeMemberCount) + QStringLiteral(" 人活跃");
    parts << QStringLiteral("成长阶段：") + growthStageLabel(_node.growth.stage);
    if (_node.activeVoiceParticipantCount >= 1) {
        parts << QString::number(_node.activeVoiceParticipantCount) + QStringLiteral(" 人正在语音");
    }
    if (_node.unreadVoiceBubbleCount > 0) {
        parts << QString::number(_node.unreadVoiceBubbleCount) + QStringLiteral(" 条未读留声泡");
    }
    if (!_node.visual || _node.visual->status == IslandMapVisualStatus::unavailable) {
        parts << QStringLiteral("场景预览不可用");
    } else if (_node.visual->status == IslandMapVisualStatus::legacy) {
        parts << QStringLiteral("地形预览暂不可用，显示已知物件");
    }
    if (_node.visual && _node.visual->objectsTruncated) {
        parts << QStringLiteral("物件概览 %1/%2").arg(_node.visual->objects.size()).arg(_node.visual->totalObjectCount);
    }
    return parts.join(QStringLiteral("，"));
}

void IslandMapNodeButton::updateDescription()
{
    const QString text = description();
    setToolTip(text);
    setAccessibleName(text);
    setAccessibleDescription(QStringLiteral("按 Enter 访问这座岛"));
}

void IslandMapNodeButton::setInteractive(bool interactive)
{
    if (_interactive == interactive) {
        return;
    }
    _interactive = interactive;
    // Nothing about focus or hover changes here, but the target scale depends on `_interactive`:
    // locking a hovered island must bring it back to 1.
    updateHighlight([] {});
}

// Applies one change of focus or hover and starts the matching animation. The change is passed in
// as a function so that the live state can be read before and after it, and `onLiveChanged` is
// called only when the two differ.
void IslandMapNodeButton::updateHighlight(const std::function<void()> &change)
{
    const bool wasLive = isLive();
    change();
    // A live button that loses both focus and hover goes on settling while it shrinks; the
    // animation's `finished` handler ends that. If either remains, as when the pointer leaves a
    // focused button, there is nothing to settle.
    _settling = (_focused || _hovered) ? false : wasLive;
    const double target = _interactive && (_focused || _hovered) ? highlightedScale : 1.0;
    // Starting from the present value lets a reversal midway continue without a jump.
    const double current = _scale.currentValue().isValid() ? _scale.currentValue().toDouble() : 1.0;
    _scale.stop();
    // With reduced motion, or nothing to animate, a 1 ms run still takes place, because `finished`
    // is what ends the settling.
    if (VantrelMotion::isReduced(this) || current == target) {
        _scale.setStartValue(target);
        _scale.setEndValue(target);
        _scale.setDuration(1);
    } else {
        _scale.setStartValue(current);
        _scale.setEndValue(target);
        _scale.setDuration(140);
    }
    _scale.start();
    update();
    if (isLive() != wasLive && onLiveChanged) {
        onLiveChanged(isLive());
    }
}

void IslandMapNodeButton::enterEvent(QEnterEvent *event)
{
    updateHighlight([this] { _hovered = true; });
    QAbstractButton::enterEvent(event);
}

void IslandMapNodeButton::leaveEvent(QEvent *event)
{
    updateHighlight([this] { _hovered = false; });
    QAbstractButton::leaveEvent(event);
}

void IslandMapNodeButton::focusInEvent(QFocusEvent *event)
{
    updateHighlight([this] { _focused = true; });
    // Keyboard focus asks the host to bring the island into view. A mouse press must not, or the
    // chart would move under the pointer during the click.
    if (!isDown() && event->reason() != Qt::MouseFocusReason && onFocusWithoutPress) {
        onFocusWithoutPress();
    }
    QAbstractButton::focusInEvent(event);
}

void IslandMapNodeButton::focusOutEvent(QFocusEvent *event)
{
    updateHighlight([this] { _focused = false; });
    QAbstractButton::focusOutEvent(event);
}

void IslandMapNodeButton::keyPressEvent(QKeyEvent *event)
{
    // Both Enter keys visit at once; other keys, Space among them, stay with the base class.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        click();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

void IslandMapNodeButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    const double s = _viewScale > 0 ? _viewScale : 1.0;
    const double k = _interactive ? highlightScale() : 1.0;
    // Box coordinates (148 x 116), scaled about the centre by the highlight.
    painter.scale(width() / islandMapNode::width, height() / islandMapNode::height);
    // Moves the origin to the centre before scaling and back afterwards, so the island grows
    // evenly: at 1.045 the left edge goes from 0 to about -3.3 while 74 stays in place.
    painter.translate(islandMapNode::width / 2, islandMapNode::height / 2);
    painter.scale(k, k);
    painter.translate(-islandMapNode::width / 2, -islandMapNode::height / 2);
    if (isLive()) {
        paintIslandMiniature(painter, QSizeF(islandMapNode::width, islandMapNode::height - chipHeight), _node, _palette,
                             _thumbnails, _interactive && (_focused || _hovered), _interactive);
    }
    // A locked map shows neither name chips nor badges.
    if (!_interactive) {
        return;
    }
    // The chip keeps a readable size however far the chart is zoomed out.
    const double chipScale = std::clamp(1.0 / s, 1.0, 2.4);
    // The chip spans 6 to 142 across and 92 to 114 down. It is enlarged about its own centre to
    // offset the zoom: a view scale of 0.5 doubles it, 0.25 stops at 2.4, and above 1 it simply
    // grows with the chart.
    const QRectF chip(6, islandMapNode::height - 2 - 22, islandMapNode::width - 12, 22);
    painter.save();
    painter.translate(chip.center());
    painter.scale(chipScale, chipScale);
    painter.translate(-chip.center());
    QPainterPath shape;
    shape.addRoundedRect(chip, 8, 8);
    QColor fill(0xF8, 0xFC, 0xFA);
    fill.setAlphaF(0.92f);
    painter.fillPath(shape, fill);
    painter.setPen(QPen(QColor(_node.isDefault ? 0xFF2E716D : 0xFFB8CFCC), 1));
    painter.drawPath(shape);
    QFont font = painter.font();
    font.setPixelSize(12);
    font.setWeight(QFont::Bold);
    painter.setFont(font);
    painter.setPen(QColor(0xFF29445F));
    QRectF textBox = chip.adjusted(8, 0, -8, 0);
    if (_node.unreadVoiceBubbleCount > 0) {
        const QString count = islandMapBadgeCount(_node.unreadVoiceBubbleCount);
        // The badge takes 108 to 134, so the name's right edge moves from 134 to 104 and long
        // names are elided sooner.
        const QRectF badge(chip.right() - 8 - 26, chip.top() + 3, 26, chip.height() - 6);
        QPainterPath pill;
        pill.addRoundedRect(badge, 8, 8);
        painter.fillPath(pill, QColor(0xFFBD5D50));
        QFont small = font;
        small.setPixelSize(10);
        painter.setFont(small);
        painter.setPen(Qt::white);
        painter.drawText(badge, Qt::AlignCenter, count);
        // The name's font must be back before the text is elided, since the painter's current font
        // is what measures it.
        painter.setFont(font);
        painter.setPen(QColor(0xFF29445F));
        textBox.setRight(badge.left() - 4);
    }
    const QString name = (_node.isDefault ? QStringLiteral("⌂ ") : QString()) + _node.name;
    painter.drawText(textBox, Qt::AlignCenter, painter.fontMetrics().elidedText(name, Qt::ElideRight, int(textBox.width())));
    // Ends the chip's enlargement, so the voice badge below keeps to plain box coordinates and
    // scales with the island.
    painter.restore();
    if (_node.activeVoiceParticipantCount > 0) {
        const QRectF badge(islandMapNode::width - 7 - 34, 5, 34, 20);
        QPainterPath pill;
        pill.addRoundedRect(badge, 8, 8);
        painter.fillPath(pill, QColor(0xFF2C72B1));
        painter.setPen(Qt::white);
        QFont small = painter.font();
        small.setPixelSize(11);
        small.setWeight(QFont::Bold);
        painter.setFont(small);
        painter.drawText(badge, Qt::AlignCenter, QStringLiteral("♪ %1").arg(_node.activeVoiceParticipantCount));
    }
}

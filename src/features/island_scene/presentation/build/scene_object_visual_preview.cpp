/*
 * Draws a build asset as a small picture: its own procedural painting, a packaged thumbnail,
 * nothing while that thumbnail loads, or a broken-image mark. pictureFor decides which, from the
 * asset, the visual state and the thumbnail cache; sync stores the decision in _picture, and
 * paintEvent draws it without looking anything up. attachScope finds the enclosing scope and
 * connects to its state and cache, whose change signals run sync again. The static drawing
 * functions need no widget, so other views can show the same pictures.
 */
#include "features/island_scene/presentation/build/scene_object_visual_preview.h"

#include "design/controls/vantrel_control_tokens.h"
#include "features/island_scene_model/runtime/visuals/scene_building_thumbnails.h"
#include "features/island_scene_model/runtime/visuals/scene_building_visual_state.h"
#include "features/island_scene_model/runtime/visuals/scene_motion_policy.h"
#include "features/island_scene_model/runtime/visuals/scene_object_paint_context.h"
#include "features/island_scene_model/runtime/visuals/scene_object_visual_registry.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace {

namespace T = VantrelControlTokens;

// The object's anchor stands this far down the area.
constexpr double anchorDepth = 0.7;
// The broken-image mark: a picture frame with a crack, this share of the area's side.
constexpr double brokenMarkShare = 0.5;
constexpr double brokenBoxRadius = 6;

// Turns the cache's answer for `path` into a picture. A failed screening-room thumbnail gets a
// second lookup with the fallback path, whose status replaces the first, so a fallback still
// loading reads as loading. If that fails too, the picture is broken without a tooltip; for other
// assets it has one.
SceneObjectVisualPreview::Picture thumbnailPicture(SceneBuildingThumbnailCache &thumbnails, const QString &path,
                                                   bool screening)
{
    using Status = SceneBuildingThumbnailCache::Status;
    using Shown = SceneObjectVisualPreview::Shown;
    SceneBuildingThumbnailCache::Lookup found = thumbnails.lookup(path);
    if (found.status == Status::failed && screening)
        found = thumbnails.lookup(QString::fromLatin1(sceneScreeningRoomThumbnailFallback));
    switch (found.status) {
    case Status::ready: return {Shown::thumbnail, found.image, false};
    case Status::loading: return {Shown::loading, nullptr, false};
    case Status::failed: break;
    }
    return {Shown::broken, nullptr, !screening};
}

// Everything is sized from the shorter side, so the mark scales with the preview: a 60 x 60 area
// gives side 30, a 30 x 24 frame at (15, 15) and a crack around x = 31.5. `boxed` adds the rounded
// panel behind it.
void paintBrokenMark(QPainter &painter, const QRectF &area, bool boxed)
{
    painter.save();
    if (boxed) {
        painter.setPen(QPen(QColor(T::glassBorder), 1));
        painter.setBrush(QColor(T::glassFill));
        // Half a pixel in, so that the 1-pixel outline falls on whole pixels and is not clipped at
        // the edge.
        painter.drawRoundedRect(area.adjusted(0.5, 0.5, -0.5, -0.5), brokenBoxRadius, brokenBoxRadius);
    }
    const double side = std::min(area.width(), area.height()) * brokenMarkShare;
    const QRectF frame(area.center().x() - side / 2, area.center().y() - side / 2, side, side * 0.8);
    const QColor ink(T::mutedInk);
    painter.setPen(QPen(ink, std::max(1.0, side / 14), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    // The frame's two halves, parted by a zig-zag crack.
    const double crackX = frame.left() + frame.width() * 0.55;
    QPainterPath left;
    left.moveTo(crackX, frame.top());
    left.lineTo(frame.topLeft());
    left.lineTo(frame.bottomLeft());
    left.lineTo(crackX - side * 0.12, frame.bottom());
    left.lineTo(crackX + side * 0.04, frame.center().y());
    left.lineTo(crackX - side * 0.06, frame.top() + frame.height() * 0.3);
    left.closeSubpath();
    QPainterPath right;
    right.moveTo(crackX + side * 0.1, frame.top());
    right.lineTo(frame.topRight());
    right.lineTo(frame.bottomRight());
    right.lineTo(crackX, frame.bottom());
    right.lineTo(crackX + side * 0.14, frame.center().y());
    right.lineTo(crackX + side * 0.04, frame.top() + frame.height() * 0.3);
    right.closeSubpath();
    painter.drawPath(left);
    painter.drawPath(right);
    // A hill and a sun on the left half, as an image placeholder draws them.
    painter.drawEllipse(QPointF(frame.left() + side * 0.25, frame.top() + side * 0.22), side * 0.07, side * 0.07);
    painter.restore();
}

} // namespace

SceneObjectVisualPreview::SceneObjectVisualPreview(IslandScenePlaceableAsset asset, int size, QWidget *parent)
    : QWidget(parent), _asset(std::move(asset))
{
    setFixedSize(size, size);
    setAccessibleName(_asset.name + QStringLiteral(" 预览"));
    setAttribute(Qt::WA_TranslucentBackground);
    attachScope();
}

SceneObjectVisualPreview::~SceneObjectVisualPreview() = default;

void SceneObjectVisualPreview::setAsset(IslandScenePlaceableAsset asset)
{
    // Compared before the move below replaces the old values. A changed name alone renews the
    // accessible name but not the picture.
    const bool repaint = asset.id != _asset.id || asset.assetKey != _asset.assetKey
                         || asset.buildingType != _asset.buildingType || asset.decorationType != _asset.decorationType;
    _asset = std::move(asset);
    setAccessibleName(_asset.name + QStringLiteral(" 预览"));
    if (repaint) {
        sync();
        update();
    }
}

// A default Picture means painted. It is returned when there is no live state, the state shows no
// toy landmarks, or the asset has no thumbnail path. Past those checks a thumbnail is expected, so
// a null cache gives the broken picture and not a painting.
SceneObjectVisualPreview::Picture SceneObjectVisualPreview::pictureFor(const IslandScenePlaceableAsset &asset,
                                                                       const SceneBuildingVisualState *state,
                                                                       SceneBuildingThumbnailCache *thumbnails)
{
    if (!state || state->isDisposed() || !state->showsToyLandmarks()) {
        return {};
    }
    const std::optional<QString> path = sceneBuildingThumbnailAsset(asset);
    if (!path) {
        return {};
    }
    const bool screening = asset.assetKey == QLatin1String(sceneScreeningRoomAssetKey);
    if (!thumbnails) {
        return {Shown::broken, nullptr, !screening};
    }
    return thumbnailPicture(*thumbnails, *path, screening);
}

void SceneObjectVisualPreview::paintPicture(QPainter &painter, const QRectF &area, const IslandScenePlaceableAsset &asset,
                                            const Picture &picture)
{
    switch (picture.shown) {
    case Shown::painted:
        painter.save();
        painter.translate(area.topLeft());
        paintAsset(painter, asset, area.size());
        painter.restore();
        return;
    case Shown::thumbnail:
        if (picture.image && !picture.image->isNull()) {
            // Fitted inside the square, centred.
            const QSizeF fitted = QSizeF(picture.image->size()).scaled(area.size(), Qt::KeepAspectRatio);
            // A 200 x 100 image in a 40 x 40 area is fitted to 40 x 20 and starts 10 down.
            const QRectF target(area.center().x() - fitted.width() / 2, area.center().y() - fitted.height() / 2,
                                fitted.width(), fitted.height());
            painter.save();
            painter.setRenderHint(QPainter::SmoothPixmapTransform);
            painter.drawImage(target, *picture.image);
            painter.restore();
        }
        return;
    case Shown::loading:
        return;
    case Shown::broken:
        paintBrokenMark(painter, area, picture.tooltip);
        return;
    }
}

void SceneObjectVisualPreview::paintAsset(QPainter &painter, const IslandScenePlaceableAsset &asset, QSizeF area)
{
    const SceneObjectVisualSpec spec = SceneObjectVisualRegistry::forPlaceable(asset);
    // An empty base size would divide by zero below; such a spec, or one without a painter, draws
    // nothing.
    if (!spec.painter || spec.baseSize.isEmpty() || area.isEmpty()) {
        return;
    }
    // The smaller ratio keeps the whole base size within the area's dimensions: 80 x 40 in 60 x 60
    // gives min(0.75, 1.5), so 60 x 30, with the anchor at (30, 42).
    const double scale = std::min(area.width() / spec.baseSize.width(), area.height() / spec.baseSize.height());
    const QSizeF size = spec.baseSize * scale;
    SceneObjectPaintContext context;
    context.objectId = asset.id;
    context.motionPolicy = SceneMotionPolicy{}.withoutMotion();
    painter.save();
    painter.translate(area.width() / 2, anchorDepth * area.height());
    spec.painter(painter, spec.localBounds(size), context);
    painter.restore();
}

// Runs from the constructor, on a parent change and on show, so it returns early when the scope is
// unchanged. _attached lets the first call through even without a scope, since null equals the
// initial _scope and the first refresh would be skipped.
void SceneObjectVisualPreview::attachScope()
{
    SceneBuildingVisualScope *scope = SceneBuildingVisualScope::of(parentWidget());
    if (_attached && scope == _scope) {
        return;
    }
    _attached = true;
    // The old scope may live on after a move to another page; its signals would keep refreshing
    // this preview.
    disconnect(_stateChanged);
    disconnect(_thumbnailsChanged);
    _scope = scope;
    // Letting go of the former cache may free the image that _picture points to, so the refresh at
    // the end has to choose the picture anew.
    _thumbnails = scope ? scope->thumbnails() : nullptr;
    const auto refresh = [this] {
        sync();
        update();
    };
    if (scope) {
        _stateChanged = connect(scope->state().get(), &SceneBuildingVisualState::changed, this, refresh);
    }
    if (_thumbnails) {
        _thumbnailsChanged = connect(_thumbnails.get(), &SceneBuildingThumbnailCache::changed, this, refresh);
    }
    refresh();
}

// Must follow each change of _asset, _scope or _thumbnails, since paintEvent takes _picture as it
// stands.
void SceneObjectVisualPreview::sync()
{
    _picture = pictureFor(_asset, _scope ? _scope->state().get() : nullptr, _thumbnails.get());
    // The empty string takes away the tooltip of an earlier broken picture.
    setToolTip(_picture.tooltip ? QString::fromUtf8(unavailableText) : QString());
}

void SceneObjectVisualPreview::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::ParentChange) {
        attachScope();
    }
}

void SceneObjectVisualPreview::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Built before its holder joined the page, the preview looks for the page's state once shown.
    attachScope();
}

void SceneObjectVisualPreview::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    paintPicture(painter, QRectF(rect()), _asset, _picture);
}

/*
 * Turns a sortable object, which carries little more than kind, id and sort values, into a
 * drawing. The record is looked up in the render data and reduced to position, rotation, visual
 * spec and size; paint then sets up the canvas around the object's centre and calls the spec's
 * painter with a context built from the game's current state. Two independent flags vary this:
 * live takes the position from the game's transient one, emphasis adds lift, glow and motion.
 */
#include "features/island_scene_model/game/layers/manual_object_visual_painter.h"

#include "features/island_scene_model/game/layers/manual_scene_render_data.h"
#include "features/island_scene_model/game/vantrel_island_game.h"
#include "features/island_scene_model/runtime/visuals/scene_low_poly_primitives.h"
#include "features/island_scene_model/runtime/visuals/scene_object_visual_registry.h"

#include <QPainter>

namespace {

// Measured in the object's own rotated axes, since paint applies it after the rotation: at 0
// degrees the object moves 3 up, at 90 degrees 3 to the right.
constexpr double hoverLift = 3;

// The last two fields keep their defaults except for voice rooms, the one kind that fills them.
struct ResolvedObject {
    double x = 0, y = 0, rotation = 0;
    SceneObjectVisualSpec spec;
    QSizeF size;
    std::int64_t participants = 0;
    bool hasPassword = false;
};

// Answers nothing when the id is not among the render data's items of that kind, and paint then
// skips the object.
std::optional<ResolvedObject> resolve(const SceneSortableObject &object, const ManualSceneRenderData &data)
{
    switch (object.kind) {
    case SceneObjectKind::building:
        if (const IslandSceneBuilding *b = data.building(object.id)) {
            return ResolvedObject{b->x, b->y, b->rotation, SceneObjectVisualRegistry::forBuilding(*b),
                                  SceneObjectVisualRegistry::buildingSize(*b)};
        }
        break;
    case SceneObjectKind::decoration:
        if (const IslandSceneDecoration *d = data.decoration(object.id)) {
            return ResolvedObject{d->x, d->y, d->rotation, SceneObjectVisualRegistry::forDecoration(*d),
                                  SceneObjectVisualRegistry::decorationSize(*d)};
        }
        break;
    case SceneObjectKind::furniture:
        if (const IslandSceneFurniture *f = data.furniture(object.id)) {
            return ResolvedObject{f->x, f->y, f->rotation, SceneObjectVisualRegistry::forFurniture(*f),
                                  SceneObjectVisualRegistry::furnitureSize(*f)};
        }
        break;
    case SceneObjectKind::voiceRoom:
        if (const IslandSceneVoiceRoom *r = data.voiceRoom(object.id)) {
            return ResolvedObject{r->x, r->y, r->rotation, SceneObjectVisualRegistry::forVoiceRoom(*r),
                                  SceneObjectVisualRegistry::voiceRoomSize(*r), r->activeParticipantCount,
                                  r->hasPassword};
        }
        break;
    }
    return std::nullopt;
}

} // namespace

QPointF ManualObjectVisualPainter::objectCenter(const SceneSortableObject &object, double x, double y, bool live) const
{
    // Without a transient position the stored one stands, so a live object still has a place to be
    // drawn.
    if (live) {
        if (const auto moved = _game.transientPositionFor(object.kind, object.id)) {
            x = moved->x;
            y = moved->y;
        }
    }
    return _game.coordinateMapper()->sceneToWorld(x, y);
}

SceneObjectPaintContext ManualObjectVisualPainter::paintContext(const SceneSortableObject &object, bool emphasised,
                                                                std::int64_t participants, bool hasPassword) const
{
    // Without emphasis the policy loses its motion and the time is fixed at 0, so a drawing that
    // goes into a recorded picture does not depend on the moment of recording. The manual object
    // layer paints a dragged object without emphasis, so it follows the preview but does not
    // animate.
    const SceneMotionPolicy policy = _game.motionPolicyForObject(object.kind, object.id);
    SceneObjectPaintContext context{
        .palette = _game.visualPalette(),
        .motionPolicy = emphasised ? policy : policy.withoutMotion(),
        .time = emphasised ? _game.sceneClock() : 0.0,
        .objectId = object.id,
        .interactive = _game.isTargetInteractive(object.kind, object.id),
        .emphasis = emphasised ? 1.0 : 0.0,
    };
    // Other kinds keep the context's defaults for these fields.
    if (object.kind == SceneObjectKind::voiceRoom) {
        context.activeParticipantCount = participants;
        context.hasPassword = hasPassword;
        context.voiceWarmthLevel = _game.voiceWarmthLevelFor(object.id);
        context.voiceWarmthBurst = _game.voiceWarmthBurstFor(object.id);
    }
    return context;
}

void ManualObjectVisualPainter::paint(QPainter &canvas, const SceneSortableObject &object,
                                      const ManualSceneRenderData &data, bool live, bool interactionEmphasis) const
{
    const std::optional<ResolvedObject> item = resolve(object, data);
    if (!item || !item->spec.painter) {
        return;
    }
    const QPointF center = objectCenter(object, item->x, item->y, live);
    const QRectF local = item->spec.localBounds(item->size);
    canvas.save();
    // Moving the origin to the centre before rotating makes the object turn about its own position
    // rather than the canvas corner.
    canvas.translate(center);
    canvas.rotate(item->rotation);
    if (interactionEmphasis) {
        canvas.translate(0, -hoverLift);
        // Drawn before the object so that it lies underneath; the lift above moves both together.
        drawInteractiveHoverGlow(canvas, local, _game.visualPalette().warmLight);
    }
    item->spec.painter(canvas, local, paintContext(object, interactionEmphasis, item->participants, item->hasPassword));
    canvas.restore();
}

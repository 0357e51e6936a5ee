/*
 * Finds the topmost scene object under a point and the interaction it offers. buildHitIndex
 * collects grown rectangles from the four object lists and sorts them from back to front, and the
 * index's hitTest walks them backwards. intentFor then looks the target up by kind and id in the
 * model it is given, so an intent reflects that model and not the state at the time the index was
 * built.
 */
#include "features/island_scene/interaction/scene_interaction_dispatcher.h"

#include "features/island_scene_model/game/systems/scene_object_geometry.h"

#include <algorithm>

namespace {

// The pointer refers into the list and holds only while the list is unchanged; for a duplicate id
// the first item wins.
template <typename Item>
const Item *findById(const QList<Item> &items, const QString &id)
{
    const auto found = std::find_if(items.begin(), items.end(), [&](const Item &item) { return item.id == id; });
    return found == items.end() ? nullptr : &*found;
}

std::optional<SceneInteraction> interactionOf(const IslandSceneViewModel &model, const SceneHitTarget &target)
{
    switch (target.kind) {
    case SceneObjectKind::building:
        if (const auto *item = findById(model.buildings, target.id)) {
            return item->interaction;
        }
        return std::nullopt;
    case SceneObjectKind::decoration:
        if (const auto *item = findById(model.decorations, target.id)) {
            return item->interaction;
        }
        return std::nullopt;
    case SceneObjectKind::furniture:
        if (const auto *item = findById(model.furniture, target.id)) {
            return item->interaction;
        }
        return std::nullopt;
    case SceneObjectKind::voiceRoom:
        break;
    }
    if (const auto *item = findById(model.voiceRooms, target.id)) {
        return item->interaction;
    }
    return std::nullopt;
}

// Half-open, unlike QRectF::contains, which accepts the right and bottom edges too: of two
// rectangles sharing an edge, only one holds a point on it. A NaN coordinate fails the comparisons
// and hits nothing.
bool rectContains(const QRectF &rect, const QPointF &p)
{
    return rect.left() <= p.x() && p.x() < rect.right() && rect.top() <= p.y() && p.y() < rect.bottom();
}

} // namespace

bool isSceneInteractionUsable(const std::optional<SceneInteraction> &interaction)
{
    // Comparing the two booleans rejects both mismatches: openPanel without a panel, and a panel
    // on some other action.
    return interaction && interaction->enabled
           && interaction->panel.has_value() == (interaction->action == SceneInteractionAction::openPanel);
}

std::optional<SceneHitTarget> SceneInteractionHitIndex::hitTest(const QPointF &point) const
{
    // The candidates must already be sorted from back to front, because the first match from the
    // end is taken as the topmost.
    for (auto candidate = _candidates.crbegin(); candidate != _candidates.crend(); ++candidate) {
        if (rectContains(candidate->rect, point)) {
            return candidate->target;
        }
    }
    return std::nullopt;
}

SceneInteractionHitIndexPtr SceneInteractionDispatcher::buildHitIndex(const IslandSceneViewModel &model,
                                                                      SceneInteractionMode mode) const
{
    const SceneTargetBoundsResolver bounds(model, *_mapper);
    QList<SceneInteractionHitIndex::Candidate> candidates;
    // Normal mode filters here, before sorting, so an object without a usable interaction can't
    // block one behind it. Other modes keep every object.
    const auto add = [&](const auto &item, SceneObjectKind kind, std::int64_t priority, const QRectF &box) {
        if (mode == SceneInteractionMode::normal && !isSceneInteractionUsable(item.interaction)) {
            return;
        }
        // The margin applies to each side: a 20 x 20 box becomes 28 x 28. The item's y is the
        // depth handed to the sorting.
        candidates.append({.target = {kind, item.id},
                           .order = {.id = item.id, .kind = kind, .priority = priority, .depth = item.y},
                           .rect = box.adjusted(-hitMargin, -hitMargin, hitMargin, hitMargin)});
    };
    for (const auto &item : model.buildings) {
        add(item, SceneObjectKind::building, SceneSortingSystem::buildingPriority, bounds.boundsForBuilding(item));
    }
    for (const auto &item : model.decorations) {
        // Only decorations and furniture carry a layer, added to a common base; buildings and
        // voice rooms have one fixed priority per kind.
        add(item, SceneObjectKind::decoration, item.layer + SceneSortingSystem::itemPriorityBase,
            bounds.boundsForDecoration(item));
    }
    for (const auto &item : model.furniture) {
        add(item, SceneObjectKind::furniture, item.layer + SceneSortingSystem::itemPriorityBase,
            bounds.boundsForFurniture(item));
    }
    for (const auto &item : model.voiceRooms) {
        add(item, SceneObjectKind::voiceRoom, SceneSortingSystem::voiceRoomPriority, bounds.boundsForVoiceRoom(item));
    }
    // Stability keeps objects that compare equal in the order they were added, so the later one is
    // hit first.
    std::stable_sort(candidates.begin(), candidates.end(), [](const auto &a, const auto &b) {
        return SceneSortingSystem::compare(a.order, b.order) < 0;
    });
    return std::make_shared<const SceneInteractionHitIndex>(std::move(candidates));
}

std::optional<SceneHitTarget> SceneInteractionDispatcher::hitTest(const IslandSceneViewModel &model,
                                                                  const QPointF &point) const
{
    // Collects and sorts the whole scene on each call, which is too much work for pointer moves.
    return buildHitIndex(model, SceneInteractionMode::build)->hitTest(point);
}

std::optional<SceneInteractionIntent> SceneInteractionDispatcher::intentFor(const IslandSceneViewModel &model,
                                                                            const SceneHitTarget &target,
                                                                            SceneInteractionTrigger trigger)
{
    // An unknown id gives no interaction, so a target that has left the model ends as none here.
    const std::optional<SceneInteraction> interaction = interactionOf(model, target);
    if (!isSceneInteractionUsable(interaction)) {
        return std::nullopt;
    }
    return SceneInteractionIntent{.target = target, .interaction = *interaction, .trigger = trigger};
}

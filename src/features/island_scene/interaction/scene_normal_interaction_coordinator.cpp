/*
 * Stateless rules that hold a stored selection against a fresh view model. matchingCurrentIntent
 * asks SceneInteractionDispatcher what the stored target and trigger mean in that model, and
 * sameAction judges whether the answer still names the same action. reconcile builds on this and
 * on targetExists to decide what is left of a selection once the scene was replaced.
 */
#include "features/island_scene/interaction/scene_normal_interaction_coordinator.h"

#include "features/island_scene/interaction/scene_interaction_dispatcher.h"

#include <algorithm>

namespace {

template <typename Item>
bool containsId(const QList<Item> &items, const QString &id)
{
    return std::any_of(items.begin(), items.end(), [&](const Item &item) { return item.id == id; });
}

} // namespace

bool SceneNormalInteractionCoordinator::sameAction(const SceneInteractionIntent &a, const SceneInteractionIntent &b)
{
    if (!(a.target == b.target) || a.label() != b.label() || a.action() != b.action()) {
        return false;
    }
    // The panel counts for openPanel alone. Two such intents with the same target and label but
    // different panels are different actions.
    return a.action() != SceneInteractionAction::openPanel || a.interaction.panel == b.interaction.panel;
}

std::optional<SceneInteractionIntent>
SceneNormalInteractionCoordinator::matchingCurrentIntent(const SceneInteractionIntent &intent,
                                                         const IslandSceneViewModel &model)
{
    auto current = SceneInteractionDispatcher::intentFor(model, intent.target, intent.trigger);
    if (!current || current->trigger != intent.trigger || !sameAction(*current, intent)) {
        return std::nullopt;
    }
    return current;
}

std::pair<std::optional<SceneInteractionIntent>, std::optional<SceneHitTarget>>
SceneNormalInteractionCoordinator::reconcile(const std::optional<SceneInteractionIntent> &intent,
                                             const std::optional<SceneHitTarget> &target,
                                             const IslandSceneViewModel &model)
{
    // An intent that still matches is replaced by the one the model gives now, so the caller
    // stores current data; otherwise it becomes none.
    std::optional<SceneInteractionIntent> next = intent ? matchingCurrentIntent(*intent, model) : std::nullopt;
    std::optional<SceneHitTarget> nextTarget = target;
    const bool voiceRoomIntent = next && next->action() == SceneInteractionAction::voiceRoom;
    // The intent's own target survives only beside a voice room intent that still matches. If the
    // room's label changed, next is none and the target goes too, although the room is still in
    // the model. A target other than the intent's only has to pass the existence test below.
    if (intent && !voiceRoomIntent && nextTarget && *nextTarget == intent->target) {
        nextTarget.reset();
    }
    if (nextTarget && !targetExists(model, *nextTarget)) {
        nextTarget.reset();
    }
    return {std::move(next), std::move(nextTarget)};
}

bool SceneNormalInteractionCoordinator::targetExists(const IslandSceneViewModel &model, const SceneHitTarget &target)
{
    switch (target.kind) {
    case SceneObjectKind::building: return containsId(model.buildings, target.id);
    case SceneObjectKind::decoration: return containsId(model.decorations, target.id);
    case SceneObjectKind::furniture: return containsId(model.furniture, target.id);
    case SceneObjectKind::voiceRoom: break;
    }
    return containsId(model.voiceRooms, target.id);
}

const IslandSceneVoiceRoom *SceneNormalInteractionCoordinator::voiceRoomForId(const IslandSceneViewModel &model,
                                                                              const QString &roomId)
{
    const auto found = std::find_if(model.voiceRooms.begin(), model.voiceRooms.end(),
                                    [&](const IslandSceneVoiceRoom &room) { return room.id == roomId; });
    // The pointer leads into model.voiceRooms, so it must not outlive the model or a change of
    // that list.
    return found == model.voiceRooms.end() ? nullptr : &*found;
}

QString SceneNormalInteractionCoordinator::kindWord(SceneObjectKind kind)
{
    switch (kind) {
    case SceneObjectKind::building: return QStringLiteral("建筑");
    case SceneObjectKind::decoration: return QStringLiteral("装饰");
    case SceneObjectKind::furniture: return QStringLiteral("家具");
    case SceneObjectKind::voiceRoom: break;
    }
    return QStringLiteral("语音房");
}

/*
 * Holds at most one prompt together with its user, island and expiry time. Both peek and take go
 * through hasFor, which also clears a slot that is no longer valid, so asking can change the
 * state.
 */
#include "features/island_scene/authoring/domain/pending_island_scene_authoring_prompts.h"

#include "features/island_scene/authoring/domain/authoring_workflow_values.h"

PendingIslandSceneAuthoringPrompts::PendingIslandSceneAuthoringPrompts(Clock clock)
    : _clock(clock ? std::move(clock) : Clock([] { return std::chrono::system_clock::now(); }))
{
}

void PendingIslandSceneAuthoringPrompts::put(const QString &actorId, const QString &islandId, const QString &prompt)
{
    // Emptied before the checks, so a refused prompt cannot leave the previous one waiting.
    _held.reset();
    if (actorId.isEmpty() || islandId.isEmpty() || !isValidDurableAuthoringPrompt(prompt)) {
        return;
    }
    _held = Held{actorId, _clock() + std::chrono::hours(24), islandId, prompt};
}

bool PendingIslandSceneAuthoringPrompts::hasFor(const QString &actorId, const QString &islandId)
{
    if (!_held) {
        return false;
    }
    // The expiry instant itself is already too late: a prompt put at 10:00 is gone at 10:00 the
    // next day.
    if (!(_clock() < _held->expiresAt) || _held->actorId != actorId) {
        _held.reset();
        return false;
    }
    return _held->islandId == islandId;
}

std::optional<QString> PendingIslandSceneAuthoringPrompts::peek(const QString &actorId, const QString &islandId)
{
    return hasFor(actorId, islandId) ? std::optional<QString>(_held->prompt) : std::nullopt;
}

std::optional<QString> PendingIslandSceneAuthoringPrompts::take(const QString &actorId, const QString &islandId)
{
    if (!hasFor(actorId, islandId)) {
        return std::nullopt;
    }
    return std::exchange(_held, std::nullopt)->prompt;
}

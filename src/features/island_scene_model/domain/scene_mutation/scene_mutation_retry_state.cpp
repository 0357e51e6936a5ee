/*
 * Cancelling matches keys against a copy of the held set, then empties the original, coordinator
 * or not.
 */
#include "features/island_scene_model/domain/scene_mutation/scene_mutation_retry_state.h"

void SceneMutationRetryState::cancel(SceneMutationCoordinator *coordinator)
{
    if (coordinator) {
        const QSet<QString> held = *_held;
        coordinator->cancelWhere([&held](const QString &key) { return held.contains(key); });
    }
    _held->clear();
}

/*
 * Fixes one create's name, description and key at construction and builds each request from those
 * stored values, so repeated requests are identical. The name is neither trimmed nor checked here.
 */
#include "features/islands/domain/island_create_intent.h"

#include "core/network/api_failure.h"
#include "features/island_scene_model/domain/scene_mutation/scene_mutation_action_id.h"

// An empty std::function tests false and selects the generated key; a given source is called once,
// here.
IslandCreateIntent::IslandCreateIntent(QString name, std::optional<QString> description, const KeySource &keySource)
    : _name(std::move(name)),
      _description(std::move(description)),
      _idempotencyKey(keySource ? keySource() : generateSceneMutationIdempotencyKey())
{
}

IslandCreateRequest IslandCreateIntent::request() const
{
    return IslandCreateRequest{.description = _description,
                               .joinPolicy = QStringLiteral("INVITE_ONLY"),
                               .name = _name,
                               .idempotencyKey = _idempotencyKey};
}

bool IslandCreateIntent::outcomeUncertain(const ApiFailure &failure)
{
    const ApiFailureKind kind = failure.kind();
    return failure.isTimeout() || kind == ApiFailureKind::offline || kind == ApiFailureKind::server
           || kind == ApiFailureKind::invalidResponse;
}

/*
 * Keeps what identifies one scene action across its attempts and collects the scene version its
 * answer reports. Cancelling freezes that result, so an answer arriving late no longer changes it.
 */
#include "features/island_scene_model/domain/scene_mutation/scene_mutation_context.h"

#include "shared/json/json.h"

SceneMutationContext::SceneMutationContext(QString idempotencyKey, std::int64_t sceneVersion,
                                           std::optional<std::int64_t> expectedPlanRevision, QDateTime createdAt)
    : _idempotencyKey(std::move(idempotencyKey)),
      _sceneVersion(sceneVersion),
      _expectedPlanRevision(expectedPlanRevision),
      _createdAt(std::move(createdAt))
{
}

Json SceneMutationContext::withExpectedPlanRevision(const Json &body) const
{
    // A body that is not an object is replaced by an empty one, so that a key can be set on it.
    Json copy = body.is_object() ? body : Json::object();
    if (_expectedPlanRevision)
        copy["expectedPlanRevision"] = *_expectedPlanRevision;
    return copy;
}

void SceneMutationContext::recordResponseMeta(const SceneMutationResponseMeta &meta)
{
    if (!_cancelled)
        _resultingSceneVersion = meta.sceneVersion;
}

std::function<void(const SceneMutationResponseMeta &)> SceneMutationContext::metaRecorder()
{
    // A weak reference keeps a stored callback from extending the context's life; once the context
    // is gone the callback does nothing. The context must be owned by a shared_ptr for this to
    // work.
    std::weak_ptr<SceneMutationContext> weak = weak_from_this();
    return [weak](const SceneMutationResponseMeta &meta) {
        if (auto context = weak.lock())
            context->recordResponseMeta(meta);
    };
}

#pragma once

#include "core/network/scene_mutation_response_meta.h"
#include "shared/json/json_fwd.h"

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

// The identity of one versioned scene action, the same for every attempt of it: the idempotency
// key sent with each attempt, the scene version and plan revision the action began on. Created
// only by the SceneMutationCoordinator; shared with the write that runs it.
class SceneMutationContext final : public std::enable_shared_from_this<SceneMutationContext> {
public:
    SceneMutationContext(QString idempotencyKey, std::int64_t sceneVersion,
                         std::optional<std::int64_t> expectedPlanRevision, QDateTime createdAt);

    [[nodiscard]] const QString &idempotencyKey() const { return _idempotencyKey; }
    // Sent as "expectedSceneVersion".
    [[nodiscard]] std::int64_t sceneVersion() const { return _sceneVersion; }
    [[nodiscard]] std::optional<std::int64_t> expectedPlanRevision() const { return _expectedPlanRevision; }
    [[nodiscard]] const QDateTime &createdAt() const { return _createdAt; }
    [[nodiscard]] bool isCancelled() const { return _cancelled; }
    [[nodiscard]] std::optional<std::int64_t> resultingSceneVersion() const { return _resultingSceneVersion; }

    // A copy of the body object with "expectedPlanRevision" set when the context has one.
    [[nodiscard]] Json withExpectedPlanRevision(const Json &body) const;
    // Keeps the acknowledged scene version unless the context was cancelled meanwhile.
    void recordResponseMeta(const SceneMutationResponseMeta &meta);
    // recordResponseMeta bound to this context, for the API client's meta callback.
    [[nodiscard]] std::function<void(const SceneMutationResponseMeta &)> metaRecorder();

    void cancel() { _cancelled = true; }

private:
    QString _idempotencyKey;
    std::int64_t _sceneVersion;
    std::optional<std::int64_t> _expectedPlanRevision;
    QDateTime _createdAt;
    bool _cancelled = false;
    std::optional<std::int64_t> _resultingSceneVersion;
};

using SceneMutationContextPtr = std::shared_ptr<SceneMutationContext>;

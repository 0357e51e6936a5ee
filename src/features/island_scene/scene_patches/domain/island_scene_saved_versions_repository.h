#pragma once

#include "features/island_scene/scene_patches/domain/island_scene_authoring_models.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <memory>

// The saved versions of an island's scene world and their save requests. Failures of a request
// are ApiFailure; a response that breaks the decoders' rules fails with their FormatError.
class IslandSceneSavedVersionsRepository {
public:
    virtual ~IslandSceneSavedVersionsRepository() = default;

    virtual QCoro::Task<QList<IslandSceneSavedVersion>> savedVersions(QString islandId) = 0;
    virtual QCoro::Task<QList<IslandSceneSavedVersionRequest>> savedVersionRequests(QString islandId) = 0;
    virtual QCoro::Task<IslandSceneSavedVersion> saveVersion(QString islandId, QString sceneVersionId, QString title) = 0;
    virtual QCoro::Task<IslandSceneSavedVersionRequest> requestSavedVersion(QString islandId, QString sceneVersionId) = 0;
    virtual QCoro::Task<IslandSceneSavedVersionRequest> decideSavedVersionRequest(bool approve, QString islandId,
                                                                                  QString requestId) = 0;
    virtual QCoro::Task<void> removeSavedVersion(QString islandId, QString versionId) = 0;
    // A scene write under `idempotencyKey`, fenced by the plan revision and scene version shown.
    virtual QCoro::Task<void> restoreSavedVersion(std::int64_t expectedPlanRevision, std::int64_t expectedSceneVersion,
                                                  QString idempotencyKey, QString islandId,
                                                  QString savedVersionId) = 0;
};

// The title of a version kept directly after an applied candidate.
inline constexpr const char16_t *kIslandSceneAppliedVersionTitle = u"AI 岛屿版本";

// Keeps an applied scene version: saved directly with whole-island authoring, else asked for with
// local authoring; false (nothing sent) with neither.
[[nodiscard]] QCoro::Task<bool> keepAppliedSceneVersion(std::shared_ptr<IslandSceneSavedVersionsRepository> repository,
                                                        bool wholeIslandAllowed, bool localAllowed, QString islandId,
                                                        QString sceneVersionId);

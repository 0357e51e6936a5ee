#pragma once

#include "features/island_scene/scene_patches/domain/scene_patch_models.h"
#include "shared/json/json_fwd.h"

#include <QDateTime>

// Transfer objects of the scene-patch paths: the content of the envelope's "data", read strictly.
struct ScenePatchDto {
    ScenePatch patch;
    QString creatorMemberId;
    QString source;
    std::optional<QString> prompt;
    QDateTime createdAt;
    QDateTime updatedAt;

    static ScenePatchDto fromJson(const Json &json);
    [[nodiscard]] ScenePatch toDomain() const { return patch; }
};

struct SceneVersionDto {
    SceneVersion version;
    std::optional<QString> createdByMemberId;
    QString title;
    QDateTime createdAt;

    static SceneVersionDto fromJson(const Json &json);
    [[nodiscard]] SceneVersion toDomain() const { return version; }
};

struct ScenePatchListDto {
    QList<ScenePatchDto> patches;
    std::optional<QString> nextCursor;

    static ScenePatchListDto fromJson(const Json &json);
    [[nodiscard]] ScenePatchList toDomain() const;
};

struct SceneVersionListDto {
    QList<SceneVersionDto> versions;
    std::optional<QString> nextCursor;

    static SceneVersionListDto fromJson(const Json &json);
    [[nodiscard]] SceneVersionList toDomain() const;
};

// Of create, approve and reject.
struct ScenePatchResponseDto {
    ScenePatchDto patch;

    static ScenePatchResponseDto fromJson(const Json &json);
    [[nodiscard]] ScenePatch toDomain() const { return patch.toDomain(); }
};

struct ScenePatchValidationResponseDto {
    ScenePatchDto patch;
    ScenePatchValidation validation;

    static ScenePatchValidationResponseDto fromJson(const Json &json);
    // Only the patch goes into the result; the separate `validation` member has to be read from
    // this object.
    [[nodiscard]] ScenePatchValidationResult toDomain() const { return {patch.toDomain()}; }
};

// Of commit and rollback.
struct ScenePatchCommitResponseDto {
    ScenePatchDto patch;
    SceneVersionDto version;

    static ScenePatchCommitResponseDto fromJson(const Json &json);
    // The braces fill the result by position, patch first and version second.
    [[nodiscard]] ScenePatchCommitResult toDomain() const { return {patch.toDomain(), version.toDomain()}; }
};

struct SceneVersionResponseDto {
    SceneVersionDto version;

    static SceneVersionResponseDto fromJson(const Json &json);
    [[nodiscard]] SceneVersionRestoreResult toDomain() const { return {version.toDomain()}; }
};

[[nodiscard]] ScenePatchValidation decodeScenePatchValidation(const Json &json);
// The body of a new patch: "source", "title", "prompt", "summary", "operations".
[[nodiscard]] Json scenePatchDraftToJson(const ScenePatchDraft &draft);

#pragma once

#include "features/islands/domain/json_object_value.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

struct ScenePatchReview;

struct ScenePatchValidation {
    bool valid = false;
    QString riskLevel;
    QStringList warnings;
    QStringList blockedReasons;

    friend bool operator==(const ScenePatchValidation &, const ScenePatchValidation &) = default;
};

// A proposed change of one island's scene as the service keeps it. Operations and preview are kept
// as received; what the client may offer for it is decided from its review.
struct ScenePatch {
    QString id;
    QString islandId;
    QString title;
    std::optional<QString> summary;
    QString status;
    QList<JsonObjectValue> operations;
    std::optional<JsonObjectValue> preview;
    ScenePatchValidation validation;

    [[nodiscard]] ScenePatchReview review() const;
    // The service's verdict holds the patch back.
    [[nodiscard]] bool isBlocked() const;
    // The client can show every operation in full.
    [[nodiscard]] bool canReviewChanges() const;
    [[nodiscard]] QString normalizedStatus() const;
    [[nodiscard]] bool canValidate() const;
    [[nodiscard]] bool canApprove() const;
    [[nodiscard]] bool canCommit() const;
    [[nodiscard]] bool canRollback() const;

    friend bool operator==(const ScenePatch &, const ScenePatch &) = default;
};

struct ScenePatchList {
    QList<ScenePatch> items;
    std::optional<QString> nextCursor;
};

struct SceneVersion {
    QString id;
    QString islandId;
    std::int32_t versionNumber = 0;
    QString source;
    std::optional<QString> patchId;

    friend bool operator==(const SceneVersion &, const SceneVersion &) = default;
};

struct SceneVersionList {
    QList<SceneVersion> items;
    std::optional<QString> nextCursor;
};

// Of commit and rollback.
struct ScenePatchCommitResult {
    ScenePatch patch;
    SceneVersion version;
};

struct ScenePatchValidationResult {
    ScenePatch patch;
};

struct SceneVersionRestoreResult {
    SceneVersion version;
};

// The body of a new patch.
struct ScenePatchDraft {
    QString source;
    QString title;
    QString prompt;
    QString summary;
    QList<JsonObjectValue> operations;
};

// The one built-in draft the patches panel submits.
[[nodiscard]] const ScenePatchDraft &rainyHarbourScenePatchDraft();

#pragma once

#include "features/islands/domain/json_object_value.h"
#include "features/island_scene/scene_patches/domain/scene_patch_operation_schemas.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

struct ScenePatchFieldDiff {
    // Dotted field path.
    QString path;
    QString value;
    std::optional<QString> before;

    friend bool operator==(const ScenePatchFieldDiff &, const ScenePatchFieldDiff &) = default;
};

struct ScenePatchOperationReview {
    ScenePatchOperationKind kind = ScenePatchOperationKind::unsupported;
    QString label;
    // Empty when the operation has a problem.
    QList<ScenePatchFieldDiff> fields;
    std::optional<QString> problem;
};

// What a patch would change, read in full from a fixed table of operations, or why it cannot be.
struct ScenePatchReview {
    QList<ScenePatchOperationReview> operations;
    std::optional<int> previewOperationCount;
    std::optional<bool> previewValid;
    std::optional<QString> previewRisk;
    QStringList blockedReasons;

    [[nodiscard]] static ScenePatchReview of(const QList<JsonObjectValue> &operations,
                                             const std::optional<JsonObjectValue> &preview);
};

// A text from the service that may be shown: 1 to 240 UTF-16 units and nothing that looks like an
// address or a credential; none otherwise.
[[nodiscard]] std::optional<QString> scenePatchSafeText(const QString &text);

// The label of a field path of an operation of `kind`.
[[nodiscard]] QString scenePatchFieldLabel(const QString &path, ScenePatchOperationKind kind);
// The label of a known value text, else the text itself.
[[nodiscard]] QString scenePatchValueLabel(const QString &value);

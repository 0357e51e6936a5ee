#pragma once

#include "core/network/api_failure.h"
#include "features/island_scene/scene_patches/domain/scene_patch_models.h"
#include "shared/json/json_fwd.h"

#include <QList>
#include <QString>

#include <optional>

// How a member wants the island restyled. The panel changes only `allowLayoutAdjustments`.
struct AiStyleOptions {
    bool allowLayoutAdjustments = true;
    bool performancePriority = true;
    QString styleIntensity = QStringLiteral("standard");

    // {"allowLayoutAdjustments", "performancePriority", "styleIntensity"}, in this order.
    [[nodiscard]] Json toJson() const;

    friend bool operator==(const AiStyleOptions &, const AiStyleOptions &) = default;
};

struct AiStylePlan {
    QString id;
    QString title;
    QString summary;
    QString riskHint;

    friend bool operator==(const AiStylePlan &, const AiStylePlan &) = default;
};

// The scene patch the service built for a plan, with its verdict.
struct AiStylePreviewResult {
    ScenePatch patch;
    ScenePatchValidation validation;
};

enum class AiStylistStatus { idle, loading, ready, previewing, error };

// What AiStylistState::copyWith changes besides the status.
struct AiStylistStateChange {
    bool clearFailure = false;
    bool clearPreview = false;
    std::optional<ApiFailure> failure;
};

struct AiStylistState {
    AiStylistStatus status = AiStylistStatus::idle;
    QList<AiStylePlan> plans;
    std::optional<AiStylePreviewResult> preview;
    std::optional<ApiFailure> failure;
    // The prompt of the last plan request.
    std::optional<QString> prompt;

    // Keeps the plans and the prompt; the failure is none with `clearFailure`, else `failure`
    // when given, else the old one.
    [[nodiscard]] AiStylistState copyWith(AiStylistStatus nextStatus, AiStylistStateChange change = {}) const;
};

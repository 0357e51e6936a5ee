#pragma once

#include "features/ai_stylist/domain/ai_stylist_models.h"
#include "features/island_scene/scene_patches/data/scene_patches_dto.h"
#include "shared/json/json_fwd.h"

#include <QStringList>

// Transfer objects of the stylist's paths: the content of the envelope's "data".
struct AiStylePlanDto {
    QString id;
    QString templateId;
    QString title;
    QString summary;
    QStringList operationsPreview;
    QString riskHint;

    static AiStylePlanDto fromJson(const Json &json);
    // Drops templateId and operationsPreview. The values are matched by position and all four are
    // QString, so reordering the fields of AiStylePlan would mix them up without a compile error.
    [[nodiscard]] AiStylePlan toDomain() const { return {id, title, summary, riskHint}; }
};

struct AiStylePlansResponseDto {
    QList<AiStylePlanDto> plans;

    static AiStylePlansResponseDto fromJson(const Json &json);
    [[nodiscard]] QList<AiStylePlan> toDomain() const;
};

struct AiStylePreviewResponseDto {
    ScenePatchDto patch;
    ScenePatchValidation validation;

    static AiStylePreviewResponseDto fromJson(const Json &json);
    [[nodiscard]] AiStylePreviewResult toDomain() const { return {patch.toDomain(), validation}; }
};

// The bodies: "prompt" (trimmed) only when it is not empty.
[[nodiscard]] Json aiStylePlanBody(const AiStyleOptions &options, const std::optional<QString> &prompt);
[[nodiscard]] Json aiStylePreviewBody(const AiStyleOptions &options, const QString &planId,
                                      const std::optional<QString> &prompt);

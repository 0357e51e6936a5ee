#pragma once

// The scene-pipeline overview as the service sends it. Every count is a required non-negative
// count and every nested part a required object; the mode is one of four lower-case words.

#include "features/ops/domain/models/ops_scene_pipeline.h"
#include "shared/json/json_fwd.h"

#include <QString>

// "disabled", "blocked", "optional", "required"; else "Unsupported scene pipeline mode: " + text.
[[nodiscard]] OpsScenePipelineMode opsScenePipelineMode(const QString &text);

struct OpsScenePipelineOverviewDto {
    OpsScenePipelineOverview overview;

    [[nodiscard]] static OpsScenePipelineOverviewDto fromJson(const Json &object);
    [[nodiscard]] OpsScenePipelineOverview toDomain() const { return overview; }
};

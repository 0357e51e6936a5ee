#pragma once

// The scene pipeline position: the rollout mode, baseline coverage, blockers, receipts and the
// write path's events, read-only.

#include "core/network/api_failure.h"
#include "features/ops/domain/models/ops_scene_pipeline.h"
#include "features/ops/controllers/ops_console_state.h"
#include "features/ops/presentation/views/ops_shared_views.h"

#include <optional>

class OpsScenePipelinePanel final : public OpsPanelFrame {
    Q_OBJECT

public:
    explicit OpsScenePipelinePanel(QWidget *parent = nullptr);

    void apply(const std::optional<OpsScenePipelineOverview> &overview, const std::optional<ApiFailure> &failure);
    void apply(const OpsConsoleState &state) { apply(state.scenePipeline, state.scenePipelineFailure); }

private:
    OpsSectionSlice<OpsScenePipelineOverview> _slice;
};

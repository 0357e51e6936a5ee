#pragma once

// The overview and health positions of the console: read-only views of their sections. Both
// rebuild only when what they show changed.

#include "core/network/api_failure.h"
#include "features/ops/domain/models/ops_console_records.h"
#include "features/ops/controllers/ops_console_state.h"
#include "features/ops/presentation/views/ops_shared_views.h"

#include <optional>

class OpsOverviewPanel final : public OpsPanelFrame {
    Q_OBJECT

public:
    explicit OpsOverviewPanel(QWidget *parent = nullptr);

    void apply(const std::optional<OpsOverview> &overview, const std::optional<ApiFailure> &failure);
    void apply(const OpsConsoleState &state) { apply(state.overview, state.overviewFailure); }

private:
    OpsSectionSlice<OpsOverview> _slice;
};

class OpsHealthPanel final : public OpsPanelFrame {
    Q_OBJECT

public:
    explicit OpsHealthPanel(QWidget *parent = nullptr);

    void apply(const std::optional<OpsHealth> &health, const std::optional<ApiFailure> &failure);
    void apply(const OpsConsoleState &state) { apply(state.health, state.healthFailure); }

private:
    OpsSectionSlice<OpsHealth> _slice;
};

// The card "屏幕共享" of the health position, from the health record's screen-sharing block.
[[nodiscard]] QWidget *opsScreenSharingPanel(const std::optional<OpsScreenSharingOverview> &overview, QWidget *parent);

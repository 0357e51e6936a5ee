#pragma once

// OpsAgentTab: the console's last position. It shows the agent panel and is the one place that
// switches the agent controller's polling on, exactly while its position is selected and shown,
// the application is in the foreground and the console page is the current route. Removing the
// tab, or a new controller instance, leaves the old controller inactive.

#include "features/ops/presentation/modules/ops_module_binding.h"
#include "features/ops/ops_agent/report_download_io.h"

#include <QWidget>

#include <memory>
#include <optional>

class AgentController;
class AgentPanel;

class OpsAgentTab final : public QWidget {
    Q_OBJECT

public:
    using Dependencies = OpsModuleBinding<AgentController>::Dependencies;

    // `choosePath` is the save dialog of report exports; the platform's when empty.
    explicit OpsAgentTab(Dependencies dependencies, AgentReportPathChooser choosePath = {}, QWidget *parent = nullptr);
    ~OpsAgentTab() override;

    [[nodiscard]] AgentPanel *panel() const { return _panel; }
    [[nodiscard]] OpsTabActivation *activation() const { return _binding->activation(); }

private:
    AgentPanel *_panel = nullptr;
    std::optional<OpsModuleBinding<AgentController>> _binding;
};

/*
 * Lays out one AgentPanel without margins and lets the binding hand it each controller.
 */
#include "features/ops/presentation/ops_agent/agent_tab.h"

#include "features/ops/ops_agent/agent_controller.h"
#include "features/ops/presentation/ops_agent/agent_panel.h"
#include "features/ops/presentation/ops_agent/agent_views.h"

#include <QVBoxLayout>

OpsAgentTab::OpsAgentTab(Dependencies dependencies, AgentReportPathChooser choosePath, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("ops-agent-tab"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    _panel = new AgentPanel(nullptr, choosePath ? std::move(choosePath) : agentSaveDialog(this), this);
    layout->addWidget(_panel);
    // The callback uses _panel, so the panel has to exist before the binding does. It is built
    // with a null controller and gets a real one only through this callback.
    _binding.emplace(this, std::move(dependencies),
                     [this](const std::shared_ptr<AgentController> &controller) { _panel->setController(controller); });
}

// The binding goes first: its teardown deactivates the controller while the panel still stands.
OpsAgentTab::~OpsAgentTab()
{
    _binding.reset();
}

/*
 * Ties one shared controller to the panel that shows it and to the activation that switches it on
 * and off. The constructor wires these up, rebind() swaps the controller when the provider reports
 * a change, and the destructor switches it off. The activation's callback reads _controller when
 * it runs, so it follows a swap without being rebuilt.
 */
#include "features/ops/ops_agent/agent_tab.h"

#include "features/ops/ops_agent/agent_controller.h"
#include "features/ops/ops_agent/agent_panel.h"
#include "features/ops/ops_agent/agent_views.h"

#include <QVBoxLayout>

OpsAgentTab::OpsAgentTab(Dependencies dependencies, QWidget *parent)
    : QWidget(parent), _dependencies(std::move(dependencies))
{
    setObjectName(QStringLiteral("ops-agent-tab"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (!_dependencies.choosePath)
        _dependencies.choosePath = agentSaveDialog(this);
    // Subscribing before the first read means a change in between is not lost. A callback this
    // early finds no panel or activation yet, hence the null checks in rebind().
    if (_dependencies.watchController)
        _watch = _dependencies.watchController([this] { rebind(); });
    _controller = _dependencies.controller ? _dependencies.controller() : nullptr;
    _panel = new AgentPanel(_controller, _dependencies.choosePath, this);
    layout->addWidget(_panel);
    _activation = new OpsTabActivation(
        this, {.tabIndex = _dependencies.tabIndex,
               .routeIsCurrent = _dependencies.routeIsCurrent,
               .watchRoute = _dependencies.watchRoute,
               .apply = [this](bool active) {
                   if (_controller)
                       _controller->setActive(active);
               }});
}

OpsAgentTab::~OpsAgentTab()
{
    // The activation's own teardown would reach a half-destroyed tab: deactivate here.
    delete _activation;
    _activation = nullptr;
    if (_controller)
        _controller->setActive(false);
}

void OpsAgentTab::rebind()
{
    std::shared_ptr<AgentController> next = _dependencies.controller ? _dependencies.controller() : nullptr;
    if (next == _controller)
        return;
    // Must precede the swap: afterwards the activation's callback reaches only the new controller,
    // and the old one would stay active.
    if (_controller)
        _controller->setActive(false);
    _controller = std::move(next);
    if (_panel)
        _panel->setController(_controller);
    if (_activation)
        _activation->queueSync();
}

/*
 * Hosts the topology panel in a tab and connects it to whichever controller the dependencies
 * currently supply. The activation helper reports through `apply` whether the tab is active, and
 * that switches the controller's polling; rebind() swaps the controller when the watcher fires.
 */
#include "features/ops/topology/presentation/views/topology_tab.h"

#include "features/ops/topology/presentation/controllers/topology_controller.h"
#include "features/ops/topology/presentation/views/topology_panel.h"

#include <QVBoxLayout>

OpsTopologyTab::OpsTopologyTab(Dependencies dependencies, QWidget *parent)
    : QWidget(parent), _dependencies(std::move(dependencies))
{
    setObjectName(QStringLiteral("ops-topology-tab"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // Watching starts before the first lookup, so a change between the two is not missed.
    if (_dependencies.watchController)
        _watch = _dependencies.watchController([this] { rebind(); });
    _controller = _dependencies.controller ? _dependencies.controller() : nullptr;
    _panel = new TopologyPanel(_controller, this);
    layout->addWidget(_panel);
    _activation = new OpsTabActivation(this, {.tabIndex = _dependencies.tabIndex,
                                              .routeIsCurrent = _dependencies.routeIsCurrent,
                                              .watchRoute = _dependencies.watchRoute,
                                              .apply = [this](bool active) {
                                                  // Reads the member at call time, so after a rebind
                                                  // it reaches the new controller.
                                                  if (_controller)
                                                      _controller->setActive(active);
                                              }});
}

OpsTopologyTab::~OpsTopologyTab()
{
    // Goes first, so that its callback into this tab is gone before the controller is switched
    // off.
    delete _activation;
    _activation = nullptr;
    if (_controller)
        _controller->setActive(false);
}

void OpsTopologyTab::rebind()
{
    std::shared_ptr<TopologyController> next = _dependencies.controller ? _dependencies.controller() : nullptr;
    if (next == _controller)
        return;
    // The old controller is shared and may live on elsewhere, so it is told to stop polling.
    if (_controller)
        _controller->setActive(false);
    _controller = std::move(next);
    if (_panel)
        _panel->setController(_controller);
    // The tab activates a controller only through `apply`, hence the sync request here instead of
    // a direct setActive(true).
    if (_activation)
        _activation->queueSync();
}

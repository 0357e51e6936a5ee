/*
 * Hosts the topology panel and joins it to its controller: the panel starts without one, and the
 * binding's callback hands it over.
 */
#include "features/ops/presentation/topology/topology_tab.h"

#include "features/ops/topology/presentation/controllers/topology_controller.h"
#include "features/ops/presentation/topology/topology_panel.h"

#include <QVBoxLayout>

OpsTopologyTab::OpsTopologyTab(Dependencies dependencies, QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("ops-topology-tab"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    _panel = new TopologyPanel(nullptr, this);
    layout->addWidget(_panel);
    // Comes after the panel is created, because the callback uses it.
    _binding.emplace(this, std::move(dependencies),
                     [this](const std::shared_ptr<TopologyController> &controller) { _panel->setController(controller); });
}

OpsTopologyTab::~OpsTopologyTab()
{
    // Ends the binding while the panel still exists; child widgets go later, in the base
    // destructor.
    _binding.reset();
}

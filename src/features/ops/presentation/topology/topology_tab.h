#pragma once

// OpsTopologyTab: the console's "服务与资源" position. It shows the topology panel and switches
// the topology controller's polling on exactly while its position is selected and shown, the
// application is in the foreground and the console page is the current route.

#include "features/ops/presentation/modules/ops_module_binding.h"

#include <QWidget>

#include <memory>
#include <optional>

class TopologyController;
class TopologyPanel;

class OpsTopologyTab final : public QWidget {
    Q_OBJECT

public:
    using Dependencies = OpsModuleBinding<TopologyController>::Dependencies;

    explicit OpsTopologyTab(Dependencies dependencies, QWidget *parent = nullptr);
    ~OpsTopologyTab() override;

    [[nodiscard]] TopologyPanel *panel() const { return _panel; }
    [[nodiscard]] OpsTabActivation *activation() const { return _binding->activation(); }

private:
    TopologyPanel *_panel = nullptr;
    std::optional<OpsModuleBinding<TopologyController>> _binding;
};

#pragma once

// OpsTopologyTab: the console's "服务与资源" position. It shows the topology panel and switches
// the topology controller's polling on exactly while its position is selected and shown, the
// application is in the foreground and the console page is the current route.

#include "base/async/subscription.h"
#include "features/ops/modules/ops_tab_activation.h"

#include <QWidget>

#include <functional>
#include <memory>

class TopologyController;
class TopologyPanel;

class OpsTopologyTab final : public QWidget {
    Q_OBJECT

public:
    struct Dependencies {
        int tabIndex = 4;
        std::function<std::shared_ptr<TopologyController>()> controller;
        std::function<async::Subscription(std::function<void()>)> watchController;
        std::function<bool()> routeIsCurrent;
        std::function<void(QObject *, std::function<void()>)> watchRoute;
    };

    explicit OpsTopologyTab(Dependencies dependencies, QWidget *parent = nullptr);
    ~OpsTopologyTab() override;

    [[nodiscard]] TopologyPanel *panel() const { return _panel; }
    [[nodiscard]] OpsTabActivation *activation() const { return _activation; }

private:
    void rebind();

    Dependencies _dependencies;
    std::shared_ptr<TopologyController> _controller;
    TopologyPanel *_panel = nullptr;
    OpsTabActivation *_activation = nullptr;
    async::Subscription _watch;
};

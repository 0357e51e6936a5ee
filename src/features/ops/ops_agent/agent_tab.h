#pragma once

// OpsAgentTab: the console's last position. It shows the agent panel and is the one place that
// switches the agent controller's polling on, exactly while its position is selected and shown,
// the application is in the foreground and the console page is the current route. Removing the
// tab, or a new controller instance, leaves the old controller inactive.

#include "base/async/subscription.h"
#include "features/ops/modules/ops_tab_activation.h"
#include "features/ops/ops_agent/report_download_io.h"

#include <QWidget>

#include <functional>
#include <memory>

class AgentController;
class AgentPanel;

class OpsAgentTab final : public QWidget {
    Q_OBJECT

public:
    struct Dependencies {
        int tabIndex = 0;
        // The controller now; reading it keeps its provider alive only with `watchController`.
        std::function<std::shared_ptr<AgentController>()> controller;
        std::function<async::Subscription(std::function<void()>)> watchController;
        std::function<bool()> routeIsCurrent;
        std::function<void(QObject *, std::function<void()>)> watchRoute;
        // The save dialog of report exports; the platform's when empty.
        AgentReportPathChooser choosePath;
    };

    explicit OpsAgentTab(Dependencies dependencies, QWidget *parent = nullptr);
    ~OpsAgentTab() override;

    [[nodiscard]] AgentPanel *panel() const { return _panel; }
    [[nodiscard]] OpsTabActivation *activation() const { return _activation; }

private:
    void rebind();

    Dependencies _dependencies;
    std::shared_ptr<AgentController> _controller;
    AgentPanel *_panel = nullptr;
    OpsTabActivation *_activation = nullptr;
    async::Subscription _watch;
};

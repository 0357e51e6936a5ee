#pragma once

// What a polling module's tab holds: the controller its provider gives now (a new instance
// leaves the old one inactive and is handed to the panel), the provider watch that keeps it
// alive, and the activation that switches its polling. The tab owns the binding; removing the
// tab leaves the controller inactive.

#include "base/async/subscription.h"
#include "features/ops/presentation/modules/ops_tab_activation.h"

#include <functional>
#include <memory>

class QWidget;

template <typename Controller>
class OpsModuleBinding {
public:
    struct Dependencies {
        int tabIndex = 0;
        std::function<std::shared_ptr<Controller>()> controller;
        std::function<async::Subscription(std::function<void()>)> watchController;
        std::function<bool()> routeIsCurrent;
        std::function<void(QObject *, std::function<void()>)> watchRoute;
    };

    // `show` gives the panel its (new) controller.
    OpsModuleBinding(QWidget *tab, Dependencies dependencies,
                     std::function<void(const std::shared_ptr<Controller> &)> show)
        : _dependencies(std::move(dependencies)), _show(std::move(show))
    {
        if (_dependencies.watchController)
            _watch = _dependencies.watchController([this] { rebind(); });
        _controller = _dependencies.controller ? _dependencies.controller() : nullptr;
        _show(_controller);
        _activation = new OpsTabActivation(tab, {.tabIndex = _dependencies.tabIndex,
                                                 .routeIsCurrent = _dependencies.routeIsCurrent,
                                                 .watchRoute = _dependencies.watchRoute,
                                                 .apply = [this](bool active) {
                                                     if (_controller)
                                                         _controller->setActive(active);
                                                 }});
    }
    OpsModuleBinding(const OpsModuleBinding &) = delete;
    OpsModuleBinding &operator=(const OpsModuleBinding &) = delete;

    ~OpsModuleBinding()
    {
        delete _activation;
        if (_controller)
            _controller->setActive(false);
    }

    [[nodiscard]] OpsTabActivation *activation() const { return _activation; }

private:
    void rebind()
    {
        std::shared_ptr<Controller> next = _dependencies.controller ? _dependencies.controller() : nullptr;
        if (next == _controller)
            return;
        if (_controller)
            _controller->setActive(false);
        _controller = std::move(next);
        _show(_controller);
        if (_activation)
            _activation->queueSync();
    }

    Dependencies _dependencies;
    std::function<void(const std::shared_ptr<Controller> &)> _show;
    std::shared_ptr<Controller> _controller;
    OpsTabActivation *_activation = nullptr;
    async::Subscription _watch;
};

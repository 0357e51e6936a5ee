#pragma once

// controllerRefreshButton: the ManualRefreshButton of a list panel over a controller that offers
// `refresh()` (a future to await) and `state().refreshFailure`. The button holds the controller
// weakly: once the controller is gone, pressing it does nothing and no failure is shown.
//
//   auto *button = controllerRefreshButton(_controller, QStringLiteral("刷新成员"),
//                                          /*canRefresh=*/!loading, state.isRefreshing, this);

#include "design/shell/manual_refresh_button.h"

#include <memory>

// Without `canRefresh` the button has no action and cannot be pressed.
template <typename Controller>
ManualRefreshButton *controllerRefreshButton(const std::shared_ptr<Controller> &controller, const QString &tooltip,
                                             bool canRefresh, bool busy, QWidget *parent)
{
    const std::weak_ptr<Controller> weak = controller;
    RefreshAction action;
    if (canRefresh) {
        action = [weak]() -> QCoro::Task<void> {
            if (auto alive = weak.lock()) {
                const auto refreshed = alive->refresh();
                (void)co_await refreshed;
            }
        };
    }
    RefreshFailureReader failure = [weak]() -> std::optional<ApiFailure> {
        auto alive = weak.lock();
        return alive ? alive->state().refreshFailure : std::nullopt;
    };
    return new ManualRefreshButton(
        {.tooltip = tooltip, .refresh = std::move(action), .failure = std::move(failure), .busy = busy}, parent);
}

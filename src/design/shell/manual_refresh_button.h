#pragma once

// ManualRefreshButton: the shared refresh icon button of lists. Pressing it runs the refresh
// action once (presses while it runs are ignored), shows a spinner meanwhile, and afterwards
// reports a transient read failure left by the refresh as a message bar (refreshWithFeedback).
// While a refresh started elsewhere runs (busy), it is disabled in the muted colour without
// a spinner.
//
//   auto *button = new ManualRefreshButton({.tooltip = "刷新",
//       .refresh = [c] { return c->refresh(); },
//       .failure = [c] { return c->state().failure; }});
//   connect(controller, &Controller::changed, button, [=] { button->setBusy(c->state().loading); });

#include "core/network/api_failure.h"

#include <QToolButton>
#include <QVariantAnimation>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

using RefreshAction = std::function<QCoro::Task<void>()>;
using RefreshFailureReader = std::function<std::optional<ApiFailure>()>;

// Waits for the refresh, then shows the failure it left when that is a transient read failure
// (and the context is still alive). Fails only when the refresh action itself fails.
QCoro::Task<void> refreshWithFeedback(QWidget *context, RefreshAction refresh, RefreshFailureReader failure);

class ManualRefreshButton final : public QToolButton {
    Q_OBJECT

public:
    struct Options {
        QString tooltip;
        RefreshAction refresh;        // none: the button cannot be pressed
        RefreshFailureReader failure; // may be empty
        bool busy = false;
    };

    explicit ManualRefreshButton(Options options, QWidget *parent = nullptr);

    void setBusy(bool busy);
    [[nodiscard]] bool isRefreshing() const { return _refreshing; }
    [[nodiscard]] bool isBusy() const { return _options.busy; }
    // 0 shows the refresh icon, 1 the spinner; cross-fades over 160 ms.
    [[nodiscard]] double spinnerShare() const { return _spinnerShare; }
    // One manual refresh; does nothing without an action, while busy or while refreshing.
    QCoro::Task<void> refresh();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void updateEnabled();
    void crossFade();

    Options _options;
    bool _refreshing = false;
    double _spinnerShare = 0;
    QVariantAnimation _fade;
    QVariantAnimation _spin;
};

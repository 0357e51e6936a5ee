#pragma once

#include "app/frame/authoring_departure_guard.h"

#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>

// The router's gates around island routes. `forced` tells whether the authoring fence is forced
// (a sign-out or principal change that must not be held up); `context` is the navigator's
// overlay, whose mounted state every continuation re-checks.
struct AuthoringRouterGateContext {
    QPointer<QWidget> context;
    QPointer<AuthoringDepartureGuard> guard;
    AuthoringDepartureGuard::Decide decide;
    std::function<bool()> forced;
};

// Whether a navigation from `current` to `next` may proceed.
[[nodiscard]] QCoro::Task<bool> authoringRouteOnEnter(AuthoringRouterGateContext gate, QString current, QString next);

// Whether the island page at `current` may be removed. With a workspace open it never is: with a
// permit the client goes to "/island-map" through `go` instead.
[[nodiscard]] QCoro::Task<bool> authoringRouteOnExit(AuthoringRouterGateContext gate,
                                                     std::function<void(const QString &)> go, QString current);

/*
 * Holds navigation away from an island route until the departure guard agrees. Both gates let a
 * forced fence through at once, invalidating guard and workspace, and test for it again after the
 * wait because it can be raised while the question is up. The exit gate only checks its permit and
 * navigates to the map; the entry gate then spends it.
 */
#include "app/frame/authoring_router_gate.h"

namespace {

bool isForced(const AuthoringRouterGateContext &gate)
{
    return gate.forced && gate.forced();
}

} // namespace

QCoro::Task<bool> authoringRouteOnEnter(AuthoringRouterGateContext gate, QString current, QString next)
{
    if (!gate.guard) {
        co_return true;
    }
    if (isForced(gate)) {
        gate.guard->invalidate(true);
        co_return true;
    }
    // Only leaving a location below "/islands/" is asked about; "/island-map" does not match the
    // prefix.
    if (current == next || !current.startsWith(QLatin1String("/islands/"))) {
        co_return true;
    }
    const AuthoringPermitAnswer permit = co_await gate.guard->request(gate.decide, current, next);
    if (!gate.guard) {
        co_return true;
    }
    if (isForced(gate)) {
        gate.guard->invalidate(true);
        co_return true;
    }
    if (permit && gate.context && gate.guard->consume(*permit, current, next)) {
        co_return true;
    }
    if (permit) {
        gate.guard->abandon(*permit);
    }
    co_return false;
}

QCoro::Task<bool> authoringRouteOnExit(AuthoringRouterGateContext gate, std::function<void(const QString &)> go,
                                       QString current)
{
    if (!gate.guard) {
        co_return true;
    }
    if (isForced(gate)) {
        gate.guard->invalidate(true);
        co_return true;
    }
    if (!gate.guard->workspace().isOpen()) {
        co_return true;
    }
    const QString map = QStringLiteral("/island-map");
    const AuthoringPermitAnswer permit = co_await gate.guard->request(gate.decide, current, map);
    if (!gate.guard) {
        co_return true;
    }
    if (isForced(gate)) {
        gate.guard->invalidate(true);
        co_return true;
    }
    // Not consumed here, so that the entry gate's request() for the same route gets this permit
    // back without a second question.
    if (permit && gate.context && gate.guard->isCurrent(*permit)) {
        go(map); // the entry gate consumes the permit
        co_return false;
    }
    if (permit) {
        gate.guard->abandon(*permit);
    }
    co_return false;
}

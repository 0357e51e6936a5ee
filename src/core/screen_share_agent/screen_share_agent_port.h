#pragma once

#include "base/async/scheduler.h"
#include "base/async/subscription.h"
#include "shared/json/json_fwd.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

inline constexpr async::Millis kAgentRequestTimeout{8000};

// One running screen-share agent, as the native host and the mesh reach it: started once, asked
// requests that answer a result object or fail with ScreenShareAgentException, heard through its
// events, closed once. The first failure is kept: every later operation fails with it.
class ScreenShareAgentPort {
public:
    virtual ~ScreenShareAgentPort() = default;

    // Single flight: every call shares the first call's outcome, whatever its arguments.
    virtual QCoro::Task<void> start(QString deviceId, QString stateDir) = 0;
    virtual QCoro::Task<Json> request(QString method, Json params, async::Millis timeout) = 0;
    QCoro::Task<Json> request(QString method, Json params);
    // Every event object ({"event", "data"}) in arrival order, until the agent is closed.
    [[nodiscard]] virtual async::Subscription listen(std::function<void(const Json &event)> listener) = 0;
    // Single flight.
    virtual QCoro::Task<void> close() = 0;
};

using ScreenShareAgentFactory = std::function<std::shared_ptr<ScreenShareAgentPort>()>;

/*
 * Forwards a request without a timeout to the timed overload, with the 8 s default.
 */
#include "core/screen_share_agent/screen_share_agent_port.h"

#include "shared/json/json.h"

QCoro::Task<Json> ScreenShareAgentPort::request(QString method, Json params)
{
    co_return co_await request(std::move(method), std::move(params), kAgentRequestTimeout);
}

/*
 * Implements the socket-independent part of a transport: handing published messages to the
 * registered listeners.
 */
#include "core/realtime/realtime_transport.h"

quint64 connectionIdOf(const RealtimeTransportMessage &message)
{
    // Compiles only while every alternative of the variant has a `connectionId`.
    return std::visit([](const auto &value) { return value.connectionId; }, message);
}

RealtimeTransport::RealtimeTransport() = default;

RealtimeTransport::~RealtimeTransport() = default;

async::Subscription RealtimeTransport::listen(Listener listener)
{
    return _listeners.add(std::move(listener));
}

void RealtimeTransport::publish(const RealtimeTransportMessage &message)
{
    _listeners.notify(message);
}

/*
 * Maps both status enums to lowercase names spelled like their enumerators.
 */
#include "core/realtime/realtime_status.h"

QString toString(RealtimeConnectionStatus status)
{
    // There is no default label, so compilers that warn about unhandled enumerators can point here
    // when a status is added.
    switch (status) {
    case RealtimeConnectionStatus::disconnected: return QStringLiteral("disconnected");
    case RealtimeConnectionStatus::connecting: return QStringLiteral("connecting");
    case RealtimeConnectionStatus::connected: return QStringLiteral("connected");
    case RealtimeConnectionStatus::error: return QStringLiteral("error");
    case RealtimeConnectionStatus::unauthenticated: return QStringLiteral("unauthenticated");
    }
    // Reached only by a value outside the enumerators, such as one cast from an integer; the
    // result is a null QString.
    return {};
}

QString toString(RealtimeSubscriptionStatus status)
{
    switch (status) {
    case RealtimeSubscriptionStatus::pending: return QStringLiteral("pending");
    case RealtimeSubscriptionStatus::subscribed: return QStringLiteral("subscribed");
    case RealtimeSubscriptionStatus::error: return QStringLiteral("error");
    }
    return {};
}

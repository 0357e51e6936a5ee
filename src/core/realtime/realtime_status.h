/*
 * Keeps connection state and subscription state as separate enums, each with an overload giving
 * its text.
 */
#pragma once

#include <QString>

enum class RealtimeConnectionStatus { disconnected, connecting, connected, error, unauthenticated };

enum class RealtimeSubscriptionStatus { pending, subscribed, error };

[[nodiscard]] QString toString(RealtimeConnectionStatus status);
[[nodiscard]] QString toString(RealtimeSubscriptionStatus status);

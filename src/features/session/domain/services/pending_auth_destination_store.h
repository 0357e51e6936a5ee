#pragma once

#include "features/session/domain/services/pending_auth_destination_persistence.h"

#include <QString>

#include <chrono>
#include <memory>
#include <optional>

namespace async {
class Scheduler;
}

// Where a user wanted to go before the client knew who was signed in, so that the router can go
// there after sign-in instead of to the default island. Only a short list of in-app paths is
// remembered, for a limited time (30 minutes in the application); absolute addresses never.
//
// The router's redirect writes it (save) and reads it (peek, which also drops stale or invalid
// entries); the arrival wrapper of a routed page calls arrivedAt() with the page's location after
// the page's first frame, which forgets the destination once its page has been shown.
class PendingAuthDestinationStore {
public:
    static constexpr std::chrono::seconds defaultTimeToLive{1800};

    // The scheduler gives the wall clock and must outlive the store.
    PendingAuthDestinationStore(std::shared_ptr<PendingAuthDestinationPersistence> persistence,
                                std::chrono::milliseconds timeToLive, const async::Scheduler &clock);

    // False when the target is not accepted (the earlier destination stays); otherwise replaces
    // the destination with the sanitised path, valid for the time-to-live from now.
    bool save(const QString &target);

    // The destination while it is fresh and still accepted; clears a slot that is stale or cannot
    // be read. Failures of the persistence itself are passed on.
    [[nodiscard]] std::optional<QString> peek();

    // Clears the destination when it is exactly the sanitised target; false when the target is
    // not accepted or does not match.
    bool clearIfMatches(const QString &target);

    // Forgets the destination, whatever it is: it belonged to an account that signed out.
    void clear();

    // For the arrival of a routed page: works on the location's path, so "/account/profile?tab=1"
    // forgets a pending "/account/profile". True when the destination was cleared.
    bool arrivedAt(const QString &location);

    // The path when the text is an accepted in-app target: a relative reference without scheme,
    // authority, query or fragment whose path is one of "/onboarding/default-island",
    // "/account/profile", "/island-map", "/diagnostics", "/ops", "/join/<id>",
    // "/join/<id>/preview" or "/islands/<id>", where an id matches ^[A-Za-z0-9_-]{1,128}$.
    [[nodiscard]] static std::optional<QString> sanitizeTarget(const QString &target);

private:
    std::shared_ptr<PendingAuthDestinationPersistence> _persistence;
    std::chrono::milliseconds _timeToLive;
    const async::Scheduler &_clock;
};

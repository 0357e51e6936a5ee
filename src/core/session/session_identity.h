#pragma once

#include <QString>

#include <optional>

// What runtime services know of the signed-in principal. Compare by value; the realtime binding
// stops its service for signedOut and only pauses it for suspended.
enum class SessionIdentityLifecycle {
    active,
    suspended,
    signedOut,
};

// "SessionIdentityLifecycle." followed by the value's name.
[[nodiscard]] QString toString(SessionIdentityLifecycle lifecycle);

struct SessionIdentity {
    SessionIdentityLifecycle lifecycle = SessionIdentityLifecycle::suspended;
    std::optional<QString> userId; // only with active

    [[nodiscard]] static SessionIdentity active(QString userId)
    {
        return SessionIdentity{SessionIdentityLifecycle::active, std::move(userId)};
    }
    [[nodiscard]] static SessionIdentity suspended() { return SessionIdentity{}; }
    [[nodiscard]] static SessionIdentity signedOut() { return SessionIdentity{SessionIdentityLifecycle::signedOut, {}}; }

    friend bool operator==(const SessionIdentity &, const SessionIdentity &) = default;
};

#pragma once

#include "core/network/api_failure.h"
#include "features/session/domain/entities/current_user.h"

#include <QString>

#include <optional>

// Who is signed in, as the session controller knows it. Values are only compared.
enum class SessionStatus {
    resolving,
    noSession,
    unauthenticated,
    forbidden,
    banned,
    offline,
    error,
    noDefaultIsland,
    authenticated,
};

// "SessionStatus." followed by the value's name.
[[nodiscard]] QString toString(SessionStatus status);

// A user is present exactly for authenticated and noDefaultIsland, a failure exactly for
// unauthenticated, forbidden, banned, offline and error.
struct SessionState {
    SessionStatus status = SessionStatus::resolving;
    std::optional<CurrentUser> currentUser;
    std::optional<ApiFailure> failure;

    [[nodiscard]] static SessionState resolving() { return SessionState{}; }
    [[nodiscard]] static SessionState noSession() { return SessionState{SessionStatus::noSession, {}, {}}; }
    // noDefaultIsland without a default island, else authenticated.
    [[nodiscard]] static SessionState forUser(CurrentUser user);
    // banned, offline, unauthenticated, forbidden or error, by code and kind.
    [[nodiscard]] static SessionState forFailure(ApiFailure failure);

    // The signed-in user's id; none while nobody is signed in.
    [[nodiscard]] std::optional<QString> signedInUserId() const
    {
        return currentUser ? std::optional<QString>(currentUser->id) : std::nullopt;
    }
};

// What a resolution gives its caller: empty on success (or when there is no session).
struct SessionResolutionResult {
    std::optional<ApiFailure> failure;
};

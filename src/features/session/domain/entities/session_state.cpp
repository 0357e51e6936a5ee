/*
 * Turns the outcome of a session lookup into a state: a user or a failure goes in, and the
 * matching status is derived from it. Because both builders pick the status themselves, it cannot
 * disagree with the user or failure stored beside it.
 */
#include "features/session/domain/entities/session_state.h"

QString toString(SessionStatus status)
{
    switch (status) {
    case SessionStatus::resolving:
        return QStringLiteral("SessionStatus.resolving");
    case SessionStatus::noSession:
        return QStringLiteral("SessionStatus.noSession");
    case SessionStatus::unauthenticated:
        return QStringLiteral("SessionStatus.unauthenticated");
    case SessionStatus::forbidden:
        return QStringLiteral("SessionStatus.forbidden");
    case SessionStatus::banned:
        return QStringLiteral("SessionStatus.banned");
    case SessionStatus::offline:
        return QStringLiteral("SessionStatus.offline");
    case SessionStatus::error:
        return QStringLiteral("SessionStatus.error");
    case SessionStatus::noDefaultIsland:
        return QStringLiteral("SessionStatus.noDefaultIsland");
    case SessionStatus::authenticated:
        return QStringLiteral("SessionStatus.authenticated");
    }
    // Reached only by a value outside the enumerators. The switch has no default, so compilers can
    // warn when a new status lacks its text.
    return QStringLiteral("SessionStatus.error");
}

SessionState SessionState::forUser(CurrentUser user)
{
    const SessionStatus status = user.defaultIsland ? SessionStatus::authenticated : SessionStatus::noDefaultIsland;
    return SessionState{status, std::move(user), {}};
}

SessionState SessionState::forFailure(ApiFailure failure)
{
    SessionStatus status = SessionStatus::error;
    // The code is tested before the kind: a failure of kind forbidden with the code ACCOUNT_BANNED
    // becomes banned, not forbidden. A kind not named below stays error.
    if (failure.code() == QLatin1String("ACCOUNT_BANNED")) {
        status = SessionStatus::banned;
    } else if (failure.kind() == ApiFailureKind::offline) {
        status = SessionStatus::offline;
    } else if (failure.kind() == ApiFailureKind::unauthenticated) {
        status = SessionStatus::unauthenticated;
    } else if (failure.kind() == ApiFailureKind::forbidden) {
        status = SessionStatus::forbidden;
    }
    return SessionState{status, {}, std::move(failure)};
}

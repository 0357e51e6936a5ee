/*
 * Gives each session lifecycle value its text.
 */
#include "core/session/session_identity.h"

QString toString(SessionIdentityLifecycle lifecycle)
{
    switch (lifecycle) {
    case SessionIdentityLifecycle::active:
        return QStringLiteral("SessionIdentityLifecycle.active");
    case SessionIdentityLifecycle::suspended:
        return QStringLiteral("SessionIdentityLifecycle.suspended");
    case SessionIdentityLifecycle::signedOut:
        return QStringLiteral("SessionIdentityLifecycle.signedOut");
    }
    // Reached only by a value outside the enumerators; it reads as suspended, the default
    // lifecycle of SessionIdentity.
    return QStringLiteral("SessionIdentityLifecycle.suspended");
}

#pragma once

#include "features/client_update/domain/client_update_state.h"

#include <QList>
#include <QString>

#include <optional>

class PendingAuthDestinationStore;

// The router's redirect rules as a pure function over plain values: the update gate, the auth
// flow, the session and the location in, the redirect target and the effects on the pending
// destination and the held deep link out. The router maps its controllers' states onto these
// inputs and applies the effects.

// What the redirect reads of the auth flow; the default is the flow before it exists.
struct RedirectAuthFlow {
    enum class Phase { idle, submitting, success, recoveryReady, other };
    enum class Operation { none, initialize, hostedCallback, updatePassword, other };
    Phase phase = Phase::idle;
    Operation operation = Operation::none;
    // Sign-in succeeded but the profile could not be read.
    bool profileFailure = false;
};

enum class RedirectSessionStatus {
    resolving,
    noSession,
    unauthenticated,
    noDefaultIsland,
    authenticated,
    forbidden,
    banned,
    offline,
    error,
};

struct RedirectSession {
    RedirectSessionStatus status = RedirectSessionStatus::resolving;
    // The signed-in user's default island (authenticated sessions always have one).
    std::optional<QString> defaultIslandId;
    // No session because a signed-in user signed out in this run: the page being left was that
    // account's, so it is neither remembered nor offered to whoever signs in next.
    bool signedOut = false;
};

struct AppRedirectInput {
    ClientUpdatePhase updatePhase = ClientUpdatePhase::checking;
    RedirectAuthFlow authFlow;
    RedirectSession session;
    // The full location: path and query.
    QString location;
    // The pending destination as the store answers it now.
    std::optional<QString> storedDestination;
    std::optional<QString> heldDeepLink;
};

struct AppRedirectResult {
    // Where to go instead; none: stay.
    std::optional<QString> redirect;
    std::optional<QString> heldDeepLink;
    // Targets to save in the pending store, in order.
    QList<QString> saves;
    // A stored destination to forget: it named the page being left or onboarding.
    std::optional<QString> clearDestination;
};

// One evaluation of the rules for one location.
[[nodiscard]] AppRedirectResult appRedirect(const AppRedirectInput &input);

// The router's redirect loop: evaluates, applies the effects to the store and the held deep link,
// and follows redirects until a location stays (at most `maxHops`; a longer chain ends at "/").
struct AppRedirectSettled {
    QString location;
    std::optional<QString> heldDeepLink;
};
[[nodiscard]] AppRedirectSettled settleAppRedirect(AppRedirectInput input, PendingAuthDestinationStore &store,
                                                   int maxHops = 8);

// The path of a location: what comes before "?" or "#"; "/" when that is empty.
[[nodiscard]] QString locationPath(const QString &location);

// The path classes of the rules.
[[nodiscard]] bool isLoginPath(const QString &path);
[[nodiscard]] bool isIslandPath(const QString &path);
[[nodiscard]] bool isJoinPath(const QString &path);
[[nodiscard]] bool isRememberedPath(const QString &path);

/*
 * Decides where a location leads and applies the outcome to the pending destination store.
 * settleAppRedirect is the loop: each pass evaluates the rules on a fresh reading of the store,
 * applies the effects, and repeats with the redirect target until a pass yields none. appRedirect
 * is one pass: it deals with the held deep link, then asks forSessionState, whose checks run in
 * order of precedence: update gate, auth flow, session status. Evaluation gathers the effects on
 * the way, so the rules never write to the store themselves.
 */
#include "app/routing/app_router_redirect.h"

#include "core/routing/app_routes.h"
#include "features/session/domain/services/pending_auth_destination_store.h"
#include "shared/text/whole_text_pattern.h"

#include <QUrl>
#include <QUrlQuery>

namespace {

using Phase = RedirectAuthFlow::Phase;
using Operation = RedirectAuthFlow::Operation;

bool is(const QString &path, const char *route)
{
    return path == QLatin1String(route);
}

// The fragment is cut off as well: "/login?redirect=x#top" gives "redirect=x".
QString queryOf(const QString &location)
{
    const qsizetype question = location.indexOf(QLatin1Char('?'));
    if (question < 0) {
        return {};
    }
    QString query = location.mid(question + 1);
    const qsizetype hash = query.indexOf(QLatin1Char('#'));
    return hash < 0 ? query : query.left(hash);
}

// The login page's "redirect" parameter when it names somewhere the client may go afterwards.
std::optional<QString> safeRedirectTarget(const QString &location)
{
    const QUrlQuery query(queryOf(location));
    if (!query.hasQueryItem(QStringLiteral("redirect"))) {
        return std::nullopt;
    }
    const QString value = query.queryItemValue(QStringLiteral("redirect"), QUrl::FullyDecoded);
    if (value.isEmpty()) {
        return std::nullopt;
    }
    // The root is accepted as it stands; other values must pass the store's own check, which may
    // reject or alter them.
    if (value == QLatin1String("/")) {
        return value;
    }
    return PendingAuthDestinationStore::sanitizeTarget(value);
}

// The location is percent-encoded so that its own "?" and "&" stay inside the one parameter:
// "/islands/a?x=1" becomes "redirect=%2Fislands%2Fa%3Fx%3D1".
QString loginWithRedirect(const char *page, const QString &location)
{
    return QLatin1String(page) + QStringLiteral("?redirect=") + QString::fromLatin1(QUrl::toPercentEncoding(location));
}

// Working state of one pass. It keeps a reference to the input, which must outlive it. The held
// deep link is copied into the result at the start, so it survives a pass unless a rule replaces
// it.
struct Evaluation {
    explicit Evaluation(const AppRedirectInput &in) : input(in), stored(in.storedDestination.value_or(QString()))
    {
        result.heldDeepLink = in.heldDeepLink;
    }

    const AppRedirectInput &input;
    AppRedirectResult result;
    QString stored; // empty: none

    // Queues the raw target for the caller to save, and updates the local copy only if the target
    // is accepted, so later rules in the same pass already see the new destination.
    void save(const QString &target)
    {
        result.saves.append(target);
        if (const auto accepted = PendingAuthDestinationStore::sanitizeTarget(target)) {
            stored = *accepted;
        }
    }

    // A stored destination that names the page being left or onboarding would send an
    // authenticated user round in a circle: it is forgotten instead.
    QString usableForAuthenticated(const QString &path)
    {
        if (!stored.isEmpty() && (stored == path || is(stored, AppRoutes::defaultIslandOnboarding))) {
            result.clearDestination = stored;
            stored.clear();
        }
        return stored;
    }
};

// The id is checked before a route is built from it; a missing or unsafe id gives no route.
std::optional<QString> defaultIslandRoute(const RedirectSession &session)
{
    if (!session.defaultIslandId || !AppRoutes::isSafeId(*session.defaultIslandId)) {
        return std::nullopt;
    }
    return AppRoutes::island(*session.defaultIslandId);
}

// Returns the target for this path, or nothing to stay. The first matching rule wins, so the order
// of the checks is the precedence between them.
std::optional<QString> forSessionState(Evaluation &e, const QString &path, bool pending)
{
    const AppRedirectInput &in = e.input;
    const auto stayOr = [](bool stay, const QString &target) -> std::optional<QString> {
        return stay ? std::nullopt : std::optional<QString>(target);
    };
    const QString home = QLatin1String(AppRoutes::startup);
    const bool login = isLoginPath(path);

    // Comes before any save, so a required update leaves the pending destination untouched.
    if (in.updatePhase == ClientUpdatePhase::required) {
        return stayOr(is(path, AppRoutes::updateRequired), QLatin1String(AppRoutes::updateRequired));
    }
    // The update page has no purpose once no update is required, so it leads back to the start-up
    // page, where a held deep link can be replayed.
    if (is(path, AppRoutes::updateRequired)) {
        return home;
    }
    // After a sign-out the parameter is ignored, which keeps the previous account's page from
    // being stored for the next one.
    const std::optional<QString> target =
        login && !in.session.signedOut ? safeRedirectTarget(in.location) : std::nullopt;
    if (target) {
        e.save(*target);
    }
    // Until the gate and the initial auth step are settled, everything waits on the start-up page.
    // The path is saved first because the redirect would otherwise lose it.
    if (pending) {
        if (isRememberedPath(path) || is(path, AppRoutes::diagnostics)) {
            e.save(path);
        }
        return stayOr(is(path, AppRoutes::startup), home);
    }
    // Outranks the session status: a ready recovery goes to the reset page even if a session
    // exists.
    if (in.authFlow.phase == Phase::recoveryReady) {
        return stayOr(is(path, AppRoutes::resetPassword), QLatin1String(AppRoutes::resetPassword));
    }
    if ((in.authFlow.phase == Phase::success && in.authFlow.operation == Operation::updatePassword)
        || in.authFlow.profileFailure) {
        return stayOr(login, QLatin1String(AppRoutes::loginAccount));
    }

    const bool openWithoutSession = is(path, AppRoutes::diagnostics) || is(path, AppRoutes::resetPassword);
    switch (in.session.status) {
    case RedirectSessionStatus::resolving:
        if (isRememberedPath(path)) {
            e.save(path);
        }
        return stayOr(is(path, AppRoutes::startup) || login || openWithoutSession, home);
    case RedirectSessionStatus::noSession:
        // Nothing is saved here and the login page gets no redirect parameter, unlike the case
        // below without a sign-out.
        if (in.session.signedOut) {
            return stayOr(login || openWithoutSession, QLatin1String(AppRoutes::login));
        }
        if (isRememberedPath(path)) {
            e.save(path);
        }
        if (login || openWithoutSession) {
            return std::nullopt;
        }
        // A join path goes to the account login and others to the general one. Only the path was
        // saved above, but the parameter carries the full location, which the next pass reads back
        // as the login target.
        return loginWithRedirect(isJoinPath(path) ? AppRoutes::loginAccount : AppRoutes::login, in.location);
    case RedirectSessionStatus::unauthenticated:
        return stayOr(login, QLatin1String(AppRoutes::login));
    case RedirectSessionStatus::noDefaultIsland:
        if (login && target) {
            return e.stored.isEmpty() ? *target : e.stored;
        }
        // The comparison with the current path stops a stored destination from redirecting to
        // itself once it has been reached.
        if (!e.stored.isEmpty() && e.stored != path) {
            return e.stored;
        }
        return stayOr(isJoinPath(path) || isIslandPath(path) || is(path, AppRoutes::accountProfile)
                          || is(path, AppRoutes::islandMap) || is(path, AppRoutes::diagnostics)
                          || is(path, AppRoutes::ops) || is(path, AppRoutes::defaultIslandOnboarding),
                      QLatin1String(AppRoutes::defaultIslandOnboarding));
    case RedirectSessionStatus::authenticated: {
        const bool leaves = is(path, AppRoutes::startup) || login || is(path, AppRoutes::resetPassword)
                            || is(path, AppRoutes::defaultIslandOnboarding);
        // Only entry pages are left automatically; on any other page an authenticated user stays.
        // For "/islands/a" the function ends here, while a login page with target "/islands/a"
        // goes on to the choice below.
        if (!(login && target) && !leaves) {
            return std::nullopt;
        }
        // Order of choice: the stored destination, the login target, the default island, the
        // start-up page.
        if (const QString destination = e.usableForAuthenticated(path); !destination.isEmpty()) {
            return destination;
        }
        if (login && target && !is(*target, AppRoutes::defaultIslandOnboarding)) {
            return *target;
        }
        // An authenticated session always has a default island; a missing or unsafe id stays on
        // the start-up page instead of building a route from it.
        if (auto island = defaultIslandRoute(in.session)) {
            return island;
        }
        return stayOr(is(path, AppRoutes::startup), home);
    }
    case RedirectSessionStatus::forbidden:
    case RedirectSessionStatus::banned:
    case RedirectSessionStatus::offline:
    case RedirectSessionStatus::error:
        return stayOr(is(path, AppRoutes::startup), home);
    }
    return std::nullopt;
}

} // namespace

// The earlier of the two marks ends the path, whichever it is: "/a#x?y" gives "/a".
QString locationPath(const QString &location)
{
    qsizetype end = location.size();
    for (const QChar stop : {QLatin1Char('?'), QLatin1Char('#')}) {
        const qsizetype at = location.indexOf(stop);
        if (at >= 0 && at < end) {
            end = at;
        }
    }
    const QString path = location.left(end);
    return path.isEmpty() ? QStringLiteral("/") : path;
}

bool isLoginPath(const QString &path)
{
    return is(path, AppRoutes::login) || is(path, AppRoutes::loginAccount) || is(path, AppRoutes::loginDev);
}

// The prefix has 9 characters, so "/islands/" alone does not count but "/islands/a" does.
bool isIslandPath(const QString &path)
{
    return path.startsWith(QLatin1String("/islands/")) && path.size() > 9;
}

// The id needs 1 to 128 characters, so "/join/abc" and "/join/abc/preview" match and "/join/" does
// not. The pattern is built once, on first use.
bool isJoinPath(const QString &path)
{
    static const WholeTextPattern pattern(uR"(/join/[A-Za-z0-9_-]{1,128}(?:/preview)?)");
    return pattern.matches(path);
}

bool isRememberedPath(const QString &path)
{
    return isJoinPath(path) || isIslandPath(path) || is(path, AppRoutes::ops) || is(path, AppRoutes::accountProfile)
           || is(path, AppRoutes::islandMap);
}

AppRedirectResult appRedirect(const AppRedirectInput &input)
{
    Evaluation e(input);
    const QString path = locationPath(input.location);

    const bool usable =
        input.updatePhase == ClientUpdatePhase::allowed || input.updatePhase == ClientUpdatePhase::recommended;
    const bool initialising = input.authFlow.phase == Phase::submitting
                              && (input.authFlow.operation == Operation::initialize
                                  || input.authFlow.operation == Operation::hostedCallback);
    const bool pending = !usable || initialising;
    if (pending) {
        // Only the first location is held; later ones during the wait do not replace it. It is
        // kept in full, with its query.
        if (!is(path, AppRoutes::startup) && !is(path, AppRoutes::updateRequired) && !e.result.heldDeepLink) {
            e.result.heldDeepLink = input.location;
        }
    } else if (is(path, AppRoutes::startup) && e.result.heldDeepLink) {
        // A fresh result has no held link, so the link is replayed once. The session rules are
        // skipped in this pass and judge the replayed location in the next one.
        AppRedirectResult replay;
        replay.redirect = *input.heldDeepLink;
        return replay;
    }

    std::optional<QString> redirect = forSessionState(e, path, pending);
    // A target equal to the current location counts as staying, which ends the loop in
    // settleAppRedirect.
    if (redirect && *redirect != input.location) {
        e.result.redirect = std::move(redirect);
    }
    return std::move(e.result);
}

AppRedirectSettled settleAppRedirect(AppRedirectInput input, PendingAuthDestinationStore &store, int maxHops)
{
    // With the default of 8 this allows nine passes; if the ninth still redirects, the result is
    // "/". The store is read again each time because the previous pass may have changed it.
    for (int hop = 0; hop <= maxHops; ++hop) {
        input.storedDestination = store.peek();
        const AppRedirectResult result = appRedirect(input);
        for (const QString &target : result.saves) {
            store.save(target);
        }
        // Clearing follows the saves because the rules chose the value to forget after taking
        // those saves into account.
        if (result.clearDestination) {
            store.clearIfMatches(*result.clearDestination);
        }
        input.heldDeepLink = result.heldDeepLink;
        if (!result.redirect) {
            return {input.location, input.heldDeepLink};
        }
        input.location = *result.redirect;
    }
    return {QStringLiteral("/"), input.heldDeepLink};
}

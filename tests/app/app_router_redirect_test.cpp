/*
 * Checks where the router settles for a given update phase, auth flow, session and location, and
 * what becomes of a destination the user asked for too early. The main test runs a table through
 * settleAppRedirect and compares the settled location, the destination left in the store and the
 * held link handed back. A second test chains four calls over one store, feeding each settled
 * location into the next input and carrying the held link along until it is replayed. The last
 * test checks the path predicates and route builders on literal strings.
 */
#include "app/routing/app_router_redirect.h"
#include "core/routing/app_routes.h"
#include "base/async/virtual_scheduler.h"
#include "features/session/data/services/pending_auth_destination_store_factory.h"
#include "features/session/domain/services/pending_auth_destination_store.h"

#include <gtest/gtest.h>

namespace {

using Phase = RedirectAuthFlow::Phase;
using Operation = RedirectAuthFlow::Operation;
using Status = RedirectSessionStatus;
using Update = ClientUpdatePhase;

// The value-initialised flow, for rows in which the update phase, the session and the location
// decide the outcome.
const RedirectAuthFlow idle{};
// This flow and the next two share the submitting phase and differ only in the operation. With
// initialize or hostedCallback the rows expect the location to be held at "/", with other they
// expect /login to stay, so the phase alone does not decide the hold.
const RedirectAuthFlow initialising{Phase::submitting, Operation::initialize, false};
const RedirectAuthFlow hostedCallback{Phase::submitting, Operation::hostedCallback, false};
const RedirectAuthFlow signingIn{Phase::submitting, Operation::other, false};
const RedirectAuthFlow recoveryReady{Phase::recoveryReady, Operation::none, false};
// Used with an authenticated session: the row still expects /login/account, so a finished password
// update outranks being signed in.
const RedirectAuthFlow passwordUpdated{Phase::success, Operation::updatePassword, false};
// The one flow here whose third member is true. It lets an authenticated session stay on
// /login/dev, whereas the idle flow sends an authenticated session away from /login.
const RedirectAuthFlow profileFailed{Phase::success, Operation::other, true};

const RedirectSession resolving{Status::resolving, std::nullopt};
const RedirectSession noSession{Status::noSession, std::nullopt};
// Same status as noSession, with the third member set. From /islands/abc, noSession ends at
// /login?redirect=%2Fislands%2Fabc and stores the path, while this one ends at plain /login and
// stores nothing.
const RedirectSession signedOut{Status::noSession, std::nullopt, true};
const RedirectSession unauthenticated{Status::unauthenticated, std::nullopt};
const RedirectSession noDefaultIsland{Status::noDefaultIsland, std::nullopt};
// The id is what the default route is built from: "home1" gives /islands/home1 in the rows that
// fall back to the default island.
const RedirectSession authenticated{Status::authenticated, QStringLiteral("home1")};
const RedirectSession offline{Status::offline, std::nullopt};
const RedirectSession banned{Status::banned, std::nullopt};
// Authenticated, but with an id that would step out of /islands/ if it were pasted into a path.
// The row starting at /login expects "/" instead of a route made from it.
const RedirectSession unsafeIsland{Status::authenticated, QStringLiteral("../ops")};

using Opt = std::optional<QString>;
// In the two "after" columns this means that nothing may be left over; it does not mean that the
// value is ignored.
const Opt none;
// Wraps a literal so that it can stand in the same column as none. The result holds a value
// whatever the text is, so an absent entry has to be written as none.
Opt s(const char *text)
{
    return QString::fromUtf8(text);
}

// One case with its start state and its outcome. For example /account/profile?tab=1, opened while
// the auth flow initialises, settles at "/"; the store then has /account/profile without the
// query, and the held link keeps the query for the replay.
struct Row {
    const char *name;
    Update update;
    RedirectAuthFlow flow;
    RedirectSession session;
    // May carry a query, since the redirect parameter of a sign-in location is itself an input.
    const char *location;
    // Saved into the store before the call; none leaves the store untouched.
    Opt storedBefore;
    // Handed in through the input, not through the store. A link already held is not replaced by a
    // later one: with /islands/abc held, opening /ops changes the stored destination to /ops and
    // leaves the held link alone.
    Opt heldBefore;
    const char *expected; // where the router settles
    Opt storedAfter;
    Opt heldAfter;
};

// One table: (update phase, auth flow, session, location, pending destination, held deep link) to
// the location the router settles on, with the pending destination and held link afterwards.
const std::vector<Row> rows{
    // Start-up hold.
    {"deep link while checking is held and remembered", Update::checking, idle, resolving, "/islands/abc", none, none,
     "/", s("/islands/abc"), s("/islands/abc")},
    {"only the first deep link is held", Update::checking, idle, resolving, "/ops", s("/islands/abc"),
     s("/islands/abc"), "/", s("/ops"), s("/islands/abc")},
    {"held link replayed to sign-in once the session has none", Update::allowed, idle, noSession, "/",
     s("/islands/abc"), s("/islands/abc"), "/login?redirect=%2Fislands%2Fabc", s("/islands/abc"), none},
    {"held while the auth flow initialises", Update::allowed, initialising, resolving, "/account/profile?tab=1", none,
     none, "/", s("/account/profile"), s("/account/profile?tab=1")},
    {"held during the hosted callback", Update::recommended, hostedCallback, noSession, "/diagnostics", none, none,
     "/", s("/diagnostics"), s("/diagnostics")},
    {"an ordinary sign-in does not hold", Update::allowed, signingIn, noSession, "/login", none, none, "/login", none,
     none},
    {"error phase holds and stays on the start-up page", Update::error, idle, resolving, "/island-map", none, none,
     "/", s("/island-map"), s("/island-map")},
    // Update gate.
    {"required update wins over everything", Update::required, idle, authenticated, "/islands/abc", none, none,
     "/update-required", none, s("/islands/abc")},
    {"update page stays while required", Update::required, idle, noSession, "/update-required", none, none,
     "/update-required", none, none},
    {"update page without a required update", Update::allowed, idle, authenticated, "/update-required", none, none,
     "/islands/home1", none, none},
    // Auth flow.
    {"recovery ready goes to the reset page", Update::allowed, recoveryReady, noSession, "/login", none, none,
     "/auth/reset-password", none, none},
    {"password updated sends to the account sign-in", Update::allowed, passwordUpdated, authenticated,
     "/auth/reset-password", none, none, "/login/account", none, none},
    {"profile failure keeps the sign-in page", Update::allowed, profileFailed, authenticated, "/login/dev", none, none,
     "/login/dev", none, none},
    // Session resolving.
    {"resolving keeps the start-up page and remembers", Update::allowed, idle, resolving, "/join/code_1", none, none,
     "/", s("/join/code_1"), none},
    {"resolving keeps diagnostics", Update::allowed, idle, resolving, "/diagnostics", none, none, "/diagnostics",
     none, none},
    // No session.
    {"island without a session signs in with the redirect", Update::allowed, idle, noSession, "/islands/abc", none,
     none, "/login?redirect=%2Fislands%2Fabc", s("/islands/abc"), none},
    {"join link without a session goes to the account sign-in", Update::allowed, idle, noSession,
     "/join/abc/preview", none, none, "/login/account?redirect=%2Fjoin%2Fabc%2Fpreview", s("/join/abc/preview"),
     none},
    {"ops and profile are remembered", Update::allowed, idle, noSession, "/ops", none, none,
     "/login?redirect=%2Fops", s("/ops"), none},
    {"start-up page without a session signs in", Update::allowed, idle, noSession, "/", none, none,
     "/login?redirect=%2F", none, none},
    {"diagnostics stays reachable", Update::allowed, idle, noSession, "/diagnostics", none, none, "/diagnostics", none,
     none},
    {"reset page stays reachable", Update::allowed, idle, noSession, "/auth/reset-password", none, none,
     "/auth/reset-password", none, none},
    {"login saves its safe redirect target", Update::allowed, idle, noSession, "/login?redirect=%2Fislands%2Fxyz",
     none, none, "/login?redirect=%2Fislands%2Fxyz", s("/islands/xyz"), none},
    {"login ignores an absolute redirect", Update::allowed, idle, noSession,
     "/login?redirect=https%3A%2F%2Fevil.example%2Fislands%2Fa", none, none,
     "/login?redirect=https%3A%2F%2Fevil.example%2Fislands%2Fa", none, none},
    {"islands alone is not an island path", Update::allowed, idle, noSession, "/islands/", none, none,
     "/login?redirect=%2Fislands%2F", none, none},
    // Refused sessions.
    {"unauthenticated goes to sign-in without a query", Update::allowed, idle, unauthenticated, "/islands/abc", none,
     none, "/login", none, none},
    {"offline stays on the start-up page", Update::allowed, idle, offline, "/islands/abc", none, none, "/", none,
     none},
    {"banned stays on the start-up page", Update::allowed, idle, banned, "/", none, none, "/", none, none},
    // No default island.
    {"no default island goes to onboarding", Update::allowed, idle, noDefaultIsland, "/", none, none,
     "/onboarding/default-island", none, none},
    {"no default island may open a join link", Update::allowed, idle, noDefaultIsland, "/join/abc", none, none,
     "/join/abc", none, none},
    {"no default island goes to the pending destination", Update::allowed, idle, noDefaultIsland,
     "/onboarding/default-island", s("/join/abc"), none, "/join/abc", s("/join/abc"), none},
    {"no default island on sign-in goes to the target", Update::allowed, idle, noDefaultIsland,
     "/login?redirect=%2Fisland-map", none, none, "/island-map", s("/island-map"), none},
    // Authenticated.
    {"authenticated at start-up goes to the default island", Update::allowed, idle, authenticated, "/", none, none,
     "/islands/home1", none, none},
    {"authenticated leaves sign-in for the pending destination", Update::allowed, idle, authenticated, "/login",
     s("/ops"), none, "/ops", s("/ops"), none},
    {"authenticated on sign-in goes to the stored target", Update::allowed, idle, authenticated,
     "/login?redirect=%2Fislands%2Fabc", none, none, "/islands/abc", s("/islands/abc"), none},
    {"the redirect target replaces an earlier destination", Update::allowed, idle, authenticated,
     "/login?redirect=%2Fislands%2Fabc", s("/ops"), none, "/islands/abc", s("/islands/abc"), none},
    {"absolute redirect gives the default island", Update::allowed, idle, authenticated,
     "/login?redirect=https%3A%2F%2Fevil.example", none, none, "/islands/home1", none, none},
    {"redirect to the start-up page leads on to the default island", Update::allowed, idle, authenticated,
     "/login?redirect=%2F", none, none, "/islands/home1", none, none},
    {"authenticated stays on any other page", Update::allowed, idle, authenticated, "/account/profile?islandId=a",
     s("/ops"), none, "/account/profile?islandId=a", s("/ops"), none},
    {"authenticated at onboarding goes to the pending destination", Update::allowed, idle, authenticated,
     "/onboarding/default-island", s("/island-map"), none, "/island-map", s("/island-map"), none},
    // The stored destination that would loop is forgotten and the default island used.
    {"stored onboarding destination is cleared", Update::allowed, idle, authenticated, "/onboarding/default-island",
     s("/onboarding/default-island"), none, "/islands/home1", none, none},
    {"stored onboarding destination is cleared from sign-in", Update::allowed, idle, authenticated, "/login",
     s("/onboarding/default-island"), none, "/islands/home1", none, none},
    {"onboarding as the redirect target is skipped", Update::allowed, idle, authenticated,
     "/login?redirect=%2Fonboarding%2Fdefault-island", none, none, "/islands/home1", none, none},
    {"unsafe default island id builds no route", Update::allowed, idle, unsafeIsland, "/login", none, none, "/", none,
     none},
    // A sign-out: the page left was the previous account's.
    {"signed out of an island: plain sign-in, nothing remembered", Update::allowed, idle, signedOut,
     "/islands/abc", none, none, "/login", none, none},
    {"signed out: a redirect to the old page is not taken up", Update::allowed, idle, signedOut,
     "/login?redirect=%2Fislands%2Fabc", none, none, "/login?redirect=%2Fislands%2Fabc", none, none},
};

// The comparisons are EXPECTs, so one wrong row does not hide the ones after it. The ASSERT on the
// save is different: it leaves the whole test, because a row without its start state would prove
// nothing.
TEST(AppRouterRedirectTest, SettlesEveryRowOfTheTable)
{
    // The test does not advance this scheduler, so no virtual time passes for the store between a
    // save and the peek after it.
    async::VirtualScheduler scheduler;
    for (const Row &row : rows) {
        // Adds the row's name to each failure in this round; the line number would be the same for
        // the whole table.
        SCOPED_TRACE(row.name);
        // A new store for each row. With a shared one, a destination such as /ops left by one row
        // would steer the sign-in of the next.
        const auto store = createPendingAuthDestinationStore(scheduler);
        if (row.storedBefore) {
            ASSERT_TRUE(store->save(*row.storedBefore));
        }
        // Follows the redirects to their end, so the expected value is the last stop and not the
        // first hop: /login?redirect=%2F leads an authenticated session to "/" and from there to
        // /islands/home1. storedDestination stays empty even for rows with a saved destination;
        // they get it through the store passed as the second argument.
        const AppRedirectSettled settled = settleAppRedirect(
            AppRedirectInput{.updatePhase = row.update,
                             .authFlow = row.flow,
                             .session = row.session,
                             .location = QString::fromUtf8(row.location),
                             .storedDestination = std::nullopt,
                             .heldDeepLink = row.heldBefore},
            *store);
        // Compared as a whole string, so the query and its percent-encoding count too.
        EXPECT_EQ(settled.location, QString::fromUtf8(row.expected));
        // peek() leaves the store as it is. A destination is expected to survive the redirect to
        // it: from /login with /ops stored, the router settles on /ops and /ops is still stored.
        EXPECT_EQ(store->peek(), row.storedAfter);
        EXPECT_EQ(settled.heldDeepLink, row.heldAfter);
    }
}

// The launch story end to end: the deep link is held while the gate checks, then replayed.
TEST(AppRouterRedirectTest, HeldDeepLinkIsReplayedOnceTheStartUpHasSettled)
{
    // One store serves the four steps, as it would during one launch; the destination saved in the
    // first step is still there in the last.
    async::VirtualScheduler scheduler;
    const auto store = createPendingAuthDestinationStore(scheduler);
    // No link is held yet at this point, so the location itself is what has to be caught.
    AppRedirectInput input{.updatePhase = Update::checking, .session = resolving, .location = QStringLiteral("/islands/abc")};
    AppRedirectSettled settled = settleAppRedirect(input, *store);
    EXPECT_EQ(settled.location, QStringLiteral("/"));

    // The held link lives in the result and not in the store, so the caller must pass it on. Left
    // out here, it would be lost when the location has already become "/".
    input = AppRedirectInput{.updatePhase = Update::allowed, .authFlow = initialising, .session = resolving,
                             .location = settled.location, .heldDeepLink = settled.heldDeepLink};
    settled = settleAppRedirect(input, *store);
    EXPECT_EQ(settled.location, QStringLiteral("/"));

    // The session is now known to be absent, so the link is used up: it moves into the redirect
    // parameter, and the result no longer holds one.
    input = AppRedirectInput{.updatePhase = Update::allowed, .session = noSession, .location = settled.location,
                             .heldDeepLink = settled.heldDeepLink};
    settled = settleAppRedirect(input, *store);
    EXPECT_EQ(settled.location, QStringLiteral("/login?redirect=%2Fislands%2Fabc"));
    EXPECT_FALSE(settled.heldDeepLink);

    // No held link is passed any more. The way back to the island comes from the redirect
    // parameter and the stored destination.
    input = AppRedirectInput{.updatePhase = Update::allowed, .session = authenticated, .location = settled.location};
    settled = settleAppRedirect(input, *store);
    EXPECT_EQ(settled.location, QStringLiteral("/islands/abc"));
    // Settling on the destination does not clear it; reporting the arrival does, which is why the
    // peek after this line finds nothing.
    EXPECT_EQ(store->arrivedAt(settled.location), true);
    EXPECT_FALSE(store->peek());
}

TEST(AppRouterRedirectTest, PathClasses)
{
    // The prefix alone is not enough; an id has to follow the slash.
    EXPECT_TRUE(isIslandPath(QStringLiteral("/islands/a")));
    EXPECT_FALSE(isIslandPath(QStringLiteral("/islands/")));
    EXPECT_TRUE(isJoinPath(QStringLiteral("/join/a-b_c/preview")));
    // A hyphen and an underscore pass in the line above, a dot is refused.
    EXPECT_FALSE(isJoinPath(QStringLiteral("/join/a.b")));
    // 129 times the same accepted letter, so its length is the reason for the refusal.
    EXPECT_FALSE(isJoinPath(QStringLiteral("/join/") + QString(129, QLatin1Char('a'))));
    // The slash inside the code becomes %2F, which keeps the code one path segment instead of two.
    EXPECT_EQ(AppRoutes::join(QStringLiteral("a b/c")), QStringLiteral("/join/a%20b%2Fc"));
    EXPECT_EQ(AppRoutes::previewJoin(QStringLiteral("x")), QStringLiteral("/join/x/preview"));
    // Cuts the query off and leaves the path as it stands.
    EXPECT_EQ(locationPath(QStringLiteral("/login?redirect=%2F")), QStringLiteral("/login"));
}

} // namespace

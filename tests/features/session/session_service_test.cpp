// The session stack against the local service over real HTTP: resolution, hosted sign-in,
// persistence across client instances, refresh once per epoch, sign-out and revoke-all.

#include "session_client_fixture.h"

#include "core/network/api_access_token_supplier.h"
#include "core/network/api_auth_recovery_coordinator.h"
#include "core/network/vantrel_api_client.h"

#include <gtest/gtest.h>

using vantrel::test::awaitResult;
using vantrel::test::LocalService;
using vantrel::test::LocalServiceTest;
using vantrel::test::waitUntil;

namespace {

// These three values have to match the account that the local service knows; the id is what its
// current-user answer contains.
const QString kDemoEmail = QStringLiteral("demo@vantrel.local");
const QString kDemoPassword = QStringLiteral("vantrel-demo-1");
const QString kDemoUser = QStringLiteral("usr_demo_0001");

// Without a grant each matching request counts. With one, just those whose query has that
// grant_type count, which separates a refresh from a password sign-in on the same path. Entries
// without the parameter are skipped.
int countRequests(LocalService &service, const QString &method, const QString &path, const char *grant = nullptr)
{
    int count = 0;
    for (const auto &entry : service.requests(method, path)) {
        if (!grant || (entry["query"].contains("grant_type") && entry["query"]["grant_type"] == grant)) {
            ++count;
        }
    }
    return count;
}

// Expires the tokens at the service and leaves the client's stores alone, so the client finds out
// with its next request.
void expireAccessTokens(LocalService &service, const QString &userId)
{
    // The body is joined by hand, for example {"userId":"usr_demo_0001"}, so the id must not
    // contain characters that JSON escapes.
    const auto exchange = service.send("POST", QStringLiteral("/__test/hosted-auth/expire-access-tokens"),
                                       QByteArray(R"({"userId":")") + userId.toUtf8() + "\"}",
                                       {{"Content-Type", "application/json"}});
    // A fatal assertion returns from this helper alone; the calling test runs on and fails at its
    // own checks.
    ASSERT_EQ(exchange.status, 200);
}

class SessionServiceTest : public LocalServiceTest {
protected:
    // Waits for start-up before signing in, so the two do not overlap. The assertion ends the
    // helper, not the test that called it.
    void signIn(SessionClient &client, const QString &email = kDemoEmail, const QString &password = kDemoPassword)
    {
        AuthFlowController &flow = client.startedFlow();
        const AuthOperationResult result = awaitResult(flow.signInWithPassword(email, password));
        ASSERT_TRUE(result.success) << (result.failure ? result.failure->code.toStdString() : std::string());
    }

    // GoogleTest builds a new fixture for each test, so tokens are shared between the clients of
    // one test and not between tests.
    DeviceStores stores;
};

TEST_F(SessionServiceTest, ResolvesAStoredTokenThroughTheCurrentUser)
{
    SessionClient client(service(), stores);
    // Puts in an access token without a sign-in or a refresh token, so the resolution has to work
    // with that token alone.
    awaitResult(client.tokens().saveAccessToken(QString::fromLatin1(LocalService::sampleToken)));

    const SessionResolutionResult result = awaitResult(client.session().resolve());

    EXPECT_FALSE(result.failure);
    const SessionState &state = client.session().state();
    ASSERT_EQ(state.status, SessionStatus::authenticated);
    EXPECT_EQ(state.currentUser->id, kDemoUser);
    ASSERT_TRUE(state.currentUser->defaultIsland);
    EXPECT_EQ(state.currentUser->defaultIsland->id, QStringLiteral("isl_tinglan_0001"));
    EXPECT_EQ(state.currentUser->defaultIsland->source, IslandSummarySource::api);
    EXPECT_EQ(client.runtime().identity(), SessionIdentity::active(kDemoUser));
    // The first principal of a new client brings the epoch to 1.
    EXPECT_EQ(client.epoch(), 1);
}

TEST_F(SessionServiceTest, NoStoredTokenIsNoSessionWithoutARequest)
{
    SessionClient client(service(), stores);
    awaitResult(client.session().resolve());

    EXPECT_EQ(client.session().state().status, SessionStatus::noSession);
    // The runtime reports signedOut here, not suspended: having no token is a definite answer and
    // not a passing state.
    EXPECT_EQ(client.runtime().identity(), SessionIdentity::signedOut());
    EXPECT_EQ(countRequests(service(), "GET", "/users/me"), 0);
}

TEST_F(SessionServiceTest, AProductionLikeBuildThatFailsThePolicyIsAnErrorWithoutReadingAToken)
{
    AppConfigSettings settings = AppConfigSettings::localService(static_cast<quint16>(service().port()));
    // The endpoints still point to the local service; changing the environment alone is what makes
    // the policy object.
    settings.environment = QStringLiteral("production");
    const AppConfig config = AppConfig::fromSettings(settings);
    const auto issue = config.endpointConfigurationIssue();
    ASSERT_TRUE(issue);
    // A token is there to be found, so the zero reads below show that the configuration is checked
    // before the store is touched.
    stores.secure->seed(QStringLiteral("vantrel.auth.accessToken"), QStringLiteral("stored"));
    SessionClient client(service(), stores, config);

    const SessionResolutionResult result = awaitResult(client.session().resolve());

    ASSERT_TRUE(result.failure);
    // The issue's own code is passed on unchanged, so the cause can be told from the failure.
    EXPECT_EQ(result.failure->code(), issue->code);
    EXPECT_EQ(client.session().state().status, SessionStatus::error);
    EXPECT_EQ(client.session().state().failure->kind(), ApiFailureKind::invalidResponse);
    EXPECT_EQ(stores.secure->count(fakes::StoreOp::Read, {}), 0);
    EXPECT_TRUE(service().requests().empty());
}

TEST_F(SessionServiceTest, PasswordSignInStoresBothTokensAndASecondInstanceIsSignedIn)
{
    SessionClient client(service(), stores);
    AuthFlowController &flow = client.startedFlow();
    ASSERT_EQ(client.session().state().status, SessionStatus::noSession);
    // Start-up without a token has already used epoch 1, so the sign-in below leads to 2.
    ASSERT_EQ(client.epoch(), 1);
    QList<SessionIdentity> identities;
    // Connected after start-up, so the list holds just the changes made by the sign-in.
    QObject::connect(&client.runtime(), &SessionRuntime::changed, [&] { identities.append(client.runtime().identity()); });

    // The blanks before the address test the trimming: the request body checked below has the
    // address without them.
    const AuthOperationResult result = awaitResult(flow.signInWithPassword(QStringLiteral("  ") + kDemoEmail, kDemoPassword));

    ASSERT_TRUE(result.success);
    EXPECT_EQ(flow.state().phase, AuthFlowPhase::success);
    EXPECT_EQ(client.session().state().status, SessionStatus::authenticated);
    EXPECT_EQ(client.epoch(), 2);
    // The identity is suspended while the sign-in runs and becomes active once the user is known.
    EXPECT_EQ(identities, (QList<SessionIdentity>{SessionIdentity::suspended(), SessionIdentity::active(kDemoUser)}));
    const auto access = awaitResult(client.tokens().readAccessToken());
    const auto refresh = awaitResult(client.tokens().readRefreshToken());
    ASSERT_TRUE(access && refresh);
    EXPECT_TRUE(access->startsWith(QStringLiteral("sb_at_")));
    EXPECT_TRUE(refresh->startsWith(QStringLiteral("sb_rt_")));
    EXPECT_EQ(client.api().coordinator()->principal(), QStringLiteral("user:") + kDemoUser);

    const auto grant = service().requests("POST", "/auth/v1/token");
    ASSERT_EQ(grant.size(), 1u);
    EXPECT_EQ(grant[0]["headers"]["apikey"], "local-publishable-key");
    EXPECT_EQ(grant[0]["body"]["email"], kDemoEmail.toStdString());

    // Uses the same stores with a container of its own, so the tokens are all the second client
    // can learn from the first.
    SessionClient second(service(), stores);
    second.startedFlow();
    EXPECT_EQ(second.session().state().status, SessionStatus::authenticated);
    EXPECT_EQ(second.session().state().currentUser->id, kDemoUser);
    // Still one grant in total: the second client came in with the stored access token, without a
    // password or a refresh.
    EXPECT_EQ(countRequests(service(), "POST", "/auth/v1/token"), 1);
}

TEST_F(SessionServiceTest, AnAccountWithoutADefaultIslandSignsInAsNoDefaultIsland)
{
    SessionClient client(service(), stores);
    signIn(client, QStringLiteral("second@vantrel.local"), QStringLiteral("vantrel-second-2"));
    EXPECT_EQ(client.session().state().status, SessionStatus::noDefaultIsland);
    // A missing island changes the session status but not the identity; the runtime treats the
    // user as signed in.
    EXPECT_EQ(client.runtime().identity(), SessionIdentity::active(QStringLiteral("usr_demo_0002")));
}

TEST_F(SessionServiceTest, ExpiredAccessTokenIsRefreshedOncePerEpochAndTheReadsReplay)
{
    SessionClient client(service(), stores);
    signIn(client);
    const auto before = awaitResult(client.tokens().readAccessToken());
    expireAccessTokens(service(), kDemoUser);

    // All three reads are started before one is awaited, so they go out with the same expired
    // token and meet in the same refresh.
    auto first = client.repository().fetchCurrentUser();
    auto second = client.repository().fetchCurrentUser();
    auto third = client.repository().fetchCurrentUser();
    EXPECT_EQ(awaitResult(std::move(first)).id, kDemoUser);
    EXPECT_EQ(awaitResult(std::move(second)).id, kDemoUser);
    EXPECT_EQ(awaitResult(std::move(third)).id, kDemoUser);

    EXPECT_EQ(countRequests(service(), "POST", "/auth/v1/token", "refresh_token"), 1);
    // Seven requests: one profile load from the sign-in, three reads refused for the expired
    // token, and three replays with the new one.
    EXPECT_EQ(countRequests(service(), "GET", "/users/me"), 1 + 3 + 3);
    const auto after = awaitResult(client.tokens().readAccessToken());
    EXPECT_NE(after, before);
    EXPECT_EQ(client.session().state().status, SessionStatus::authenticated);

    // The new token of this epoch expires too: the rotated refresh token serves a second grant.
    expireAccessTokens(service(), kDemoUser);
    // This passes only if the first refresh also stored the refresh token it received, as the
    // total of two refresh grants confirms.
    EXPECT_EQ(awaitResult(client.repository().fetchCurrentUser()).id, kDemoUser);
    EXPECT_EQ(countRequests(service(), "POST", "/auth/v1/token", "refresh_token"), 2);
}

TEST_F(SessionServiceTest, ARefusedRefreshClearsTheTokensAndEndsTheSession)
{
    SessionClient client(service(), stores);
    signIn(client);
    // Held so that the end of the test can show that the flow reacts although no flow operation
    // was started.
    AuthFlowController &flow = client.flow();
    expireAccessTokens(service(), kDemoUser);
    // Scripted after signIn(), because the password grant posts to the same path and would have
    // received this answer. The expiry above is what makes the client ask for a refresh at all.
    service().script("POST", "/auth/v1/token", 400, {{"error_code", "invalid_grant"}, {"msg", "Invalid Refresh Token"}});

    // The caller's own request ends as AUTH_CONTEXT_CHANGED (the principal went away during it);
    // the session itself ends as expired.
    const SessionResolutionResult result = awaitResult(client.session().refreshProfileInBackground());

    ASSERT_TRUE(result.failure);
    EXPECT_EQ(client.session().state().status, SessionStatus::unauthenticated);
    // Read from the session state, not from the result, since the two end with different codes.
    EXPECT_EQ(client.session().state().failure->code(), QStringLiteral("AUTH_SESSION_EXPIRED"));
    EXPECT_FALSE(awaitResult(client.tokens().readAccessToken()));
    EXPECT_FALSE(awaitResult(client.tokens().readRefreshToken()));
    // The service's own reason is kept in the diagnostics, while the session shows the general
    // expired code.
    EXPECT_TRUE(client.hasCode(QStringLiteral("bearerRefresh"), QStringLiteral("invalid_grant")));
    EXPECT_EQ(client.runtime().identity(), SessionIdentity::signedOut());
    // The flow follows the end of the session by itself, so a page bound to it can show the
    // reason.
    ASSERT_EQ(flow.state().phase, AuthFlowPhase::failure);
    EXPECT_EQ(flow.state().failure->reason, AuthFailureReason::sessionExpired);
}

TEST_F(SessionServiceTest, SignOutWhileTheServiceIsUnreachableStillClearsTheLocalSession)
{
    SessionClient client(service(), stores);
    signIn(client);
    // Saved before the logout, so the check below is on the step of one and does not depend on how
    // many epochs start-up and sign-in used.
    const qint64 epoch = client.epoch();
    vantrel::test::ScriptedAnswer drop;
    drop.method = QStringLiteral("POST");
    drop.path = QStringLiteral("/auth/v1/logout");
    // The connection is dropped without an answer, so the client sees a network failure and not an
    // HTTP status.
    drop.abort = true;
    drop.times = 0; // Qt resends once on a dropped keep-alive connection
    service().script(drop);

    const AuthOperationResult result = awaitResult(client.flow().logout());

    // The sign-out counts as a success although the service was not told. The failed revocation
    // shows up in the diagnostics alone.
    EXPECT_TRUE(result.success);
    EXPECT_EQ(client.session().state().status, SessionStatus::noSession);
    EXPECT_EQ(client.epoch(), epoch + 1);
    EXPECT_FALSE(awaitResult(client.tokens().readAccessToken()));
    EXPECT_FALSE(awaitResult(client.tokens().readRefreshToken()));
    EXPECT_TRUE(client.hasCode(QStringLiteral("nativeLogoutRevoke"), QStringLiteral("HOSTED_AUTH_OFFLINE")));
    EXPECT_EQ(client.api().coordinator()->principal(), std::nullopt);
    // The failed request must not leave the coordinator inside its principal transition.
    EXPECT_FALSE(client.api().coordinator()->isTransitionRunning());
}

TEST_F(SessionServiceTest, RevokeAllSignsOutEverySessionOfTheAccount)
{
    // Separate stores give the second client its own sign-in. With shared ones it would start from
    // the first client's tokens, and there would be no other session to revoke.
    DeviceStores otherDevice;
    SessionClient first(service(), stores);
    SessionClient second(service(), otherDevice);
    signIn(first);
    signIn(second);

    const AuthOperationResult result = awaitResult(first.flow().revokeAllSessions());

    EXPECT_TRUE(result.success) << (result.failure ? result.failure->code.toStdString() : std::string());
    EXPECT_EQ(first.session().state().status, SessionStatus::noSession);
    // Two requests make up the revocation: this one to the application's API and a hosted logout
    // with scope global.
    EXPECT_EQ(countRequests(service(), "DELETE", "/auth/sessions"), 1);
    const auto logout = service().requests("POST", "/auth/v1/logout");
    ASSERT_EQ(logout.size(), 1u);
    EXPECT_EQ(logout[0]["query"]["scope"], "global");

    // The other device's session is gone at the service: its refresh is refused as well.
    const SessionResolutionResult other = awaitResult(second.session().resolve());
    ASSERT_TRUE(other.failure);
    EXPECT_EQ(second.session().state().status, SessionStatus::unauthenticated);
    EXPECT_EQ(second.session().state().failure->code(), QStringLiteral("AUTH_SESSION_EXPIRED"));
    EXPECT_FALSE(awaitResult(second.tokens().readAccessToken()));
}

TEST_F(SessionServiceTest, AFailedSignInRestoresThePreviousPrincipal)
{
    SessionClient client(service(), stores);
    signIn(client);
    // Token and epoch are saved before the attempt, to show that the first account's session comes
    // back as it was and not as a new one.
    const auto token = awaitResult(client.tokens().readAccessToken());
    const qint64 epoch = client.epoch();

    // Another account's address with a wrong password, so the attempt fails at the service before
    // there is a new session.
    const AuthOperationResult result = awaitResult(
        client.flow().signInWithPassword(QStringLiteral("second@vantrel.local"), QStringLiteral("wrong-password")));

    ASSERT_TRUE(result.failure);
    EXPECT_EQ(result.failure->reason, AuthFailureReason::invalidCredentials);
    EXPECT_EQ(result.failure->code, QStringLiteral("invalid_credentials"));
    EXPECT_EQ(client.session().state().status, SessionStatus::authenticated);
    EXPECT_EQ(client.session().state().currentUser->id, kDemoUser);
    EXPECT_EQ(client.api().coordinator()->principal(), QStringLiteral("user:") + kDemoUser);
    EXPECT_EQ(awaitResult(client.tokens().readAccessToken()), token);
    // The principal was set aside and restored, not changed, so work tied to this epoch stays
    // valid.
    EXPECT_EQ(client.epoch(), epoch);
    // The service granted no session, so there is none to log out, and the first account's session
    // must not be revoked by mistake.
    EXPECT_EQ(countRequests(service(), "POST", "/auth/v1/logout"), 0);
}

TEST_F(SessionServiceTest, AHostedSessionObtainedByAFailedIntentIsLoggedOut)
{
    SessionClient client(service(), stores);
    client.startedFlow();
    // Armed after start-up, so that writes made there cannot use up the failures. The service will
    // accept the password, and the sign-in breaks when the tokens are to be saved.
    stores.secure->failNextWrite({}, 5);

    const AuthOperationResult result = awaitResult(client.flow().signInWithPassword(kDemoEmail, kDemoPassword));

    ASSERT_TRUE(result.failure);
    EXPECT_EQ(result.failure->code, QStringLiteral("AUTH_TOKEN_STORAGE_UNAVAILABLE"));
    EXPECT_EQ(result.failure->reason, AuthFailureReason::storageUnavailable);
    // By now the service has opened a session that the client cannot keep, so it is given back.
    // The scope is local, where revoke-all uses global, so the account's other sessions are left
    // alone.
    const auto logout = service().requests("POST", "/auth/v1/logout");
    ASSERT_EQ(logout.size(), 1u);
    EXPECT_EQ(logout[0]["query"]["scope"], "local");
    EXPECT_EQ(client.session().state().status, SessionStatus::noSession);
    EXPECT_FALSE(awaitResult(client.tokens().readAccessToken()));
}

TEST_F(SessionServiceTest, SignUpOfAnExistingAddressLooksLikeAPendingConfirmation)
{
    SessionClient client(service(), stores);
    AuthFlowController &flow = client.startedFlow();

    // The port takes the confirmation, display name, address and password in that order. All are
    // strings, so the compiler would not notice a swap.
    const AuthOperationResult existing = awaitResult(
        flow.signUp(QStringLiteral("another-pass-1"), QStringLiteral("旅人"), kDemoEmail, QStringLiteral("another-pass-1")));
    // Copied by value, because the second sign-up changes the state that flow.state() refers to.
    const AuthFlowPhase existingPhase = flow.state().phase;
    const AuthOperationResult fresh = awaitResult(flow.signUp(QStringLiteral("another-pass-1"), QStringLiteral("新岛民"),
                                                              QStringLiteral("new@vantrel.local"),
                                                              QStringLiteral("another-pass-1")));

    // Both calls must give the same result and phase. Any difference would tell a stranger whether
    // an address already has an account.
    EXPECT_TRUE(existing.success);
    EXPECT_TRUE(fresh.success);
    EXPECT_EQ(existingPhase, AuthFlowPhase::awaitingEmailVerification);
    EXPECT_EQ(flow.state().phase, AuthFlowPhase::awaitingEmailVerification);
    EXPECT_EQ(client.session().state().status, SessionStatus::noSession);
    const auto signUps = service().requests("POST", "/auth/v1/signup");
    ASSERT_EQ(signUps.size(), 2u);
    // Index 1 is the second sign-up, the one for the new address. Comparing the name also checks
    // that non-ASCII text arrives intact.
    EXPECT_EQ(signUps[1]["body"]["data"]["display_name"], "新岛民");
}

} // namespace

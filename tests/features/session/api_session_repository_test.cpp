// The session repository's epochs, persistence and provider sessions over in-memory collaborators.

#include "fake_session_repository.h"

#include "core/network/api_failure.h"
#include "core/storage/auth_token_storage.h"
#include "core/storage/auth_token_storage_exception.h"
#include "features/session/data/datasources/hosted_auth_remote_data_source.h"
#include "features/session/data/datasources/session_remote_data_source.h"
#include "features/session/data/repositories/api_session_repository.h"
#include "features/session/data/repositories/provider_session_ownership.h"
#include "support/async_wait.h"

#include <gtest/gtest.h>

using vantrel::test::awaitResult;

namespace {

// Both writes pass through gate(), while reads and the clear do not. With failWrites set a test
// can therefore still have its tokens cleared, which is what separates a failed save from a failed
// sign-out.
struct MemoryTokens final : AuthTokenStorage {
    std::optional<QString> access;
    std::optional<QString> refresh;
    bool failWrites = false;
    // Taken by the first write that reaches gate(); later writes run without waiting.
    std::optional<async::SharedFuture<void>> holdNextWrite;

    QCoro::Task<std::optional<QString>> readAccessToken() override { co_return access; }
    QCoro::Task<std::optional<QString>> readRefreshToken() override { co_return refresh; }
    QCoro::Task<void> saveAccessToken(QString token) override
    {
        co_await gate();
        access = token;
        // A bare access token replaces the whole session, so a refresh token from an earlier one
        // must not survive beside it.
        refresh.reset();
    }
    QCoro::Task<void> saveHostedSession(QString token, std::optional<QString> refreshToken) override
    {
        co_await gate();
        access = token;
        // An empty refreshToken erases the stored one. A caller that wants to keep the old value
        // has to pass it in again, because this store never merges.
        refresh = refreshToken;
    }
    QCoro::Task<void> clearAccessToken() override
    {
        access.reset();
        refresh.reset();
        co_return;
    }

private:
    QCoro::Task<void> gate()
    {
        // The hold is emptied before the wait begins. A second write that arrives while the first
        // is suspended thus finds nothing to wait for and can finish first.
        std::optional<async::SharedFuture<void>> held = std::exchange(holdNextWrite, std::nullopt);
        if (held) {
            co_await *held;
        }
        // Checked after the wait, so the flag counts as it stands when the write is released. The
        // throw comes before either field is assigned, leaving the stored tokens as they were.
        if (failWrites) {
            throw AuthTokenStorageException(QStringLiteral("saveHostedSession"));
        }
    }
};

// Password sign-in, sign-up and refresh all draw from grant(), so they share one call count, one
// token sequence and one scripted reply.
struct ScriptedHostedAuth final : HostedAuthRemoteDataSource {
    std::optional<async::SharedFuture<HostedAuthResultDto>> nextGrant;
    int grants = 0;
    QList<std::pair<QString, HostedAuthSignOutScope>> signOuts;
    int tokenSequence = 0;

    QCoro::Task<HostedAuthResultDto> grant()
    {
        ++grants;
        // A scripted reply serves a single call and returns before tokenSequence moves. If call
        // one is held and call two is not, call two gets "at-1" and grants is 2.
        std::optional<async::SharedFuture<HostedAuthResultDto>> held = std::exchange(nextGrant, std::nullopt);
        if (held) {
            co_return co_await *held;
        }
        ++tokenSequence;
        co_return HostedAuthResultDto{QStringLiteral("at-%1").arg(tokenSequence), QStringLiteral("rt-%1").arg(tokenSequence), false};
    }
    QCoro::Task<HostedAuthResultDto> signInWithPassword(QString, QString) override { return grant(); }
    QCoro::Task<HostedAuthResultDto> signUpWithPassword(QString, QString, QString) override { return grant(); }
    QCoro::Task<HostedAuthResultDto> refreshSession(QString) override { return grant(); }
    QCoro::Task<void> resendSignUpConfirmation(QString) override { co_return; }
    QCoro::Task<void> requestPasswordReset(QString) override { co_return; }
    QCoro::Task<void> updatePassword(QString, QString) override { co_return; }
    QCoro::Task<void> signOut(QString token, HostedAuthSignOutScope scope) override
    {
        // Token and scope are kept in call order, so a test can check which hosted session was
        // logged out and how many were.
        signOuts.append({token, scope});
        co_return;
    }
};

struct NullSessions final : SessionRemoteDataSource {
    int clears = 0;
    QCoro::Task<CurrentUserDto> getCurrentUser(Supplier) override { co_return CurrentUserDto{QStringLiteral("u1")}; }
    QCoro::Task<CurrentUserDto> updateCurrentUser(Supplier, std::optional<QString> avatar, QString name) override
    {
        CurrentUserDto dto{QStringLiteral("u1"), name, avatar};
        // The reply names an island the caller never sent, so a test can tell the caller's island
        // from one taken over from the reply.
        IslandSummary other;
        other.id = QStringLiteral("isl_other");
        dto.defaultIsland = other;
        co_return dto;
    }
    QCoro::Task<CurrentUserDto> setDefaultIsland(Supplier, QString) override { co_return CurrentUserDto{QStringLiteral("u1")}; }
    QCoro::Task<void> revokeAllSessions(QString) override { co_return; }
    QCoro::Task<DevLoginResponseDto> devLogin(QString) override { co_return DevLoginResponseDto{QStringLiteral("dev-token")}; }
    void clearInitialEntry() override { ++clears; }
};

// The fixture shares ownership of the fakes with the repository. A test can script them after
// SetUp() and inspect them once an operation has ended.
struct RepositoryTest : ::testing::Test {
    std::shared_ptr<MemoryTokens> tokens = std::make_shared<MemoryTokens>();
    std::shared_ptr<ScriptedHostedAuth> hosted = std::make_shared<ScriptedHostedAuth>();
    std::shared_ptr<NullSessions> sessions = std::make_shared<NullSessions>();
    std::shared_ptr<ApiSessionRepository> repository;

    void SetUp() override
    {
        ApiSessionRepository::Dependencies deps;
        deps.sessions = sessions;
        deps.tokens = tokens;
        deps.hostedAuth = hosted;
        repository = std::make_shared<ApiSessionRepository>(std::move(deps));
    }

    // Gives the ApiFailure's code, or a null string when the task succeeds, so an unexpected
    // success shows up as a mismatch with the expected code. Exceptions of other types pass
    // through and fail the test.
    static QString codeOf(QCoro::Task<void> task)
    {
        try {
            awaitResult(std::move(task));
        } catch (const ApiFailure &failure) {
            return failure.code();
        }
        return {};
    }
};

TEST_F(RepositoryTest, ASignInOvertakenByAnotherStoresOnlyTheNewerAndLogsTheOlderOut)
{
    async::SharedPromise<HostedAuthResultDto> firstGrant;
    hosted->nextGrant = firstGrant.future();
    // QCoro tasks start running when called, so this sign-in has already taken nextGrant and is
    // suspended on it before the second one begins.
    auto first = repository->hostedPasswordLogin(QStringLiteral("a@b.c"), QStringLiteral("pw"));
    awaitResult(repository->hostedPasswordLogin(QStringLiteral("b@b.c"), QStringLiteral("pw")));
    // The held first call did not advance the sequence, so the second sign-in received "at-1".
    EXPECT_EQ(tokens->access, QStringLiteral("at-1"));

    // The older grant arrives after the newer session is stored. Its token must neither overwrite
    // "at-1" nor stay alive at the provider, hence the sign-out checked below.
    firstGrant.resolve(HostedAuthResultDto{QStringLiteral("at-old"), QStringLiteral("rt-old"), false});
    EXPECT_EQ(codeOf(std::move(first)), QStringLiteral("AUTH_CONTEXT_CHANGED"));
    EXPECT_EQ(tokens->access, QStringLiteral("at-1"));
    // The older intent had tracked its hosted session; nobody adopted it, so it is logged out.
    ASSERT_EQ(hosted->signOuts.size(), 1);
    EXPECT_EQ(hosted->signOuts[0].first, QStringLiteral("at-old"));
    EXPECT_EQ(hosted->signOuts[0].second, HostedAuthSignOutScope::local);
    EXPECT_EQ(repository->providerSessions().adoptedToken(), QStringLiteral("at-1"));
    EXPECT_FALSE(repository->authState().inTransition());
}

TEST_F(RepositoryTest, AStorageFailureAfterIsolationLeavesNoSessionAndLogsTheHostedSessionOut)
{
    tokens->access = QStringLiteral("previous");
    tokens->failWrites = true;
    // The grant itself succeeds with "at-1"; only saving it fails. The storage exception reaches
    // the caller as an ApiFailure with its own code.
    EXPECT_EQ(codeOf(repository->hostedPasswordLogin(QStringLiteral("a@b.c"), QStringLiteral("pw"))),
              QStringLiteral("AUTH_TOKEN_STORAGE_UNAVAILABLE"));
    // The failing write leaves the fake's fields alone, so "previous" can only have gone through a
    // clear. The old session is dropped even though the new one could not be saved.
    EXPECT_FALSE(tokens->access);
    ASSERT_EQ(hosted->signOuts.size(), 1);
    EXPECT_EQ(hosted->signOuts[0].first, QStringLiteral("at-1"));
    EXPECT_EQ(hosted->signOuts[0].second, HostedAuthSignOutScope::local);
    EXPECT_FALSE(repository->authState().inTransition());

    // Its fingerprint is remembered: the same session can never be adopted later.
    hosted->nextGrant = async::SharedFuture<HostedAuthResultDto>::ready(HostedAuthResultDto{QStringLiteral("at-1"), {}, false});
    // Storage works again, so the refusal below comes from the remembered revocation and not from
    // a second failed write.
    tokens->failWrites = false;
    EXPECT_EQ(codeOf(repository->hostedPasswordLogin(QStringLiteral("a@b.c"), QStringLiteral("pw"))),
              QStringLiteral("HOSTED_PROVIDER_SESSION_REVOKED"));
}

TEST_F(RepositoryTest, ASignOutDuringARefreshLeavesNoTokens)
{
    tokens->access = QStringLiteral("expired");
    tokens->refresh = QStringLiteral("rt-0");
    async::SharedPromise<HostedAuthResultDto> grant;
    hosted->nextGrant = grant.future();
    std::function<void()> noCheck = [] {};
    // Both refreshes start while the grant is pending. The second joins the first instead of
    // spending the refresh token again, which the grant count of 1 confirms.
    auto refresh = repository->refreshHostedSessionForApi(noCheck);
    auto joined = repository->refreshHostedSessionForApi(noCheck);

    // The sign-out completes while the refresh still waits. The tokens delivered afterwards belong
    // to an ended session and must not be written back.
    awaitResult(repository->signOut());
    grant.resolve(HostedAuthResultDto{QStringLiteral("at-new"), QStringLiteral("rt-new"), false});

    // Tasks can only be moved, so the loop goes over pointers. Each caller must see the failure,
    // the joined one as well as the one that started the refresh.
    for (auto *task : {&refresh, &joined}) {
        try {
            (void)awaitResult(std::move(*task));
            ADD_FAILURE() << "the refresh should have failed";
        } catch (const ApiFailure &failure) {
            EXPECT_EQ(failure.code(), QStringLiteral("AUTH_CONTEXT_CHANGED"));
        }
    }
    EXPECT_EQ(hosted->grants, 1);
    EXPECT_FALSE(tokens->access);
    EXPECT_FALSE(tokens->refresh);
}

TEST_F(RepositoryTest, ARefreshWithoutANewRefreshTokenKeepsTheOldOne)
{
    tokens->access = QStringLiteral("expired");
    tokens->refresh = QStringLiteral("rt-0");
    // The reply carries no refresh token. As the store overwrites whatever it holds, "rt-0"
    // survives only if the repository hands it back with "at-9".
    hosted->nextGrant = async::SharedFuture<HostedAuthResultDto>::ready(HostedAuthResultDto{QStringLiteral("at-9"), {}, false});
    std::function<void()> noCheck = [] {};
    EXPECT_TRUE(awaitResult(repository->refreshHostedSessionForApi(noCheck)));
    EXPECT_EQ(tokens->access, QStringLiteral("at-9"));
    EXPECT_EQ(tokens->refresh, QStringLiteral("rt-0"));
}

TEST_F(RepositoryTest, TokenReadsDuringATransitionFailAndTheBeginHookClearsTheEntry)
{
    tokens->access = QStringLiteral("t");
    async::SharedPromise<HostedAuthResultDto> grant;
    hosted->nextGrant = grant.future();
    // The sign-in stays suspended on the grant, which keeps the transition open for the checks
    // that follow.
    auto signIn = repository->hostedPasswordLogin(QStringLiteral("a@b.c"), QStringLiteral("pw"));
    // Counted before the grant is resolved, so the entry is cleared when the transition begins,
    // not when it ends.
    EXPECT_EQ(sessions->clears, 1);
    try {
        (void)awaitResult(repository->readAccessToken());
        ADD_FAILURE();
    } catch (const ApiFailure &failure) {
        EXPECT_EQ(failure.code(), QStringLiteral("AUTH_CONTEXT_CHANGED"));
    }
    grant.resolve(HostedAuthResultDto{QStringLiteral("at-5"), {}, false});
    awaitResult(std::move(signIn));
    // The same read that failed a moment ago now works, because finishing the sign-in closed the
    // transition.
    EXPECT_EQ(awaitResult(repository->readAccessToken()), QStringLiteral("at-5"));
}

TEST_F(RepositoryTest, RevokeAllWithoutATokenStillClearsAndEndsTheTransition)
{
    // The store is empty, so there is nothing to revoke with. The early failure must still close
    // the transition, or later token reads would keep failing.
    EXPECT_EQ(codeOf(repository->revokeAllSessions()), QStringLiteral("NO_STORED_SESSION"));
    EXPECT_FALSE(repository->authState().inTransition());
    EXPECT_EQ(codeOf(repository->updateRecoveredPassword(QStringLiteral("password-1"))),
              QStringLiteral("RECOVERY_SESSION_MISSING"));
}

TEST_F(RepositoryTest, DisplayNameRulesAndTheKeptIsland)
{
    CurrentUser user{QStringLiteral("u1")};
    IslandSummary island;
    island.id = QStringLiteral("isl_mine");
    user.defaultIsland = island;
    tokens->access = QStringLiteral("t");
    // Three spaces are empty once trimmed, and 41 characters are one over the limit. Both give the
    // same code.
    for (const QString &name : {QStringLiteral("   "), QString(41, QLatin1Char('x'))}) {
        try {
            (void)awaitResult(repository->updateCurrentUser(std::nullopt, user, name));
            ADD_FAILURE();
        } catch (const ApiFailure &failure) {
            EXPECT_EQ(failure.code(), QStringLiteral("DISPLAY_NAME_INVALID"));
        }
    }
    // One space and 40 letters make 41 characters, yet the name is accepted as 40: trimming comes
    // before the length check.
    const CurrentUser updated =
        awaitResult(repository->updateCurrentUser(std::nullopt, user, QStringLiteral(" ") + QString(40, QLatin1Char('y'))));
    EXPECT_EQ(updated.displayName, QString(40, QLatin1Char('y')));
    // The remote reply named "isl_other", so this island comes from the user passed in.
    EXPECT_EQ(updated.defaultIsland->id, QStringLiteral("isl_mine"));
}

TEST(ProviderSessionOwnershipTest, TheThirtyThirdRevokedFingerprintPushesOutTheFirst)
{
    ProviderSessionOwnership ownership;
    // Tokens 0 to 32 are revoked in turn, one more than the 32 fingerprints that are kept. Only
    // "tok-0" is forgotten, and "tok-1" becomes the oldest remembered.
    for (int i = 0; i < 33; ++i) {
        const QString token = QStringLiteral("tok-%1").arg(i);
        ownership.track(token, 1);
        ASSERT_TRUE(ownership.beginRevokeIfOwned(token, 1));
        EXPECT_FALSE(ownership.beginRevokeIfOwned(token, 1)); // already being revoked
        ownership.finishRevoke(token, 1);
    }
    EXPECT_FALSE(ownership.wasRevoked(QStringLiteral("tok-0")));
    EXPECT_TRUE(ownership.wasRevoked(QStringLiteral("tok-1")));
    // A forgotten token can be tracked again, while a remembered one throws. The limit on memory
    // is thus also the limit on how long a revocation is enforced.
    EXPECT_NO_THROW(ownership.track(QStringLiteral("tok-0"), 2));
    EXPECT_THROW(ownership.track(QStringLiteral("tok-1"), 2), ApiFailure);
    // Pins the fingerprint's exact form, 64 lowercase hex characters, so a change of digest or
    // letter case fails here.
    EXPECT_EQ(ProviderSessionOwnership::fingerprint(QStringLiteral("abc")),
              QStringLiteral("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
}

} // namespace

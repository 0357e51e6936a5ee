/*
 * Tests a token store that answers from memory over a slower secure layer, on virtual time so that
 * operations overlap at chosen moments. Calls are started first and show() tells their state:
 * pending, a value, none, ok or a failure. Writes run one after another, and reads wait for the
 * writes queued before them. A result that needs the stores is there only after time has moved,
 * usually by settle(). restarted() reads the same stores without the memory.
 */
#include "core/storage/cached_auth_token_storage.h"

#include "base/async/virtual_scheduler.h"
#include "core/storage/secure_auth_token_storage.h"

#include "token_storage_test_support.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace std::chrono_literals;
using namespace token_test;
using fakes::StoreOp;
namespace keys = auth_token_keys;

namespace {

// Every store call takes 10 ms of virtual time, so that operations overlap.
class CachedAuthTokenStorageTest : public ::testing::Test {
protected:
    // The order of the members matters: the stores are built on the scheduler and the storage on
    // the stores, and destruction runs the other way.
    async::VirtualScheduler scheduler;
    std::shared_ptr<FakeSecureKeyValueStore> secure =
        std::make_shared<FakeSecureKeyValueStore>(scheduler, fakes::StoreDelays{10ms, 10ms, 10ms});
    std::shared_ptr<FakePreferencesStore> preferences =
        std::make_shared<FakePreferencesStore>(scheduler, fakes::StoreDelays{10ms, 10ms, 10ms});
    CachedAuthTokenStorage storage{std::make_shared<SecureAuthTokenStorage>(secure, preferences)};

    // A new two-layer store over the same stores, as after a restart.
    [[nodiscard]] CachedAuthTokenStorage restarted() const
    {
        // Its memory starts empty, so its answers show what the two stores hold.
        return CachedAuthTokenStorage(std::make_shared<SecureAuthTokenStorage>(secure, preferences));
    }
    void settle() { scheduler.runAll(); }
};

// An inner store whose reads are held until the test settles them.
class ScriptedInner final : public AuthTokenStorage {
public:
    QCoro::Task<std::optional<QString>> readAccessToken() override
    {
        // Counted before the suspension, so a read that is still held is already included.
        ++reads;
        co_return co_await pending.future();
    }
    QCoro::Task<std::optional<QString>> readRefreshToken() override { co_return std::nullopt; }
    QCoro::Task<void> saveAccessToken(QString) override { co_return; }
    QCoro::Task<void> saveHostedSession(QString, std::optional<QString>) override { co_return; }
    QCoro::Task<void> clearAccessToken() override { co_return; }

    int reads = 0;
    async::SharedPromise<std::optional<QString>> pending;
};

} // namespace

TEST_F(CachedAuthTokenStorageTest, ConcurrentReadsShareOneInnerRead)
{
    secure->seed(keys::accessToken, "a1");
    Read first = start(storage.readAccessToken());
    // Started before any time has passed, so it finds the first read still open and joins it. The
    // counts below show one tombstone read and one token read for both callers.
    Read second = start(storage.readAccessToken());
    settle();
    EXPECT_EQ(show(first), "a1");
    EXPECT_EQ(show(second), "a1");
    EXPECT_EQ(secure->count(StoreOp::Read, keys::accessToken), 1);
    EXPECT_EQ(preferences->count(StoreOp::Read, keys::logoutTombstone), 1);

    // No settle() follows: a read that went to the stores would show as pending here.
    Read cached = start(storage.readAccessToken());
    EXPECT_EQ(show(cached), "a1") << "served from memory at once";
    EXPECT_EQ(secure->count(StoreOp::Read), 1);
}

TEST_F(CachedAuthTokenStorageTest, AnInnerReadFailureReachesEveryCallerThatSharesIt)
{
    auto inner = std::make_shared<ScriptedInner>();
    CachedAuthTokenStorage cached(inner);
    Read first = start(cached.readAccessToken());
    Read second = start(cached.readAccessToken());
    EXPECT_EQ(inner->reads, 1);
    inner->pending.reject(std::make_exception_ptr(std::runtime_error("x")));
    EXPECT_EQ(show(first), "fails");
    EXPECT_EQ(show(second), "fails");

    // A settled promise cannot be used again, and the third read takes its future as it starts, so
    // the new promise has to be in place first.
    inner->pending = {};
    Read third = start(cached.readAccessToken());
    EXPECT_EQ(inner->reads, 2) << "a settled read is not shared any more";
    inner->pending.resolve(QString("a1"));
    EXPECT_EQ(show(third), "a1");
}

TEST_F(CachedAuthTokenStorageTest, NoneIsNotCached)
{
    Read first = start(storage.readAccessToken());
    settle();
    EXPECT_EQ(show(first), "none");
    // Seeding bypasses the cached store, which hears nothing of it. The token is found only
    // because an answer of none sends the next read to the stores again.
    secure->seed(keys::accessToken, "later");
    Read second = start(storage.readAccessToken());
    settle();
    EXPECT_EQ(show(second), "later");
}

TEST_F(CachedAuthTokenStorageTest, AReadInFlightWhenASaveStartsAnswersNoneNotTheOldToken)
{
    secure->seed(keys::accessToken, "old");
    Read inFlight = start(storage.readAccessToken());
    scheduler.advance(10ms); // the tombstone has been read; the secure read is under way
    Write save = start(storage.saveAccessToken("new"));
    settle();
    // The read began before the save, so what it fetched is out of date. It must be neither
    // returned nor kept in memory.
    EXPECT_EQ(show(inFlight), "none");
    EXPECT_EQ(show(save), "ok");

    const int secureReads = secure->count(StoreOp::Read);
    Read after = start(storage.readAccessToken());
    EXPECT_EQ(show(after), "new") << "the saved token is cached";
    EXPECT_EQ(secure->count(StoreOp::Read), secureReads);
}

TEST_F(CachedAuthTokenStorageTest, AReadWaitsForTheWritesQueuedBeforeIt)
{
    secure->seed(keys::accessToken, "old");
    Write save = start(storage.saveHostedSession("new", QString("r-new")));
    Read access = start(storage.readAccessToken());
    Read refresh = start(storage.readRefreshToken());
    // Five store calls' worth of time is not enough for the hosted save to end, so the read behind
    // it is still open.
    scheduler.advance(50ms);
    EXPECT_EQ(show(access), "pending");
    settle();
    EXPECT_EQ(show(save), "ok");
    EXPECT_EQ(show(access), "new");
    EXPECT_EQ(show(refresh), "r-new");
    EXPECT_EQ(secure->count(StoreOp::Read), 0) << "both answered from what was saved";
}

TEST_F(CachedAuthTokenStorageTest, WritesRunOneAtATimeAndAFailedWriteDoesNotStopTheNext)
{
    // Only one write fails, so the second save can succeed on the same key.
    secure->failNextWrite(keys::accessToken);
    Write first = start(storage.saveAccessToken("a1"));
    Write second = start(storage.saveAccessToken("a2"));
    // After 10 ms the first save has written its tombstone entry. If the saves ran side by side,
    // the count would already be two.
    scheduler.advance(10ms);
    EXPECT_EQ(preferences->count(StoreOp::Write, keys::logoutTombstone), 1) << "the second waits for the first";
    settle();
    EXPECT_EQ(show(first), "AuthTokenStorageException(saveAccessToken)");
    EXPECT_EQ(show(second), "ok");
    EXPECT_EQ(show(start(storage.readAccessToken())), "a2");
    EXPECT_EQ(preferences->count(StoreOp::Write, keys::logoutTombstone), 2);
}

TEST_F(CachedAuthTokenStorageTest, AFailedSaveLeavesBothReadsAnsweringNoneUntilALaterSaveSucceeds)
{
    Write good = start(storage.saveHostedSession("a1", QString("r1")));
    settle();
    ASSERT_EQ(show(good), "ok");
    EXPECT_EQ(show(start(storage.readAccessToken())), "a1");

    secure->failNextWrite(keys::accessToken);
    Write failed = start(storage.saveHostedSession("a2", QString("r2")));
    // The old a1 was in memory a moment ago, yet this read waits: starting a save withdraws the
    // cached token at once.
    EXPECT_EQ(show(start(storage.readAccessToken())), "pending");
    settle();
    EXPECT_EQ(show(failed), "AuthTokenStorageException(saveHostedSession)");

    // These reads answer without settle(), so the none comes from the blocked state in memory and
    // not from a store.
    Read access = start(storage.readAccessToken());
    Read refresh = start(storage.readRefreshToken());
    EXPECT_EQ(show(access), "none") << "never the stale a1";
    EXPECT_EQ(show(refresh), "none");
    // The temporary store is destroyed at the end of this statement while its read goes on, which
    // works because operations do not depend on the object that started them.
    Read afterRestart = start(restarted().readAccessToken());
    settle();
    EXPECT_EQ(show(afterRestart), "none");

    Write later = start(storage.saveAccessToken("a3"));
    settle();
    EXPECT_EQ(show(later), "ok");
    EXPECT_EQ(show(start(storage.readAccessToken())), "a3");
    // The new save carried no refresh token, so r1 from the first session must not come back with
    // it.
    EXPECT_EQ(show(start(storage.readRefreshToken())), "none");
}

TEST_F(CachedAuthTokenStorageTest, SaveAccessTokenAfterAHostedSessionMakesTheRefreshReadAnswerNone)
{
    // The results are not kept; the saves still run in this order, and the read queued behind them
    // sees the outcome of both.
    start(storage.saveHostedSession("a1", QString("r1")));
    start(storage.saveAccessToken("a2"));
    Read refresh = start(storage.readRefreshToken());
    settle();
    EXPECT_EQ(show(refresh), "none");
    Read fresh = start(restarted().readRefreshToken());
    settle();
    EXPECT_EQ(show(fresh), "none");
}

TEST_F(CachedAuthTokenStorageTest, AfterClearBothReadsAnswerNoneAtOnceAndAfterARestart)
{
    start(storage.saveHostedSession("a1", QString("r1")));
    settle();
    // From here no token can be deleted, so the logout has to hold through the tombstone alone.
    secure->failAlways(StoreOp::Remove);
    Write clear = start(storage.clearAccessToken());
    // Queued behind nothing, but reads are blocked from the call on.
    Read access = start(storage.readAccessToken());
    // 1 ms is shorter than a single store call, so the clear cannot have finished.
    scheduler.advance(1ms);
    EXPECT_EQ(show(access), "pending") << "it waits for the clear queued before it";
    settle();
    EXPECT_EQ(show(clear), "ok") << "the tombstone was written";
    EXPECT_EQ(show(access), "none");
    EXPECT_EQ(show(start(storage.readRefreshToken())), "none");
    EXPECT_TRUE(secure->contains(keys::accessToken)) << "the deletes failed";
    Read afterRestart = start(restarted().readAccessToken());
    settle();
    EXPECT_EQ(show(afterRestart), "none");
}

TEST_F(CachedAuthTokenStorageTest, ASupersededSaveDoesNotUnblockReads)
{
    Write save = start(storage.saveAccessToken("a1"));
    Write clear = start(storage.clearAccessToken());
    scheduler.advance(60ms); // the save is done, the clear is running
    EXPECT_EQ(show(save), "ok");
    // The save succeeded after the clear had been requested. If its success opened the reads
    // again, this one would return a1 in the middle of a logout.
    Read during = start(storage.readAccessToken());
    settle();
    EXPECT_EQ(show(clear), "ok");
    EXPECT_EQ(show(during), "none");
}

TEST_F(CachedAuthTokenStorageTest, AFailingPreferencesStoreMakesEveryReadAnswerNone)
{
    secure->seed(keys::accessToken, "a1");
    // The tombstone lives in this store. When it cannot be read, a logout cannot be ruled out, so
    // the reads answer none even though a1 is in the secure store, and no failure reaches the
    // caller.
    preferences->failAlways(StoreOp::Read);
    Read access = start(storage.readAccessToken());
    Read refresh = start(storage.readRefreshToken());
    settle();
    EXPECT_EQ(show(access), "none");
    EXPECT_EQ(show(refresh), "none");
}

TEST_F(CachedAuthTokenStorageTest, LegacyTokensMigrateThroughTheCachedStore)
{
    preferences->seed(keys::accessToken, "legacy");
    Read first = start(storage.readAccessToken());
    settle();
    EXPECT_EQ(show(first), "legacy");
    // The token has moved: it is written to the secure store and removed from the preferences, so
    // the restarted store finds it in its new place.
    EXPECT_EQ(secure->peek(keys::accessToken), QString("legacy"));
    EXPECT_FALSE(preferences->contains(keys::accessToken));
    Read afterRestart = start(restarted().readAccessToken());
    settle();
    EXPECT_EQ(show(afterRestart), "legacy");
}

TEST_F(CachedAuthTokenStorageTest, TheStoreMayGoAwayWhileOperationsRun)
{
    auto shortLived = std::make_unique<CachedAuthTokenStorage>(std::make_shared<SecureAuthTokenStorage>(secure, preferences));
    Write save = start(shortLived->saveAccessToken("a1"));
    Read read = start(shortLived->readAccessToken());
    // Both operations are still open, and the read waits behind the save. The state they share has
    // to be kept alive by the operations themselves, not by the store object.
    shortLived.reset();
    settle();
    EXPECT_EQ(show(save), "ok");
    EXPECT_EQ(show(read), "a1");
}

/*
 * Checks how SecureAuthTokenStorage keeps an access and a refresh token across two fake stores:
 * the tokens live in secure storage, while the sign-out tombstone and older legacy tokens live in
 * preferences. A set tombstone makes reads answer none, so a save sets it first and removes it
 * last, and a clear sets it and leaves it there. Tests seed the fakes or arm failures in them, run
 * an operation through start and compare the text from show. The fakes outlive a storage object,
 * which lets a second storage over the same pair stand for a restarted program.
 */
#include "core/storage/secure_auth_token_storage.h"

#include "base/async/virtual_scheduler.h"

#include "token_storage_test_support.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using namespace token_test;
using fakes::StoreOp;
namespace keys = auth_token_keys;

namespace {

class SecureAuthTokenStorageTest : public ::testing::Test {
protected:
    // Declared before storage because members are initialised in declaration order and storage
    // takes both pointers. Sharing them also lets a test inspect or break a store that the storage
    // is already using.
    std::shared_ptr<FakeSecureKeyValueStore> secure = std::make_shared<FakeSecureKeyValueStore>();
    std::shared_ptr<FakePreferencesStore> preferences = std::make_shared<FakePreferencesStore>();
    SecureAuthTokenStorage storage{secure, preferences};

    // A new store over the same files, as after a restart.
    [[nodiscard]] SecureAuthTokenStorage restarted() const { return SecureAuthTokenStorage(secure, preferences); }
};

} // namespace

TEST_F(SecureAuthTokenStorageTest, SaveAccessTokenStoresItAndClearsTheTombstone)
{
    EXPECT_EQ(show(start(storage.saveAccessToken("a1"))), "ok");
    // peek looks into the fake directly, so where the token went is checked apart from the
    // storage's own read path.
    EXPECT_EQ(secure->peek(keys::accessToken), QString("a1"));
    EXPECT_FALSE(preferences->contains(keys::logoutTombstone));
    EXPECT_EQ(show(start(storage.readAccessToken())), "a1");
    EXPECT_EQ(show(start(storage.readRefreshToken())), "none");
}

TEST_F(SecureAuthTokenStorageTest, SaveRunsItsStepsInOrderWithTheTombstoneFirstAndLast)
{
    // Each store operation takes 10 ms of virtual time, so six sequential steps need 60 ms, and
    // each advance finishes one step and lets the next begin. Counts taken between advances show
    // the order across both stores, which neither store's own call list could show.
    async::VirtualScheduler scheduler;
    auto slowSecure = std::make_shared<FakeSecureKeyValueStore>(scheduler, fakes::StoreDelays{10ms, 10ms, 10ms});
    auto slowPreferences = std::make_shared<FakePreferencesStore>(scheduler, fakes::StoreDelays{10ms, 10ms, 10ms});
    SecureAuthTokenStorage slow(slowSecure, slowPreferences);

    Write save = start(slow.saveHostedSession("a1", QString("r1")));
    std::vector<std::string> steps;
    // Encodes the counts as text, so 2p2s means two preferences calls and two secure calls so far.
    // A call is counted when it begins: the first snapshot, taken before time moves, is already
    // 1p0s.
    auto snapshot = [&] {
        steps.push_back(std::to_string(slowPreferences->calls().size()) + "p" +
                        std::to_string(slowSecure->calls().size()) + "s");
    };
    // Snapshots fall at 0, 10, 20, 30, 40 and 50 ms. The last advance reaches 60 ms and completes
    // the tombstone removal, after which the save is ready.
    for (int i = 0; i < 6; ++i) {
        snapshot();
        scheduler.advance(10ms);
    }
    EXPECT_EQ(show(save), "ok");
    // tombstone set; access write; refresh write; legacy access; legacy refresh; tombstone removed
    EXPECT_EQ(steps, (std::vector<std::string>{"1p0s", "1p1s", "1p2s", "2p2s", "3p2s", "4p2s"}));
    // The counts give only the order; the keys and operations below show which step each count
    // stands for.
    ASSERT_EQ(slowPreferences->calls().size(), 4u);
    EXPECT_EQ(slowPreferences->calls()[0].op, StoreOp::Write);
    EXPECT_EQ(slowPreferences->calls()[0].key, keys::logoutTombstone);
    EXPECT_EQ(slowPreferences->calls()[1].key, keys::accessToken);
    EXPECT_EQ(slowPreferences->calls()[2].key, keys::refreshToken);
    EXPECT_EQ(slowPreferences->calls()[3].op, StoreOp::Remove);
    EXPECT_EQ(slowPreferences->calls()[3].key, keys::logoutTombstone);
    EXPECT_EQ(slowSecure->calls()[0].key, keys::accessToken);
    EXPECT_EQ(slowSecure->calls()[1].key, keys::refreshToken);
    EXPECT_EQ(slowSecure->calls()[1].text, QString("r1"));
}

TEST_F(SecureAuthTokenStorageTest, HostedSessionKeepsBothTokensAndAnEmptyRefreshTokenRemovesTheStoredOne)
{
    EXPECT_EQ(show(start(storage.saveHostedSession("a1", QString("r1")))), "ok");
    EXPECT_EQ(show(start(storage.readAccessToken())), "a1");
    EXPECT_EQ(show(start(storage.readRefreshToken())), "r1");

    // An empty refresh token counts as no token: the stored r1 is deleted, not kept or replaced by
    // empty text.
    EXPECT_EQ(show(start(storage.saveHostedSession("a2", QString("")))), "ok");
    EXPECT_FALSE(secure->contains(keys::refreshToken));
    EXPECT_EQ(show(start(storage.readRefreshToken())), "none");

    // r3 is stored first so that the nullopt save has something to remove; the refresh token was
    // already gone at this point.
    EXPECT_EQ(show(start(storage.saveHostedSession("a3", QString("r3")))), "ok");
    EXPECT_EQ(show(start(storage.saveHostedSession("a4", std::nullopt))), "ok");
    EXPECT_EQ(show(start(storage.readRefreshToken())), "none");
}

TEST_F(SecureAuthTokenStorageTest, SaveAccessTokenAfterAHostedSessionRemovesTheRefreshToken)
{
    EXPECT_EQ(show(start(storage.saveHostedSession("a1", QString("r1")))), "ok");
    // Without the removal, r1 from the first session would remain beside a2.
    EXPECT_EQ(show(start(storage.saveAccessToken("a2"))), "ok");
    EXPECT_EQ(show(start(storage.readAccessToken())), "a2");
    EXPECT_EQ(show(start(storage.readRefreshToken())), "none");
}

TEST_F(SecureAuthTokenStorageTest, AFailedSecureWriteLeavesTheTombstoneSetAndTheStoreEmpty)
{
    EXPECT_EQ(show(start(storage.saveHostedSession("a1", QString("r1")))), "ok");
    // The write fails after the tombstone is set. The save then deletes both secure tokens, so a1
    // and r1 from the earlier save go too and there is no return to the previous session.
    secure->failNextWrite(keys::accessToken);
    EXPECT_EQ(show(start(storage.saveAccessToken("a2"))), "AuthTokenStorageException(saveAccessToken)");
    EXPECT_TRUE(tombstoneSet(*preferences));
    EXPECT_TRUE(secure->values().empty()) << "both secure tokens are deleted";
    EXPECT_EQ(show(start(storage.readAccessToken())), "none");
    EXPECT_EQ(show(start(restarted().readAccessToken())), "none");
    EXPECT_EQ(show(start(restarted().readRefreshToken())), "none");

    // The armed failure is used up, so this save runs through and lifts the tombstone again.
    EXPECT_EQ(show(start(storage.saveAccessToken("a3"))), "ok");
    EXPECT_EQ(show(start(storage.readAccessToken())), "a3");
}

TEST_F(SecureAuthTokenStorageTest, TheTombstoneStaysSetWhenTheTokensCannotBeDeletedEither)
{
    secure->seed(keys::accessToken, "old");
    // The access write succeeds and replaces old with a1, then the refresh write fails and the
    // clean-up cannot delete a1. Only the tombstone then keeps the half-saved session from being
    // read.
    secure->failNextWrite(keys::refreshToken);
    secure->failAlways(StoreOp::Remove);
    EXPECT_EQ(show(start(storage.saveHostedSession("a1", QString("r1")))),
              "AuthTokenStorageException(saveHostedSession)");
    EXPECT_TRUE(tombstoneSet(*preferences));
    EXPECT_EQ(secure->peek(keys::accessToken), QString("a1")) << "the delete failed; the tombstone hides it";
    EXPECT_EQ(show(start(restarted().readAccessToken())), "none");
    EXPECT_EQ(secure->count(StoreOp::Read), 0) << "a set tombstone answers without reading secure storage";
}

TEST_F(SecureAuthTokenStorageTest, EveryFailingStepFailsTheSaveAndHidesTheTokens)
{
    // Each case breaks one step of saveAccessToken, listed in running order. tombstoneAfter is
    // false only for the first, where the marker was never written; there the deletion of the
    // tokens alone has to make reads answer none.
    struct Case {
        const char *name;
        std::function<void(FakeSecureKeyValueStore &, FakePreferencesStore &)> inject;
        bool tombstoneAfter;
    };
    const std::vector<Case> cases{
        {"tombstone set", [](auto &, auto &p) { p.failNextWrite(keys::logoutTombstone); }, false},
        {"access write", [](auto &s, auto &) { s.failNextWrite(keys::accessToken); }, true},
        {"refresh delete", [](auto &s, auto &) { s.failNextRemove(keys::refreshToken); }, true},
        {"legacy access clear", [](auto &, auto &p) { p.failNextRemove(keys::accessToken); }, true},
        {"legacy refresh clear", [](auto &, auto &p) { p.failNextRemove(keys::refreshToken); }, true},
        {"tombstone remove", [](auto &, auto &p) { p.failNextRemove(keys::logoutTombstone); }, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto s = std::make_shared<FakeSecureKeyValueStore>();
        auto p = std::make_shared<FakePreferencesStore>();
        SecureAuthTokenStorage store(s, p);
        // An older token is present, so the empty store below proves a deletion even when the save
        // stops before it writes a token.
        s->seed(keys::accessToken, "old");
        c.inject(*s, *p);
        EXPECT_EQ(show(start(store.saveAccessToken("new"))), "AuthTokenStorageException(saveAccessToken)");
        EXPECT_EQ(tombstoneSet(*p), c.tombstoneAfter);
        EXPECT_TRUE(s->values().empty());
        EXPECT_EQ(show(start(store.readAccessToken())), "none");
    }
    // The loop cannot tell a token that was never written from one written and then deleted. The
    // fixture's stores have seen no writes yet, so the write count can.
    SecureAuthTokenStorage other(secure, preferences);
    preferences->failNextWrite(keys::logoutTombstone);
    EXPECT_EQ(secure->count(StoreOp::Write), 0);
    EXPECT_EQ(show(start(other.saveAccessToken("x"))), "AuthTokenStorageException(saveAccessToken)");
    EXPECT_EQ(secure->count(StoreOp::Write), 0) << "no token is written before the tombstone is set";
}

TEST_F(SecureAuthTokenStorageTest, ClearRemovesBothTokensAndLeavesTheTombstoneSet)
{
    EXPECT_EQ(show(start(storage.saveHostedSession("a1", QString("r1")))), "ok");
    // Seeded after the save, which would itself have removed a legacy token.
    preferences->seed(keys::accessToken, "legacy");
    EXPECT_EQ(show(start(storage.clearAccessToken())), "ok");
    EXPECT_TRUE(secure->values().empty());
    EXPECT_TRUE(tombstoneSet(*preferences));
    EXPECT_FALSE(preferences->contains(keys::accessToken));
    EXPECT_EQ(show(start(restarted().readAccessToken())), "none");
    EXPECT_EQ(show(start(restarted().readRefreshToken())), "none");
}

TEST_F(SecureAuthTokenStorageTest, ClearFailsOnlyWhenBothTheTombstoneAndTheDeletesFail)
{
    // Either a set tombstone or two successful deletes is enough to make reads answer none, so a
    // clear reports failure only when it has neither. If the tombstone write and the refresh
    // delete both fail, r1 is still stored with nothing to hide it.
    struct Case {
        const char *name;
        bool tombstoneFails;
        const char *failingDelete; // nullptr: none
        std::string expected;
    };
    const std::vector<Case> cases{
        {"nothing fails", false, nullptr, "ok"},
        {"tombstone fails", true, nullptr, "ok"},
        {"access delete fails", false, "access", "ok"},
        {"refresh delete fails", false, "refresh", "ok"},
        {"tombstone and access delete fail", true, "access", "AuthTokenStorageException(clearAccessToken)"},
        {"tombstone and refresh delete fail", true, "refresh", "AuthTokenStorageException(clearAccessToken)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto s = std::make_shared<FakeSecureKeyValueStore>();
        auto p = std::make_shared<FakePreferencesStore>();
        SecureAuthTokenStorage store(s, p);
        ASSERT_EQ(show(start(store.saveHostedSession("a1", QString("r1")))), "ok");
        if (c.tombstoneFails) {
            p->failNextWrite(keys::logoutTombstone);
        }
        if (c.failingDelete) {
            s->failNextRemove(QString(c.failingDelete) == "access" ? keys::accessToken : keys::refreshToken);
        }
        // Armed after the save, whose own removal of the legacy tokens and the tombstone would
        // otherwise fail.
        p->failAlways(StoreOp::Remove); // legacy clean-up failures are ignored
        EXPECT_EQ(show(start(store.clearAccessToken())), c.expected);
        if (c.expected == "ok") {
            // New storages over the same fakes, so the answers come from what is stored and not
            // from state in the instance that did the clear.
            EXPECT_EQ(show(start(SecureAuthTokenStorage(s, p).readAccessToken())), "none");
            EXPECT_EQ(show(start(SecureAuthTokenStorage(s, p).readRefreshToken())), "none");
        }
    }
}

TEST_F(SecureAuthTokenStorageTest, AFailedFirstDeleteSkipsTheSecond)
{
    EXPECT_EQ(show(start(storage.saveHostedSession("a1", QString("r1")))), "ok");
    // Drops the calls made by the save, so the count below covers the clear alone.
    secure->clearCalls();
    secure->failNextRemove(keys::accessToken);
    EXPECT_EQ(show(start(storage.clearAccessToken())), "ok");
    EXPECT_EQ(secure->count(StoreOp::Remove, keys::refreshToken), 0);
    EXPECT_EQ(show(start(storage.readRefreshToken())), "none") << "the tombstone hides the refresh token";
}

TEST_F(SecureAuthTokenStorageTest, AFailingPreferencesStoreMakesEveryReadAnswerNone)
{
    secure->seed(keys::accessToken, "a1");
    secure->seed(keys::refreshToken, "r1");
    // A tombstone that cannot be read is treated as set: both tokens are present, yet reads answer
    // none and do not touch secure storage.
    preferences->failAlways(StoreOp::Read);
    EXPECT_EQ(show(start(storage.readAccessToken())), "none");
    EXPECT_EQ(show(start(storage.readRefreshToken())), "none");
    EXPECT_EQ(secure->count(StoreOp::Read), 0);
    EXPECT_TRUE(start(storage.hasLogoutTombstone()).result());
}

TEST_F(SecureAuthTokenStorageTest, TheTombstoneIsOnlyUnsetWhenMissingOrFalse)
{
    secure->seed(keys::accessToken, "a1");
    EXPECT_FALSE(start(storage.hasLogoutTombstone()).result());
    preferences->seed(keys::logoutTombstone, false);
    EXPECT_EQ(show(start(storage.readAccessToken())), "a1");
    // Text is neither missing nor false, so it counts as set; an unexpected value hides the token
    // instead of exposing it.
    preferences->seed(keys::logoutTombstone, "yes");
    EXPECT_EQ(show(start(storage.readAccessToken())), "none");
}

TEST_F(SecureAuthTokenStorageTest, AFailedSecureReadAnswersNoneWithoutConsultingLegacyValues)
{
    preferences->seed(keys::accessToken, "legacy");
    secure->failNextRead(keys::accessToken);
    EXPECT_EQ(show(start(storage.readAccessToken())), "none");
    // A failed read is not the same as a missing value, and only a missing one leads on to the
    // legacy token. Otherwise an old legacy token could stand in for a secure one that exists but
    // could not be read.
    EXPECT_EQ(preferences->count(StoreOp::Read, keys::accessToken), 0);
    EXPECT_TRUE(preferences->contains(keys::accessToken));
}

TEST_F(SecureAuthTokenStorageTest, LegacyTokensMoveIntoSecureStorageOnTheFirstRead)
{
    preferences->seed(keys::accessToken, "legacy-a");
    preferences->seed(keys::refreshToken, "legacy-r");
    // The read finds no secure value, takes the legacy one, writes it to secure storage and
    // removes it from preferences before it answers.
    EXPECT_EQ(show(start(storage.readAccessToken())), "legacy-a");
    EXPECT_EQ(secure->peek(keys::accessToken), QString("legacy-a"));
    EXPECT_FALSE(preferences->contains(keys::accessToken));
    EXPECT_EQ(show(start(storage.readRefreshToken())), "legacy-r");
    EXPECT_FALSE(preferences->contains(keys::refreshToken));

    // Forgets the reads made by the migration, so a count of 0 shows that the restarted storage no
    // longer looks at the legacy key.
    preferences->clearCalls();
    EXPECT_EQ(show(start(restarted().readAccessToken())), "legacy-a");
    EXPECT_EQ(preferences->count(StoreOp::Read, keys::accessToken), 0) << "found in secure storage";
}

TEST_F(SecureAuthTokenStorageTest, AFailedMigrationAnswersNoneAndKeepsTheLegacyValue)
{
    preferences->seed(keys::accessToken, "legacy-a");
    secure->failNextWrite(keys::accessToken);
    EXPECT_EQ(show(start(storage.readAccessToken())), "none");
    EXPECT_TRUE(preferences->contains(keys::accessToken));
    EXPECT_EQ(show(start(storage.readAccessToken())), "legacy-a") << "the next read migrates it";

    // Here the later step fails: the token has to leave preferences before the read answers with
    // it, so a failed removal also gives none.
    preferences->seed(keys::refreshToken, "legacy-r");
    preferences->failNextRemove(keys::refreshToken);
    EXPECT_EQ(show(start(storage.readRefreshToken())), "none");
}

TEST_F(SecureAuthTokenStorageTest, EmptyOrNonTextLegacyValuesReadAsNone)
{
    preferences->seed(keys::accessToken, "");
    preferences->seed(keys::refreshToken, 42);
    EXPECT_EQ(show(start(storage.readAccessToken())), "none");
    EXPECT_EQ(show(start(storage.readRefreshToken())), "none");
    // Unusable values are not migrated either: neither the empty text nor the number 42 reaches
    // secure storage.
    EXPECT_TRUE(secure->values().empty());
    // A legacy read that fails ends as none too; an exception from the read would show as "fails".
    preferences->failNextRead(keys::accessToken);
    EXPECT_EQ(show(start(storage.readAccessToken())), "none");
}

TEST_F(SecureAuthTokenStorageTest, ASaveRemovesLegacyTokens)
{
    preferences->seed(keys::accessToken, "legacy-a");
    preferences->seed(keys::refreshToken, "legacy-r");
    // If legacy-r stayed, the next readRefreshToken would pick it up, since saveAccessToken leaves
    // no refresh token in secure storage.
    EXPECT_EQ(show(start(storage.saveAccessToken("a1"))), "ok");
    EXPECT_FALSE(preferences->contains(keys::accessToken));
    EXPECT_FALSE(preferences->contains(keys::refreshToken));
}

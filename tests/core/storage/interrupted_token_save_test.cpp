#include "core/storage/auth_token_keys.h"
#include "core/storage/auth_token_storage_provider.h"
#include "platform/json_file_preferences_store.h"
#include "platform/secure_key_value_store_provider.h"
#include "support/async_wait.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>

#include <csignal>

using vantrel::test::awaitResult;

namespace {

QCoro::Task<void> recordRevocation(std::shared_ptr<QStringList> revoked, QString accessToken)
{
    revoked->append(accessToken);
    co_return;
}

} // namespace

// A client killed with SIGKILL after writing the tokens but before clearing the sign-out marker:
// the next start must not leave a live session's tokens on disk.
TEST(InterruptedTokenSave, TheNextStartRemovesTheLeftoverTokensAndRevokesTheirSession)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    QProcess child;
    child.start(QCoreApplication::applicationDirPath() + QStringLiteral("/vantrel_interrupted_token_save"), {folder.path()});
    ASSERT_TRUE(child.waitForStarted(20000));
    ASSERT_TRUE(vantrel::test::waitUntil(
        [&] { return child.canReadLine() || child.state() == QProcess::NotRunning; }, 30000));
    ASSERT_EQ(child.readLine().trimmed(), "tokens-written") << child.readAllStandardError().toStdString();
    ::kill(static_cast<pid_t>(child.processId()), SIGKILL);
    ASSERT_TRUE(child.waitForFinished(20000));
    EXPECT_EQ(child.exitStatus(), QProcess::CrashExit);

    // What the killed process left: both tokens, hidden by the marker.
    const auto secure = createPlatformSecureKeyValueStore(folder.path());
    EXPECT_EQ(awaitResult(secure->read(auth_token_keys::accessToken)), QStringLiteral("access-killed"));
    const auto storage = createPersistentAuthTokenStorage(secure, std::make_shared<JsonFilePreferencesStore>(folder.path()));
    EXPECT_EQ(awaitResult(storage->readAccessToken()), std::nullopt);

    auto revoked = std::make_shared<QStringList>();
    awaitResult(discardLeftoverAuthSession(
        storage, [revoked](QString accessToken) { return recordRevocation(revoked, std::move(accessToken)); }));
    EXPECT_EQ(*revoked, QStringList{QStringLiteral("access-killed")});

    // Gone from disk, for this process and for the next one.
    const auto reopened = createPlatformSecureKeyValueStore(folder.path());
    EXPECT_EQ(awaitResult(reopened->read(auth_token_keys::accessToken)), std::nullopt);
    EXPECT_EQ(awaitResult(reopened->read(auth_token_keys::refreshToken)), std::nullopt);

    // A second start finds nothing to revoke, and a new sign-in is stored and read as usual.
    awaitResult(discardLeftoverAuthSession(
        storage, [revoked](QString accessToken) { return recordRevocation(revoked, std::move(accessToken)); }));
    EXPECT_EQ(revoked->size(), 1);
    awaitResult(storage->saveAccessToken(QStringLiteral("access-new")));
    EXPECT_EQ(awaitResult(storage->readAccessToken()), QStringLiteral("access-new"));
}

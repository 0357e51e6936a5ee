/*
 * Keeps the two tokens in the secure store and uses one flag in the preferences store to decide
 * whether they may be read. A save raises the flag, writes the tokens, removes the legacy copies
 * and only then drops the flag; sign-out raises it and leaves it. A read checks the flag, then the
 * secure store, and last the legacy entry, which it moves across. Leftover removal works the other
 * way round and acts only while the flag is set. The flows are free coroutines that take the
 * stores by value, so they do not depend on the object that started them.
 */
#include "core/storage/secure_auth_token_storage.h"

#include "base/async/outcome.h"
#include "base/log/safe_debug_log.h"
#include "core/storage/auth_token_keys.h"
#include "core/storage/auth_token_storage_exception.h"
#include "platform/preferences_store.h"
#include "platform/secure_key_value_store.h"

#include <array>

using Stores = SecureAuthTokenStorage::Stores;

namespace {

QCoro::Task<bool> readTombstone(Stores stores)
{
    const auto read = co_await async::attempt(stores.preferences->get(auth_token_keys::logoutTombstone));
    if (read.failed()) {
        safeDebugLog("auth-token-tombstone-read", read.error());
        co_return true;
    }
    // A stored null or 0 is neither missing nor equal to false, so it counts as a set tombstone.
    const std::optional<nlohmann::ordered_json> &flag = read.value();
    // Anything but a missing flag or an explicit false keeps the tokens hidden.
    co_return flag.has_value() && *flag != false;
}

QCoro::Task<std::optional<QString>> readLegacyToken(Stores stores, QString key)
{
    const auto read = co_await async::attempt(stores.preferences->get(key));
    if (read.failed()) {
        safeDebugLog("auth-token-legacy-read", read.error());
        co_return std::nullopt;
    }
    const std::optional<nlohmann::ordered_json> &value = read.value();
    // get<std::string>() throws on any other JSON type, so a value of the wrong type is treated as
    // no token.
    if (value && value->is_string()) {
        co_return QString::fromStdString(value->get<std::string>());
    }
    co_return std::nullopt;
}

QCoro::Task<void> migrateLegacyToken(Stores stores, QString key, QString token)
{
    // Write before remove, so that the token is in at least one store throughout. If the write
    // fails, the legacy entry stays for the next read to try again; if the remove fails, the next
    // read finds the token in secure storage.
    co_await stores.secure->write(key, token);
    co_await stores.preferences->remove(key);
}

QCoro::Task<std::optional<QString>> readAndMigrateLegacy(Stores stores, QString key)
{
    const auto secure = co_await async::attempt(stores.secure->read(key));
    if (secure.failed()) {
        // Legacy values are not consulted: they would shadow whatever secure storage holds.
        safeDebugLog("auth-token-secure-read", secure.error());
        co_return std::nullopt;
    }
    // Presence decides, not content: even an empty string in secure storage is returned and keeps
    // the legacy entry from being consulted.
    if (secure.value()) {
        co_return secure.value();
    }

    const std::optional<QString> legacy = co_await readLegacyToken(stores, key);
    if (!legacy || legacy->isEmpty()) {
        co_return std::nullopt;
    }
    const auto migrated = co_await async::attempt(migrateLegacyToken(stores, key, *legacy));
    // The legacy token is withheld until it has been moved completely, so a read whose migration
    // fails answers none.
    if (migrated.failed()) {
        safeDebugLog("auth-token-legacy-migration", migrated.error());
        co_return std::nullopt;
    }
    co_return legacy;
}

QCoro::Task<std::optional<QString>> readToken(Stores stores, QString key)
{
    const bool tombstone = co_await readTombstone(stores);
    if (tombstone) {
        co_return std::nullopt;
    }
    co_return co_await readAndMigrateLegacy(stores, key);
}

// Lets a failure through, unlike clearLegacyTokensSafely: a save must not go on to drop the
// tombstone while a legacy token remains.
QCoro::Task<void> clearLegacyTokens(Stores stores)
{
    co_await stores.preferences->remove(auth_token_keys::accessToken);
    co_await stores.preferences->remove(auth_token_keys::refreshToken);
}

QCoro::Task<void> clearLegacyTokensSafely(Stores stores)
{
    const std::array<QString, 2> keys{auth_token_keys::accessToken, auth_token_keys::refreshToken};
    for (const QString &key : keys) {
        // Each key has its own attempt, so a failure on the access token does not spare the
        // refresh token.
        const auto removed = co_await async::attempt(stores.preferences->remove(key));
        if (removed.failed()) {
            safeDebugLog("auth-token-legacy-clear", removed.error());
        }
    }
}

QCoro::Task<void> deleteSecureTokensSafely(Stores stores)
{
    const std::array<QString, 2> keys{auth_token_keys::accessToken, auth_token_keys::refreshToken};
    for (const QString &key : keys) {
        const auto removed = co_await async::attempt(stores.secure->remove(key));
        if (removed.failed()) {
            safeDebugLog("auth-token-secure-delete", removed.error());
        }
    }
}

// Tombstone first and last: until the last step has succeeded the store reads as empty.
QCoro::Task<void> writeTokens(Stores stores, QString accessToken, std::optional<QString> refreshToken)
{
    // If the process ends after the next line, a new access token may lie beside an old refresh
    // token; the flag keeps that mixed pair from being read. If setting the flag fails, no token
    // is written.
    co_await stores.preferences->set(auth_token_keys::logoutTombstone, true);
    co_await stores.secure->write(auth_token_keys::accessToken, accessToken);
    if (refreshToken && !refreshToken->isEmpty()) {
        co_await stores.secure->write(auth_token_keys::refreshToken, *refreshToken);
    } else {
        // Without this, the refresh token of an earlier session would survive next to the new
        // access token.
        co_await stores.secure->remove(auth_token_keys::refreshToken);
    }
    // Must come before the tombstone goes. After a save without a refresh token the secure entry
    // is missing, and a read would otherwise migrate an old legacy refresh token into the new
    // session.
    co_await clearLegacyTokens(stores);
    co_await stores.preferences->remove(auth_token_keys::logoutTombstone);
}

QCoro::Task<void> save(Stores stores, QString operation, QString accessToken, std::optional<QString> refreshToken)
{
    // The cause goes to the log only; the caller gets an exception that names the operation. A
    // failed save also deletes the tokens of the session stored before it, as far as the secure
    // store allows.
    const auto written = co_await async::attempt(writeTokens(stores, accessToken, refreshToken));
    if (written.failed()) {
        safeDebugLog("auth-token-" + operation, written.error());
        // The tombstone, when it was set, stays set: nothing half-written can be read.
        co_await deleteSecureTokensSafely(stores);
        throw AuthTokenStorageException(operation);
    }
}

// Stops at the first failure, so success tells clear() that both removes went through.
QCoro::Task<void> deleteSecureTokens(Stores stores)
{
    co_await stores.secure->remove(auth_token_keys::accessToken);
    co_await stores.secure->remove(auth_token_keys::refreshToken);
}

QCoro::Task<void> clear(Stores stores)
{
    // Set before the deletes, so that a sign-out cut short between the two steps still hides the
    // tokens. A failure here does not stop the deletes.
    const auto tombstone = co_await async::attempt(stores.preferences->set(auth_token_keys::logoutTombstone, true));
    if (tombstone.failed()) {
        safeDebugLog("auth-token-clear-tombstone", tombstone.error());
    }
    const auto deleted = co_await async::attempt(deleteSecureTokens(stores));
    if (deleted.failed()) {
        safeDebugLog("auth-token-clear-delete", deleted.error());
    }
    co_await clearLegacyTokensSafely(stores);
    // Either one is enough to make the tokens unreadable.
    if (tombstone.failed() && deleted.failed()) {
        throw AuthTokenStorageException(QStringLiteral("clearAccessToken"));
    }
}

QCoro::Task<std::optional<LeftoverAuthSession>> takeLeftover(Stores stores)
{
    const bool tombstone = co_await readTombstone(stores);
    if (!tombstone) {
        co_return std::nullopt;
    }
    auto accessRead = stores.secure->read(auth_token_keys::accessToken);
    const auto access = co_await async::attempt(std::move(accessRead));
    auto refreshRead = stores.secure->read(auth_token_keys::refreshToken);
    const auto refresh = co_await async::attempt(std::move(refreshRead));
    if (access.failed() || refresh.failed()) {
        safeDebugLog("auth-token-leftover-read", access.failed() ? access.error() : refresh.error());
    }
    const std::optional<QString> accessToken = access.succeeded() ? access.value() : std::nullopt;
    const std::optional<QString> refreshToken = refresh.succeeded() ? refresh.value() : std::nullopt;
    // Two successful reads that found nothing leave nothing to delete. If either read failed, an
    // entry may still be there, so the deletes run all the same.
    if (!accessToken && !refreshToken && access.succeeded() && refresh.succeeded()) {
        co_return std::nullopt;
    }
    // Whatever could be read, the entries go: the tombstone already says nobody may use them.
    co_await deleteSecureTokensSafely(stores);
    // A refresh token found alone is deleted like the rest but not handed over, since the result
    // is built around an access token.
    if (!accessToken || accessToken->isEmpty()) {
        co_return std::nullopt;
    }
    co_return LeftoverAuthSession{*accessToken, refreshToken};
}

} // namespace

SecureAuthTokenStorage::SecureAuthTokenStorage(std::shared_ptr<SecureKeyValueStore> secure,
                                               std::shared_ptr<PreferencesStore> preferences)
    : _stores{std::move(secure), std::move(preferences)}
{
}

QCoro::Task<std::optional<QString>> SecureAuthTokenStorage::readAccessToken()
{
    return readToken(_stores, auth_token_keys::accessToken);
}

QCoro::Task<std::optional<QString>> SecureAuthTokenStorage::readRefreshToken()
{
    return readToken(_stores, auth_token_keys::refreshToken);
}

QCoro::Task<void> SecureAuthTokenStorage::saveAccessToken(QString accessToken)
{
    return save(_stores, QStringLiteral("saveAccessToken"), std::move(accessToken), std::nullopt);
}

QCoro::Task<void> SecureAuthTokenStorage::saveHostedSession(QString accessToken, std::optional<QString> refreshToken)
{
    return save(_stores, QStringLiteral("saveHostedSession"), std::move(accessToken), std::move(refreshToken));
}

QCoro::Task<void> SecureAuthTokenStorage::clearAccessToken()
{
    return clear(_stores);
}

QCoro::Task<std::optional<LeftoverAuthSession>> SecureAuthTokenStorage::takeLeftoverSession()
{
    return takeLeftover(_stores);
}

QCoro::Task<bool> SecureAuthTokenStorage::hasLogoutTombstone()
{
    return readTombstone(_stores);
}

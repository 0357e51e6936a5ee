/*
 * Turns storage coroutines into short strings that tests can compare: start wraps a task in a
 * shared future, and the show overloads describe its state. Nothing here waits, so an operation
 * still in progress shows as pending.
 */
#pragma once

#include "base/async/shared_future.h"
#include "core/storage/auth_token_keys.h"
#include "core/storage/auth_token_storage_exception.h"

#include "support/fakes/fake_preferences_store.h"
#include "support/fakes/fake_secure_key_value_store.h"

#include <QString>

#include <optional>
#include <string>

namespace token_test {

using Read = async::SharedFuture<std::optional<QString>>;
using Write = async::SharedFuture<void>;

template <typename T>
async::SharedFuture<T> start(QCoro::Task<T> task)
{
    return async::SharedFuture<T>::fromTask(std::move(task));
}

// "a", "none", "pending" or "fails" — compact expectations for reads.
inline std::string show(const Read &read)
{
    if (!read.isReady()) {
        return "pending";
    }
    if (read.hasFailed()) {
        return "fails";
    }
    const std::optional<QString> &value = read.result();
    return value ? value->toStdString() : "none";
}

// "ok", "pending", "AuthTokenStorageException(<operation>)" or "other".
inline std::string show(const Write &write)
{
    if (!write.isReady()) {
        return "pending";
    }
    // result() rethrows a stored failure. The storage exception is caught ahead of the catch-all
    // to keep its text, which names the failed operation.
    try {
        write.result();
    } catch (const AuthTokenStorageException &error) {
        return error.what();
    } catch (...) {
        return "other";
    }
    return "ok";
}

// Only a stored JSON true counts; a missing value gives false.
inline bool tombstoneSet(const FakePreferencesStore &preferences)
{
    return preferences.peek(auth_token_keys::logoutTombstone) == nlohmann::ordered_json(true);
}

} // namespace token_test

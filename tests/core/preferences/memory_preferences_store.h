/*
 * Keeps preferences in a hash and completes each operation without suspending, so awaitReady can
 * take the result at once. Tests fill values directly and set a flag to make one kind of operation
 * throw.
 */
#pragma once

#include "platform/preferences_store.h"

#include <QHash>
#include <QSet>

#include <stdexcept>

// An in-memory preferences store whose operations complete at once; chosen operations fail.
class MemoryPreferencesStore final : public PreferencesStore {
public:
    QHash<QString, nlohmann::ordered_json> values;
    bool failGet = false;
    bool failSet = false;
    bool failRemove = false;
    int removals = 0;

    QCoro::Task<std::optional<nlohmann::ordered_json>> get(QString key) override
    {
        // Thrown inside the coroutine, so the task carries the exception to whoever awaits it.
        if (failGet) {
            throw std::runtime_error("get failed");
        }
        const auto found = values.constFind(key);
        co_return found == values.cend() ? std::nullopt : std::optional<nlohmann::ordered_json>(*found);
    }

    QCoro::Task<void> set(QString key, nlohmann::ordered_json value) override
    {
        if (failSet) {
            throw std::runtime_error("set failed");
        }
        values.insert(key, std::move(value));
        co_return;
    }

    QCoro::Task<void> remove(QString key) override
    {
        // Counted before the failure check, so failed attempts and removals of absent keys count
        // too.
        ++removals;
        if (failRemove) {
            throw std::runtime_error("remove failed");
        }
        values.remove(key);
        co_return;
    }
};

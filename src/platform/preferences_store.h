#pragma once

#include <QString>

#include "shared/json/json.h"
#include <qcoro/qcorotask.h>

#include <optional>
#include <utility>
#include <vector>

// The asynchronous store of local preferences: JSON values by key, kept in one file that is
// replaced atomically. Every operation may fail by throwing.
class PreferencesStore {
public:
    virtual ~PreferencesStore() = default;

    virtual QCoro::Task<std::optional<nlohmann::ordered_json>> get(QString key) = 0;
    virtual QCoro::Task<void> set(QString key, nlohmann::ordered_json value) = 0;
    virtual QCoro::Task<void> remove(QString key) = 0;

    // Sets several keys as one change where the store can (the file store: one replacement of
    // the file, so that all of them land or none); otherwise one after the other, stopping at the
    // first failure.
    virtual QCoro::Task<void> setTogether(std::vector<std::pair<QString, nlohmann::ordered_json>> values)
    {
        for (auto &[key, value] : values) {
            co_await set(std::move(key), std::move(value));
        }
    }
};

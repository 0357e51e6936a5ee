#pragma once

#include <QString>

#include "shared/json/json.h"
#include <qcoro/qcorotask.h>

#include <optional>

// The asynchronous store of local preferences: JSON values by key, kept in one file that is
// replaced atomically. Every operation may fail by throwing.
class PreferencesStore {
public:
    virtual ~PreferencesStore() = default;

    virtual QCoro::Task<std::optional<nlohmann::ordered_json>> get(QString key) = 0;
    virtual QCoro::Task<void> set(QString key, nlohmann::ordered_json value) = 0;
    virtual QCoro::Task<void> remove(QString key) = 0;
};

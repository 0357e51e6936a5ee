#pragma once

// The AI provider key slots of GET /ops/ai/keys, their strict reader, and the body of a key
// write. The full key is never part of a read: the service sends a masked form only. A typed key
// lives in a KeyEditValue just long enough to be put into the one write body that sends it.

#include "features/ops/domain/models/ops_precise_time.h"
#include "shared/json/json.h"

#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

struct OpsKeyItem {
    QString scope; // the last segment of the write path
    QString label;
    QString source; // "managed": set in the console and stored encrypted; else the deployment's
    bool enabled = false;
    bool configured = false;
    bool applied = false;
    std::int64_t revision = 0;
    std::optional<QString> masked;
    std::optional<OpsPreciseTime> updatedAt;

    [[nodiscard]] static OpsKeyItem read(const Json &json);
    friend bool operator==(const OpsKeyItem &, const OpsKeyItem &) = default;
};

struct OpsKeyCatalog {
    QList<OpsKeyItem> items;
    bool storageReady = false;
    OpsPreciseTime serverTime;
    QList<Json> changes; // objects as received

    [[nodiscard]] static OpsKeyCatalog read(const Json &json);
};

struct KeyEditValue {
    QString apiKey; // trimmed
    QString reason; // trimmed
};

// A new operation id for every key write: a random version-4 UUID (36 characters).
[[nodiscard]] QString newOpsKeyOperation();

// The body of a replacement (with `replacement`: enabled, the key and its reason) or of a toggle
// (the opposite of the slot's state with the fixed reason).
[[nodiscard]] Json opsKeyWriteBody(const OpsKeyItem &item, const std::optional<KeyEditValue> &replacement,
                                   const QString &operationId);

// A received value as plain text: texts as they are, numbers in decimal, true/false, null,
// "[a, b]" and "{key: value, ...}".
[[nodiscard]] QString opsKeyPlainText(const Json &value);

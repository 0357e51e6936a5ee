#pragma once

#include "shared/json/json.h"

#include <QDateTime>
#include <QList>

// The last three connect attempts, each {"startedAt", "events": [{"stage", "ms"}]} with at most
// 40 events, oldest first.
class VoiceConnectionLog final {
public:
    static constexpr int kAttempts = 3;
    static constexpr int kEvents = 40;

    void begin(const QDateTime &startedAt);
    // Appends to the newest attempt; nothing while the log is empty.
    void record(const char *stage, qint64 elapsedMs);
    // Deep copies the receiver may change freely.
    [[nodiscard]] QList<Json> copy() const;
    [[nodiscard]] bool isEmpty() const { return _attempts.isEmpty(); }

private:
    QList<Json> _attempts;
};

#pragma once

#include <QDateTime>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

// Remembers until when the recommendation of one release is snoozed. Never fails outward.
class ClientUpdateSnoozeStore {
public:
    virtual ~ClientUpdateSnoozeStore() = default;
    // The stored time (UTC) when it belongs to this release key, else nothing.
    [[nodiscard]] virtual QCoro::Task<std::optional<QDateTime>> readUntil(QString releaseKey) = 0;
    // Replaces any earlier snooze.
    [[nodiscard]] virtual QCoro::Task<void> saveUntil(QString releaseKey, QDateTime until) = 0;
};

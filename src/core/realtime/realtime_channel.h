#pragma once

#include <QString>

// A realtime channel by name. The service itself works on plain names; consumers build them here.
struct RealtimeChannel {
    QString name;

    [[nodiscard]] static RealtimeChannel island(const QString &islandId) { return {QStringLiteral("island:") + islandId}; }
    [[nodiscard]] static RealtimeChannel user(const QString &userId) { return {QStringLiteral("user:") + userId}; }

    friend bool operator==(const RealtimeChannel &, const RealtimeChannel &) = default;
};

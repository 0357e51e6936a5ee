#pragma once

#include "features/island_presence/domain/island_co_presence_state.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QtGlobal>

#include <chrono>
#include <optional>

// 32-bit FNV-1a over the UTF-16 code units of the text (not its UTF-8 bytes).
[[nodiscard]] quint32 coPresenceFnv1a(const QString &text);

// Where an avatar stands when the service gave no position: the same point for the same user on
// the same island on every client, on a disc of radius 0.06 around (0.5, 0.68).
[[nodiscard]] IslandCoPresencePoint stableIslandCoPresenceSpawn(const QString &islandId, const QString &userId);

// Where the own avatar wanders next when left alone, and how long it waits in between.
class IslandCoPresenceIdlePolicy final {
public:
    [[nodiscard]] static IslandCoPresencePoint target(const QString &islandId, const IslandCoPresencePoint &anchor,
                                                      qint64 step, const QString &userId);
    // 15 to 25 whole seconds.
    [[nodiscard]] static std::chrono::milliseconds repeatDelay(const QString &islandId, qint64 step,
                                                               const QString &userId);
};

// Who counts as speaking, from a stream of voice levels: at once from 0.18, on the second
// consecutive sample from 0.08, and until 350 ms after falling below 0.08.
class IslandCoPresenceSpeakingTracker final {
public:
    static constexpr double kLoudLevel = 0.18;
    static constexpr double kModerateLevel = 0.08;
    static constexpr std::chrono::milliseconds kHangOver{350};

    // `levels` in the order given; true when someone started speaking.
    bool ingest(const QList<std::pair<QString, double>> &levels, const QDateTime &now);
    // True when someone stopped speaking.
    bool expire(const QDateTime &now);
    [[nodiscard]] std::optional<QDateTime> nextExpiryAt() const;
    [[nodiscard]] QSet<QString> speakingUserIds() const;
    // Whether anyone was speaking; forgets everything.
    bool clear();

private:
    struct Entry {
        QString userId;
        bool speaking = false;
        int moderateCount = 0;
        std::optional<QDateTime> silentSince;
    };
    QList<Entry> _entries; // insertion order
};

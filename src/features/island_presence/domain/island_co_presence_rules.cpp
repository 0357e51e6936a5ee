/*
 * Holds the pure rules for where avatars appear, how idle ones wander and who counts as speaking.
 * Places and delays come from hashes of ids and a step number instead of random numbers, so equal
 * inputs give equal results without any exchange. The speaking tracker is the stateful part:
 * ingest() starts speakers and notes when they fall quiet, and expire() ends them later.
 */
#include "features/island_presence/domain/island_co_presence_rules.h"

#include <algorithm>
#include <cmath>
#include <numbers>

quint32 coPresenceFnv1a(const QString &text)
{
    quint32 hash = 0x811C9DC5u;
    // Each UTF-16 unit is mixed in whole, not byte by byte, so results differ from a byte-wise
    // FNV-1a for the same text. The multiplication wraps at 32 bits by design of the hash.
    for (const QChar unit : text) {
        hash ^= unit.unicode();
        hash *= 16777619u;
    }
    return hash;
}

IslandCoPresencePoint stableIslandCoPresenceSpawn(const QString &islandId, const QString &userId)
{
    // The null character keeps the pairs (ab, c) and (a, bc) from hashing alike.
    const quint32 hash = coPresenceFnv1a(islandId + QChar(u'\0') + userId);
    const double angle = static_cast<double>((hash >> 16) & 0xFFFFu) / 65535.0 * 2.0 * std::numbers::pi;
    // The high half of the hash picks the angle and the low half the distance. The square root
    // spreads points evenly over the disc instead of crowding its centre. With a radius of at most
    // 0.06, x stays within 0.44 to 0.56 and y within 0.62 to 0.74, so no clamp is needed.
    const double radius = std::sqrt(static_cast<double>(hash & 0xFFFFu) / 65535.0) * 0.06;
    return {0.5 + std::cos(angle) * radius, 0.68 + std::sin(angle) * radius};
}

IslandCoPresencePoint IslandCoPresenceIdlePolicy::target(const QString &islandId,
                                                         const IslandCoPresencePoint &anchor, qint64 step,
                                                         const QString &userId)
{
    const QString prefix = islandId + u':' + userId + u':' + QString::number(step);
    const double ha = coPresenceFnv1a(prefix + QStringLiteral(":angle"));
    const double hr = coPresenceFnv1a(prefix + QStringLiteral(":radius"));
    const double angle = ha / 4294967295.0 * 2.0 * std::numbers::pi;
    // The distance from the anchor lies between 0.025 and 0.08, so an avatar visibly moves but
    // stays near. An anchor close to an edge can be overshot, hence the clamps: 0.97 + 0.08
    // becomes 1.0.
    const double radius = 0.025 + hr / 4294967295.0 * 0.055;
    return {std::clamp(anchor.x + std::cos(angle) * radius, 0.0, 1.0),
            std::clamp(anchor.y + std::sin(angle) * radius, 0.0, 1.0)};
}

std::chrono::milliseconds IslandCoPresenceIdlePolicy::repeatDelay(const QString &islandId, qint64 step,
                                                                  const QString &userId)
{
    const quint32 hash =
        coPresenceFnv1a(islandId + u':' + userId + u':' + QString::number(step) + QStringLiteral(":delay"));
    // The remainder runs from 0 to 10, which gives whole delays of 15 to 25 seconds.
    return std::chrono::seconds(15 + hash % 11);
}

bool IslandCoPresenceSpeakingTracker::ingest(const QList<std::pair<QString, double>> &levels, const QDateTime &now)
{
    // When a user is listed twice the last level wins. A tracked user who is not listed counts as
    // silent.
    QHash<QString, double> levelByUser;
    for (const auto &[userId, level] : levels) {
        levelByUser.insert(userId, level);
    }
    for (const auto &entry : levels) {
        const bool known = std::any_of(_entries.cbegin(), _entries.cend(),
                                       [&](const Entry &e) { return e.userId == entry.first; });
        if (!known) {
            _entries.append(Entry{entry.first});
        }
    }
    bool started = false;
    for (Entry &entry : _entries) {
        double level = levelByUser.value(entry.userId, 0.0);
        // NaN is handled first because clamp would pass it through.
        level = std::isnan(level) ? 0.0 : std::clamp(level, 0.0, 1.0);
        if (level >= kLoudLevel) {
            entry.moderateCount = 0;
            entry.silentSince.reset();
            if (!entry.speaking) {
                entry.speaking = true;
                started = true;
            }
        } else if (level >= kModerateLevel) {
            entry.silentSince.reset();
            // A moderate level must come in two calls without a quiet one between them, while a
            // loud level starts speech at once.
            if (!entry.speaking && ++entry.moderateCount >= 2) {
                entry.speaking = true;
                started = true;
            }
        } else {
            entry.moderateCount = 0;
            // Only the first quiet call sets the time, so further silence does not postpone the
            // end.
            if (entry.speaking && !entry.silentSince) {
                entry.silentSince = now;
            }
        }
    }
    return started;
}

bool IslandCoPresenceSpeakingTracker::expire(const QDateTime &now)
{
    bool changed = false;
    for (Entry &entry : _entries) {
        // The limit is inclusive, so a call made exactly at nextExpiryAt() ends that speaker.
        if (entry.speaking && entry.silentSince && entry.silentSince->msecsTo(now) >= kHangOver.count()) {
            entry.speaking = false;
            entry.silentSince.reset();
            changed = true;
        }
    }
    // An entry with one moderate call behind it is kept, or its count would be lost before the
    // second.
    _entries.removeIf([](const Entry &entry) { return !entry.speaking && entry.moderateCount == 0; });
    return changed;
}

// Empty when no speaker has fallen quiet, in which case there is nothing to wait for.
std::optional<QDateTime> IslandCoPresenceSpeakingTracker::nextExpiryAt() const
{
    std::optional<QDateTime> earliest;
    for (const Entry &entry : _entries) {
        if (entry.speaking && entry.silentSince) {
            const QDateTime at = entry.silentSince->addMSecs(kHangOver.count());
            if (!earliest || at < *earliest) {
                earliest = at;
            }
        }
    }
    return earliest;
}

QSet<QString> IslandCoPresenceSpeakingTracker::speakingUserIds() const
{
    QSet<QString> result;
    for (const Entry &entry : _entries) {
        if (entry.speaking) {
            result.insert(entry.userId);
        }
    }
    return result;
}

bool IslandCoPresenceSpeakingTracker::clear()
{
    // Read before the entries are dropped, so the result tells whether the set of speakers
    // changed.
    const bool anySpeaking =
        std::any_of(_entries.cbegin(), _entries.cend(), [](const Entry &entry) { return entry.speaking; });
    _entries.clear();
    return anySpeaking;
}

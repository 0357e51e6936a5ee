#pragma once

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QtGlobal>

#include <optional>

// An avatar position in normalised scene coordinates (0..1 on both axes).
struct IslandCoPresencePoint {
    double x = 0;
    double y = 0;

    friend bool operator==(const IslandCoPresencePoint &, const IslandCoPresencePoint &) = default;
};

// Both coordinates finite and within 0..1 inclusive.
[[nodiscard]] bool isValidCoPresencePoint(const IslandCoPresencePoint &point);

enum class IslandCoPresenceMemberStatus { online, offline };

// One person present on the island. The user id and display name never change.
struct IslandCoPresenceMember {
    QString userId;
    QString displayName;
    IslandCoPresenceMemberStatus status = IslandCoPresenceMemberStatus::online;
    QDateTime updatedAt;
    std::optional<IslandCoPresencePoint> position;

    [[nodiscard]] IslandCoPresenceMember withPosition(std::optional<IslandCoPresencePoint> value,
                                                      QDateTime at) const
    {
        IslandCoPresenceMember copy = *this;
        copy.position = value;
        copy.updatedAt = std::move(at);
        return copy;
    }

    friend bool operator==(const IslandCoPresenceMember &, const IslandCoPresenceMember &) = default;
};

// The members present, keyed by user id, in insertion order (a snapshot's order, then additions).
class IslandCoPresenceMembers final {
public:
    [[nodiscard]] const IslandCoPresenceMember *find(const QString &userId) const;
    // Replaces the entry of that user in place, or appends it.
    void put(const IslandCoPresenceMember &member);
    // Whether it was present.
    bool remove(const QString &userId);

    [[nodiscard]] qsizetype size() const { return _members.size(); }
    [[nodiscard]] bool isEmpty() const { return _members.isEmpty(); }
    [[nodiscard]] const QList<IslandCoPresenceMember> &values() const { return _members; }
    [[nodiscard]] auto begin() const { return _members.cbegin(); }
    [[nodiscard]] auto end() const { return _members.cend(); }

    friend bool operator==(const IslandCoPresenceMembers &a, const IslandCoPresenceMembers &b)
    {
        return a._members == b._members;
    }

private:
    QList<IslandCoPresenceMember> _members;
    QHash<QString, qsizetype> _indexByUserId;
};

enum class IslandCoPresenceStatus { stopped, connecting, online, offline, failed };

[[nodiscard]] QString toString(IslandCoPresenceStatus status);

// The live session as the island home draws it.
struct IslandCoPresenceState {
    IslandCoPresenceStatus status = IslandCoPresenceStatus::stopped;
    std::optional<QString> islandId;
    std::optional<QString> selfUserId;
    IslandCoPresenceMembers membersByUserId;
    bool canControl = false;
    qint64 controlRevision = 0;
    bool visibleToPeers = false;
    qint64 snapshotRevision = 0;
    qint64 movementRevision = 0;
    std::optional<QString> failureCode;

    [[nodiscard]] static IslandCoPresenceState stopped() { return {}; }

    // The island home offers a retry (a new start) exactly for these codes.
    [[nodiscard]] bool canRetryConnection() const
    {
        return failureCode == QLatin1String("SESSION_NOT_JOINED") ||
               failureCode == QLatin1String("SESSION_CONNECT_FAILED");
    }
};

#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

// One entry of an island's activity feed: a server-written sentence about something that happened.
struct IslandActivity final {
    QString id;
    QString islandId;
    QString type; // the server's activity type, shown as it is
    QString summary;
    QDateTime createdAt;

    friend bool operator==(const IslandActivity &, const IslandActivity &) = default;
};

struct IslandActivityList final {
    QList<IslandActivity> activities; // in server order
};

/*
 * Port calls are turned into lines of text in one shared log, which a test reads and empties with
 * take(). Traffic the other way starts only in deliver(), which passes a message straight to
 * publish().
 */
#pragma once

// An island-session transport that records what the controller asks of it and delivers the
// messages a test hands it.

#include "features/island_presence/domain/island_session_transport.h"

#include <QString>
#include <QStringList>

#include <utility>

class FakeIslandSessionTransport final : public IslandSessionTransport {
public:
    quint64 connect(const QString &token, const QString &) override
    {
        calls << QStringLiteral("connect ") + token;
        return ++generation;
    }
    // The flag is written as a number: joining "a" visibly logs "join a 1".
    void join(const QString &id, bool visible) override { calls << QStringLiteral("join %1 %2").arg(id).arg(visible); }
    void leave(const QString &id) override { calls << QStringLiteral("leave ") + id; }
    void move(const IslandCoPresencePoint &p) override { calls << QStringLiteral("move %1 %2").arg(p.x).arg(p.y); }
    void setVisibility(bool visible) override { calls << QStringLiteral("visibility %1").arg(visible); }
    void disconnect() override
    {
        // Moves on here too, so the number connect() returned stops being current: connect gives
        // 1, disconnect makes it 2, the next connect gives 3.
        ++generation;
        calls << QStringLiteral("disconnect");
    }
    void dispose() override { calls << QStringLiteral("dispose"); }

    void deliver(const IslandSessionTransportMessage &message) { publish(message); }
    QStringList take() { return std::exchange(calls, {}); }

    quint64 generation = 0;
    QStringList calls;
};

#pragma once

#include "base/async/listener_list.h"
#include "features/island_presence/domain/island_co_presence_state.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QtGlobal>

#include <variant>

// What the island-session transport reports. Every message names the connection generation of
// the socket that produced it.
struct IslandSessionTransportConnected {
    quint64 transportGeneration = 0;
};
struct IslandSessionTransportDisconnected {
    quint64 transportGeneration = 0;
};
struct IslandSessionTransportFailure {
    quint64 transportGeneration = 0;
    QString code;
};
struct IslandSessionTransportSnapshot {
    quint64 transportGeneration = 0;
    QString islandId;
    QList<IslandCoPresenceMember> members; // wire order
    bool canControl = false;
    qint64 controlRevision = 0;
};
struct IslandSessionTransportMemberUpdated {
    quint64 transportGeneration = 0;
    QString islandId;
    IslandCoPresenceMember member;
};
struct IslandSessionTransportAvatarMoved {
    quint64 transportGeneration = 0;
    QString islandId;
    QString userId;
    IslandCoPresencePoint position;
    QDateTime occurredAt;
};
struct IslandSessionTransportControlUpdated {
    quint64 transportGeneration = 0;
    QString islandId;
    bool canControl = false;
    qint64 controlRevision = 0;
};

using IslandSessionTransportMessage =
    std::variant<IslandSessionTransportConnected, IslandSessionTransportDisconnected, IslandSessionTransportFailure,
                 IslandSessionTransportSnapshot, IslandSessionTransportMemberUpdated,
                 IslandSessionTransportAvatarMoved, IslandSessionTransportControlUpdated>;

[[nodiscard]] quint64 transportGenerationOf(const IslandSessionTransportMessage &message);

// The co-presence channel as the controller sees it. Messages go to every listener,
// synchronously, in the order the socket delivered them.
class IslandSessionTransport {
public:
    using Listener = std::function<void(const IslandSessionTransportMessage &)>;

    IslandSessionTransport() = default;
    virtual ~IslandSessionTransport() = default;
    IslandSessionTransport(const IslandSessionTransport &) = delete;
    IslandSessionTransport &operator=(const IslandSessionTransport &) = delete;

    [[nodiscard]] async::Subscription listen(Listener listener) { return _listeners.add(std::move(listener)); }

    // Opens a new socket for the token on the WebSocket origin; returns its generation. Throws
    // StateError after dispose().
    virtual quint64 connect(const QString &token, const QString &webSocketOrigin) = 0;
    // Plain emits on the current socket; nothing without one.
    virtual void join(const QString &islandId, bool visible) = 0;
    virtual void leave(const QString &islandId) = 0;
    virtual void move(const IslandCoPresencePoint &point) = 0;
    virtual void setVisibility(bool visible) = 0;
    // Ends the current socket and invalidates its generation.
    virtual void disconnect() = 0;
    // Final: ends the socket and stops all messages.
    virtual void dispose() = 0;

protected:
    void publish(const IslandSessionTransportMessage &message) { _listeners.notify(message); }

private:
    async::ListenerList<const IslandSessionTransportMessage &> _listeners{"island-session-transport-listener"};
};

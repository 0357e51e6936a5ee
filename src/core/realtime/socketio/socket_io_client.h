#pragma once

#include "core/realtime/socketio/socket_io_options.h"

#include <QHash>
#include <QObject>
#include <QUrl>

namespace async {
class Scheduler;
}

namespace socketio {

class SocketIoManager;
class SocketIoSocket;

// Hands out namespace sockets, sharing one connection per server origin the way the reference
// client does: a second socket for a namespace that is still registered gets a connection of its
// own, so that disposing a socket (which drops its registration) lets the next one share again.
class SocketIoClient final : public QObject {
    Q_OBJECT
public:
    explicit SocketIoClient(async::Scheduler &scheduler, QObject *parent = nullptr);
    ~SocketIoClient() override;

    // `namespaceUrl` is the origin followed by the namespace ("ws://host:port/realtime"). The
    // socket is not connected yet.
    SocketIoSocket *socket(const QUrl &namespaceUrl, const SocketIoOptions &options);

    // Closes the socket for good, drops its listeners and its namespace registration (when that
    // still refers to it), and frees a connection nothing else uses.
    void dispose(SocketIoSocket *socket);

    [[nodiscard]] int managerCount() const;

private:
    async::Scheduler &_scheduler;
    QHash<QString, SocketIoManager *> _shared;
};

} // namespace socketio

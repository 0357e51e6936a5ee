/*
 * Hands out namespace sockets and decides which connection manager carries each. `socket` reduces
 * the URL to an origin key and a namespace, picks or creates a manager, and asks it for the
 * socket. `dispose` closes and unregisters the socket, then frees the manager once no socket is
 * left on it.
 */
#include "core/realtime/socketio/socket_io_client.h"

#include "core/realtime/socketio/socket_io_manager.h"
#include "core/realtime/socketio/socket_io_socket.h"

namespace socketio {
namespace {

// Evens out scheme aliases, host case and default ports so that equal servers share a key: https
// without a port and wss with port 443 match.
QString originKey(const QUrl &url, const QString &enginePath)
{
    const QString scheme = url.scheme().toLower();
    const bool secure = scheme == QLatin1String("https") || scheme == QLatin1String("wss");
    const int port = url.port(secure ? 443 : 80);
    return (secure ? QStringLiteral("wss://") : QStringLiteral("ws://")) + url.host().toLower() + QLatin1Char(':') +
           QString::number(port) + enginePath;
}

QString namespaceOf(const QUrl &url)
{
    QString path = url.path();
    while (path.size() > 1 && path.endsWith(QLatin1Char('/'))) {
        path.chop(1);
    }
    return path.isEmpty() ? QStringLiteral("/") : path;
}

} // namespace

SocketIoClient::SocketIoClient(async::Scheduler &scheduler, QObject *parent) : QObject(parent), _scheduler(scheduler) {}

SocketIoClient::~SocketIoClient() = default;

SocketIoSocket *SocketIoClient::socket(const QUrl &namespaceUrl, const SocketIoOptions &options)
{
    const QString key = originKey(namespaceUrl, options.path);
    const QString nsp = namespaceOf(namespaceUrl);
    QUrl origin = namespaceUrl;
    origin.setPath({});
    origin.setQuery(QString());
    origin.setFragment({});

    SocketIoManager *manager = _shared.value(key);
    const bool sameNamespace = manager && manager->hasSocket(nsp);
    // A manager made here stays out of `_shared`, so later calls do not find it.
    if (options.forceNew || sameNamespace) {
        manager = new SocketIoManager(origin, options, _scheduler, this);
    } else if (!manager) {
        manager = new SocketIoManager(origin, options, _scheduler, this);
        _shared.insert(key, manager);
    }
    // A reused manager keeps the options it was created with; only the auth values are passed per
    // socket.
    SocketIoSocket *socket = manager->socket(nsp, options.auth);
    socket->setAuthSource(options.authSource);
    return socket;
}

void SocketIoClient::dispose(SocketIoSocket *socket)
{
    if (!socket) {
        return;
    }
    SocketIoManager &manager = socket->manager();
    socket->disconnectFromNamespace();
    // This is QObject's `disconnect`, which drops the signal connections; the namespace was left
    // just before.
    socket->disconnect();
    manager.forget(socket->nsp(), socket);
    socket->deleteLater();
    if (!manager.hasSockets()) {
        // Searched by pointer, so disposing an unshared manager leaves the entry of another one
        // under the same key alone.
        for (auto it = _shared.begin(); it != _shared.end(); ++it) {
            if (it.value() == &manager) {
                _shared.erase(it);
                break;
            }
        }
        manager.deleteLater();
    }
}

int SocketIoClient::managerCount() const
{
    return static_cast<int>(findChildren<SocketIoManager *>(QString(), Qt::FindDirectChildrenOnly).size());
}

} // namespace socketio

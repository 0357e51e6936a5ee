// Event round trips through our socket.io client against the local service's "echo" namespace
// (served with --test): "echo" is acknowledged with its arguments, "bounce" comes back as
// "bounced". One event in flight at a time, so the figure is round trips per second.
//
//   vantrel_socketio_bench <port> [round trips, default 2000]
//
// Loopback only; gives up after 30 s.

#include "base/async/qt_scheduler.h"
#include "core/realtime/socketio/socket_io_client.h"
#include "core/realtime/socketio/socket_io_socket.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QUrl>

#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotask.h>

#include <cstdio>
#include <cstdlib>

using namespace std::chrono_literals;

namespace {

QCoro::Task<void> run(socketio::SocketIoSocket *socket, int count, int *status)
{
    if (!socket->isConnected()) {
        co_await qCoro(socket, &socketio::SocketIoSocket::connected);
    }
    const socketio::Json payload = socketio::Json::array({{{"seq", 0}, {"text", "汀澜屿"}}});

    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < count; ++i) {
        (void)co_await socket->emitWithAck(QStringLiteral("echo"), payload, 5000ms);
    }
    const double ackSeconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;

    int received = 0;
    QObject::connect(socket, &socketio::SocketIoSocket::eventReceived, socket,
                     [&received](const QString &event, const socketio::Json &) {
                         if (event == QLatin1String("bounced")) {
                             ++received;
                         }
                     });
    clock.restart();
    for (int i = 0; i < count; ++i) {
        socket->emitEvent(QStringLiteral("bounce"), payload);
        const int wanted = i + 1;
        while (received < wanted) {
            co_await qCoro(socket, &socketio::SocketIoSocket::eventReceived);
        }
    }
    const double bounceSeconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;

    std::printf("ours: %d echo acks %.0f/s, %d bounces %.0f/s\n", count, count / ackSeconds, count,
                count / bounceSeconds);
    *status = 0;
    QCoreApplication::quit();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: vantrel_socketio_bench <port> [round trips]\n");
        return 2;
    }
    const int port = std::atoi(argv[1]);
    const int count = argc > 2 ? std::max(1, std::atoi(argv[2])) : 2000;

    async::QtScheduler scheduler;
    socketio::SocketIoClient client(scheduler);
    QUrl url;
    url.setScheme(QStringLiteral("ws"));
    url.setHost(QStringLiteral("127.0.0.1"));
    url.setPort(port);
    url.setPath(QStringLiteral("/echo"));
    socketio::SocketIoOptions options;
    options.reconnection = false;
    socketio::SocketIoSocket *socket = client.socket(url, options);
    socket->connectToNamespace();

    int status = 1;
    QTimer::singleShot(30s, &app, [] {
        std::fprintf(stderr, "ours: gave up after 30 s\n");
        QCoreApplication::exit(1);
    });
    auto task = run(socket, count, &status);
    const int loop = app.exec();
    client.dispose(socket);
    return loop != 0 ? loop : status;
}

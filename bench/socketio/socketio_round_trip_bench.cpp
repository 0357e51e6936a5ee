// Event round trips through our socket.io client against the local service's "echo" namespace
// (served with --test): "echo" is acknowledged with its arguments, "bounce" comes back as
// "bounced". After `warm-up` acknowledged emits and as many bounces (which the reference run
// does too), it measures acknowledgements with one emit in flight and with 32 in flight, and
// bounces with one in flight. One line of results: "ours acks1=<n/s> acks32=<n/s> bounces1=<n/s>".
//
//   vantrel_socketio_bench <port> [round trips, default 2000] [warm-up, default 500]
//
// Loopback only; gives up after 60 s.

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
#include <vector>

using namespace std::chrono_literals;

namespace {

constexpr int kInFlight = 32;

QCoro::Task<void> acknowledged(socketio::SocketIoSocket *socket, int count, socketio::Json payload)
{
    for (int i = 0; i < count; ++i) {
        (void)co_await socket->emitWithAck(QStringLiteral("echo"), payload, 5000ms);
    }
}

QCoro::Task<void> bounced(socketio::SocketIoSocket *socket, int count, socketio::Json payload)
{
    int received = 0;
    const auto connection = QObject::connect(socket, &socketio::SocketIoSocket::eventReceived, socket,
                                             [&received](const QString &event, const socketio::Json &) {
                                                 if (event == QLatin1String("bounced")) {
                                                     ++received;
                                                 }
                                             });
    for (int i = 0; i < count; ++i) {
        socket->emitEvent(QStringLiteral("bounce"), payload);
        while (received < i + 1) {
            co_await qCoro(socket, &socketio::SocketIoSocket::eventReceived);
        }
    }
    QObject::disconnect(connection);
}

// `count` acknowledged emits, kInFlight at a time.
QCoro::Task<void> acknowledgedConcurrently(socketio::SocketIoSocket *socket, int count, socketio::Json payload)
{
    std::vector<QCoro::Task<void>> workers;
    for (int k = 0; k < kInFlight; ++k) {
        const int share = count / kInFlight + (k < count % kInFlight ? 1 : 0);
        workers.push_back(acknowledged(socket, share, payload));
    }
    for (auto &worker : workers) {
        co_await std::move(worker);
    }
}

double perSecond(int count, const QElapsedTimer &clock)
{
    return count / (static_cast<double>(clock.nsecsElapsed()) / 1e9);
}

QCoro::Task<void> run(socketio::SocketIoSocket *socket, int count, int warmUp, int *status)
{
    if (!socket->isConnected()) {
        co_await qCoro(socket, &socketio::SocketIoSocket::connected);
    }
    const socketio::Json payload = socketio::Json::array({{{"seq", 0}, {"text", "汀澜屿"}}});

    co_await acknowledged(socket, warmUp, payload);
    co_await bounced(socket, warmUp, payload);

    QElapsedTimer clock;
    clock.start();
    co_await acknowledged(socket, count, payload);
    const double acks1 = perSecond(count, clock);

    clock.restart();
    co_await acknowledgedConcurrently(socket, count, payload);
    const double acks32 = perSecond(count, clock);

    clock.restart();
    co_await bounced(socket, count, payload);
    const double bounces1 = perSecond(count, clock);

    std::printf("ours acks1=%.0f acks32=%.0f bounces1=%.0f\n", acks1, acks32, bounces1);
    std::fflush(stdout);
    *status = 0;
    QCoreApplication::quit();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: vantrel_socketio_bench <port> [round trips] [warm-up]\n");
        return 2;
    }
    const int port = std::atoi(argv[1]);
    const int count = argc > 2 ? std::max(kInFlight, std::atoi(argv[2])) : 2000;
    const int warmUp = argc > 3 ? std::max(0, std::atoi(argv[3])) : 500;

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
    QTimer::singleShot(60s, &app, [] {
        std::fprintf(stderr, "ours: gave up after 60 s\n");
        QCoreApplication::exit(1);
    });
    auto task = run(socket, count, warmUp, &status);
    const int loop = app.exec();
    client.dispose(socket);
    return loop != 0 ? loop : status;
}

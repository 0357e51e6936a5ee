// Event round trips through our socket.io client against the local service's "echo" namespace
// (served with --test): "echo" is acknowledged with its arguments, "bounce" comes back as
// "bounced". After `warm-up` acknowledged emits and as many bounces (which the reference run
// does too), it measures acknowledgements with one emit in flight and with 32 in flight, and
// bounces with one in flight. One line of results: "ours acks1=<n/s> acks32=<n/s> bounces1=<n/s>",
// then for each the CPU microseconds per round trip of this process ("cpu_acks1=...") and, with
// VANTREL_BENCH_SERVER_PID naming the service's process, of the service ("srv_acks1=...": where
// the service is busy for the whole of each round trip, it is what bounds the figure).
//
//   vantrel_socketio_bench <port> [round trips, default 2000] [warm-up, default 500]
//
// Loopback only; gives up after 60 s.

#include "base/async/qt_scheduler.h"
#include "base/async/shared_future.h"
#include "core/realtime/socketio/socket_io_client.h"
#include "core/realtime/socketio/socket_io_socket.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QUrl>

#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotask.h>

#include <QFile>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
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

// Each "bounced" sends the next "bounce" from the signal itself, as the client's own listeners hear
// events (a direct connection): awaiting the signal with qCoro would resume through a queued
// connection, a posted event and a wake-up of the event loop per bounce, which no listener of the
// client pays.
QCoro::Task<void> bounced(socketio::SocketIoSocket *socket, int count, socketio::Json payload)
{
    if (count <= 0) {
        co_return;
    }
    auto done = std::make_shared<async::SharedPromise<void>>();
    int received = 0;
    const auto connection = QObject::connect(socket, &socketio::SocketIoSocket::eventReceived, socket,
                                             [&received, count, socket, payload, done](const QString &event,
                                                                                      const socketio::Json &) {
                                                 if (event != QLatin1String("bounced") || received >= count) {
                                                     return;
                                                 }
                                                 if (++received < count) {
                                                     socket->emitEvent(QStringLiteral("bounce"), payload);
                                                 } else {
                                                     done->resolve();
                                                 }
                                             });
    socket->emitEvent(QStringLiteral("bounce"), payload);
    co_await done->future();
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

// CPU microseconds of this process so far.
double ownCpuUs()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e6 + double(now.tv_nsec) / 1e3;
}

// CPU microseconds of the service's process so far (its user and system ticks), 0 without one.
double serverCpuUs()
{
    const char *pid = std::getenv("VANTREL_BENCH_SERVER_PID");
    if (!pid) {
        return 0;
    }
    QFile stat(QStringLiteral("/proc/%1/stat").arg(QString::fromLatin1(pid)));
    if (!stat.open(QIODevice::ReadOnly)) {
        return 0;
    }
    const QByteArray text = stat.readAll();
    // Fields after the command's closing parenthesis: state is the 3rd, utime the 14th, stime the 15th.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13) {
        return 0;
    }
    return double(fields.at(11).toLongLong() + fields.at(12).toLongLong()) * 1e6 / double(sysconf(_SC_CLK_TCK));
}

struct Phase {
    double perSecond = 0;
    double cpuUs = 0;
    double serverUs = 0;
};

QCoro::Task<void> run(socketio::SocketIoSocket *socket, int count, int warmUp, int *status)
{
    if (!socket->isConnected()) {
        co_await qCoro(socket, &socketio::SocketIoSocket::connected);
    }
    const socketio::Json payload = socketio::Json::array({{{"seq", 0}, {"text", "汀澜屿"}}});

    co_await acknowledged(socket, warmUp, payload);
    co_await bounced(socket, warmUp, payload);

    QElapsedTimer clock;
    Phase phases[3];
    for (int n = 0; n < 3; ++n) {
        const double cpu = ownCpuUs();
        const double server = serverCpuUs();
        clock.restart();
        if (n == 0) {
            co_await acknowledged(socket, count, payload);
        } else if (n == 1) {
            co_await acknowledgedConcurrently(socket, count, payload);
        } else {
            co_await bounced(socket, count, payload);
        }
        phases[n] = {perSecond(count, clock), (ownCpuUs() - cpu) / count, (serverCpuUs() - server) / count};
    }
    std::printf("ours acks1=%.0f acks32=%.0f bounces1=%.0f cpu_acks1=%.1f cpu_acks32=%.1f cpu_bounces1=%.1f "
                "srv_acks1=%.1f srv_acks32=%.1f srv_bounces1=%.1f\n",
                phases[0].perSecond, phases[1].perSecond, phases[2].perSecond, phases[0].cpuUs, phases[1].cpuUs,
                phases[2].cpuUs, phases[0].serverUs, phases[1].serverUs, phases[2].serverUs);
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

// Remote avatar moves through the island-session transport (payload decoding included) and the
// co-presence controller: 50 members, each moving at 10 Hz with its own phase, over virtual
// island time. Reports the process CPU time per second of island time and the island-time delay
// from a move's arrival to the state change that shows it, beside a reference run of the same
// stream that applies (and announces) every move on arrival, as a controller without batching
// would.
//
//   vantrel_copresence_bench [island seconds, default 120] [members, default 50]
//
// One line per run: "<name> cpu_ms_per_island_s=<x> changes_per_island_s=<n> delay_ms_mean=<x>
// delay_ms_max=<x>".

#include "base/async/virtual_scheduler.h"
#include "core/realtime/socketio/socket_io_options.h"
#include "features/island_presence/controllers/island_co_presence_controller.h"
#include "features/island_presence/data/island_session_decoder.h"
#include "features/island_presence/data/socket_io_island_session_transport.h"
#include "shared/json/json.h"

#include <QCoreApplication>
#include <QHash>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace {

double cpuMillis()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
}

const std::string island = "isl_bench";

// The socket seam with handlers the bench fires itself.
struct BenchPeer final : IslandSessionSocketPeer {
    explicit BenchPeer(QHash<QString, Handler> *handlers) : handlers(handlers) {}
    void connect() override {}
    void on(const QString &event, Handler handler) override { handlers->insert(event, std::move(handler)); }
    void send(const QString &, const Json &) override {}
    [[nodiscard]] bool active() const override { return true; }
    void dispose() override {}
    QHash<QString, Handler> *handlers;
};

std::string userId(int i)
{
    return "usr_bench_" + std::to_string(i);
}

// The wire text of one move of member `i` at `tick`, parsed as the socket would deliver it.
Json movePayload(int i, int tick, const std::string &occurredAt)
{
    const double phase = 0.01 * ((i * 7 + tick) % 100);
    return Json{{"islandId", island},
                {"userId", userId(i)},
                {"position", {{"x", phase}, {"y", 1.0 - phase}}},
                {"occurredAt", occurredAt}};
}

std::string isoAt(qint64 msSinceEpoch)
{
    return QDateTime::fromMSecsSinceEpoch(msSinceEpoch, Qt::UTC).toString(Qt::ISODateWithMs).toStdString();
}

struct Result {
    double cpuMs = 0;
    qint64 changes = 0;
    double delaySum = 0;
    qint64 delayCount = 0;
    double delayMax = 0;
};

void print(const char *name, const Result &r, int seconds)
{
    std::printf("%s cpu_ms_per_island_s=%.3f changes_per_island_s=%.1f delay_ms_mean=%.2f delay_ms_max=%.0f\n", name,
                r.cpuMs / seconds, static_cast<double>(r.changes) / seconds,
                r.delayCount ? r.delaySum / static_cast<double>(r.delayCount) : 0.0, r.delayMax);
}

// Arrivals: member i's k-th move arrives at k*100 + (i*2 % 100) ms of island time.
template <typename Deliver>
void scheduleArrivals(async::VirtualScheduler &scheduler, std::vector<async::ScopedTimer> &timers, int seconds,
                      int members, qint64 wallStart, Deliver deliver)
{
    for (int tick = 0; tick < seconds * 10; ++tick) {
        for (int i = 0; i < members; ++i) {
            const qint64 at = tick * 100 + (i * 2) % 100;
            timers.push_back(scheduler.after(std::chrono::milliseconds(at), [=] { deliver(i, tick, isoAt(wallStart + at)); }));
        }
    }
}

Result runController(int seconds, int members)
{
    async::VirtualScheduler scheduler;
    const qint64 wallStart = scheduler.wallNowMs();
    QHash<QString, IslandSessionSocketPeer::Handler> handlers;
    auto transport = std::make_shared<SocketIoIslandSessionTransport>(
        ClientIdentity{}, [&handlers](const QUrl &, const socketio::SocketIoOptions &) {
            return std::make_unique<BenchPeer>(&handlers);
        });
    IslandCoPresenceController controller(
        []() -> QCoro::Task<std::optional<QString>> { co_return QStringLiteral("tok"); }, transport,
        QStringLiteral("ws://bench"), scheduler);
    auto started = controller.start(QString::fromStdString(island), QStringLiteral("usr_self"));
    scheduler.runMicrotasks();
    handlers.value(QStringLiteral("connect"))(Json());
    Json snapshot{{"islandId", island}, {"members", Json::array()}, {"self", {{"canControl", true}, {"controlRevision", 1}}}};
    snapshot["members"].push_back({{"userId", "usr_self"}, {"displayName", "me"}, {"status", "online"},
                                   {"updatedAt", isoAt(wallStart - 1000)}, {"position", {{"x", 0.5}, {"y", 0.5}}}});
    for (int i = 0; i < members; ++i) {
        snapshot["members"].push_back({{"userId", userId(i)}, {"displayName", "member"}, {"status", "online"},
                                       {"updatedAt", isoAt(wallStart - 1000)}, {"position", nullptr}});
    }
    handlers.value(QStringLiteral("session.snapshot"))(snapshot);

    Result result;
    std::vector<qint64> arrivals; // island times of the moves not shown yet
    QObject::connect(&controller, &IslandCoPresenceController::changed, &controller, [&] {
        ++result.changes;
        const qint64 now = scheduler.monotonicNow().count();
        for (const qint64 at : arrivals) {
            const double delay = static_cast<double>(now - at);
            result.delaySum += delay;
            result.delayMax = std::max(result.delayMax, delay);
            ++result.delayCount;
        }
        arrivals.clear();
    });
    const auto moved = handlers.value(QStringLiteral("avatar.moved"));
    std::vector<async::ScopedTimer> timers;
    scheduleArrivals(scheduler, timers, seconds, members, wallStart, [&](int i, int tick, const std::string &at) {
        arrivals.push_back(scheduler.monotonicNow().count());
        moved(movePayload(i, tick, at));
    });
    result.changes = 0;
    const double begin = cpuMillis();
    scheduler.advance(std::chrono::seconds(seconds) + 100ms);
    result.cpuMs = cpuMillis() - begin;
    return result;
}

// The same stream decoded and applied on arrival: one state copy and one notification per move.
Result runReference(int seconds, int members)
{
    async::VirtualScheduler scheduler;
    const qint64 wallStart = scheduler.wallNowMs();
    IslandCoPresenceState state;
    for (int i = 0; i < members; ++i) {
        state.membersByUserId.put({QString::fromStdString(userId(i)), QStringLiteral("member"),
                                   IslandCoPresenceMemberStatus::online,
                                   QDateTime::fromMSecsSinceEpoch(wallStart - 1000, Qt::UTC), std::nullopt});
    }
    Result result;
    qint64 heard = 0;
    const std::function<void()> listener = [&heard] { ++heard; };
    std::vector<async::ScopedTimer> timers;
    scheduleArrivals(scheduler, timers, seconds, members, wallStart, [&](int i, int tick, const std::string &at) {
        const auto move = IslandSessionDecoder::avatarMoved(movePayload(i, tick, at), 1);
        const auto *member = state.membersByUserId.find(move.userId);
        if (!member || member->updatedAt > move.occurredAt) {
            return;
        }
        IslandCoPresenceState next = state;
        next.membersByUserId.put(member->withPosition(move.position, move.occurredAt));
        next.movementRevision += 1;
        state = std::move(next);
        ++result.changes;
        ++result.delayCount; // shown on arrival: no delay
        listener(); // one notification per move
    });
    const double begin = cpuMillis();
    scheduler.advance(std::chrono::seconds(seconds) + 100ms);
    result.cpuMs = cpuMillis() - begin;
    return result;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 120;
    const int members = argc > 2 ? std::max(1, std::atoi(argv[2])) : 50;
    print("reference", runReference(seconds, members), seconds);
    print("ours", runController(seconds, members), seconds);
    return 0;
}

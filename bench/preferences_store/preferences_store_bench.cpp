// The calling (UI) thread's time per preferences write and the writes per second, for the file
// store next to a reference: the same atomic, synced replacement done on the calling thread, as
// the store did before its writes moved to a thread of their own. Same folder, same document,
// alternating rounds.
//
// Per write:
// - in call: time inside the call (the reference: the whole write; the store: until `set`
//   returns its task);
// - blocked: the event loop's stalls while the writes run, from a 0 ms timer that ticks
//   throughout (gaps over 0.2 ms summed and divided by the writes), and the longest stall;
// - writes/s: writes awaited one after the other (as an upload saves its record), and, for the
//   store, a burst of writes started together and awaited at the end (queued writes share a file
//   write).
//
//   build/bench/preferences_store/vantrel_preferences_store_bench [writes per round] [rounds] [entries]
// The folder is created in the working directory, so that it sits on the disk the client uses.

#include "platform/directory_sync.h"
#include "platform/json_file_preferences_store.h"
#include "shared/json/json.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <vector>

namespace {

using Json = nlohmann::ordered_json;

// The write as it was done on the calling thread: copy, change, serialise, write a temporary
// file, sync it, rename it over the old one, sync the folder.
void writeSynchronously(const QString &directory, Json &document, const std::string &key, const Json &value)
{
    const QString filePath = QDir(directory).filePath(QStringLiteral("preferences.json"));
    Json next = document;
    next[key] = value;
    if (!QDir().mkpath(directory)) {
        throw std::runtime_error("folder");
    }
    const std::string text = next.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
    QSaveFile file(filePath);
    if (!file.open(QIODevice::WriteOnly) || file.write(text.data(), qint64(text.size())) != qint64(text.size())
        || !file.commit()) {
        throw std::runtime_error("write");
    }
    (void)syncParentDirectory(filePath);
    document = std::move(next);
}

// A document like the client's: small entries (30 of them by default, about 7 KB) and the upload
// records.
Json startingDocument(int entries)
{
    Json document = Json::object();
    for (int i = 0; i < entries; ++i) {
        document["vantrel.ui.entry." + std::to_string(i)] = std::string(200, 'a' + char(i % 26));
    }
    return document;
}

// An upload's record list, kept as JSON text (about 1.5 KB).
Json record(int step)
{
    Json list = Json::array();
    Json entry = Json::object();
    entry["phase"] = "transferring";
    entry["step"] = step;
    entry["sha256"] = std::string(64, 'f');
    entry["parts"] = Json::array();
    for (int part = 1; part <= 8; ++part) {
        entry["parts"].push_back(Json{{"partNumber", part}, {"etag", std::string(34, 'e')}, {"size", 8388608}});
    }
    list.push_back(entry);
    return Json(list.dump());
}

// Ticks throughout and keeps the stalls between ticks.
class StallMonitor {
public:
    StallMonitor()
    {
        _timer.setInterval(0);
        QObject::connect(&_timer, &QTimer::timeout, [this] {
            const qint64 now = _clock.nsecsElapsed();
            const double gapMs = double(now - _last) / 1e6;
            if (gapMs > 0.2) {
                _stalledMs += gapMs;
            }
            _longestMs = std::max(_longestMs, gapMs);
            _last = now;
        });
        _clock.start();
        _last = _clock.nsecsElapsed();
        _timer.start();
    }
    double stalledMs() const { return _stalledMs; }
    double longestMs() const { return _longestMs; }

private:
    QTimer _timer;
    QElapsedTimer _clock;
    qint64 _last = 0;
    double _stalledMs = 0;
    double _longestMs = 0;
};

struct Round {
    double inCallMs = 0;   // per write
    double blockedMs = 0;  // per write
    double longestMs = 0;
    double writesPerSecond = 0;
};

double sinceMs(const QElapsedTimer &timer)
{
    return double(timer.nsecsElapsed()) / 1e6;
}

Round referenceRound(const QString &directory, int writes, int entries)
{
    Json document = startingDocument(entries);
    writeSynchronously(directory, document, "seed", 0);
    Round round;
    StallMonitor monitor;
    QElapsedTimer total;
    total.start();
    for (int i = 0; i < writes; ++i) {
        QElapsedTimer call;
        call.start();
        writeSynchronously(directory, document, "vantrel.media.upload.records", record(i));
        round.inCallMs += sinceMs(call);
        QCoreApplication::processEvents(); // the caller goes on between its writes
    }
    round.writesPerSecond = writes / (sinceMs(total) / 1000.0);
    QCoreApplication::processEvents();
    round.inCallMs /= writes;
    round.blockedMs = monitor.stalledMs() / writes;
    round.longestMs = monitor.longestMs();
    return round;
}

// Runs a coroutine to its end in an event loop of its own (as the client's coroutines run, resumed
// as soon as what they wait for arrives).
QCoro::Task<void> thenQuit(QCoro::Task<void> work, QEventLoop &loop)
{
    co_await std::move(work);
    loop.quit();
}

void run(QCoro::Task<void> work)
{
    QEventLoop loop;
    auto driven = thenQuit(std::move(work), loop);
    if (!driven.isReady()) {
        loop.exec();
    }
}

QCoro::Task<void> seed(JsonFilePreferencesStore &store, int entries)
{
    const Json document = startingDocument(entries);
    for (const auto &[key, value] : document.items()) {
        (void)store.set(QString::fromStdString(key), value); // queued together: one write or a few
    }
    co_await store.set(QStringLiteral("seed"), 0);
}

QCoro::Task<void> writeInTurn(JsonFilePreferencesStore &store, int writes, Round &round)
{
    for (int i = 0; i < writes; ++i) {
        QElapsedTimer call;
        call.start();
        auto write = store.set(QStringLiteral("vantrel.media.upload.records"), record(i));
        round.inCallMs += sinceMs(call);
        co_await std::move(write);
    }
}

// Writes started together and awaited at the end, each to a key of its own.
QCoro::Task<void> writeTogether(JsonFilePreferencesStore &store, int writes, Round &round)
{
    std::vector<QCoro::Task<void>> started;
    for (int i = 0; i < writes; ++i) {
        QElapsedTimer call;
        call.start();
        started.push_back(store.set(QStringLiteral("burst.%1").arg(i % 16), record(i)));
        round.inCallMs += sinceMs(call);
    }
    for (auto &write : started) {
        co_await std::move(write);
    }
}

template <typename Writes>
Round storeRound(const QString &directory, int writes, int entries, Writes writesOf)
{
    JsonFilePreferencesStore store(directory);
    run(seed(store, entries));
    Round round;
    StallMonitor monitor;
    QElapsedTimer total;
    total.start();
    run(writesOf(store, writes, round));
    round.writesPerSecond = writes / (sinceMs(total) / 1000.0);
    QCoreApplication::processEvents();
    round.inCallMs /= writes;
    round.blockedMs = monitor.stalledMs() / writes;
    round.longestMs = monitor.longestMs();
    return round;
}

Round storeInTurnRound(const QString &directory, int writes, int entries)
{
    return storeRound(directory, writes, entries, writeInTurn);
}

Round storeTogetherRound(const QString &directory, int writes, int entries)
{
    return storeRound(directory, writes, entries, writeTogether);
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

struct Side {
    const char *name;
    Round (*run)(const QString &, int, int);
    std::vector<Round> rounds;
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int writes = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    const int entries = argc > 3 ? std::max(0, std::atoi(argv[3])) : 30;
    QTemporaryDir folder(QDir::current().filePath(QStringLiteral("preferences-bench-XXXXXX")));
    if (!folder.isValid()) {
        std::fprintf(stderr, "no folder\n");
        return 1;
    }
    Side sides[] = {{"synchronous reference", referenceRound, {}},
                    {"store, writes awaited in turn", storeInTurnRound, {}},
                    {"store, writes started together", storeTogetherRound, {}}};
    for (int round = 0; round < rounds; ++round) {
        for (Side &side : sides) {
            const QString directory = QDir(folder.path()).filePath(QStringLiteral("r%1-%2").arg(round).arg(&side - sides));
            side.rounds.push_back(side.run(directory, writes, entries));
            const Round &r = side.rounds.back();
            std::printf("round %d %-32s in call %7.3f ms, blocked %7.3f ms per write (longest stall %6.2f ms), %7.0f writes/s\n",
                        round + 1, side.name, r.inCallMs, r.blockedMs, r.longestMs, r.writesPerSecond);
        }
    }
    std::printf("%d writes of a 1.5 KB record into a document of %d entries of 200 bytes, median of %d rounds:\n",
                writes, entries, rounds);
    for (const Side &side : sides) {
        const auto pick = [&side](double Round::*field) {
            std::vector<double> values;
            for (const Round &r : side.rounds) {
                values.push_back(r.*field);
            }
            return median(values);
        };
        std::printf("  %-32s UI thread in call %7.3f ms, blocked %7.3f ms per write, longest stall %6.2f ms, %7.0f writes/s\n",
                    side.name, pick(&Round::inCallMs), pick(&Round::blockedMs), pick(&Round::longestMs),
                    pick(&Round::writesPerSecond));
    }
    return 0;
}

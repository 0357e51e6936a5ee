// How long the UI thread goes without turning its event loop while the media engine works through
// what a remote peer does not do: an offer nobody answers, closed when asked, and an answer whose
// side never sends a packet, whose checks fail. Beside the reference in the same run: the same
// watch over the loop while it waits on nothing for as long as those took.
//
//   build/bench/media_layer/vantrel_media_stall_bench [rounds]
//
// Each figure is the longest gap between two turns of the loop less the time the kernel gave the
// thread no processor (its run-queue wait), so a busy machine weighs little; printed as the median
// and spread over the rounds, with the goal of 16 ms (one frame at 60 Hz).

#include "media_fixture.h"

#include "support/async_wait.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace webrtc;
using namespace webrtc::test;
using vantrel::test::awaitResult;
using vantrel::test::waitUntil;

namespace {

qint64 runQueueWaitMs()
{
    QFile file(QStringLiteral("/proc/thread-self/schedstat"));
    if (!file.open(QIODevice::ReadOnly)) {
        return 0;
    }
    const QList<QByteArray> fields = file.readAll().simplified().split(' ');
    return fields.size() >= 2 ? fields.at(1).toLongLong() / 1000000 : 0;
}

class UiStallWatch {
public:
    UiStallWatch()
    {
        _clock.start();
        _waited = runQueueWaitMs();
        QObject::connect(&_timer, &QTimer::timeout, [this] {
            const qint64 waited = runQueueWaitMs();
            _longest = std::max(_longest, _clock.restart() - (waited - _waited));
            _waited = waited;
        });
        _timer.start(5);
    }
    [[nodiscard]] qint64 longestMs() const { return _longest; }

private:
    QTimer _timer;
    QElapsedTimer _clock;
    qint64 _waited = 0;
    qint64 _longest = 0;
};

// The engine's part: returns the longest stall and how long the scenario took.
std::pair<qint64, qint64> engineRound(MediaEngine &engine)
{
    const auto source = SyntheticSource::video(Qt::red);
    QElapsedTimer took;
    took.start();
    UiStallWatch stalls;
    const auto waiting = engine.createPeerConnection({});
    (void)waiting->addTrack(source->track(), {});
    awaitResult(waiting->setLocalDescription(awaitResult(waiting->createOffer())));
    waitUntil([] { return false; }, 300);
    awaitResult(waiting->close());

    const auto offerer = engine.createPeerConnection({});
    const auto silent = engine.createPeerConnection({});
    (void)offerer->addTrack(source->track(), {});
    awaitResult(offerer->setLocalDescription(awaitResult(offerer->createOffer())));
    awaitResult(silent->setRemoteDescription(*offerer->localDescription()));
    awaitResult(silent->setLocalDescription(awaitResult(silent->createAnswer())));
    awaitResult(offerer->setRemoteDescription(*silent->localDescription()));
    awaitResult(silent->close());
    awaitResult(offerer->addIceCandidate({QStringLiteral("candidate:1 1 udp 2122260223 127.0.0.1 9 typ host"), {}, 0, {}}));
    if (!waitUntil([&] { return offerer->iceConnectionState() == IceConnectionState::failed; }, 120000)) {
        std::fprintf(stderr, "the checks did not fail within 120 s\n");
    }
    awaitResult(offerer->close());
    return {stalls.longestMs(), took.elapsed()};
}

qint64 idleRound(qint64 ms)
{
    UiStallWatch stalls;
    waitUntil([] { return false; }, static_cast<int>(ms));
    return stalls.longestMs();
}

void line(const char *what, std::vector<qint64> values)
{
    std::sort(values.begin(), values.end());
    std::printf("  %-52s median %4lld ms  (%lld-%lld)\n", what, static_cast<long long>(values[values.size() / 2]),
                static_cast<long long>(values.front()), static_cast<long long>(values.back()));
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const auto engine = makeEngine();
    if (!engine) {
        std::fprintf(stderr, "GStreamer did not start\n");
        return 1;
    }
    // The process's first connection loads webrtcbin's plug-ins and certificate.
    awaitResult(engine->createPeerConnection({})->close());
    std::vector<qint64> engineStalls;
    std::vector<qint64> idleStalls;
    std::vector<qint64> durations;
    for (int round = 0; round < rounds; ++round) {
        // ABBA: the idle reference first on odd rounds.
        if (round % 2 == 1 && !durations.empty()) {
            idleStalls.push_back(idleRound(durations.back()));
        }
        const auto [stall, took] = engineRound(*engine);
        engineStalls.push_back(stall);
        durations.push_back(took);
        if (round % 2 == 0) {
            idleStalls.push_back(idleRound(took));
        }
    }
    std::printf("longest UI-thread stall, %d rounds (goal: at most 16 ms):\n", rounds);
    line("engine: unanswered offer closed, silent answer failing", engineStalls);
    line("reference: the same watch over an idle loop", idleStalls);
    line("(how long the engine's scenario took)", durations);
    return 0;
}

/*
 * Puts a LiveKitVoiceRuntime on top of an in-process conference whose time the test moves by hand,
 * and records what the runtime publishes. By default the constructor builds the runtime at once; a
 * test that needs a probe or other preparation passes false, sets things up and calls make itself.
 * Operations go through start, which hands back a future to poll, and run moves the clock between
 * the steps. The static request helper also serves tests that have no rig.
 */
#pragma once

#include "base/async/shared_future.h"
#include "base/async/virtual_scheduler.h"
#include "support/in_process_conference.h"
#include "core/livekit/live_kit_voice_runtime.h"

#include <QList>

#include <memory>
#include <ostream>

// Readable failures: gtest finds this by the argument's namespace.
inline void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace vantrel::test {

// A voice runtime over the in-process conference in virtual time, with the statuses it published.
struct VoiceRuntimeRig {
    async::VirtualScheduler scheduler;
    // Non-owning: the empty deleter leaves the scheduler member to the rig, which must outlive
    // whatever keeps this pointer.
    std::shared_ptr<async::Scheduler> shared{&scheduler, [](async::Scheduler *) {}};
    std::shared_ptr<FixedConferenceHardware> hardware = std::make_shared<FixedConferenceHardware>(
        QList<ConferenceMediaDevice>{{QStringLiteral("mic-a"), QStringLiteral("USB 麦克风"), QStringLiteral("audioinput")},
                                     {QStringLiteral("out-a"), QStringLiteral("扬声器"), QStringLiteral("audiooutput")}});
    std::shared_ptr<InProcessConference> conference = std::make_shared<InProcessConference>(shared, hardware);
    // Must be set before make, which copies it into the dependencies; a later change does not
    // reach the runtime.
    LiveKitVoiceRuntime::SignalingProbe probe;
    std::shared_ptr<LiveKitVoiceRuntime> runtime;
    QList<VoiceRuntimeStatus> statuses;
    QList<VoiceRuntimeAudioLevels> levels;
    // The subscriptions come after the lists their callbacks append to, so they are destroyed
    // before them.
    async::Subscription statusSubscription;
    async::Subscription levelSubscription;

    explicit VoiceRuntimeRig(bool build = true)
    {
        if (build)
            make();
    }
    // The runtime is absent if make was never called. Disposal is only started here and finishes
    // as the scheduler runs; the members still exist during that run, so late statuses can be
    // recorded.
    ~VoiceRuntimeRig()
    {
        if (runtime)
            async::spawn(runtime->dispose());
        scheduler.runAll(async::Millis(60000));
    }

    void make()
    {
        LiveKitVoiceRuntime::Dependencies dependencies;
        dependencies.scheduler = shared;
        dependencies.platform = conference;
        dependencies.serviceUrl = QStringLiteral("wss://voice.vantrel.test");
        dependencies.probeDirectSignaling = probe;
        runtime = LiveKitVoiceRuntime::create(std::move(dependencies));
        // Subscribed after create has returned, so a status published during creation is not in
        // the list.
        statusSubscription = runtime->onStatus([this](const VoiceRuntimeStatus &status) { statuses.append(status); });
        levelSubscription = runtime->onAudioLevels([this](const VoiceRuntimeAudioLevels &value) { levels.append(value); });
    }

    template <typename T>
    async::SharedFuture<T> start(QCoro::Task<T> task)
    {
        // Work that is due now has run on return, but the future may still be pending: an
        // operation with a scripted 500 ms delay needs run(500) first.
        auto future = async::SharedFuture<T>::fromTask(std::move(task));
        scheduler.advance(async::Millis(0));
        return future;
    }
    void run(int ms) { scheduler.advance(async::Millis(ms)); }

    [[nodiscard]] std::shared_ptr<InProcessConferenceRoom> room() const { return conference->newestRoom(); }

    static VoiceRuntimeConnectRequest request(bool microphone = true, QString room = QStringLiteral("isl_1-vr_1"))
    {
        VoiceRuntimeConnectRequest request;
        request.url = QStringLiteral("wss://voice.vantrel.test");
        request.token = QStringLiteral("token-secret-1");
        request.roomName = std::move(room);
        request.participantIdentity = QStringLiteral("mem_1");
        request.enableMicOnConnect = microphone;
        return request;
    }

    // Reads the result without moving the clock, so it suits only a connect that settles in zero
    // virtual time; with scripted delays use start and run.
    VoiceRuntimeStatus connect(bool microphone = true)
    {
        auto connected = start(runtime->connect(request(microphone)));
        run(0);
        return connected.result();
    }

    // Consecutive repeats (a connected status that gained its inputs) count once.
    [[nodiscard]] QList<VoiceRuntimeConnectionState> states() const
    {
        QList<VoiceRuntimeConnectionState> all;
        for (const auto &status : statuses) {
            // Only neighbours are merged: disconnected, connected, connected, disconnected yields
            // three entries, and the return to disconnected is kept.
            if (all.isEmpty() || all.last() != status.connectionState)
                all.append(status.connectionState);
        }
        return all;
    }

    // The message of the VoiceRuntimeException a settled future failed with; empty otherwise.
    template <typename T>
    static QString failureOf(const async::SharedFuture<T> &future)
    {
        // A pending future and a successful one both give an empty string, so check isReady first
        // where the difference matters.
        if (!future.isReady() || !future.hasFailed())
            return {};
        try {
            // The failure is kept as an exception pointer, and rethrowing it is the way to get
            // back to its type and message.
            std::rethrow_exception(future.failure());
        } catch (const VoiceRuntimeException &error) {
            return error.message();
        } catch (...) {
            // Not empty, so a failure of an unexpected type cannot pass for no failure.
            return QStringLiteral("<other>");
        }
    }
};

} // namespace vantrel::test

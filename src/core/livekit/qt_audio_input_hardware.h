#pragma once

#include "base/async/listener_list.h"
#include "base/async/scheduler.h"
#include "core/livekit/conference_room.h"

#include <memory>

class QMediaDevices;
class QObject;

// The machine's microphones through Qt Multimedia, started by the first read (so that building the
// runtime costs the client's start-up nothing). Changes come from QMediaDevices'
// audioInputsChanged; some backends miss changes made behind their back (Qt 6.4 over PulseAudio
// does not signal a removed source), so while anyone listens the list is also compared once a
// second and a difference is reported as a change.
class QtAudioInputHardware final : public ConferenceHardware {
public:
    static constexpr async::Millis kPollInterval{1000};

    explicit QtAudioInputHardware(std::shared_ptr<async::Scheduler> scheduler);
    ~QtAudioInputHardware() override;

    QCoro::Task<QList<ConferenceMediaDevice>> audioInputs() override;
    [[nodiscard]] async::Subscription onDevicesChanged(std::function<void(const QList<ConferenceMediaDevice> &)> handler) override;

    [[nodiscard]] static QList<ConferenceMediaDevice> currentInputs();

private:
    void start();
    void check();
    void schedulePoll();

    std::shared_ptr<async::Scheduler> _scheduler;
    std::unique_ptr<QMediaDevices> _devices;
    std::unique_ptr<QObject> _context;
    async::ListenerList<const QList<ConferenceMediaDevice> &> _listeners{"audio-input-change-listener"};
    QList<ConferenceMediaDevice> _last;
    async::ScopedTimer _poll;
};

#pragma once

#include "base/async/subscription.h"
#include "platform/webrtc/gst/gst_ptr.h"

#include <QString>

#include <map>
#include <memory>

namespace webrtc::gst {

class AudioMixer;
class GstTrack;
struct OutputRest;
class GstWorker;

// The engine's one audio output: every remote audio track mixed by our own mixer, each at its
// own volume, into the system's default output in 20 ms periods, through the echo probe that
// the microphones' echo cancellation hears. Starts with the first track (or microphone that
// cancels echo); rests while no voice sounds, and goes on with the first one that does.
class AudioPlayout final : public std::enable_shared_from_this<AudioPlayout> {
public:
    AudioPlayout(std::shared_ptr<GstWorker> worker, QString probeName);
    ~AudioPlayout();
    AudioPlayout(const AudioPlayout &) = delete;
    AudioPlayout &operator=(const AudioPlayout &) = delete;

    // UI thread: plays the track until the subscription ends.
    [[nodiscard]] async::Subscription play(const std::shared_ptr<GstTrack> &track);
    // The echo probe's element name; the output starts (on the worker) if it has not yet.
    [[nodiscard]] const QString &echoProbeName();

private:
    struct Input;
    void ensureStarted();
    void remove(uint64_t id);

    const std::shared_ptr<GstWorker> _worker;
    const QString _probeName;
    const std::shared_ptr<AudioMixer> _mixer;
    const std::shared_ptr<OutputRest> _rest;
    SharedElement _pipeline; // changed on the worker only, so that no two state changes ever meet
    uint64_t _nextInput = 0;
    std::map<uint64_t, std::shared_ptr<Input>> _inputs;
};

} // namespace webrtc::gst

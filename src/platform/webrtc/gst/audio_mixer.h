#pragma once

#include "platform/webrtc/gst/gst_track.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace webrtc::gst {

// The remote voices mixed for the one output, on the output's streaming thread: each input is a
// short queue of 48 kHz stereo frames that the thread decoding its track fills as it decodes, so
// that a voice crosses one lock between its decoder and the speakers.
class AudioMixer final {
public:
    static constexpr int kRate = 48000;
    static constexpr int kChannels = 2;
    static constexpr int kPeriodFrames = kRate / 50; // 20 ms

    class Input;

    // UI thread: a new input, mixed from its first frames until it is removed.
    [[nodiscard]] std::shared_ptr<Input> add();
    void remove(const Input *input);

    // The output's thread: the next period of every input, at each one's volume
    // (kPeriodFrames * kChannels interleaved samples); false when none of them sounded.
    bool mix(int16_t *out);

    // While no voice sounds the output stops asking for periods (so that a call where nobody
    // speaks costs no wakeups), and the first voice to have its frames ready calls `wake`, on
    // its own thread, to start it again. `wake` is called at most once per idle spell.
    void setWake(std::function<void()> wake);
    // The output's thread: no voice sounded for a while. False when one has become ready
    // meanwhile, and the output goes on.
    bool goIdle();

private:
    struct Idle {
        std::atomic<bool> idle{false};
        std::mutex mutex;
        std::function<void()> wake;
    };
    const std::shared_ptr<Idle> _idle = std::make_shared<Idle>();
    std::mutex _mutex;
    std::vector<std::shared_ptr<Input>> _inputs;
    std::vector<int32_t> _sum = std::vector<int32_t>(static_cast<size_t>(kPeriodFrames) * kChannels);
};

// One voice of the mixer, fed by its track: 48 kHz S16LE, mono or stereo (anything else is not a
// decoder's output and is dropped).
class AudioMixer::Input final : public MediaSink {
public:
    explicit Input(std::shared_ptr<Idle> idle) : _idle(std::move(idle)) {}
    void push(GstSample *sample) override;
    void setVolume(double volume) { _gain.store(static_cast<float>(volume)); }

    // Under the mixer's lock: adds the input's next period to `sum`; false when it had none.
    bool takeInto(int32_t *sum);
    [[nodiscard]] bool ready();

private:
    // A voice starts once its start depth of decoded frames waits, and again after it ran dry,
    // so that the jitter of their arrival does not cut it every period. The depth is two packets
    // at first. A voice that runs dry while it plays (its packets came later than the depth
    // covered, or its receiver waited for a missing one) and gets frames again within
    // kMaxJitterDryPeriods starts again from a depth that would have covered that spell (a period
    // deeper at least, kMaxStartFrames at most); a longer silence (a stall, a pause) leaves the
    // depth as it was. After kRelaxPeriods played in full the depth shrinks by a period, so the
    // delay follows the network's jitter down again. A queue that grew past twice the depth (a
    // burst after a stall) is cut back to the depth, so the delay stays short.
    static constexpr int kStartFrames = 2 * kPeriodFrames;
    static constexpr int kMaxStartFrames = 7 * kPeriodFrames;
    // Dry spells longer than a voice's receiver waits for a missing packet are not jitter.
    static constexpr int kMaxJitterDryPeriods = 6;
    static constexpr int kRelaxPeriods = 250; // 5 s
    static constexpr int kCapacityFrames = 2 * kMaxStartFrames + 4 * kPeriodFrames;

    void dropOldest(int frames);

    const std::shared_ptr<Idle> _idle;
    std::atomic<float> _gain{1.0F};
    std::mutex _mutex;
    std::vector<int16_t> _ring = std::vector<int16_t>(static_cast<size_t>(kCapacityFrames) * kChannels);
    int _read = 0;   // frame index
    int _queued = 0; // frames
    bool _playing = false;
    int _startFrames = kStartFrames;
    int _fullPeriods = 0; // played in full since the depth last changed
    int _dryPeriods = -1; // mixed with nothing queued since the voice ran dry; -1: it did not
};

} // namespace webrtc::gst

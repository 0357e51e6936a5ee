// A voice received beneath webrtcbin's chain: what its decoder is given, in which order, for
// packets that come in order, out of order, late, lost, or before the voice's track is known, on
// a steady link and under jitter, in virtual time (each packet with its arrival). Each case's
// output is compared, sample for sample, with a decoder of its own given the packets as the case
// expects them (libopus decodes deterministically); where a case says so, also what the mixer
// plays in each 20 ms period.

#include "platform/webrtc/gst/audio_mixer.h"
#include "platform/webrtc/gst/gst_runtime.h"
#include "platform/webrtc/gst/gst_track.h"
#include "platform/webrtc/gst/media_branches.h"
#include "platform/webrtc/gst/opus_decoder.h"
#include "platform/webrtc/gst/voice_receiver.h"

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

namespace webrtc::gst {
namespace {

constexpr int kFrames = 960; // 20 ms

// Samples a track's sink is handed, in order.
class Collected final : public MediaSink {
public:
    void push(GstSample *sample) override
    {
        GstMapInfo map;
        GstBuffer *buffer = gst_sample_get_buffer(sample);
        ASSERT_TRUE(gst_buffer_map(buffer, &map, GST_MAP_READ));
        const auto *begin = reinterpret_cast<const int16_t *>(map.data);
        samples.insert(samples.end(), begin, begin + map.size / sizeof(int16_t));
        gst_buffer_unmap(buffer, &map);
        gst_structure_get_int(gst_caps_get_structure(gst_sample_get_caps(sample), 0), "channels", &channels);
    }
    std::vector<int16_t> samples;
    int channels = 0;
};

// Packets of a tone, 20 ms each, with the in-band copy of the one before (as the service's
// senders make them); mono, or stereo with a tone of its own in each channel.
std::vector<std::vector<uint8_t>> tonePackets(int count, int channels)
{
    void *library = dlopen("libopus.so.0", RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        return {};
    }
    using Create = void *(*)(int, int, int, int *);
    using Control = int (*)(void *, int, ...);
    using Encode = int (*)(void *, const int16_t *, int, unsigned char *, int);
    using Destroy = void (*)(void *);
    const auto create = reinterpret_cast<Create>(dlsym(library, "opus_encoder_create"));
    const auto control = reinterpret_cast<Control>(dlsym(library, "opus_encoder_ctl"));
    const auto encode = reinterpret_cast<Encode>(dlsym(library, "opus_encode"));
    const auto destroy = reinterpret_cast<Destroy>(dlsym(library, "opus_encoder_destroy"));
    int error = 0;
    void *encoder = create(48000, channels, 2048 /* voip */, &error);
    control(encoder, 4012 /* in-band FEC */, 1);
    control(encoder, 4014 /* expected loss, % */, 20);
    std::vector<std::vector<uint8_t>> packets;
    std::vector<int16_t> pcm(static_cast<size_t>(kFrames) * channels);
    for (int p = 0; p < count; ++p) {
        for (size_t i = 0; i < pcm.size(); ++i) {
            // A tone of its own in each channel.
            const double t = double(p * kFrames + int(i) / channels) / 48000.0;
            pcm[i] = static_cast<int16_t>(9000 * std::sin(2 * std::numbers::pi * (440 + 220 * double(i % size_t(channels))) * t));
        }
        std::vector<uint8_t> packet(1500);
        packet.resize(static_cast<size_t>(std::max(0, encode(encoder, pcm.data(), kFrames, packet.data(), 1500))));
        packets.push_back(std::move(packet));
    }
    destroy(encoder);
    dlclose(library);
    return packets;
}

// What the decoder is expected to be given: a packet by its index, its in-band copy of the one
// before it, or nothing (loss concealment).
struct Step {
    enum Kind { packet, copyBefore, concealed } kind;
    int index = 0;
};

struct Arrival {
    int index;
    int ms; // virtual time
};

struct Case {
    const char *name;
    bool boundFirst; // the track is known before the first packet
    std::vector<Arrival> arrivals;
    std::vector<Step> expected;
    int channels = 1; // of the sender, which the track gets
    // What the mixer plays in each 20 ms period, the first at 10 ms ('x': the voice, '.':
    // nothing); unchecked when empty.
    std::string played = {};
};

// Packets that come 20 ms apart in the order given.
std::vector<Arrival> spaced(std::initializer_list<int> indices)
{
    std::vector<Arrival> arrivals;
    for (const int index : indices) {
        arrivals.push_back({index, static_cast<int>(arrivals.size()) * 20});
    }
    return arrivals;
}

// Packets from..to, each at its own time plus `delay(index)` ms.
template <typename Delay>
std::vector<Arrival> delayed(int from, int to, Delay delay)
{
    std::vector<Arrival> arrivals;
    for (int i = from; i <= to; ++i) {
        if (const int late = delay(i); late >= 0) {
            arrivals.push_back({i, i * 20 + late});
        }
    }
    std::stable_sort(arrivals.begin(), arrivals.end(), [](const Arrival &a, const Arrival &b) { return a.ms < b.ms; });
    return arrivals;
}

// A jittery link: every even packet on time, every odd one late (30 ms up to packet 7, 70 ms
// from then on: behind the two even ones after it), with the exceptions given (a delay, or -1:
// lost).
std::vector<Arrival> jittery(int to, std::initializer_list<std::pair<int, int>> exceptions)
{
    return delayed(0, to, [&](int i) {
        for (const auto &[index, delay] : exceptions) {
            if (index == i) {
                return delay;
            }
        }
        return i % 2 == 0 ? 0 : i < 8 ? 30 : 70;
    });
}

std::vector<Step> inOrder(int from, int to)
{
    std::vector<Step> steps;
    for (int i = from; i <= to; ++i) {
        steps.push_back({Step::packet, i});
    }
    return steps;
}

std::vector<Step> join(std::initializer_list<std::vector<Step>> parts)
{
    std::vector<Step> steps;
    for (const auto &part : parts) {
        steps.insert(steps.end(), part.begin(), part.end());
    }
    return steps;
}

TEST(VoiceReceiver, DecodesInSequenceOrderConcealsWhatIsLostAndSkipsWhatComesTooLate)
{
    ASSERT_TRUE(startGStreamer());
    const auto library = OpusDecoder::loadLibrary();
    ASSERT_TRUE(library) << "no libopus";
    const auto mono = tonePackets(30, 1);
    const auto stereo = tonePackets(30, 2);
    ASSERT_EQ(mono.size(), 30U);
    ASSERT_EQ(stereo.size(), 30U);

    const std::vector<Case> cases = {
        {"in order", true, spaced({0, 1, 2, 3, 4, 5}), inOrder(0, 5), 1, ".xxxxxx....."},
        {"two swapped", true, spaced({0, 2, 1, 3}), inOrder(0, 3)},
        // On a steady link 2 is given up once 3 and 4 came: made up from 3's copy of it; when it
        // comes after all, its place has been played.
        {"one lost, then late", true, spaced({0, 1, 3, 4, 2, 5}), join({inOrder(0, 1), {{Step::copyBefore, 3}}, inOrder(3, 5)})},
        {"three lost", true, spaced({0, 4, 5, 6}),
         join({inOrder(0, 0), {{Step::concealed}, {Step::concealed}, {Step::copyBefore, 4}}, inOrder(4, 6)})},
        // Beyond what concealment is for: the gap is skipped.
        {"a long gap", true, spaced({0, 1, 9, 10, 11}), join({inOrder(0, 1), inOrder(9, 11)})},
        {"repeated", true, spaced({0, 1, 1, 2, 0, 3}), inOrder(0, 3)},
        // Before the track is known, the newest few packets wait for it.
        {"waiting for the track", false, spaced({0, 1, 2, 3, 4, 5, 6, 7}), inOrder(3, 7)},
        // Sequence numbers wrap around.
        {"across the wrap", true, spaced({0, 1, 2, 3}), inOrder(0, 3)},
        {"a stereo voice, one lost", true, spaced({0, 2, 3, 4}), join({inOrder(0, 0), {{Step::copyBefore, 2}}, inOrder(2, 4)}), 2},
        // Under jitter the wait follows the jitter measured: once the odd packets come 70 ms
        // late, the first two of them are given up (the jitter measured so far covered 30 ms),
        // and from then on each is played in its place; the mixer ran dry while the two were
        // waited for, and starts again from a queue that covers the wait, without a gap since.
        {"reordered under jitter", true, jittery(24, {}),
         join({inOrder(0, 8), {{Step::copyBefore, 10}}, inOrder(10, 10), {{Step::copyBefore, 12}}, inOrder(12, 24)}), 1,
         "..xxxxxxxxx...xxxxxxxxxxxxxxxx...."},
        // A packet that never comes, under the same jitter, is made up from the next one's copy
        // once its deadline has passed, and one that comes after its deadline is left out.
        {"lost under jitter", true, jittery(24, {{16, -1}}),
         join({inOrder(0, 8), {{Step::copyBefore, 10}}, inOrder(10, 10), {{Step::copyBefore, 12}}, inOrder(12, 15),
               {{Step::copyBefore, 17}}, inOrder(17, 24)}),
         1, "..xxxxxxxxx...xxxxxxx.xxxxxxxxx..."},
        {"later than its deadline under jitter", true, jittery(24, {{16, 200}}),
         join({inOrder(0, 8), {{Step::copyBefore, 10}}, inOrder(10, 10), {{Step::copyBefore, 12}}, inOrder(12, 15),
               {{Step::copyBefore, 17}}, inOrder(17, 24)})},
        // A stall of the link: the packets held back come at once; the mixer, dry for longer
        // than it would wait, starts again at its depth and cuts the burst beyond twice that.
        {"a stall", true, delayed(0, 24, [](int i) { return i >= 6 && i < 14 ? (14 - i) * 20 : 0; }), inOrder(0, 24), 1,
         ".xxxxxx.......xxxxxxxxxxxx........"},
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(test.name);
        const auto &packets = test.channels == 2 ? stereo : mono;
        const bool wrapping = std::string(test.name) == "across the wrap";
        auto collected = std::make_shared<Collected>();
        auto slot = std::make_shared<ReceiveSlot>();
        slot->kind = MediaKind::audio;
        slot->feed = std::make_shared<TrackFeed>(MediaKind::audio, std::make_shared<UiPoster>());
        slot->feed->addSink(collected);
        AudioMixer mixer;
        const auto input = mixer.add();
        slot->feed->addSink(input);
        const auto receiver = VoiceReceiver::create(library);
        ASSERT_TRUE(receiver);
        if (test.boundFirst) {
            receiver->bind(slot);
        }
        std::string played;
        std::vector<int16_t> period(static_cast<size_t>(AudioMixer::kPeriodFrames) * AudioMixer::kChannels);
        auto arrival = test.arrivals.begin();
        for (int ms = 10; arrival != test.arrivals.end() || played.size() < test.played.size(); ms += 20) {
            for (; arrival != test.arrivals.end() && arrival->ms <= ms; ++arrival) {
                const auto sequence = static_cast<uint16_t>((wrapping ? 65534 : 1000) + arrival->index);
                receiver->receive(sequence, packets[static_cast<size_t>(arrival->index)], int64_t{arrival->ms} * 1'000'000);
            }
            played += mixer.mix(period.data()) ? 'x' : '.';
        }
        if (!test.boundFirst) {
            receiver->bind(slot);
        }

        const auto reference = OpusDecoder::create(library, test.channels);
        std::vector<int16_t> expected;
        std::vector<int16_t> pcm(static_cast<size_t>(OpusDecoder::kMaxFrames) * OpusDecoder::kMaxChannels);
        for (const Step &step : test.expected) {
            const std::span<const uint8_t> packet =
                step.kind == Step::concealed ? std::span<const uint8_t>() : std::span<const uint8_t>(packets[static_cast<size_t>(step.index)]);
            const int frames = reference->decode(packet, pcm.data(), kFrames, step.kind == Step::copyBefore);
            ASSERT_EQ(frames, kFrames);
            expected.insert(expected.end(), pcm.begin(), pcm.begin() + frames * test.channels);
        }
        ASSERT_EQ(collected->samples.size(), expected.size());
        EXPECT_TRUE(collected->samples == expected);
        EXPECT_EQ(collected->channels, test.channels);
        if (!test.played.empty()) {
            EXPECT_EQ(played.substr(0, test.played.size()), test.played);
        }
    }
}

} // namespace
} // namespace webrtc::gst

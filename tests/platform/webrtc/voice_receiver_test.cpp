// A voice received beneath webrtcbin's chain: what its decoder is given, in which order, for
// packets that come in order, out of order, late, lost, or before the voice's track is known.
// Each case's output is compared, sample for sample, with a decoder of its own given the packets
// as the case expects them (libopus decodes deterministically).

#include "platform/webrtc/gst/gst_runtime.h"
#include "platform/webrtc/gst/gst_track.h"
#include "platform/webrtc/gst/media_branches.h"
#include "platform/webrtc/gst/opus_decoder.h"
#include "platform/webrtc/gst/voice_receiver.h"

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cmath>
#include <numbers>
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

struct Case {
    const char *name;
    bool boundFirst; // the track is known before the first packet
    std::vector<int> arrivals;
    std::vector<Step> expected;
    int channels = 1; // of the sender, which the track gets
};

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
        {"in order", true, {0, 1, 2, 3, 4, 5}, inOrder(0, 5)},
        {"two swapped", true, {0, 2, 1, 3}, inOrder(0, 3)},
        // 2 is given up once 3 and 4 came: made up from 3's copy of it; when it comes after all,
        // its place has been played.
        {"one lost, then late", true, {0, 1, 3, 4, 2, 5}, join({inOrder(0, 1), {{Step::copyBefore, 3}}, inOrder(3, 5)})},
        {"three lost", true, {0, 4, 5, 6},
         join({inOrder(0, 0), {{Step::concealed}, {Step::concealed}, {Step::copyBefore, 4}}, inOrder(4, 6)})},
        // Beyond what concealment is for: the gap is skipped.
        {"a long gap", true, {0, 1, 9, 10, 11}, join({inOrder(0, 1), inOrder(9, 11)})},
        {"repeated", true, {0, 1, 1, 2, 0, 3}, inOrder(0, 3)},
        // Before the track is known, the newest few packets wait for it.
        {"waiting for the track", false, {0, 1, 2, 3, 4, 5, 6, 7}, inOrder(3, 7)},
        // Sequence numbers wrap around.
        {"across the wrap", true, {0, 1, 2, 3}, inOrder(0, 3)},
        {"a stereo voice, one lost", true, {0, 2, 3, 4}, join({inOrder(0, 0), {{Step::copyBefore, 2}}, inOrder(2, 4)}), 2},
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
        const auto receiver = VoiceReceiver::create(library);
        ASSERT_TRUE(receiver);
        if (test.boundFirst) {
            receiver->bind(slot);
        }
        for (const int index : test.arrivals) {
            const auto sequence = static_cast<uint16_t>((wrapping ? 65534 : 1000) + index);
            receiver->receive(sequence, packets[static_cast<size_t>(index)]);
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
    }
}

} // namespace
} // namespace webrtc::gst

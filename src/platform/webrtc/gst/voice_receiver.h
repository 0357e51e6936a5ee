#pragma once

#include "platform/webrtc/gst/gst_ptr.h"
#include "platform/webrtc/gst/opus_decoder.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

namespace webrtc::gst {

struct ReceiveSlot;

// One remote voice taken from the connection beneath its per-source chain (VoiceReception): its
// Opus packets put in the order of their sequence numbers, opened by the receiver's cryptor,
// decoded at the output's rate (mono or stereo, as the sender encodes) and handed to the track,
// on the network's thread as they come. A missing packet is waited for until its playout
// deadline: the time it was due (by the arrivals of the later ones) plus a wait sized from the
// measured jitter of the voice's arrivals (bounded, so that the mixer's queue still covers it).
// Past that it is lost: the decoder makes it up from the next packet's in-band copy (FEC) where
// that is the one just after, by its loss concealment for those before. Packets wait (the newest
// few) until the voice's track is known.
class VoiceReceiver final {
public:
    // Null when the host has no Opus decoder.
    [[nodiscard]] static std::unique_ptr<VoiceReceiver> create(const std::shared_ptr<const OpusDecoder::Library> &library);
    VoiceReceiver(std::shared_ptr<const OpusDecoder::Library> library, std::unique_ptr<OpusDecoder> decoder);

    // The track's side: from now on its packets are decoded for it (those waiting first).
    void bind(std::shared_ptr<ReceiveSlot> slot);
    // `arrival`: when the packet came, in nanoseconds of a steady clock.
    void receive(uint16_t sequence, std::span<const uint8_t> payload, int64_t arrival);

    // The wait for a missing packet: this many times the measured jitter, at least kMinWait (a
    // packet and a half: on a steady link, until the second packet after it has come) and at
    // most kMaxWait (within what the mixer's deepest start holds). Nanoseconds.
    static constexpr int64_t kJitterFactor = 3;
    static constexpr int64_t kMinWait = 30'000'000;
    static constexpr int64_t kMaxWait = 120'000'000;
    // Later packets held at most while a missing one is waited for.
    static constexpr size_t kMaxHeld = 10;
    // Packets that wait for the track at most.
    static constexpr size_t kWaitingPackets = 5;
    // Packets in a row that are made up at most; a longer gap is skipped (the decoder's
    // concealment has faded to silence by then).
    static constexpr int64_t kMaxConcealed = 5;

private:
    void drain(int64_t now);
    void measure(int64_t extended, int64_t arrival);
    void decode(std::span<const uint8_t> payload, bool fec);
    void conceal();
    [[nodiscard]] int64_t packetDuration() const; // nanoseconds, of the last packet decoded

    std::mutex _mutex;
    const std::shared_ptr<const OpusDecoder::Library> _library;
    // Mono until a packet is stereo (decoding a mono voice to stereo costs a third more), and
    // made anew when a packet changes that.
    std::unique_ptr<OpusDecoder> _decoder;
    std::shared_ptr<ReceiveSlot> _slot;
    CapsPtr _caps; // of the decoder's channels
    std::vector<int16_t> _pcm = std::vector<int16_t>(static_cast<size_t>(OpusDecoder::kMaxFrames) * OpusDecoder::kMaxChannels);
    // By extended sequence number (the 16-bit one unwrapped).
    struct Held {
        std::vector<uint8_t> payload;
        int64_t arrival = 0;
    };
    std::map<int64_t, Held> _held;
    // The arrivals' jitter (the mean deviation of their spacing from the packets'), nanoseconds.
    int64_t _jitter = 0;
    int64_t _lastTransit = 0;
    bool _measured = false;
    bool _started = false;
    uint16_t _lastSequence = 0;
    int64_t _lastExtended = 0;
    int64_t _next = 0; // the next packet to decode
    int _frames = OpusDecoder::kRate / 50; // of the last packet decoded
};

} // namespace webrtc::gst

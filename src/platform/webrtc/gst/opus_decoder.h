#pragma once

#include <cstdint>
#include <memory>
#include <span>

namespace webrtc::gst {

// libopus's decoder, reached at run time in the library GStreamer's own Opus elements use (so
// that the engine needs no headers or link of its own for it). Decodes to 48 kHz, mono or stereo.
class OpusDecoder final {
public:
    static constexpr int kRate = 48000;
    static constexpr int kMaxChannels = 2;
    // The longest packet Opus has (120 ms), in frames.
    static constexpr int kMaxFrames = kRate * 120 / 1000;

    class Library;
    // A decoder of its own on that library; null when the library or its decoder is missing.
    [[nodiscard]] static std::unique_ptr<OpusDecoder> create(const std::shared_ptr<const Library> &library, int channels);
    // The host's libopus; null when it has none.
    [[nodiscard]] static std::shared_ptr<const Library> loadLibrary();

    // The channels a packet carries (from its first byte); 0 for an empty packet.
    [[nodiscard]] static int channelsOf(std::span<const uint8_t> packet);

    OpusDecoder(std::shared_ptr<const Library> library, void *state, int channels);
    ~OpusDecoder();
    OpusDecoder(const OpusDecoder &) = delete;
    OpusDecoder &operator=(const OpusDecoder &) = delete;

    [[nodiscard]] int channels() const { return _channels; }
    // Decodes `packet` into `pcm` (interleaved, room for kMaxFrames of kMaxChannels): the frames made, or a
    // negative number when the packet is not Opus. An empty packet conceals `frames` of loss;
    // with `fec`, the packet's in-band copy of the one before it is decoded instead (`frames`
    // long).
    int decode(std::span<const uint8_t> packet, int16_t *pcm, int frames, bool fec);

private:
    const std::shared_ptr<const Library> _library;
    void *const _state;
    const int _channels;
};

} // namespace webrtc::gst

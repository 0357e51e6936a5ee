#include "platform/webrtc/gst/voice_receiver.h"

#include "platform/webrtc/gst/crypt_slot.h"
#include "platform/webrtc/gst/gst_track.h"
#include "platform/webrtc/gst/media_branches.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>

namespace webrtc::gst {

namespace {

// A jump this far ahead is a restarted sender rather than loss: it starts afresh.
constexpr int64_t kRestartGap = 1000;

CapsPtr decodedCaps(int channels)
{
    return CapsPtr(gst_caps_new_simple("audio/x-raw", "format", G_TYPE_STRING, "S16LE", "layout", G_TYPE_STRING, "interleaved", "rate",
                                       G_TYPE_INT, OpusDecoder::kRate, "channels", G_TYPE_INT, channels, nullptr));
}

} // namespace

std::unique_ptr<VoiceReceiver> VoiceReceiver::create(const std::shared_ptr<const OpusDecoder::Library> &library)
{
    auto decoder = OpusDecoder::create(library, 1);
    return decoder ? std::make_unique<VoiceReceiver>(library, std::move(decoder)) : nullptr;
}

VoiceReceiver::VoiceReceiver(std::shared_ptr<const OpusDecoder::Library> library, std::unique_ptr<OpusDecoder> decoder)
    : _library(std::move(library)), _decoder(std::move(decoder)), _caps(decodedCaps(_decoder->channels()))
{
}

void VoiceReceiver::bind(std::shared_ptr<ReceiveSlot> slot)
{
    const std::lock_guard lock(_mutex);
    _slot = std::move(slot);
    drain(_held.empty() ? 0 : std::prev(_held.end())->second.arrival);
}

void VoiceReceiver::receive(uint16_t sequence, std::span<const uint8_t> payload, int64_t arrival)
{
    if (payload.empty()) {
        return; // nothing to play (an empty packet is no loss to conceal either)
    }
    const std::lock_guard lock(_mutex);
    const int64_t extended = _started ? _lastExtended + static_cast<int16_t>(static_cast<uint16_t>(sequence - _lastSequence)) : 0;
    if (!_started || std::abs(extended - _next) > kRestartGap) {
        _held.clear();
        _next = extended;
        _started = true;
        _measured = false;
        _jitter = 0;
    }
    measure(extended, arrival);
    if (extended >= _lastExtended || _held.empty()) {
        _lastExtended = extended;
        _lastSequence = sequence;
    }
    if (extended < _next) {
        return; // late or repeated: its place has been played
    }
    if (_slot && extended == _next && _held.empty()) {
        // The usual case: the next packet, in order.
        decode(payload, false);
        ++_next;
        return;
    }
    _held.try_emplace(extended, Held{{payload.begin(), payload.end()}, arrival});
    if (!_slot) {
        while (_held.size() > kWaitingPackets) {
            _held.erase(_held.begin());
        }
        _next = _held.begin()->first;
        return;
    }
    drain(arrival);
}

void VoiceReceiver::measure(int64_t extended, int64_t arrival)
{
    // As a receiver report's jitter: each arrival's offset from its packet's place in time,
    // against the last one's, smoothed over the last sixteen or so.
    const int64_t transit = arrival - extended * packetDuration();
    if (_measured) {
        const int64_t deviation = std::abs(transit - _lastTransit);
        _jitter += (deviation - _jitter) / 16;
    }
    _lastTransit = transit;
    _measured = true;
}

int64_t VoiceReceiver::packetDuration() const
{
    return int64_t{_frames} * 1'000'000'000 / OpusDecoder::kRate;
}

void VoiceReceiver::drain(int64_t now)
{
    if (!_slot) {
        return;
    }
    const int64_t wait = std::clamp(kJitterFactor * _jitter, kMinWait, kMaxWait);
    while (!_held.empty()) {
        const auto first = _held.begin();
        if (first->first != _next) {
            // The missing one was due a packet's time before each later one came, for each
            // packet between them: by the earliest of those.
            int64_t due = first->second.arrival;
            for (const auto &[sequence, held] : _held) {
                due = std::min(due, held.arrival - (sequence - _next) * packetDuration());
            }
            if (now < due + wait && _held.size() < kMaxHeld) {
                return; // it may still come in time to be played
            }
            conceal();
            continue;
        }
        decode(first->second.payload, false);
        _held.erase(first);
        ++_next;
    }
}

void VoiceReceiver::conceal()
{
    const auto &[arrived, held] = *_held.begin();
    const int64_t missing = arrived - _next;
    if (missing <= kMaxConcealed) {
        for (int64_t i = 1; i < missing; ++i) {
            decode({}, false);
        }
        decode(held.payload, true);
    }
    _next = arrived;
}

void VoiceReceiver::decode(std::span<const uint8_t> payload, bool fec)
{
    CryptSlot::Result opened;
    if (!payload.empty()) {
        opened = _slot->crypt->process(frameCodecOf(CodecId::opus), payload);
        if (opened.action == CryptSlot::Action::drop) {
            return;
        }
        if (opened.action == CryptSlot::Action::replace) {
            payload = opened.bytes;
        }
    }
    const int channels = OpusDecoder::channelsOf(payload);
    if (channels != 0 && channels != _decoder->channels()) {
        if (auto other = OpusDecoder::create(_library, channels)) {
            _decoder = std::move(other);
            _caps = decodedCaps(channels);
        }
    }
    const int frames = _decoder->decode(payload, _pcm.data(), _frames, fec);
    if (frames <= 0) {
        return;
    }
    if (!fec && !payload.empty()) {
        _frames = frames;
    }
    GstBuffer *buffer = gst_buffer_new_memdup(_pcm.data(), static_cast<gsize>(frames) * _decoder->channels() * sizeof(int16_t));
    GstSample *sample = gst_sample_new(buffer, _caps.get(), nullptr, nullptr);
    gst_buffer_unref(buffer);
    _slot->feed->push(sample);
    gst_sample_unref(sample);
}

} // namespace webrtc::gst

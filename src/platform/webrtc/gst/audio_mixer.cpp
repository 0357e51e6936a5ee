/*
 * Sums queued voices into 20 ms periods of 16-bit stereo. Decoder threads fill each input's ring
 * under that input's lock; the output thread calls mix(), which holds the mixer's lock and takes
 * each input's lock inside it, so code holding an input's lock must not call into the mixer. Each
 * input decides in takeInto() when it plays and how deep it buffers. The shared idle flag is
 * raised by goIdle() and cleared by whoever restarts the output.
 */
#include "platform/webrtc/gst/audio_mixer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace webrtc::gst {

namespace {

// Channels of a 48 kHz S16LE sample the mixer takes; 0 for any other.
int mixableChannels(GstCaps *caps)
{
    const GstStructure *format = caps && !gst_caps_is_empty(caps) ? gst_caps_get_structure(caps, 0) : nullptr;
    int rate = 0;
    int channels = 0;
    const char *sampleFormat = format ? gst_structure_get_string(format, "format") : nullptr;
    if (!format || !sampleFormat || std::strcmp(sampleFormat, "S16LE") != 0 || !gst_structure_get_int(format, "rate", &rate)
        || !gst_structure_get_int(format, "channels", &channels) || rate != AudioMixer::kRate || channels < 1
        || channels > AudioMixer::kChannels) {
        return 0;
    }
    return channels;
}

} // namespace

std::shared_ptr<AudioMixer::Input> AudioMixer::add()
{
    // The input shares ownership of the idle state, so a decoder can still push after the mixer is
    // gone.
    auto input = std::make_shared<Input>(_idle);
    const std::lock_guard lock(_mutex);
    _inputs.push_back(input);
    return input;
}

void AudioMixer::remove(const Input *input)
{
    const std::lock_guard lock(_mutex);
    std::erase_if(_inputs, [&](const auto &held) { return held.get() == input; });
}

bool AudioMixer::mix(int16_t *out)
{
    const std::lock_guard lock(_mutex);
    std::fill(_sum.begin(), _sum.end(), 0);
    bool sounded = false;
    for (const auto &input : _inputs) {
        // takeInto() stands first so that it runs for every input; the other way round, one
        // sounding voice would stop the rest from being mixed.
        sounded = input->takeInto(_sum.data()) || sounded;
    }
    for (size_t i = 0; i < _sum.size(); ++i) {
        // Loud voices saturate instead of wrapping: 30000 + 10000 becomes 32767.
        out[i] = static_cast<int16_t>(std::clamp<int32_t>(_sum[i], std::numeric_limits<int16_t>::min(), std::numeric_limits<int16_t>::max()));
    }
    return sounded;
}

void AudioMixer::setWake(std::function<void()> wake)
{
    const std::lock_guard lock(_idle->mutex);
    _idle->wake = std::move(wake);
}

bool AudioMixer::goIdle()
{
    const std::lock_guard lock(_mutex);
    // Raised before the queues are checked: a voice that becomes ready now either sees the flag in
    // push() or is seen by the loop below.
    _idle->idle.store(true);
    // A voice that became ready before the flag was set has not woken anybody.
    for (const auto &input : _inputs) {
        // If the flag is already down, a push has claimed the wake and will restart the output, so
        // going idle is still right.
        if (input->ready() && _idle->idle.exchange(false)) {
            return false;
        }
    }
    return true;
}

void AudioMixer::Input::push(GstSample *sample)
{
    GstBuffer *buffer = gst_sample_get_buffer(sample);
    const int channels = mixableChannels(gst_sample_get_caps(sample));
    GstMapInfo map;
    if (!buffer || channels == 0 || !gst_buffer_map(buffer, &map, GST_MAP_READ)) {
        return;
    }
    const auto *samples = reinterpret_cast<const int16_t *>(map.data);
    // For example, 3840 bytes of stereo are 960 frames, one period.
    int frames = static_cast<int>(map.size / (sizeof(int16_t) * channels));
    // More than the queue holds keeps only its newest part.
    if (frames > kCapacityFrames) {
        samples += static_cast<size_t>(frames - kCapacityFrames) * channels;
        frames = kCapacityFrames;
    }
    bool ready = false;
    {
        const std::lock_guard lock(_mutex);
        // Makes room by giving up the oldest queued frames, so the newest audio is kept.
        if (_queued + frames > kCapacityFrames) {
            dropOldest(_queued + frames - kCapacityFrames);
        }
        int write = (_read + _queued) % kCapacityFrames;
        for (int i = 0; i < frames; ++i) {
            int16_t *slot = _ring.data() + static_cast<size_t>(write) * kChannels;
            if (channels == 1) {
                slot[0] = samples[i];
                slot[1] = samples[i];
            } else {
                slot[0] = samples[2 * i];
                slot[1] = samples[2 * i + 1];
            }
            write = write + 1 == kCapacityFrames ? 0 : write + 1;
        }
        _queued += frames;
        ready = _queued >= _startFrames;
    }
    gst_buffer_unmap(buffer, &map);
    // The exchange lets one voice claim the wake when several become ready together.
    if (ready && _idle->idle.exchange(false)) {
        std::function<void()> wake;
        {
            const std::lock_guard lock(_idle->mutex);
            // Copied so that the callback runs with no lock held.
            wake = _idle->wake;
        }
        if (wake) {
            wake();
        }
    }
}

bool AudioMixer::Input::ready()
{
    const std::lock_guard lock(_mutex);
    return _playing || _queued >= _startFrames;
}


// The caller holds _mutex.
void AudioMixer::Input::dropOldest(int frames)
{
    frames = std::min(frames, _queued);
    _read = (_read + frames) % kCapacityFrames;
    _queued -= frames;
}

bool AudioMixer::Input::takeInto(int32_t *sum)
{
    const float gain = _gain.load();
    const std::lock_guard lock(_mutex);
    if (!_playing) {
        if (_dryPeriods >= 0 && _queued == 0) {
            // Counts silent periods up to one past the jitter limit; that last value stands for a
            // silence too long to deepen the queue.
            _dryPeriods = std::min(_dryPeriods + 1, kMaxJitterDryPeriods + 1);
        } else if (_dryPeriods >= 0) {
            if (_dryPeriods <= kMaxJitterDryPeriods) {
                // With a depth of 2 periods and 3 dry ones, the new depth is max(3, 4) = 4
                // periods, or 3840 frames.
                _startFrames = std::min(std::max(_startFrames + kPeriodFrames, (_dryPeriods + 1) * kPeriodFrames), kMaxStartFrames);
            }
            // Ends the spell, so it deepens the queue once even if the voice must wait longer to
            // start.
            _dryPeriods = -1;
        }
        if (_queued < _startFrames) {
            return false;
        }
        _playing = true;
    }
    if (_queued > 2 * _startFrames) {
        // At a depth of 1920 frames, a queue of 4800 exceeds 3840 and loses its oldest 2880.
        dropOldest(_queued - _startFrames);
    }
    const int frames = std::min(_queued, kPeriodFrames);
    // Volume 1 (the usual one) adds the samples as they are.
    const bool unity = gain == 1.0F;
    // The gain in 16.16 fixed point: 0.5 becomes 32768, which turns a sample of 1000 into 500. The
    // product needs 64 bits at high gains.
    const auto scaled = static_cast<int32_t>(std::lround(std::clamp(gain, 0.0F, 10.0F) * 65536.0F));
    int read = _read;
    for (int i = 0; i < frames; ++i) {
        const int16_t *slot = _ring.data() + static_cast<size_t>(read) * kChannels;
        for (int c = 0; c < kChannels; ++c) {
            sum[i * kChannels + c] += unity ? slot[c] : static_cast<int32_t>((static_cast<int64_t>(slot[c]) * scaled) >> 16);
        }
        read = read + 1 == kCapacityFrames ? 0 : read + 1;
    }
    _read = read;
    _queued -= frames;
    if (frames < kPeriodFrames) {
        _playing = false; // ran dry: waits to start again
        // A partly filled period still sounded, so counting starts at 0; an empty one is already
        // the first dry period.
        _dryPeriods = frames > 0 ? 0 : 1;
        _fullPeriods = 0;
    } else if (++_fullPeriods >= kRelaxPeriods) {
        _startFrames = std::max(_startFrames - kPeriodFrames, kStartFrames);
        _fullPeriods = 0;
    }
    return frames > 0;
}

} // namespace webrtc::gst

/*
 * Passes encoded frames through a slot's transform, either by pad probes (an audio sender's
 * packetiser, a receiver's decoder) or by a direct call of sealForSender. Each route maps the
 * frame for reading, hands the bytes to CryptSlot::process, and turns the answer (pass, replace or
 * drop) into what becomes of the buffer. The slot is shared state: attach changes it under the
 * lock, and process copies what it needs under the same lock and works after letting go. The
 * receive probe also remembers whether video waits for a key frame.
 */
#include "platform/webrtc/gst/crypt_slot.h"

#include <gst/gst.h>
#include <gst/video/video.h>

#include <cstring>

namespace webrtc::gst {

using frame_crypto::FrameCodec;

namespace {

// At most one key frame request per this many microseconds.
constexpr gint64 kKeyFrameRequestIntervalUs = 500'000;

struct SendProbe {
    FrameCodec codec;
    std::shared_ptr<CryptSlot> slot;
    std::shared_ptr<FrameCounters> counters;
};

// awaitingKeyFrame starts false, so the first video frame that is whole and opens passes, key
// frame or not; only a drop starts the wait.
struct ReceiveProbe {
    FrameCodec codec;
    std::shared_ptr<CryptSlot> slot;
    bool awaitingKeyFrame = false; // streaming thread only
    gint64 lastRequestUs = 0;
};

// Handed to GStreamer as the probe's destroy notify: the state lives as long as the probe on its
// pad, and the shared slot with it.
template <typename T>
void deleteProbe(gpointer data)
{
    delete static_cast<T *>(data);
}

// Runs the slot over the buffer; false when the buffer is to be dropped.
bool transformBuffer(GstPadProbeInfo *info, CryptSlot &slot, FrameCodec codec)
{
    GstBuffer *buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    GstMapInfo map;
    if (!buffer || !gst_buffer_map(buffer, &map, GST_MAP_READ)) {
        return false;
    }
    // The result owns its bytes, so the buffer can be unmapped before they are used; the span must
    // not outlive the mapping.
    CryptSlot::Result result = slot.process(codec, std::span<const uint8_t>(map.data, map.size));
    gst_buffer_unmap(buffer, &map);
    if (result.action == CryptSlot::Action::drop) {
        return false;
    }
    if (result.action == CryptSlot::Action::replace) {
        GstBuffer *replaced = gst_buffer_new_allocate(nullptr, result.bytes.size(), nullptr);
        if (!replaced) {
            return false;
        }
        // The flags and timestamps go with the new bytes, as the elements downstream need the
        // frame's timing and its delta-unit mark. The old buffer's memory is not copied.
        gst_buffer_fill(replaced, 0, result.bytes.data(), result.bytes.size());
        gst_buffer_copy_into(replaced, buffer, GstBufferCopyFlags(GST_BUFFER_COPY_FLAGS | GST_BUFFER_COPY_TIMESTAMPS), 0, -1);
        // The probe info owns one reference to its buffer: the old one is given up here and the
        // new one takes its place. The returns of false above come before this, so the info still
        // holds a buffer for GStreamer to release on a drop.
        gst_buffer_unref(buffer);
        GST_PAD_PROBE_INFO_DATA(info) = replaced;
    }
    return true;
}

template <typename Read>
bool readBuffer(GstPadProbeInfo *info, Read read)
{
    GstBuffer *buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    GstMapInfo map;
    if (!buffer || !gst_buffer_map(buffer, &map, GST_MAP_READ)) {
        return false;
    }
    const bool answer = read(std::span<const uint8_t>(map.data, map.size));
    gst_buffer_unmap(buffer, &map);
    return answer;
}

bool bufferIsKeyFrame(GstPadProbeInfo *info, FrameCodec codec)
{
    return readBuffer(info, [codec](std::span<const uint8_t> frame) { return frame_crypto::isKeyFrame(codec, frame); });
}

bool bufferStartsItsPicture(GstPadProbeInfo *info, FrameCodec codec)
{
    return readBuffer(info, [codec](std::span<const uint8_t> frame) { return frame_crypto::startsItsPicture(codec, frame); });
}

GstPadProbeReturn onSendFrame(GstPad *, GstPadProbeInfo *info, gpointer data)
{
    auto &probe = *static_cast<SendProbe *>(data);
    // Counted before the transform, and framesSent after it: of 10 frames with 2 dropped, frames
    // grows by 10 and framesSent by 8.
    probe.counters->frames.fetch_add(1);
    if (!transformBuffer(info, *probe.slot, probe.codec)) {
        return GST_PAD_PROBE_DROP;
    }
    probe.counters->framesSent.fetch_add(1);
    return GST_PAD_PROBE_OK;
}

GstPadProbeReturn onReceivedFrame(GstPad *pad, GstPadProbeInfo *info, gpointer data)
{
    auto &probe = *static_cast<ReceiveProbe *>(data);
    const bool video = probe.codec != FrameCodec::opus;
    // A frame cut at its start (the first packets of a stream can go before the transport is
    // ready) is a loss: it never reaches the cryptor, which would report it as a failed opening.
    const bool whole = !video || bufferStartsItsPicture(info, probe.codec);
    const bool passed = whole && transformBuffer(info, *probe.slot, probe.codec);
    // The key frame test comes after transformBuffer, which has by now put the opened frame into
    // the info; before that it would read sealed bytes. While a key frame is awaited, a delta
    // frame that opened well is still dropped.
    if (passed && (!probe.awaitingKeyFrame || bufferIsKeyFrame(info, probe.codec))) {
        probe.awaitingKeyFrame = false;
        return GST_PAD_PROBE_OK;
    }
    // A lost Opus frame costs only itself. Video asks upstream for a key frame, at most once per
    // interval: after a request at 10.0 s, a drop at 10.3 s sends nothing and one at 10.5 s asks
    // again. Requests go out only on drops; no timer repeats them.
    if (video) {
        probe.awaitingKeyFrame = true;
        const gint64 now = g_get_monotonic_time();
        if (now - probe.lastRequestUs >= kKeyFrameRequestIntervalUs) {
            probe.lastRequestUs = now;
            gst_pad_push_event(pad, gst_video_event_new_upstream_force_key_unit(GST_CLOCK_TIME_NONE, TRUE, 0));
        }
    }
    return GST_PAD_PROBE_DROP;
}

} // namespace

// Both change under one lock, so a frame never meets the new transform with the old listener. The
// transform must not be null: that would empty the slot, and an empty slot passes frames on unless
// it requires a cryptor.
void CryptSlot::attach(std::shared_ptr<frame_crypto::FrameTransform> transform, StateListener listener)
{
    const std::lock_guard lock(_mutex);
    _transform = std::move(transform);
    _listener = std::move(listener);
}

CryptSlot::Result CryptSlot::process(FrameCodec codec, std::span<const uint8_t> frame, frame_crypto::FrameSeals *seals)
{
    std::shared_ptr<frame_crypto::FrameTransform> transform;
    StateListener listener;
    {
        // Copies keep the transform alive if attach replaces it meanwhile, and the listener runs
        // without the lock, so it may call attach itself. A frame already past this point still
        // finishes with the earlier transform.
        const std::lock_guard lock(_mutex);
        transform = _transform;
        listener = _listener;
    }
    if (!transform) {
        return _requiresCryptor ? Result{Action::drop, {}} : Result{};
    }
    frame_crypto::FrameTransform::Outcome outcome = transform->process(codec, frame, seals);
    if (outcome.changed && listener) {
        listener(*outcome.changed);
    }
    if (outcome.passThrough) {
        return {};
    }
    // Tested before the bytes, because empty bytes mean a drop, and a shared seal travels in its
    // own field with the result's bytes left empty.
    if (outcome.shared) {
        return {Action::replace, {}, std::move(outcome.shared)};
    }
    if (outcome.bytes.empty()) {
        return {Action::drop, {}};
    }
    return {Action::replace, std::move(outcome.bytes)};
}

FrameCodec frameCodecOf(CodecId codec)
{
    // Without a default case, compilers can warn when a CodecId is added but not handled here; the
    // last return serves only values outside the enum.
    switch (codec) {
    case CodecId::vp8:
        return FrameCodec::vp8;
    case CodecId::h264:
        return FrameCodec::h264;
    case CodecId::opus:
        return FrameCodec::opus;
    }
    return FrameCodec::opus;
}

// The caller keeps its reference to the frame and gets a new buffer of its own, or null if the
// frame is dropped or cannot be mapped.
GstBuffer *sealForSender(GstBuffer *frame, CryptSlot &slot, FrameCodec codec, frame_crypto::FrameSeals *seals)
{
    GstMapInfo map;
    if (!gst_buffer_map(frame, &map, GST_MAP_READ)) {
        return nullptr;
    }
    CryptSlot::Result result = slot.process(codec, std::span<const uint8_t>(map.data, map.size), seals);
    gst_buffer_unmap(frame, &map);
    switch (result.action) {
    case CryptSlot::Action::drop:
        return nullptr;
    case CryptSlot::Action::pass:
        return gst_buffer_copy(frame);
    case CryptSlot::Action::replace:
        break;
    }
    // The sealed bytes are wrapped, not copied: each sender's buffer holds the one seal.
    auto *held = new frame_crypto::FrameSeals::Bytes(
        result.shared ? std::move(result.shared) : std::make_shared<const std::vector<uint8_t>>(std::move(result.bytes)));
    const std::vector<uint8_t> &bytes = **held;
    // The buffer points into the vector that held keeps alive, and the callback drops that
    // reference when the memory is freed. It is read-only because other senders' buffers may point
    // at the same bytes.
    GstBuffer *sealed = gst_buffer_new_wrapped_full(GST_MEMORY_FLAG_READONLY, const_cast<uint8_t *>(bytes.data()), bytes.size(), 0,
                                                    bytes.size(), held,
                                                    [](gpointer data) { delete static_cast<frame_crypto::FrameSeals::Bytes *>(data); });
    gst_buffer_copy_into(sealed, frame, GstBufferCopyFlags(GST_BUFFER_COPY_FLAGS | GST_BUFFER_COPY_TIMESTAMPS), 0, -1);
    return sealed;
}

// The probe must be in place before the pad carries frames: one that crosses earlier is neither
// sealed nor counted.
void installSendCryptor(GstPad *packetiserSink, CodecId codec, std::shared_ptr<CryptSlot> slot,
                        std::shared_ptr<FrameCounters> counters)
{
    gst_pad_add_probe(packetiserSink, GST_PAD_PROBE_TYPE_BUFFER, onSendFrame,
                      new SendProbe{frameCodecOf(codec), std::move(slot), std::move(counters)}, deleteProbe<SendProbe>);
}

void installReceiveCryptor(GstPad *decoderSink, CodecId codec, std::shared_ptr<CryptSlot> slot)
{
    gst_pad_add_probe(decoderSink, GST_PAD_PROBE_TYPE_BUFFER, onReceivedFrame,
                      new ReceiveProbe{frameCodecOf(codec), std::move(slot)}, deleteProbe<ReceiveProbe>);
}

} // namespace webrtc::gst

/*
 * Carries media samples from the pipelines to sinks and to the UI thread. TrackFeed::push hands
 * each sample to the attached sinks, then posts a frame delivery or a level reading through
 * UiPoster; the closure holds the GstTrack weakly, and the track notifies its listeners. The
 * feed's mutex guards what the threads share, and it is released before sinks are called or
 * closures posted. A track ends once, through stop or through its source, which closes the feed
 * before the release callback runs. GstTrack::create must be used to make a track, because it
 * attaches the feed.
 */
#include "platform/webrtc/gst/gst_track.h"

#include "platform/webrtc/gst/gst_runtime.h"
#include "platform/webrtc/video_frame.h"

#include <QUuid>

#include <gst/video/video.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace webrtc::gst {

namespace {

// The span of one audio level reading, the frames between two samples it looks at, and the
// steps in which it changes.
constexpr int kLevelWindowMs = 50;
// At 48 kHz, 12 frames are 0.25 ms.
constexpr size_t kLevelStrideFrames = 12;
constexpr int kLevelSteps = 100;
// The sides of a display box: a view smaller than the least gets frames of that size, one larger
// than the most the source's.
constexpr int kMinDisplaySide = 16;
constexpr int kMaxDisplaySide = 16384;

// What the receive branch's scaler makes: BGRx, within the box with square pixels when there is one.
CapsPtr fitCaps(QSize box)
{
    // Without a box only the format is fixed, so the source's size passes through. A box of
    // 640x360 allows widths of 1 to 640 and heights of 1 to 360.
    CapsPtr caps(gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "BGRx", nullptr));
    if (!box.isEmpty()) {
        gst_caps_set_simple(caps.get(), "width", GST_TYPE_INT_RANGE, 1, box.width(), "height", GST_TYPE_INT_RANGE, 1,
                            box.height(), "pixel-aspect-ratio", GST_TYPE_FRACTION, 1, 1, nullptr);
    }
    return caps;
}

// Keeps the buffer referenced and mapped for as long as a QImage uses its pixels;
// releaseMappedFrame undoes both.
struct MappedFrame {
    GstBuffer *buffer;
    GstMapInfo map;
};

void releaseMappedFrame(void *info)
{
    auto *mapped = static_cast<MappedFrame *>(info);
    gst_buffer_unmap(mapped->buffer, &mapped->map);
    gst_buffer_unref(mapped->buffer);
    delete mapped;
}

} // namespace

VideoFrame videoFrameOf(GstSample *sample, QSize sourceSize)
{
    GstVideoInfo info;
    GstBuffer *buffer = gst_sample_get_buffer(sample);
    GstCaps *caps = gst_sample_get_caps(sample);
    if (!buffer || !caps || !gst_video_info_from_caps(&info, caps) || GST_VIDEO_INFO_FORMAT(&info) != GST_VIDEO_FORMAT_BGRx) {
        return {};
    }
    auto *mapped = new MappedFrame{gst_buffer_ref(buffer), {}};
    // The plane must hold stride times height bytes, or the image would read past the mapping:
    // 640x360 with a stride of 2560 needs 921600.
    if (!gst_buffer_map(buffer, &mapped->map, GST_MAP_READ)
        || mapped->map.size < static_cast<gsize>(GST_VIDEO_INFO_PLANE_STRIDE(&info, 0)) * GST_VIDEO_INFO_HEIGHT(&info)) {
        // Data is set when the mapping worked but was too short, and only then is there something
        // to unmap.
        if (mapped->map.data) {
            gst_buffer_unmap(buffer, &mapped->map);
        }
        gst_buffer_unref(buffer);
        delete mapped;
        return {};
    }
    VideoFrame frame;
    // The image wraps the mapped pixels without copying them. From here it owns `mapped`, which is
    // freed when the last copy of the image goes.
    frame.image = QImage(mapped->map.data, GST_VIDEO_INFO_WIDTH(&info), GST_VIDEO_INFO_HEIGHT(&info),
                         GST_VIDEO_INFO_PLANE_STRIDE(&info, 0), QImage::Format_RGB32, releaseMappedFrame, mapped);
    frame.timestampUs = static_cast<qint64>(g_get_monotonic_time());
    frame.sourceSize = sourceSize.isEmpty() ? frame.image.size() : sourceSize;
    return frame;
}

TrackFeed::TrackFeed(MediaKind kind, std::shared_ptr<UiPoster> poster) : _kind(kind), _poster(std::move(poster)) {}

void TrackFeed::attach(const std::shared_ptr<GstTrack> &track)
{
    const std::lock_guard lock(_mutex);
    _track = track;
}

void TrackFeed::addSink(std::shared_ptr<MediaSink> sink)
{
    const std::lock_guard lock(_mutex);
    // A closed feed takes no sinks, so none is kept alive after close, and a sink added twice
    // still gets each sample once.
    if (!_closed && std::find(_sinks.begin(), _sinks.end(), sink) == _sinks.end()) {
        _sinks.push_back(std::move(sink));
    }
}

void TrackFeed::removeSink(const MediaSink *sink)
{
    const std::lock_guard lock(_mutex);
    std::erase_if(_sinks, [&](const auto &held) { return held.get() == sink; });
}

void TrackFeed::close()
{
    const std::lock_guard lock(_mutex);
    _closed = true;
    _sinks.clear();
    _pendingFrame.reset();
}

SamplePtr TrackFeed::takeFrame()
{
    const std::lock_guard lock(_mutex);
    // Cleared together with taking the frame, so the next push posts a new delivery.
    _framePosted = false;
    return std::move(_pendingFrame);
}

void TrackFeed::setDisplayBox(QSize box)
{
    {
        const std::lock_guard lock(_mutex);
        if (box == _displayBox) {
            return;
        }
        _displayBox = box;
    }
    applyFit();
}

void TrackFeed::setFitFilter(GstElement *capsfilter)
{
    {
        const std::lock_guard lock(_mutex);
        _fitFilter.reset(ref(capsfilter));
    }
    // A box set before the filter existed takes effect now.
    applyFit();
}

void TrackFeed::applyFit()
{
    // Set outside the frames' mutex (the filter asks upstream to renegotiate), one at a time so
    // that the last box set is the one that holds.
    const std::lock_guard applying(_fitMutex);
    ElementPtr filter;
    QSize box;
    {
        // Filter and box are read together after _fitMutex is taken. Keep that order of the two
        // mutexes; taking them the other way round elsewhere could deadlock.
        const std::lock_guard lock(_mutex);
        filter.reset(ref(_fitFilter.get()));
        box = _displayBox;
    }
    if (filter) {
        g_object_set(filter.get(), "caps", fitCaps(box).get(), nullptr);
    }
}

void TrackFeed::setSourceSize(QSize size)
{
    const std::lock_guard lock(_mutex);
    _sourceSize = size;
}

QSize TrackFeed::sourceSize()
{
    const std::lock_guard lock(_mutex);
    return _sourceSize;
}

SamplePtr TrackFeed::blanked(GstSample *sample)
{
    // A disabled track sends black frames or silence of the same shape, as WebRTC stacks do.
    GstBuffer *buffer = gst_sample_get_buffer(sample);
    if (!buffer) {
        return {};
    }
    // The zeros go into a new buffer because others may still be reading the original.
    GstBuffer *blank = gst_buffer_new_allocate(nullptr, gst_buffer_get_size(buffer), nullptr);
    GstMapInfo map;
    if (!blank || !gst_buffer_map(blank, &map, GST_MAP_WRITE)) {
        if (blank) {
            gst_buffer_unref(blank);
        }
        return {};
    }
    std::memset(map.data, 0, map.size);
    gst_buffer_unmap(blank, &map);
    // Flags, timestamps and metadata are copied, so sinks see the timing of the original sample.
    gst_buffer_copy_into(blank, buffer, GST_BUFFER_COPY_METADATA, 0, -1);
    SamplePtr result(gst_sample_new(blank, gst_sample_get_caps(sample), nullptr, nullptr));
    // The sample holds its own reference to the buffer, so this one is given up.
    gst_buffer_unref(blank);
    return result;
}

// Collects the peak over successive buffers and posts a level when a window is full. The data is
// read as interleaved signed 16-bit samples, so audio must arrive in that form.
void TrackFeed::measure(GstSample *sample)
{
    GstBuffer *buffer = gst_sample_get_buffer(sample);
    const GstStructure *format = gst_sample_get_caps(sample) ? gst_caps_get_structure(gst_sample_get_caps(sample), 0) : nullptr;
    int rate = 0;
    int channels = 0;
    if (!buffer || !format || !gst_structure_get_int(format, "rate", &rate) || !gst_structure_get_int(format, "channels", &channels)
        || rate <= 0 || channels <= 0) {
        return;
    }
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) {
        return;
    }
    // The peak of every few frames of the first channel: a voice does not change within a
    // quarter of a millisecond, and the meter shows no finer.
    const auto *samples = reinterpret_cast<const int16_t *>(map.data);
    const size_t count = map.size / sizeof(int16_t);
    // A multiple of the channel count keeps the index on the first channel: stereo steps by 24
    // samples.
    const size_t stride = static_cast<size_t>(channels) * kLevelStrideFrames;
    int peak = 0;
    for (size_t i = 0; i < count; i += stride) {
        peak = std::max(peak, std::abs(static_cast<int>(samples[i])));
    }
    gst_buffer_unmap(buffer, &map);

    std::optional<double> level;
    {
        const std::lock_guard lock(_mutex);
        _levelPeak = std::max(_levelPeak, peak);
        _levelFrames += static_cast<int>(count) / channels;
        // At 48 kHz a window is 2400 frames, so buffers of 480 frames give a reading after every
        // fifth one.
        if (_levelFrames >= rate * kLevelWindowMs / 1000) {
            // Posted only when it moved by a step the meter shows, or fell silent.
            const int step = static_cast<int>(std::lround(std::min(1.0, _levelPeak / 32767.0) * kLevelSteps));
            // Steps are compared, but the unrounded level is delivered. A peak of 16384 is step
            // 50, and one of 16500 is still step 50, so it posts nothing.
            if (step != _postedLevelStep) {
                _postedLevelStep = step;
                // A sample of -32768 has a peak of 32768, slightly above full scale, hence the
                // limit of 1.0.
                level = std::min(1.0, _levelPeak / 32767.0);
            }
            _levelPeak = 0;
            _levelFrames = 0;
        }
    }
    if (level) {
        _poster->post([track = _track, level = *level] {
            if (const auto held = track.lock()) {
                held->deliverLevel(level);
            }
        });
    }
}

void TrackFeed::push(GstSample *sample)
{
    SamplePtr blank;
    if (!_enabled.load()) {
        blank = blanked(sample);
        // A sample that cannot be blanked is dropped rather than sent with its real content.
        if (!blank) {
            return;
        }
        sample = blank.get();
    }
    std::vector<std::shared_ptr<MediaSink>> sinks;
    bool postFrame = false;
    {
        const std::lock_guard lock(_mutex);
        if (_closed) {
            return;
        }
        // Copied so that the sinks run without the lock; one removed meanwhile may still get this
        // sample.
        sinks = _sinks;
        if (_kind == MediaKind::video) {
            _pendingFrame.reset(gst_sample_ref(sample));
            // At most one delivery is waiting. If three frames arrive before the UI thread runs,
            // the first posts, the others replace the pending one, and only the third is shown.
            postFrame = !std::exchange(_framePosted, true);
        }
    }
    for (const auto &sink : sinks) {
        sink->push(sample);
    }
    if (_kind == MediaKind::audio) {
        measure(sample);
    } else if (postFrame) {
        _poster->post([track = _track] {
            if (const auto held = track.lock()) {
                held->deliverFrame();
            }
        });
    }
}

void TrackFeed::end()
{
    {
        const std::lock_guard lock(_mutex);
        // Only the first end of an open feed is posted; after close the track has already ended.
        if (_closed || std::exchange(_ended, true)) {
            return;
        }
    }
    _poster->post([track = _track] {
        if (const auto held = track.lock()) {
            held->endBySource();
        }
    });
}

std::shared_ptr<GstTrack> GstTrack::create(Init init, std::shared_ptr<UiPoster> poster)
{
    auto track = std::make_shared<GstTrack>(std::move(init), std::move(poster));
    // The feed needs a weak pointer to the track, which cannot be had inside the constructor.
    track->_feed->attach(track);
    return track;
}

GstTrack::GstTrack(Init init, std::shared_ptr<UiPoster> poster)
    : _id(QUuid::createUuid().toString(QUuid::WithoutBraces)),
      _kind(init.kind),
      _label(std::move(init.label)),
      _remote(init.remote),
      _release(std::move(init.release)),
      _feed(std::make_shared<TrackFeed>(init.kind, std::move(poster)))
{
}

GstTrack::~GstTrack()
{
    _feed->close();
    // Empty when the track was already finished, so the release runs at most once.
    if (auto release = std::exchange(_release, {})) {
        release();
    }
}

void GstTrack::setRelease(std::function<void()> release)
{
    // The track ended before its resource was ready, so the resource is released at once instead
    // of being stored.
    if (_state == TrackState::ended) {
        if (release) {
            release();
        }
        return;
    }
    _release = std::move(release);
}

void GstTrack::setEnabled(bool enabled)
{
    const bool changed = _feed->enabled() != enabled;
    _feed->setEnabled(enabled);
    // Called after the feed has switched, and only for a real change on a live track.
    if (changed && _onEnabled && _state == TrackState::live) {
        _onEnabled(enabled);
    }
}

void GstTrack::setOnEnabled(std::function<void(bool)> onEnabled)
{
    if (_state == TrackState::ended) {
        return;
    }
    _onEnabled = std::move(onEnabled);
    // Reports the current state at once, so a callback set after the track was disabled starts out
    // in step.
    if (_onEnabled) {
        _onEnabled(_feed->enabled());
    }
}

void GstTrack::finish()
{
    // Set first, so a release callback that calls stop again returns early.
    _state = TrackState::ended;
    _onEnabled = {};
    _audioLevel = 0;
    _feed->close();
    if (auto release = std::exchange(_release, {})) {
        release();
    }
}

void GstTrack::stop()
{
    if (_state == TrackState::ended) {
        return;
    }
    // Unlike endBySource, this does not notify the ended listeners.
    finish();
}

void GstTrack::endBySource()
{
    if (_state == TrackState::ended) {
        return;
    }
    finish();
    _endedListeners.notify();
}

async::Subscription GstTrack::listenEnded(std::function<void()> listener)
{
    return _endedListeners.add(std::move(listener));
}

async::Subscription GstTrack::listenAudioLevel(std::function<void(double)> listener)
{
    return _levelListeners.add(std::move(listener));
}

async::Subscription GstTrack::listenFrames(std::function<void(const VideoFrame &)> listener)
{
    return _frameListeners.add(std::move(listener));
}

bool GstTrack::setVolume(double volume)
{
    // NaN has to be refused here because clamp would let it through. Finite values are limited, so
    // 12 becomes 10.
    if (!_remote || _kind != MediaKind::audio || !std::isfinite(volume)) {
        return false;
    }
    _volume = std::clamp(volume, 0.0, 10.0);
    _volumeListeners.notify(_volume);
    return true;
}

async::Subscription GstTrack::listenVolume(std::function<void(double)> listener)
{
    // The listener gets the current volume at once, since later calls come only from setVolume.
    listener(_volume);
    return _volumeListeners.add(std::move(listener));
}

void GstTrack::deliverFrame()
{
    // Taken even when the track has ended, which also lets the feed post again.
    const SamplePtr sample = _feed->takeFrame();
    if (!sample || _state == TrackState::ended) {
        return;
    }
    const VideoFrame frame = videoFrameOf(sample.get(), _feed->sourceSize());
    if (frame.image.isNull()) {
        return;
    }
    _frameSize = frame.sourceSize;
    _frameListeners.notify(frame);
}

void GstTrack::setDisplaySize(QSize devicePixels)
{
    if (!_remote || _kind != MediaKind::video) {
        return;
    }
    // An empty size or a side above the most removes the box, so frames come at the source's size.
    // Small sides are raised: 8x300 becomes 16x300.
    const QSize box = devicePixels.isEmpty() || devicePixels.width() > kMaxDisplaySide || devicePixels.height() > kMaxDisplaySide
                          ? QSize()
                          : devicePixels.expandedTo(QSize(kMinDisplaySide, kMinDisplaySide));
    _feed->setDisplayBox(box);
}

void GstTrack::deliverLevel(double level)
{
    if (_state == TrackState::ended) {
        return;
    }
    _audioLevel = level;
    _levelListeners.notify(level);
}

void LocalTracks::add(const std::shared_ptr<GstTrack> &track)
{
    // Tracks are held weakly, so entries of destroyed ones are cleared here to keep the list from
    // growing.
    std::erase_if(_tracks, [](const auto &held) { return held.expired(); });
    _tracks.push_back(track);
}

void LocalTracks::stopAll()
{
    // The list is emptied before the loop, so a release callback that adds a track does not
    // disturb the iteration.
    for (const auto &held : std::exchange(_tracks, {})) {
        if (const auto track = held.lock()) {
            track->stop();
        }
    }
}

} // namespace webrtc::gst

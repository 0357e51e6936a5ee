/*
 * Taps the output of the process's vp8enc elements into an IVF file and reads such files back as a
 * summary. start() opens the file, writes a blank header and registers a tracer hook; from then on
 * encoded buffers pass through State::take() on whichever thread pushes them. stop() ends
 * recording and rewrites the header with the size and frame count learned on the way. The State's
 * mutex serialises all three, and the State is shared by pointer, so a hook that outlives the tap
 * still finds it. summaryOf() needs no State and walks the file frame by frame.
 */
#include "encoded_stream_tap.h"

#include <gst/gst.h>

#include <QFile>

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>
#include <optional>

namespace {

// The file's time base: milliseconds.
constexpr std::uint32_t kRate = 1000;
constexpr qint64 kHeaderBytes = 32;
// Each frame is preceded by a 4-byte payload size and an 8-byte timestamp.
constexpr qint64 kFrameHeaderBytes = 12;

// Shifting byte by byte gives the file's little-endian order on any host: 1000 (0x3E8) as 32 bits
// becomes E8 03 00 00.
template <typename T>
void putLittle(char *at, T value)
{
    for (std::size_t i = 0; i < sizeof(T); ++i) {
        at[i] = static_cast<char>((static_cast<std::uint64_t>(value) >> (8 * i)) & 0xFF);
    }
}

std::uint64_t little(const char *at, std::size_t bytes)
{
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < bytes; ++i) {
        // Without the cast to unsigned char, a byte such as 0xE8 could sign-extend and set all the
        // higher bits of the value.
        value |= static_cast<std::uint64_t>(static_cast<unsigned char>(at[i])) << (8 * i);
    }
    return value;
}

QByteArray ivfHeader(int width, int height, std::int64_t frames)
{
    QByteArray header(kHeaderBytes, '\0');
    char *at = header.data();
    std::memcpy(at, "DKIF", 4);
    putLittle<std::uint16_t>(at + 6, static_cast<std::uint16_t>(kHeaderBytes));
    std::memcpy(at + 8, "VP80", 4);
    putLittle<std::uint16_t>(at + 12, static_cast<std::uint16_t>(width));
    putLittle<std::uint16_t>(at + 14, static_cast<std::uint16_t>(height));
    // Rate over scale gives ticks per second: with 1000 over 1, a timestamp of 2500 means 2.5 s.
    putLittle<std::uint32_t>(at + 16, kRate);
    putLittle<std::uint32_t>(at + 20, 1);
    putLittle<std::uint32_t>(at + 24, static_cast<std::uint32_t>(frames));
    return header;
}

GType tapTracerType()
{
    // GType names are unique in a process, so the static registers the type once, however many
    // taps start.
    static const GType type = g_type_register_static_simple(GST_TYPE_TRACER, "VantrelWatchBenchEncodedTap", sizeof(GstTracerClass),
                                                             nullptr, sizeof(GstTracer), nullptr, GTypeFlags(0));
    return type;
}

} // namespace

// Owned jointly by the tap and by the tracer of its hook. The mutex guards every other field,
// because pushes arrive on threads other than the one that calls start() and stop().
struct EncodedStreamTap::State {
    std::mutex mutex;
    bool recording = false;
    QFile file;
    Summary summary;
    std::optional<GstClockTime> firstPts;

    void take(GstPad *pad, GstBuffer *buffer)
    {
        // A ghost pad's parent is a bin, a proxy pad's a pad: only an element has a factory.
        GstObject *parent = GST_OBJECT_PARENT(pad);
        GstElementFactory *factory = parent && GST_IS_ELEMENT(parent) ? gst_element_get_factory(GST_ELEMENT(parent)) : nullptr;
        // Filtering by factory comes before the lock, so pushes from other elements never wait for
        // a file write.
        if (!factory || std::strcmp(GST_OBJECT_NAME(factory), "vp8enc") != 0) {
            return;
        }
        const bool keyFrame = !GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT);
        const std::lock_guard lock(mutex);
        // The file starts at a key frame, which a decoder can begin with.
        if (!recording || (!firstPts && !keyFrame)) {
            return;
        }
        // Caps are asked for only until a width is known; the size then stays the first one seen.
        if (summary.width == 0) {
            if (GstCaps *caps = gst_pad_get_current_caps(pad)) {
                const GstStructure *structure = gst_caps_get_structure(caps, 0);
                gst_structure_get_int(structure, "width", &summary.width);
                gst_structure_get_int(structure, "height", &summary.height);
                gst_caps_unref(caps);
            }
        }
        GstMapInfo map;
        // Leaving before firstPts is set means that, if the first key frame can't be mapped, the
        // file still waits for another key frame.
        if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) {
            return;
        }
        const GstClockTime pts = GST_BUFFER_PTS_IS_VALID(buffer) ? GST_BUFFER_PTS(buffer) : 0;
        if (!firstPts) {
            firstPts = pts;
        }
        // Clock times are unsigned: a timestamp earlier than the first would wrap to a huge value,
        // so it counts as 0.
        const GstClockTime since = pts > *firstPts ? pts - *firstPts : 0;
        std::array<char, kFrameHeaderBytes> frameHeader{};
        putLittle<std::uint32_t>(frameHeader.data(), static_cast<std::uint32_t>(map.size));
        // Nanoseconds to the file's milliseconds, rounded down: 33,366,700 becomes 33.
        putLittle<std::uint64_t>(frameHeader.data() + 4, since / GST_MSECOND);
        file.write(frameHeader.data(), kFrameHeaderBytes);
        file.write(reinterpret_cast<const char *>(map.data), static_cast<qint64>(map.size));
        gst_buffer_unmap(buffer, &map);
        ++summary.frames;
        summary.bytes += static_cast<std::int64_t>(map.size);
        if (keyFrame) {
            ++summary.keyFrames;
        }
        summary.seconds = static_cast<double>(since) / GST_SECOND;
    }
};

EncodedStreamTap::EncodedStreamTap() : _state(std::make_shared<State>()) {}

EncodedStreamTap::~EncodedStreamTap()
{
    stop();
}

bool EncodedStreamTap::start(const QString &path)
{
    if (!gst_is_initialized()) {
        return false;
    }
    {
        const std::lock_guard lock(_state->mutex);
        _state->file.setFileName(path);
        if (!_state->file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            return false;
        }
        // Reserves the first 32 bytes, so frames can be appended before their number and size are
        // known.
        _state->file.write(ivfHeader(0, 0, 0));
        _state->summary = {};
        _state->firstPts.reset();
        _state->recording = true;
    }
    // A hook stays for the process's life: the tracer holds the state, which ignores what it is
    // told once it stops recording.
    auto *tracer = static_cast<GstTracer *>(g_object_new(tapTracerType(), nullptr));
    // The tracer gets its own heap-allocated shared_ptr, deleted with the tracer, so the State
    // survives the tap's destruction.
    g_object_set_data_full(G_OBJECT(tracer), "tap-state", new std::shared_ptr<State>(_state),
                           [](gpointer data) { delete static_cast<std::shared_ptr<State> *>(data); });
    using PushHook = void (*)(GObject *, GstClockTime, GstPad *, GstBuffer *);
    const PushHook onPush = [](GObject *self, GstClockTime, GstPad *pad, GstBuffer *buffer) {
        const auto *state = static_cast<std::shared_ptr<State> *>(g_object_get_data(self, "tap-state"));
        if (state && pad && buffer) {
            (*state)->take(pad, buffer);
        }
    };
    gst_tracing_register_hook(tracer, "pad-push-pre", reinterpret_cast<GCallback>(onPush));
    // Drops only the creating reference; the registered hook holds its own.
    gst_object_unref(tracer);
    return true;
}

EncodedStreamTap::Summary EncodedStreamTap::stop()
{
    const std::lock_guard lock(_state->mutex);
    if (!_state->recording) {
        // A repeated call, such as the destructor's after an explicit stop(), leaves the finished
        // file alone and returns the same totals.
        return _state->summary;
    }
    _state->recording = false;
    _state->file.seek(0);
    _state->file.write(ivfHeader(_state->summary.width, _state->summary.height, _state->summary.frames));
    _state->file.close();
    return _state->summary;
}

EncodedStreamTap::Summary EncodedStreamTap::summaryOf(const QString &path)
{
    Summary summary;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return summary;
    }
    const QByteArray header = file.read(kHeaderBytes);
    if (header.size() != kHeaderBytes || !header.startsWith("DKIF")) {
        return summary;
    }
    summary.width = static_cast<int>(little(header.constData() + 12, 2));
    summary.height = static_cast<int>(little(header.constData() + 14, 2));
    const std::uint64_t rate = little(header.constData() + 16, 4);
    const std::uint64_t scale = little(header.constData() + 20, 4);
    // Frames start where the header says it ends, which need not be byte 32.
    file.seek(static_cast<qint64>(little(header.constData() + 6, 2)));
    std::optional<std::uint64_t> firstPts;
    std::uint64_t lastPts = 0;
    for (;;) {
        const QByteArray frameHeader = file.read(kFrameHeaderBytes);
        if (frameHeader.size() != kFrameHeaderBytes) {
            break;
        }
        const auto size = static_cast<qint64>(little(frameHeader.constData(), 4));
        const QByteArray frame = file.read(std::min<qint64>(size, 16));
        // At most 16 bytes of a frame are read and the rest is skipped: for 5000 bytes, the seek
        // moves 4984 further. An empty frame ends the walk.
        if (frame.isEmpty() || !file.seek(file.pos() + size - frame.size())) {
            break;
        }
        lastPts = little(frameHeader.constData() + 4, 8);
        if (!firstPts) {
            firstPts = lastPts;
        }
        ++summary.frames;
        summary.bytes += size;
        // A VP8 frame tag's lowest bit is 0 on a key frame.
        if ((static_cast<unsigned char>(frame[0]) & 1) == 0) {
            ++summary.keyFrames;
        }
    }
    if (firstPts && rate > 0) {
        // Ticks times scale over rate: from 0 to 60 at 30 over 1 is 2 s.
        summary.seconds = static_cast<double>(lastPts - *firstPts) * static_cast<double>(scale) / static_cast<double>(rate);
    }
    return summary;
}

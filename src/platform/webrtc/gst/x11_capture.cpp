/*
 * Lists the screens and windows of an X server and captures one of them into a track's feed.
 * X11Desktop answers the listing over a connection of its own; each X11Capture opens another,
 * which its thread uses alone and closes when the loop ends. For each frame that thread grabs the
 * pixels, through shared memory where the server allows it and in a plain reply otherwise,
 * compares them with the last frame sent, scales them to the requested bounds and pushes a BGRx
 * sample. The capture's destructor stops the thread and waits for it.
 */
#include "platform/webrtc/gst/x11_capture.h"

#include "platform/webrtc/gst/gst_ptr.h"
#include "platform/webrtc/gst/gst_track.h"

#include <QImage>

#include <xcb/randr.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace webrtc::gst {

namespace {

// Also sizes the property read: X counts property lengths in units of four bytes, so 1024 / 4 =
// 256 units fetch at most 1024 bytes.
constexpr int kMaxNameCharacters = 1024;
constexpr auto kStillRefresh = std::chrono::milliseconds(250);
// Bounds both ways of finding windows. For the property read it is a length in four-byte units,
// and a window id fills exactly one.
constexpr uint32_t kMaxClientListWindows = 4096;

// XCB hands out replies allocated with malloc, which the caller must free; a null reply (the
// request failed) is held just as well and tests false.
template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

template <typename T>
Reply<T> reply(T *value)
{
    return Reply<T>(value, &std::free);
}

// Walks to the screen that xcb_connect chose. XCB_WINDOW_NONE means that the setup has no screen
// of that number, which connect treats as a failed connection.
xcb_window_t rootOf(xcb_connection_t *connection, int screenNumber)
{
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int i = 0; i < screenNumber && screens.rem > 0; ++i) {
        xcb_screen_next(&screens);
    }
    return screens.rem > 0 ? screens.data->root : static_cast<xcb_window_t>(XCB_WINDOW_NONE);
}

// The largest even size within the bounds that keeps the aspect, never larger than the source.
std::pair<int, int> fitted(int width, int height, int maxWidth, int maxHeight)
{
    // The 1.0 keeps small sources from being enlarged. A 1000x750 source within 500x500 gets
    // min(1, 0.5, 0.67) = 0.5.
    const double scale = std::min({1.0, static_cast<double>(maxWidth) / width, static_cast<double>(maxHeight) / height});
    // Clearing the lowest bit rounds down to even: 1000x750 at a scale of 0.5 gives 500x375, then
    // 500x374. Very flat sources are held at 2: 4000x4 at 0.25 would be 1000x1, which rounds to 0
    // and is raised to 2.
    return {std::max(2, static_cast<int>(std::floor(width * scale)) & ~1), std::max(2, static_cast<int>(std::floor(height * scale)) & ~1)};
}

// A shared memory segment the server writes images into.
class ShmSegment final {
public:
    // The connection is borrowed and must outlive the segment, whose destructor still sends a
    // detach over it.
    explicit ShmSegment(xcb_connection_t *connection) : _connection(connection)
    {
        const xcb_query_extension_reply_t *extension = xcb_get_extension_data(connection, &xcb_shm_id);
        _available = extension && extension->present;
    }
    ~ShmSegment() { release(); }
    ShmSegment(const ShmSegment &) = delete;
    ShmSegment &operator=(const ShmSegment &) = delete;

    [[nodiscard]] bool available() const { return _available; }
    [[nodiscard]] uint32_t id() const { return _segment; }
    [[nodiscard]] const uint8_t *data() const { return _address; }

    // Makes room for an image of this many bytes. The segment only grows, so a shrinking window
    // keeps the one it has; growing replaces it, and pointers from data() and the old id are void
    // afterwards. Any failure turns available() off for good, and the caller then takes plain
    // images instead.
    bool ensure(size_t bytes)
    {
        if (bytes <= _capacity) {
            return true;
        }
        // Resets the capacity to zero as well, so that a failure below does not leave the old size
        // standing for a segment that is gone.
        release();
        const int shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
        if (shmid < 0) {
            _available = false;
            return false;
        }
        void *address = shmat(shmid, nullptr, 0);
        if (address == reinterpret_cast<void *>(-1)) {
            shmctl(shmid, IPC_RMID, nullptr);
            _available = false;
            return false;
        }
        const uint32_t segment = xcb_generate_id(_connection);
        // The checked request waits for the server's answer, so the server has attached, or
        // refused, before the segment is marked for removal. It attaches with write access (the
        // final 0), as it is the one that fills the segment.
        xcb_generic_error_t *error = xcb_request_check(_connection, xcb_shm_attach_checked(_connection, segment, shmid, 0));
        // Marked for removal at once: it goes when both sides let go, also if this process dies.
        shmctl(shmid, IPC_RMID, nullptr);
        if (error) {
            std::free(error);
            shmdt(address);
            _available = false;
            return false;
        }
        _address = static_cast<uint8_t *>(address);
        _segment = segment;
        _capacity = bytes;
        return true;
    }

private:
    // Lets go on both sides, the server's and this process's; with the removal mark already set,
    // the system then frees the memory. Does nothing when no segment is attached.
    void release()
    {
        if (_address) {
            xcb_shm_detach(_connection, _segment);
            shmdt(_address);
            _address = nullptr;
            _capacity = 0;
        }
    }

    xcb_connection_t *_connection;
    bool _available = false;
    uint8_t *_address = nullptr;
    uint32_t _segment = 0;
    size_t _capacity = 0;
};

} // namespace

std::unique_ptr<X11Desktop> X11Desktop::connect()
{
    int screen = 0;
    xcb_connection_t *connection = xcb_connect(nullptr, &screen);
    // XCB reports a failed connection through its error state, and the object must be disconnected
    // even then.
    if (!connection || xcb_connection_has_error(connection) || rootOf(connection, screen) == XCB_WINDOW_NONE) {
        if (connection) {
            xcb_disconnect(connection);
        }
        return nullptr;
    }
    auto desktop = std::make_unique<X11Desktop>(connection);
    desktop->_root = rootOf(connection, screen);
    return desktop;
}

// Each atom costs a round trip, so they are fetched once here and kept for the connection's life.
X11Desktop::X11Desktop(xcb_connection_t *connection) : _connection(connection)
{
    _netClientList = atom("_NET_CLIENT_LIST");
    _netWmName = atom("_NET_WM_NAME");
    _utf8String = atom("UTF8_STRING");
    _wmState = atom("WM_STATE");
}

X11Desktop::~X11Desktop()
{
    xcb_disconnect(_connection);
}

// An XCB connection does not recover from an error, so once this is false a new desktop has to be
// connected.
bool X11Desktop::isUsable() const
{
    return !xcb_connection_has_error(_connection);
}

// The 0 asks the server to create the atom if nobody has used the name yet, so XCB_ATOM_NONE is
// left for a request that failed.
uint32_t X11Desktop::atom(const char *name)
{
    const auto answer = reply(xcb_intern_atom_reply(
        _connection, xcb_intern_atom(_connection, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr));
    return answer ? answer->atom : static_cast<uint32_t>(XCB_ATOM_NONE);
}

QList<X11Source> X11Desktop::list(const QList<DesktopSourceKind> &kinds)
{
    QList<X11Source> sources;
    if (kinds.contains(DesktopSourceKind::screen)) {
        sources += screens();
    }
    if (kinds.contains(DesktopSourceKind::window)) {
        sources += windows();
    }
    return sources;
}

QList<X11Source> X11Desktop::screens()
{
    QList<X11Source> result;
    const xcb_query_extension_reply_t *randr = xcb_get_extension_data(_connection, &xcb_randr_id);
    if (randr && randr->present) {
        // RandR expects the client to state its version before other requests. The server may
        // answer with a lower one: 1.5 brought the monitor list, so a server at 1.4 goes on to the
        // whole-root fallback below.
        const auto version = reply(xcb_randr_query_version_reply(_connection, xcb_randr_query_version(_connection, 1, 5), nullptr));
        if (version && (version->major_version > 1 || version->minor_version >= 5)) {
            const auto monitors = reply(xcb_randr_get_monitors_reply(_connection, xcb_randr_get_monitors(_connection, _root, 1), nullptr));
            if (monitors) {
                int index = 0;
                for (auto it = xcb_randr_get_monitors_monitors_iterator(monitors.get()); it.rem > 0; xcb_randr_monitor_info_next(&it)) {
                    const xcb_randr_monitor_info_t *monitor = it.data;
                    // Too small to give an even-sized frame. Skipped before the index is raised,
                    // so the numbers in the ids stay without gaps.
                    if (monitor->width < 2 || monitor->height < 2) {
                        continue;
                    }
                    ++index;
                    // Monitors are regions of the root window, so the root is what gets captured,
                    // at the monitor's offset. The id follows the order of this answer, not the
                    // monitor's name.
                    result.append({{QStringLiteral("screen:%1").arg(index), QStringLiteral("屏幕 %1").arg(index), DesktopSourceKind::screen},
                                   _root, monitor->x, monitor->y, monitor->width, monitor->height});
                }
            }
        }
    }
    // Without a usable monitor list the whole root counts as one screen, even if it spans several
    // monitors.
    if (result.isEmpty()) {
        const auto geometry = reply(xcb_get_geometry_reply(_connection, xcb_get_geometry(_connection, _root), nullptr));
        if (geometry) {
            result.append({{QStringLiteral("screen:1"), QStringLiteral("屏幕 1"), DesktopSourceKind::screen},
                           _root, 0, 0, geometry->width, geometry->height});
        }
    }
    return result;
}

// Asks for zero bytes of the value, since the type alone tells: the server answers with type
// XCB_ATOM_NONE when the property does not exist. A failed request, such as for a window that has
// just closed, counts as not having it.
bool X11Desktop::hasProperty(uint32_t window, uint32_t property)
{
    const auto answer = reply(xcb_get_property_reply(
        _connection, xcb_get_property(_connection, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 0), nullptr));
    return answer && answer->type != XCB_ATOM_NONE;
}

QString X11Desktop::windowName(uint32_t window)
{
    const auto read = [&](uint32_t property, uint32_t type) -> QByteArray {
        const auto answer = reply(xcb_get_property_reply(
            _connection, xcb_get_property(_connection, 0, window, property, type, 0, kMaxNameCharacters / 4), nullptr));
        // Text has 8-bit units. A property stored under another type than the one asked for comes
        // back without its value, which also reads as empty here.
        if (!answer || answer->format != 8) {
            return {};
        }
        return QByteArray(static_cast<const char *>(xcb_get_property_value(answer.get())), xcb_get_property_value_length(answer.get()));
    };
    const QByteArray utf8 = read(_netWmName, _utf8String);
    // The UTF-8 name is preferred; the older WM_NAME is used only when that is missing or empty,
    // and is read as Latin-1 whatever type it carries.
    QString name = utf8.isEmpty() ? QString::fromLatin1(read(XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY)) : QString::fromUtf8(utf8);
    name.remove(QChar::Null);
    return name.left(kMaxNameCharacters).trimmed();
}

QList<X11Source> X11Desktop::windows()
{
    QList<uint32_t> candidates;
    // A window manager lists its clients; without one, the top-level windows are the root's
    // children, or the client windows inside the frames a manager without the list draws.
    const auto clients = reply(xcb_get_property_reply(
        _connection, xcb_get_property(_connection, 0, _root, _netClientList, XCB_ATOM_WINDOW, 0, kMaxClientListWindows), nullptr));
    if (clients && clients->format == 32 && xcb_get_property_value_length(clients.get()) > 0) {
        const auto *ids = static_cast<const uint32_t *>(xcb_get_property_value(clients.get()));
        // The value's length is in bytes, four to a window id: 40 bytes are 10 windows.
        for (int i = 0; i < xcb_get_property_value_length(clients.get()) / 4; ++i) {
            candidates.append(ids[i]);
        }
    } else if (const auto tree = reply(xcb_query_tree_reply(_connection, xcb_query_tree(_connection, _root), nullptr))) {
        const xcb_window_t *children = xcb_query_tree_children(tree.get());
        for (int i = 0; i < xcb_query_tree_children_length(tree.get()) && i < static_cast<int>(kMaxClientListWindows); ++i) {
            const auto attributes = reply(xcb_get_window_attributes_reply(
                _connection, xcb_get_window_attributes(_connection, children[i]), nullptr));
            // Override-redirect windows are those a window manager leaves alone, such as menus and
            // tooltips.
            if (!attributes || attributes->override_redirect || attributes->map_state != XCB_MAP_STATE_VIEWABLE) {
                continue;
            }
            uint32_t client = children[i];
            // A window manager sets WM_STATE on the client's own window. A child of the root
            // without it may be a frame, so its direct children are searched for the first that
            // has it; if none does, the child itself is kept.
            if (!hasProperty(children[i], _wmState)) {
                if (const auto inner = reply(xcb_query_tree_reply(_connection, xcb_query_tree(_connection, children[i]), nullptr))) {
                    const xcb_window_t *grandchildren = xcb_query_tree_children(inner.get());
                    for (int j = 0; j < xcb_query_tree_children_length(inner.get()); ++j) {
                        if (hasProperty(grandchildren[j], _wmState)) {
                            client = grandchildren[j];
                            break;
                        }
                    }
                }
            }
            candidates.append(client);
        }
    }
    QList<X11Source> result;
    for (const uint32_t window : candidates) {
        const auto attributes = reply(xcb_get_window_attributes_reply(_connection, xcb_get_window_attributes(_connection, window), nullptr));
        const auto geometry = reply(xcb_get_geometry_reply(_connection, xcb_get_geometry(_connection, window), nullptr));
        // Applies to both ways of finding candidates. A window that closed since it was listed
        // gives null replies, and a minimised one is not viewable; both are left out.
        if (!attributes || !geometry || attributes->map_state != XCB_MAP_STATE_VIEWABLE || geometry->width < 2 || geometry->height < 2) {
            continue;
        }
        const QString name = windowName(window);
        if (name.isEmpty()) {
            continue;
        }
        // The offset is 0,0 because a window is captured from its own drawable, not from its place
        // on the root.
        result.append({{QStringLiteral("window:%1").arg(window), name, DesktopSourceKind::window}, window, 0, 0, geometry->width, geometry->height});
    }
    return result;
}

std::unique_ptr<X11Capture> X11Capture::start(const X11Source &source, const DesktopCaptureRequest &request,
                                              std::shared_ptr<TrackFeed> feed)
{
    // A connection of the capture's own keeps its large transfers apart from the desktop's
    // queries. It is opened here, not on the thread, so that a failure reaches the caller as null.
    // Window ids hold across connections to the same server.
    xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
    if (!connection || xcb_connection_has_error(connection)) {
        if (connection) {
            xcb_disconnect(connection);
        }
        return nullptr;
    }
    std::unique_ptr<X11Capture> capture(new X11Capture);
    // The raw pointer stays valid because the destructor joins the thread before the members go.
    // The thread takes over the connection and closes it at the end of run.
    capture->_thread = std::thread([raw = capture.get(), connection, source, request, feed = std::move(feed)]() mutable {
        raw->run(connection, source, request, std::move(feed));
    });
    return capture;
}

X11Capture::~X11Capture()
{
    {
        const std::lock_guard lock(_mutex);
        // Set under the lock, so that the thread cannot check the flag, miss the notification and
        // then sleep out its interval. The join may still wait for a frame in progress.
        _stopping = true;
    }
    _wake.notify_all();
    if (_thread.joinable()) {
        _thread.join();
    }
}

// The thread's whole life. It ends when the capture is destroyed, the connection fails or the
// window is gone; only the last two end the feed.
void X11Capture::run(xcb_connection_t *connection, X11Source source, DesktopCaptureRequest request, std::shared_ptr<TrackFeed> feed)
{
    using Clock = std::chrono::steady_clock;
    // The frame rate must be above zero. At 25 frames a second the interval is 40 ms.
    const auto interval = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / request.frameRate));
    const bool window = source.source.kind == DesktopSourceKind::window;
    // Two segments, written in turn: the last frame sent stays readable beside the new one, so that
    // a still source is recognised without a copy.
    std::array<std::optional<ShmSegment>, 2> segments;
    segments[0].emplace(connection);
    segments[1].emplace(connection);
    int current = 0;
    // Points at the pixels of the last frame sent, held either by the segment not in turn or by
    // previousPlain; the one it points into must stay untouched until the next frame is sent.
    const uint8_t *previous = nullptr;
    int previousWidth = 0;
    int previousHeight = 0;
    Reply<xcb_get_image_reply_t> previousPlain = reply<xcb_get_image_reply_t>(nullptr);
    Clock::time_point sentAt;
    CapsPtr caps;
    int capsWidth = 0;
    int capsHeight = 0;
    // The rate the frames are paced at, for the encoders' rate control.
    int rateNumerator = 0;
    int rateDenominator = 1;
    gst_util_double_to_fraction(request.frameRate, &rateNumerator, &rateDenominator);
    auto next = Clock::now();
    for (;;) {
        {
            std::unique_lock lock(_mutex);
            // True only when stopping; a timeout gives false, and the next frame is due.
            if (_wake.wait_until(lock, next, [this] { return _stopping; })) {
                break;
            }
        }
        next += interval;
        // Deadlines are counted from the last one, so small delays do not add up. After a longer
        // stall the missed frames are skipped rather than caught up in a burst: at 40 ms, a
        // deadline of 100 moves to 140, but if it is already 200 the next is 240.
        if (next < Clock::now()) {
            next = Clock::now() + interval;
        }
        if (xcb_connection_has_error(connection)) {
            feed->end();
            break;
        }
        int x = source.x;
        int y = source.y;
        int width = source.width;
        int height = source.height;
        if (window) {
            // Both requests go out before either answer is awaited, which costs one round trip
            // instead of two.
            const auto geometryCookie = xcb_get_geometry(connection, source.drawable);
            const auto attributesCookie = xcb_get_window_attributes(connection, source.drawable);
            xcb_generic_error_t *error = nullptr;
            const auto geometry = reply(xcb_get_geometry_reply(connection, geometryCookie, &error));
            const auto attributes = reply(xcb_get_window_attributes_reply(connection, attributesCookie, nullptr));
            if (error || !geometry) {
                std::free(error);
                feed->end(); // the window is gone
                break;
            }
            if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE) {
                continue; // minimised or hidden: no frames until it shows again
            }
            x = 0;
            y = 0;
            // The size is read anew for each frame, so a resized window is followed. A screen
            // keeps the geometry it was listed with.
            width = geometry->width;
            height = geometry->height;
        }
        width &= ~1;
        height &= ~1;
        if (width < 2 || height < 2) {
            continue;
        }
        // Four bytes to a pixel, without row padding. A reply with less than this, as from a
        // display of 16 bits a pixel, is turned away below.
        const size_t bytes = static_cast<size_t>(width) * height * 4;
        ShmSegment &shm = *segments[current];
        Reply<xcb_get_image_reply_t> plain = reply<xcb_get_image_reply_t>(nullptr);
        const uint8_t *pixels = nullptr;
        // ensure may switch shared memory off in this very call, and the frame then takes the
        // plain path. As `current` does not move on after a plain frame, later ones stay on that
        // path too.
        if (shm.available() && shm.ensure(bytes)) {
            const auto image = reply(xcb_shm_get_image_reply(
                connection,
                xcb_shm_get_image(connection, source.drawable, static_cast<int16_t>(x), static_cast<int16_t>(y),
                                  static_cast<uint16_t>(width), static_cast<uint16_t>(height), ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, shm.id(), 0),
                nullptr));
            // The server replies once the image is in the segment, so the pixels are complete when
            // this is read.
            if (image && image->size >= bytes) {
                pixels = shm.data();
            }
        } else {
            plain = reply(xcb_get_image_reply(
                connection,
                xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, source.drawable, static_cast<int16_t>(x), static_cast<int16_t>(y),
                              static_cast<uint16_t>(width), static_cast<uint16_t>(height), ~0u),
                nullptr));
            if (plain && static_cast<size_t>(xcb_get_image_data_length(plain.get())) >= bytes) {
                // These pixels lie inside the reply itself, which therefore has to be kept as long
                // as they are compared against.
                pixels = xcb_get_image_data(plain.get());
            }
        }
        if (!pixels) {
            continue; // partly off the screen, or changing size: the next frame tries again
        }
        // An unchanged picture is sent again only now and then: enough for a viewer who joins to get a
        // key frame and for the stream to stay alive, without encoding and decoding the same picture
        // at the full rate.
        const auto capturedAt = Clock::now();
        // The full comparison comes last, after the cheap tests. Time counts from the last frame
        // sent, not the last one grabbed: at 25 frames a second (40 ms) a still source goes out on
        // every seventh, after 280 ms. Skipping leaves `current` alone, so the next grab
        // overwrites this segment and not the one `previous` points into.
        if (previous && previousWidth == width && previousHeight == height && capturedAt - sentAt < kStillRefresh
            && std::memcmp(previous, pixels, bytes) == 0) {
            continue;
        }
        const auto [outWidth, outHeight] = fitted(width, height, request.maxWidth, request.maxHeight);
        GstBuffer *buffer = gst_buffer_new_allocate(nullptr, static_cast<gsize>(outWidth) * outHeight * 4, nullptr);
        GstMapInfo map;
        if (!buffer || !gst_buffer_map(buffer, &map, GST_MAP_WRITE)) {
            if (buffer) {
                gst_buffer_unref(buffer);
            }
            continue;
        }
        if (outWidth == width && outHeight == height) {
            std::memcpy(map.data, pixels, bytes);
        } else {
            // Wraps the grabbed pixels without copying them, so they must outlive `full`; the
            // scaled image has memory of its own.
            const QImage full(pixels, width, height, width * 4, QImage::Format_RGB32);
            const QImage scaled = full.scaled(outWidth, outHeight, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            for (int row = 0; row < outHeight; ++row) {
                std::memcpy(map.data + static_cast<size_t>(row) * outWidth * 4, scaled.constScanLine(row), static_cast<size_t>(outWidth) * 4);
            }
        }
        gst_buffer_unmap(buffer, &map);
        // The caps are made again only when the output size changes, so that frames of one size
        // share the same object.
        if (!caps || capsWidth != outWidth || capsHeight != outHeight) {
            caps.reset(gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "BGRx", "width", G_TYPE_INT, outWidth, "height",
                                           G_TYPE_INT, outHeight, "framerate", GST_TYPE_FRACTION, rateNumerator, rateDenominator, nullptr));
            capsWidth = outWidth;
            capsHeight = outHeight;
        }
        GstSample *sample = gst_sample_new(buffer, caps.get(), nullptr, nullptr);
        // The sample holds its own reference to the buffer, so ours can go at once.
        gst_buffer_unref(buffer);
        feed->push(sample);
        gst_sample_unref(sample);
        sentAt = capturedAt;
        previous = pixels;
        previousWidth = width;
        previousHeight = height;
        if (plain) {
            // Moving the reply does not move its memory, so `previous` stays valid, while the
            // older reply is freed here.
            previousPlain = std::move(plain);
        } else {
            previousPlain.reset();
            // Swaps 0 and 1: the segment just sent is kept for comparison and the other takes the
            // next grab.
            current ^= 1;
        }
    }
    for (std::optional<ShmSegment> &segment : segments) {
        segment.reset(); // detached before the connection goes
    }
    xcb_disconnect(connection);
}

} // namespace webrtc::gst

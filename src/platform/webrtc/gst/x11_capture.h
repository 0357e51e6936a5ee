#pragma once

#include "platform/webrtc/desktop_capturer.h"

#include <QList>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

struct xcb_connection_t;

// The X11 display as a desktop to capture: its screens (RandR monitors) and top-level windows,
// read over a connection of the capturer's own, and one capture per track on a thread with a
// connection of its own. Xlib is not used: its default error handler ends the process when a
// window goes while it is read.
namespace webrtc::gst {

class TrackFeed;

struct X11Source {
    DesktopSource source;
    uint32_t drawable = 0; // the window, or the root for a screen
    int x = 0;             // a screen's area on the root
    int y = 0;
    int width = 0;
    int height = 0;
};

// One connection; not thread-safe (the capturer uses it from the worker thread only).
class X11Desktop final {
public:
    // Null when there is no display to connect to.
    [[nodiscard]] static std::unique_ptr<X11Desktop> connect();
    explicit X11Desktop(xcb_connection_t *connection);
    ~X11Desktop();
    X11Desktop(const X11Desktop &) = delete;
    X11Desktop &operator=(const X11Desktop &) = delete;

    // False once the connection broke.
    [[nodiscard]] bool isUsable() const;
    [[nodiscard]] QList<X11Source> list(const QList<DesktopSourceKind> &kinds);

private:
    [[nodiscard]] QList<X11Source> screens();
    [[nodiscard]] QList<X11Source> windows();
    [[nodiscard]] QString windowName(uint32_t window);
    [[nodiscard]] bool hasProperty(uint32_t window, uint32_t atom);
    [[nodiscard]] uint32_t atom(const char *name);

    xcb_connection_t *_connection;
    uint32_t _root = 0;
    uint32_t _netClientList = 0;
    uint32_t _netWmName = 0;
    uint32_t _utf8String = 0;
    uint32_t _wmState = 0;
};

// Captures one source into the feed at the requested rate, scaled down to fit, until destroyed
// (destruction joins the thread: on the worker) or the source goes (the feed ends).
class X11Capture final {
public:
    [[nodiscard]] static std::unique_ptr<X11Capture> start(const X11Source &source, const DesktopCaptureRequest &request,
                                                           std::shared_ptr<TrackFeed> feed);
    ~X11Capture();
    X11Capture(const X11Capture &) = delete;
    X11Capture &operator=(const X11Capture &) = delete;

private:
    X11Capture() = default;
    void run(xcb_connection_t *connection, X11Source source, DesktopCaptureRequest request, std::shared_ptr<TrackFeed> feed);

    std::mutex _mutex;
    std::condition_variable _wake;
    bool _stopping = false;
    std::thread _thread;
};

} // namespace webrtc::gst

#pragma once

#include <QImage>

namespace webrtc {

// One frame of a video track as it reaches the UI thread: 32-bit RGB in an image that shares the
// engine's buffer (copying it detaches), and when it was captured or decoded (monotonic, µs).
struct VideoFrame {
    QImage image;
    qint64 timestampUs = 0;
};

} // namespace webrtc

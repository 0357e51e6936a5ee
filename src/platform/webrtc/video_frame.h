#pragma once

#include <QImage>

namespace webrtc {

// One frame of a video track as it reaches the UI thread: 32-bit RGB in an image that shares the
// engine's buffer (copying it detaches), when it was captured or decoded (monotonic, µs), and the
// size of the source's picture, which a remote frame scaled to fit its view is smaller than.
struct VideoFrame {
    QImage image;
    qint64 timestampUs = 0;
    QSize sourceSize;
};

} // namespace webrtc

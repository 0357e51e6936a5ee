#pragma once

// EncodedStreamTap: the VP8 frames this process's encoders send out, written to an IVF file as
// they leave the encoder (before any frame encryption), so that gst-launch-1.0 can decode the
// very stream a viewer got. It watches every pad push of the process through a GStreamer tracer
// hook while it records; GStreamer must be initialised first (the media engine does it).
//
//   EncodedStreamTap tap;
//   tap.start("/tmp/shared.ivf");   // ... the share runs ...
//   const EncodedStreamTap::Summary sent = tap.stop();

#include <QString>

#include <cstdint>
#include <memory>

class EncodedStreamTap final {
public:
    struct Summary {
        int width = 0;
        int height = 0;
        std::int64_t frames = 0;
        std::int64_t keyFrames = 0;
        std::int64_t bytes = 0;
        double seconds = 0; // from the first frame's timestamp to the last's
    };

    EncodedStreamTap();
    ~EncodedStreamTap();
    EncodedStreamTap(const EncodedStreamTap &) = delete;
    EncodedStreamTap &operator=(const EncodedStreamTap &) = delete;

    // False when GStreamer is not initialised or the file cannot be written.
    bool start(const QString &path);
    Summary stop();

    // What an IVF file of VP8 frames holds (the gst-launch floor's stream, for one).
    static Summary summaryOf(const QString &path);

    struct State;

private:
    std::shared_ptr<State> _state;
};

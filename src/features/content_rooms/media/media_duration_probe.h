#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>

namespace async {
class Scheduler;
}

// The playing time of a local media file.
class MediaDurationProbe {
public:
    virtual ~MediaDurationProbe() = default;
    // Whole milliseconds; fails with ApiFailure CONTENT_MEDIA_DURATION_UNAVAILABLE for an empty
    // path or when no duration shows within 8 seconds; other failures pass through.
    [[nodiscard]] virtual QCoro::Task<qint64> durationMs(QString path) = 0;
};

// libmpv, initialised once per process, one player per probe opened paused without video,
// audio or subtitles (and with no configuration, scripts or stream helpers), destroyed in
// every case. Events are polled on the UI thread.
[[nodiscard]] std::shared_ptr<MediaDurationProbe> createMpvMediaDurationProbe(std::shared_ptr<async::Scheduler> scheduler);

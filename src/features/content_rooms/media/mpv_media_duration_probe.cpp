/*
 * Finds a file's playing time by opening it in a paused, output-less libmpv player and asking for
 * the duration until it is known. Each probe has its own player, held in the coroutine's frame;
 * the coroutine opens the file, then alternates poll() with short sleeps until a length, a failure
 * or the deadline ends it. No playback is needed, because the engine learns the duration while
 * loading.
 */
#include "features/content_rooms/media/media_duration_probe.h"

#include "base/async/scheduler.h"
#include "features/content_rooms/media/mpv_locale.h"
#include "core/network/api_failure.h"
#include "platform/media/libmpv.h"
#include "shared/time/media_time.h"

#include <QFile>

#include <optional>
#include <stdexcept>

namespace {

// With a poll every 20 ms, the limit allows roughly 400 polls.
constexpr qint64 probeLimitMs = 8000;
constexpr qint64 pollMs = 20;

// Shared by the cases that blame the file: an empty path, an unusable length and the timeout.
// Engine failures are plain runtime errors instead.
ApiFailure durationUnavailable()
{
    return ApiFailure(ApiFailureKind::validation, QStringLiteral("CONTENT_MEDIA_DURATION_UNAVAILABLE"),
                      QStringLiteral("暂时无法读取媒体时长，请选择其他文件。"));
}

// The player of one probe; destroyed (and its threads stopped) with this object.
class ProbePlayer final {
public:
    ProbePlayer() : _handle(libmpv::create())
    {
        if (!_handle) {
            throw std::runtime_error("Media player unavailable.");
        }
        libmpv::closeToOutside(_handle);
        // Set before initialize so that they hold from the start. The null outputs open no window
        // or sound device, and idle keeps the engine running while no file is loaded.
        for (const auto &[name, value] :
             {std::pair{"vo", "null"}, {"ao", "null"}, {"sid", "no"}, {"pause", "yes"}, {"idle", "yes"}}) {
            libmpv::setOptionString(_handle, name, value);
        }
        if (libmpv::initialize(_handle) < 0) {
            throw std::runtime_error("Media player unavailable.");
        }
    }
    ~ProbePlayer() { libmpv::terminateDestroy(_handle); }
    ProbePlayer(const ProbePlayer &) = delete;
    ProbePlayer &operator=(const ProbePlayer &) = delete;

    void open(const QString &path)
    {
        // libmpv takes bytes, so the path is converted to the file system's encoding; the array
        // must outlive the command that points into it.
        const QByteArray file = QFile::encodeName(path);
        const char *command[] = {"loadfile", file.constData(), nullptr};
        // Success only means that the command was accepted. A file that cannot be opened shows up
        // later as an END_FILE event, which poll() looks for.
        if (libmpv::command(_handle, command) < 0) {
            throw std::runtime_error("Media file could not be opened.");
        }
    }

    // The duration in milliseconds once known (none while unknown); throws when the file failed
    // or declares a length that is no playing time.
    std::optional<qint64> poll()
    {
        bool failed = false;
        // The zero timeout makes waitEvent return at once, so this empties the queue without
        // blocking the thread.
        for (;;) {
            const mpv_event *event = libmpv::waitEvent(_handle, 0);
            if (event->event_id == MPV_EVENT_NONE) {
                break;
            }
            if (event->event_id == MPV_EVENT_END_FILE) {
                const auto *end = static_cast<const mpv_event_end_file *>(event->data);
                failed = failed || (end && end->reason == MPV_END_FILE_REASON_ERROR);
            }
        }
        // A length read before the engine gave up still counts (a file it opens but cannot play).
        double seconds = 0;
        // Zero counts as not known yet, so polling goes on.
        if (libmpv::getProperty(_handle, "duration", MPV_FORMAT_DOUBLE, &seconds) >= 0 && seconds != 0) {
            // Rounds down: 12.3459 seconds become 12345 ms.
            const std::optional<qint64> ms = media_time::millisFromSeconds(seconds, media_time::Rounding::down);
            if (!ms) {
                throw durationUnavailable();
            }
            return ms;
        }
        // Asked only after the duration, so a length already known wins over an error seen in the
        // same poll.
        if (failed) {
            throw std::runtime_error("Media file could not be opened.");
        }
        return std::nullopt;
    }

private:
    mpv_handle *_handle;
};

class MpvMediaDurationProbe final : public MediaDurationProbe {
public:
    explicit MpvMediaDurationProbe(std::shared_ptr<async::Scheduler> scheduler) : _scheduler(std::move(scheduler)) {}

    QCoro::Task<qint64> durationMs(QString path) override
    {
        if (path.trimmed().isEmpty()) {
            throw durationUnavailable();
        }
        // Held in the frame so that the loop survives this object being released during a sleep;
        // from here on no member is used.
        const auto scheduler = _scheduler;
        // Must come before the player, whose constructor initialises the engine.
        ensureMpvNumericLocale();
        ProbePlayer player;
        player.open(path);
        // A monotonic clock keeps changes of the system time from shortening or stretching the
        // wait.
        const async::Millis deadline = scheduler->monotonicNow() + async::Millis(probeLimitMs);
        for (;;) {
            // Polling comes before the deadline test, so a duration that arrived during the last
            // sleep is still returned.
            if (const std::optional<qint64> ms = player.poll()) {
                co_return *ms;
            }
            if (scheduler->monotonicNow() >= deadline) {
                throw durationUnavailable();
            }
            // Suspends instead of blocking, leaving the thread free between polls.
            co_await scheduler->sleep(async::Millis(pollMs));
        }
    }

private:
    std::shared_ptr<async::Scheduler> _scheduler;
};

} // namespace

std::shared_ptr<MediaDurationProbe> createMpvMediaDurationProbe(std::shared_ptr<async::Scheduler> scheduler)
{
    return std::make_shared<MpvMediaDurationProbe>(std::move(scheduler));
}

#include "features/content_rooms/media/media_duration_probe.h"

#include "base/async/scheduler.h"
#include "core/network/api_failure.h"

#include <QFile>

#include <mpv/client.h>

#include <clocale>
#include <stdexcept>

namespace {

constexpr qint64 probeLimitMs = 8000;
constexpr qint64 pollMs = 20;

ApiFailure durationUnavailable()
{
    return ApiFailure(ApiFailureKind::validation, QStringLiteral("CONTENT_MEDIA_DURATION_UNAVAILABLE"),
                      QStringLiteral("暂时无法读取媒体时长，请选择其他文件。"));
}

// mpv refuses to start unless numbers are formatted the C way.
void initialiseMpvOnce()
{
    static const bool initialised = [] {
        std::setlocale(LC_NUMERIC, "C");
        return true;
    }();
    (void)initialised;
}

// The player of one probe; destroyed (and its threads stopped) with this object.
class ProbePlayer final {
public:
    ProbePlayer() : _handle(mpv_create())
    {
        if (!_handle) {
            throw std::runtime_error("Media player unavailable.");
        }
        for (const auto &[name, value] : {std::pair{"config", "no"}, {"load-scripts", "no"}, {"ytdl", "no"},
                                          {"terminal", "no"}, {"input-default-bindings", "no"}, {"vo", "null"},
                                          {"ao", "null"}, {"vid", "no"}, {"aid", "no"}, {"sid", "no"},
                                          {"pause", "yes"}, {"idle", "yes"}}) {
            mpv_set_option_string(_handle, name, value);
        }
        if (mpv_initialize(_handle) < 0) {
            throw std::runtime_error("Media player unavailable.");
        }
    }
    ~ProbePlayer() { mpv_terminate_destroy(_handle); }
    ProbePlayer(const ProbePlayer &) = delete;
    ProbePlayer &operator=(const ProbePlayer &) = delete;

    void open(const QString &path)
    {
        const QByteArray file = QFile::encodeName(path);
        const char *command[] = {"loadfile", file.constData(), nullptr};
        if (mpv_command(_handle, command) < 0) {
            throw std::runtime_error("Media file could not be opened.");
        }
    }

    // The duration in microseconds once known (0 while unknown); throws when the file failed.
    qint64 poll()
    {
        for (;;) {
            const mpv_event *event = mpv_wait_event(_handle, 0);
            if (event->event_id == MPV_EVENT_NONE) {
                break;
            }
            if (event->event_id == MPV_EVENT_END_FILE) {
                const auto *end = static_cast<const mpv_event_end_file *>(event->data);
                if (end && end->reason == MPV_END_FILE_REASON_ERROR) {
                    throw std::runtime_error("Media file could not be opened.");
                }
            }
        }
        double seconds = 0;
        if (mpv_get_property(_handle, "duration", MPV_FORMAT_DOUBLE, &seconds) < 0 || !(seconds > 0)) {
            return 0;
        }
        return qint64(seconds * 1'000'000.0);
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
        const auto scheduler = _scheduler;
        initialiseMpvOnce();
        ProbePlayer player;
        player.open(path);
        const async::Millis deadline = scheduler->monotonicNow() + async::Millis(probeLimitMs);
        for (;;) {
            if (const qint64 micros = player.poll(); micros > 0) {
                co_return micros / 1000;
            }
            if (scheduler->monotonicNow() >= deadline) {
                throw durationUnavailable();
            }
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

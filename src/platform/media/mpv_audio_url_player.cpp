/*
 * Plays https audio from a URL through one libmpv engine, started by the first open and reused by
 * later ones. Opening and stopping are asynchronous commands, each with a request number, and
 * their coroutines wait on promises. The engine's wakeup queues a drain on the player's own
 * thread, which takes the events one by one and settles the promise they belong to. An open
 * settles once both its playlist entry and that entry's load or end are known, in whichever order
 * they arrive; a replacement, the time limit or destruction can fail it earlier.
 */
#include "platform/media/audio_url_player.h"

#include "base/async/scheduler.h"
#include "base/async/shared_future.h"
#include "platform/media/libmpv.h"

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QTemporaryFile>

#include <clocale>
#include <map>

namespace {

// One loadfile: its reply gives the playlist entry, whose start, load or end settle the open.
struct PendingOpen {
    std::uint64_t request = 0;
    // Empty until the command's reply arrives; until then no load or end can be matched to this
    // open.
    std::optional<std::int64_t> entry;
    async::SharedPromise<void> opened;
};

class MpvAudioUrlPlayer final : public QObject, public AudioUrlPlayer {
public:
    explicit MpvAudioUrlPlayer(Options options) : _options(std::move(options)) {}

    ~MpvAudioUrlPlayer() override
    {
        if (mpv_handle *mpv = std::exchange(_mpv, nullptr)) {
            // The callback holds a raw pointer to this player, so it is cleared before the engine
            // is left to end on its own.
            libmpv::setWakeupCallback(mpv, nullptr, nullptr);
            // The certificates stay on disk until the engine has ended.
            libmpv::terminateDestroyInBackground(mpv, [caFile = std::shared_ptr<QTemporaryFile>(std::move(_caFile))] {});
        }
        _openTimer.cancel();
        if (_pending)
            _pending->opened.reject(std::make_exception_ptr(AudioPlayerError("Audio player destroyed.")));
        // Ending the engine ends the sound too, so those waiting for a stop get success, not an
        // error.
        for (auto &[id, promise] : _stops)
            promise.resolve();
    }

    QCoro::Task<void> open(QUrl url) override
    {
        // Checked before anything changes: a refused address neither starts the engine nor
        // disturbs an open still pending.
        if (!url.isValid() || url.scheme() != u"https" || url.host().isEmpty())
            throw AudioPlayerError("Only https audio is played.");
        ensureStarted();
        if (_pending)
            _pending->opened.reject(std::make_exception_ptr(AudioPlayerError("Audio replaced.")));
        auto pending = std::make_shared<PendingOpen>();
        pending->request = ++_requests;
        _pending = pending;
        const QByteArray target = url.toEncoded();
        const char *command[] = {"loadfile", target.constData(), "replace", nullptr};
        // The reply carries the request number back, which ties it to this open. A negative result
        // means the command was not queued and no reply will come, so the open fails here.
        if (const int error = libmpv::commandAsync(_mpv, pending->request, command); error < 0)
            pending->opened.reject(std::make_exception_ptr(AudioPlayerError(libmpv::errorString(error))));
        else
            boundInTime(pending);
        const async::SharedFuture<void> opened = pending->opened.future();
        // Nothing after the wait touches a member, since the player may be gone when the coroutine
        // resumes.
        co_await opened;
    }

    QCoro::Task<void> stop() override
    {
        if (!_mpv)
            co_return;
        const std::uint64_t request = ++_requests;
        async::SharedPromise<void> stopped;
        _stops.emplace(request, stopped);
        const char *command[] = {"stop", nullptr};
        // A stop that could not be queued gets no reply, so its entry is taken out and its waiter
        // released at once.
        if (libmpv::commandAsync(_mpv, request, command) < 0) {
            _stops.erase(request);
            stopped.resolve();
        }
        const async::SharedFuture<void> done = stopped.future();
        co_await done;
    }

private:
    // An open still pending at its time limit fails, and the engine stops reading it.
    void boundInTime(const std::shared_ptr<PendingOpen> &pending)
    {
        if (!_options.scheduler)
            return;
        // Weak, so that the timer does not keep a settled open alive; an open that was settled or
        // replaced is no longer the pending one, and the timer then does nothing.
        const std::weak_ptr<PendingOpen> weak = pending;
        _openTimer = _options.scheduler->after(_options.openTimeout, [this, weak] {
            const auto timedOut = weak.lock();
            if (!timedOut || _pending != timedOut)
                return;
            fail("Audio did not open in time.");
            const char *command[] = {"stop", nullptr};
            (void)libmpv::commandAsync(_mpv, 0, command);
        });
    }

    void ensureStarted()
    {
        if (_mpv)
            return;
        // The engine refuses to start under a locale that writes numbers with a decimal comma.
        std::setlocale(LC_NUMERIC, "C");
        _mpv = libmpv::create();
        if (!_mpv)
            throw AudioPlayerError("The media engine did not start.");
        const auto set = [this](const char *name, const QByteArray &value) {
            libmpv::setOptionString(_mpv, name, value.constData());
        };
        // Options go in between creation and initialisation, as the engine reads several of them
        // only while it starts.
        libmpv::closeToOutside(_mpv);
        set("video", "no");
        set("audio-display", "no");
        set("idle", "yes");
        set("load-unsafe-playlists", "no");
        set("tls-verify", "yes");
        // Redirects and nested protocols stay on https too.
        set("stream-lavf-o", "protocol_whitelist=[https,tls,tcp]");
        if (!_options.audioOutput.isEmpty())
            set("ao", _options.audioOutput.toUtf8());
        if (_options.caCertificatesPem) {
            _caFile = std::make_unique<QTemporaryFile>();
            if (_caFile->open()) {
                _caFile->write(*_options.caCertificatesPem);
                // The engine reads the file by its name, so the bytes must leave Qt's buffer
                // first.
                _caFile->flush();
                set("tls-ca-file", _caFile->fileName().toLocal8Bit());
            }
        }
        if (libmpv::initialize(_mpv) < 0) {
            libmpv::terminateDestroy(_mpv);
            // Null again, so that the next open tries a fresh start.
            _mpv = nullptr;
            throw AudioPlayerError("The media engine did not start.");
        }
        // Called from the engine's thread: only hands the drain to the UI thread.
        libmpv::setWakeupCallback(
            _mpv,
            [](void *context) {
                QMetaObject::invokeMethod(static_cast<MpvAudioUrlPlayer *>(context), &MpvAudioUrlPlayer::drain,
                                          Qt::QueuedConnection);
            },
            this);
    }

    // Settling an open or a stop resumes its waiters inline, and the last of them may hold the
    // last reference to this player: the loop ends when a handled event destroyed it.
    void drain()
    {
        const QPointer<MpvAudioUrlPlayer> alive(this);
        // One wakeup may stand for several events, so the queue is read until it is empty. A
        // timeout of 0 never blocks the thread.
        while (alive && _mpv) {
            const mpv_event *event = libmpv::waitEvent(_mpv, 0);
            // After a shutdown the engine answers nothing but shutdown.
            if (event->event_id == MPV_EVENT_NONE || event->event_id == MPV_EVENT_SHUTDOWN)
                break;
            // The event's memory belongs to the engine and lasts only until the next wait, so the
            // handler copies what it keeps.
            handle(*event);
        }
    }

    void handle(const mpv_event &event)
    {
        switch (event.event_id) {
        case MPV_EVENT_COMMAND_REPLY: {
            if (auto stop = _stops.find(event.reply_userdata); stop != _stops.end()) {
                // Copied out and erased first: resolving may destroy this player and the map with
                // it.
                auto promise = stop->second;
                _stops.erase(stop);
                promise.resolve();
                return;
            }
            // Replies to replaced opens end here, as does the one to the time limit's stop, sent
            // as request 0; numbering starts at 1.
            if (!_pending || _pending->request != event.reply_userdata)
                return;
            if (event.error < 0) {
                fail(libmpv::errorString(event.error));
                return;
            }
            const auto *reply = static_cast<const mpv_event_command *>(event.data);
            if (reply && reply->result.format == MPV_FORMAT_NODE_MAP) {
                const mpv_node_list *map = reply->result.u.list;
                for (int i = 0; i < map->num; ++i)
                    if (qstrcmp(map->keys[i], "playlist_entry_id") == 0 && map->values[i].format == MPV_FORMAT_INT64)
                        _pending->entry = map->values[i].u.int64;
            }
            settleFromHistory();
            return;
        }
        case MPV_EVENT_START_FILE:
            _started = static_cast<const mpv_event_start_file *>(event.data)->playlist_entry_id;
            return;
        case MPV_EVENT_FILE_LOADED:
            // The loaded event names no entry, so it is taken to mean the one that started last.
            if (_started)
                _loaded = *_started;
            settleFromHistory();
            return;
        case MPV_EVENT_END_FILE: {
            const auto *end = static_cast<const mpv_event_end_file *>(event.data);
            const std::string reason =
                end->reason == MPV_END_FILE_REASON_ERROR ? libmpv::errorString(end->error) : "Audio stopped.";
            _ended[end->playlist_entry_id] = reason;
            // Keeps the eight highest entry numbers: with 1 to 9 recorded, 1 goes.
            while (_ended.size() > 8)
                _ended.erase(_ended.begin());
            settleFromHistory();
            return;
        }
        default:
            return;
        }
    }

    // Events may come before or after the reply that names the entry.
    void settleFromHistory()
    {
        if (!_pending || !_pending->entry)
            return;
        const std::int64_t entry = *_pending->entry;
        // Load is checked before end, so a short sound that did both before its reply still counts
        // as opened. If entry 3 loads and ends first, the reply naming 3 resolves the open.
        if (_loaded == entry) {
            auto done = std::exchange(_pending, {});
            done->opened.resolve();
        } else if (const auto ended = _ended.find(entry); ended != _ended.end()) {
            fail(ended->second);
        }
    }

    void fail(const std::string &reason)
    {
        // Needs a pending open. It is cleared before the rejection, as a resumed waiter may open
        // again or destroy the player.
        auto failed = std::exchange(_pending, {});
        failed->opened.reject(std::make_exception_ptr(AudioPlayerError(reason)));
    }

    Options _options;
    mpv_handle *_mpv = nullptr;
    std::unique_ptr<QTemporaryFile> _caFile;
    // Shared by opens and stops, so a reply's number matches at most one of them.
    std::uint64_t _requests = 0;
    std::shared_ptr<PendingOpen> _pending;
    std::map<std::uint64_t, async::SharedPromise<void>> _stops;
    std::optional<std::int64_t> _started;
    std::optional<std::int64_t> _loaded;
    std::map<std::int64_t, std::string> _ended;
    async::ScopedTimer _openTimer;
};

} // namespace

std::unique_ptr<AudioUrlPlayer> createMpvAudioUrlPlayer(AudioUrlPlayer::Options options)
{
    return std::make_unique<MpvAudioUrlPlayer>(std::move(options));
}

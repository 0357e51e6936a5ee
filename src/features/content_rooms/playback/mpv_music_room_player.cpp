/*
 * Plays one https stream at a time through libmpv and reports its progress to one listener.
 * Commands go to the engine with a number, and the future handed out settles when the reply with
 * that number comes back; play() instead waits for the file to load. The engine signals from its
 * own threads, so wakeUp() only posts drain(), which reads the events on the UI thread and passes
 * them to handle(). Apart from the wake flag, state is therefore touched on that one thread. Once
 * dispose() has taken the handle, commands fail.
 */
#include "features/content_rooms/playback/music_room_player.h"

#include "base/log/safe_debug_log.h"
#include "features/content_rooms/media/mpv_locale.h"
#include "platform/media/libmpv.h"
#include "shared/time/media_time.h"

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QUrl>

#include <atomic>
#include <cmath>
#include <stdexcept>

namespace {

// Given to observeProperty and returned in reply_userdata with each change, which is how handle()
// tells the properties apart.
enum Observed : quint64 { timePos = 1, durationProperty = 2, pauseProperty = 3 };

// Rounds to the nearest millisecond, so 1.2346 seconds give 1235. The caller must have checked
// that the data is not null and is a double.
std::optional<qint64> engineMillis(const mpv_event_property *property)
{
    return media_time::millisFromSeconds(*static_cast<const double *>(property->data), media_time::Rounding::nearest);
}

std::exception_ptr engineError(const char *what, int code)
{
    return std::make_exception_ptr(std::runtime_error(std::string(what) + ": " + libmpv::errorString(code)));
}

// Lives on the UI thread; the engine's wake-ups are posted to it, coalesced while one is queued.
class MpvMusicRoomPlayer final : public QObject, public MusicRoomPlayer {
public:
    explicit MpvMusicRoomPlayer(const MusicRoomPlayerOptions &options) : _handle(libmpv::create())
    {
        if (!_handle) {
            throw std::runtime_error("Music player unavailable.");
        }
        const QByteArray output = options.audioOutput.toUtf8();
        const QByteArray authorities = options.trustedAuthoritiesFile ? options.trustedAuthoritiesFile->toUtf8() : QByteArray();
        libmpv::closeToOutside(_handle);
        // "keep-open" must stay off: the end of a stream then unloads it and sends END_FILE, on
        // which the completed event depends. "idle" keeps the engine alive between streams, and
        // "audio-fallback-to-null" lets playback go on without a usable sound device.
        for (const auto &[name, value] :
             {std::pair<const char *, const char *>{"vo", "null"}, {"vid", "no"}, {"sid", "no"}, {"audio-display", "no"}, {"idle", "yes"},
              {"keep-open", "no"}, {"tls-verify", "yes"}, {"cache", "yes"},
              {"audio-client-name", "Vantrel"}, {"audio-fallback-to-null", "yes"}}) {
            libmpv::setOptionString(_handle, name, value);
        }
        // An empty name leaves the choice of the audio output to libmpv.
        if (!output.isEmpty()) {
            libmpv::setOptionString(_handle, "ao", output.constData());
        }
        if (!authorities.isEmpty()) {
            libmpv::setOptionString(_handle, "tls-ca-file", authorities.constData());
        }
        ensureMpvNumericLocale();
        if (const int status = libmpv::initialize(_handle); status < 0) {
            // The destructor does not run when a constructor throws, so the handle must be
            // destroyed here.
            libmpv::terminateDestroy(_handle);
            throw std::runtime_error(std::string("Music player unavailable: ") + libmpv::errorString(status));
        }
        libmpv::observeProperty(_handle, timePos, "time-pos", MPV_FORMAT_DOUBLE);
        libmpv::observeProperty(_handle, durationProperty, "duration", MPV_FORMAT_DOUBLE);
        libmpv::observeProperty(_handle, pauseProperty, "pause", MPV_FORMAT_FLAG);
        libmpv::setWakeupCallback(_handle, &MpvMusicRoomPlayer::wakeUp, this);
    }

    ~MpvMusicRoomPlayer() override
    {
        // Null after dispose(), so the engine is shut down once. Otherwise the callback goes
        // first, so that no wake-up reaches an object being destroyed.
        if (_handle) {
            libmpv::setWakeupCallback(_handle, nullptr, nullptr);
            libmpv::terminateDestroy(_handle);
        }
    }

    // The future resolves when the stream has loaded, not when it ends. It is rejected if loading
    // fails, or if another play(), stop() or dispose() comes first.
    async::SharedFuture<void> play(const QString &url) override
    {
        const QUrl parsed(url);
        // Checked before anything is changed, so a refused address leaves the current stream
        // playing.
        if (!parsed.isValid() || parsed.scheme() != u"https" || parsed.host().isEmpty()) {
            return async::SharedFuture<void>::failed(std::make_exception_ptr(std::runtime_error("Only https streams play.")));
        }
        if (!_handle) {
            return disposedFailure();
        }
        // Settles the previous play() if it still waits; overwriting its promise would leave that
        // caller without an answer.
        failLoading(std::make_exception_ptr(std::runtime_error("Replaced by another stream.")));
        // Until FILE_LOADED sets it again, pause changes are not reported, including the one
        // caused by the property set below.
        _loaded = false;
        _loading = async::SharedPromise<void>();
        // A copy that shares its state with the member, because failLoading() below may empty the
        // member before the future is taken.
        auto loading = *_loading;
        // Pause belongs to the engine, not to the stream, so a pause from the previous track would
        // otherwise hold the new one.
        libmpv::setPropertyString(_handle, "pause", "no");
        const QByteArray address = parsed.toEncoded();
        const char *command[] = {"loadfile", address.constData(), "replace", nullptr};
        // Covers only a refused command; whether the stream itself opens is learned from the
        // events.
        if (const int status = libmpv::command(_handle, command); status < 0) {
            failLoading(engineError("The stream was refused", status));
        }
        return loading.future();
    }

    async::SharedFuture<void> pause() override { return setFlag("pause", true); }
    async::SharedFuture<void> resume() override { return setFlag("pause", false); }

    async::SharedFuture<void> stop() override
    {
        // A play() still loading is rejected here, while the returned future tells only how the
        // stop command went.
        failLoading(std::make_exception_ptr(std::runtime_error("Stopped.")));
        _loaded = false;
        return command({"stop"});
    }

    async::SharedFuture<void> seek(qint64 positionMs) override
    {
        // The engine wants seconds: 90500 ms become "90.500", and a negative position becomes
        // "0.000". QByteArray::number writes a point in every locale.
        const QByteArray seconds = QByteArray::number(double(std::max<qint64>(0, positionMs)) / 1000.0, 'f', 3);
        return command({"seek", seconds.constData(), "absolute"});
    }

    async::SharedFuture<void> setVolume(double volume) override
    {
        if (!_handle) {
            return disposedFailure();
        }
        // Maps 0 to 1 onto the engine's 0 to 100: 0.35 gives 35 and 1.7 gives 100. NaN would pass
        // through clamp unchanged, so it is turned into silence first.
        double engineVolume = std::isnan(volume) ? 0.0 : std::clamp(volume, 0.0, 1.0) * 100.0;
        const quint64 id = ++_nextReply;
        const int status = libmpv::setPropertyAsync(_handle, id, "volume", MPV_FORMAT_DOUBLE, &engineVolume);
        return awaitReply(id, status);
    }

    async::SharedFuture<void> dispose() override
    {
        // Later calls share the first call's future instead of starting a second shutdown.
        if (_disposal) {
            return _disposal->future();
        }
        // Set before any promise is rejected, so a dispose() called from such a reaction finds it.
        _disposal = async::SharedPromise<void>();
        auto done = *_disposal;
        // Dropped first, so the listener hears nothing of the shutdown.
        _events.reset();
        failLoading(std::make_exception_ptr(std::runtime_error("Disposed.")));
        // No replies are read once the handle is gone, so the waiting callers must be answered
        // here.
        for (auto &pending : _replies) {
            pending.reject(std::make_exception_ptr(std::runtime_error("Disposed.")));
        }
        _replies.clear();
        // The empty member makes later commands fail as disposed and ends a drain() loop that is
        // still running.
        mpv_handle *handle = std::exchange(_handle, nullptr);
        if (!handle) {
            done.resolve();
            return done.future();
        }
        libmpv::setWakeupCallback(handle, nullptr, nullptr);
        // The callback holds its own copy of the promise and no pointer to the player, so it may
        // run after the player was deleted.
        libmpv::terminateDestroyInBackground(handle, [done]() mutable { done.resolve(); });
        return done.future();
    }

    async::Subscription listen(Events events) override
    {
        auto shared = std::make_shared<Events>(std::move(events));
        // There is one listener at a time; a new one replaces the old without ending the old
        // subscription.
        _events = shared;
        std::weak_ptr<Events> weak = shared;
        QPointer<MpvMusicRoomPlayer> self(this);
        return async::Subscription([self, weak, keep = shared] {
            // Ending an outdated subscription must not remove its successor, hence the comparison;
            // the QPointer covers a player that is already gone.
            if (self && self->_events == keep) {
                self->_events.reset();
            }
        });
    }

private:
    // Runs on a thread of the engine, where libmpv forbids calls back into its API, so it does no
    // more than post.
    static void wakeUp(void *context)
    {
        auto *self = static_cast<MpvMusicRoomPlayer *>(context);
        // exchange() returns the former value: only the wake-up that finds false posts a drain(),
        // and those that follow rely on it.
        if (!self->_wakeQueued.exchange(true)) {
            QMetaObject::invokeMethod(self, [self] { self->drain(); }, Qt::QueuedConnection);
        }
    }

    static async::SharedFuture<void> disposedFailure()
    {
        return async::SharedFuture<void>::failed(std::make_exception_ptr(std::runtime_error("Music player disposed.")));
    }

    async::SharedFuture<void> setFlag(const char *name, bool on)
    {
        if (!_handle) {
            return disposedFailure();
        }
        int flag = on ? 1 : 0;
        const quint64 id = ++_nextReply;
        return awaitReply(id, libmpv::setPropertyAsync(_handle, id, name, MPV_FORMAT_FLAG, &flag));
    }

    async::SharedFuture<void> command(std::initializer_list<const char *> words)
    {
        if (!_handle) {
            return disposedFailure();
        }
        // libmpv finds the end of the arguments by a null pointer, which is appended here so that
        // callers need not add it.
        std::vector<const char *> args(words);
        args.push_back(nullptr);
        const quint64 id = ++_nextReply;
        return awaitReply(id, libmpv::commandAsync(_handle, id, args.data()));
    }

    async::SharedFuture<void> awaitReply(quint64 id, int status)
    {
        // A refused request gets no reply event, so storing a promise for it would leave it
        // waiting.
        if (status < 0) {
            return async::SharedFuture<void>::failed(engineError("The command was refused", status));
        }
        async::SharedPromise<void> reply;
        // Storing the promise after the request was sent loses no reply, because replies are
        // handled by drain() on this same thread.
        _replies.insert(id, reply);
        return reply.future();
    }

    void failLoading(std::exception_ptr error)
    {
        // The member is emptied before the rejection, so code reacting to it sees no load in
        // progress. Without a waiting play() nothing happens.
        if (auto loading = std::exchange(_loading, std::nullopt)) {
            loading->reject(std::move(error));
        }
    }

    void drain()
    {
        // Cleared before the events are read: a wake-up during the loop then posts another
        // drain(). Cleared afterwards, it could be swallowed and its event left unread.
        _wakeQueued = false;
        QPointer<MpvMusicRoomPlayer> self(this);
        // Both are tested again for each event, since a handler may dispose of the player or
        // delete it.
        while (self && _handle) {
            const mpv_event *event = libmpv::waitEvent(_handle, 0);
            if (event->event_id == MPV_EVENT_NONE) {
                break;
            }
            handle(*event);
        }
    }

    void handle(const mpv_event &event)
    {
        const std::shared_ptr<Events> events = _events; // a handler may drop the subscription
        switch (event.event_id) {
        case MPV_EVENT_COMMAND_REPLY:
        case MPV_EVENT_SET_PROPERTY_REPLY:
            // Numbers without a stored promise are ignored.
            if (_replies.contains(event.reply_userdata)) {
                // Taken out before it settles, so whatever the caller does in response finds the
                // table already updated.
                auto reply = _replies.take(event.reply_userdata);
                if (event.error < 0) {
                    reply.reject(engineError("The engine failed the command", event.error));
                } else {
                    reply.resolve();
                }
            }
            break;
        case MPV_EVENT_FILE_LOADED:
            _loaded = true;
            if (auto loading = std::exchange(_loading, std::nullopt)) {
                loading->resolve();
            }
            if (events && events->playing) {
                int paused = 0;
                // Pause changes during loading were held back, so the present state is asked for;
                // a pause() made meanwhile is reported correctly as not playing.
                libmpv::getProperty(_handle, "pause", MPV_FORMAT_FLAG, &paused);
                events->playing(!paused);
            }
            break;
        case MPV_EVENT_END_FILE: {
            const auto *end = static_cast<const mpv_event_end_file *>(event.data);
            _loaded = false;
            // Only an error rejects a waiting play(). Replacing a stream also ends the old one,
            // with the reason STOP, and that event must not fail the new load.
            if (end && end->reason == MPV_END_FILE_REASON_ERROR) {
                safeDebugLog("music-player-stream-failed");
                failLoading(engineError("The stream could not be played", end->error));
            }
            if (events && events->playing) {
                events->playing(false);
            }
            // Reported only when the stream ran to its end, not after a stop, a replacement or an
            // error, so the listener can take it as the cue that the track is over.
            if (end && end->reason == MPV_END_FILE_REASON_EOF && events && events->completed) {
                events->completed(true);
            }
            break;
        }
        case MPV_EVENT_PROPERTY_CHANGE: {
            const auto *property = static_cast<const mpv_event_property *>(event.data);
            // libmpv sends a change without data when a property has no value, for instance while
            // nothing is loaded.
            if (!events || !property || !property->data) {
                break;
            }
            // A stream may declare any length: a time that is no playing time is not passed on.
            if (event.reply_userdata == timePos && property->format == MPV_FORMAT_DOUBLE && events->position) {
                if (const auto ms = engineMillis(property)) {
                    events->position(*ms);
                }
            } else if (event.reply_userdata == durationProperty && property->format == MPV_FORMAT_DOUBLE && events->duration) {
                if (const auto ms = engineMillis(property)) {
                    events->duration(*ms);
                }
            } else if (event.reply_userdata == pauseProperty && property->format == MPV_FORMAT_FLAG && _loaded &&
                       events->playing) {
                // The engine's flag says paused, the listener is told playing, hence the
                // comparison with zero.
                events->playing(*static_cast<const int *>(property->data) == 0);
            }
            break;
        }
        default: break;
        }
    }

    mpv_handle *_handle;
    // Atomic because engine threads set it while the UI thread clears it.
    std::atomic<bool> _wakeQueued{false};
    std::shared_ptr<Events> _events;
    // Holds a promise only from play() until that load has succeeded, failed or been given up.
    std::optional<async::SharedPromise<void>> _loading;
    // Commands sent but not yet answered, by their number.
    QHash<quint64, async::SharedPromise<void>> _replies;
    // Raised before each use, so the first command is 101, clear of the property numbers 1 to 3.
    quint64 _nextReply = 100;
    bool _loaded = false;
    std::optional<async::SharedPromise<void>> _disposal;
};

} // namespace

// Releasing the last pointer disposes of the player without waiting for the future, so the caller
// is not held up; the destructor later finds no handle left to close.
std::shared_ptr<MusicRoomPlayer> createMpvMusicRoomPlayer(const MusicRoomPlayerOptions &options)
{
    // deleteLater: a queued wake-up may still be on its way to the object.
    return std::shared_ptr<MpvMusicRoomPlayer>(new MpvMusicRoomPlayer(options), [](MpvMusicRoomPlayer *player) {
        (void)player->dispose();
        player->deleteLater();
    });
}

#pragma once

#include "base/async/scheduler.h"
#include "base/async/serial_queue.h"
#include "base/async/shared_future.h"
#include "base/async/subscription.h"
#include "features/content_rooms/playback/music_playback_state.h"
#include "features/content_rooms/playback/music_room_player.h"

#include <QList>
#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

class ContentRoomsRepository;
class NativeAudioInterruptionSource;
struct NativeAudioInterruptionNotice;

// The one music player of the application. It plays one track at a time on this machine (nothing
// about playback goes to the service), knows the loaded track list of one room for next and
// previous, and never moves on by itself: an ended track stays `completed` until the user acts.
//
// Every engine call runs through one serial queue with a 5 s limit: an engine that does not answer
// in time is abandoned (disposed in the background) and the next operation makes a new one, so a
// hung engine costs one failed operation. Newer intents and interruptions move the operation
// generation; older work notices it at its next check and ends with false, publishing nothing.
// Interruptions (the application leaving the foreground, lost audio focus) pause playback and
// never resume it. Operations never throw: a false answer leaves its failure in state().
class MusicPlaybackController final : public QObject {
    Q_OBJECT

public:
    static constexpr async::Millis operationLimit{5000};
    static constexpr async::Millis progressInterval{250};

    struct Dependencies {
        std::shared_ptr<ContentRoomsRepository> repository;
        std::shared_ptr<async::Scheduler> scheduler;
        MusicRoomPlayerFactory playerFactory;
        // Audio-focus notices; none: focus is never lost.
        std::shared_ptr<NativeAudioInterruptionSource> audioInterruptions;
        // Whether the application starts in the foreground.
        bool foreground = true;
    };

    explicit MusicPlaybackController(Dependencies dependencies, QObject *parent = nullptr);
    ~MusicPlaybackController() override;

    [[nodiscard]] const MusicPlaybackState &state() const { return _state; }
    [[nodiscard]] MusicPlaybackSummary summary() const { return _state.summary(); }
    // A live engine player exists (for tests of its replacement).
    [[nodiscard]] const MusicRoomPlayer *livePlayer() const { return _player.get(); }

    QCoro::Task<bool> playTrack(QString islandId, QString buildingId, MusicRoomTrack track);
    // The current track of that room: pause or resume (a completed one starts again); any other
    // track starts. A tap while the same track loads is ignored.
    QCoro::Task<bool> toggle(QString islandId, QString buildingId, MusicRoomTrack track);
    QCoro::Task<bool> toggleCurrent();
    QCoro::Task<void> stop();
    QCoro::Task<void> stopIfTrack(QString trackId);
    QCoro::Task<bool> seek(qint64 positionMs);
    QCoro::Task<bool> setVolume(double volume);
    // The room's loaded tracks, in list order, for next and previous.
    void updateQueue(const QString &islandId, const QString &buildingId, const QList<MusicRoomTrack> &tracks);
    // Wrap at both ends; false with a queue of one track or of another room.
    QCoro::Task<bool> next();
    QCoro::Task<bool> previous();

    // Called inside the user's input event, before anything asynchronous: the engine is made now.
    void primeForUserGesture(bool restart);
    QCoro::Task<bool> nextFromUserGesture();
    QCoro::Task<bool> previousFromUserGesture();
    QCoro::Task<bool> toggleCurrentFromUserGesture();

    // The application's lifecycle: `resumed` is the foreground.
    void lifecycleChanged(bool resumed);
    void audioInterruption(const NativeAudioInterruptionNotice &notice);

    // Stops listening at once; the queue drains and the engine is disposed in the background
    // (5 s at most each).
    void dispose();

signals:
    void changed();

private:
    async::SharedFuture<bool> runPlayerOperation(std::function<QCoro::Task<bool>()> operation);
    QCoro::Task<bool> startTrack(quint64 generation, QString islandId, QString buildingId,
                                 std::shared_ptr<const MusicRoomTrack> track, std::shared_ptr<MusicRoomPlayer> silence);
    QCoro::Task<bool> toggleCurrentTrack(QString trackId);
    QCoro::Task<bool> skip(int offset);
    QCoro::Task<void> pauseInterrupted();
    QCoro::Task<void> stopAfterCompletion(quint64 playerGeneration, quint64 generation);
    QCoro::Task<void> disposeInBackground(std::shared_ptr<MusicRoomPlayer> player, async::SharedFuture<void> drained);
    [[nodiscard]] bool isCurrent(quint64 generation, const QString &trackId) const;
    [[nodiscard]] bool queueMatches(const QString &islandId, const QString &buildingId) const;
    std::shared_ptr<MusicRoomPlayer> ensurePlayer();
    void abandonPlayer();
    void interrupt();
    void queueProgress(qint64 positionMs);
    void publishProgress(qint64 positionMs);
    void resetProgressSampling();
    void set(MusicPlaybackState next);

    Dependencies _deps;
    MusicPlaybackState _state;
    std::shared_ptr<MusicRoomPlayer> _player;
    async::Subscription _playerEvents;
    QList<std::shared_ptr<const MusicRoomTrack>> _queue;
    std::optional<QString> _queueIslandId;
    std::optional<QString> _queueBuildingId;
    quint64 _generation = 0;
    quint64 _playerGeneration = 0;
    async::SerialQueue _operations;
    bool _foreground = true;
    bool _interrupted = false;
    bool _interruptedWhileLoading = false;
    bool _audioFocusLost = false;
    std::optional<async::SharedFuture<void>> _interruptPause;
    async::ScopedTimer _progressTimer;
    std::optional<qint64> _pendingPosition;
    std::optional<async::Millis> _lastProgressAt;
    bool _disposed = false;
};

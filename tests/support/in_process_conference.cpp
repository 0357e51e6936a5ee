/*
 * Plays a conference service inside the process: rooms, participants, tracks and listeners without
 * a network, with delays and failures taken from the conference's script. A test acts as the
 * service through calls such as addRemoteParticipant() and dropByService(), which change the room
 * first and then raise the event to its listeners. Asynchronous calls sleep on the conference's
 * scheduler before they take effect, so the room may have changed by the time they go on. The
 * conference owns its recent rooms, while rooms and tracks point back to it weakly.
 */
#include "support/in_process_conference.h"

#include "shared/errors/state_error.h"

#include <QUrl>

namespace {

// A local or remote audio track. Stopping ends it for good; a stuck device (the script's
// tracksObeyDisable false) ignores a disable.
class InProcessTrack final : public ConferenceLocalAudioTrack {
public:
    InProcessTrack(std::shared_ptr<InProcessConference> conference, std::optional<QString> deviceId)
        : _conference(std::move(conference)), _deviceId(std::move(deviceId))
    {
    }

    [[nodiscard]] bool isAudio() const override { return true; }
    [[nodiscard]] bool mediaEnabled() const override { return _media; }
    void setMediaEnabled(bool enabled) override
    {
        // A stuck device drops the request here, so mediaEnabled() and capturing() stay true after
        // a disable or a mute().
        if (!enabled && !obeysDisable())
            return;
        // Enabling a stopped track leaves it without media, so a track that has ended cannot be
        // revived.
        _media = enabled && !_stopped;
    }
    QCoro::Task<void> stop() override
    {
        // Set even when the device is stuck. Such a track is then stopped and still capturing, and
        // tracksCapturing() goes on counting it, which lets a test see a microphone left on.
        _stopped = true;
        if (obeysDisable())
            _media = false;
        co_return;
    }
    QCoro::Task<void> mute() override
    {
        setMediaEnabled(false);
        co_return;
    }
    bool setPlaybackVolume(double volume) override
    {
        _playbackVolume = volume;
        return true;
    }
    [[nodiscard]] bool capturing() const { return _media; }
    [[nodiscard]] bool stopped() const { return _stopped; }
    [[nodiscard]] double playbackVolume() const { return _playbackVolume; }

private:
    // A device outlives nothing: once its conference is gone it obeys.
    [[nodiscard]] bool obeysDisable() const
    {
        const auto conference = _conference.lock();
        return !conference || conference->script().tracksObeyDisable;
    }

    // Weak: the conference's rooms publish their tracks, which must not keep it.
    std::weak_ptr<InProcessConference> _conference;
    std::optional<QString> _deviceId;
    bool _media = true;
    bool _stopped = false;
    double _playbackVolume = 1.0;
};

// Throws a scripted failure and clears it first, so it hits one call only; the next call goes
// through unless the test sets it again. A null failure does nothing.
void rethrowOnce(std::exception_ptr &failure)
{
    if (auto once = std::exchange(failure, nullptr))
        std::rethrow_exception(once);
}

} // namespace

// Hands a room's events to its handlers. The room keeps listeners by weak pointer, so one lasts
// only as long as somebody else holds it. It stops counting as live as soon as dispose() begins,
// though its handlers are cleared only after the sleep there.
class InProcessConferenceRoom::Listener final : public ConferenceRoomListener {
public:
    void listen(Handler handler) override { _handlers.append(std::move(handler)); }
    QCoro::Task<void> dispose() override
    {
        _disposed = true;
        co_await _scheduler->sleep(async::Millis(0)); // events already on their way still arrive
        _handlers.clear();
    }
    explicit Listener(std::shared_ptr<async::Scheduler> scheduler) : _scheduler(std::move(scheduler)) {}
    void deliver(const ConferenceRoomEvent &event) const
    {
        const QList<Handler> handlers = _handlers; // a handler may dispose this listener
        for (const Handler &handler : handlers)
            handler(event);
    }
    [[nodiscard]] bool isLive() const { return !_disposed; }

private:
    std::shared_ptr<async::Scheduler> _scheduler;
    QList<Handler> _handlers;
    bool _disposed = false;
};

// Gives two views of one track: track() is what the client sees, null while the publication is
// disabled, and ownTrack() is what the room uses to mute or stop the track regardless of that. For
// a remote participant that is not subscribed both are null.
class InProcessConferenceRoom::Publication final : public ConferencePublication {
public:
    Publication(std::shared_ptr<ConferenceTrack> track, bool muted) : _track(std::move(track)), _muted(muted) {}
    [[nodiscard]] bool isAudio() const override { return true; }
    [[nodiscard]] bool muted() const override { return _muted; }
    [[nodiscard]] std::shared_ptr<ConferenceTrack> track() const override { return _enabled ? _track : nullptr; }
    void setEnabled(bool enabled) override { _enabled = enabled; }
    void setTrack(std::shared_ptr<ConferenceTrack> track) { _track = std::move(track); }
    [[nodiscard]] const std::shared_ptr<ConferenceTrack> &ownTrack() const { return _track; }

private:
    std::shared_ptr<ConferenceTrack> _track;
    bool _muted = false;
    bool _enabled = true;
};

namespace {

// What both kinds of participant hold.
template <typename Base, typename PublicationType>
class ParticipantState : public Base {
public:
    explicit ParticipantState(QString identity) : _identity(std::move(identity)) {}
    [[nodiscard]] QString identity() const override { return _identity; }
    [[nodiscard]] ConferenceQuality connectionQuality() const override { return _quality; }
    [[nodiscard]] QList<std::shared_ptr<ConferencePublication>> audioPublications() const override
    {
        // Built anew on each call, because a list of derived pointers does not convert to a list
        // of base pointers.
        QList<std::shared_ptr<ConferencePublication>> all;
        for (const auto &publication : publications)
            all.append(publication);
        return all;
    }
    void setQuality(ConferenceQuality quality) { _quality = quality; }
    QList<std::shared_ptr<PublicationType>> publications;

private:
    QString _identity;
    ConferenceQuality _quality = ConferenceQuality::unknown;
};

} // namespace

class InProcessConferenceRoom::Participant final : public ParticipantState<ConferenceParticipant, InProcessConferenceRoom::Publication> {
public:
    using ParticipantState::ParticipantState;
};

// The room owns this object through _local, so the pointer back is weak; a strong one would keep
// both alive for good.
class InProcessConferenceRoom::LocalParticipant final
    : public ParticipantState<ConferenceLocalParticipant, InProcessConferenceRoom::Publication> {
public:
    LocalParticipant(std::weak_ptr<InProcessConferenceRoom> room, QString identity)
        : ParticipantState(std::move(identity)), _room(std::move(room))
    {
    }
    [[nodiscard]] bool isMicrophoneEnabled() const override { return microphoneEnabled; }
    QCoro::Task<void> setMicrophoneEnabled(bool enabled, ConferenceAudioCaptureOptions options) override
    {
        auto room = _room.lock();
        if (!room)
            throw ConferenceFailure(ConferenceFailureKind::unexpectedState);
        auto &script = room->conference()->script();
        co_await room->conference()->scheduler().sleep(script.microphoneDelay);
        rethrowOnce(script.microphoneFailure);
        if (room->_local.get() != this)
            throw ConferenceFailure(ConferenceFailureKind::unexpectedState); // left the room meanwhile
        if (!enabled) {
            // The flag goes off even if a stuck track ignores the disable below.
            // isMicrophoneEnabled() then says false while tracksCapturing() still counts the
            // track.
            microphoneEnabled = false;
            for (const auto &publication : publications) {
                if (const auto &track = publication->ownTrack())
                    track->setMediaEnabled(false);
            }
            co_return;
        }
        // The first published track that has not been stopped is used again. Turning the
        // microphone off and on therefore keeps one publication and raises no second
        // LocalTrackPublished; a new track is made only when none is left.
        for (const auto &publication : publications) {
            const auto track = std::dynamic_pointer_cast<InProcessTrack>(publication->ownTrack());
            if (track && !track->stopped()) {
                track->setMediaEnabled(true);
                microphoneEnabled = true;
                co_return;
            }
        }
        auto track = co_await room->conference()->createLocalAudioTrack(std::move(options));
        // Creating the track also waits, so the room is checked once more. The new track is not
        // published yet, and dispose() stops only published ones, so it has to be stopped here.
        if (room->_local.get() != this) {
            co_await track->stop();
            throw ConferenceFailure(ConferenceFailureKind::unexpectedState);
        }
        microphoneEnabled = true;
        room->publishLocal(std::move(track));
    }
    bool microphoneEnabled = false;

private:
    std::weak_ptr<InProcessConferenceRoom> _room;
};

InProcessConference::InProcessConference(std::shared_ptr<async::Scheduler> scheduler, std::shared_ptr<ConferenceHardware> hardware)
    : _scheduler(std::move(scheduler)), _hardware(std::move(hardware))
{
}

InProcessConference::~InProcessConference() = default;

std::shared_ptr<ConferenceRoom> InProcessConference::createRoom()
{
    auto room = std::make_shared<InProcessConferenceRoom>(shared_from_this());
    _rooms.append(room);
    // Trimming stops at the oldest room still in use: with 17 rooms of which the first is not
    // disposed, none is removed, even if later ones are.
    while (_rooms.size() > 16 && _rooms.first()->isDisposed())
        _rooms.removeFirst(); // a long session keeps only recent rooms
    return room;
}

QCoro::Task<std::shared_ptr<ConferenceLocalAudioTrack>> InProcessConference::createLocalAudioTrack(ConferenceAudioCaptureOptions options)
{
    // Keeps the conference alive over the sleep, since the script and the track list are used
    // after it.
    const auto self = shared_from_this();
    co_await _scheduler->sleep(_script.trackCreationDelay);
    // Thrown before the track exists, so a failed creation does not raise _tracksCreated.
    rethrowOnce(_script.trackCreationFailure);
    auto track = std::make_shared<InProcessTrack>(self, options.deviceId);
    // Held weakly: localTracks() and tracksCapturing() see only tracks that somebody still holds,
    // while _tracksCreated also counts those already gone.
    _tracks.append(track);
    ++_tracksCreated;
    co_return track;
}

std::shared_ptr<InProcessConferenceRoom> InProcessConference::newestRoom() const
{
    return _rooms.isEmpty() ? nullptr : _rooms.last();
}

QList<std::shared_ptr<ConferenceLocalAudioTrack>> InProcessConference::localTracks() const
{
    QList<std::shared_ptr<ConferenceLocalAudioTrack>> tracks;
    for (const auto &weak : _tracks) {
        if (auto track = weak.lock())
            tracks.append(std::move(track));
    }
    return tracks;
}

int InProcessConference::tracksCapturing() const
{
    int capturing = 0;
    // The static cast holds because createLocalAudioTrack() adds only InProcessTrack objects to
    // _tracks. Remote tracks are not in that list and do not count.
    for (const auto &track : localTracks())
        capturing += std::static_pointer_cast<InProcessTrack>(track)->capturing() ? 1 : 0;
    return capturing;
}

InProcessConferenceRoom::InProcessConferenceRoom(std::shared_ptr<InProcessConference> conference) : _conference(std::move(conference)) {}

// Throws instead of returning null, so callers can chain on the result without a check. The room's
// pointer is weak because the conference owns its rooms.
std::shared_ptr<InProcessConference> InProcessConferenceRoom::conference() const
{
    auto conference = _conference.lock();
    if (!conference)
        throw StateError("The in-process conference is gone.");
    return conference;
}

InProcessConferenceRoom::~InProcessConferenceRoom() = default;

std::shared_ptr<ConferenceLocalParticipant> InProcessConferenceRoom::localParticipant() const
{
    return _local;
}

QList<std::shared_ptr<ConferenceParticipant>> InProcessConferenceRoom::remoteParticipants() const
{
    QList<std::shared_ptr<ConferenceParticipant>> all;
    for (const auto &participant : _remote)
        all.append(participant);
    return all;
}

std::shared_ptr<ConferenceRoomListener> InProcessConferenceRoom::createListener()
{
    auto listener = std::make_shared<Listener>(conference()->_scheduler);
    _listeners.append(listener);
    return listener;
}

int InProcessConferenceRoom::liveListeners() const
{
    int live = 0;
    for (const auto &weak : _listeners) {
        const auto listener = weak.lock();
        live += listener && listener->isLive() ? 1 : 0;
    }
    return live;
}

void InProcessConferenceRoom::raise(const ConferenceRoomEvent &event)
{
    // A handler may let go of the last other reference to this room while the event is being
    // delivered.
    const auto self = shared_from_this();
    // Collected before the first delivery, because a handler may call createListener() and change
    // _listeners. A listener made that way first hears the next event.
    QList<std::shared_ptr<Listener>> listeners;
    for (const auto &weak : _listeners) {
        if (auto listener = weak.lock())
            listeners.append(std::move(listener));
    }
    for (const auto &listener : listeners)
        listener->deliver(event);
}

QCoro::Task<void> InProcessConferenceRoom::prepareConnection(QString url)
{
    const auto self = shared_from_this();
    co_await conference()->scheduler().sleep(conference()->script().prepareDelay);
    // Recorded after the delay, so a preparation still waiting does not show yet.
    _preparedUrls.append(url);
}

QCoro::Task<void> InProcessConferenceRoom::connect(QString url, QString token, std::optional<ConferenceFastConnect> fastConnect)
{
    const auto self = shared_from_this();
    if (_disposed)
        throw ConferenceFailure(ConferenceFailureKind::unexpectedState);
    if (_state != ConferenceRoomState::disconnected)
        throw ConferenceFailure(ConferenceFailureKind::unexpectedConnectionState);
    // The address and token checks come before the state changes, so a refused call leaves the
    // room disconnected and free to try again. Only the ws and wss schemes pass; an https address
    // counts as unreachable.
    const QUrl parsed(url);
    if ((parsed.scheme() != u"ws" && parsed.scheme() != u"wss") || parsed.host().isEmpty())
        throw ConferenceConnectError(ConferenceConnectFailureReason::serverUnreachable);
    if (token.trimmed().isEmpty())
        throw ConferenceConnectError(ConferenceConnectFailureReason::notAllowed, 401);
    _state = ConferenceRoomState::connecting;
    co_await conference()->scheduler().sleep(conference()->script().connectDelay);
    // Closing during the delay comes before a scripted failure, which then stays in the script for
    // a later connect.
    if (_disposed)
        throw ConferenceConnectError(ConferenceConnectFailureReason::cancelled);
    if (auto failure = std::exchange(conference()->script().connectFailure, nullptr)) {
        // Put back before throwing; otherwise the state check above would refuse the next attempt
        // on this room.
        _state = ConferenceRoomState::disconnected;
        std::rethrow_exception(failure);
    }
    _state = ConferenceRoomState::connected;
    _connectedUrl = url;
    _local = std::make_shared<LocalParticipant>(weak_from_this(), QString::fromLatin1(kLocalIdentity));
    _local->setQuality(ConferenceQuality::good);
    if (fastConnect && fastConnect->microphone) {
        // With fast connect the microphone counts as enabled when connect() completes, but its
        // publication follows only after publishDelay. Code that looks for the track in between
        // finds no publication.
        _local->microphoneEnabled = true;
        auto track = fastConnect->microphone;
        // The room keeps this timer, so the callback holds the room weakly to avoid a cycle. If
        // the room has lost its local participant by then, nothing is published.
        _timers.push_back(conference()->scheduler().after(conference()->script().publishDelay, [weak = weak_from_this(), track] {
            if (const auto room = weak.lock(); room && room->_local)
                room->publishLocal(track);
        }));
    }
}

void InProcessConferenceRoom::publishLocal(std::shared_ptr<ConferenceLocalAudioTrack> track)
{
    if (!_local)
        return;
    auto publication = std::make_shared<Publication>(track, false);
    // Added before the event, so a handler already finds it in audioPublications().
    _local->publications.append(publication);
    raise(conference_event::LocalTrackPublished{_local, publication});
}

QCoro::Task<void> InProcessConferenceRoom::switchAudioInput(QString deviceId)
{
    const auto self = shared_from_this();
    co_await conference()->scheduler().sleep(conference()->script().switchDelay);
    // A failed switch leaves the previously selected input in place.
    rethrowOnce(conference()->script().switchFailure);
    _selectedInput = deviceId;
}

QCoro::Task<void> InProcessConferenceRoom::simulateMigration()
{
    const auto self = shared_from_this();
    // Counts the request even if the room turns out not to be connected and no event follows.
    ++_migrations;
    co_await conference()->scheduler().sleep(async::Millis(0));
    if (_state != ConferenceRoomState::connected)
        co_return;
    beginResuming();
    _timers.push_back(conference()->scheduler().after(conference()->script().reconnectDelay, [weak = weak_from_this()] {
        // The room may have been dropped during the delay; without the state check it would jump
        // from disconnected back to connected.
        if (const auto room = weak.lock(); room && room->_state == ConferenceRoomState::reconnecting)
            room->finishReconnect();
    }));
}

QCoro::Task<void> InProcessConferenceRoom::dispose()
{
    const auto self = shared_from_this();
    // Counts repeated calls too, so a test can tell whether a room was closed more than once.
    ++_disposeCount;
    if (_disposed)
        co_return;
    co_await conference()->scheduler().sleep(conference()->script().closeDelay);
    // A scripted close failure leaves before anything is torn down: the room is not marked
    // disposed, and a second dispose() runs the whole closing again.
    rethrowOnce(conference()->script().closeFailure);
    _disposed = true;
    // Drops publications and reconnects still waiting, which must not act on a closed room.
    _timers.clear();
    if (_local) {
        for (const auto &publication : _local->publications) {
            if (const auto &track = publication->ownTrack())
                co_await track->stop();
        }
    }
    // In this mode the tracks are stopped, but the participants and the connection state stay as
    // they were and no Disconnected is raised.
    if (_keepParticipants)
        co_return;
    // Cleared before the event, so a handler that reads the room finds it empty and disconnected.
    _local.reset();
    _remote.clear();
    _state = ConferenceRoomState::disconnected;
    raise(conference_event::Disconnected{ConferenceDisconnectReason::clientInitiated});
}

void InProcessConferenceRoom::addRemoteParticipant(const QString &identity, bool subscribed, bool muted)
{
    auto participant = std::make_shared<Participant>(identity);
    auto track = std::make_shared<InProcessTrack>(conference(), std::nullopt);
    // Without a subscription the publication has no track: remoteReceiving() answers false and
    // remotePlaybackVolume() none.
    auto publication = std::make_shared<Publication>(subscribed ? track : nullptr, muted);
    participant->publications.append(publication);
    _remote.append(participant);
    // The participant is in the list before this event, and its track is announced only
    // afterwards, so a handler always knows the participant a track belongs to.
    raise(conference_event::ParticipantConnected{participant});
    if (subscribed)
        raise(conference_event::TrackSubscribed{participant, publication, track});
}

std::optional<double> InProcessConferenceRoom::remotePlaybackVolume(const QString &identity) const
{
    for (const auto &participant : _remote) {
        if (participant->identity() != identity)
            continue;
        for (const auto &publication : participant->publications) {
            // Asks ownTrack(), so the volume can be read even while the publication is disabled.
            if (const auto track = std::dynamic_pointer_cast<InProcessTrack>(publication->ownTrack()))
                return track->playbackVolume();
        }
    }
    return std::nullopt;
}

std::optional<bool> InProcessConferenceRoom::remoteReceiving(const QString &identity) const
{
    for (const auto &participant : _remote) {
        // Asks track(), so this is true only when the participant is subscribed and the
        // publication enabled. An unknown identity gives none, not false.
        if (participant->identity() == identity && !participant->publications.isEmpty())
            return participant->publications.first()->track() != nullptr;
    }
    return std::nullopt;
}

void InProcessConferenceRoom::removeRemoteParticipant(const QString &identity)
{
    // Raises no event; the change shows when remoteParticipants() is read again.
    _remote.removeIf([&identity](const auto &participant) { return participant->identity() == identity; });
}

void InProcessConferenceRoom::speak(const QList<std::pair<QString, double>> &levels)
{
    // Speakers keep the order of `levels`, and identities not in the room are left out. An empty
    // list still raises the event, which tells listeners that nobody speaks.
    QList<ConferenceSpeaker> speakers;
    for (const auto &[identity, level] : levels) {
        if (_local && identity == _local->identity()) {
            speakers.append({_local, level});
            continue;
        }
        for (const auto &participant : _remote) {
            if (participant->identity() == identity)
                speakers.append({participant, level});
        }
    }
    raise(conference_event::ActiveSpeakersChanged{std::move(speakers)});
}

void InProcessConferenceRoom::setLocalQuality(ConferenceQuality quality)
{
    if (!_local)
        return;
    _local->setQuality(quality);
    raise(conference_event::ConnectionQualityChanged{_local, quality});
}

void InProcessConferenceRoom::beginReconnecting()
{
    // Same state as in beginResuming(); only the event differs. Participants and tracks stay, and
    // finishReconnect() ends either one.
    _state = ConferenceRoomState::reconnecting;
    raise(conference_event::Reconnecting{});
}

void InProcessConferenceRoom::beginResuming()
{
    _state = ConferenceRoomState::reconnecting;
    raise(conference_event::Resuming{});
}

void InProcessConferenceRoom::finishReconnect()
{
    _state = ConferenceRoomState::connected;
    raise(conference_event::Reconnected{});
}

void InProcessConferenceRoom::moveTo(const QString &roomName)
{
    raise(conference_event::RoomMoved{roomName});
}

void InProcessConferenceRoom::dropByService(ConferenceDisconnectReason reason)
{
    // The room is not marked disposed, so connect() can be called on it again.
    _state = ConferenceRoomState::disconnected;
    if (_local) {
        for (const auto &publication : _local->publications) {
            if (const auto &track = publication->ownTrack())
                track->setMediaEnabled(false);
        }
    }
    _local.reset();
    _remote.clear();
    raise(conference_event::Disconnected{reason});
}

QCoro::Task<QList<ConferenceMediaDevice>> FixedConferenceHardware::audioInputs()
{
    // Counted before the delay, so reads that are waiting or that fail are included.
    ++_reads;
    if (_scheduler)
        co_await _scheduler->sleep(_delay);
    if (std::exchange(_failNextRead, false))
        throw ConferencePlatformError(QStringLiteral("NotReadableError"));
    // Copied after the delay, so a setDevices() made meanwhile shows in the answer, and _devices
    // stays filled for the next read.
    co_return QList<ConferenceMediaDevice>(_devices);
}

void FixedConferenceHardware::setDevices(QList<ConferenceMediaDevice> devices)
{
    // Stored before the listeners are told, so the list they receive is already the current one.
    _devices = std::move(devices);
    _listeners.notify(_devices);
}

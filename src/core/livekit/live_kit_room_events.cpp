// Room events: reconnects, room moves, the local connection quality, a dropped room, and the
// active speakers, emitted as audio levels at most once per 100 ms (always the newest snapshot).

#include "core/livekit/live_kit_voice_runtime.h"

#include "core/livekit/live_kit_participant_audio_adapter.h"
#include "core/livekit/live_kit_voice_runtime_parts.h"
#include "core/livekit/voice_runtime_failures.h"

using namespace livekit_voice;

namespace livekit_voice {

// Every remote participant starts at 0 and the speakers then overwrite their own entries, so
// someone who has fallen silent drops to 0 instead of vanishing from the map. With remotes a and b
// and one speaker b whose clamped level is 0.4, the result is local 0 and {a: 0, b: 0.4}.
VoiceRuntimeAudioLevels liveKitAudioLevelSnapshot(const QList<std::shared_ptr<ConferenceParticipant>> &remote,
                                                   const std::shared_ptr<ConferenceParticipant> &local,
                                                   const QList<ConferenceSpeaker> &speakers)
{
    QMap<QString, double> levels;
    for (const auto &participant : remote)
        levels.insert(participant->identity(), 0);
    double localLevel = 0;
    for (const ConferenceSpeaker &speaker : speakers) {
        if (!speaker.participant)
            continue;
        const double level = VoiceRuntimeAudioLevels::clampLevel(speaker.audioLevel);
        // The local participant is told apart by pointer, not by identity, and its level stays out
        // of the map.
        if (local && speaker.participant == local)
            localLevel = level;
        else
            levels.insert(speaker.participant->identity(), level);
    }
    return VoiceRuntimeAudioLevels(localLevel, std::move(levels));
}

} // namespace livekit_voice

// The listener holds the runtime and the room weakly, so it keeps neither alive, and it hands the
// room on with each event: that lets handleRoomEvent() recognise an event of a room that is no
// longer the current one.
void LiveKitVoiceRuntime::bindRoomEvents(const std::shared_ptr<ConferenceRoom> &room)
{
    auto listener = room->createListener();
    listener->listen([weak = weak_from_this(), weakRoom = std::weak_ptr<ConferenceRoom>(room)](const ConferenceRoomEvent &event) {
        const auto self = weak.lock();
        const auto eventRoom = weakRoom.lock();
        if (self && eventRoom)
            self->handleRoomEvent(eventRoom, event);
    });
    _listener = std::move(listener);
}

// Turns false as soon as a disconnect is requested, while _room still points to the closing room,
// so its late events no longer touch the status.
bool LiveKitVoiceRuntime::roomCurrent(const std::shared_ptr<ConferenceRoom> &room) const
{
    return !_disposed && !_disconnectRequested && room == _room;
}

void LiveKitVoiceRuntime::handleRoomEvent(const std::shared_ptr<ConferenceRoom> &room, const ConferenceRoomEvent &event)
{
    namespace ev = conference_event;
    const bool current = roomCurrent(room);
    if (const auto *subscribed = std::get_if<ev::TrackSubscribed>(&event)) {
        // Checked ahead of the general exit below, because a track can still arrive from a room
        // being left and then has to be stopped, not ignored.
        if (!current) {
            if (subscribed->track)
                stopAudioTrack(subscribed->track); // nothing plays after leaving
        } else if (subscribed->track && subscribed->track->isAudio()) {
            recordConnectionStage("remoteAudioSubscribed");
            if (subscribed->participant)
                (void)_participantAudio->reapply(subscribed->participant->identity());
        }
        return;
    }
    if (!current)
        return;
    if (std::holds_alternative<ev::Resuming>(event)) {
        recordConnectionStage("roomResuming");
        setStatus(_status.copyWith({.connectionState = VoiceRuntimeConnectionState::reconnecting,
                                    .message = QStringLiteral("正在恢复连接，当前通话已保留。")}));
    } else if (std::holds_alternative<ev::Reconnecting>(event)) {
        recordConnectionStage("roomReconnecting");
        setStatus(_status.copyWith({.connectionState = VoiceRuntimeConnectionState::reconnecting,
                                    .reconnectAttempt = _status.reconnectAttempt + 1,
                                    .message = QStringLiteral("LiveKit 正在重连。")}));
    } else if (const auto *reconnected = std::get_if<ev::Reconnected>(&event)) {
        // The room may have moved on since the event was raised, so its present state decides;
        // otherwise a dropped room could be shown as connected.
        if (room->state() != ConferenceRoomState::connected)
            return;
        ++_operationEpoch;
        recordConnectionStage("roomReconnected");
        const VoiceRuntimeStatus back = _status.copyWith({.connectionState = VoiceRuntimeConnectionState::connected,
                                                          .message = QStringLiteral("LiveKit 已重新连接。")});
        // Joined anew without the microphone (stopped, so known to be off): the call goes on,
        // listening, and says so.
        setStatus(reconnected->microphoneLost
                      ? voiceRuntimeStatusForMicrophoneFailure(back).copyWith({.micEnabled = false, .microphoneStateKnown = true})
                      : back);
        (void)_participantAudio->reapplyAll();
    } else if (const auto *speakers = std::get_if<ev::ActiveSpeakersChanged>(&event)) {
        scheduleAudioLevels(speakers->speakers);
    } else if (const auto *moved = std::get_if<ev::RoomMoved>(&event)) {
        setStatus(_status.copyWith({.connectionState = VoiceRuntimeConnectionState::connected,
                                    .roomName = std::optional<QString>(moved->roomName),
                                    .message = QStringLiteral("已切换到目标语音房。")}));
        // roomCurrent() ruled out _disposed on entry; asking again matters because setStatus() has
        // run in between. The status names the new room before the move listeners hear of it.
        if (!_disposed && !_streamsClosed)
            _roomMoveListeners.notify(VoiceRuntimeRoomMove{moved->roomName});
        (void)_participantAudio->reapplyAll();
    } else if (const auto *joined = std::get_if<ev::ParticipantConnected>(&event)) {
        if (joined->participant)
            (void)_participantAudio->reapply(joined->participant->identity());
    } else if (const auto *quality = std::get_if<ev::ConnectionQualityChanged>(&event)) {
        const auto local = room->localParticipant();
        if (local && quality->participant == local)
            setStatus(_status.copyWith({.networkQuality = networkQualityOf(quality->quality)}));
    } else if (const auto *dropped = std::get_if<ev::Disconnected>(&event)) {
        if (room->state() != ConferenceRoomState::disconnected)
            return;
        // Sent directly, past the 100 ms spacing, so the meters fall to zero with the room.
        emitAudioLevels(VoiceRuntimeAudioLevels());
        recordConnectionStage("roomDisconnected");
        setStatus(voiceRuntimeStatusForRoomDisconnect(_status, dropped->reason == ConferenceDisconnectReason::duplicateIdentity));
    }
}

void LiveKitVoiceRuntime::scheduleAudioLevels(const QList<ConferenceSpeaker> &speakers)
{
    _pendingLevels = liveKitAudioLevelSnapshot(_room->remoteParticipants(), _room->localParticipant(), speakers);
    if (_levelFlushTimer.isActive())
        return; // the pending flush takes the newest snapshot
    // With no emission yet, the elapsed time is taken as a full interval and the first snapshot
    // goes out at once. Later ones are spaced: after an emission at 0 ms, a snapshot at 30 ms arms
    // a timer for 70 ms, one at 60 ms merely replaces the pending levels, and at 100 ms the one
    // from 60 ms is sent.
    const async::Millis elapsed = _lastLevelEmission ? _scheduler->monotonicNow() - *_lastLevelEmission : kLevelInterval;
    if (elapsed >= kLevelInterval) {
        flushAudioLevels();
        return;
    }
    _levelFlushTimer = _scheduler->after(kLevelInterval - elapsed, [weak = weak_from_this()] {
        if (const auto self = weak.lock())
            self->flushAudioLevels();
    });
}

void LiveKitVoiceRuntime::flushAudioLevels()
{
    _levelFlushTimer.cancel();
    // Emptied before the listeners run, so a snapshot is sent at most once and one stored during
    // the notification is kept for its own flush.
    if (auto levels = std::exchange(_pendingLevels, std::nullopt))
        emitAudioLevels(*levels);
}

void LiveKitVoiceRuntime::emitAudioLevels(const VoiceRuntimeAudioLevels &levels)
{
    // Stamped for the direct zero emissions too, so the next speaker snapshot keeps its distance
    // from them.
    _lastLevelEmission = _scheduler->monotonicNow();
    if (!_disposed && !_streamsClosed)
        _levelListeners.notify(levels);
}

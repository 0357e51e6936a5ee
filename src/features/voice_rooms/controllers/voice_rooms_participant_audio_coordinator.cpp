/*
 * Keeps the local volume and mute of remote participants in the state and passes them to the
 * runtime. setVolume and setMuted write a pending preference first, await the runtime, and take
 * its answer only if no newer change of the same kind was made for that member. Results the
 * runtime reports on its own arrive through the subscription and end in the same applyResult.
 * Saving and restoring volumes need an owner from configurePreferenceOwner; restoring returns a
 * map for the caller to store and does not write the state.
 */
#include "features/voice_rooms/controllers/voice_rooms_participant_audio_coordinator.h"

#include "base/async/outcome.h"
#include "base/log/safe_debug_log.h"
#include "core/livekit/voice_runtime.h"
#include "core/preferences/voice_listening_preferences.h"
#include "features/voice_rooms/controllers/voice_room_runtime_support.h"

std::pair<VoiceRoomsState, double> withRemoteParticipantVolumePreference(const QString &memberId,
                                                                         const VoiceRoomsState &state, double volume)
{
    // The clamped number is returned with the state so that the runtime and the storage get the
    // value the state holds: a request for 1.4 becomes 1.0 in all three. The mute fields are
    // carried over from the existing preference.
    const double clamped = VoiceListeningPreferences::clampVolume(volume);
    RemoteParticipantAudioPreference preference = state.audioPreference(memberId);
    preference.volume = clamped;
    preference.volumeApplyState = VoiceParticipantAudioApplyState::pending;
    preference.volumeApplyMessage = QString::fromUtf16(voice_room_texts::participantSilent);
    return {state.withAudioPreference(memberId, std::move(preference)), clamped};
}

VoiceRoomsParticipantAudioCoordinator::VoiceRoomsParticipantAudioCoordinator(Dependencies dependencies)
    : _d(std::move(dependencies))
{
    // Owned here and ended by dispose() or the destructor, so `this` outlives every call.
    _updates = _d.runtime->onParticipantAudio([this](const VoiceParticipantAudioApplyResult &result) { applyResult(result); });
}

void VoiceRoomsParticipantAudioCoordinator::dispose()
{
    _updates.cancel();
}

void VoiceRoomsParticipantAudioCoordinator::applyResult(const VoiceParticipantAudioApplyResult &result)
{
    const VoiceRoomsState state = _d.hooks.readState();
    // Results only update a preference that is already there; one for a member without an entry is
    // dropped and creates none.
    if (!state.audioPreferences.contains(result.participantIdentity))
        return;
    _d.hooks.setState(state.withAudioApplyResult(result));
}

QCoro::Task<void> VoiceRoomsParticipantAudioCoordinator::setVolume(QString memberId, double volume)
{
    const auto self = shared_from_this();
    // One counter numbers both volume and mute changes, and the map keeps the member's newest
    // volume number. If two quick changes get 7 and 8, the answer to 7 finds 8 in the map and is
    // dropped.
    const quint64 operation = ++_operations;
    _latestVolume.insert(memberId, operation);
    auto [next, clamped] = withRemoteParticipantVolumePreference(memberId, _d.hooks.readState(), volume);
    _d.hooks.setState(std::move(next));
    const auto runtime = _d.runtime;
    auto applied = co_await async::attempt(runtime->setRemoteParticipantVolume(memberId, clamped));
    if (applied.failed())
        safeDebugLog("voice-room-participant-volume", applied.error());
    else if (_latestVolume.value(memberId) == operation)
        applyResult(applied.value());
    // Reached after a failed runtime call too, so the chosen volume is saved even when it could
    // not be applied.
    co_await savePersistedVolume(memberId, clamped);
}

QCoro::Task<void> VoiceRoomsParticipantAudioCoordinator::setMuted(QString memberId, bool muted)
{
    const auto self = shared_from_this();
    const quint64 operation = ++_operations;
    // Mutes have their own map, so a volume change made meanwhile does not discard the answer to a
    // mute. Unlike the volume, the mute is not saved.
    _latestMute.insert(memberId, operation);
    const VoiceRoomsState state = _d.hooks.readState();
    RemoteParticipantAudioPreference preference = state.audioPreference(memberId);
    preference.locallyMuted = muted;
    preference.muteApplyState = VoiceParticipantAudioApplyState::pending;
    preference.muteApplyMessage = QString::fromUtf16(voice_room_texts::participantSilent);
    _d.hooks.setState(state.withAudioPreference(memberId, std::move(preference)));
    const auto runtime = _d.runtime;
    auto applied = co_await async::attempt(runtime->setRemoteParticipantMuted(memberId, muted));
    if (applied.failed())
        safeDebugLog("voice-room-participant-mute", applied.error());
    else if (_latestMute.value(memberId) == operation)
        applyResult(applied.value());
}

QCoro::Task<void> VoiceRoomsParticipantAudioCoordinator::savePersistedVolume(QString memberId, double volume)
{
    if (!_d.preferences || !_owner)
        co_return;
    const auto preferences = _d.preferences;
    auto saved = co_await async::attempt(preferences->saveRemoteVolume(*_owner, _d.islandId, memberId, volume));
    if (saved.failed())
        safeDebugLog("voice-room-volume-save", saved.error());
}

QCoro::Task<VoiceRoomAudioPreferences> VoiceRoomsParticipantAudioCoordinator::restorePersistedVolumes(
    VoiceRoomAudioPreferences current, std::function<bool()> isCurrent, QStringList memberIds)
{
    if (!_d.preferences || !_owner)
        co_return current;
    const auto self = shared_from_this();
    const auto preferences = _d.preferences;
    const auto runtime = _d.runtime;
    const QString owner = *_owner;
    VoiceRoomAudioPreferences restored = current;
    for (const QString &memberId : memberIds) {
        if (!isCurrent())
            co_return current;
        // A preference already in the map wins over the saved volume.
        if (restored.contains(memberId) || _restored.contains(memberId))
            continue;
        // Marked before the read, so an overlapping restore skips this member. The mark stays when
        // nothing was saved or the read failed; a new owner or forgetParticipant clears it.
        _restored.insert(memberId);
        auto saved = co_await async::attempt(preferences->readRemoteVolume(owner, _d.islandId, memberId));
        // Asked again after each await, because the owner or the session may have changed
        // meanwhile; the volumes gathered so far are then dropped as a whole.
        if (!isCurrent())
            co_return current;
        if (saved.failed() || !saved.value())
            continue;
        const double volume = *saved.value();
        auto applied = co_await async::attempt(runtime->setRemoteParticipantVolume(memberId, volume));
        if (!isCurrent())
            co_return current;
        if (applied.failed())
            continue;
        RemoteParticipantAudioPreference preference;
        preference.volume = volume;
        preference.volumeApplyState = applied.value().state;
        preference.volumeApplyMessage = applied.value().message;
        restored.insert(memberId, std::move(preference));
    }
    co_return restored;
}

bool VoiceRoomsParticipantAudioCoordinator::configurePreferenceOwner(std::optional<QString> owner)
{
    if (owner == _owner)
        return false;
    _owner = std::move(owner);
    // The marks belong to the previous owner's saved volumes; clearing them lets the next restore
    // look the members up under the new one.
    _restored.clear();
    return true;
}

void VoiceRoomsParticipantAudioCoordinator::forgetParticipant(const QString &memberId)
{
    // With the entry gone, the lookup in setVolume yields 0, while operation numbers start at 1,
    // so an answer still on its way no longer matches. The mute map works the same way.
    _latestVolume.remove(memberId);
    _latestMute.remove(memberId);
    _restored.remove(memberId);
}

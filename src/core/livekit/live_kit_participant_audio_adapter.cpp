/*
 * Carries listening volume and local mute from the preference store to the current room's
 * participants. Each wish goes to the store together with a step, a function that looks up the
 * room and participant when it runs and answers applied or pending. The room is held weakly and
 * compared again after the work, so a result for a replaced room isn't reported as applied. Until
 * attach has supplied a room, the steps answer pending.
 */
#include "core/livekit/live_kit_participant_audio_adapter.h"

#include "base/log/safe_debug_log.h"
#include "core/livekit/voice_participant_audio_preference_store.h"

LiveKitParticipantAudioAdapter::LiveKitParticipantAudioAdapter(std::function<bool()> connected, bool supportsVolume)
    : _connected(std::move(connected)), _supportsVolume(supportsVolume),
      _store(std::make_shared<VoiceParticipantAudioPreferenceStore>())
{
}

// Steps handed to the store can outlive the adapter; they share this flag and don't touch the
// adapter once it is false.
LiveKitParticipantAudioAdapter::~LiveKitParticipantAudioAdapter()
{
    *_alive = false;
}

void LiveKitParticipantAudioAdapter::attach(std::shared_ptr<ConferenceRoom> room)
{
    _store->startRoomApplications();
    _room = room;
}

std::shared_ptr<ConferenceParticipant> LiveKitParticipantAudioAdapter::participant(const std::shared_ptr<ConferenceRoom> &room,
                                                                                   const QString &identity) const
{
    if (!room)
        return nullptr;
    for (const auto &remote : room->remoteParticipants()) {
        if (remote->identity() == identity)
            return remote;
    }
    return nullptr;
}

// The list is empty when no room is attached or the room is already gone.
QStringList LiveKitParticipantAudioAdapter::currentIdentities() const
{
    QStringList identities;
    if (const auto room = _room.lock()) {
        for (const auto &remote : room->remoteParticipants())
            identities.append(remote->identity());
    }
    return identities;
}

void LiveKitParticipantAudioAdapter::retainCurrentParticipants()
{
    _store->retainActiveParticipants(currentIdentities());
}

// Sets the volume on each subscribed audio track. The result is applied only if there was at least
// one track and none refused: two tracks with one refusal give pending, and so does a participant
// whose tracks haven't arrived.
QCoro::Task<VoiceParticipantAudioApplyState> LiveKitParticipantAudioAdapter::applyVolume(QString identity, double volume)
{
    using State = VoiceParticipantAudioApplyState;
    const auto room = _room.lock();
    if (!_connected() || !room)
        co_return State::pending;
    const auto remote = participant(room, identity);
    if (!remote)
        co_return State::pending;
    int counted = 0;
    bool allApplied = true;
    for (const auto &publication : remote->audioPublications()) {
        // Ends early if the room was replaced meanwhile; volumes already set stay as they are.
        if (_room.lock() != room)
            co_return State::pending;
        const auto track = publication->track();
        if (!publication->isAudio() || !track)
            continue;
        ++counted;
        // The call stands left of the && so that the remaining tracks still get the volume after
        // one has refused it.
        allApplied = track->setPlaybackVolume(volume) && allApplied;
    }
    co_return _room.lock() == room && counted > 0 && allApplied ? State::applied : State::pending;
}

// Unlike the volume, a mute needs publications but no tracks, because a LiveKitPublication
// remembers the switch and applies it to a track that arrives later.
QCoro::Task<VoiceParticipantAudioApplyState> LiveKitParticipantAudioAdapter::applyMuted(QString identity, bool muted)
{
    using State = VoiceParticipantAudioApplyState;
    const auto room = _room.lock();
    if (!_connected() || !room)
        co_return State::pending;
    const auto remote = participant(room, identity);
    if (!remote)
        co_return State::pending;
    const auto publications = remote->audioPublications(); // may throw: the store reports failed
    if (publications.isEmpty())
        co_return State::pending;
    for (const auto &publication : publications)
        publication->setEnabled(!muted);
    co_return _room.lock() == room ? State::applied : State::pending;
}

namespace {

// Gives a step whose adapter is gone a task to return, of the same type as the real one.
QCoro::Task<VoiceParticipantAudioApplyState> pendingState()
{
    co_return VoiceParticipantAudioApplyState::pending;
}

} // namespace

// The flag is captured by shared pointer and read when the step runs, not when it is made, so it
// is still valid after the adapter's destruction.
VoiceParticipantAudioPreferenceStore::VolumeStep LiveKitParticipantAudioAdapter::volumeStep(const QString &identity)
{
    return [this, alive = _alive, identity](double value) { return *alive ? applyVolume(identity, value) : pendingState(); };
}

VoiceParticipantAudioPreferenceStore::MuteStep LiveKitParticipantAudioAdapter::muteStep(const QString &identity)
{
    return [this, alive = _alive, identity](bool value) { return *alive ? applyMuted(identity, value) : pendingState(); };
}

QCoro::Task<VoiceParticipantAudioApplyResult> LiveKitParticipantAudioAdapter::setVolume(QString identity, double volume)
{
    retainCurrentParticipants();
    auto result = _store->setVolume(volumeStep(identity), _supportsVolume, identity, volume);
    co_return co_await std::move(result);
}

QCoro::Task<VoiceParticipantAudioApplyResult> LiveKitParticipantAudioAdapter::setMuted(QString identity, bool muted)
{
    retainCurrentParticipants();
    auto result = _store->setMuted(muteStep(identity), muted, identity);
    co_return co_await std::move(result);
}

void LiveKitParticipantAudioAdapter::clear(const QString &identity)
{
    _store->forget(identity);
}

// The local pointer keeps the store alive until its task ends, even if the adapter is destroyed
// during the wait.
QCoro::Task<void> LiveKitParticipantAudioAdapter::reapply(QString identity)
{
    retainCurrentParticipants();
    const std::shared_ptr<VoiceParticipantAudioPreferenceStore> store = _store;
    auto applying = store->reapplyParticipant(muteStep(identity), volumeStep(identity), identity, _supportsVolume);
    co_await std::move(applying);
}

// Goes through the participants one after another, from a list taken at the start. Someone who
// joins during the run isn't covered by it.
QCoro::Task<void> LiveKitParticipantAudioAdapter::reapplyAll()
{
    retainCurrentParticipants();
    const std::shared_ptr<bool> alive = _alive;
    const QStringList identities = currentIdentities();
    for (const QString &identity : identities) {
        // The adapter may have been destroyed while the previous participant was awaited, and
        // reapply uses its members, so the flag is tested before each call.
        if (!*alive)
            co_return;
        auto applying = reapply(identity);
        co_await std::move(applying);
    }
}

async::Subscription LiveKitParticipantAudioAdapter::onUpdate(std::function<void(const VoiceParticipantAudioApplyResult &)> listener)
{
    return _store->onUpdate(std::move(listener));
}

void LiveKitParticipantAudioAdapter::dispose()
{
    _store->dispose();
}

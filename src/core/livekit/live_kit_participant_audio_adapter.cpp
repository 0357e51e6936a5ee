#include "core/livekit/live_kit_participant_audio_adapter.h"

#include "base/log/safe_debug_log.h"

namespace {

VoiceParticipantAudioApplyResult result(const QString &identity, VoiceParticipantAudioControl control,
                                        VoiceParticipantAudioApplyState state, std::optional<QString> message = std::nullopt)
{
    return {identity, control, state, std::move(message)};
}

} // namespace

LiveKitParticipantAudioAdapter::LiveKitParticipantAudioAdapter(std::function<bool()> connected) : _connected(std::move(connected)) {}

void LiveKitParticipantAudioAdapter::attach(std::shared_ptr<ConferenceRoom> room)
{
    _room = room;
}

VoiceParticipantAudioApplyResult LiveKitParticipantAudioAdapter::setVolume(const QString &identity, double volume)
{
    _wishes[identity].volume = volume < 0 ? 0 : (volume > 1 ? 1 : volume);
    return result(identity, VoiceParticipantAudioControl::volume, VoiceParticipantAudioApplyState::unsupported,
                  QStringLiteral("当前平台暂不支持单独音量。"));
}

VoiceParticipantAudioApplyResult LiveKitParticipantAudioAdapter::setMuted(const QString &identity, bool muted)
{
    _wishes[identity].muted = muted;
    return applyMute(identity, muted);
}

void LiveKitParticipantAudioAdapter::clear(const QString &identity)
{
    _wishes.remove(identity);
}

VoiceParticipantAudioApplyResult LiveKitParticipantAudioAdapter::applyMute(const QString &identity, bool muted)
{
    const auto room = _room.lock();
    const QString waiting = QStringLiteral("对方尚未发送语音。");
    if (_disposed || !room || !_connected())
        return result(identity, VoiceParticipantAudioControl::localMute, VoiceParticipantAudioApplyState::pending, waiting);
    try {
        int applied = 0;
        for (const auto &participant : room->remoteParticipants()) {
            if (participant->identity() != identity)
                continue;
            for (const auto &publication : participant->audioPublications()) {
                publication->setEnabled(!muted);
                ++applied;
            }
        }
        if (applied == 0)
            return result(identity, VoiceParticipantAudioControl::localMute, VoiceParticipantAudioApplyState::pending, waiting);
        return result(identity, VoiceParticipantAudioControl::localMute, VoiceParticipantAudioApplyState::applied);
    } catch (const std::exception &error) {
        safeDebugLog("voice-participant-mute", error);
        return result(identity, VoiceParticipantAudioControl::localMute, VoiceParticipantAudioApplyState::failed,
                      QStringLiteral("静音设置失败，请重试。"));
    }
}

void LiveKitParticipantAudioAdapter::reapply(const QString &identity)
{
    const auto wish = _wishes.constFind(identity);
    if (_disposed || wish == _wishes.constEnd() || !wish->muted)
        return;
    const VoiceParticipantAudioApplyResult applied = applyMute(identity, *wish->muted);
    if (applied.state != VoiceParticipantAudioApplyState::pending)
        _updates.notify(applied);
}

void LiveKitParticipantAudioAdapter::reapplyAll()
{
    const QList<QString> identities = _wishes.keys();
    for (const QString &identity : identities)
        reapply(identity);
}

async::Subscription LiveKitParticipantAudioAdapter::onUpdate(std::function<void(const VoiceParticipantAudioApplyResult &)> listener)
{
    return _updates.add(std::move(listener));
}

void LiveKitParticipantAudioAdapter::dispose()
{
    _disposed = true;
    _wishes.clear();
}

/*
 * Records what the user wants to hear of each participant and applies it through the step
 * functions that callers pass in. The set calls write the wish first and then go through
 * serialize(), which queues behind earlier work for the same control and participant and compares
 * the wish again when its turn comes. reapplyParticipant() sends stored wishes down the same path.
 * The epoch, the wishes and the two tail maps are the shared state that decides whether queued
 * work still counts, and pruneInactive() uses the tails to spare participants with work under way.
 */
#include "core/livekit/voice_participant_audio_preference_store.h"

#include "base/async/outcome.h"

#include <algorithm>
#include <cmath>

namespace {

const QString kPending = QStringLiteral("对方尚未发送语音。");
const QString kUnsupportedVolume = QStringLiteral("当前平台暂不支持单独音量。");

double clampVolume(double volume)
{
    // NaN passes through std::clamp unchanged and never equals itself, so desires() would treat
    // such a wish as superseded every time. Other values are limited: 1.7 becomes 1.0 and -0.2
    // becomes 0.
    if (std::isnan(volume))
        return 1.0;
    return std::clamp(volume, 0.0, 1.0);
}

} // namespace

std::optional<QString> voiceParticipantAudioMessage(VoiceParticipantAudioControl control,
                                                    VoiceParticipantAudioApplyState state)
{
    switch (state) {
    case VoiceParticipantAudioApplyState::applied: return std::nullopt;
    case VoiceParticipantAudioApplyState::pending: return kPending;
    case VoiceParticipantAudioApplyState::failed:
        return control == VoiceParticipantAudioControl::volume ? QStringLiteral("收听音量未能应用，请重试。")
                                                               : QStringLiteral("本地静音未能应用，请重试。");
    case VoiceParticipantAudioApplyState::unsupported: return QStringLiteral("当前平台暂不支持此操作。");
    }
    return std::nullopt;
}

VoiceParticipantAudioPreferenceStore::Desired &VoiceParticipantAudioPreferenceStore::desiredEntry(const QString &identity)
{
    // Checked before operator[] creates the entry; afterwards the identity would always be found
    // and never reach _order.
    if (!_desired.contains(identity))
        _order.append(identity);
    return _desired[identity];
}

std::optional<double> VoiceParticipantAudioPreferenceStore::desiredVolume(const QString &identity) const
{
    const auto found = _desired.constFind(identity);
    return found == _desired.constEnd() ? std::nullopt : found->volume;
}

std::optional<bool> VoiceParticipantAudioPreferenceStore::desiredMuted(const QString &identity) const
{
    const auto found = _desired.constFind(identity);
    return found == _desired.constEnd() ? std::nullopt : found->muted;
}

bool VoiceParticipantAudioPreferenceStore::desires(VoiceParticipantAudioControl control, const QString &identity,
                                                   double volume, bool muted) const
{
    const auto found = _desired.constFind(identity);
    if (found == _desired.constEnd())
        return false;
    // Exact comparison of doubles works because the stored wish and the queued value are the same
    // clamped number.
    if (control == VoiceParticipantAudioControl::volume)
        return found->volume && *found->volume == volume;
    return found->muted && *found->muted == muted;
}

QCoro::Task<VoiceParticipantAudioApplyResult>
VoiceParticipantAudioPreferenceStore::setVolume(VolumeStep step, bool supported, QString identity, double volume)
{
    const double clamped = clampVolume(volume);
    desiredEntry(identity).volume = clamped;
    if (!supported) {
        pruneInactive();
        co_return VoiceParticipantAudioApplyResult{identity, VoiceParticipantAudioControl::volume,
                                                   VoiceParticipantAudioApplyState::unsupported, kUnsupportedVolume};
    }
    // A QCoro task starts running when called, so the application has taken its place in the queue
    // before this coroutine waits for it.
    auto applied = serialize(VoiceParticipantAudioControl::volume, identity, clamped, std::move(step), false);
    co_return co_await std::move(applied);
}

QCoro::Task<VoiceParticipantAudioApplyResult> VoiceParticipantAudioPreferenceStore::setMuted(MuteStep step, bool muted,
                                                                                              QString identity)
{
    desiredEntry(identity).muted = muted;
    auto applied = serialize(VoiceParticipantAudioControl::localMute, identity, muted, std::move(step), false);
    co_return co_await std::move(applied);
}

template <typename Value, typename Step>
QCoro::Task<VoiceParticipantAudioApplyResult>
VoiceParticipantAudioPreferenceStore::serialize(VoiceParticipantAudioControl control, QString identity, Value value,
                                                Step step, bool broadcastResult)
{
    const bool isVolume = control == VoiceParticipantAudioControl::volume;
    const double volume = isVolume ? double(value) : 0;
    const bool muted = isVolume ? false : bool(value);
    const quint64 epoch = _epoch;
    auto &tails = isVolume ? _volumeTails : _muteTails;
    // Each application waits for the tail it finds and leaves its own for the next. If 0.3 is
    // running when 0.6 and then 0.9 are set, 0.6 waits for 0.3 and 0.9 for 0.6; at its turn 0.6
    // finds the wish at 0.9 and ends as pending, and 0.9 is applied.
    const async::SharedFuture<void> previous = tails.value(identity, async::SharedFuture<void>::ready());
    async::SharedPromise<void> done;
    const async::SharedFuture<void> tail = done.future();
    tails.insert(identity, tail);
    // Runs after the tail is inserted, which protects this identity from being forgotten here.
    pruneInactive();
    // Waiting in the queue holds no strong reference to the store; if it is gone by then, the
    // answer stays pending.
    const std::weak_ptr<VoiceParticipantAudioPreferenceStore> weak = weak_from_this();

    co_await previous.whenSettled(); // the earlier application's value and error do not matter
    auto self = weak.lock();
    VoiceParticipantAudioApplyResult result{identity, control, VoiceParticipantAudioApplyState::pending, kPending};
    if (self && epoch == _epoch && desires(control, identity, volume, muted)) {
        auto outcome = co_await async::attempt(async::invokeTask(step, value));
        self = weak.lock();
        // The wish or the room may have changed while the step ran. The caller still gets the
        // step's real outcome, but a stale one is not broadcast.
        const bool current = self && epoch == _epoch && desires(control, identity, volume, muted);
        if (outcome.failed()) {
            result.state = VoiceParticipantAudioApplyState::failed;
        } else {
            result.state = outcome.value();
        }
        result.message = voiceParticipantAudioMessage(control, result.state);
        if (self && broadcastResult && current)
            broadcast(result);
    }
    // Resolved on the skipped paths too, since the next application in the queue waits for it.
    done.resolve();
    if (self) {
        auto &ownTails = isVolume ? _volumeTails : _muteTails;
        // A later call may have put its own tail here, or a new room may have cleared the map.
        // Removing the entry regardless would let another application start beside one still
        // running.
        if (const auto found = ownTails.constFind(identity); found != ownTails.constEnd() && found->sameAs(tail)) {
            ownTails.remove(identity);
            // With its tail gone, this identity may now be forgotten if the limit was exceeded
            // while it was busy.
            pruneInactive();
        }
    }
    co_return result;
}

QCoro::Task<void> VoiceParticipantAudioPreferenceStore::reapplyParticipant(MuteStep mute, VolumeStep volume,
                                                                           QString identity, bool supported)
{
    const std::weak_ptr<VoiceParticipantAudioPreferenceStore> weak = weak_from_this();
    const auto found = _desired.constFind(identity);
    if (found == _desired.constEnd())
        co_return;
    // Copied because the hash may change during the wait below, which would invalidate the
    // iterator.
    const Desired desired = *found;
    if (desired.muted) {
        auto muting = serialize(VoiceParticipantAudioControl::localMute, identity, *desired.muted, std::move(mute), true);
        (void)co_await std::move(muting);
        if (!weak.lock())
            co_return;
    }
    if (!desired.volume)
        co_return;
    if (!supported) {
        broadcast({identity, VoiceParticipantAudioControl::volume, VoiceParticipantAudioApplyState::unsupported,
                   kUnsupportedVolume});
        co_return;
    }
    // The volume wished now, which a set call while the mute ran may have changed.
    const std::optional<double> wanted = desiredVolume(identity);
    // The wish may have been forgotten while the mute was applied.
    if (!wanted)
        co_return;
    auto applying = serialize(VoiceParticipantAudioControl::volume, identity, *wanted, std::move(volume), true);
    (void)co_await std::move(applying);
}

void VoiceParticipantAudioPreferenceStore::startRoomApplications()
{
    // The new epoch makes queued work skip its step, and a step already running is no longer
    // broadcast. Clearing the tails lets the new room's applications start without waiting for the
    // old room's.
    ++_epoch;
    _muteTails.clear();
    _volumeTails.clear();
}

void VoiceParticipantAudioPreferenceStore::retainActiveParticipants(const QStringList &identities)
{
    _active = QSet<QString>(identities.begin(), identities.end());
    pruneInactive();
}

void VoiceParticipantAudioPreferenceStore::forget(const QString &identity)
{
    // Tails are left alone: an application still queued finds no wish and ends as pending.
    if (_desired.remove(identity))
        _order.removeOne(identity);
}

void VoiceParticipantAudioPreferenceStore::pruneInactive()
{
    qsizetype inactive = 0;
    for (const QString &identity : std::as_const(_order))
        inactive += _active.contains(identity) ? 0 : 1;
    if (inactive <= inactiveLimit)
        return;
    // Iterates over a copy because forget() removes from _order. With 130 inactive participants,
    // the two oldest without queued work go; if too many are busy, the count stays above 128 until
    // a later prune.
    const QStringList order = _order;
    for (const QString &identity : order) {
        if (inactive <= inactiveLimit)
            break;
        if (_active.contains(identity) || _muteTails.contains(identity) || _volumeTails.contains(identity))
            continue;
        forget(identity);
        --inactive;
    }
}

void VoiceParticipantAudioPreferenceStore::broadcast(const VoiceParticipantAudioApplyResult &result)
{
    if (!_disposed)
        _updates.notify(result);
}

async::Subscription
VoiceParticipantAudioPreferenceStore::onUpdate(std::function<void(const VoiceParticipantAudioApplyResult &)> listener)
{
    return _updates.add(std::move(listener));
}

void VoiceParticipantAudioPreferenceStore::dispose()
{
    // Silences broadcasts only; queued applications still run and answer their callers.
    _disposed = true;
}

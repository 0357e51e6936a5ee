/*
 * Turns batches of audio levels into a set of speaking users and reports when that set changes.
 * Batches come in through the subscription, are keyed by user id under the current inputs and go
 * to the tracker. One timer then waits for the tracker's next expiry, so silence is noticed
 * without another batch. Until setInputs says voice is connected, batches are dropped.
 */
#include "features/island_home/controllers/island_scene_voice_activity.h"

IslandSceneVoiceActivity::IslandSceneVoiceActivity(async::Scheduler &scheduler, LevelSource levels,
                                                   std::function<void()> changed)
    : _scheduler(scheduler), _levels(std::move(levels)), _changed(std::move(changed))
{
    if (_levels) {
        // The callback holds only a weak pointer, so a batch delivered after destruction is
        // ignored.
        const std::weak_ptr<bool> alive = _alive;
        _subscription = _levels([this, alive](const VoiceRuntimeAudioLevels &levels) {
            if (alive.lock())
                handleLevels(levels);
        });
    }
}

IslandSceneVoiceActivity::~IslandSceneVoiceActivity()
{
    *_alive = false;
}

void IslandSceneVoiceActivity::setInputs(Inputs inputs)
{
    // Equal inputs must stop here: going on would clear the current speakers.
    if (inputs == _inputs)
        return;
    _inputs = std::move(inputs);
    _expiry.cancel();
    if (_tracker.clear() && _changed)
        _changed();
}

void IslandSceneVoiceActivity::handleLevels(const VoiceRuntimeAudioLevels &levels)
{
    if (!_inputs.voiceConnected)
        return;
    QList<std::pair<QString, double>> byUser;
    QHash<QString, qsizetype> positions;
    // One entry per user, the last level winning: own user u1 at 0.2 and a remote member mapped to
    // u1 at 0.7 give (u1, 0.7).
    const auto put = [&](const QString &userId, double level) {
        if (const auto found = positions.constFind(userId); found != positions.constEnd()) {
            byUser[*found].second = level;
            return;
        }
        positions.insert(userId, byUser.size());
        byUser.append({userId, level});
    };
    if (_inputs.ownUserId)
        put(*_inputs.ownUserId, levels.localLevel());
    for (auto it = levels.remoteLevels().cbegin(); it != levels.remoteLevels().cend(); ++it) {
        const auto member = _inputs.memberUserIds.constFind(it.key());
        if (member != _inputs.memberUserIds.constEnd())
            put(*member, it.value());
    }
    const bool changed = _tracker.ingest(byUser, _scheduler.wallNow());
    scheduleExpiry();
    if (changed && _changed)
        _changed();
}

void IslandSceneVoiceActivity::scheduleExpiry()
{
    _expiry.cancel();
    const std::optional<QDateTime> next = _tracker.nextExpiryAt();
    if (!next)
        return;
    // An expiry 50 ms in the past gives -50, raised to 0.
    const qint64 left = std::max<qint64>(0, _scheduler.wallNow().msecsTo(*next));
    const QDateTime at = *next;
    _expiry = _scheduler.after(async::Millis(left), [this, at] {
        // Expires as of the planned time, so the result does not depend on when the timer really
        // fires.
        const bool changed = _tracker.expire(at);
        scheduleExpiry();
        if (changed && _changed)
            _changed();
    });
}

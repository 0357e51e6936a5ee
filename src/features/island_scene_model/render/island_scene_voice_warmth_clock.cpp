/*
 * Turns room warmths into levels and reports them through one callback. New inputs pass through
 * replace, which drops repeats and works out the newly warm rooms, then through recompute, which
 * derives the levels, arms a single timer for the earliest level change and reports last, once the
 * state is stored. The timer and a resume run the same recompute without forcing a report.
 * Suspending stops the timer only, while disposing is final.
 */
#include "features/island_scene_model/render/island_scene_voice_warmth_clock.h"

#include "features/island_scene_model/render/island_scene_view_model.h"

#include <algorithm>

namespace {

using Micros = std::chrono::microseconds;
// Both limits must match those in islandSceneVoiceWarmthLevelAt. If they differed, the timer would
// wake at a moment when the level does not change.
constexpr auto freshAbove = std::chrono::seconds(6000);
constexpr auto warmAbove = std::chrono::seconds(3600);

// The expiry is part of the key, so a room whose warmth is renewed with a later expiry counts as a
// new instance and is reported as newly warm again.
QString instanceKey(const QString &roomId, const IslandSceneVoiceWarmth &warmth)
{
    return roomId + u':' + QString::number(islandSceneWarmthExpiryMicros(warmth));
}

} // namespace

IslandSceneVoiceWarmthClock::IslandSceneVoiceWarmthClock(async::Scheduler &scheduler, Callback callback)
    : _scheduler(scheduler)
    , _callback(std::move(callback))
{
}

std::chrono::sys_time<Micros> IslandSceneVoiceWarmthClock::now() const
{
    return std::chrono::sys_time<Micros>(std::chrono::milliseconds(_scheduler.wallNowMs()));
}

std::optional<IslandSceneVoiceWarmthLevel>
IslandSceneVoiceWarmthClock::levelFor(const IslandSceneVoiceWarmth &warmth, std::chrono::sys_time<Micros> now)
{
    // Exactly zero time left is already expired. This check has to come first, because
    // islandSceneVoiceWarmthLevelAt answers faint even for a negative remainder.
    if (warmth.expiresAt - now <= Micros(0)) {
        return std::nullopt;
    }
    return islandSceneVoiceWarmthLevelAt(warmth, now);
}

void IslandSceneVoiceWarmthClock::replace(std::int64_t generation, const QHash<QString, IslandSceneVoiceWarmth> &warmths,
                                          const QSet<QString> &excludedRooms)
{
    if (_disposed) {
        return;
    }
    QStringList roomIds = warmths.keys();
    // QHash has no fixed iteration order, so ids are sorted to give equal inputs equal signatures.
    std::sort(roomIds.begin(), roomIds.end());
    QStringList instances;
    for (const QString &id : roomIds) {
        instances.append(instanceKey(id, warmths[id]));
    }
    QStringList excluded(excludedRooms.cbegin(), excludedRooms.cend());
    std::sort(excluded.begin(), excluded.end());
    const QString signature = QString::number(generation) + u'|' + instances.join(u',') + u'|' + excluded.join(u',');
    if (_signature == signature) {
        return;
    }
    // Instances seen are remembered only within one generation, and a room absent from one call is
    // not newly warm when it returns with the same expiry.
    if (generation != _generation) {
        _generation = generation;
        _seenInstances.clear();
    }
    _signature = signature;
    _warmths = warmths;
    _excluded = excludedRooms;

    QSet<QString> newlyWarm;
    for (const QString &id : roomIds) {
        const QString key = instanceKey(id, warmths[id]);
        const bool seen = _seenInstances.contains(key);
        _seenInstances.insert(key); // an excluded room's instance counts as seen all the same
        if (!seen && !excludedRooms.contains(id)) {
            newlyWarm.insert(id);
        }
    }
    recompute(true, newlyWarm);
}

void IslandSceneVoiceWarmthClock::recompute(bool force, const QSet<QString> &newlyWarm)
{
    _timer.cancel();
    const auto current = now();
    QHash<QString, IslandSceneVoiceWarmthLevel> levels;
    std::optional<std::chrono::sys_time<Micros>> boundary;
    for (auto it = _warmths.cbegin(); it != _warmths.cend(); ++it) {
        if (_excluded.contains(it.key())) {
            continue;
        }
        const auto level = levelFor(it.value(), current);
        if (!level) {
            continue;
        }
        levels.insert(it.key(), *level);
        const auto expiry = it.value().expiresAt;
        // With 7000 s left a room is fresh and its boundary is 1000 s away. At that moment exactly
        // 6000 s remain, which is warm since the limits are strict, and the next boundary follows
        // 2400 s later.
        const auto next = *level == IslandSceneVoiceWarmthLevel::fresh  ? expiry - freshAbove
                          : *level == IslandSceneVoiceWarmthLevel::warm ? expiry - warmAbove
                                                                        : expiry;
        if (!boundary || next < *boundary) {
            boundary = next;
        }
    }
    const bool changed = levels != _levels;
    _levels = levels;
    if (!_suspended && boundary) {
        // Round up, so the timer never fires just before the boundary it waits for.
        const auto wait = std::max(Micros(0), *boundary - current);
        const auto delay = std::chrono::ceil<std::chrono::milliseconds>(wait);
        _timer = _scheduler.after(delay, [this] {
            if (!_disposed && !_suspended) {
                recompute(false, {});
            }
        });
    }
    if (force || changed || !newlyWarm.isEmpty()) {
        ++_revision;
        if (_callback) {
            _callback(IslandSceneVoiceWarmthTransition{_levels, newlyWarm, _revision});
        }
    }
}

void IslandSceneVoiceWarmthClock::setSuspended(bool suspended)
{
    if (_disposed || suspended == _suspended) {
        return;
    }
    _suspended = suspended;
    if (suspended) {
        _timer.cancel();
    } else {
        // Catches up on boundaries passed while suspended and arms the timer again; it reports
        // only if the levels differ.
        recompute(false, {});
    }
}

void IslandSceneVoiceWarmthClock::dispose()
{
    _disposed = true;
    _timer.cancel();
    _callback = {};
}

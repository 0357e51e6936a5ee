#pragma once

// IslandSceneVoiceWarmthClock: the warmth level of every recently used voice room (fresh, warm,
// faint by the time left until its expiry), one timer to the next level boundary, and a report
// of every change with the rooms that have just become warm.
//
//   IslandSceneVoiceWarmthClock clock(scheduler, [&](const auto &t) { game.updateVoiceWarmthState(...); });
//   clock.replace(generation, warmths, occupiedRoomIds);

#include "features/island_scene_model/domain/island_scene_voice_warmth.h"
#include "features/island_scene_model/runtime/visuals/island_scene_voice_warmth_level.h"
#include "base/async/scheduler.h"

#include <QHash>
#include <QMap>
#include <QSet>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

struct IslandSceneVoiceWarmthTransition final {
    QHash<QString, IslandSceneVoiceWarmthLevel> levels;
    QSet<QString> newlyWarm;
    int revision = 0;
};

class IslandSceneVoiceWarmthClock final {
public:
    using Callback = std::function<void(const IslandSceneVoiceWarmthTransition &)>;

    IslandSceneVoiceWarmthClock(async::Scheduler &scheduler, Callback callback);

    // New inputs: the warmth of each room and the rooms that get no level (occupied ones). Inputs
    // equal to the last ones report nothing; a new generation makes every warm room newly warm.
    void replace(std::int64_t generation, const QHash<QString, IslandSceneVoiceWarmth> &warmths,
                 const QSet<QString> &excludedRooms);
    void setSuspended(bool suspended);
    void dispose();

    [[nodiscard]] const QHash<QString, IslandSceneVoiceWarmthLevel> &levels() const { return _levels; }
    [[nodiscard]] int revision() const { return _revision; }
    [[nodiscard]] bool hasTimer() const { return _timer.isActive(); }

    // The level for the time left; none once the warmth expired.
    [[nodiscard]] static std::optional<IslandSceneVoiceWarmthLevel>
    levelFor(const IslandSceneVoiceWarmth &warmth, std::chrono::sys_time<std::chrono::microseconds> now);

private:
    void recompute(bool force, const QSet<QString> &newlyWarm);
    [[nodiscard]] std::chrono::sys_time<std::chrono::microseconds> now() const;

    async::Scheduler &_scheduler;
    Callback _callback;
    async::ScopedTimer _timer;
    QHash<QString, IslandSceneVoiceWarmth> _warmths;
    QSet<QString> _excluded;
    QHash<QString, IslandSceneVoiceWarmthLevel> _levels;
    QSet<QString> _seenInstances;
    std::optional<QString> _signature;
    std::int64_t _generation = -1;
    int _revision = 0;
    bool _disposed = false;
    bool _suspended = false;
};

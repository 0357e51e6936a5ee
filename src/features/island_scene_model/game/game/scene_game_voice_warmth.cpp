// Voice warmth of VantrelIslandGame: the level of each empty voice room and the short particle
// bursts of rooms that have just become warm, at most 96 particles per transition.

#include "features/island_scene_model/game/vantrel_island_game.h"

#include <algorithm>

namespace {

constexpr qsizetype unknownRoomPosition = 1048576;

int levelOrder(IslandSceneVoiceWarmthLevel level) { return int(level); } // fresh first

} // namespace

// Stores the new levels and revision, then builds the next set of bursts in kept: running bursts
// of rooms that still have a level, joined by new ones when allowBursts is set. An inactive game
// changes nothing here, so the earlier levels stay in place.
void VantrelIslandGame::updateVoiceWarmthState(bool allowBursts, const QHash<QString, IslandSceneVoiceWarmthLevel> &levels,
                                               const QSet<QString> &newlyWarm, int revision)
{
    if (isInactive()) {
        return;
    }
    _warmthLevels = levels;
    _warmthRevision = revision;
    QHash<QString, SceneVoiceWarmthBurst> kept;
    for (auto it = _warmthBursts.cbegin(); it != _warmthBursts.cend(); ++it) {
        // A burst ends when its progress on the scene clock reaches 1, or at once when its room no
        // longer has a level.
        if (levels.contains(it.key()) && it.value().progressAt(_sceneClock) < 1.0) {
            kept.insert(it.key(), it.value());
        }
    }
    if (allowBursts) {
        QHash<QString, qsizetype> positions;
        for (qsizetype i = 0; i < _viewModel->voiceRooms.size(); ++i) {
            // If an id occurs twice, the first position counts.
            if (!positions.contains(_viewModel->voiceRooms[i].id)) {
                positions.insert(_viewModel->voiceRooms[i].id, i);
            }
        }
        QStringList candidates;
        for (const QString &id : newlyWarm) {
            if (levels.contains(id)) {
                candidates.append(id);
            }
        }
        // QSet has no defined order, and the order decides who gets particles when the budget runs
        // short. Level, then list position, then id makes the order total and repeatable.
        std::sort(candidates.begin(), candidates.end(), [&](const QString &a, const QString &b) {
            const int la = levelOrder(levels.value(a));
            const int lb = levelOrder(levels.value(b));
            if (la != lb) return la < lb;
            const qsizetype pa = positions.value(a, unknownRoomPosition);
            const qsizetype pb = positions.value(b, unknownRoomPosition);
            if (pa != pb) return pa < pb;
            return a < b;
        });
        int budget = warmthParticleBudget;
        const ManualSceneRenderDataPtr &data = manualRenderData();
        for (const QString &id : std::as_const(candidates)) {
            if (budget < 1) {
                break;
            }
            const IslandSceneVoiceRoom *room = data->voiceRoom(id);
            if (!room || !room->recentVoiceWarmth || room->isOccupied()) {
                continue;
            }
            // The last room served may get a smaller burst: with 10 particles left, a room due 24
            // gets 10 and the loop then stops. Bursts carried over from before do not count
            // against this budget.
            const int count = std::min(sceneVoiceWarmthParticleCount(levels.value(id)), budget);
            const std::uint32_t seed = sceneVoiceWarmthBurstSeed(id, islandSceneWarmthExpiryMicros(*room->recentVoiceWarmth));
            // A room that was already bursting has its old burst replaced, and the new one starts
            // at the current scene clock.
            kept.insert(id, SceneVoiceWarmthBurst{_sceneClock, generateVoiceWarmthParticles(seed, count)});
            budget -= count;
        }
    }
    _warmthBursts = kept;
}

// Drops the bursts only; the levels stay, so voiceWarmthLevelFor still answers afterwards.
void VantrelIslandGame::cancelVoiceWarmthBursts()
{
    if (!_warmthBursts.isEmpty()) {
        _warmthBursts = {};
    }
}

std::optional<IslandSceneVoiceWarmthLevel> VantrelIslandGame::voiceWarmthLevelFor(const QString &roomId)
{
    const IslandSceneVoiceRoom *room = manualRenderData()->voiceRoom(roomId);
    if (!room || room->activeParticipantCount > 0) {
        return std::nullopt;
    }
    const auto it = _warmthLevels.constFind(roomId);
    return it == _warmthLevels.constEnd() ? std::nullopt : std::optional(*it);
}

std::optional<SceneVoiceWarmthBurst> VantrelIslandGame::voiceWarmthBurstFor(const QString &roomId)
{
    // These states hide a burst without removing it. Its progress follows the scene clock, so if
    // the state ends early the burst shows again partway through.
    if (_animationsDisabled || _runtimeDegraded || _voicePriorityMode || _interactionMode == SceneInteractionMode::build) {
        return std::nullopt;
    }
    const auto it = _warmthBursts.constFind(roomId);
    if (it == _warmthBursts.constEnd() || it->progressAt(_sceneClock) >= 1.0) {
        return std::nullopt;
    }
    return *it;
}

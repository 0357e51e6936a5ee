/*
 * Keeps one motion per user id: the character as last synced, whose position is the target, and
 * the point where it is shown now. sync matches the motions to a new list, step moves the shown
 * points, and both raise the revision once when something changed. entries and sortedEntries hand
 * out lists cached against that revision, so they are rebuilt only on the first call after a
 * change. The order revision rises only when membership or a shown y changes, which lets
 * sortedEntries skip sorting otherwise.
 */
#include "features/island_scene_model/game/systems/island_scene_character_motion.h"

#include <QSet>

#include <algorithm>
#include <cmath>

namespace {

bool samePoint(const IslandSceneGridPoint &a, const IslandSceneGridPoint &b) { return a.x == b.x && a.y == b.y; }

// Total order of doubles, as the painting order uses it.
bool totalLess(double a, double b)
{
    // NaN sorts after every number and two NaNs are equal; a plain < would leave NaN equal to
    // everything and break the strict weak ordering std::sort requires.
    if (std::isnan(a) || std::isnan(b)) {
        return !std::isnan(a) && std::isnan(b);
    }
    if (a == b) {
        return std::signbit(a) && !std::signbit(b);
    }
    return a < b;
}

} // namespace

bool IslandSceneCharacterMotionSystem::sync(const QList<IslandSceneCharacter> &characters, bool snap)
{
    QSet<QString> ids;
    for (const IslandSceneCharacter &c : characters) {
        ids.insert(c.userId);
    }
    bool changed = false;
    bool orderChanged = false;
    // Runs backwards so that removeAt does not shift an index still to be visited.
    for (qsizetype i = _order.size() - 1; i >= 0; --i) {
        if (!ids.contains(_order[i])) {
            _motions.remove(_order[i]);
            _order.removeAt(i);
            changed = orderChanged = true;
        }
    }
    for (const IslandSceneCharacter &c : characters) {
        auto it = _motions.find(c.userId);
        if (it == _motions.end()) {
            _motions.insert(c.userId, Motion{c, c.position});
            _order.append(c.userId);
            changed = orderChanged = true;
            continue;
        }
        if (!(it->character == c)) {
            changed = true;
        }
        // Replacing the character moves only the target; the shown point stays, and step closes
        // the gap. An id repeated in the list keeps one motion and the last occurrence wins.
        it->character = c;
        if (snap && !samePoint(it->displayed, c.position)) {
            if (it->displayed.y != c.position.y) {
                orderChanged = true;
            }
            it->displayed = c.position;
            changed = true;
        }
    }
    if (changed) {
        ++_revision;
        ++_syncRevision;
        if (orderChanged) {
            ++_orderRevision;
        }
    }
    return changed;
}

bool IslandSceneCharacterMotionSystem::step(bool snap, double dt)
{
    // A negative dt counts as 0, so a clock going back never moves anyone away from the target.
    const double maxStep = speed * std::max(dt, 0.0);
    bool changed = false;
    bool orderChanged = false;
    for (const QString &id : std::as_const(_order)) {
        Motion &motion = _motions[id];
        const IslandSceneGridPoint target = motion.character.position;
        IslandSceneGridPoint &shown = motion.displayed;
        const double dx = target.x - shown.x;
        const double dy = target.y - shown.y;
        const double distance = std::hypot(dx, dy);
        if (snap || distance <= arrivalDistance) {
            if (samePoint(shown, target)) {
                continue;
            }
            // Compared before the assignment below, because shown refers to the stored point.
            orderChanged = orderChanged || shown.y != target.y;
            shown = target;
            changed = true;
            continue;
        }
        if (maxStep == 0 || !std::isfinite(distance)) {
            continue;
        }
        // Capped at the distance, so a long frame lands on the target and never passes it. With dt
        // 0.1 the step is 0.055: an offset of (0.3, 0.4), distance 0.5, moves by (0.033, 0.044).
        const double travel = std::min(maxStep, distance);
        const double oldY = shown.y;
        shown = IslandSceneGridPoint{shown.x + dx / distance * travel, shown.y + dy / distance * travel};
        changed = true;
        orderChanged = orderChanged || shown.y != oldY;
    }
    if (changed) {
        ++_revision;
        if (orderChanged) {
            ++_orderRevision;
        }
    }
    return changed;
}

bool IslandSceneCharacterMotionSystem::isMoving() const
{
    for (const Motion &motion : _motions) {
        const double dx = motion.character.position.x - motion.displayed.x;
        const double dy = motion.character.position.y - motion.displayed.y;
        // Squared on both sides to avoid the root; the limit matches the one at which step jumps
        // to the target.
        if (dx * dx + dy * dy > arrivalDistance * arrivalDistance) {
            return true;
        }
    }
    return false;
}

const QList<IslandSceneCharacterMotionEntry> &IslandSceneCharacterMotionSystem::entries() const
{
    // The cached revision starts at -1 and _revision at 0, so the first call builds the list.
    if (_entriesRevision == _revision) {
        return _entries;
    }
    _entries.clear();
    _entryIndex.clear();
    for (const QString &id : _order) {
        const Motion &motion = _motions[id];
        _entryIndex.insert(id, _entries.size());
        _entries.append({motion.character, motion.displayed});
    }
    _entriesRevision = _revision;
    return _entries;
}

const QList<IslandSceneCharacterMotionEntry> &IslandSceneCharacterMotionSystem::sortedEntries() const
{
    if (_sortedRevision == _revision) {
        return _sorted;
    }
    const QList<IslandSceneCharacterMotionEntry> &all = entries();
    // Moves along x alone keep the sorted ids; only the entries are then copied afresh.
    if (_sortOrderRevision != _orderRevision || _sortedIds.size() != _order.size()) {
        _sortedIds = _order;
        std::sort(_sortedIds.begin(), _sortedIds.end(), [this](const QString &a, const QString &b) {
            const double ya = _motions[a].displayed.y;
            const double yb = _motions[b].displayed.y;
            if (totalLess(ya, yb)) return true;
            if (totalLess(yb, ya)) return false;
            return a < b;
        });
        _sortOrderRevision = _orderRevision;
    }
    _sorted.clear();
    for (const QString &id : std::as_const(_sortedIds)) {
        _sorted.append(all[_entryIndex.value(id)]);
    }
    _sortedRevision = _revision;
    return _sorted;
}

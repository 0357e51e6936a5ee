#pragma once

// IslandSceneCharacterMotionSystem: where each member avatar is shown now, gliding toward the
// character's target at 0.55 scene units per second (crossing the island takes about 1.8 s), and
// the painting order back to front. A character new to the list appears at its target at once;
// with snap (animations off or a degraded runtime) every move is applied at once.

#include "features/island_scene_model/render/island_scene_character.h"

#include <QHash>
#include <QList>
#include <QStringList>

struct IslandSceneCharacterMotionEntry final {
    IslandSceneCharacter character;
    IslandSceneGridPoint displayed;
};

class IslandSceneCharacterMotionSystem final {
public:
    static constexpr double speed = 0.55;         // scene units per second
    static constexpr double arrivalDistance = 0.001;

    // True when anything changed.
    bool sync(const QList<IslandSceneCharacter> &characters, bool snap);
    bool step(bool snap, double dt);

    [[nodiscard]] bool isMoving() const;
    // In the order characters were first seen.
    [[nodiscard]] const QList<IslandSceneCharacterMotionEntry> &entries() const;
    // Back to front: smaller displayed y first, ties by user id.
    [[nodiscard]] const QList<IslandSceneCharacterMotionEntry> &sortedEntries() const;
    [[nodiscard]] int length() const { return int(_order.size()); }

    [[nodiscard]] int revision() const { return _revision; }
    [[nodiscard]] int orderRevision() const { return _orderRevision; }
    [[nodiscard]] int syncRevision() const { return _syncRevision; }

private:
    struct Motion {
        IslandSceneCharacter character;
        IslandSceneGridPoint displayed;
    };

    QStringList _order; // insertion order of _motions
    QHash<QString, Motion> _motions;
    int _revision = 0;
    int _orderRevision = 0;
    int _syncRevision = 0;

    mutable int _entriesRevision = -1;
    mutable int _sortedRevision = -1;
    mutable int _sortOrderRevision = -1;
    mutable QList<IslandSceneCharacterMotionEntry> _entries;
    mutable QHash<QString, qsizetype> _entryIndex;
    mutable QStringList _sortedIds;
    mutable QList<IslandSceneCharacterMotionEntry> _sorted;
};

#pragma once

#include "features/island_scene_model/domain/scene_bundle.h"

#include <QDateTime>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <list>

// The last accepted scene bundles of a few islands, so that a new scene controller can show an
// island at once when the user comes back within five minutes. At most three entries and 24 MiB
// of weight (sceneBundleWeight); an entry lives 300 s from its put. Least recently used first.
class SceneBundleCache final {
public:
    using Clock = std::function<QDateTime()>;
    static constexpr std::chrono::seconds lifetime{300};

    explicit SceneBundleCache(Clock clock = {});

    // The island's bundle while it is fresh (and it becomes the most recently used), else none;
    // an expired entry is removed.
    [[nodiscard]] SceneBundlePtr read(const QString &islandId);
    // Replaces the island's entry; a bundle heavier than the limit leaves the island without one.
    void put(const QString &islandId, SceneBundlePtr bundle);
    void remove(const QString &islandId);
    void clear();

    [[nodiscard]] int size() const { return static_cast<int>(_entries.size()); }

private:
    struct Entry {
        QString islandId;
        SceneBundlePtr bundle;
        std::int64_t bytes = 0;
        QDateTime expires;
    };

    Clock _clock;
    std::list<Entry> _entries;
};

#pragma once

#include <cstdint>

struct SceneBundle;
class SceneWorldProjection;

// The memory weight by which both scene caches are bounded: 6 bytes per byte of the projection's
// visual surface, 4096 per building, decoration, voice room and asset manifest entry, plus a
// fixed 1 MiB. Furniture is not counted.
inline constexpr std::int64_t sceneCacheMaxWeight = 25165824; // 24 MiB, for one entry and for all
inline constexpr int sceneCacheMaxEntries = 3;

[[nodiscard]] std::int64_t sceneBundleWeight(const SceneBundle &bundle);
// The same rule for any form of a bundle: its projection (or none) and its counted objects.
[[nodiscard]] std::int64_t sceneBundleWeight(const SceneWorldProjection *projection, std::int64_t objectCount);

#pragma once

// The growth signature of an island, in declaration order. The render model carries a primary
// and an optional secondary kind.
enum class IslandSceneGrowthSignatureKind { resonance, coCreation, homecoming };

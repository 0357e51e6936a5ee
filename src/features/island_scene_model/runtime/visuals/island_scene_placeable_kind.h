#pragma once

// Kinds of a build-palette asset, in index order.
enum class IslandScenePlaceableKind { voiceRoom, decoration, building };

#pragma once

// The island scene shows what the application's one music player plays: the chip next to the
// playing music building and its controls reach the player here, as direct gestures of the user.
//
//   providers::ProviderContainer container(scheduler, {sceneMusicWiring()});

#include "base/providers/provider.h"
#include "features/island_scene/interaction/scene_music_playback.h"

#include <optional>

struct MusicPlaybackSummary;

// What the scene of `islandId` shows of the player: none unless a track of a music building of
// that island is current; the title falls back to "正在播放".
[[nodiscard]] std::optional<SceneMusicPlaybackPresentation> sceneMusicPresentation(const MusicPlaybackSummary &summary,
                                                                                   const QString &islandId);

[[nodiscard]] providers::ProviderOverride sceneMusicWiring();

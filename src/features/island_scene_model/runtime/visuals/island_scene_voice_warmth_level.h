#pragma once

// How recent a voice room's warmth is, in declaration order: fresh (more than 6000 s of warmth
// left), warm (more than 3600 s left), faint (the rest, until the warmth expires).

#include "features/island_scene_model/domain/island_scene_voice_warmth.h"

#include <chrono>

enum class IslandSceneVoiceWarmthLevel { fresh, warm, faint };

[[nodiscard]] constexpr IslandSceneVoiceWarmthLevel
islandSceneVoiceWarmthLevelAt(const IslandSceneVoiceWarmth &warmth, std::chrono::sys_time<std::chrono::microseconds> now)
{
    const auto left = warmth.expiresAt - now;
    if (left > std::chrono::seconds(6000)) {
        return IslandSceneVoiceWarmthLevel::fresh;
    }
    if (left > std::chrono::seconds(3600)) {
        return IslandSceneVoiceWarmthLevel::warm;
    }
    return IslandSceneVoiceWarmthLevel::faint;
}

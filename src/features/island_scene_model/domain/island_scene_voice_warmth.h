#pragma once

#include <chrono>
#include <optional>

// A voice room still glowing from recent talk, until expiresAt (UTC).
struct IslandSceneVoiceWarmth final {
    std::chrono::sys_time<std::chrono::microseconds> expiresAt;

    // Some only when expiresAt lies at least 1 µs and at most 7500 s after now.
    [[nodiscard]] static std::optional<IslandSceneVoiceWarmth>
    tryCreate(std::chrono::sys_time<std::chrono::microseconds> expiresAt,
              std::chrono::sys_time<std::chrono::microseconds> now)
    {
        const auto ahead = expiresAt - now;
        if (ahead < std::chrono::microseconds(1) || ahead > std::chrono::seconds(7500))
            return std::nullopt;
        return IslandSceneVoiceWarmth{expiresAt};
    }

    [[nodiscard]] static std::optional<IslandSceneVoiceWarmth>
    tryCreate(std::chrono::sys_time<std::chrono::microseconds> expiresAt)
    {
        return tryCreate(expiresAt,
                         std::chrono::floor<std::chrono::microseconds>(std::chrono::system_clock::now()));
    }
};

#pragma once

#include <QString>

#include <optional>

enum class VantrelClientPlatform { web, windows, android };

// The platform's wire name: "web", "windows" or "android".
[[nodiscard]] QString wireName(VantrelClientPlatform platform);

// Trims and lower-cases the text and returns the platform whose wire name equals it.
[[nodiscard]] std::optional<VantrelClientPlatform> tryParseVantrelClientPlatform(const QString &text);

#pragma once

#include <QString>

#include <optional>

class ApiFailure;

// The longest island name, in UTF-16 code units.
inline constexpr qsizetype maxIslandNameLength = 80;

// The trimmed name when it has 1 to 80 UTF-16 code units, else none.
[[nodiscard]] std::optional<QString> validIslandName(const QString &name);

// ISLAND_NAME_INVALID (kind invalidResponse): "岛名需要填写 1 至 80 个字符。"
[[nodiscard]] ApiFailure islandNameInvalid();

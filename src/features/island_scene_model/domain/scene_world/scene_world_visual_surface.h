#pragma once

#include <QString>

#include <cstdint>

// The identity of a projection's compiled visual surface (16 binary mesh chunks).
struct SceneWorldVisualSurface {
    int schemaVersion = 0;       // 1 or 2
    QString contentHash;         // 64 lower-case hexadecimal digits
    std::int64_t totalByteLength = 0; // sum of the decoded chunk lengths, at most 786432

    friend bool operator==(const SceneWorldVisualSurface &, const SceneWorldVisualSurface &) = default;
};

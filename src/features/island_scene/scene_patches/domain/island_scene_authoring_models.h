#pragma once

#include "shared/json/json_fwd.h"

#include <QDateTime>
#include <QList>
#include <QString>

// The island's long-term saved scene versions (at most five) and the save requests of those who
// may only ask for one. The decoders are strict: every object has exactly its keys, and a failure
// is a FormatError with one of the fixed English messages below (no path).

struct IslandSceneSavedVersion {
    QString id;
    QString title; // 1 to 120 code points
    QDateTime createdAt; // UTC

    friend bool operator==(const IslandSceneSavedVersion &, const IslandSceneSavedVersion &) = default;
};

enum class IslandSceneSavedVersionRequestStatus { pending, approved, rejected, canceled };

struct IslandSceneSavedVersionRequest {
    QString id;
    QString sceneVersionId;
    IslandSceneSavedVersionRequestStatus status = IslandSceneSavedVersionRequestStatus::pending;

    friend bool operator==(const IslandSceneSavedVersionRequest &, const IslandSceneSavedVersionRequest &) = default;
};

inline constexpr qsizetype kIslandSceneSavedVersionLimit = 5;
inline constexpr qsizetype kIslandSceneSavedVersionRequestLimit = 100;

[[nodiscard]] IslandSceneSavedVersion decodeIslandSceneSavedVersion(const Json &value);
[[nodiscard]] QList<IslandSceneSavedVersion> decodeIslandSceneSavedVersions(const Json &value);
[[nodiscard]] IslandSceneSavedVersionRequest decodeIslandSceneSavedVersionRequest(const Json &value);
[[nodiscard]] QList<IslandSceneSavedVersionRequest> decodeIslandSceneSavedVersionRequests(const Json &value);

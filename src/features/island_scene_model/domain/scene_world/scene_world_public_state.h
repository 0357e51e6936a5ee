#pragma once

#include <QString>

#include "shared/json/json_fwd.h"

#include <cstdint>
#include <optional>

class SceneWorldProjection;

// The publication identity of an island's scene world, carried by the scene bundle as
// "sceneWorldState": UNAVAILABLE for a reason, or PUBLISHED with the projection's identity.
class SceneWorldPublicState {
public:
    enum class Status { unavailable, published };

    [[nodiscard]] static SceneWorldPublicState unavailable(std::int64_t sceneVersion, QString reason);
    [[nodiscard]] static SceneWorldPublicState published(std::int64_t sceneVersion, std::int64_t planRevision,
                                                         QString contentHash, QString surfaceContentHash);

    // Null gives none. Throws FormatError "Invalid scene publication state." (not an object, bad
    // sceneVersion) or "Invalid scene publication identity." (any other defect).
    [[nodiscard]] static std::optional<SceneWorldPublicState> fromJson(const nlohmann::ordered_json &value);

    // Throws FormatError "Scene publication identity does not match the bundle." unless the state
    // describes sceneVersion and, when PUBLISHED, the given projection and its visual surface.
    void validate(std::int64_t sceneVersion, const SceneWorldProjection *projection) const;

    [[nodiscard]] nlohmann::ordered_json toJson() const;

    [[nodiscard]] Status status() const { return _status; }
    [[nodiscard]] bool isPublished() const { return _status == Status::published; }
    [[nodiscard]] std::int64_t sceneVersion() const { return _sceneVersion; }
    // UNAVAILABLE only: "SCENE_MISSING_OR_INVALID", "SURFACE_MISSING_OR_INVALID" or "RESPONSE_BUDGET".
    [[nodiscard]] const std::optional<QString> &reason() const { return _reason; }
    // PUBLISHED only.
    [[nodiscard]] std::optional<std::int64_t> planRevision() const { return _planRevision; }
    [[nodiscard]] const std::optional<QString> &contentHash() const { return _contentHash; }
    [[nodiscard]] const std::optional<QString> &surfaceContentHash() const { return _surfaceContentHash; }

    friend bool operator==(const SceneWorldPublicState &, const SceneWorldPublicState &) = default;

private:
    SceneWorldPublicState() = default;

    Status _status = Status::unavailable;
    std::int64_t _sceneVersion = 0;
    std::optional<QString> _reason;
    std::optional<std::int64_t> _planRevision;
    std::optional<QString> _contentHash;
    std::optional<QString> _surfaceContentHash;
};

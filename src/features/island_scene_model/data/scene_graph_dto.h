#pragma once

#include "features/island_scene_model/data/scene_interaction_dto.h"
#include "features/island_scene_model/domain/scene_graph.h"
#include "features/island_scene_model/domain/scene_json_object.h"

#include "shared/json/json.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Transfer objects of the bundle's "sceneGraph", schema version 1. The graph is read strictly:
// every rejection is a FormatError, which the bundle reader turns into "no graph".

struct SceneGraphCapabilitiesDto final {
    // The false defaults matter only for an object built by hand, because fromJson requires all
    // three flags.
    bool canInteract = false;
    bool canEdit = false;
    bool canMove = false;

    [[nodiscard]] static SceneGraphCapabilitiesDto fromJson(const nlohmann::ordered_json &map);
    // Leaves out canInteract, which the object reader has already matched against the
    // interaction's enabled value.
    [[nodiscard]] SceneGraphCapabilities toDomain() const { return {canEdit, canMove}; }
    [[nodiscard]] std::string debugString() const;
    [[nodiscard]] std::size_t hash() const;
    friend bool operator==(const SceneGraphCapabilitiesDto &, const SceneGraphCapabilitiesDto &) = default;
};

// After reading, x and y lie from 0 to 1, scale is above 0 and rotation is any finite number.
struct SceneGraphTransformDto final {
    double x = 0.0;
    double y = 0.0;
    double rotation = 0.0;
    double scale = 1.0;

    [[nodiscard]] static SceneGraphTransformDto fromJson(const nlohmann::ordered_json &map);
    [[nodiscard]] SceneGraphTransform toDomain() const { return {x, y, rotation, scale}; }
    [[nodiscard]] std::string debugString() const;
    [[nodiscard]] std::size_t hash() const;
    friend bool operator==(const SceneGraphTransformDto &, const SceneGraphTransformDto &) = default;
};

struct SceneGraphAnchorsDto final {
    SceneJsonObject visual;
    SceneJsonObject interaction;
    SceneJsonObject entrance;

    [[nodiscard]] static SceneGraphAnchorsDto fromJson(const nlohmann::ordered_json &map);
    [[nodiscard]] std::string debugString() const;
    [[nodiscard]] std::size_t hash() const;
    friend bool operator==(const SceneGraphAnchorsDto &, const SceneGraphAnchorsDto &) = default;
};

struct SceneGraphZoneDto final {
    std::string type;
    std::vector<std::string> allowedAssetTypes;
    std::string id;
    // Must be unique among the graph's zones, separately from id.
    std::string key;
    // Holds either bounds or a polygon, never both when it comes from the reader, and is kept as
    // the original JSON object.
    SceneJsonObject geometry;
    std::vector<std::string> tags;
    // Empty when null or absent. A value that was read is zero or more.
    std::optional<std::int64_t> capacity;
    bool isProtected = false;

    [[nodiscard]] static SceneGraphZoneDto fromJsonValue(const nlohmann::ordered_json &value);
    [[nodiscard]] SceneGraphZone toDomain() const;
    [[nodiscard]] std::string debugString() const;
    [[nodiscard]] std::size_t hash() const;
    friend bool operator==(const SceneGraphZoneDto &, const SceneGraphZoneDto &) = default;
};

struct SceneGraphObjectDto final {
    std::string objectKind;
    std::optional<SceneInteractionDto> interaction;
    std::string source;
    SceneGraphCapabilitiesDto capabilities;
    // Unique only together with objectKind, so a lookup by id alone can match more than one
    // object.
    std::string id;
    std::string type;
    std::optional<std::string> assetId;
    std::string assetKey;
    SceneGraphTransformDto transform;
    SceneJsonObject footprint;
    SceneJsonObject bounds;
    // When set by the reader, it names a zone of the same graph. Empty means that no zone was
    // given.
    std::optional<std::string> zoneId;
    SceneGraphAnchorsDto anchors;
    SceneJsonObject collisionMask;
    std::vector<std::string> semanticTags;

    [[nodiscard]] static SceneGraphObjectDto fromJsonValue(const nlohmann::ordered_json &value);
    [[nodiscard]] SceneGraphObject toDomain() const;
    [[nodiscard]] std::string debugString() const;
    [[nodiscard]] std::size_t hash() const;
    friend bool operator==(const SceneGraphObjectDto &, const SceneGraphObjectDto &) = default;
};

struct SceneGraphConstraintsDto final {
    // The full budget object as received. The three limits at the end of this struct are copies
    // taken from it, so editing one side does not update the other.
    SceneJsonObject performanceBudget;
    std::int64_t schemaVersion = 1;
    std::optional<std::int64_t> maxManualObjects;
    std::optional<std::int64_t> maxAmbientObjects;
    std::vector<std::string> protectedObjectIds;
    std::vector<std::string> protectedZoneIds;
    std::optional<double> minimumObjectDistance;
    std::vector<SceneJsonObject> criticalEntrances;
    std::vector<std::string> allowedStyleTags;
    std::optional<std::int64_t> maxActiveObjects;
    std::optional<std::int64_t> maxMemoryKb;
    std::optional<std::int64_t> maxDrawCalls;

    [[nodiscard]] static SceneGraphConstraintsDto fromJson(const nlohmann::ordered_json &map);
    // Carries over only the protected zone ids; the limits and the other lists are not passed to
    // the domain.
    [[nodiscard]] SceneGraphConstraints toDomain() const;
    [[nodiscard]] std::string debugString() const;
    [[nodiscard]] std::size_t hash() const;
    friend bool operator==(const SceneGraphConstraintsDto &, const SceneGraphConstraintsDto &) = default;
};

struct SceneGraphDto final {
    std::int64_t schemaVersion = 1;
    std::string coordinateSpace = "NORMALIZED";
    std::vector<SceneGraphZoneDto> zones;
    std::vector<SceneGraphObjectDto> objects;
    SceneGraphConstraintsDto constraints;

    // Inclusive limits: 200 zones are accepted and 201 reject the graph.
    static constexpr std::size_t maxZones = 200;
    static constexpr std::size_t maxObjects = 500;

    // Raises FormatError for any broken rule.
    [[nodiscard]] static SceneGraphDto fromJson(const nlohmann::ordered_json &map);
    // Converts zones, objects and constraints; the version and coordinate space are not carried
    // over.
    [[nodiscard]] SceneGraph toDomain() const;
    [[nodiscard]] std::string debugString() const;
    [[nodiscard]] std::size_t hash() const;
    friend bool operator==(const SceneGraphDto &, const SceneGraphDto &) = default;
};

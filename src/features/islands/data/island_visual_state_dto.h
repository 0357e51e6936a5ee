#pragma once

#include "features/islands/domain/island_visual_state.h"
#include "shared/json/json_fwd.h"

#include <QList>

#include <initializer_list>
#include <string_view>
#include <vector>

// Strict readers of buildings and decorations. Each fromJson throws FormatError whose English
// message names the key ("Missing required string: islandId"); one bad item fails the whole list.

// The array under `key`, each element a JSON object ("Expected JSON object."); anything else fails
// with "Missing required list: <key>". The pointers borrow from `json`.
[[nodiscard]] std::vector<const Json *> requiredObjectList(const Json &json, std::string_view key);
// The first key whose value is a finite number; else "Missing required finite number: a/b".
[[nodiscard]] double requiredFiniteDouble(const Json &json, std::initializer_list<std::string_view> keys);

struct IslandBuildingDto final {
    IslandBuilding value;

    static IslandBuildingDto fromJson(const Json &json);
    [[nodiscard]] IslandBuilding toDomain() const { return value; }
};

struct IslandDecorationDto final {
    IslandDecoration value;

    static IslandDecorationDto fromJson(const Json &json);
    [[nodiscard]] IslandDecoration toDomain() const { return value; }
};

struct IslandBuildingsDto final {
    QList<IslandBuildingDto> buildings;

    static IslandBuildingsDto fromJson(const Json &json); // {"buildings": [...]}
    [[nodiscard]] QList<IslandBuilding> toDomain() const;
};

struct IslandDecorationsDto final {
    QList<IslandDecorationDto> decorations;

    static IslandDecorationsDto fromJson(const Json &json); // {"decorations": [...]}
    [[nodiscard]] QList<IslandDecoration> toDomain() const;
};

// The single-item envelopes of the writes: {"building": {...}} and {"decoration": {...}}.
struct IslandBuildingEnvelopeDto final {
    IslandBuildingDto building;
    static IslandBuildingEnvelopeDto fromJson(const Json &json);
};
struct IslandDecorationEnvelopeDto final {
    IslandDecorationDto decoration;
    static IslandDecorationEnvelopeDto fromJson(const Json &json);
};

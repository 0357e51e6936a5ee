/*
 * Turns visual commands into request bodies. Placements write every body field, defaults included,
 * while updates write just the optionals that hold a value. The ids of the island, building or
 * decoration stay out of the bodies, and text is converted from UTF-16 to UTF-8 on the way.
 */
#include "features/islands/domain/island_visual_commands.h"

#include "shared/json/json.h"
#include "shared/text/utf16.h"

namespace {

Json pointJson(const IslandVisualPoint &value)
{
    Json json = Json::object();
    json["x"] = value.x;
    json["y"] = value.y;
    return json;
}

Json sizeJson(const IslandVisualSize &value)
{
    Json json = Json::object();
    json["width"] = value.width;
    json["height"] = value.height;
    return json;
}

} // namespace

Json IslandBuildingPlacement::toJson() const
{
    Json json = Json::object();
    json["type"] = utf16::toUtf8(type);
    json["name"] = utf16::toUtf8(name);
    json["position"] = pointJson(position);
    json["rotation"] = rotation;
    json["size"] = sizeJson(size);
    return json;
}

Json IslandDecorationPlacement::toJson() const
{
    Json json = Json::object();
    json["type"] = utf16::toUtf8(type);
    json["assetKey"] = utf16::toUtf8(assetKey);
    json["position"] = pointJson(position);
    json["rotation"] = rotation;
    json["scale"] = scale;
    json["layer"] = layer;
    return json;
}

Json IslandBuildingUpdate::toJson() const
{
    // Starting from an object means an update with no field set gives an empty object.
    Json json = Json::object();
    if (position)
        json["position"] = pointJson(*position);
    // The test is for presence, not value: a rotation of 0.0 or an isLocked of false is still
    // written.
    if (rotation)
        json["rotation"] = *rotation;
    if (size)
        json["size"] = sizeJson(*size);
    if (isLocked)
        json["isLocked"] = *isLocked;
    if (allowAiLayoutAdjust)
        json["allowAiLayoutAdjust"] = *allowAiLayoutAdjust;
    return json;
}

Json IslandDecorationUpdate::toJson() const
{
    // A new scale of 2.0 alone gives {"scale": 2.0}; the other keys are absent rather than null.
    Json json = Json::object();
    if (assetKey)
        json["assetKey"] = utf16::toUtf8(*assetKey);
    if (position)
        json["position"] = pointJson(*position);
    if (rotation)
        json["rotation"] = *rotation;
    if (scale)
        json["scale"] = *scale;
    if (layer)
        json["layer"] = *layer;
    if (isLocked)
        json["isLocked"] = *isLocked;
    if (allowAiLayoutAdjust)
        json["allowAiLayoutAdjust"] = *allowAiLayoutAdjust;
    return json;
}

/*
 * Builds small pieces and combines them: map() is made of node() entries and visual() of sixteen
 * chunkData() blocks, while edge(), object() and road() are added by the tests. Each builder
 * returns a fresh value, so a test can break its own copy. Counts are not kept in step after an
 * edit: a test that adds an object must also set totalObjectCount.
 */
#pragma once

// Valid island map and node visual documents, built as JSON and handed to decoders as text (as
// the service sends them), for tests that break one rule at a time.

#include "shared/json/json.h"

#include <QByteArray>

#include <functional>
#include <string>

namespace island_map_test {

inline Json node(const std::string &id)
{
    Json n = Json::parse(R"({"islandId":"","name":"岛","role":"MEMBER","isDefault":false,"memberCount":3,
        "activeMemberCount":1,"activeVoiceParticipantCount":0,"unreadVoiceBubbleCount":2,"visual":null,
        "growth":{"state":"ACTIVE","stage":"GROWING","sizeBasisPoints":2500,"fogBasisPoints":0,"lightBasisPoints":10000,
                  "dataCompleteness":"COMPLETE","calculatedAt":"soon"}})");
    n["islandId"] = id;
    return n;
}

inline Json edge(const std::string &from, const std::string &to)
{
    return Json{{"fromIslandId", from}, {"toIslandId", to}, {"kind", "AFFINITY"}, {"affinityBasisPoints", 4000},
                {"distanceBasisPoints", 6000}};
}

inline Json map(int nodes = 3)
{
    Json m = Json::parse(R"({"schemaVersion":1,"centerIslandId":"n0","generatedAt":"2026-01-01T00:00:00Z",
        "cacheTtlSeconds":30,"truncated":false,"edges":[]})");
    m["nodes"] = Json::array();
    for (int i = 0; i < nodes; ++i)
        m["nodes"].push_back(node("n" + std::to_string(i)));
    // Kept equal to the listed nodes, since a smaller total is refused.
    m["totalNodeCount"] = nodes;
    // An empty map has no n0, and a centre that names no node is refused.
    if (nodes == 0)
        m.erase("centerIslandId");
    return m;
}

// One chunk's 768 bytes (heights, materials, land) in standard base64 without padding.
inline std::string chunkData(int height = 3, int material = 2, int land = 1)
{
    // Three layers of 256 bytes, one byte for each of 16 * 16 cells. As 768 is a multiple of 3,
    // the encoding comes to 1024 symbols with no padding to strip.
    QByteArray bytes(768, '\0');
    for (int j = 0; j < 256; ++j) {
        bytes[j] = static_cast<char>(height);
        bytes[256 + j] = static_cast<char>(material);
        bytes[512 + j] = static_cast<char>(land);
    }
    return bytes.toBase64().toStdString();
}

inline Json visual()
{
    Json v = Json::parse(R"({"schemaVersion":1,"objectLimit":64,"status":"READY","coordinateSpace":"SCENE_GRID",
        "revision":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef","objects":[],"roads":[],
        "totalObjectCount":0,"objectsTruncated":false,"palette":"SEA_GLASS","timeOfDay":null,"stateRevision":4,
        "sceneVersion":9,"planRevision":null,"appearance":null,"artDirectionProfile":null,"assetCatalogVersion":null})");
    Json chunks = Json::array();
    // The x index runs fastest: chunk 6 gets chunkX 2 and chunkZ 1. The order matters, as swapped
    // chunks are refused.
    for (int i = 0; i < 16; ++i)
        chunks.push_back({{"chunkX", i % 4}, {"chunkZ", i / 4},
                          {"data", {{"codec", "GRID_U8_V1"}, {"width", 16}, {"height", 16}, {"dataBase64", chunkData()}}}});
    v["terrain"] = {{"width", 64}, {"height", 64}, {"chunkSize", 16}, {"cellSize", 1}, {"waterLevel", 0}, {"chunks", chunks}};
    return v;
}

inline Json object(double x = 10, double z = 20)
{
    Json o = Json::parse(R"({"kind":"BUILDING","assetKey":"a","skinKey":null,"variant":null,"accent":null,
        "center":{"x":0,"z":0},"elevation":null,"rotationDegrees":90,"scale":{"x":1,"y":1,"z":1},"footprint":null,"drawLayer":2})");
    o["center"] = {{"x", x}, {"z", z}};
    return o;
}

inline Json road(int cells)
{
    Json list = Json::array();
    // Cells run along rows of 64, so cell 65 is (1, 1); from 4096 on they start over at (0, 0).
    for (int i = 0; i < cells; ++i)
        list.push_back({i % 64, (i / 64) % 64});
    return {{"kind", "PRIMARY"}, {"cells", list}, {"width", 1.5}};
}

// Through text, as the service sends it.
inline Json wire(const Json &value)
{
    return Json::parse(value.dump());
}

// Takes the document by value, so the caller's copy stays as it was.
inline Json changed(Json value, const std::function<void(Json &)> &change)
{
    change(value);
    return wire(value);
}

} // namespace island_map_test

/*
 * Loads the JSON fixtures of the world-edit tests and builds the fences and exports those tests
 * work with. A fence comes either from fixture JSON or from the scene world of a loaded bundle. An
 * export is written as JSON text from a fence and then decoded against that same fence, so the two
 * agree unless a test changes one of them. Nothing is cached or shared between calls.
 */
#pragma once

#include "features/island_scene_model/domain/scene_bundle.h"
#include "features/island_scene_model/domain/scene_world/scene_world_projection.h"
#include "features/island_scene_model/world_edit/scene_world_edit_export.h"
#include "shared/json/json.h"
#include "support/json_text.h"
#include "support/test_paths.h"

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace world_edit_test {

// The text of tests/fixtures/world_edit/<name>.
inline std::string fixtureText(const std::string &name)
{
    const std::string path = vantrel::test::sourcePathStd("tests/fixtures/world_edit/") + name;
    std::ifstream file(path, std::ios::binary);
    // Stops here with the path; otherwise a missing file would surface later as a parse error on
    // empty text.
    if (!file)
        throw std::runtime_error("missing fixture " + path);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// Each call parses the file again and returns a separate value, so a test may edit the result
// freely.
inline Json fixture(const std::string &name)
{
    return vantrel::test::parseJsonText(fixtureText(name));
}

inline SceneWorldEditExportFence fenceFromJson(const Json &json)
{
    SceneWorldEditExportFence fence;
    fence.islandId = QString::fromStdString(json.at("islandId").get<std::string>());
    fence.actorId = QString::fromStdString(json.at("actorId").get<std::string>());
    fence.sceneVersion = json.at("sceneVersion").get<std::int64_t>();
    fence.expectedPlanRevision = json.at("expectedPlanRevision").get<std::int64_t>();
    fence.contentHash = QString::fromStdString(json.at("contentHash").get<std::string>());
    // The one field that may be null, which leaves the fence's default in place. The key itself
    // must still be present, since at() throws without it.
    if (json.at("surfaceContentHash").is_string())
        fence.surfaceContentHash = QString::fromStdString(json.at("surfaceContentHash").get<std::string>());
    fence.ownerRevision = json.at("ownerRevision").get<std::int64_t>();
    fence.surfaceGeneration = json.at("surfaceGeneration").get<std::int64_t>();
    return fence;
}

// The fence of the export fixtures.
inline SceneWorldEditExportFence exportFence()
{
    return fenceFromJson(fixture("export_cases.json").at("fence"));
}

// The fence of an edit made on the bundle's scene world (which it must have).
inline SceneWorldEditExportFence fenceOfShownWorld(const SceneBundle &bundle, std::int64_t ownerRevision = 1,
                                                   std::int64_t surfaceGeneration = 1)
{
    SceneWorldEditExportFence fence;
    fence.islandId = bundle.island.id;
    // The bundle isn't asked for an actor, so every fence made here carries this fixed id. The
    // surface content hash stays at its default.
    fence.actorId = QStringLiteral("host-1");
    fence.sceneVersion = bundle.island.sceneVersion;
    fence.expectedPlanRevision = bundle.sceneWorld->planRevision();
    fence.contentHash = bundle.sceneWorld->contentHash();
    fence.ownerRevision = ownerRevision;
    fence.surfaceGeneration = surfaceGeneration;
    return fence;
}

// The renderer's export of the operations (a JSON list in text) made on the fence's world.
inline SceneWorldEditExport exportOn(const SceneWorldEditExportFence &fence, const std::string &operations,
                                     bool valid = true)
{
    // The strings are spliced in without JSON escaping, so the island id and hash must not hold
    // quotes or backslashes, and the operations must already be a JSON list.
    const std::string text = R"({"schemaVersion": 1, "islandId": ")" + fence.islandId.toStdString() +
                             R"(", "planRevision": )" + std::to_string(fence.expectedPlanRevision) +
                             R"(, "contentHash": ")" + fence.contentHash.toStdString() + R"(", "ownerRevision": )" +
                             std::to_string(fence.ownerRevision) + R"(, "surfaceGeneration": )" +
                             std::to_string(fence.surfaceGeneration) + R"(, "valid": )" +
                             (valid ? "true" : "false") + R"(, "operations": )" + operations + "}";
    return decodeSceneWorldEditExport(vantrel::test::parseJsonText(text), fence);
}

} // namespace world_edit_test

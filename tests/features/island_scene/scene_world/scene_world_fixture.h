#pragma once

#include "shared/json/json.h"

#include <string>

using Json = nlohmann::ordered_json;

// tests/fixtures/<folder>/<name>.json as text.
[[nodiscard]] std::string fixtureText(const std::string &folder, const std::string &name);

// The committed fixtures written by tests/fixtures/tools/make_scene_world_fixtures.py.
[[nodiscard]] std::string sceneWorldFixtureText(const std::string &name);
[[nodiscard]] Json sceneWorldFixture(const std::string &name); // parsed, cached per name
[[nodiscard]] const Json &sceneWorldExpected();

// The projection fixture `name` as an authoring job's candidate: the projection without its visual
// surface, the surface, and the projection's environment.
[[nodiscard]] Json sceneWorldCandidate(const std::string &projectionName);

// Mesh chunk i of a projection's visual surface, decoded.
[[nodiscard]] std::string chunkBytes(const Json &projection, int i);
// Replaces chunk i's bytes and keeps base64, byteLength, contentHash and totalByteLength consistent
// (the surface hash is left as it was).
void setChunkBytes(Json &projection, int i, const std::string &bytes);

void putU32(std::string &bytes, std::size_t at, std::uint32_t value);
[[nodiscard]] std::uint32_t getU32(const std::string &bytes, std::size_t at);

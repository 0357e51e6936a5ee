/*
 * Loads the JSON fixtures for the scene world tests and gives them tools to alter a mesh chunk
 * while the fields that describe it stay in step. Text is read from disk by name, parsed and
 * handed out as copies, except for the expected values, which are shared read-only. The chunk
 * functions go from base64 to raw bytes and back, with putU32 and getU32 to edit numbers in
 * between.
 */
#include "features/island_scene/scene_world/scene_world_fixture.h"

#include "shared/crypto/sha256.h"
#include "support/test_paths.h"

#include <QByteArray>

#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

std::string fixtureText(const std::string &folder, const std::string &name)
{
    const std::string path = vantrel::test::sourcePathStd("tests/fixtures/") + folder + "/" + name + ".json";
    // Binary mode keeps the bytes as they are on disk, with no newline translation.
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        throw std::runtime_error("missing fixture " + path);
    }
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

std::string sceneWorldFixtureText(const std::string &name)
{
    return fixtureText("scene_world", name);
}

// Returned by value, so a test can change its document without touching the cached one.
Json sceneWorldFixture(const std::string &name)
{
    static std::map<std::string, Json> cache;
    auto it = cache.find(name);
    if (it == cache.end()) {
        it = cache.emplace(name, Json::parse(sceneWorldFixtureText(name))).first;
    }
    return it->second;
}

const Json &sceneWorldExpected()
{
    static const Json expected = Json::parse(sceneWorldFixtureText("expected"));
    return expected;
}

Json sceneWorldCandidate(const std::string &projectionName)
{
    Json projection = sceneWorldFixture(projectionName);
    // Copied out before the erase below removes it from the projection.
    Json surface = projection["visualSurface"];
    projection.erase("visualSurface");
    Json candidate = Json::object();
    candidate["projection"] = projection;
    candidate["environment"] = projection["environment"];
    candidate["surface"] = std::move(surface);
    return candidate;
}

std::string chunkBytes(const Json &projection, int i)
{
    const auto &text = projection["visualSurface"]["chunks"][static_cast<std::size_t>(i)]["dataBase64"]
                           .get_ref<const std::string &>();
    const QByteArray bytes = QByteArray::fromBase64(QByteArray::fromStdString(text));
    return bytes.toStdString();
}

void setChunkBytes(Json &projection, int i, const std::string &bytes)
{
    Json &surface = projection["visualSurface"];
    Json &chunk = surface["chunks"][static_cast<std::size_t>(i)];
    // Read before it is overwritten, so that the total moves by the difference alone: a chunk
    // going from 416 to 417 bytes adds 1.
    const auto previous = chunk["byteLength"].get<std::int64_t>();
    chunk["dataBase64"] = QByteArray::fromStdString(bytes).toBase64().toStdString();
    chunk["byteLength"] = static_cast<std::int64_t>(bytes.size());
    chunk["contentHash"] = sha256::hex(bytes);
    surface["totalByteLength"] =
        surface["totalByteLength"].get<std::int64_t>() - previous + static_cast<std::int64_t>(bytes.size());
}

// Little-endian: 15 is stored as 0F 00 00 00. The four bytes must already exist, as the string is
// not extended.
void putU32(std::string &bytes, std::size_t at, std::uint32_t value)
{
    for (int k = 0; k < 4; ++k) {
        bytes[at + static_cast<std::size_t>(k)] = static_cast<char>((value >> (8 * k)) & 0xFF);
    }
}

std::uint32_t getU32(const std::string &bytes, std::size_t at)
{
    std::uint32_t value = 0;
    for (int k = 3; k >= 0; --k) {
        // Without the unsigned cast, a byte above 0x7F could sign-extend and set the higher bits.
        value = (value << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(k)]);
    }
    return value;
}

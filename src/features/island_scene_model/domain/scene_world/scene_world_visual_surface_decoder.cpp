// The compiled visual surface of a projection and its binary mesh chunks.

#include "features/island_scene_model/domain/scene_world/canonical_json.h"
#include "features/island_scene_model/domain/scene_world/scene_world_readers_p.h"
#include "features/island_scene_model/domain/scene_world/strict_base64.h"

#include "shared/crypto/sha256.h"
#include "shared/errors/format_error.h"
#include "shared/text/utf16.h"

#include <cmath>

namespace scene_world_detail {

namespace {

constexpr std::string_view keysSchema1[] = {"schemaVersion", "planRevision",        "sourceProjectionHash",
                                            "visualCompilerVersion", "compilerArtifactSha256",
                                            "assetCatalogVersion", "contentHash", "chunkCodec",
                                            "totalByteLength", "chunks"};
// Schema 2 has the keys of schema 1 plus "artDirectionProfile" and "framing". Since exactKeys
// compares whole sets, a schema 1 surface that carries either of them is refused.
constexpr std::string_view keysSchema2[] = {"schemaVersion", "planRevision",        "sourceProjectionHash",
                                            "visualCompilerVersion", "compilerArtifactSha256",
                                            "assetCatalogVersion", "contentHash", "chunkCodec",
                                            "totalByteLength", "chunks", "artDirectionProfile", "framing"};

constexpr std::int64_t maximumChunkBytes = 65536;
// A limit of its own, tighter than the chunk limit implies: 16 chunks of 65536 bytes would be
// 1048576.
constexpr std::int64_t maximumTotalBytes = 786432;

// Reports a text that is not a digest under the same path as string() does, so both failures name
// the same field.
std::string_view sha256Text(const Json *value, const Path &path)
{
    const std::string_view text = string(value, path);
    if (!isHex64(text)) {
        invalid(path);
    }
    return text;
}

// Little-endian: the bytes 10 00 (hexadecimal) give 16. Does no bounds check, so the caller must
// know that at + 1 is inside b. The casts to unsigned char keep bytes from 0x80 up from turning
// negative.
std::uint64_t u16(std::string_view b, std::size_t at)
{
    return static_cast<unsigned char>(b[at]) | (static_cast<std::uint64_t>(static_cast<unsigned char>(b[at + 1])) << 8);
}

// Little-endian like u16, with at + 3 as the last byte read. Each byte is widened before the
// shift, so a high byte of 0x80 or more cannot reach a sign bit.
std::uint64_t u32(std::string_view b, std::size_t at)
{
    return static_cast<std::uint64_t>(static_cast<unsigned char>(b[at])) |
           (static_cast<std::uint64_t>(static_cast<unsigned char>(b[at + 1])) << 8) |
           (static_cast<std::uint64_t>(static_cast<unsigned char>(b[at + 2])) << 16) |
           (static_cast<std::uint64_t>(static_cast<unsigned char>(b[at + 3])) << 24);
}

// Accepts a number within the bounds, both included, that is a multiple of 1/16. For example
// 24.0625 * 16 = 385 passes, while 24.03 * 16 = 384.48 is refused.
void framing(const Json &object, const char *key, const char *path, double minimum, double maximum)
{
    double number = 0;
    if (!finiteNumber(field(object, key), number) || number < minimum || number > maximum ||
        number * 16 != std::round(number * 16)) {
        invalid(path);
    }
}

// What the surface hash needs from a chunk. contentHash is a view into the JSON value, so it is
// valid only while that value lives.
struct ChunkIdentity {
    int x;
    int z;
    std::string_view contentHash;
};

// Checks one chunk from its JSON fields down to the mesh bytes. bytes is a work buffer lent by the
// caller and overwritten for each chunk; runningTotal grows only after the chunk has passed every
// check.
ChunkIdentity readChunk(const Json *value, std::int64_t i, std::int64_t schemaVersion, std::int64_t &runningTotal,
                        std::string &bytes)
{
    const Path chunks("visualSurface.chunks");
    const Path p(chunks, i);
    const Json &chunk = map(value, p);
    exactKeys(chunk, {"x", "z", "contentHash", "byteLength", "dataBase64"}, p);
    const auto x = integer(field(chunk, "x"), 0, 3, Path(p, ".x"));
    const auto z = integer(field(chunk, "z"), 0, 3, Path(p, ".z"));
    // Chunks must come row by row with x running fastest: i = 6 has to be x = 2, z = 1. This also
    // rules out duplicate and missing cells.
    if (x != i % 4 || z != i / 4) {
        invalid("visualSurface chunk order");
    }
    const Path hashPath(p, ".contentHash");
    const std::string_view contentHash = string(field(chunk, "contentHash"), hashPath);
    if (!isHex64(contentHash)) {
        invalid(hashPath);
    }
    const auto byteLength = integer(field(chunk, "byteLength"), 1, maximumChunkBytes, Path(p, ".byteLength"));
    // The text limit is looser than the byte limit: 65536 bytes need 87384 characters, which fit
    // in 98304. The comparison with byteLength below enforces the real size.
    const std::string_view text = string(field(chunk, "dataBase64"), Path(p, ".dataBase64"), 98304);

    const strict_base64::Decoded decoded = strict_base64::decode(text, bytes);
    if (decoded == strict_base64::Decoded::invalid) {
        invalid("visualSurface chunk base64");
    }
    // Text that decodes but is not in standard form is refused here, so the same bytes cannot
    // arrive under several spellings. The cheap length test runs before the hash.
    if (static_cast<std::int64_t>(bytes.size()) != byteLength || decoded != strict_base64::Decoded::standard ||
        sha256::hex(bytes) != contentHash) {
        invalid("visualSurface chunk bytes");
    }
    // Runs after the hash check and compares the position stored in the mesh with the one in the
    // JSON, so a valid chunk cannot stand in another cell.
    validateVisualMeshHeader(bytes, static_cast<int>(x), static_cast<int>(z), schemaVersion);
    runningTotal += byteLength;
    return ChunkIdentity{static_cast<int>(x), static_cast<int>(z), contentHash};
}

} // namespace

// Checks the whole mesh, not only its header. The layout is 32 header bytes, 12 bytes per group,
// 16 bytes per vertex and 4 bytes per index. Each stage relies on the one before: the exact size
// makes the later reads fall inside b, and the group ranges drive the index walk.
void validateVisualMeshHeader(std::string_view b, int x, int z, std::int64_t schemaVersion)
{
    // The reads at fixed offsets below reach up to byte 31, so this must come first.
    if (b.size() < 32) {
        invalid("visualSurface mesh magic");
    }
    const std::string_view magic = b.substr(0, 8);
    // Malformed UTF-8 raises its own FormatError before the comparison; a readable but wrong magic
    // gets the ordinary message.
    if (!utf16::isValidUtf8(magic)) {
        throw FormatError("Invalid UTF-8 in visual mesh magic.");
    }
    if (magic != (schemaVersion == 1 ? std::string_view("VTVMSH01") : std::string_view("VTVMSH02"))) {
        invalid("visualSurface mesh magic");
    }
    // All sizes in 64-bit arithmetic: crafted 32-bit counts must not wrap into a plausible length.
    const std::uint64_t groupCount = static_cast<unsigned char>(b[12]);
    const std::uint64_t vertexCount = u32(b, 16);
    const std::uint64_t indexCount = u32(b, 20);
    const std::uint64_t vertexOffset = 32 + 12 * groupCount;
    // The size must match exactly, with no trailing bytes. With 2 groups, 4 vertices and 6 indices
    // the vertices start at 32 + 24 = 56 and the total is 56 + 64 + 24 = 144 bytes.
    const bool header = u16(b, 8) == static_cast<std::uint64_t>(schemaVersion) &&
                        static_cast<unsigned char>(b[10]) == x && static_cast<unsigned char>(b[11]) == z &&
                        groupCount >= 1 && groupCount <= 10 && u16(b, 14) == 16 && u32(b, 24) == 32 &&
                        u32(b, 28) == vertexOffset &&
                        b.size() == vertexOffset + 16 * vertexCount + 4 * indexCount && indexCount % 3 == 0;
    if (!header) {
        invalid("visualSurface mesh header");
    }

    std::uint64_t previousId = 0;
    std::uint64_t covered = 0;
    for (std::uint64_t g = 0; g < groupCount; ++g) {
        const std::size_t entry = 32 + static_cast<std::size_t>(12 * g);
        const std::uint64_t id = static_cast<unsigned char>(b[entry]);
        const std::uint64_t first = u32(b, entry + 4);
        const std::uint64_t count = u32(b, entry + 8);
        // Ids must rise strictly, which excludes duplicates, and each group must start where the
        // previous one ended. If the first group has 6 indices, the second must have first = 6.
        // Counts are whole triangles and never zero.
        if (id < 1 || id > 10 || id <= previousId || count == 0 || count % 3 != 0 || first != covered ||
            first + count > indexCount) {
            invalid("visualSurface mesh group");
        }
        covered += count;
        previousId = id;
    }
    // The loop only keeps the groups from running past the indices; this refuses indices left over
    // after the last group.
    if (covered != indexCount) {
        invalid("visualSurface mesh coverage");
    }

    const std::size_t indexBase = static_cast<std::size_t>(vertexOffset + 16 * vertexCount);
    // Not reset between groups: the ranges were just proved contiguous from 0, so adding each
    // count to j gives the end of that group.
    std::size_t j = 0;
    for (std::uint64_t g = 0; g < groupCount; ++g) {
        const std::size_t entry = 32 + static_cast<std::size_t>(12 * g);
        const auto id = static_cast<unsigned char>(b[entry]);
        const std::size_t end = j + static_cast<std::size_t>(u32(b, entry + 8));
        for (; j < end; ++j) {
            const std::uint64_t v = u32(b, indexBase + 4 * j);
            // Byte 12 of a vertex must hold the id of the group that uses it, so groups cannot
            // share vertices. The range test has to come first, because v is used to compute the
            // offset that is read next.
            if (v >= vertexCount ||
                static_cast<unsigned char>(b[static_cast<std::size_t>(vertexOffset + 16 * v + 12)]) != id) {
                invalid("visualSurface mesh index");
            }
        }
    }
}

// Ties the surface to its projection through the three arguments, checks the chunks, then rebuilds
// the hashed document from the checked values and compares its digest with contentHash. A result
// is returned only if all of this holds.
SceneWorldVisualSurface readVisualSurface(const Json *value, std::string_view assetCatalogVersion,
                                          std::int64_t planRevision, std::string_view contentHash)
{
    const Json &surface = map(value, "visualSurface");
    // Tested separately so that a missing, non-integer or unsupported version gets this one
    // message. The schema then selects the key set, the expected texts and the mesh magic.
    if (!isIntegerIn(field(surface, "schemaVersion"), 1, 2)) {
        invalid("visualSurface schema");
    }
    const std::int64_t schema = integer(field(surface, "schemaVersion"), 1, 2, "visualSurface schema");
    const std::string_view compilerDigest =
        sha256Text(field(surface, "compilerArtifactSha256"), "visualSurface.compilerArtifactSha256");
    if (schema == 1) {
        exactKeys(surface, keysSchema1, "visualSurface");
    } else {
        exactKeys(surface, keysSchema2, "visualSurface");
    }
    // One message covers any mismatch. The texts for compiler and codec appear again in the
    // document below and must be changed in both places.
    const bool contract =
        numericallyEquals(field(surface, "planRevision"), static_cast<double>(planRevision)) &&
        textEquals(field(surface, "sourceProjectionHash"), contentHash) &&
        textEquals(field(surface, "visualCompilerVersion"),
                   schema == 1 ? "scene-visual-compiler-v1" : "scene-visual-compiler-v2") &&
        isAcceptedCompilerDigest(compilerDigest, schema, assetCatalogVersion) &&
        textEquals(field(surface, "assetCatalogVersion"), assetCatalogVersion) &&
        textEquals(field(surface, "chunkCodec"), schema == 1 ? "VISUAL_MESH_Q16_V1" : "VISUAL_MESH_Q16_V2");
    if (!contract) {
        invalid("visualSurface contract");
    }
    const std::string_view surfaceHash = sha256Text(field(surface, "contentHash"), "visualSurface.contentHash");
    const std::int64_t totalByteLength =
        integer(field(surface, "totalByteLength"), 1, maximumTotalBytes, "visualSurface.totalByteLength");
    const Json &chunks = list(field(surface, "chunks"), "visualSurface.chunks", 16);
    // list() has already limited the count to 16, so exactly 16 remain and the loop below can
    // index them directly.
    if (chunks.size() < 16) {
        invalid("visualSurface chunk count");
    }

    // Json keeps insertion order and the text is made with KeyOrder::received, so the order of the
    // assignments from here on is part of the hash. Moving one changes the digest and makes
    // existing surfaces fail.
    Json document = Json::object();
    document["schemaVersion"] = schema;
    document["sourcePlanContentHash"] = contentHash;
    document["visualCompilerVersion"] = schema == 1 ? "scene-visual-compiler-v1" : "scene-visual-compiler-v2";
    document["assetCatalogVersion"] = assetCatalogVersion;
    if (schema == 1) {
        document["paletteVersion"] = "sea-glass-v1";
        document["chunkCodec"] = "VISUAL_MESH_Q16_V1";
    } else {
        document["artDirectionProfile"] = "vantrel-sea-glass-v2";
        document["chunkCodec"] = "VISUAL_MESH_Q16_V2";
    }

    Json chunkList = Json::array();
    std::int64_t runningTotal = 0;
    std::string bytes;
    bytes.reserve(maximumChunkBytes);
    for (std::int64_t i = 0; i < 16; ++i) {
        const ChunkIdentity identity = readChunk(&chunks[static_cast<std::size_t>(i)], i, schema, runningTotal, bytes);
        // Only position and digest enter the document; the mesh bytes are covered through their
        // digest, which readChunk has verified.
        Json entry = Json::object();
        entry["x"] = identity.x;
        entry["z"] = identity.z;
        entry["contentHash"] = identity.contentHash;
        chunkList.push_back(std::move(entry));
    }
    if (runningTotal != totalByteLength) {
        invalid("visualSurface total bytes");
    }

    if (schema == 2) {
        const Json &frame = map(field(surface, "framing"), "visualSurface.framing");
        exactKeys(frame, {"targetX", "targetY", "targetZ", "viewHeight"}, "visualSurface.framing");
        framing(frame, "targetX", "visualSurface.framing.targetX", -4, 68);
        framing(frame, "targetY", "visualSurface.framing.targetY", 0, 12);
        framing(frame, "targetZ", "visualSurface.framing.targetZ", -4, 68);
        framing(frame, "viewHeight", "visualSurface.framing.viewHeight", 24, 96);
        if (!textEquals(field(surface, "artDirectionProfile"), "vantrel-sea-glass-v2")) {
            invalid("visualSurface art direction");
        }
        // Copies the members in this fixed order, so the order in which the input lists them does
        // not affect the hash.
        Json framingCopy = Json::object();
        for (const char *key : {"targetX", "targetY", "targetZ", "viewHeight"}) {
            framingCopy[key] = *field(frame, key);
        }
        document["framing"] = std::move(framingCopy);
    }
    // Added last, after "framing" in schema 2, although the list was finished earlier.
    document["chunks"] = std::move(chunkList);

    if (sha256::hex(canonical_json::text(document, canonical_json::KeyOrder::received)) != surfaceHash) {
        invalid("visualSurface contentHash mismatch");
    }
    return SceneWorldVisualSurface{static_cast<int>(schema),
                                   QString::fromUtf8(surfaceHash.data(), static_cast<qsizetype>(surfaceHash.size())),
                                   totalByteLength};
}

} // namespace scene_world_detail

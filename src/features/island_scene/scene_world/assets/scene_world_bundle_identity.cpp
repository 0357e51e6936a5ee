/*
 * Reads the expected renderer size and digests from the manifest, then compares the shipped
 * content against them. fromJson comes first and yields an identity only when all its checks pass;
 * the two verify methods then depend on nothing but that identity and their argument. Any manifest
 * fault gives the same error code, while renderer and catalog mismatches each have their own.
 */
#include "features/island_scene/scene_world/assets/scene_world_bundle_identity.h"

#include "shared/crypto/sha256.h"
#include "shared/errors/format_error.h"
#include "shared/json/json.h"
#include "shared/text/whole_text_pattern.h"

#include <QRegularExpression>

namespace {

constexpr const char *kManifestInvalid = "SCENE_WORLD_BUNDLE_MANIFEST_INVALID";

// Exactly 64 lowercase hex digits; an uppercase digest is refused.
bool isDigest(const Json &value)
{
    static const WholeTextPattern pattern(u"[a-f0-9]{64}");
    return value.is_string() && pattern.matches(QString::fromStdString(value.get<std::string>()));
}

bool isText(const Json &object, const char *key, const char *expected)
{
    const auto found = object.find(key);
    return found != object.end() && found->is_string() && found->get<std::string>() == expected;
}

// Unsigned values are compared as unsigned, so a huge one cannot wrap into a match for a small
// expected number. JSON 1 equals 1 here, but 1.0 is a real and fails.
bool isInteger(const Json &object, const char *key, qint64 expected)
{
    const auto found = object.find(key);
    if (found == object.end()) {
        return false;
    }
    if (found->is_number_unsigned()) {
        return found->get<std::uint64_t>() == static_cast<std::uint64_t>(expected);
    }
    return found->is_number_integer() && found->get<std::int64_t>() == expected;
}

// Returns a reference into the manifest, which must outlive it; this is also what lets calls be
// nested for "outputs".
const Json &objectAt(const Json &object, const char *key)
{
    const auto found = object.find(key);
    if (found == object.end() || !found->is_object()) {
        throw FormatError(kManifestInvalid);
    }
    return *found;
}

} // namespace

SceneWorldBundleIdentity SceneWorldBundleIdentity::fromJson(const Json &manifest)
{
    if (!manifest.is_object() || !isInteger(manifest, "schemaVersion", 1) || !isText(manifest, "package", "scene_world_renderer")
        || !isText(manifest, "renderer", "WebGLRenderer")) {
        throw FormatError(kManifestInvalid);
    }
    if (!isText(objectAt(manifest, "versions"), "three", kThreeVersion)) {
        throw FormatError(kManifestInvalid);
    }
    const Json &catalog = objectAt(manifest, "assetCatalog");
    // contains must precede the subscript, because subscripting a const object with a missing key
    // is undefined.
    if (!isText(catalog, "file", kCatalogFile) || !catalog.contains("sha256") || !isDigest(catalog["sha256"])) {
        throw FormatError(kManifestInvalid);
    }
    const Json &renderer = objectAt(objectAt(manifest, "outputs"), kRendererOutput);
    const auto bytes = renderer.find("bytes");
    // Only integers: a real such as 645170.0 or a huge number never converts.
    if (bytes == renderer.end() || !bytes->is_number_integer() || !renderer.contains("sha256") || !isDigest(renderer["sha256"])) {
        throw FormatError(kManifestInvalid);
    }
    // Read as signed, 18446744073709551615 would become -1 and slip under the limit, so unsigned
    // values are compared unsigned. 16777216 is accepted and 16777217 becomes size 0, refused
    // below together with zero and negative sizes.
    const bool inRange = bytes->is_number_unsigned() ? bytes->get<std::uint64_t>() <= static_cast<std::uint64_t>(kMaxRendererBytes)
                                                     : bytes->get<std::int64_t>() <= kMaxRendererBytes;
    const qint64 size = inRange ? static_cast<qint64>(bytes->get<std::int64_t>()) : 0;
    if (size < 1) {
        throw FormatError(kManifestInvalid);
    }
    return SceneWorldBundleIdentity{QString::fromStdString(renderer["sha256"].get<std::string>()), size,
                                    QString::fromStdString(catalog["sha256"].get<std::string>())};
}

void SceneWorldBundleIdentity::verifyRenderer(const QByteArray &bytes) const
{
    // The size is compared first, so content of the wrong length is refused without hashing it.
    if (bytes.size() != rendererBytes || sha256::hexOf(bytes) != rendererSha256) {
        throw FormatError("SCENE_WORLD_BUNDLE_HASH_INVALID");
    }
}

void SceneWorldBundleIdentity::verifyCatalog(const QString &text) const
{
    // Matches "\r\n" as one unit, so "a\r\nb\rc" becomes "a\nb\nc" with no doubled line. The
    // digest therefore holds whichever line ends the text was stored with.
    static const QRegularExpression lineEnds(QStringLiteral("\r\n?"));
    QString normalised = text;
    normalised.replace(lineEnds, QStringLiteral("\n"));
    if (sha256::hexOf(normalised.toUtf8()) != catalogSha256) {
        throw FormatError("SCENE_WORLD_CATALOG_HASH_INVALID");
    }
}

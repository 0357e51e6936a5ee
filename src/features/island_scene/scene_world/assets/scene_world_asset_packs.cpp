/*
 * Checks the model manifests and fills the registry with loaders keyed by served path. Each add
 * method checks its manifest's header and entry count, then hands entries to addEntry, which
 * checks file name and digest field and stores a closure; bytes are read and hashed only when that
 * closure runs. The catalog is mandatory, so its faults throw, while the two optional packs report
 * theirs through the return value. Only the catalog also records asset keys in assetUrls.
 */
#include "features/island_scene/scene_world/assets/scene_world_asset_packs.h"

#include "features/island_scene_model/runtime/assets/scene_world_asset_source.h"
#include "shared/crypto/sha256.h"
#include "shared/errors/format_error.h"
#include "shared/json/json.h"
#include "shared/text/whole_text_pattern.h"

#include <QSet>

namespace {

enum class PackKind { catalog, pack };

// A missing or non-string value gives an empty string, which fails the comparisons with fixed
// names below. Where absence must be told apart from an empty value, hasText is used.
QString text(const Json &object, const char *key)
{
    const auto found = object.find(key);
    return found != object.end() && found->is_string() ? QString::fromStdString(found->get<std::string>()) : QString();
}

bool hasText(const Json &object, const char *key)
{
    const auto found = object.find(key);
    return found != object.end() && found->is_string();
}

// Parameters are taken by value because the coroutine suspends in the read: the frame then owns
// the path, the digest and a share of the source.
QCoro::Task<QByteArray> readVerified(std::shared_ptr<const SceneWorldAssetSource> source, QString path, QString sha256)
{
    const QByteArray bytes = co_await source->read(path);
    // Registration checks only that the digest is a string, so a malformed one shows up here, when
    // the model is loaded.
    if (sha256::hexOf(bytes) != sha256) {
        throw FormatError("SCENE_NATIVE_ASSET_HASH");
    }
    co_return bytes;
}

// Registers one entry's loader and returns its served path.
QString addEntry(SceneWorldModelRegistry &registry, const Json &entry, PackKind kind, const QString &directory,
                 const std::shared_ptr<const SceneWorldAssetSource> &source)
{
    if (!entry.is_object() || !hasText(entry, "file") || !hasText(entry, "sha256")) {
        throw FormatError("SCENE_NATIVE_ASSET_INVALID");
    }
    // The name part admits no dot or slash, so a file cannot climb out of its directory. It also
    // keeps the kinds apart: "glb/oak.v2.glb" passes only as a catalog file and "glb/oak.glb" only
    // as a pack file.
    static const WholeTextPattern catalogFile(u"glb/[a-z0-9_]+\\.v2\\.glb");
    static const WholeTextPattern packFile(u"glb/[a-z0-9_]+\\.glb");
    const QString file = text(entry, "file");
    if (!(kind == PackKind::catalog ? catalogFile : packFile).matches(file)) {
        throw FormatError("SCENE_NATIVE_ASSET_PATH");
    }
    const QString assetPath = directory + u'/' + file;
    // The prefix is added to a path that already starts with "assets", so a catalog file
    // "glb/oak.v2.glb" is served as "/assets/assets/scene_world_v2/generated/glb/oak.v2.glb". The
    // source is still read by the path without the prefix.
    const QString servedPath = QStringLiteral("/assets/") + assetPath;
    const QString digest = text(entry, "sha256");
    registry.loaders.insert(servedPath, [source, assetPath, digest] { return readVerified(source, assetPath, digest); });
    return servedPath;
}

bool isInteger(const Json &object, const char *key, std::int64_t expected)
{
    const auto found = object.find(key);
    // A parsed unsigned value converts modulo 2^64, so only the value itself compares equal.
    return found != object.end() && found->is_number_integer() && found->get<std::int64_t>() == expected;
}

} // namespace

void SceneWorldModelRegistry::addCatalog(const Json &catalog, const std::shared_ptr<const SceneWorldAssetSource> &source)
{
    const auto assets = catalog.is_object() ? catalog.find("assets") : catalog.end();
    if (!catalog.is_object() || assets == catalog.end() || !assets->is_array() || assets->size() != kCatalogModels) {
        throw FormatError("SCENE_NATIVE_CATALOG_INVALID");
    }
    QSet<QString> keys;
    for (const Json &entry : *assets) {
        const QString servedPath = addEntry(*this, entry, PackKind::catalog, QString::fromLatin1(kCatalogDirectory), source);
        // Checked after addEntry, so an entry with both a bad file name and a repeated key reports
        // the path error.
        if (!hasText(entry, "assetKey") || keys.contains(text(entry, "assetKey"))) {
            throw FormatError("SCENE_NATIVE_ASSET_KEY");
        }
        keys.insert(text(entry, "assetKey"));
        assetUrls.append({text(entry, "assetKey"), servedPath});
    }
}

int SceneWorldModelRegistry::addLandmarkPack(const Json &manifest, const std::shared_ptr<const SceneWorldAssetSource> &source)
{
    // An unsuitable manifest yields 0 instead of an exception, since the page can do without this
    // pack.
    if (!manifest.is_object() || text(manifest, "revision") != u"toy-landmarks-v2" || text(manifest, "status") != u"complete") {
        return 0;
    }
    const auto assets = manifest.find("assets");
    if (assets == manifest.end() || !assets->is_array() || assets->size() != kLandmarkModels) {
        return 0;
    }
    int added = 0;
    for (const Json &entry : *assets) {
        // The try sits inside the loop so that one failure does not end it: 25 entries of which 2
        // are bad return 23.
        try {
            addEntry(*this, entry, PackKind::pack, QString::fromLatin1(kLandmarkDirectory), source);
            ++added;
        } catch (const FormatError &) {
            // One bad entry leaves out only that landmark; the page draws its catalog model.
        }
    }
    return added;
}

bool SceneWorldModelRegistry::addScreeningPack(const Json &manifest, const std::shared_ptr<const SceneWorldAssetSource> &source)
{
    if (!manifest.is_object() || !isInteger(manifest, "schemaVersion", 1) || text(manifest, "revision") != u"screening-room-v1"
        || text(manifest, "status") != u"complete") {
        return false;
    }
    const auto assets = manifest.find("assets");
    if (assets == manifest.end() || !assets->is_array() || assets->size() != 1) {
        return false;
    }
    const Json &entry = assets->front();
    // The size check above guarantees this single entry exists. Its keys and file name are fixed,
    // so another model cannot be registered through this manifest.
    if (!entry.is_object() || text(entry, "visualKey") != u"VOICE_ROOM_SCREENING" || text(entry, "assetKey") != u"VOICE_ROOM_A"
        || text(entry, "file") != u"glb/voice_room_screening.glb" || !hasText(entry, "sha256")) {
        return false;
    }
    try {
        addEntry(*this, entry, PackKind::pack, QString::fromLatin1(kScreeningDirectory), source);
    } catch (const FormatError &) {
        return false;
    }
    return true;
}

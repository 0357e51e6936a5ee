/*
 * Gathers everything the scene-world web page is served, reading it from one asset source and
 * checking required files by SHA-256 before use. load goes in order: the manifest yields the
 * identity that checks renderer and catalog, the host page is rewritten to carry its scripts, and
 * a registry collects model loaders from the catalog and the optional packs. The resources, the
 * loaders and the script sources then go together into one resource policy. A failed required
 * check throws, so no half-built result gets out. loadOnPool runs the same load on the thread pool
 * and repeats it on the caller's side if it did not finish there.
 */
#include "features/island_scene/scene_world/assets/scene_world_native_assets.h"

#include "base/async/outcome.h"
#include "base/async/pool_answer.h"
#include "features/island_scene/scene_world/assets/scene_world_asset_packs.h"
#include "features/island_scene_model/runtime/assets/scene_world_asset_source.h"
#include "features/island_scene/scene_world/assets/scene_world_bundle_identity.h"
#include "features/island_scene/scene_world/assets/scene_world_host_document.h"
#include "features/island_scene/scene_world/assets/scene_world_renderer_digests.h"
#include "features/island_scene/scene_world/policy/scene_world_resource_policy.h"
#include "shared/crypto/sha256.h"
#include "shared/errors/format_error.h"
#include "shared/json/json.h"
#include "shared/json/json_parse.h"

#include <cstring>

namespace {

constexpr const char *kManifest = "web/scene_world_renderer/dist/manifest.v1.json";
constexpr const char *kRenderer = "web/scene_world_renderer/dist/vantrel-scene-world-renderer.js";
constexpr const char *kCompilerDirectory = "web/scene_visual_compiler/";
constexpr const char *kWorker = "scene-visual-worker.js";
constexpr const char *kCompiler = "scene-visual-compiler.mjs";

// Served path first, packaged file second. The part of the file path after its last slash is also
// the name its expected digest is looked up by, so an entry added here needs a digest under that
// name or load throws.
const QList<QPair<const char *, const char *>> &hostFiles()
{
    static const QList<QPair<const char *, const char *>> files{
        {"/", "assets/scene_host/index.html"},
        {"/scene-host.js", "assets/scene_host/scene-host.js"},
        {"/host-contract.js", "assets/scene_host/host-contract.js"},
        {"/host-publication.js", "assets/scene_host/host-publication.js"},
    };
    return files;
}

// `code` becomes the message of the FormatError, which is how a caller tells a broken manifest
// from a broken catalog.
Json parseOrThrow(const QByteArray &bytes, const char *code)
{
    auto parsed = tryParseJson(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
    if (!parsed) {
        throw FormatError(code);
    }
    return std::move(*parsed);
}

// An optional pack's manifest, or none when it is missing or is not JSON.
QCoro::Task<std::optional<Json>> readOptionalManifest(std::shared_ptr<const SceneWorldAssetSource> source, QString path)
{
    auto read = source->read(path);
    // attempt turns a failed read into an outcome, so a failure of the source for whatever reason
    // leaves the pack out instead of ending load.
    const auto outcome = co_await async::attempt(std::move(read));
    if (outcome.failed()) {
        co_return std::nullopt;
    }
    const QByteArray bytes = outcome.value();
    co_return tryParseJson(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
}

} // namespace

QCoro::Task<SceneWorldNativeAssets> SceneWorldNativeAssets::load(std::shared_ptr<const SceneWorldAssetSource> source)
{
    // 1-2: the manifest and the renderer it describes.
    const QByteArray manifestBytes = co_await source->read(QString::fromLatin1(kManifest));
    // Decoded before the renderer is read, because identity does the checking of the renderer here
    // and of the catalog in step 3.
    const SceneWorldBundleIdentity identity =
        SceneWorldBundleIdentity::fromJson(parseOrThrow(manifestBytes, "SCENE_WORLD_BUNDLE_MANIFEST_INVALID"));
    const QByteArray renderer = co_await source->read(QString::fromLatin1(kRenderer));
    identity.verifyRenderer(renderer);
    // The code the page runs is the build's own: a replaced asset folder cannot bring its own
    // renderer with a manifest to match, nor its own host page or scripts (step 4).
    if (identity.rendererSha256 != QLatin1String(sceneWorldExpectedRendererSha256())) {
        throw FormatError("SCENE_WORLD_BUNDLE_HASH_INVALID");
    }

    // 3: the catalog text, checked with its line ends made "\n", then decoded.
    const QByteArray catalogBytes = co_await source->read(QString::fromLatin1(SceneWorldBundleIdentity::kCatalogFile));
    // From here the decoded text is what counts: it is verified, parsed and, encoded again, served
    // as /catalog.json, so the page gets the same text the client parsed.
    const QString catalogText = QString::fromUtf8(catalogBytes);
    identity.verifyCatalog(catalogText);
    const QByteArray catalogUtf8 = catalogText.toUtf8();
    auto catalog = std::make_shared<const Json>(parseOrThrow(catalogUtf8, "SCENE_NATIVE_CATALOG_INVALID"));
    // A catalog that is not an object gets end() here and is refused below without being searched.
    // The number of models must match kCatalogModels exactly; one more or one fewer is refused
    // too.
    const auto assets = catalog->is_object() ? catalog->find("assets") : catalog->end();
    if (!catalog->is_object() || assets == catalog->end() || !assets->is_array()
        || assets->size() != SceneWorldModelRegistry::kCatalogModels) {
        throw FormatError("SCENE_NATIVE_CATALOG_INVALID");
    }

    // 4: the host page and scripts beside the renderer and the catalog.
    QHash<QString, QByteArray> resources;
    for (const auto &[servedPath, assetPath] : hostFiles()) {
        const QByteArray bytes = co_await source->read(QString::fromLatin1(assetPath));
        // For "assets/scene_host/index.html" strrchr finds the last slash and the name looked up
        // is "index.html". A null answer means the build knows no such file, and that counts as a
        // mismatch.
        const char *expected = sceneWorldExpectedHostFileSha256(std::strrchr(assetPath, '/') + 1);
        if (!expected || sha256::hexOf(bytes) != QLatin1String(expected)) {
            throw FormatError("SCENE_WORLD_BUNDLE_HASH_INVALID");
        }
        resources.insert(QString::fromLatin1(servedPath), bytes);
    }
    resources.insert(QStringLiteral("/renderer.js"), renderer);
    resources.insert(QStringLiteral("/catalog.json"), catalogUtf8);
    // The document carries its scripts, read above, in their order; the renderer's digest is the
    // one it was checked against.
    QList<SceneWorldHostScript> scripts;
    // The paths must equal those in the document's script tags, since the tag is searched for by
    // its exact text. The digests are added to the policy in this order.
    for (const char *path : {"/host-contract.js", "/host-publication.js", "/renderer.js", "/scene-host.js"}) {
        const QByteArray bytes = resources.value(QString::fromLatin1(path));
        // identity holds 64 hexadecimal digits, while the page writer wants the raw 32 bytes,
        // which it encodes as 44 Base64 characters. Using the digest already verified spares a
        // second hashing of the renderer.
        const QByteArray digest = qstrcmp(path, "/renderer.js") == 0
                                      ? QByteArray::fromHex(identity.rendererSha256.toLatin1())
                                      : sha256::digest(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
        scripts.append({QByteArray(path), bytes, digest});
    }
    const SceneWorldHostPage page = sceneWorldHostDocument(resources.value(QStringLiteral("/")), scripts,
                                                           &SceneWorldNativeResourcePolicy::documentContentSecurityPolicy);
    // Replaces the plain page stored under "/" by the one with its scripts written in. The entries
    // for the single scripts stay, so their own paths still answer.
    resources.insert(QStringLiteral("/"), page.document);

    // 5-7: the model loaders of the catalog and of the optional packs.
    SceneWorldModelRegistry registry;
    // The catalog and both packs have to be added before the registry's loaders and URLs are moved
    // out in step 9; a model added after that would not be served.
    registry.addCatalog(*catalog, source);
    SceneWorldNativeAssets result;
    if (const auto landmarks = co_await readOptionalManifest(
            source, QString::fromLatin1(SceneWorldModelRegistry::kLandmarkDirectory) + QStringLiteral("/manifest.json"))) {
        result._landmarkModels = registry.addLandmarkPack(*landmarks, source);
    }
    if (const auto screening = co_await readOptionalManifest(
            source, QString::fromLatin1(SceneWorldModelRegistry::kScreeningDirectory) + QStringLiteral("/manifest.json"))) {
        result._screeningModel = registry.addScreeningPack(*screening, source);
    }

    // 8: the compiler scripts, which must be the build's own, under both of their paths.
    const QString compilerRoot = QString::fromLatin1(kCompilerDirectory);
    const QByteArray worker = co_await source->read(compilerRoot + QString::fromLatin1(kWorker));
    const QByteArray compiler = co_await source->read(compilerRoot + QString::fromLatin1(kCompiler));
    const QString workerSha = sha256::hexOf(worker);
    const QString compilerSha = sha256::hexOf(compiler);
    // The hashed text is 130 bytes: two digests of 64 digits, each followed by a line end. The
    // worker has no expected digest of its own, so this combined digest is what ties it to the
    // build.
    const QString closure = sha256::hexOf((workerSha + u'\n' + compilerSha + u'\n').toUtf8());
    if (compilerSha != QLatin1String(sceneWorldExpectedCompilerSha256())
        || closure != QLatin1String(sceneWorldExpectedCompilerClosureSha256())) {
        throw FormatError("SCENE_NATIVE_COMPILER_CLOSURE_INVALID");
    }
    const QString served = QStringLiteral("/assets/web/scene_visual_compiler/");
    resources.insert(served + QString::fromLatin1(kWorker), worker);
    resources.insert(served + QString::fromLatin1(kCompiler), compiler);
    // The directory is named by the combined digest, so a change to either script gives both a new
    // path.
    resources.insert(served + QStringLiteral("closures/") + closure + u'/' + QString::fromLatin1(kWorker), worker);
    resources.insert(served + QStringLiteral("closures/") + closure + u'/' + QString::fromLatin1(kCompiler), compiler);

    // 9: the inventory.
    result._policy = std::make_shared<SceneWorldNativeResourcePolicy>(std::move(resources), std::move(registry.loaders),
                                                                      page.scriptSources);
    // Moved only now, because the registry was filled from *catalog above.
    result._catalog = std::move(catalog);
    result._assetUrls = std::move(registry.assetUrls);
    co_return result;
}

QCoro::Task<SceneWorldNativeAssets> SceneWorldNativeAssets::loadOnPool(std::shared_ptr<const SceneWorldAssetSource> source)
{
    using Made = async::SharedFuture<SceneWorldNativeAssets>;
    // Only a load that runs through on the pool is taken from it (its outcome, a failure too, as
    // a settled future); one that would wait for its source there is made again here.
    auto reading = async::poolAnswer<std::optional<Made>>([source]() -> std::optional<Made> {
        // load may finish during this call when its reads complete at once. If it is still
        // waiting, the empty optional tells the caller to start over, and this attempt's result is
        // not used.
        const Made made = Made::fromTask(load(source));
        return made.isReady() ? std::optional<Made>(made) : std::nullopt;
    });
    const std::optional<Made> made = co_await reading;
    if (!made) {
        co_return co_await load(source);
    }
    co_return co_await *made;
}

Json SceneWorldNativeAssets::assetUrlsJson() const
{
    Json urls = Json::object();
    // If a key occurs twice in the list, the later path overwrites the earlier one in the JSON
    // object.
    for (const auto &[key, path] : _assetUrls) {
        urls[key.toStdString()] = path.toStdString();
    }
    return urls;
}

// The shipped scene-world page and its models load and verify; every kind of damage to the
// packaged files is refused with its own code, or leaves an optional pack out.

#include "scene_world_test_bundle.h"

#include "features/island_scene_model/domain/scene_world/scene_world_projection.h"
#include "features/island_scene/scene_world/policy/scene_world_origin.h"
#include "features/island_scene/scene_world/policy/scene_world_resource_policy.h"
#include "shared/crypto/sha256.h"
#include "shared/errors/format_error.h"
#include "shared/json/json_parse.h"
#include "support/async_wait.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

// Tests load a test bundle with loadSceneWorldAssets and ask the resulting policy for paths, so
// loading and serving are checked apart. Damage is written into a bundle before the load when the
// load itself must refuse it, and after the load when the refusal must come from serving. The two
// table tests give each row a bundle of its own, edit it, load it and compare either a failure
// code or the counts of optional models. Expected digests are worked out here from the bundle's
// own bytes, so they follow the packaged files.
QString url(const QString &path)
{
    return QString::fromLatin1(kSceneWorldOrigin) + path;
}

// Waits for the asynchronous answer, so a test can compare the response on the next line. A
// refusal comes back as an ordinary response with its own status, such as the 403 for a changed
// model, and not as an exception.
SceneWorldNativeResourceResponse get(const SceneWorldNativeAssets &assets, const QString &path)
{
    return vantrel::test::awaitResult(assets.policy()->resolveAsync(QStringLiteral("GET"), url(path)));
}

// What a load of the bundle ends with: "ok" or the code of the failure.
std::string outcomeOf(const SceneWorldTestBundle &bundle)
{
    try {
        (void)loadSceneWorldAssets(bundle.source());
        return "ok";
    } catch (const FormatError &error) {
        return error.what();
    } catch (const SceneWorldAssetMissing &) {
        return "missing";
    }
}

} // namespace

TEST(SceneWorldNativeAssets, TheShippedPageLoadsAndEveryModelPassesItsDigest)
{
    SceneWorldTestBundle bundle;
    ASSERT_TRUE(bundle.valid()) << "no scene_world_assets in the build tree";
    const SceneWorldNativeAssets assets = loadSceneWorldAssets(bundle.source());

    // The catalog's models and the landmarks are counted apart: 54 here does not include the 25
    // landmarks below.
    EXPECT_EQ(assets.assetUrls().size(), 54);
    EXPECT_EQ(assets.landmarkModels(), 25);
    EXPECT_TRUE(assets.screeningModel());
    EXPECT_EQ(assets.catalog()["assets"].size(), 54u);

    const auto page = get(assets, QStringLiteral("/"));
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.contentType, "text/html");
    // The document carries the renderer and the host scripts, each allowed by its digest; the
    // renderer is still served on its own path, where the page reads it back for its digest.
    const QByteArray renderer = bundle.read(QStringLiteral("web/scene_world_renderer/dist/vantrel-scene-world-renderer.js"));
    EXPECT_TRUE(page.bytes.contains("<script>" + renderer + "</script>"));
    EXPECT_FALSE(page.bytes.contains("<script src="));
    // A policy names a script by the base64 of the raw digest, while hexOf gives hexadecimal text.
    // The 64 hex characters are therefore turned back into 32 bytes first, and these give 44
    // characters of base64. Encoding the hex text directly would give a value that no browser
    // matches.
    EXPECT_TRUE(page.bytes.contains("'sha256-" + QByteArray::fromHex(sha256::hexOf(renderer).toLatin1()).toBase64() + '\''));
    EXPECT_EQ(get(assets, QStringLiteral("/renderer.js")).bytes, renderer);
    EXPECT_EQ(get(assets, QStringLiteral("/catalog.json")).bytes, bundle.read(QString::fromLatin1(SceneWorldTestBundle::kCatalog)));

    // Every catalog model, landmark and the screening room is served, each checked against the
    // digest its manifest names.
    for (const auto &[key, path] : assets.assetUrls()) {
        const auto model = get(assets, path);
        // Stops at the first model that is not served, since the checks of type and content below
        // mean nothing for a refused response.
        ASSERT_EQ(model.status, 200) << key.toStdString();
        EXPECT_EQ(model.contentType, "model/gltf-binary");
        // A binary glTF file begins with these four bytes, so this tells a real model from an
        // error text or an empty body.
        EXPECT_EQ(model.bytes.left(4), "glTF") << key.toStdString();
    }
    const Json landmarks = bundle.readJson(QString::fromLatin1(SceneWorldTestBundle::kLandmarks));
    // The landmarks are not among the asset URLs, so their paths are put together from the pack's
    // folder and the file each manifest entry names.
    for (const Json &entry : landmarks["assets"]) {
        const QString path = QStringLiteral("/assets/assets/scene_world_visuals/toy_landmarks_v2/")
                             + QString::fromStdString(entry["file"].get<std::string>());
        EXPECT_EQ(get(assets, path).status, 200) << entry["visualKey"];
    }
    EXPECT_EQ(get(assets, QStringLiteral("/assets/assets/scene_world_visuals/screening_room_v1/glb/voice_room_screening.glb")).status, 200);

    // The compiler scripts are served under their own path and under the closure of both.
    const QByteArray compiler = bundle.read(QStringLiteral("web/scene_visual_compiler/scene-visual-compiler.mjs"));
    const QByteArray worker = bundle.read(QStringLiteral("web/scene_visual_compiler/scene-visual-worker.js"));
    // The closure is a digest of digests: the worker's hex digest and a newline, then the
    // compiler's and a newline, 2 × 65 = 130 characters in all. The order and both newlines count,
    // and a change to either script gives another closure and so another path.
    const QString closure = sha256::hexOf((sha256::hexOf(worker) + u'\n' + sha256::hexOf(compiler) + u'\n').toUtf8());
    EXPECT_EQ(get(assets, QStringLiteral("/assets/web/scene_visual_compiler/closures/") + closure + QStringLiteral("/scene-visual-compiler.mjs")).bytes,
              compiler);
}

// The policy the page is served with and the one its document carries are one: on an engine that
// applies both (Qt 6.6 and later send the header) a script allowed by one is allowed by the other.
TEST(SceneWorldNativeAssets, TheServedHeaderAndTheDocumentsPolicyAllowTheSameScripts)
{
    SceneWorldTestBundle bundle;
    ASSERT_TRUE(bundle.valid());
    const SceneWorldNativeAssets assets = loadSceneWorldAssets(bundle.source());
    const auto page = get(assets, QStringLiteral("/"));
    ASSERT_EQ(page.status, 200);
    QByteArray header;
    // A missing header leaves the text empty, and the comparisons below then fail. Were the name
    // present twice, the last value would be compared.
    for (const auto &[name, value] : page.headers) {
        if (name == "Content-Security-Policy") {
            header = value;
        }
    }
    const QByteArray marker = "http-equiv=\"Content-Security-Policy\" content=\"";
    const qsizetype at = page.bytes.indexOf(marker);
    ASSERT_GE(at, 0);
    const qsizetype start = at + marker.size();
    // The policy quotes its keywords and digests with single quotes, so the next double quote is
    // the end of the attribute.
    const QByteArray meta = page.bytes.mid(start, page.bytes.indexOf('"', start) - start);
    // Finds one directive in a policy text and gives an empty array when it is absent. The space
    // after the name is part of the match: without it, "script-src" would also match a directive
    // such as "script-src-elem".
    const auto directive = [](const QByteArray &policy, const QByteArray &name) {
        for (const QByteArray &part : policy.split(';')) {
            if (part.trimmed().startsWith(name + ' ')) {
                return part.trimmed();
            }
        }
        return QByteArray();
    };
    const QByteArray scripts = directive(header, "script-src");
    EXPECT_EQ(directive(meta, "script-src"), scripts);
    // Each script written into the document is allowed by its digest.
    int written = 0;
    // Walks over the script elements that have no attributes. The tag is 8 characters long, so a
    // tag found at 100 has its text from 108 up to the next closing tag. The digest covers exactly
    // that text, including its line breaks and spaces; trimming it would give another digest.
    for (qsizetype open = page.bytes.indexOf("<script>"); open >= 0; open = page.bytes.indexOf("<script>", open + 1)) {
        const qsizetype body = open + 8;
        const QByteArray text = page.bytes.mid(body, page.bytes.indexOf("</script>", body) - body);
        EXPECT_TRUE(scripts.contains("'sha256-" + QByteArray::fromHex(sha256::hexOf(text).toLatin1()).toBase64() + '\''));
        ++written;
    }
    EXPECT_EQ(written, 4);
    // Apart from what only a header may carry, the two are the same text; every response has it.
    EXPECT_EQ(QByteArray(header).replace("; frame-ancestors 'none'", ""), meta);
    EXPECT_TRUE(header.contains("frame-ancestors 'none'"));
    EXPECT_EQ(get(assets, QStringLiteral("/renderer.js")).headers, page.headers);
    // A path that is not served must still carry the same headers as the page.
    EXPECT_EQ(get(assets, QStringLiteral("/missing.js")).headers, page.headers);
}

TEST(SceneWorldNativeAssets, BrokenPackagesAreRefusedWithTheirCodes)
{
    using Edit = std::function<void(const SceneWorldTestBundle &)>;
    const QString renderer = QString::fromLatin1(SceneWorldTestBundle::kRenderer);
    const QString manifest = QString::fromLatin1(SceneWorldTestBundle::kManifest);
    // Makes an edit that reads the manifest, changes it and writes it back. The returned function
    // captures by copy because it runs later, in the loop below, when the std::function passed in
    // here is already gone.
    const auto editManifest = [&](const std::function<void(Json &)> &edit) {
        return [=](const SceneWorldTestBundle &bundle) {
            Json value = bundle.readJson(manifest);
            edit(value);
            bundle.writeJson(manifest, value);
        };
    };
    // Changes one catalog entry, counted from 0. Rows that go through editCatalog expect codes
    // about the catalog's content, whereas the row that writes the catalog file directly expects
    // the digest code.
    const auto editEntry = [](int index, const std::function<void(Json &)> &edit) {
        return [=](const SceneWorldTestBundle &bundle) {
            bundle.editCatalog([&](Json &catalog) { edit(catalog["assets"][index]); });
        };
    };
    const struct {
        const char *name;
        Edit edit;
        const char *expected;
    } rows[] = {
        {"one byte of the renderer changed",
         [&](const SceneWorldTestBundle &b) {
             QByteArray bytes = b.read(renderer);
             // Whatever the byte was, it ends up different: an 'x' becomes 'y' and everything else
             // becomes 'x'. The length stays the same, so the size cannot give the change away and
             // the digest has to.
             bytes[100] = bytes[100] == 'x' ? 'y' : 'x';
             b.write(renderer, bytes);
         },
         "SCENE_WORLD_BUNDLE_HASH_INVALID"},
        {"the renderer's size off by one", editManifest([](Json &m) {
             // The digest in the manifest is still right here; the wrong size alone must be enough
             // for a refusal.
             auto &out = m["outputs"]["vantrel-scene-world-renderer.js"];
             out["bytes"] = out["bytes"].get<std::int64_t>() + 1;
         }),
         "SCENE_WORLD_BUNDLE_HASH_INVALID"},
        {"another three.js version", editManifest([](Json &m) { m["versions"]["three"] = "0.185.0"; }),
         "SCENE_WORLD_BUNDLE_MANIFEST_INVALID"},
        {"a renderer size of 16 MiB and one byte",
         editManifest([](Json &m) { m["outputs"]["vantrel-scene-world-renderer.js"]["bytes"] = 16777217; }),
         "SCENE_WORLD_BUNDLE_MANIFEST_INVALID"},
        {"an upper-case catalog digest", editManifest([](Json &m) {
             std::string digest = m["assetCatalog"]["sha256"].get<std::string>();
             for (char &c : digest) {
                 // The digest keeps its value and changes only in the case of its letters, so this
                 // row pins the spelling. The cast to unsigned char is needed because toupper is
                 // undefined for negative values.
                 c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
             }
             m["assetCatalog"]["sha256"] = digest;
         }),
         "SCENE_WORLD_BUNDLE_MANIFEST_INVALID"},
        {"a manifest that is not JSON", [&](const SceneWorldTestBundle &b) { b.write(manifest, "{\"schemaVersion\": 1,"); },
         "SCENE_WORLD_BUNDLE_MANIFEST_INVALID"},
        {"one byte of the catalog changed",
         [](const SceneWorldTestBundle &b) {
             const QString catalog = QString::fromLatin1(SceneWorldTestBundle::kCatalog);
             // The replacement has the same length and leaves the JSON well formed, so nothing but
             // the digest can reveal it.
             b.write(catalog, b.read(catalog).replace("schemaVersion", "schemaVersioN"));
         },
         "SCENE_WORLD_CATALOG_HASH_INVALID"},
        {"53 catalog entries", [](const SceneWorldTestBundle &b) { b.editCatalog([](Json &c) { c["assets"].erase(53); }); },
         "SCENE_NATIVE_CATALOG_INVALID"},
        {"55 catalog entries",
         [](const SceneWorldTestBundle &b) { b.editCatalog([](Json &c) { c["assets"].push_back(c["assets"][0]); }); },
         "SCENE_NATIVE_CATALOG_INVALID"},
        {"a model outside glb/", editEntry(3, [](Json &e) { e["file"] = "../glb/house.v2.glb"; }), "SCENE_NATIVE_ASSET_PATH"},
        {"a model file without .v2", editEntry(3, [](Json &e) { e["file"] = "glb/house.glb"; }), "SCENE_NATIVE_ASSET_PATH"},
        {"an upper-case model file", editEntry(3, [](Json &e) { e["file"] = "glb/House.v2.glb"; }), "SCENE_NATIVE_ASSET_PATH"},
        {"an entry without a digest", editEntry(7, [](Json &e) { e.erase("sha256"); }), "SCENE_NATIVE_ASSET_INVALID"},
        {"two entries with one asset key", editEntry(9, [](Json &e) { e["assetKey"] = "building/house_v2"; }),
         "SCENE_NATIVE_ASSET_KEY"},
        {"a compiler script changed",
         [](const SceneWorldTestBundle &b) {
             const QString path = QStringLiteral("web/scene_visual_compiler/scene-visual-compiler.mjs");
             b.write(path, b.read(path) + "\n");
         },
         "SCENE_NATIVE_COMPILER_CLOSURE_INVALID"},
        {"the host page missing", [](const SceneWorldTestBundle &b) { b.remove(QStringLiteral("assets/scene_host/index.html")); },
         "missing"},
        // A replaced asset folder cannot run its own page code, even with a manifest to match.
        {"the host page replaced",
         [](const SceneWorldTestBundle &b) {
             const QString page = QStringLiteral("assets/scene_host/index.html");
             b.write(page, b.read(page).replace("</body>", "<script src=\"/host-contract.js\"></script></body>"));
         },
         "SCENE_WORLD_BUNDLE_HASH_INVALID"},
        {"a host script replaced",
         [](const SceneWorldTestBundle &b) {
             const QString script = QStringLiteral("assets/scene_host/host-publication.js");
             b.write(script, b.read(script) + "\nwindow.replaced = true;\n");
         },
         "SCENE_WORLD_BUNDLE_HASH_INVALID"},
        {"a renderer replaced with its manifest",
         [&](const SceneWorldTestBundle &b) {
             // The manifest is rewritten to match the new renderer in both size and digest, so the
             // two files agree with each other. The load must refuse them all the same, which
             // means that agreement with the packaged manifest cannot be its whole test.
             const QByteArray bytes = b.read(renderer) + "\n;window.replaced = true;\n";
             b.write(renderer, bytes);
             Json m = b.readJson(manifest);
             m["outputs"]["vantrel-scene-world-renderer.js"] = {{"bytes", bytes.size()},
                                                                {"sha256", sha256::hexOf(bytes).toStdString()}};
             b.writeJson(manifest, m);
         },
         "SCENE_WORLD_BUNDLE_HASH_INVALID"},
        {"the catalog missing", [](const SceneWorldTestBundle &b) { b.remove(QString::fromLatin1(SceneWorldTestBundle::kCatalog)); },
         "missing"},
    };
    for (const auto &row : rows) {
        // A new bundle for each row keeps the damage of one row from reaching the next. The edit
        // has to come before the load, because outcomeOf reads the files as they are at that
        // moment.
        SceneWorldTestBundle bundle;
        ASSERT_TRUE(bundle.valid());
        row.edit(bundle);
        EXPECT_EQ(outcomeOf(bundle), row.expected) << row.name;
    }
}

TEST(SceneWorldNativeAssets, OptionalPacksAreLeftOutWholeOrEntryByEntry)
{
    const QString landmarks = QString::fromLatin1(SceneWorldTestBundle::kLandmarks);
    const QString screening = QString::fromLatin1(SceneWorldTestBundle::kScreening);
    // The load must succeed in every row, so there is no expected code here: an exception would
    // fail the test. Each row touches one pack and also states the other pack's result, which
    // shows that the damage does not spread.
    const struct {
        const char *name;
        std::function<void(const SceneWorldTestBundle &)> edit;
        int landmarkModels;
        bool screeningModel;
    } rows[] = {
        {"the landmark pack missing", [&](const SceneWorldTestBundle &b) { b.remove(landmarks); }, 0, true},
        {"24 landmarks",
         [&](const SceneWorldTestBundle &b) {
             Json m = b.readJson(landmarks);
             // A pack that is one entry short is dropped whole and counts 0, not 24. Compare the
             // row with one bad entry, where the pack still has its 25 entries and just the bad
             // one is left out, giving 24.
             m["assets"].erase(0);
             b.writeJson(landmarks, m);
         },
         0, true},
        {"a landmark pack still in progress",
         [&](const SceneWorldTestBundle &b) {
             Json m = b.readJson(landmarks);
             m["status"] = "partial";
             b.writeJson(landmarks, m);
         },
         0, true},
        {"one bad landmark entry",
         [&](const SceneWorldTestBundle &b) {
             Json m = b.readJson(landmarks);
             m["assets"][4]["file"] = "glb/HOUSE_A.glb";
             b.writeJson(landmarks, m);
         },
         24, true},
        {"a screening pack of another revision",
         [&](const SceneWorldTestBundle &b) {
             Json m = b.readJson(screening);
             m["revision"] = "screening-room-v2";
             b.writeJson(screening, m);
         },
         25, false},
        {"a screening room under another asset key",
         [&](const SceneWorldTestBundle &b) {
             Json m = b.readJson(screening);
             m["assets"][0]["assetKey"] = "VOICE_ROOM_B";
             b.writeJson(screening, m);
         },
         25, false},
        {"the screening pack not JSON", [&](const SceneWorldTestBundle &b) { b.write(screening, "[1, 2"); }, 25, false},
    };
    for (const auto &row : rows) {
        SceneWorldTestBundle bundle;
        ASSERT_TRUE(bundle.valid());
        row.edit(bundle);
        const SceneWorldNativeAssets assets = loadSceneWorldAssets(bundle.source());
        EXPECT_EQ(assets.landmarkModels(), row.landmarkModels) << row.name;
        EXPECT_EQ(assets.screeningModel(), row.screeningModel) << row.name;
    }
}

TEST(SceneWorldNativeAssets, CatalogLineEndsDoNotMatterToItsDigest)
{
    SceneWorldTestBundle bundle;
    ASSERT_TRUE(bundle.valid());
    const QString catalog = QString::fromLatin1(SceneWorldTestBundle::kCatalog);
    // The file is written directly, so the manifest keeps the digest it had. The load can pass
    // only if line ends are evened out before the digest is taken.
    bundle.write(catalog, bundle.read(catalog).replace("\n", "\r\n"));
    const SceneWorldNativeAssets assets = loadSceneWorldAssets(bundle.source());
    EXPECT_EQ(assets.assetUrls().size(), 54);
    // Served as it was read, CR LF and all.
    EXPECT_TRUE(get(assets, QStringLiteral("/catalog.json")).bytes.contains("\r\n"));
}

TEST(SceneWorldNativeAssets, AModelChangedAfterPackagingIsRefusedUntilItIsRight)
{
    SceneWorldTestBundle bundle;
    ASSERT_TRUE(bundle.valid());
    const SceneWorldNativeAssets assets = loadSceneWorldAssets(bundle.source());
    const QString served = assets.assetUrls().front().second;
    // Cutting off the 8 characters of "/assets/" turns the served path into the file's path inside
    // the bundle.
    const QString file = served.mid(QStringLiteral("/assets/").size());
    const QByteArray original = bundle.read(file);

    // The change comes after the load has finished, so a refusal shows that the digest is checked
    // when the model is asked for.
    bundle.write(file, original + "tampered");
    const auto refused = get(assets, served);
    EXPECT_EQ(refused.status, 403);
    EXPECT_TRUE(refused.bytes.isEmpty());
    EXPECT_EQ(refused.contentType, "text/plain");
    EXPECT_FALSE(assets.policy()->modelCached(served));

    // The same loaded assets are asked again. The refusal must not have been remembered, and the
    // model enters the cache after its bytes have passed.
    bundle.write(file, original);
    EXPECT_EQ(get(assets, served).status, 200);
    EXPECT_TRUE(assets.policy()->modelCached(served));
}

// The sample island the page tests draw is a projection the client itself accepts.
TEST(SceneWorldNativeAssets, TheSampleIslandIsAValidProjection)
{
    QDir root(locateSceneWorldAssetRoot());
    // The fixtures lie in a folder beside the asset root, so the path goes one level up first.
    ASSERT_TRUE(root.cdUp());
    QFile file(root.filePath(QStringLiteral("scene_world_fixtures/sample_island.json")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    const auto projection = decodeSceneWorldProjection(parseJson(std::string_view(text.constData(), static_cast<size_t>(text.size()))));
    EXPECT_EQ(projection->projectionVersion(), 3);
    EXPECT_EQ(projection->placements().size(), 26);
}

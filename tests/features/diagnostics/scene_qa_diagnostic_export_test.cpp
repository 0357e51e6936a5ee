/*
 * Checks how the bundled scene identity file is validated and how it enters the diagnostic export.
 * A helper builds a valid file as JSON, and tests either decode it as it is or spoil one detail
 * and expect a status instead of an exception. The decoded identity is then passed to the export
 * builder with client data and an optional runtime observation. The builder compares platforms,
 * replaces unusable client fields and refuses a result that is too long.
 */
#include "features/diagnostics/bundled_scene_identity.h"
#include "features/diagnostics/scene_qa_diagnostic_export.h"
#include "shared/crypto/sha256.h"
#include "shared/errors/state_error.h"
#include "support/async_wait.h"

#include <gtest/gtest.h>

using vantrel::test::awaitResult;

namespace {

// Gives a value shaped like a SHA-256 digest in hex, 64 characters long. A different character per
// field makes a mix-up between fields visible.
const std::string sha(char c)
{
    return std::string(64, c);
}

// Builds a file that is valid for windows and for web. Web must have no native sources, so its map
// stays empty; any other platform gets two sources valid for windows, which is why the same helper
// yields an invalid file for android.
Json identityFile(const std::string &platform = "windows")
{
    Json sources = Json::object();
    if (platform != "web") {
        sources["windows/runner/main.cpp"] = sha('1');
        sources["assets/scene_host/index.html"] = sha('2');
    }
    return {{"sourceCommit", std::string(40, 'a')},
            {"sceneVisualIdentity",
             {{"schemaVersion", 1},
              {"platform", platform},
              {"common",
               {{"rendererSHA", sha('a')}, {"compilerSHA", sha('b')}, {"workerSHA", sha('c')},
                {"catalogNormalizedSHA", sha('d')}, {"toyManifestSHA", sha('e')}, {"toyRevision", "toy-landmarks-v2"}}},
              {"nativeBridgeSourceSHA", sources}}}};
}

QByteArray bytes(const Json &json)
{
    return QByteArray::fromStdString(json.dump());
}

std::string statusOf(const Json &file)
{
    return decodeBundledSceneIdentity(bytes(file))["status"].get<std::string>();
}

ClientDiagnostics client(QString version = QStringLiteral("1.5.143"), QString build = QStringLiteral("175"),
                         QString platform = QStringLiteral("windows"))
{
    ClientDiagnostics value;
    value.appVersion = std::move(version);
    value.buildNumber = std::move(build);
    value.platform = std::move(platform);
    return value;
}

TEST(BundledSceneIdentityTest, AValidFileGivesTheIdentityWithTheSourceMapDigest)
{
    const Json identity = decodeBundledSceneIdentity(bytes(identityFile()));
    // Sorted by key, compact: what an independent reader of the file computes.
    const std::string map = R"({"assets/scene_host/index.html":")" + sha('2') + R"(","windows/runner/main.cpp":")" +
                            sha('1') + R"("})";
    // The source paths are not passed on: the two entries become the count 2 and one digest over
    // the whole map.
    const Json expected = {{"status", "available"},
                           {"evidence", "bundled_metadata_only"},
                           {"sourceCommit", std::string(40, 'a')},
                           {"platform", "windows"},
                           {"common",
                            {{"rendererSHA", sha('a')}, {"compilerSHA", sha('b')}, {"workerSHA", sha('c')},
                             {"catalogNormalizedSHA", sha('d')}, {"toyManifestSHA", sha('e')},
                             {"toyRevision", "toy-landmarks-v2"}}},
                           {"nativeBridgeSourceCount", 2},
                           {"nativeBridgeSourceMapSHA", sha256::hex(map)}};
    EXPECT_EQ(identity, expected);
    EXPECT_EQ(statusOf(identityFile("web")), "available");
    EXPECT_EQ(statusOf(identityFile("android")), "invalid"); // a windows source path in an android identity
}

TEST(BundledSceneIdentityTest, BrokenFilesAreInvalid)
{
    using Spoil = std::function<void(Json &)>;
    // The explicit return type matters: without it the lambda would return a copy, and the edits
    // below would not reach the file. As it captures nothing, it converts to a plain function
    // pointer that the cases capture by value.
    Json &(*vi)(Json &) = [](Json &f) -> Json & { return f["sceneVisualIdentity"]; };
    // Each entry spoils one aspect of a valid file. Schema 1.0 equals 1 as a number but is stored
    // as a float, so comparing values is not enough to reject it. The long key is 15 characters of
    // "windows/runner/" plus 370, which makes 385.
    const std::vector<std::pair<const char *, Spoil>> cases = {
        {"extra root key", [](Json &f) { f["x"] = 1; }},
        {"missing root key", [](Json &f) { f.erase("sourceCommit"); }},
        {"short commit", [](Json &f) { f["sourceCommit"] = std::string(39, 'a'); }},
        {"extra identity key", [vi](Json &f) { vi(f)["x"] = 1; }},
        {"schema 1.0", [vi](Json &f) { vi(f)["schemaVersion"] = 1.0; }},
        {"schema 2", [vi](Json &f) { vi(f)["schemaVersion"] = 2; }},
        {"unknown platform", [vi](Json &f) { vi(f)["platform"] = "linux"; }},
        {"missing common key", [vi](Json &f) { vi(f)["common"].erase("workerSHA"); }},
        {"upper-case digest", [vi](Json &f) { vi(f)["common"]["rendererSHA"] = std::string(64, 'A'); }},
        {"other toy revision", [vi](Json &f) { vi(f)["common"]["toyRevision"] = "toy-landmarks-v3"; }},
        {"dot-dot source", [vi](Json &f) { vi(f)["nativeBridgeSourceSHA"]["windows/runner/../x.cpp"] = sha('1'); }},
        {"empty part", [vi](Json &f) { vi(f)["nativeBridgeSourceSHA"]["windows/runner//x.cpp"] = sha('1'); }},
        {"outside the allowed roots", [vi](Json &f) { vi(f)["nativeBridgeSourceSHA"]["src/x.cpp"] = sha('1'); }},
        {"385-character key",
         [vi](Json &f) { vi(f)["nativeBridgeSourceSHA"]["windows/runner/" + std::string(370, 'k')] = sha('1'); }},
        {"513 entries",
         [vi](Json &f) {
             // The valid file already has two sources, so 511 more make 513.
             for (int i = 0; i < 511; ++i) {
                 vi(f)["nativeBridgeSourceSHA"]["windows/runner/f" + std::to_string(i)] = sha('1');
             }
         }},
        {"windows without sources", [vi](Json &f) { vi(f)["nativeBridgeSourceSHA"] = Json::object(); }},
    };
    for (const auto &[name, spoil] : cases) {
        SCOPED_TRACE(name);
        // Starting from a fresh file each time keeps an earlier defect from causing the result of
        // a later case.
        Json file = identityFile();
        spoil(file);
        EXPECT_EQ(statusOf(file), "invalid");
    }
    // Web allows no native sources, not even under a root that is accepted for windows.
    Json web = identityFile("web");
    web["sceneVisualIdentity"]["nativeBridgeSourceSHA"]["assets/scene_host/a.js"] = sha('1');
    EXPECT_EQ(statusOf(web), "invalid");
    // 384 characters is still fine.
    Json longest = identityFile();
    // 15 + 369 = 384, one character less than the rejected key above.
    longest["sceneVisualIdentity"]["nativeBridgeSourceSHA"]["windows/runner/" + std::string(369, 'k')] = sha('1');
    EXPECT_EQ(statusOf(longest), "available");
    // Text that does not parse also ends as a status; the parse error does not reach the caller.
    EXPECT_EQ(decodeBundledSceneIdentity("{not json")["status"], "invalid");
}

TEST(BundledSceneIdentityTest, MissingAndOversizedFiles)
{
    // An absent file is unavailable, which is kept apart from invalid, the status for content that
    // was read and refused.
    const Json missing = awaitResult(loadBundledSceneIdentity([](const QString &) { return std::optional<QByteArray>(); }));
    EXPECT_EQ(missing, Json::parse(R"({"status":"unavailable","evidence":"bundled_metadata_only"})"));
    QString askedFor;
    // 262,145 bytes is one more than 256 KiB. The content is blank and would not parse as JSON, so
    // getting too_large rather than invalid shows that the size is judged before the content.
    const Json large = awaitResult(loadBundledSceneIdentity([&askedFor](const QString &path) {
        askedFor = path;
        return std::optional(QByteArray(262'145, ' '));
    }));
    EXPECT_EQ(askedFor, "assets/scene_host/scene-visual-identity.json");
    EXPECT_EQ(large["status"], "too_large");
}

TEST(SceneQaDiagnosticExportTest, ClientObservationAndPlatformMismatch)
{
    const Json identity = decodeBundledSceneIdentity(bytes(identityFile()));
    const QString text = buildSceneQaDiagnosticExport(identity, client(), std::nullopt, std::nullopt);
    const Json root = Json::parse(text.toStdString());
    EXPECT_EQ(root.dump(2), text.toStdString()); // two-space indentation
    EXPECT_EQ(root["schemaVersion"], 1);
    EXPECT_EQ(root["client"], Json::parse(R"({"appVersion":"1.5.143","buildNumber":"175","platform":"windows"})"));
    EXPECT_EQ(root["bundledSceneIdentity"]["status"], "available");
    EXPECT_EQ(root["runtimeObservation"],
              Json::parse(R"({"status":"not_observed","scope":"existing_session_health_latched",
                  "nativeRenderer":"not_observed","nativeRendererReason":"not_exposed_by_existing_health_sink"})"));

    // The third argument is the observed health. Leaving it empty gave not_observed above; false
    // gives degraded = false with the reason not_reported, and true comes with the reason passed
    // beside it.
    const Json healthy = Json::parse(buildSceneQaDiagnosticExport(identity, client(), false, std::nullopt).toStdString());
    EXPECT_EQ(healthy["runtimeObservation"]["degraded"], false);
    EXPECT_EQ(healthy["runtimeObservation"]["reason"], "not_reported");
    const Json degraded = Json::parse(
        buildSceneQaDiagnosticExport(identity, client(), true, IslandRuntimeDegradationReason::schedulerLag).toStdString());
    EXPECT_EQ(degraded["runtimeObservation"]["reason"], "schedulerLag");

    // The identity here is for web. The client's two-part version, build number with a leading
    // zero and unknown platform each become "unavailable". The platforms then differ, so the
    // identity shrinks to a mismatch status with its evidence, and the commit and digests are
    // dropped.
    const Json android = decodeBundledSceneIdentity(bytes(identityFile("web")));
    const Json mismatch = Json::parse(
        buildSceneQaDiagnosticExport(android, client(QStringLiteral("1.5"), QStringLiteral("0175"), QStringLiteral("beos")),
                                     std::nullopt, std::nullopt)
            .toStdString());
    EXPECT_EQ(mismatch["client"], Json::parse(R"({"appVersion":"unavailable","buildNumber":"unavailable","platform":"unavailable"})"));
    EXPECT_EQ(mismatch["bundledSceneIdentity"], Json::parse(R"({"status":"platform_mismatch","evidence":"bundled_metadata_only"})"));
}

TEST(SceneQaDiagnosticExportTest, RefusesAnExportAboveItsCap)
{
    // The padding alone has 8,200 characters, more than the 8,192 bytes the page test allows for a
    // copied export. The builder throws instead of cutting the text, which would leave broken
    // JSON.
    Json identity = unavailableSceneIdentity(QStringLiteral("invalid"));
    identity["padding"] = std::string(8200, 'x');
    try {
        (void)buildSceneQaDiagnosticExport(identity, client(), std::nullopt, std::nullopt);
        ADD_FAILURE() << "built";
    } catch (const StateError &error) {
        EXPECT_STREQ(error.what(), "Diagnostic export exceeds its size limit.");
    }
}

} // namespace

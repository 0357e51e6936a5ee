// The shipped scene-world page in a real web engine (Qt WebEngine on a private Xvfb display): it
// initialises, sends one "ready", draws the sample island on "load", and answers every command of
// the page contract with exactly one reply of the right shape. The drawn island is kept as
// screens/sample_island.png under the test's build folder.

#include "scene_world_test_bundle.h"
#include "support/scene_world_page_host.h"

#include "features/island_scene/scene_world/assets/scene_world_renderer_digests.h"
#include "shared/json/json_parse.h"
#include "support/test_paths.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QSet>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

constexpr int kWidth = 1000;
constexpr int kHeight = 700;

Json readFixture(const char *name)
{
    QDir root(locateSceneWorldAssetRoot());
    root.cdUp();
    QFile file(root.filePath(QStringLiteral("scene_world_fixtures/") + QString::fromLatin1(name)));
    if (!file.open(QIODevice::ReadOnly)) {
        throw std::runtime_error(std::string("missing fixture ") + name);
    }
    const QByteArray text = file.readAll();
    return parseJson(std::string_view(text.constData(), static_cast<size_t>(text.size())));
}

Json identityFor(const Json &projection, int sceneVersion)
{
    Json identity = Json::object();
    identity["actorId"] = "user-demo";
    identity["islandId"] = "island-sample";
    identity["sceneVersion"] = sceneVersion;
    identity["planRevision"] = projection["planRevision"];
    identity["contentHash"] = projection["contentHash"];
    identity["surfaceContentHash"] = nullptr;
    identity["ownerRevision"] = 1;
    identity["surfaceGeneration"] = 1;
    return identity;
}

Json viewport()
{
    return Json{{"width", kWidth}, {"height", kHeight}, {"devicePixelRatio", 1}, {"azimuth", 45}, {"zoom", 1.0},
                {"panX", 0.0}, {"panY", 0.0}, {"reducedMotion", false}, {"active", true}, {"ambient", false},
                {"immediate", true}};
}

bool hasExactKeys(const Json &value, std::initializer_list<const char *> keys)
{
    if (!value.is_object() || value.size() != keys.size()) {
        return false;
    }
    for (const char *key : keys) {
        if (!value.contains(key)) {
            return false;
        }
    }
    return true;
}

// One page for the suite: the engine starts once (a few seconds under Xvfb).
class SceneWorldPage : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        bundle = std::make_unique<SceneWorldTestBundle>();
        assets = std::make_unique<SceneWorldNativeAssets>(loadSceneWorldAssets(bundle->source()));
        host = std::make_unique<SceneWorldPageHost>(*assets, kWidth, kHeight);
        island = readFixture("sample_island.json");
        identity = identityFor(island, 4);
        opened = host->open(QStringLiteral("birth-7f3a"));
    }
    static void TearDownTestSuite()
    {
        host.reset();
        assets.reset();
        bundle.reset();
    }

    // Sends a command and checks the reply's envelope: its id, operation and identity unchanged,
    // "ok" true. Gives the reply's value.
    static Json expectReply(const char *operation, const Json &payload, const Json &commandIdentity = identity)
    {
        const auto reply = host->command(QString::fromLatin1(operation), commandIdentity, payload);
        if (!reply) {
            ADD_FAILURE() << operation << ": no reply\n" << host->console().join(u'\n').toStdString();
            return nullptr;
        }
        const Json &m = reply->message;
        EXPECT_EQ(m["birth"], "birth-7f3a") << operation;
        EXPECT_EQ(m["operation"], operation);
        EXPECT_EQ(m["identity"], commandIdentity) << operation << ": the identity comes back unchanged";
        EXPECT_EQ(dumpJson(m["identity"]), dumpJson(commandIdentity)) << operation << ": in its key order too";
        EXPECT_EQ(m["ok"], true) << operation << ": " << dumpJson(m).substr(0, 400);
        return m.value("value", Json());
    }

    static inline std::unique_ptr<SceneWorldTestBundle> bundle;
    static inline std::unique_ptr<SceneWorldNativeAssets> assets;
    static inline std::unique_ptr<SceneWorldPageHost> host;
    static inline Json island;
    static inline Json identity;
    static inline bool opened = false;
};

TEST_F(SceneWorldPage, InitialisesOnceAndDrawsTheSampleIsland)
{
    ASSERT_TRUE(opened) << host->console().join(u'\n').toStdString();
    EXPECT_EQ(host->messagesOfType(QStringLiteral("ready")).size(), 1);

    const Json load = expectReply("load", Json{{"projection", island}, {"catalog", assets->catalog()},
                                               {"screeningRoomIds", Json::array({"screening-room-1"})},
                                               {"assetUrls", assets->assetUrlsJson()}, {"ambient", false}});
    ASSERT_TRUE(load.is_object());
    EXPECT_GT(load["renderCount"].get<int>(), 0);
    EXPECT_EQ(load["assetReadiness"], "ready");
    EXPECT_EQ(load["contextState"], "ready");
    // This machine's GL is a software rasteriser (Mesa's, under Xvfb): the page draws there
    // without multisampling.
    EXPECT_EQ(load["multisampled"], false);
    // Each shader program costs the first frame its link (tens of milliseconds on a software
    // rasteriser): the terrain and the sea floor, the water, every opaque instanced part and
    // route, the see-through parts (a puddle's water), and the shadows' depth.
    EXPECT_EQ(load["programs"], 5) << dumpJson(load);
    // Every model came through the policy with its digest right: the toy landmarks are drawn and
    // nothing fell back to a block.
    EXPECT_EQ(load["actualBuildingVisualRevision"], "toy-landmarks-v2");
    EXPECT_FALSE(load.contains("buildingVisualFallback")) << dumpJson(load);
    EXPECT_EQ(load["instanceCount"].get<int>(), 26 + static_cast<int>(island["systemScenery"].size()));
    EXPECT_TRUE(hasExactKeys(load["actualViewport"], {"width", "height", "devicePixelRatio"}));

    const Json view = expectReply("viewport", viewport());
    EXPECT_EQ(view["actualViewport"], (Json{{"width", kWidth}, {"height", kHeight}, {"devicePixelRatio", 1}}));
    EXPECT_EQ(view["camera"]["azimuth"], 45);
    EXPECT_EQ(view["contextState"], "ready");

    host->pump(400);
    const QString screens = vantrel::test::outputDir(QStringLiteral("screens"));
    const QString shot = screens + QStringLiteral("/sample_island.png");
    ASSERT_TRUE(host->screenshot(shot));
    // A drawn island, not a blank view: many colours, and the middle is not the page's backdrop.
    const QImage image(shot);
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); y += 7) {
        for (int x = 0; x < image.width(); x += 7) {
            colours.insert(image.pixel(x, y));
        }
    }
    EXPECT_GT(colours.size(), 200);
    EXPECT_NE(image.pixelColor(image.width() / 2, image.height() / 2), QColor(0x31, 0x5F, 0x68));

    // Still, the page asks the engine for no frames (so it composites nothing and costs no CPU);
    // a new view asks for one and is drawn.
    ASSERT_TRUE(host->evaluate(QStringLiteral(
        "(window.__frames = 0, window.__raf = window.__raf || window.requestAnimationFrame,"
        " window.requestAnimationFrame = function (f) { window.__frames += 1; return window.__raf.call(window, f); },"
        " true)")));
    const int drawn = expectReply("viewport", viewport())["renderCount"].get<int>();
    host->pump(1000);
    EXPECT_LE(host->evaluate(QStringLiteral("window.__frames"))->get<int>(), 1) << "at most one asked before it was still";
    Json panned = viewport(); // a pan: a view, no camera event
    panned["panX"] = 40.0;
    expectReply("viewport", panned);
    host->pump(300);
    EXPECT_GE(host->evaluate(QStringLiteral("window.__frames"))->get<int>(), 1);
    EXPECT_GT(expectReply("viewport", panned)["renderCount"].get<int>(), drawn) << "the new view is drawn";
    expectReply("viewport", viewport());
    host->pump(300);
}

// Pointer input lands where the page draws things: a tap on the library's projected point names
// the library (by its business id), a hover over open sea names a ground cell.
TEST_F(SceneWorldPage, ATapOnABuildingNamesItAndAHoverNamesTheGround)
{
    ASSERT_TRUE(opened);
    const Json pageViewport{{"width", kWidth}, {"height", kHeight}, {"devicePixelRatio", 1}};
    Json library;
    for (const Json &placement : island["placements"]) {
        if (placement["objectId"] == "library-1") {
            library = placement["transform"]["center"];
        }
    }
    const Json points = expectReply("projectPoints", Json{{"viewport", pageViewport}, {"points", Json::array({
        Json{{"id", "business/library"}, {"x", library["x"]}, {"z", library["z"]}, {"heightOffset", 0.6}},
    })}});
    const Json screen = points["value"][0]["screen"];
    ASSERT_TRUE(screen.is_object()) << dumpJson(points);
    const auto pointer = [&](const char *type, double x, double y) {
        return Json{{"type", type}, {"pointerId", 7}, {"pointerType", "mouse"}, {"x", x}, {"y", y}, {"button", 0},
                    {"buttons", std::string(type) == "down" ? 1 : 0}, {"isPrimary", true}, {"viewport", pageViewport}};
    };
    const double x = screen["x"].get<double>();
    const double y = screen["y"].get<double>();
    EXPECT_EQ(expectReply("input", pointer("down", x, y)), true);
    EXPECT_EQ(expectReply("input", pointer("up", x, y)), true);
    const auto taps = host->messagesOfType(QStringLiteral("event"));
    const auto tap = std::find_if(taps.begin(), taps.end(), [](const Json &m) { return m["event"]["type"] == "tap"; });
    ASSERT_NE(tap, taps.end());
    EXPECT_EQ((*tap)["event"]["target"], (Json{{"kind", "LIBRARY"}, {"objectId", "bld_library"}}));
    EXPECT_EQ((*tap)["event"]["pointerKind"], "mouse");
    EXPECT_EQ((*tap)["identity"], identity);
    EXPECT_TRUE((*tap)["diagnostics"].is_object());

    EXPECT_EQ(expectReply("input", pointer("hover", 20.0, 20.0)), true);
    const auto events = host->messagesOfType(QStringLiteral("event"));
    const Json &hover = events.back();
    EXPECT_EQ(hover["event"]["type"], "hover");
    EXPECT_TRUE(hover["event"]["target"].is_null() || hasExactKeys(hover["event"]["target"], {"x", "z"})) << dumpJson(hover);
}

// What the page itself can request (as it loads its models, by XMLHttpRequest) is what the policy serves: a shipped script and a model come
// back, and every other path of the origin (a query, an encoded climb out, a file that is not
// shipped, a model that is not in the catalog) and every other origin are refused.
TEST_F(SceneWorldPage, ThePageReachesOnlyWhatThePolicyServes)
{
    ASSERT_TRUE(opened);
    const QString model = assets->assetUrls().front().second;
    const struct {
        QString url;
        const char *expected;
    } rows[] = {
        {QStringLiteral("/renderer.js"), "ok"},
        {model, "ok"},
        {QStringLiteral("/renderer.js?v=2"), "refused"},
        {QStringLiteral("/%2e%2e/%2e%2e/etc/passwd"), "refused"},
        {QStringLiteral("/index.html"), "refused"},
        {QStringLiteral("/assets/assets/scene_world_v2/generated/glb/not_shipped.v2.glb"), "refused"},
        {QStringLiteral("vantrel-scene://elsewhere.vantrel.invalid/renderer.js"), "refused"},
        {QStringLiteral("https://example.com/"), "refused"},
    };
    Json urls = Json::array();
    for (const auto &row : rows) {
        urls.push_back(row.url.toStdString());
    }
    ASSERT_TRUE(host->evaluate(QStringLiteral(
        "(window.__fetched = null, Promise.all(%1.map(function (url) {"
        "  return new Promise(function (done) {"
        "    var xhr = new XMLHttpRequest();"
        "    xhr.onload = function () { done(xhr.status === 200 || xhr.status === 0 ? 'ok' : 'status ' + xhr.status); };"
        "    xhr.onerror = function () { done('refused'); };"
        "    try { xhr.open('GET', url); xhr.send(); } catch (e) { done('refused'); }"
        "  });"
        "})).then(function (results) { window.__fetched = results; }), true)").arg(QString::fromStdString(dumpJson(urls)))));
    std::optional<Json> fetched;
    for (int waited = 0; waited < 10000; waited += 50) {
        fetched = host->evaluate(QStringLiteral("window.__fetched"));
        if (fetched && fetched->is_array()) {
            break;
        }
        host->pump(50);
    }
    ASSERT_TRUE(fetched && fetched->is_array() && fetched->size() == std::size(rows));
    for (size_t i = 0; i < std::size(rows); ++i) {
        EXPECT_EQ((*fetched)[i], rows[i].expected) << rows[i].url.toStdString();
    }
}

TEST_F(SceneWorldPage, EveryCommandIsAnsweredOnceWithItsShape)
{
    ASSERT_TRUE(opened);
    const Json pageViewport{{"width", kWidth}, {"height", kHeight}, {"devicePixelRatio", 1}};

    const Json capability = expectReply("authoringCapabilities", Json::object());
    EXPECT_EQ(capability["protocolVersion"], 1);
    EXPECT_EQ(capability["rendererSha256"], sceneWorldExpectedRendererSha256());
    EXPECT_EQ(capability["compilerSha256"], sceneWorldExpectedCompilerSha256());
    for (const char *flag : {"switchProjection", "cancelProjection", "releaseReceipts", "retryTerrainPreview"}) {
        EXPECT_EQ(capability[flag], true) << flag;
    }

    // A turn and a zoom are drawn, then told as one camera event; the camera goes back after.
    Json turned = viewport();
    turned["azimuth"] = 135;
    turned["zoom"] = 2.0;
    const Json turnedView = expectReply("viewport", turned);
    EXPECT_EQ(turnedView["camera"]["azimuth"], 135);
    EXPECT_EQ(turnedView["camera"]["zoom"], 2.0);
    const auto cameraEvents = [] {
        QList<Json> out;
        for (const Json &m : host->messagesOfType(QStringLiteral("event"))) {
            if (m["event"]["type"] == "camera") {
                out.append(m["event"]);
            }
        }
        return out;
    };
    for (int waited = 0; waited < 5000 && cameraEvents().isEmpty(); waited += 50) {
        host->pump(50);
    }
    ASSERT_EQ(cameraEvents().size(), 1);
    EXPECT_EQ(cameraEvents().front(), (Json{{"type", "camera"}, {"azimuth", 135}, {"zoom", 2.0}}));
    expectReply("viewport", viewport());

    EXPECT_EQ(expectReply("cancelInput", Json::object()), true);
    EXPECT_EQ(expectReply("input", Json{{"type", "hover"}, {"pointerId", 1}, {"pointerType", "mouse"}, {"x", 500.0},
                                        {"y", 350.0}, {"button", 0}, {"buttons", 0}, {"isPrimary", true},
                                        {"viewport", pageViewport}}),
              true);

    const Json pick = expectReply("raycast", Json{{"x", 0.0}, {"y", 0.0}, {"viewport", pageViewport}});
    EXPECT_EQ(pick["actualViewport"], pageViewport);
    EXPECT_TRUE(hasExactKeys(pick["value"], {"x", "z"}) || hasExactKeys(pick["value"], {"kind", "objectId"})) << dumpJson(pick);

    const Json points = expectReply("projectPoints", Json{{"viewport", pageViewport}, {"points", Json::array({
        Json{{"id", "business/0"}, {"x", 32.0}, {"z", 32.0}, {"heightOffset", 0.0}},
        Json{{"id", "edit/current"}, {"x", 64.0}, {"z", 0.0}, {"heightOffset", 0.0}},
    })}});
    EXPECT_EQ(points["actualViewport"], pageViewport);
    ASSERT_EQ(points["value"].size(), 2u);
    for (const Json &point : points["value"]) {
        EXPECT_TRUE(hasExactKeys(point, {"id", "visible", "world", "screen"})) << dumpJson(point);
    }
    EXPECT_EQ(points["value"][0]["world"]["x"], 32.0);
    EXPECT_EQ(points["value"][0]["visible"], true);

    // Exact previews: a house on open grass fits; one out at sea does not; an old input is stale.
    const Json scope{{"islandId", identity["islandId"]}, {"planRevision", identity["planRevision"]},
                     {"contentHash", identity["contentHash"]}, {"ownerRevision", 1}, {"surfaceGeneration", 1}};
    const auto housePreview = [&](int sequence, double x, double z) {
        return Json{{"scope", scope}, {"inputSequence", sequence},
                    {"preview", Json{{"mode", "new"}, {"objectKind", "HOUSE"},
                                     {"transform", Json{{"center", Json{{"x", x}, {"z", z}}}, {"rotationDegrees", 180.0},
                                                        {"scale", Json{{"x", 1.0}, {"y", 1.0}, {"z", 1.0}}},
                                                        {"skinKey", "building/HOUSE"}, {"drawLayer", 0}}}}}};
    };
    const Json ready = expectReply("preview", housePreview(1, 48.0, 20.0));
    EXPECT_TRUE(hasExactKeys(ready, {"scope", "inputSequence", "state", "reason", "geometry"}));
    EXPECT_EQ(ready["state"], "READY") << dumpJson(ready);
    EXPECT_EQ(ready["geometry"], (Json{{"x", 46}, {"z", 18}, {"width", 4}, {"depth", 4}, {"elevation", ready["geometry"]["elevation"]}}));
    EXPECT_EQ(ready["scope"], scope);
    const Json atSea = expectReply("preview", housePreview(2, 3.0, 3.0));
    EXPECT_EQ(atSea["state"], "REJECTED");
    EXPECT_EQ(atSea["reason"], "INVALID_GEOMETRY");
    EXPECT_EQ(atSea["geometry"], nullptr);
    EXPECT_EQ(expectReply("preview", housePreview(2, 48.0, 20.0))["state"], "STALE");
    const Json cancelled = expectReply("cancelPreview", Json{{"scope", scope}, {"inputSequence", 3}});
    EXPECT_EQ(cancelled["state"], "CANCELLED");
    EXPECT_EQ(cancelled["geometry"], nullptr);

    // World editing: a raise stroke, a move, the export, undo and discard.
    EXPECT_EQ(expectReply("editing", Json{{"active", true}}), true);
    EXPECT_EQ(expectReply("beginStroke", Json{{"tool", "raise"}, {"radius", 0}, {"steps", 1}}), true);
    EXPECT_EQ(expectReply("updateStroke", Json{{"x", 40}, {"z", 33}}), true);
    EXPECT_EQ(expectReply("endStroke", Json::object()), true);
    EXPECT_EQ(expectReply("move", Json{{"objectId", "flowers-2"}, {"x", 52}, {"z", 38}, {"facing", "NORTH"}}), true);
    EXPECT_EQ(expectReply("move", Json{{"objectId", "flowers-2"}, {"x", 2}, {"z", 2}, {"facing", "NORTH"}}), false)
        << "nothing moves into the sea";
    const Json exported = expectReply("export", Json::object());
    EXPECT_TRUE(hasExactKeys(exported, {"schemaVersion", "islandId", "planRevision", "contentHash", "ownerRevision",
                                        "surfaceGeneration", "valid", "operations"}));
    EXPECT_EQ(exported["valid"], true);
    EXPECT_EQ(exported["operations"], (Json::array({
        Json{{"op", "terrain.raise"}, {"chunkX", 2}, {"chunkZ", 2}, {"cellX", 8}, {"cellZ", 1}, {"radius", 0}, {"steps", 1}},
        Json{{"op", "placement.move"}, {"objectId", "flowers-2"}, {"x", 52}, {"z", 38}, {"facing", "NORTH"}},
    })));
    EXPECT_EQ(exported["planRevision"], identity["planRevision"]);
    const auto previewEvents = host->messagesOfType(QStringLiteral("event"));
    EXPECT_TRUE(std::any_of(previewEvents.begin(), previewEvents.end(), [](const Json &m) {
        return m["event"]["type"] == "preview" && m["event"]["operationCount"] == 2 && m["event"]["valid"] == true;
    }));
    EXPECT_EQ(expectReply("undo", Json::object()), true);
    EXPECT_EQ(expectReply("export", Json::object())["operations"].size(), 1u);
    EXPECT_EQ(expectReply("retryTerrainPreview", Json::object()), true);
    EXPECT_EQ(expectReply("discard", Json::object()), true);
    EXPECT_EQ(expectReply("export", Json::object())["valid"], false);
    EXPECT_EQ(expectReply("acknowledge", Json{{"planRevision", 13}, {"contentHash", identity["contentHash"]}}), true);
    EXPECT_EQ(expectReply("editing", Json{{"active", false}}), true);

    // A candidate in place of the current projection, then back.
    Json candidate = island;
    candidate["planRevision"] = 99;
    candidate["contentHash"] = std::string(64, 'c');
    candidate["environment"]["timeOfDay"] = "DUSK";
    const Json swap = expectReply("switchProjection", Json{{"projection", candidate}, {"screeningRoomIds", Json::array()},
                                                          {"mode", "candidate"}, {"generation", 1}});
    EXPECT_EQ(swap, (Json{{"generation", 1}, {"mode", "candidate"}, {"contentHash", std::string(64, 'c')},
                          {"surfaceContentHash", nullptr}, {"swapped", true}, {"previousResourcesReleased", true}}));
    EXPECT_EQ(expectReply("switchProjection", Json{{"projection", candidate}, {"screeningRoomIds", Json::array()},
                                                  {"mode", "candidate"}, {"generation", 1}})["swapped"],
              false)
        << "a generation not above the last is not swapped";
    EXPECT_EQ(expectReply("cancelProjection", Json{{"generation", 2}}),
              (Json{{"generation", 2}, {"canceled", true}, {"resourcesReleased", true}, {"cleanupFailed", false}}));

    // A newer island version published into the page.
    Json newer = island;
    newer["planRevision"] = 14;
    newer["contentHash"] = std::string(64, 'e');
    const Json target = identityFor(newer, 5);
    const Json publication = expectReply("publication", Json{{"projection", newer}, {"screeningRoomIds", Json::array({"screening-room-1"})},
                                                             {"target", target}, {"publicationId", "1:40"}});
    EXPECT_EQ(publication, (Json{{"publicationId", "1:40"}, {"target", target}, {"disposition", "committed"},
                                 {"resourcesReleased", true}, {"previousResourcesReleased", true}}));
    EXPECT_EQ(expectReply("reconcilePublication", Json{{"target", target}, {"publicationId", "1:40"}}, target), publication);
    EXPECT_EQ(expectReply("cancelPublication", Json{{"target", target}, {"publicationId", "1:40"}}, target), publication)
        << "the first final answer stands";

    // A command the page does not know is refused, still with exactly one reply.
    const auto unknown = host->command(QStringLiteral("teleport"), target, Json::object());
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->message["ok"], false);

    EXPECT_EQ(expectReply("release", Json::object(), target), (Json{{"detached", true}, {"resourcesReleased", true}}));

    // Exactly one reply per command, and every event carried the identity the page showed then.
    host->pump(300);
    QHash<int, int> replies;
    for (const Json &message : host->messagesOfType(QStringLiteral("reply"))) {
        ++replies[message["id"].get<int>()];
    }
    for (auto it = replies.cbegin(); it != replies.cend(); ++it) {
        EXPECT_EQ(it.value(), 1) << "command " << it.key();
    }
    for (const Json &event : host->messagesOfType(QStringLiteral("event"))) {
        EXPECT_TRUE(event["identity"] == identity || event["identity"] == target) << dumpJson(event).substr(0, 300);
        EXPECT_EQ(event["birth"], "birth-7f3a");
    }
}

} // namespace

int main(int argc, char **argv)
{
    prepareSceneWorldWebEngine();
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

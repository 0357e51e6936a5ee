// The scene-world surface on the real web engine (Qt WebEngine under a private Xvfb display) with
// the shipped page and the sample island: it prepares a private profile, creates the view, waits
// for "ready", loads, and reports ready only on first content; viewports go out one at a time;
// a killed render process ends the session in exactly one code; a release is confirmed by the
// native host and leaves no profile folder behind; the first surface takes a page started ahead.

#include "features/island_scene_model/runtime/assets/scene_world_asset_source.h"
#include "features/island_scene/scene_world/assets/scene_world_native_assets.h"
#include "features/island_scene/scene_world/host/scene_world_native_session.h"
#include "features/island_scene/scene_world/presentation/scene_world_surface.h"
#include "features/island_scene/scene_world/web/qt_scene_world_web_host.h"
#include "base/async/outcome.h"
#include "base/async/qt_scheduler.h"
#include "shared/json/json.h"
#include "shared/json/json_parse.h"
#include "support/async_wait.h"
#include "support/test_paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QScreen>
#include <QSet>

#include <gtest/gtest.h>

namespace {

// Reads the fixture island from the folder beside the asset root, which is why the path goes up
// one level first. A file that cannot be opened gives null, and SetUp's assertion then stops the
// test before a surface is made.
std::shared_ptr<const Json> sampleIsland()
{
    QDir root(locateSceneWorldAssetRoot());
    root.cdUp();
    QFile file(root.filePath(QStringLiteral("scene_world_fixtures/sample_island.json")));
    if (!file.open(QIODevice::ReadOnly)) {
        return nullptr;
    }
    const QByteArray text = file.readAll();
    return std::make_shared<const Json>(parseJson(std::string_view(text.constData(), static_cast<size_t>(text.size()))));
}

// What the callbacks of one mounted surface have reported so far. mount() captures it by
// reference, so it has to stay in place for as long as that surface or its session can still call
// back. The failures are a list, not a flag, so that a second code for the same session would be
// seen.
struct Reports {
    std::vector<QString> failures;
    std::optional<SceneWorldDiagnostics> ready;
    std::shared_ptr<SceneWorldNativeSession> session;
};

class SceneWorldSurfaceEngine : public ::testing::Test {
protected:
    void SetUp() override
    {
        island = sampleIsland();
        ASSERT_TRUE(island);
        host = std::make_shared<QtSceneWorldWebHost>();
        auto webHost = host;
        // The lambda captures the host itself and not the fixture. A coroutine lambda reads its
        // captures from the closure object, so some copy of loadAssets must stay alive until the
        // task it returned has ended.
        loadAssets = [webHost]() -> QCoro::Task<SceneWorldNativeAssets> {
            auto source = std::make_shared<DirectorySceneWorldAssetSource>(locateSceneWorldAssetRoot());
            SceneWorldNativeAssets assets = co_await SceneWorldNativeAssets::load(source);
            // The policy reaches the host before the assets are returned, so whoever awaits this
            // task can count on the host having it. The warm-up tests depend on this step: one
            // runs it before the page starts, the other only through the surface.
            webHost->setResourcePolicy(assets.policy());
            co_return assets;
        };
    }

    // Builds and shows a surface whose callbacks write into the given reports. The generation
    // number fills both the owner revision and the surface generation, so two surfaces on one host
    // get different numbers, as 4 and 5 do below. The surface has no parent: the caller deletes
    // it, after its session has been disposed.
    SceneWorldSurface *mount(Reports &reports, std::int64_t generation)
    {
        SceneWorldSurfaceConfig config;
        config.islandId = QStringLiteral("island-sample");
        config.actorId = QStringLiteral("user-demo");
        config.sceneVersion = 4;
        config.ownerRevision = generation;
        config.surfaceGeneration = generation;
        config.projection = island;
        // The revision and the hash are read from the same fixture as the projection, so the three
        // agree even when the sample island is changed.
        config.planRevision = (*island)["planRevision"].get<std::int64_t>();
        config.contentHash = QString::fromStdString((*island)["contentHash"].get<std::string>());
        config.onReady = [&reports](const SceneWorldDiagnostics &d) { reports.ready = d; };
        config.onFailure = [&reports](const QString &code) { reports.failures.push_back(code); };
        config.onController = [&reports](const std::shared_ptr<SceneWorldNativeSession> &s) { reports.session = s; };
        auto *surface = new SceneWorldSurface(std::move(config), {&scheduler, host, loadAssets});
        surface->resize(960, 640);
        surface->show();
        return surface;
    }

    // The surface receives the address of this member, so it must be deleted before the fixture
    // goes. Declared first, the scheduler is also destroyed last, after the host and the asset
    // loader.
    async::QtScheduler scheduler;
    std::shared_ptr<const Json> island;
    std::shared_ptr<QtSceneWorldWebHost> host;
    std::function<QCoro::Task<SceneWorldNativeAssets>()> loadAssets;
};

TEST_F(SceneWorldSurfaceEngine, AttachesOnFirstContentAndReleasesInAConfirmedOrder)
{
    Reports reports;
    SceneWorldSurface *surface = mount(reports, 1);
    ASSERT_TRUE(reports.session) << "the session is handed over at start";
    // The wait ends on a failure as well as on success. A broken load therefore shows its code in
    // the next assertion at once, where a wait for readiness alone would run out its 60 seconds
    // and say nothing of the cause.
    ASSERT_TRUE(vantrel::test::waitUntil([&] { return reports.ready || !reports.failures.empty(); }, 60000));
    ASSERT_TRUE(reports.failures.empty()) << reports.failures.front().toStdString();
    const SceneWorldDiagnostics &ready = *reports.ready;
    EXPECT_GT(ready.renderCount, 0);
    EXPECT_EQ(ready.assetReadiness, QStringLiteral("ready"));
    EXPECT_EQ(ready.contextState, QStringLiteral("ready"));
    ASSERT_TRUE(ready.loadRequest);
    EXPECT_EQ(ready.loadRequest->operation, SceneWorldHostOperation::load);
    EXPECT_TRUE(ready.loadRequest->identity.matches(reports.session->identity()));
    EXPECT_TRUE(reports.session->isAttached());

    // The viewport of the layout went out after first content; more sizes coalesce.
    ASSERT_TRUE(vantrel::test::waitUntil([&] { return reports.session->viewportCommandsSent() >= 1
                                                      && reports.session->coordinatesStable(); }, 10000));
    // The count is taken once the first viewport has settled, so the difference below holds only
    // what the four resizes caused. They follow each other without a return to the event loop,
    // which gives the session sizes to merge.
    const int sent = reports.session->viewportCommandsSent();
    for (int width : {900, 910, 920, 930}) {
        surface->resize(width, 640);
    }
    ASSERT_TRUE(vantrel::test::waitUntil([&] { return reports.session->coordinatesStable(); }, 10000));
    // One in flight and of those waiting only the latest (the page's own report of its size may
    // ask for one more).
    EXPECT_LE(reports.session->viewportCommandsSent() - sent, 3);
    // Merging may drop the sizes in between but not the last one: of 900, 910, 920 and 930 the
    // page must end at 930.
    EXPECT_EQ(reports.session->diagnosticsMap()["actualViewport"]["width"], 930);
    // A condition that is never true makes this a plain pause of 500 ms in which events still run,
    // giving the page time to paint its last size before the screen is grabbed.
    vantrel::test::waitUntil([] { return false; }, 500);
    const QString shot = vantrel::test::outputDir(QStringLiteral("screens")) + QStringLiteral("/surface_sample_island.png");
    ASSERT_TRUE(surface->screen()->grabWindow(surface->winId()).save(shot));
    QSet<QRgb> colours;
    const QImage image(shot);
    // Every ninth pixel in both directions is enough to tell a drawn scene from a mostly flat
    // picture. At one pixel per unit, 930 by 640 gives 104 columns and 72 rows, so 7488 samples,
    // of which more than 150 must differ in colour.
    for (int y = 0; y < image.height(); y += 9) {
        for (int x = 0; x < image.width(); x += 9) {
            colours.insert(image.pixel(x, y));
        }
    }
    EXPECT_GT(colours.size(), 150) << "the island is drawn, not the placeholder";

    // The path is copied out while the page is alive, because the check that the folder is gone
    // needs it after the release.
    const std::optional<QString> profile = surface->state()->profileDirectory();
    ASSERT_TRUE(profile);
    EXPECT_TRUE(QFileInfo(*profile).isDir());
    EXPECT_TRUE(QFileInfo(*profile).fileName().startsWith(QStringLiteral("vantrel-scene-")));
    const std::optional<SceneWorldDisposeReceipt> receipt = vantrel::test::awaitResult(reports.session->disposeSurface(), 20000);
    EXPECT_TRUE(receipt->confirmed());
    ASSERT_TRUE(receipt->request);
    EXPECT_EQ(receipt->request->operation, SceneWorldHostOperation::release);
    EXPECT_FALSE(QFileInfo::exists(*profile)) << "the private profile goes with the release";
    EXPECT_EQ(host->liveViews(), 0);
    EXPECT_EQ(surface->webView(), nullptr) << "the placeholder replaces the released page";
    // A second release answers the confirmed one again.
    const std::optional<SceneWorldDisposeReceipt> again = vantrel::test::awaitResult(reports.session->disposeSurface(), 5000);
    // An equal request shows that the second call repeated the earlier answer and did not start
    // another release.
    EXPECT_EQ(again->request, receipt->request);
    EXPECT_TRUE(reports.failures.empty());
    delete surface;
}

TEST_F(SceneWorldSurfaceEngine, AKilledRenderProcessEndsTheSessionInOneCode)
{
    Reports reports;
    SceneWorldSurface *surface = mount(reports, 2);
    ASSERT_TRUE(vantrel::test::waitUntil([&] { return reports.ready || !reports.failures.empty(); }, 60000));
    ASSERT_TRUE(reports.ready);
    // Read before the kill, since the failure starts a release by itself and the folder's name is
    // needed to see it disappear.
    const std::optional<QString> profile = surface->state()->profileDirectory();
    host->killRenderProcess(surface->state()->keepAliveId());
    ASSERT_TRUE(vantrel::test::waitUntil([&] { return !reports.failures.empty(); }, 10000));
    // The first code has arrived by now. The extra 800 ms leave room for a late second one,
    // without which the count of one would prove little.
    vantrel::test::waitUntil([] { return false; }, 800);
    ASSERT_EQ(reports.failures.size(), 1u) << "one code per session";
    EXPECT_EQ(reports.failures.front(), QStringLiteral("SCENE_NATIVE_PROCESS_EXITED"));
    EXPECT_TRUE(reports.session->isFailed());
    EXPECT_EQ(reports.session->diagnostics()->contextState, QStringLiteral("unavailable"));
    // The failure started the release; it completes and takes the profile folder.
    ASSERT_TRUE(vantrel::test::waitUntil([&] { return profile && !QFileInfo::exists(*profile); }, 20000));
    // The test has not asked for a release until here, so the folder went through the failure
    // alone. Asking now must still give a confirmed receipt.
    const std::optional<SceneWorldDisposeReceipt> receipt = vantrel::test::awaitResult(reports.session->disposeSurface(), 10000);
    EXPECT_TRUE(receipt->confirmed());
    delete surface;
}

TEST_F(SceneWorldSurfaceEngine, AnEvaluationInFlightEndsWhenItsPageGoes)
{
    Reports reports;
    SceneWorldSurface *surface = mount(reports, 3);
    ASSERT_TRUE(vantrel::test::waitUntil([&] { return reports.ready || !reports.failures.empty(); }, 60000));
    ASSERT_TRUE(reports.ready);
    const QString keepAlive = surface->state()->keepAliveId();
    // The script keeps the render process busy, so its answer cannot come before the process goes.
    bool ended = false;
    // The coroutine lambda has no captures: the host and the id are passed by value and live in
    // the coroutine's own frame, which outlasts the temporary closure. Only the flag is a
    // reference, to a local of the test. The result of the evaluation is dropped, as the test asks
    // only whether the wait ends.
    auto evaluation = [](std::shared_ptr<QtSceneWorldWebHost> host, QString id, bool &ended) -> QCoro::Task<void> {
        // The loop runs for 5000 ms, longer than the 3000 ms allowed for the flag after the
        // release. If the release returns after 500 ms, the wait is over at 3500 ms, while the
        // script would still be busy, so its normal answer cannot pass for the early end.
        co_await async::attempt(host->evaluate(id, QStringLiteral("{ const end = Date.now() + 5000; while (Date.now() < end) {} }")));
        ended = true;
    }(host, keepAlive, ended);
    // The page goes as a release takes it, while the script runs.
    host->setViewShown(keepAlive, false);
    // The release names both the view and its owner token. The token is asked from the host while
    // the view still exists, so the request has to be built before the release begins.
    const Json release{{"keepAliveId", keepAlive.toStdString()},
                       {"sceneOwnerToken", host->viewOwnerToken(keepAlive).toStdString()}};
    const Json released = vantrel::test::awaitResult(host->releaseSceneHost(release), 10000);
    EXPECT_EQ(released["controllerClosed"], true);
    EXPECT_EQ(host->liveViews(), 0);
    EXPECT_TRUE(vantrel::test::waitUntil([&] { return ended; }, 3000))
        << "the wait for an answer the gone page will never give ends with the page";
    // The surface's own release still completes (environment and profile).
    vantrel::test::awaitResult(reports.session->disposeSurface(), 20000);
    delete surface;
}

// The page started ahead of the first surface (while the client starts) is the one that surface
// takes: its private folder and its page, loaded once, reach first content; the next surface
// makes its own.
TEST_F(SceneWorldSurfaceEngine, TheFirstSurfaceTakesThePageStartedAheadOfIt)
{
    // Loading the assets here puts the policy on the host first, so the warm page can be served
    // without waiting for a surface. The next test leaves this step out on purpose.
    vantrel::test::awaitResult(loadAssets(), 20000);
    host->warmUp(QStringLiteral("vantrel-scene://scene.vantrel.invalid/"));
    ASSERT_EQ(host->liveViews(), 1) << "the page is made now, before any surface";
    vantrel::test::waitUntil([] { return false; }, 1500); // it loads meanwhile
    // The folders are listed before the surface is mounted. A folder the surface made for itself
    // would be missing from the list, so finding its profile there shows that it took over one
    // that already existed.
    QStringList folders;
    for (const QFileInfo &entry : QDir::temp().entryInfoList({QStringLiteral("vantrel-scene-*")}, QDir::Dirs)) {
        folders.append(entry.absoluteFilePath());
    }
    Reports reports;
    SceneWorldSurface *surface = mount(reports, 4);
    ASSERT_TRUE(vantrel::test::waitUntil([&] { return reports.ready || !reports.failures.empty(); }, 60000));
    ASSERT_TRUE(reports.failures.empty()) << reports.failures.front().toStdString();
    EXPECT_EQ(host->liveViews(), 1) << "no second page";
    const std::optional<QString> profile = surface->state()->profileDirectory();
    ASSERT_TRUE(profile);
    EXPECT_TRUE(folders.contains(*profile)) << "the warm folder is the surface's: " << profile->toStdString();
    EXPECT_GT(reports.ready->renderCount, 0);

    Reports second;
    // The warm page is already taken, so this surface has to make a page and a folder of its own:
    // the count goes from 1 to 2 and the two profile paths differ.
    SceneWorldSurface *next = mount(second, 5);
    ASSERT_TRUE(vantrel::test::waitUntil([&] { return second.ready || !second.failures.empty(); }, 60000));
    EXPECT_TRUE(second.failures.empty());
    EXPECT_EQ(host->liveViews(), 2);
    EXPECT_NE(next->state()->profileDirectory(), profile);
    vantrel::test::awaitResult(second.session->disposeSurface(), 20000);
    vantrel::test::awaitResult(reports.session->disposeSurface(), 20000);
    EXPECT_FALSE(QFileInfo::exists(*profile));
    delete next;
    delete surface;
}

// The client starts the page before the packaged assets are verified: the engine's request for its
// document waits for their policy, and the first surface, whose assets bring it, takes that page.
TEST_F(SceneWorldSurfaceEngine, APageStartedBeforeThePolicyIsServedOnceItComes)
{
    // Nothing has loaded the assets yet, so the host has no policy and must hold the document's
    // request. Mounting the surface later runs loadAssets, which sets the policy, and the held
    // count falls from 1 to 0.
    host->warmUp(QStringLiteral("vantrel-scene://scene.vantrel.invalid/"));
    ASSERT_EQ(host->liveViews(), 1) << "the page is made without the policy";
    ASSERT_TRUE(vantrel::test::waitUntil([&] { return host->heldRequests() == 1; }, 20000))
        << "the document's request waits for the policy";
    Reports reports;
    SceneWorldSurface *surface = mount(reports, 4);
    ASSERT_TRUE(vantrel::test::waitUntil([&] { return reports.ready || !reports.failures.empty(); }, 60000));
    ASSERT_TRUE(reports.failures.empty()) << reports.failures.front().toStdString();
    EXPECT_EQ(host->liveViews(), 1) << "no second page";
    EXPECT_EQ(host->heldRequests(), 0);
    EXPECT_GT(reports.ready->renderCount, 0);
    vantrel::test::awaitResult(reports.session->disposeSurface(), 20000);
    delete surface;
}

// Stands outside the fixture because the fixture's asset loader keeps a second shared pointer to
// the host. Here the test holds the only lasting one, so the reset really destroys the host.
TEST(SceneWorldWebHostRelease, AReleaseWaitingForItsPageEndsWhenTheHostGoesFirst)
{
    auto host = std::make_shared<QtSceneWorldWebHost>();
    const QString keepAlive = QStringLiteral("release-before-host");
    // The host is driven by hand, without a surface: first the environment with its profile
    // folder, then the owner reservation, then the view whose token the release needs.
    vantrel::test::awaitResult(host->createEnvironment(keepAlive, host->createProfileDirectory()), 10000);
    (void)host->reserveNativeSceneOwner(keepAlive);
    const NativeSceneCreationOutcome created = vantrel::test::awaitResult(host->createView(keepAlive, {}), 10000);
    ASSERT_EQ(created.status, NativeSceneCreationStatus::initialized);
    const Json release{{"keepAliveId", keepAlive.toStdString()},
                       {"sceneOwnerToken", host->viewOwnerToken(keepAlive).toStdString()}};
    bool ended = false;
    // The host comes in as a raw pointer, since a shared one in the suspended coroutine would keep
    // it alive through the reset. After the wait the coroutine touches only the flag, never the
    // host.
    auto releasing = [](QtSceneWorldWebHost *host, Json request, bool &ended) -> QCoro::Task<void> {
        auto released = host->releaseSceneHost(std::move(request));
        (void)co_await async::attempt(std::move(released));
        ended = true;
    }(host.get(), release, ended);
    // The coroutine has run up to its first suspension, and no event loop has turned since, so the
    // deferred deletion cannot have happened yet. This proves that the release is still pending
    // when the host goes.
    ASSERT_FALSE(ended) << "the release waits for the page's deferred deletion";
    host.reset();
    EXPECT_TRUE(vantrel::test::waitUntil([&] { return ended; }, 5000))
        << "the page is deleted without its host, and the release hears of it";
}

} // namespace

// The whole client shows the sample island in the native scene world when the surface policy
// selects it (the test gives the policy a platform that hosts it; on this platform the client
// itself keeps the game): the island home's shell mounts the scene-world surface, the renderer
// page loads the island's projection from the local service and draws it, and the render-surface
// lease is marked attached on first content. Going to the background releases the page in a
// confirmed order (no profile folder left) and coming back mounts a new generation; without the
// selection the same island is the game. Run under a private Xvfb display (WebGL needs its GL).

#include "features/island_home/presentation/island_home_page.h"
#include "features/island_scene/game/surface/island_render_surface_coordinator.h"
#include "features/island_scene/providers/island_scene_controller_provider.h"
#include "features/island_scene/presentation/shell/island_scene_shell.h"
#include "features/island_scene/presentation/shell/island_scene_world_views.h"
#include "features/scene_world/assets/scene_world_asset_source.h"
#include "features/scene_world/host/scene_world_native_session.h"
#include "features/scene_world/host/scene_world_publication.h"
#include "features/scene_world/host/scene_world_retirement_queue.h"
#include "features/scene_world/presentation/scene_world_surface.h"
#include "features/scene_world/web/qt_scene_world_web_host.h"
#include "support/app_service_fixture.h"
#include "support/async_wait.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocale>

#include <gtest/gtest.h>

namespace {

constexpr const char *kIsland = "isl_tinglan_0001";

nlohmann::json sampleProjection()
{
    QDir root(locateSceneWorldAssetRoot());
    root.cdUp();
    QFile file(root.filePath(QStringLiteral("scene_world_fixtures/sample_island.json")));
    if (!file.open(QIODevice::ReadOnly)) {
        throw std::runtime_error("missing sample island fixture");
    }
    return nlohmann::json::parse(file.readAll().toStdString());
}

long residentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) {
            return line.mid(6).trimmed().split(' ').front().toLong();
        }
    }
    return -1;
}

QStringList profileFolders()
{
    return QDir(QDir::tempPath()).entryList({QStringLiteral("vantrel-scene-*")}, QDir::Dirs | QDir::NoDotAndDotDot);
}

class SceneWorldAppTest : public vantrel::test::AppServiceTest {
protected:
    void SetUp() override
    {
        AppServiceTest::SetUp();
        before = profileFolders();
        service().control("POST", QStringLiteral("/__control/islands/%1/scene-world").arg(QLatin1String(kIsland)),
                          nlohmann::json{{"projection", sampleProjection()}});
    }
    void TearDown() override
    {
        AppServiceTest::TearDown();
        service().control("POST", QStringLiteral("/__control/islands/%1/scene-world").arg(QLatin1String(kIsland)),
                          nlohmann::json{{"projection", nullptr}});
    }

    void selectSceneWorld()
    {
        extras.overrides.push_back(islandSceneWorldPlatformProvider.overrideWith(
            [](providers::Ref &) { return SceneWorldTargetPlatform::windows; }));
    }

    IslandSceneShell *shell()
    {
        IslandSceneShell *found = nullptr;
        vantrel::test::waitUntil([&] {
            for (IslandSceneShell *s : window->findChildren<IslandSceneShell *>()) {
                if (s->isVisible()) {
                    found = s;
                }
            }
            return found != nullptr;
        }, 15000);
        return found;
    }

    // Signs in, opens the island and waits for the scene world's first content; none when the
    // island home or the scene world did not come up (the failure is recorded).
    IslandSceneShell *startWithSceneWorld()
    {
        startAs(vantrel::test::LocalService::sampleToken);
        if (!readyHome(QString::fromLatin1(kIsland))) {
            ADD_FAILURE() << "no island home";
            return nullptr;
        }
        IslandSceneShell *view = shell();
        if (!view) {
            ADD_FAILURE() << "no scene shell";
            return nullptr;
        }
        IslandSceneShellSession &session = view->session();
        const bool settled = vantrel::test::waitUntil([&] { return session.isSceneWorldReady() || session.sceneWorldFailureCode(); }, 60000);
        if (!settled || session.sceneWorldFailureCode()) {
            ADD_FAILURE() << "scene world not ready: " << session.sceneWorldFailureCode().value_or(QString()).toStdString();
            return nullptr;
        }
        return view;
    }

    QStringList before;
};

TEST_F(SceneWorldAppTest, TheSampleIslandIsShownInTheSceneWorldAndReleasedInTheBackground)
{
    selectSceneWorld();
    QElapsedTimer clock;
    clock.start();
    IslandSceneShell *view = startWithSceneWorld();
    ASSERT_NE(view, nullptr);
    IslandSceneShellSession &session = view->session();
    const qint64 firstContentMs = clock.elapsed();
    EXPECT_TRUE(session.isSceneWorldMounted());
    EXPECT_FALSE(session.isGameMounted()) << "the scene world, not the game";
    EXPECT_EQ(session.coordinator()->phase(), IslandRenderSurfacePhase::attached) << "the lease is attached on first content";
    auto *surface = qobject_cast<SceneWorldSurface *>(view->sceneWorldWidget());
    ASSERT_NE(surface, nullptr);
    ASSERT_NE(surface->webView(), nullptr);
    const std::shared_ptr<SceneWorldNativeSession> page = session.liveSceneWorld();
    ASSERT_TRUE(page);
    EXPECT_EQ(page->identity().islandId, QString::fromLatin1(kIsland));
    EXPECT_EQ(page->identity().actorId, session.config().currentUserId);
    EXPECT_GT(page->diagnostics()->renderCount, 0);
    settle(600);
    shot(QStringLiteral("scene_world_sample_island.png"));
    std::printf("[ figures  ] scene world: start to first content %lld ms, RSS %ld KiB\n",
                static_cast<long long>(firstContentMs), residentKiB());

    // The background: the page is released in a confirmed order and its profile folder goes.
    const std::optional<QString> profile = surface->state()->profileDirectory();
    ASSERT_TRUE(profile);
    const std::int64_t generation = session.sceneWorldGeneration();
    session.setApplicationState(IslandSceneApplicationState::paused);
    ASSERT_TRUE(vantrel::test::waitUntil([&] { return !QDir(*profile).exists() && !session.isSceneWorldMounted(); }, 20000))
        << "mounted " << session.isSceneWorldMounted() << ", profile " << QDir(*profile).exists() << ", lease "
        << session.currentLease().has_value() << ", widget " << (view->sceneWorldWidget() != nullptr) << ", code "
        << session.sceneWorldFailureCode().value_or(QString()).toStdString();
    EXPECT_TRUE(vantrel::test::waitUntil([&] { return !session.currentLease(); }, 10000)) << "the lease was given back";
    EXPECT_FALSE(session.sceneWorldRetirement()->blocked());
    EXPECT_EQ(view->sceneWorldWidget(), nullptr);
    // Back in the foreground: a new generation, ready again.
    session.setApplicationState(IslandSceneApplicationState::resumed);
    ASSERT_TRUE(vantrel::test::waitUntil([&] { return session.isSceneWorldReady(); }, 60000));
    EXPECT_GT(session.sceneWorldGeneration(), generation);
    EXPECT_NE(session.liveSceneWorld(), page);

    stopClient();
    EXPECT_TRUE(vantrel::test::waitUntil([&] { return profileFolders() == before; }, 20000))
        << "no profile folder is left: " << profileFolders().join(u' ').toStdString();
}

// A newer version of the island (another editor's commit, told by realtime) is published into the
// mounted page in place: the same page session and surface generation show the new version, the
// page's identity moves to it, and scene input waits only while the publication is open.
TEST_F(SceneWorldAppTest, ANewerIslandVersionIsPublishedIntoTheMountedPageInPlace)
{
    selectSceneWorld();
    IslandSceneShell *view = startWithSceneWorld();
    ASSERT_NE(view, nullptr);
    IslandSceneShellSession &session = view->session();
    const std::shared_ptr<SceneWorldNativeSession> page = session.liveSceneWorld();
    ASSERT_TRUE(page);
    const SceneWorldHostIdentity mounted = page->identity();
    const std::int64_t generation = session.sceneWorldGeneration();
    EXPECT_FALSE(session.sceneWorldPublicationInputSuspended());
    settle(400);
    shot(QStringLiteral("scene_world_before_publication.png"));

    // The island's realtime channel is subscribed before the other editor commits.
    ASSERT_TRUE(vantrel::test::waitUntil([&] {
        for (const auto &entry : service().requests()) {
            if (entry.value("kind", "") == "socket.event" && entry.value("event", "") == "subscribe"
                && entry["args"].dump().find(kIsland) != std::string::npos) {
                return true;
            }
        }
        return false;
    }, 15000));
    auto scene = container->read(islandSceneControllerProvider(QString::fromLatin1(kIsland)));
    const nlohmann::json advanced = service().control("POST", QStringLiteral("/__control/scene-world/advance"),
                                                      nlohmann::json{{"islandId", kIsland}});
    service().control("POST", QStringLiteral("/__control/namespace/realtime/publish"),
                      nlohmann::json{{"event", "island.scene.patch.committed"}, {"islandId", kIsland},
                                     {"sceneVersion", advanced["sceneVersion"]}});
    const std::int64_t version = advanced["sceneVersion"].get<std::int64_t>();
    ASSERT_TRUE(vantrel::test::waitUntil([&] { return scene->state().bundle && scene->state().bundle->island.sceneVersion == version; }, 15000))
        << "the event refreshed the island's scene";
    ASSERT_TRUE(vantrel::test::waitUntil([&] { return page->identity().sceneVersion == version
                                                      && !session.sceneWorldPublicationInputSuspended(); }, 30000))
        << "page at " << page->identity().sceneVersion << ", shell given "
        << (session.config().viewModel ? session.config().viewModel->sceneVersion : -1) << ", scene "
        << (scene->state().bundle ? scene->state().bundle->island.sceneVersion : -1) << " "
        << (scene->state().refreshFailure ? scene->state().refreshFailure->code().toStdString() : std::string()) << ", notice "
        << session.sceneWorldPublicationNotice().value_or(QString()).toStdString();
    ASSERT_TRUE(page->publicationReceipt());
    EXPECT_EQ(page->publicationReceipt()->disposition, SceneWorldPublicationDisposition::committed);
    EXPECT_EQ(page->publicationReceipt()->cleanup, SceneWorldPublicationCleanup::released);
    EXPECT_EQ(session.liveSceneWorld(), page) << "the same page session: no remount";
    EXPECT_EQ(session.sceneWorldGeneration(), generation);
    EXPECT_EQ(page->identity().planRevision, advanced["planRevision"].get<std::int64_t>());
    EXPECT_LT(mounted.sceneVersion, version);
    EXPECT_EQ(page->identity().surfaceGeneration, mounted.surfaceGeneration);
    EXPECT_NE(page->identity().contentHash, mounted.contentHash);
    EXPECT_EQ(session.sceneModel()->sceneVersion, version) << "the accepted version is the shell's scene model";
    EXPECT_FALSE(session.sceneWorldFailureCode());
    EXPECT_FALSE(session.sceneWorldPublicationNotice());
    EXPECT_GT(page->diagnostics()->renderCount, 0);
    settle(400);
    shot(QStringLiteral("scene_world_after_publication.png"));

    stopClient();
    EXPECT_TRUE(vantrel::test::waitUntil([&] { return profileFolders() == before; }, 20000))
        << "the published page is released with the client: " << profileFolders().join(u' ').toStdString();
}

TEST_F(SceneWorldAppTest, WithoutTheSelectionTheSameIslandIsTheGame)
{
    QElapsedTimer clock;
    clock.start();
    startAs(vantrel::test::LocalService::sampleToken);
    ASSERT_NE(readyHome(QString::fromLatin1(kIsland)), nullptr);
    IslandSceneShell *view = shell();
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(vantrel::test::waitUntil([&] { return view->session().isGameMounted()
                                                      && view->session().coordinator()->phase() == IslandRenderSurfacePhase::attached; }, 30000));
    std::printf("[ figures  ] game: start to first content %lld ms, RSS %ld KiB\n",
                static_cast<long long>(clock.elapsed()), residentKiB());
    EXPECT_FALSE(view->session().isSceneWorldMounted());
    EXPECT_EQ(view->sceneWorldWidget(), nullptr);
    EXPECT_TRUE(profileFolders() == before) << "the game makes no web profile";
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
    prepareSceneWorldWebEngine();
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

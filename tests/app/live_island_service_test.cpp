// The live island through the whole client: two people on the sample island, each with the
// application's own container against the local service, see each other, see each other walk,
// see a new member and an applied build proposal arrive by realtime, and a dropped realtime
// connection is repaired by one snapshot recovery.

#include "app/routing/app_router.h"
#include "app/routing/app_router_provider.h"
#include "design/controls/vantrel_list_row.h"
#include "features/island_home/controllers/island_home_state_controller.h"
#include "features/island_home/presentation/island_home_page.h"
#include "features/island_home/presentation/island_scene_host.h"
#include "features/island_members/island_members_providers.h"
#include "features/island_members/presentation/island_members_panel.h"
#include "features/island_presence/controllers/island_co_presence_controller_provider.h"
#include "features/island_proposals/build_proposals_providers.h"
#include "features/island_scene_model/game/layers/character_layer.h"
#include "features/island_scene_model/game/vantrel_island_game.h"
#include "features/island_scene/presentation/shell/island_scene_shell.h"
#include "features/island_scene_model/providers/island_scene_controller_provider.h"
#include "features/islands/recovery/island_snapshot_recovery_providers.h"

#include "support/app_service_fixture.h"
#include "support/async_wait.h"
#include "support/test_paths.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>

namespace {

using vantrel::test::AppClient;
using vantrel::test::waitUntil;

const QString kIsland = QStringLiteral("isl_tinglan_0001");
constexpr const char *kThirdToken = "vantrel-third-token";
constexpr const char *kSecondToken = "vantrel-second-token";
const QString kDemoUser = QStringLiteral("usr_demo_0001");
const QString kThirdUser = QStringLiteral("usr_demo_0003");

IslandSceneShell *shellIn(QWidget &window)
{
    for (IslandSceneShell *shell : window.findChildren<IslandSceneShell *>()) {
        if (shell->isVisible()) {
            return shell;
        }
    }
    return nullptr;
}

const IslandSceneCharacter *characterOf(IslandSceneShell &shell, const QString &userId)
{
    for (const IslandSceneCharacter &character : shell.session().config().characters) {
        if (character.userId == userId) {
            return &character;
        }
    }
    return nullptr;
}

// Both people drawn in this shell, each under its name on the island.
bool showsBoth(QWidget &window)
{
    IslandSceneShell *shell = shellIn(window);
    if (!shell || !shell->session().isGameMounted()) {
        return false;
    }
    const IslandSceneCharacter *demo = characterOf(*shell, kDemoUser);
    const IslandSceneCharacter *third = characterOf(*shell, kThirdUser);
    return demo && third && demo->displayName == QStringLiteral("澜屿旅人") && third->displayName == QStringLiteral("画师");
}

// Taps a few places on the ground: the first that is not an object walks the own avatar there.
// Whether the avatar moved.
bool walkByTap(IslandSceneShell &shell, const IslandCoPresenceController &coPresence)
{
    const auto position = [&] {
        const IslandCoPresenceMember *own = coPresence.state().membersByUserId.find(kDemoUser);
        return own ? own->position : std::nullopt;
    };
    const auto before = position();
    for (const QPointF at : {QPointF(0.35, 0.72), QPointF(0.62, 0.74), QPointF(0.45, 0.6), QPointF(0.3, 0.55)}) {
        const QPoint point(int(shell.width() * at.x()), int(shell.height() * at.y()));
        QMouseEvent press(QEvent::MouseButtonPress, point, shell.mapToGlobal(point), Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        QApplication::sendEvent(&shell, &press);
        QMouseEvent release(QEvent::MouseButtonRelease, point, shell.mapToGlobal(point), Qt::LeftButton,
                            Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(&shell, &release);
        if (waitUntil([&] { return position() && position() != before; }, 2000)) {
            return true;
        }
    }
    return false;
}

class LiveIslandServiceTest : public vantrel::test::AppServiceTest {
protected:
    // The sample island's owner here, and its builder in a second client that travels there
    // from its own default island.
    void startBoth()
    {
        startAs(vantrel::test::LocalService::sampleToken);
        ASSERT_NE(readyHome(kIsland), nullptr);
        other = std::make_unique<AppClient>(scheduler, service().port(), QString::fromLatin1(kThirdToken));
        other->window->move(1280, 0);
        ASSERT_TRUE(waitUntil([&] {
            return other->container->read<std::shared_ptr<AppRouter>>(appRouterProvider)->router().location() ==
                   QStringLiteral("/islands/isl_yunqiao_0002");
        }, 10000));
        other->container->read<std::shared_ptr<AppRouter>>(appRouterProvider)->router().go(QStringLiteral("/islands/") + kIsland);
        ASSERT_NE(vantrel::test::readyHomeIn(*other->window, kIsland), nullptr);
    }

    void TearDown() override
    {
        other.reset();
        AppServiceTest::TearDown();
    }

    // How many times a client subscribed to the island's realtime channel.
    int islandSubscriptions()
    {
        int count = 0;
        for (const auto &entry : service().requests()) {
            count += entry.value("kind", "") == "socket.event" && entry.value("event", "") == "subscribe" &&
                     entry["args"].dump().find("island:isl_tinglan_0001") != std::string::npos;
        }
        return count;
    }

    std::unique_ptr<AppClient> other;
};

// Each client draws both avatars with their names; a tap on the ground in one walks the user's
// avatar there, and the other client shows the walk.
TEST_F(LiveIslandServiceTest, TwoPeopleSeeEachOtherAndAWalkInOneShowsInTheOther)
{
    startBoth();
    ASSERT_TRUE(waitUntil([&] { return showsBoth(*window) && showsBoth(*other->window); }, 15000))
        << "both people are drawn, by name, in both clients";
    const IslandSceneCharacter *selfHere = characterOf(*shellIn(*window), kDemoUser);
    ASSERT_NE(selfHere, nullptr);
    EXPECT_TRUE(selfHere->isSelf);
    EXPECT_FALSE(characterOf(*shellIn(*other->window), kDemoUser)->isSelf);
    settle(600);
    shotBeside(*other->window, QStringLiteral("live_island_both.png"));

    // The owner looks at the island and taps the ground beside the avatar.
    window->activateWindow();
    QApplication::setActiveWindow(window.get());
    auto coPresence = container->read(islandCoPresenceControllerProvider(kIsland));
    ASSERT_TRUE(waitUntil([&] { return coPresence->state().canControl; }, 10000))
        << "the focused client holds control of its own avatar";
    ASSERT_TRUE(walkByTap(*shellIn(*window), *coPresence)) << "a tap on the ground moves the user's avatar";
    const IslandCoPresencePoint target = *coPresence->state().membersByUserId.find(kDemoUser)->position;
    EXPECT_TRUE(waitUntil([&] {
        const IslandSceneCharacter *mine = characterOf(*shellIn(*window), kDemoUser);
        return mine && mine->position == IslandSceneGridPoint{target.x, target.y};
    }, 5000)) << "the own scene walks there";
    EXPECT_TRUE(waitUntil([&] {
        const IslandSceneCharacter *seen = characterOf(*shellIn(*other->window), kDemoUser);
        return seen && seen->position == IslandSceneGridPoint{target.x, target.y};
    }, 5000)) << "the other client shows the walk";
    settle(1500); // the walk's motion
    shotBeside(*other->window, QStringLiteral("live_island_walked.png"));
}

// Two people who arrive together stand on tiles of their own beside the arrival point, and the
// game lays their name labels apart so that both read whole.
TEST_F(LiveIslandServiceTest, TheNamesOfPeopleWhoArriveTogetherDoNotOverlap)
{
    startBoth();
    ASSERT_TRUE(waitUntil([&] { return showsBoth(*window); }, 15000));
    const IslandSceneCharacter *mine = characterOf(*shellIn(*window), kDemoUser);
    const IslandSceneCharacter *theirs = characterOf(*shellIn(*window), kThirdUser);
    ASSERT_TRUE(mine && theirs);
    EXPECT_NE(QPoint(int(mine->position.x * 64), int(mine->position.y * 64)),
              QPoint(int(theirs->position.x * 64), int(theirs->position.y * 64)))
        << "each stands on a tile of their own";
    EXPECT_LT(QLineF(QPointF(mine->position.x, mine->position.y), QPointF(theirs->position.x, theirs->position.y)).length(), 0.1)
        << "both beside the arrival point";
    const auto labels = [&]() -> QHash<QString, QRectF> {
        IslandSceneShell *shell = shellIn(*window);
        const auto &game = shell ? shell->session().game() : nullptr;
        auto *layer = game ? dynamic_cast<CharacterLayer *>(game->layer(IslandSceneLayerKind::character)) : nullptr;
        return layer ? layer->labelPlaces() : QHash<QString, QRectF>{};
    };
    EXPECT_TRUE(waitUntil([&] {
        const auto placed = labels();
        return placed.contains(kDemoUser) && placed.contains(kThirdUser)
               && !placed.value(kDemoUser).intersects(placed.value(kThirdUser));
    }, 5000)) << "the labels lie apart";
    settle(600);
    shot(QStringLiteral("live_island_names_apart.png"));
}

// The user's own avatar is present, never "离线", from the moment the co-presence session has
// joined: at the first start and again after a restart of the client.
TEST_F(LiveIslandServiceTest, TheOwnAvatarIsOnlineAsSoonAsTheSessionIsJoined)
{
    for (int start = 0; start < 2; ++start) {
        SCOPED_TRACE(start == 0 ? "first start" : "after a restart");
        if (start == 0) {
            startAs(vantrel::test::LocalService::sampleToken);
        } else {
            stopClient();
            startClient();
        }
        ASSERT_NE(readyHome(kIsland), nullptr);
        auto coPresence = container->read(islandCoPresenceControllerProvider(kIsland));
        ASSERT_TRUE(waitUntil([&] { return coPresence->state().status == IslandCoPresenceStatus::online; }, 15000));
        const auto own = [&]() -> const IslandSceneCharacter * {
            IslandSceneShell *shell = shellIn(*window);
            return shell ? characterOf(*shell, kDemoUser) : nullptr;
        };
        EXPECT_TRUE(waitUntil([&] { return own() && own()->isOnline; }, 1500))
            << "joined " << int(coPresence->state().status) << ", visible to peers " << coPresence->state().visibleToPeers
            << ", window active " << window->isActiveWindow();
        ASSERT_NE(own(), nullptr);
        EXPECT_FALSE(CharacterLayer::labelFor(*own()).contains(QStringLiteral("离线"))) << CharacterLayer::labelFor(*own()).toStdString();
        settle(600);
        shot(start == 0 ? QStringLiteral("live_island_own_online.png") : QStringLiteral("live_island_own_online_restarted.png"));
    }
}

// A member who joins through the service shows in the members panel of someone on the island,
// by the realtime event alone.
TEST_F(LiveIslandServiceTest, AMemberWhoJoinsAppearsInTheMembersPanelOfTheOther)
{
    // The painter is in the night talk's call.
    service().control("POST", QStringLiteral("/__control/voice-rooms/seat"),
                      nlohmann::json{{"roomId", "vr_night_talk"}, {"memberId", "mem_tl_third"}});
    startAs(vantrel::test::LocalService::sampleToken);
    IslandHomePage *page = readyHome(kIsland);
    ASSERT_NE(page, nullptr);
    page->ready()->openPanel(IslandHudPanelKind::members);
    IslandMembersPanel *panel = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        panel = page->findChild<IslandMembersPanel *>();
        return panel != nullptr;
    }));
    auto members = container->read(islandMembersControllerProvider(kIsland));
    const auto listsSecond = [&] {
        const auto &list = members->state().members;
        return std::any_of(list.cbegin(), list.cend(),
                           [](const IslandMember &m) { return m.user.id == QStringLiteral("usr_demo_0002"); });
    };
    ASSERT_TRUE(waitUntil([&] { return members->state().status == IslandMembersStatus::ready; }, 10000));
    ASSERT_FALSE(listsSecond());
    // The realtime channel of the island is subscribed before anyone joins.
    ASSERT_TRUE(waitUntil([&] { return islandSubscriptions() >= 1; }, 10000));
    const std::size_t readsBefore = service().requests(QStringLiteral("GET"), QStringLiteral("/islands/isl_tinglan_0001/members")).size();

    const auto joined = service().send("POST", QStringLiteral("/islands/join"), R"({"inviteCode":"VANT-TL000001"})",
                                       {{"Authorization", QByteArray("Bearer ") + kSecondToken},
                                        {"Content-Type", "application/json"}});
    ASSERT_EQ(joined.status, 200) << joined.body.toStdString();

    EXPECT_TRUE(waitUntil(listsSecond, 10000)) << "the members controller read the new member after the event";
    EXPECT_GT(service().requests(QStringLiteral("GET"), QStringLiteral("/islands/isl_tinglan_0001/members")).size(),
              readsBefore);
    EXPECT_TRUE(waitUntil([&] {
        for (const VantrelListRow *row : panel->findChildren<VantrelListRow *>()) {
            if (row->title().contains(QStringLiteral("远岸来客")) && row->isVisible()) {
                return true;
            }
        }
        return false;
    }, 5000)) << "the panel shows the new member";
    // Whether each member is in a voice room comes from the service: the painter is in one, the
    // others are not until the newcomer enters it.
    const auto activityOf = [&](const QString &name) {
        for (const VantrelListRow *row : panel->findChildren<VantrelListRow *>()) {
            if (!row->title().contains(name) || !row->isVisible())
                continue;
            for (const QString &line : row->subtitles()) {
                if (line.startsWith(QStringLiteral("最近")))
                    return line;
            }
        }
        return QString();
    };
    EXPECT_TRUE(activityOf(QStringLiteral("画师")).endsWith(QStringLiteral(" · 正在语音房"))) << activityOf(QStringLiteral("画师")).toStdString();
    EXPECT_TRUE(activityOf(QStringLiteral("远岸来客")).endsWith(QStringLiteral(" · 未在语音房")));
    const auto entered = service().send("POST", QStringLiteral("/voice-rooms/vr_night_talk/join"), "{}",
                                        {{"Authorization", QByteArray("Bearer ") + kSecondToken},
                                         {"Content-Type", "application/json"}});
    ASSERT_EQ(entered.status, 200) << entered.body.toStdString();
    EXPECT_TRUE(waitUntil([&] { return activityOf(QStringLiteral("远岸来客")).endsWith(QStringLiteral(" · 正在语音房")); }, 10000))
        << activityOf(QStringLiteral("远岸来客")).toStdString();
    settle(400);
    shot(QStringLiteral("live_island_member_joined.png"));
}

// A build proposal applied in one client changes the scene of the other.
TEST_F(LiveIslandServiceTest, ABuildProposalAppliedInOneClientChangesTheOthersScene)
{
    startBoth();
    auto otherScene = other->container->read(islandSceneControllerProvider(kIsland));
    ASSERT_TRUE(waitUntil([&] { return otherScene->state().bundle != nullptr; }, 10000));
    const auto decorationsIn = [](const IslandSceneController &scene) {
        return scene.state().bundle ? scene.state().bundle->decorations.size() : qsizetype(-1);
    };
    const qsizetype before = decorationsIn(*otherScene);
    const std::int64_t versionBefore = otherScene->state().bundle->island.sceneVersion;

    // Both clients listen to the island before the change.
    ASSERT_TRUE(waitUntil([&] { return islandSubscriptions() >= 2; }, 10000));
    const async::Subscription held = container->keepAlive(buildProposalsControllerProvider(kIsland));
    auto proposals = container->read(buildProposalsControllerProvider(kIsland));
    ASSERT_TRUE(waitUntil([&] { return !proposals->state().proposals.isEmpty(); }, 10000));
    bool applied = false;
    auto applying = [&]() -> QCoro::Task<void> { applied = co_await proposals->apply(QStringLiteral("bp_sample_01")); };
    vantrel::test::awaitResult(applying());
    ASSERT_TRUE(applied);

    EXPECT_TRUE(waitUntil([&] { return decorationsIn(*otherScene) == before + 1; }, 10000))
        << "the other client's scene holds the new lantern";
    EXPECT_GT(otherScene->state().bundle->island.sceneVersion, versionBefore);
}

// A dropped realtime connection is repaired by one snapshot recovery, and then nothing more.
TEST_F(LiveIslandServiceTest, ADroppedRealtimeConnectionRecoversTheSnapshotOnceAndStops)
{
    startAs(vantrel::test::LocalService::sampleToken);
    ASSERT_NE(readyHome(kIsland), nullptr);
    const QString snapshotPath = QStringLiteral("/islands/isl_tinglan_0001/snapshot");
    ASSERT_TRUE(waitUntil([&] { return islandSubscriptions() >= 1; }, 10000));
    const std::size_t readsBefore = service().requests(QStringLiteral("GET"), snapshotPath).size();
    EXPECT_EQ(readsBefore, 1u) << "the home's own read";

    ASSERT_GE(service().dropSockets(QStringLiteral("realtime")), 1);
    EXPECT_TRUE(waitUntil([&] { return islandSubscriptions() >= 2; }, 15000)) << "the channel is subscribed again";
    ASSERT_TRUE(waitUntil([&] { return service().requests(QStringLiteral("GET"), snapshotPath).size() > readsBefore; },
                          15000))
        << "the reconnection recovers from a snapshot";
    auto recovery = container->read(islandSnapshotRecoveryCoordinatorProvider(kIsland));
    EXPECT_TRUE(waitUntil([&] { return !recovery->recoveryRequired(); }, 10000));
    settle(3000);
    EXPECT_EQ(service().requests(QStringLiteral("GET"), snapshotPath).size(), readsBefore + 1) << "and stops";
    const auto *failure = container->readIfExists(islandSnapshotRecoveryFailureProvider(kIsland));
    EXPECT_TRUE(!failure || !(*failure)->value());
}

// The builder as a real second client process (the application's own binary, signed in through
// its own secure store, on the local service): the owner here sees that person arrive, named,
// and under a real X display both windows are taken side by side from the screen.
TEST_F(LiveIslandServiceTest, ASecondClientProcessAppearsOnTheIsland)
{
    // The builder's own island is another one; the sample island becomes its default.
    const auto moved = service().send("PATCH", QStringLiteral("/users/me/default-island"),
                                      R"({"islandId":"isl_tinglan_0001"})",
                                      {{"Authorization", QByteArray("Bearer ") + kThirdToken},
                                       {"Content-Type", "application/json"}});
    ASSERT_EQ(moved.status, 200) << moved.body.toStdString();
    startAs(vantrel::test::LocalService::sampleToken);
    ASSERT_NE(readyHome(kIsland), nullptr);

    QTemporaryDir data;
    ASSERT_TRUE(data.isValid());
    const QString secureDir = data.path() + QStringLiteral("/Vantrel/Vantrel/secure");
    ASSERT_TRUE(QDir().mkpath(secureDir));
    QFile secrets(secureDir + QStringLiteral("/secrets.json"));
    ASSERT_TRUE(secrets.open(QIODevice::WriteOnly));
    secrets.write(QByteArray(R"({"vantrel.auth.accessToken":")") + kThirdToken + R"("})");
    secrets.close();
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_DATA_HOME"), data.path());
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), data.path() + QStringLiteral("/config"));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    QStringList arguments{QStringLiteral("--local-service-port"), QString::number(service().port())};
    if (QGuiApplication::platformName() == QLatin1String("xcb")) {
        arguments << QStringLiteral("-geometry") << QStringLiteral("1280x800+1280+0"); // beside this window
    }
    // tests/app/ of the build, beside src/app/.
    const QString client = QCoreApplication::applicationDirPath() + QStringLiteral("/../../src/app/vantrel_client");
    ASSERT_TRUE(QFile::exists(client)) << client.toStdString();
    child.start(client, arguments);
    ASSERT_TRUE(child.waitForStarted(10000));

    EXPECT_TRUE(waitUntil([&] {
        IslandSceneShell *shell = shellIn(*window);
        const IslandSceneCharacter *third = shell ? characterOf(*shell, kThirdUser) : nullptr;
        return third && third->displayName == QStringLiteral("画师") && third->isOnline;
    }, 30000)) << "the other process's person is drawn here, named";
    const auto state = service().control("POST", QStringLiteral("/__control/namespace/island-session/state"),
                                         nlohmann::json{{"islandId", "isl_tinglan_0001"}});
    EXPECT_NE(state.dump().find("usr_demo_0003"), std::string::npos) << state.dump();

    if (QGuiApplication::platformName() == QLatin1String("xcb")) {
        window->move(0, 0);
        settle(4000); // the other window's first frame and its scene
        QScreen *screen = QGuiApplication::primaryScreen();
        screen->grabWindow(0).save(vantrel::test::outputDir(QStringLiteral("screens")) +
                                   QStringLiteral("/live_island_two_processes.png"));
    }
    child.terminate();
    if (!child.waitForFinished(10000)) {
        child.kill();
        child.waitForFinished(5000);
    }
}

// Nobody moves for longer than the silence watchdog: the service's keep-alive snapshots keep the
// owner online, holding control, with the other person drawn, and a tap still walks. When the
// service does fall silent the owner goes offline, and the next snapshot brings the session back.
TEST_F(LiveIslandServiceTest, AnIdleOwnerStaysOnlinePastTheWatchdogAndASilenceEndsWithTheNextSnapshot)
{
    const QString keepAlive = QStringLiteral("/__control/namespace/island-session/keepalive");
    service().control("POST", keepAlive, nlohmann::json{{"intervalMs", 2000}});
    startBoth();
    auto coPresence = container->read(islandCoPresenceControllerProvider(kIsland));
    window->activateWindow();
    QApplication::setActiveWindow(window.get());
    ASSERT_TRUE(waitUntil([&] { return coPresence->state().canControl && showsBoth(*window); }, 15000));

    settle(33000); // past the 30 s watchdog, without a move on either side
    EXPECT_EQ(coPresence->state().status, IslandCoPresenceStatus::online);
    EXPECT_TRUE(coPresence->state().canControl);
    EXPECT_TRUE(showsBoth(*window)) << "the other person is still drawn";
    ASSERT_TRUE(walkByTap(*shellIn(*window), *coPresence)) << "a tap still walks";
    const IslandCoPresencePoint target = *coPresence->state().membersByUserId.find(kDemoUser)->position;
    EXPECT_TRUE(waitUntil([&] {
        const IslandSceneCharacter *seen = characterOf(*shellIn(*other->window), kDemoUser);
        return seen && seen->position == IslandSceneGridPoint{target.x, target.y};
    }, 5000)) << "the other client shows the walk";

    const QString silence = QStringLiteral("/__control/namespace/island-session/silence");
    service().control("POST", silence, nlohmann::json{{"islandId", kIsland.toStdString()}, {"userId", kDemoUser.toStdString()}});
    ASSERT_TRUE(waitUntil([&] { return coPresence->state().status == IslandCoPresenceStatus::offline; }, 40000))
        << "a silent service takes the owner offline";
    EXPECT_FALSE(showsBoth(*window));
    service().control("POST", silence,
                      nlohmann::json{{"islandId", kIsland.toStdString()}, {"userId", kDemoUser.toStdString()}, {"on", false}});
    ASSERT_TRUE(waitUntil([&] { return coPresence->state().status == IslandCoPresenceStatus::online; }, 5000))
        << "the next snapshot brings the session back online";
    EXPECT_TRUE(waitUntil([&] { return coPresence->state().canControl && showsBoth(*window); }, 5000));
    EXPECT_TRUE(walkByTap(*shellIn(*window), *coPresence)) << "and a tap walks again";
}

} // namespace

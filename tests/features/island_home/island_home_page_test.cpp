/*
 * Drives the island home page, its recovery panels and its HUD as real Qt widgets in a bare
 * window, checking what is shown and what a press calls back. Small helpers build the window, a
 * signed-in session and, for the HUD tests, a page that is already ready. The snapshot, the
 * scene's first load and the sign-out are promises or callbacks held by the test, which releases
 * them step by step and looks at the page in between. Effects that arrive through the event loop
 * are awaited; a check without a wait expects the effect by the time the call returns.
 */
#include "base/async/shared_future.h"
#include "design/motion/reduced_motion_source.h"
#include "design/motion/vantrel_motion.h"
#include "design/hud/vantrel_secondary_menu.h"
#include "design/theme/vantrel_theme.h"
#include "design/widgets/vantrel_text.h"
#include "design/controls/vantrel_button.h"
#include "design/controls/vantrel_icon_button.h"
#include "features/island_home/controllers/island_home_state_controller.h"
#include "features/island_home/presentation/island_home_page.h"
#include "features/island_home/presentation/island_home_recovery_panel.h"
#include "features/session/controllers/session_controller.h"
#include "support/async_wait.h"
#include "support/test_paths.h"

#include <gtest/gtest.h>

#include <deque>

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QAbstractButton>

namespace {

// The snapshot's membership of the signed-in test user, active, as an owner.
MyIslandMembership ownMembership()
{
    // The user id matches the one signedIn() applies, so the snapshot describes the session's own
    // user.
    MyIslandMembership membership;
    membership.member.id = QStringLiteral("mem_1");
    membership.member.user.id = QStringLiteral("usr_1");
    membership.member.role = QStringLiteral("OWNER");
    return membership;
}

// Shared by the session's default island, the state controller and the page; the three have to
// name the same island.
const QString kIsland = QStringLiteral("isl_home");

// Theme and motion source are put on the root before a test adds children to it. Reduced motion is
// fixed on, so a panel closes at once and the tests can check the result without waiting for an
// exit. The root is held by value and deletes the widgets parented to it when the Window goes out
// of scope.
struct Window {
    explicit Window(QSize size)
    {
        VantrelTheme::install(&root, std::make_shared<const VantrelTheme>(VantrelTheme::light()));
        VantrelMotion::attachSource(&root, std::make_shared<FixedReducedMotionSource>(true));
        root.resize(size);
    }
    QWidget root;
};

// Applies the user directly to a fresh session, so no sign-in has to run. The default island's
// name set here is the one the identity button's accessible name is checked against.
std::shared_ptr<SessionController> signedIn()
{
    auto session = std::make_shared<SessionController>(nullptr, std::nullopt);
    CurrentUser user{.id = QStringLiteral("usr_1"), .displayName = QStringLiteral("小汀")};
    user.defaultIsland = IslandSummary{.id = kIsland, .name = QStringLiteral("汀澜屿初见岛")};
    session->applyCurrentUser(user);
    return session;
}

// Gives the widget's rectangle in root's coordinates. Rectangles can be compared only when they
// were taken against the same root, and mapTo needs root to be an ancestor of the widget.
QRect boxIn(const QWidget *widget, const QWidget *root)
{
    return {widget->mapTo(root, QPoint()), widget->size()};
}

// The result of save is dropped, so the pictures are for looking at and do not decide a test.
void shoot(QWidget &root, const QString &name)
{
    root.grab().save(vantrel::test::outputDir(QStringLiteral("screens")) + QLatin1Char('/') + name + QStringLiteral(".png"));
}

TEST(IslandHomePageTest, RecoveryPanelsCarryTheirTextsAndActions)
{
    struct Case {
        IslandHomeStatus status;
        std::optional<QString> message;
        QString title, primary, shownMessage;
        bool hasSecondary;
        // True when the primary button runs the retry callback; false when it runs the leave
        // callback instead.
        bool primaryRetries;
    };
    // The forbidden row shows the message it was given, while the unavailable row passes none and
    // expects the panel's general text.
    const std::vector<Case> cases{
        {IslandHomeStatus::forbidden, QStringLiteral("你目前没有访问这座岛的权限。"), QStringLiteral("暂时不能进入这座岛"),
         QStringLiteral("重新检查权限"), QStringLiteral("你目前没有访问这座岛的权限。"), true, true},
        {IslandHomeStatus::unavailable, std::nullopt, QStringLiteral("这座岛暂时不可用"), QStringLiteral("重试"),
         QStringLiteral("请重试，或返回入口选择其他操作。"), true, true},
        {IslandHomeStatus::noDefaultIsland, QString(), QStringLiteral("还没有常驻岛"), QStringLiteral("去创建或加入"),
         QStringLiteral("请重试，或返回入口选择其他操作。"), false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(islandHomeStatusName(c.status).toStdString());
        Window window(QSize(1024, 700));
        int retries = 0;
        int leaves = 0;
        auto *panel = new IslandHomeRecoveryPanel(c.status, c.message, [&] { ++retries; }, [&] { ++leaves; }, &window.root);
        panel->resize(1024, 700);
        // The name is built from the status, and the page test below recognises the unavailable
        // panel by it.
        EXPECT_EQ(panel->objectName(), QStringLiteral("island-home-") + islandHomeStatusName(c.status));
        EXPECT_EQ(panel->findChild<VantrelText *>(QStringLiteral("title"))->text(), c.title);
        EXPECT_EQ(panel->findChild<VantrelText *>(QStringLiteral("message"))->text(), c.shownMessage);
        EXPECT_EQ(panel->primaryButton()->text(), c.primary);
        EXPECT_EQ(panel->secondaryButton() != nullptr, c.hasSecondary);
        panel->primaryButton()->click();
        // For forbidden the primary press gives retries 1 and leaves 0, and the secondary press
        // then brings leaves to 1. For noDefaultIsland the primary press itself gives leaves 1,
        // and there is no second button to press.
        EXPECT_EQ(retries, c.primaryRetries ? 1 : 0);
        EXPECT_EQ(leaves, c.primaryRetries ? 0 : 1);
        if (panel->secondaryButton()) {
            panel->secondaryButton()->click();
            EXPECT_EQ(leaves, 1);
        }
    }
}

// The page moves from loading to a panel to the ready home as the snapshot answers, and calls
// the unavailable report after a frame with a panel only. The startup cover is told of the first
// frame when the scene reports its first loaded scene, not when the home is shown.
TEST(IslandHomePageTest, LoadingThenPanelThenReadyAsTheSnapshotAnswers)
{
    Window window(QSize(1024, 700));
    // One promise for each snapshot read, in the order the reads start, so the test answers a
    // given read by its index. It is declared before the controller because the loader holds it by
    // reference.
    std::deque<async::SharedPromise<void>> reads;
    auto controller = std::make_shared<IslandHomeStateController>(
        kIsland, IslandHomeStateController::Dependencies{.session = signedIn(),
                                                         .myIslands = {},
                                                         .loadSnapshot = [&](QString) -> QCoro::Task<MyIslandMembership> {
                                                             // The promise is added before the coroutine first
                                                             // suspends, so a read is counted as soon as it
                                                             // starts.
                                                             reads.emplace_back();
                                                             const auto read = reads.back().future();
                                                             co_await read;
                                                             co_return ownMembership();
                                                         },
                                                         .onForbidden = {}});
    int unavailable = 0;
    int loaded = 0;
    // Filled by the factory when the home builds its scene; through it the test itself reports the
    // first load.
    IslandHomeReady::SceneCallbacks scene;
    const IslandHomeReady::SceneFactory sceneFactory = [&](const QString &, IslandHomeReady::SceneCallbacks callbacks,
                                                           QWidget *parent) {
        scene = std::move(callbacks);
        return new QWidget(parent);
    };
    auto *page = new IslandHomePage(kIsland, std::nullopt, [&] { ++loaded; }, [&] { ++unavailable; },
                                    {.state = controller, .scene = sceneFactory}, &window.root);
    page->resize(1024, 700);
    window.root.show();
    EXPECT_EQ(page->body()->objectName().isEmpty(), true);
    EXPECT_EQ(page->ready(), nullptr) << "no home while loading";
    // The first read must already have started here, because at(0) throws on an empty deque.
    reads.at(0).reject(std::make_exception_ptr(std::runtime_error("down")));
    ASSERT_TRUE(vantrel::test::waitUntil([&] { return page->body()->objectName() == QStringLiteral("island-home-unavailable"); }));
    // The report follows a frame after the panel appears, so it needs its own wait.
    EXPECT_TRUE(vantrel::test::waitUntil([&] { return unavailable == 1; }));
    auto *panel = qobject_cast<IslandHomeRecoveryPanel *>(page->body());
    ASSERT_NE(panel, nullptr);
    panel->primaryButton()->click();
    // Checked without a wait, as the press starts the second read before it returns. The assertion
    // also guards at(1) below.
    ASSERT_EQ(reads.size(), 2u) << "retry reads the snapshot again";
    reads.at(1).resolve();
    ASSERT_TRUE(vantrel::test::waitUntil([&] { return page->ready() != nullptr && page->ready()->isVisible(); }));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window.root));
    // Lets the event loop run for a while, so that a report wrongly tied to showing the home would
    // have arrived before loaded is compared with 0.
    QTest::qWait(50);
    EXPECT_EQ(loaded, 0) << "a shown home whose scene has not loaded keeps the cover";
    EXPECT_FALSE(page->ready()->initialSceneLoaded());
    ASSERT_TRUE(scene.onInitialSceneLoaded);
    scene.onInitialSceneLoaded();
    EXPECT_EQ(loaded, 1);
    EXPECT_TRUE(page->ready()->initialSceneLoaded());
    EXPECT_EQ(unavailable, 1);
}

// Brings up a shown page whose controller gets only a session and no snapshot loader; the tests
// use its home as soon as the constructor ends. The role lookup answers OWNER for every id, which
// decides the buttons on the rail.
struct ReadyPage {
    explicit ReadyPage(QSize size, IslandHomeActions actions = {}) : window(size)
    {
        auto controller = std::make_shared<IslandHomeStateController>(
            kIsland, IslandHomeStateController::Dependencies{.session = signedIn()});
        page = new IslandHomePage(kIsland, std::nullopt, {}, {},
                                  {.state = controller,
                                   .actions = std::move(actions),
                                   .userId = QStringLiteral("usr_1"),
                                   .roleOf = [](const QString &) { return std::optional<QString>(QStringLiteral("OWNER")); }},
                                  &window.root);
        page->resize(size);
        window.root.show();
        // An EXPECT, since the ASSERT macros return from the function and cannot be used in a
        // constructor. A failure here is recorded but the test goes on.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window.root));
    }
    // Dereferences ready() unchecked, so it may be called only once the home exists.
    IslandHomeHud *hud() const { return page->ready()->hud(); }
    Window window;
    // Owned by window.root, so it stays valid as long as this struct does.
    IslandHomePage *page = nullptr;
};

TEST(IslandHomePageTest, TheHudFollowsTheLayoutAtCommonWindowSizes)
{
    for (const QSize size : {QSize(1024, 700), QSize(1280, 800), QSize(1920, 1080), QSize(800, 600)}) {
        SCOPED_TRACE(size.width());
        ReadyPage ready(size);
        ASSERT_NE(ready.page->ready(), nullptr);
        IslandHomeHud *hud = ready.hud();
        // A notice is needed to give the lane a height; the overlap checks below would prove
        // nothing against an empty lane.
        hud->setNotice(QStringLiteral("connection"), QStringLiteral("岛上内容同步失败"),
                       QStringLiteral("场景尚未同步完成，请稍后重试。"));
        const IslandHudLayoutMetrics &m = hud->metrics();
        // Of the four sizes only 800 falls below 900 and is compact; 1024, 1280 and 1920 take the
        // desktop branch further down.
        EXPECT_EQ(m.compact, size.width() < 900);
        EXPECT_EQ(boxIn(hud->topBar(), hud), m.topLaneRect.toAlignedRect());
        EXPECT_TRUE(boxIn(hud->topBar(), hud).contains(boxIn(hud->accountMenu(), hud))) << "the account menu";
        const QRect notice = boxIn(hud->noticeLane(), hud);
        EXPECT_GT(notice.height(), 0);
        EXPECT_FALSE(notice.intersects(boxIn(hud->topBar(), hud)));
        EXPECT_FALSE(notice.intersects(boxIn(hud->rail(), hud)));
        shoot(ready.window.root, QStringLiteral("island_home_%1x%2").arg(size.width()).arg(size.height()));

        // An owner gets voice rooms, voice bubbles and creation on the rail, and the more menu.
        for (const char *name : {"island-hud-button-voiceRooms", "island-hud-button-voiceBubbles",
                                 "island-hud-button-creation", "island-hud-button-more"}) {
            const QWidget *button = hud->findChild<QWidget *>(QString::fromLatin1(name));
            ASSERT_NE(button, nullptr) << name;
            EXPECT_TRUE(hud->rect().contains(boxIn(button, hud))) << name;
        }
        ready.page->ready()->openPanel(IslandHudPanelKind::members);
        const QRect panel = boxIn(hud->panelFrame(), hud);
        EXPECT_TRUE(hud->panelFrame()->isVisible());
        // The lane is measured again instead of reusing the earlier rectangle, because opening the
        // panel may have moved it.
        EXPECT_FALSE(panel.intersects(boxIn(hud->noticeLane(), hud))) << "nothing overlaps the notice lane";
        if (!m.compact) {
            // An integer QRect's right() is its last pixel, one less than left plus width: a box
            // at 900 that is 100 wide gives 999, and adding 1 gives the edge at 1000. The desktop
            // rectangle is optional and is read only in this branch.
            EXPECT_EQ(panel.right() + 1, static_cast<int>(m.desktopPanelRect->right()));
            EXPECT_LE(panel.height(), 560);
        } else {
            EXPECT_FALSE(hud->rail()->isVisible()) << "the compact dock gives way to the panel";
        }
        shoot(ready.window.root, QStringLiteral("island_home_panel_%1x%2").arg(size.width()).arg(size.height()));
    }
}

TEST(IslandHomePageTest, PanelsToggleAndEscapeClosesThem)
{
    ReadyPage ready(QSize(1280, 800));
    IslandHomeReady *home = ready.page->ready();
    auto *voice = home->hud()->findChild<QAbstractButton *>(QStringLiteral("island-hud-button-voiceRooms"));
    ASSERT_NE(voice, nullptr);
    QTest::mouseClick(voice, Qt::LeftButton);
    EXPECT_EQ(home->selectedKind(), IslandHudPanelKind::voiceRooms);
    EXPECT_TRUE(qobject_cast<VantrelIconButton *>(voice)->isSelected());
    EXPECT_EQ(home->hud()->findChild<VantrelText *>(QStringLiteral("island-hud-panel-title"))->text(), QStringLiteral("语音房"));
    QTest::mouseClick(voice, Qt::LeftButton);
    EXPECT_EQ(home->selectedKind(), std::nullopt) << "a second press closes the panel";

    home->openPanel(IslandHudPanelKind::status);
    // Here Escape goes to the home itself; the later case sends it to a button inside the HUD,
    // from where it has to reach the home.
    home->setFocus();
    QTest::keyClick(home, Qt::Key_Escape);
    EXPECT_EQ(home->selectedKind(), std::nullopt);
    QTest::keyClick(home, Qt::Key_Escape); // nothing open: nothing happens
    EXPECT_EQ(home->selectedKind(), std::nullopt);

    // Escape from a control inside the HUD closes the panel too.
    home->openPanel(IslandHudPanelKind::status);
    auto *invite = home->hud()->findChild<QAbstractButton *>(QStringLiteral("invite-friends-button"));
    invite->setFocus();
    QTest::keyClick(invite, Qt::Key_Escape);
    EXPECT_EQ(home->selectedKind(), std::nullopt);

    QTest::mouseClick(home->hud()->findChild<QAbstractButton *>(QStringLiteral("island-identity-button")), Qt::LeftButton);
    EXPECT_EQ(home->selectedKind(), IslandHudPanelKind::myIslands) << "the island name opens the island switcher";
    EXPECT_EQ(home->hud()->findChild<QAbstractButton *>(QStringLiteral("island-identity-button"))->accessibleName(),
              QStringLiteral("汀澜屿初见岛，切换岛屿"));
}

TEST(IslandHomePageTest, TheAccountMenuSignsOutOnceAndOffersOpsOnlyWithAccess)
{
    // Stays unanswered until the test resolves it, which holds the sign-out in progress. It is
    // declared before the page because the action captures it by reference.
    async::SharedPromise<bool> answer;
    int calls = 0;
    int settings = 0;
    ReadyPage ready(QSize(1280, 800), {.signOut = [&]() -> QCoro::Task<bool> {
                                           ++calls;
                                           const auto decided = answer.future();
                                           co_return co_await decided;
                                       },
                                       .openDiagnostics = [] {},
                                       .openSettings = [&] { ++settings; }});
    IslandHomeHud *hud = ready.hud();
    // There is no openOps action, so the operations entry is absent; the second page below passes
    // it without openDiagnostics and gets the opposite pair.
    EXPECT_EQ(hud->accountMenuLabels(),
              (QStringList{QStringLiteral("设置"), QStringLiteral("诊断信息"), QStringLiteral("退出登录")}));
    // The settings entry is chosen by the key "profile", and it runs openSettings.
    hud->chooseAccountEntry(QStringLiteral("profile"));
    EXPECT_EQ(settings, 1);
    hud->chooseAccountEntry(QStringLiteral("signOut"));
    // Chosen again while the first answer is pending, so the action must not run a second time and
    // calls stays at 1.
    hud->chooseAccountEntry(QStringLiteral("signOut"));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(hud->accountMenuLabels().last(), QStringLiteral("正在退出…")) << "withheld while signing out";
    // An answer of false leaves the user on the page, and the entry returns to its normal label
    // once the waiting coroutine has resumed.
    answer.resolve(false);
    EXPECT_TRUE(vantrel::test::waitUntil([&] { return hud->accountMenuLabels().last() == QStringLiteral("退出登录"); }));

    ReadyPage ops(QSize(1280, 800), {.openOps = [] {}});
    EXPECT_EQ(ops.hud()->accountMenuLabels(), (QStringList{QStringLiteral("设置"), QStringLiteral("后台"), QStringLiteral("正在退出…")}));
}

} // namespace

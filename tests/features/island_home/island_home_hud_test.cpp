// The island HUD as a person sees it: where its pieces stand with real panel contents, notices
// and an on-screen keyboard at the window sizes people use, the rail's icons and captions, the
// account button, the shadows, and what reaches the home (role, text scale, resize).

#include "base/async/virtual_scheduler.h"
#include "design/controls/vantrel_icon_button.h"
#include "design/hud/vantrel_hud_shadow_layer.h"
#include "design/hud/vantrel_secondary_menu.h"
#include "design/motion/reduced_motion_source.h"
#include "design/motion/vantrel_motion.h"
#include "design/theme/vantrel_text_scale.h"
#include "design/theme/vantrel_theme.h"
#include "features/island_home/controllers/island_home_ready_controller.h"
#include "features/island_home/presentation/island_home_ready.h"
#include "features/island_home/presentation/island_hud_notice_lane.h"
#include "features/island_home/presentation/island_hud_panel_frame.h"
#include "features/island_home/presentation/island_hud_rail.h"
#include "features/island_home/presentation/island_hud_resize_handle.h"
#include "features/island_home/presentation/island_hud_top_lane.h"
#include "features/island_members/controllers/island_members_controller.h"
#include "features/island_members/domain/island_members_repository.h"
#include "features/island_members/presentation/island_members_panel.h"
#include "features/island_scene/presentation/canvas/island_scene_canvas.h"
#include "features/island_sharing/presentation/island_sharing_panel.h"
#include "support/test_paths.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QSet>
#include <QTest>

using namespace std::chrono_literals;

namespace {

using K = IslandHudPanelKind;

const QString kIsland = QStringLiteral("isl_hud");

std::shared_ptr<async::Scheduler> unowned(async::Scheduler &scheduler)
{
    return std::shared_ptr<async::Scheduler>(&scheduler, [](async::Scheduler *) {});
}

// Members are handed over as a snapshot; a read of the service is never needed.
class SnapshotOnlyMembers final : public IslandMembersRepository {
public:
    QCoro::Task<IslandMembersPage> fetchMembersPage(QString, std::optional<QString>) override
    {
        throw ApiFailure(ApiFailureKind::offline, QStringLiteral("NETWORK_OFFLINE"), QStringLiteral("离线"));
        co_return {};
    }
    QCoro::Task<MyIslandMembership> fetchMyMembership(QString) override
    {
        throw ApiFailure(ApiFailureKind::offline, QStringLiteral("NETWORK_OFFLINE"), QStringLiteral("离线"));
        co_return {};
    }
    QCoro::Task<IslandMember> updateMember(QString, QString, std::optional<QString>, std::optional<QString>) override
    {
        throw ApiFailure(ApiFailureKind::offline, QStringLiteral("NETWORK_OFFLINE"), QStringLiteral("离线"));
        co_return {};
    }
};

std::shared_ptr<IslandMembersController> twelveMembers(async::Scheduler &scheduler)
{
    auto controller = std::make_shared<IslandMembersController>(kIsland, std::make_shared<SnapshotOnlyMembers>(),
                                                                unowned(scheduler));
    QList<IslandMember> members;
    const QStringList names{QStringLiteral("晨汐"), QStringLiteral("澜屿旅人"), QStringLiteral("青岚"), QStringLiteral("听澜"),
                            QStringLiteral("远帆"), QStringLiteral("拾贝"), QStringLiteral("松涛"), QStringLiteral("云栖"),
                            QStringLiteral("雾岛"), QStringLiteral("星沙"), QStringLiteral("月牙"), QStringLiteral("潮音")};
    for (int i = 0; i < names.size(); ++i) {
        IslandMember m;
        m.id = QStringLiteral("mem_%1").arg(i);
        m.user = {QStringLiteral("usr_%1").arg(i), names.at(i), std::nullopt};
        m.role = i == 0 ? QStringLiteral("OWNER") : QStringLiteral("MEMBER");
        members.append(m);
    }
    MyIslandMembership mine{members.first(), {true, true, true, true}};
    controller->replaceFromSnapshot(members, mine, {}, std::nullopt);
    return controller;
}

// A ready home whose panels are the real members, sharing and creation panels, over a scene
// canvas that the HUD keeps its overlays clear of.
struct Home {
    explicit Home(QSize size, double textScale = 1.0, QString role = QStringLiteral("OWNER"))
        : members(twelveMembers(scheduler))
    {
        VantrelTheme::install(&root, std::make_shared<const VantrelTheme>(VantrelTheme::light()));
        VantrelMotion::attachSource(&root, std::make_shared<FixedReducedMotionSource>(true));
        VantrelTextScale::attach(&root, textScale);
        root.resize(size);
        home = new IslandHomeReady(
            {.state = IslandHomeState::ready(QStringLiteral("小汀"),
                                             IslandSummary{.id = kIsland, .name = QStringLiteral("汀澜屿初见岛")}),
             .userId = QStringLiteral("usr_0"),
             .role = role,
             .onAuthoringRevoked = [this] { ++authoringRevoked; },
             .scene =
                 [this](const QString &, IslandHomeReady::SceneCallbacks, QWidget *parent) {
                     canvas = new IslandSceneCanvas(parent);
                     auto *notice = new QLabel(QStringLiteral("场景素材加载中。"));
                     notice->setObjectName(QStringLiteral("scene-notice"));
                     canvas->setTopControls(notice);
                     return canvas;
                 },
             .panels = [this](K kind, const QString &, IslandHomeReady &, QWidget *) -> QWidget * {
                 switch (kind) {
                 case K::members: return new IslandMembersPanel(kIsland, members, nullptr);
                 case K::sharing:
                     return new IslandSharingPanel({.islandId = kIsland, .canManageShareLink = false}, nullptr,
                                                   AppConfig{});
                 default: return nullptr;
                 }
             },
             .workspace = {.scheduler = unowned(scheduler)}},
            &root);
        home->resize(size);
        QObject::connect(home->hud(), &IslandHomeHud::viewportLayoutChanged, canvas,
                         &IslandSceneCanvas::setHudViewportLayout);
        canvas->setHudViewportLayout(home->hud()->viewportLayout());
        root.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&root));
    }

    IslandHomeHud *hud() const { return home->hud(); }
    void settle()
    {
        for (int i = 0; i < 4; ++i) {
            scheduler.advance(50ms);
            QApplication::processEvents();
        }
    }
    void withNotices()
    {
        hud()->setConnectionNotice(IslandConnectionNotice::of(QStringLiteral("SESSION_CONNECT_FAILED"),
                                                              ApiFailure(ApiFailureKind::server, QStringLiteral("SCENE_REFRESH_INCOMPLETE"),
                                                                         QStringLiteral("场景尚未同步完成，请稍后重试。")),
                                                              [] {}));
        hud()->setVoicePriorityNotice([] {});
    }
    void shoot(const QString &name)
    {
        root.grab().save(vantrel::test::outputDir(QStringLiteral("screens")) + QLatin1Char('/') + name +
                         QStringLiteral(".png"));
    }

    async::VirtualScheduler scheduler;
    QWidget root;
    std::shared_ptr<IslandMembersController> members;
    IslandHomeReady *home = nullptr;
    IslandSceneCanvas *canvas = nullptr;
    int authoringRevoked = 0;
};

QRect boxIn(const QWidget *widget, const QWidget *ancestor)
{
    return QRect(widget->mapTo(ancestor, QPoint(0, 0)), widget->size());
}

// With what the panels and the lane really hold, at each common size, on desktop and in
// compact, with and without notices and an on-screen keyboard: nothing covers the notice lane,
// every piece stays in the view, and the scene's own notices stand below the lane and beside
// the panel. Each arrangement is kept as a screenshot.
TEST(IslandHomeHudTest, NothingCoversTheNoticeLaneWithRealContentAtEverySize)
{
    for (const QSize size : {QSize(800, 600), QSize(1024, 700), QSize(1280, 800), QSize(1920, 1080)}) {
        for (const bool compact : {false, true}) {
            if (!compact && size.width() < 900) {
                continue; // 800 wide is compact at any text scale
            }
            for (const bool notices : {false, true}) {
                for (const bool keyboard : {false, true}) {
                    const QString name = QStringLiteral("hud_%1x%2_%3%4%5")
                                             .arg(size.width())
                                             .arg(size.height())
                                             .arg(compact ? QStringLiteral("compact") : QStringLiteral("desktop"),
                                                  notices ? QStringLiteral("_notices") : QString(),
                                                  keyboard ? QStringLiteral("_keyboard") : QString());
                    SCOPED_TRACE(name.toStdString());
                    // Compact by text scale at the wide sizes: the width over the scale under 700.
                    Home home(size, compact ? std::max(1.0, size.width() / 650.0) : 1.0);
                    if (notices) {
                        home.withNotices();
                    }
                    if (keyboard) {
                        home.hud()->setDisplay({.keyboardHeight = 260});
                    }
                    home.home->openPanel(K::members);
                    home.settle();
                    IslandHomeHud *hud = home.hud();
                    ASSERT_EQ(hud->metrics().compact, compact);
                    ASSERT_EQ(home.home->controller().state().compactLayout, compact) << "the home decides alike";
                    const QRect view = hud->rect();
                    const QRect panel = boxIn(hud->panelFrame(), hud);
                    const QRect lane = boxIn(hud->noticeLane(), hud);
                    EXPECT_TRUE(view.contains(panel));
                    EXPECT_GT(panel.height(), 100) << "the members list, not a placeholder";
                    EXPECT_FALSE(panel.intersects(boxIn(hud->topLane()->actionsSurface(), hud)));
                    if (notices) {
                        ASSERT_TRUE(hud->noticeLane()->isVisible());
                        EXPECT_GT(lane.height(), 56) << "both notices measured";
                        EXPECT_FALSE(panel.intersects(lane)) << "panel " << panel.top() << " lane " << lane.bottom();
                        EXPECT_FALSE(lane.intersects(boxIn(hud->topLane()->identitySurface(), hud)));
                        EXPECT_GE(hud->viewportLayout().topInset, lane.bottom()) << "the scene's inset is under the lane";
                    }
                    if (compact) {
                        EXPECT_FALSE(hud->rail()->isVisible()) << "the dock gives way to the sheet";
                        EXPECT_LE(panel.bottom() + 1, size.height() - (keyboard ? 260 : 0) - 12);
                    } else {
                        const QRect rail = boxIn(hud->rail(), hud);
                        EXPECT_TRUE(hud->rail()->isVisible());
                        EXPECT_FALSE(panel.intersects(rail));
                        EXPECT_FALSE(lane.intersects(rail));
                        EXPECT_LE(panel.height(), 560);
                        // The scene's own notice keeps clear of the lane and of the panel.
                        const QRect sceneNotice = home.canvas->topControlsRect();
                        EXPECT_GE(sceneNotice.top(), notices ? lane.bottom() : 88);
                        EXPECT_LE(sceneNotice.right(), panel.left() - 8);
                    }
                    home.shoot(name);
                }
            }
        }
    }
}

// The compact sheet opens at its content's height (not a fixed 320) and keeps it on the next
// layout; a tall list takes the room there is and scrolls.
TEST(IslandHomeHudTest, TheCompactSheetOpensAtItsHeightAndDoesNotJump)
{
    Home home(QSize(800, 900));
    home.home->openPanel(K::sharing);
    const QRect opened = home.hud()->panelFrame()->geometry();
    home.settle();
    home.hud()->resize(home.hud()->size()); // a later layout
    EXPECT_EQ(home.hud()->panelFrame()->geometry(), opened);
    const auto *frame = home.hud()->panelFrame()->findChild<IslandHudPanelFrame *>();
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(opened.height(), std::min(frame->naturalHeight(opened.width()), int(home.hud()->hudGeometry().panelMaxHeight)));
    EXPECT_NE(opened.height(), 320);
}

// Every kind has its own icon; the rail's buttons carry their short labels, the title as the
// tooltip (none where the caption says it), and give the captions up above a text scale of 1.35.
TEST(IslandHomeHudTest, TheRailShowsDistinctIconsCaptionsAndAHighlight)
{
    QSet<VantrelIcon> icons;
    for (const K kind : allIslandHudPanelKinds()) {
        icons.insert(islandHudPanelIcon(kind));
    }
    EXPECT_EQ(icons.size(), 14);

    Home home(QSize(1280, 800));
    home.settle();
    IslandHudButtonRail *rail = home.hud()->buttonRail();
    ASSERT_NE(rail, nullptr);
    VantrelIconButton *voice = rail->button(K::voiceRooms);
    VantrelIconButton *bubbles = rail->button(K::voiceBubbles);
    VantrelIconButton *creation = rail->button(K::creation);
    ASSERT_TRUE(voice && bubbles && creation);
    EXPECT_NE(voice->iconGlyph(), bubbles->iconGlyph()) << "no two identical wave icons";
    EXPECT_EQ(voice->caption(), QStringLiteral("语音"));
    EXPECT_EQ(voice->toolTip(), QStringLiteral("语音房"));
    EXPECT_TRUE(creation->toolTip().isEmpty()) << "the caption already says 创作";
    EXPECT_EQ(creation->accessibleName(), QStringLiteral("创作"));
    EXPECT_FALSE(rail->slot()) << "no panel, no highlight";
    home.home->openPanel(K::voiceBubbles);
    EXPECT_EQ(rail->slot(), 1);
    EXPECT_TRUE(rail->highlight()->isVisible());
    EXPECT_EQ(rail->highlight()->geometry().top(), 56 + 2);
    home.home->openPanel(K::members); // an overflow kind: under the more button
    EXPECT_EQ(rail->slot(), 3);
    home.shoot(QStringLiteral("hud_rail_overflow_selected"));

    home.hud()->setTextScale(1.4);
    EXPECT_TRUE(voice->caption().isEmpty());
    EXPECT_EQ(creation->toolTip(), QStringLiteral("创作")) << "icons only: the tooltips carry the titles";
}

// The account button shows the user's avatar; its menu ends with the sign-out entry, which reads
// "正在退出…" and cannot be chosen while a sign-out runs.
TEST(IslandHomeHudTest, TheAccountButtonShowsTheAvatarAndItsMenuOffersSignOut)
{
    Home home(QSize(1280, 800));
    VantrelSecondaryMenuButton *account = home.hud()->accountMenu();
    ASSERT_NE(account, nullptr);
    EXPECT_NE(account->findChild<QWidget *>(QStringLiteral("account-help-menu-avatar")), nullptr);
    int signedOut = 0;
    home.hud()->setSignOut([&] { ++signedOut; });
    EXPECT_EQ(home.hud()->accountMenuLabels().last(), QStringLiteral("退出登录"));
    home.hud()->setSignOut({});
    const QList<VantrelSecondaryMenuItem> items = home.hud()->topLane()->accountMenuItems();
    EXPECT_TRUE(items.at(items.size() - 2).divider);
    EXPECT_EQ(items.last().label, QStringLiteral("正在退出…"));
    EXPECT_FALSE(items.last().enabled);
    home.hud()->chooseAccountEntry(QStringLiteral("signOut"));
    EXPECT_EQ(signedOut, 0);

    IslandTopHudLane signedOutLane({.islandId = kIsland, .islandName = QStringLiteral("岛")}, {}, &home.root);
    EXPECT_EQ(signedOutLane.accountMenu()->findChild<QWidget *>(QStringLiteral("account-help-menu-avatar")), nullptr)
        << "nobody signed in: the generic account icon";
}

// The HUD takes input only on its pieces; their shadows are drawn whole by the backdrop below,
// not clipped square by the input region.
TEST(IslandHomeHudTest, ShadowsAreDrawnBelowTheHudAndTheSceneKeepsItsInputAroundThePieces)
{
    Home home(QSize(1280, 800));
    home.settle();
    IslandHomeHud *hud = home.hud();
    auto *backdrop = qobject_cast<VantrelHudShadowLayer *>(hud->backdrop());
    ASSERT_NE(backdrop, nullptr);
    EXPECT_EQ(backdrop->parentWidget(), hud->parentWidget());
    EXPECT_TRUE(backdrop->testAttribute(Qt::WA_TransparentForMouseEvents));
    const QRect rail = hud->rail()->geometry();
    EXPECT_TRUE(backdrop->pieces().contains(QRectF(rail)));
    EXPECT_TRUE(hud->mask().contains(rail.center()));
    EXPECT_FALSE(hud->mask().contains(QPoint(rail.center().x(), rail.bottom() + 12))) << "the scene below the rail";
    EXPECT_FALSE(hud->mask().contains(QPoint(640, 48))) << "the scene between the top lane's two groups";
    // The rail's shadow darkens the scene just below it, on the backdrop, and nothing far from it.
    const QImage painted = home.root.grab().toImage();
    backdrop->hide();
    const QImage bare = home.root.grab().toImage();
    backdrop->show();
    const auto darkened = [&](int dy) {
        const QPoint at(rail.center().x(), rail.bottom() + dy);
        return qGray(bare.pixel(at)) - qGray(painted.pixel(at));
    };
    int below = 0;
    for (int dy = 1; dy <= 24; ++dy) {
        EXPECT_GE(darkened(dy), 0) << dy;
        below += darkened(dy);
    }
    EXPECT_GT(below, 0);
    EXPECT_EQ(darkened(160), 0);
}

// A role that loses the right to build takes the creation entry off the rail and closes the
// creation panel; a role that may no longer author drops the authoring workspace.
TEST(IslandHomeHudTest, ARoleChangeReachesTheReadyHome)
{
    Home home(QSize(1280, 800), 1.0, QStringLiteral("ADMIN"));
    EXPECT_TRUE(home.hud()->railButtonKeys().contains(QStringLiteral("island-hud-button-creation")));
    home.home->openPanel(K::creation);
    ASSERT_EQ(home.home->selectedKind(), K::creation);
    home.home->setRole(QStringLiteral("VISITOR"));
    home.settle();
    EXPECT_FALSE(home.hud()->railButtonKeys().contains(QStringLiteral("island-hud-button-creation")));
    EXPECT_EQ(home.home->selectedKind(), std::nullopt) << "the creation panel closes";
    EXPECT_EQ(home.authoringRevoked, 1);
}

// At 1000 wide with a text scale of 1.5 the home is compact: the HUD and the home's own panel
// dismissal decide alike.
TEST(IslandHomeHudTest, TheTextScaleMakesAWideHomeCompact)
{
    Home home(QSize(1000, 700), 1.5);
    EXPECT_TRUE(home.hud()->metrics().compact);
    EXPECT_TRUE(home.home->controller().state().compactLayout);
    Home plain(QSize(1000, 700), 1.0);
    EXPECT_FALSE(plain.home->controller().state().compactLayout);
}

// A content-room panel stored at 720 wide shows 596 at 1000 wide with notices (308 kept for
// them); dragging its edge back acts at once instead of first eating the 124 it cannot show.
TEST(IslandHomeHudTest, TheContentRoomResizeHasNoDeadZoneAndKeepsRoomForNotices)
{
    Home home(QSize(1000, 800));
    home.withNotices();
    home.home->openPanel(K::textChat, QStringLiteral("bld_1"));
    // Stored at its widest (on a wider window, say).
    home.home->controller().resizeContentRoomPanel(QSizeF(200, 0));
    home.home->controller().finishContentRoomPanelResize();
    home.settle();
    ASSERT_EQ(home.home->controller().state().contentRoomPanelSize.width, 720);
    EXPECT_EQ(home.hud()->panelFrame()->width(), 596);
    const QRect lane = boxIn(home.hud()->noticeLane(), home.hud());
    EXPECT_GE(lane.width(), 300);
    EXPECT_FALSE(lane.intersects(home.hud()->panelFrame()->geometry()));
    auto *left = home.hud()->findChild<IslandHudResizeHandle *>(QStringLiteral("island-hud-panel-resize-width"));
    ASSERT_NE(left, nullptr);
    ASSERT_TRUE(left->isVisible());
    const QPoint start = left->rect().center();
    QTest::mousePress(left, Qt::LeftButton, {}, start);
    QMouseEvent move(QEvent::MouseMove, QPointF(start + QPoint(40, 0)), left->mapToGlobal(QPointF(start + QPoint(40, 0))),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(left, &move);
    QTest::mouseRelease(left, Qt::LeftButton, {}, start + QPoint(40, 0));
    home.settle();
    EXPECT_EQ(home.home->controller().state().contentRoomPanelSize.width, 556);
    EXPECT_EQ(home.hud()->panelFrame()->width(), 556);
}

} // namespace

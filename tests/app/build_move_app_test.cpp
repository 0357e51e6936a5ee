// The object inspector's move in the whole client, against the local service, on the native scene
// world (the test gives the surface policy a platform that hosts it). The owner selects the café
// in build mode and presses the inspector's "移动": the card leaves the lane and the move notice
// says what moves; a click on the sea is refused with "这里放不下，请在岛内换个位置。" and writes
// nothing; a click on free ground writes the café there once, fenced by the scene of its exact
// preview, and the scene shows it there; a write the service refuses as a scene conflict ends
// the move and the selection and says the scene changed; "取消移动" ends a move. A voice room's
// card moves the room with a notice of its own, which shows a click on the sea refused and which Escape ends before anything else, and which writes the room once onto free ground. A palette asset dropped after a touch waits for
// "确认"; dropped otherwise, it is placed like a click there. Run under a private Xvfb display
// with synthetic mouse events; the screenshots go to the build's screens folder.

#include "core/routing/app_routes.h"
#include "core/routing/vantrel_router.h"
#include "features/island_scene/build/island_scene_build_session.h"
#include "features/island_scene/presentation/build/scene_build_card_host.h"
#include "features/island_scene/presentation/build/scene_build_overlay.h"
#include "features/island_scene/presentation/build/scene_object_edit_panel.h"
#include "features/island_scene/presentation/build/voice_room_build_card.h"
#include "features/island_scene/presentation/shell/island_scene_shell.h"
#include "features/island_scene/presentation/shell/island_scene_world_feedback.h"
#include "features/island_scene/presentation/shell/island_scene_world_interaction.h"
#include "features/island_scene/presentation/shell/island_scene_world_views.h"
#include "features/island_scene_model/runtime/assets/scene_world_asset_source.h"
#include "features/island_scene/scene_world/host/scene_world_native_session.h"
#include "design/widgets/vantrel_text.h"
#include "build_mode_app_fixture.h"
#include "support/app_service_fixture.h"
#include "support/async_wait.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLocale>
#include <QMouseEvent>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

constexpr const char *kIsland = kSceneWorldIsland;
const QString kCafe = QStringLiteral("bld_cafe");
const QString kCafePath = QStringLiteral("/islands/isl_tinglan_0001/buildings/bld_cafe");

class BuildMoveAppTest : public BuildModeAppFixture {
protected:
    void SetUp() override
    {
        BuildModeAppFixture::SetUp();
    }

    IslandSceneShell *startOnTheSceneWorld() { return startOn(vantrel::test::LocalService::sampleToken, island(), true); }

    nlohmann::json cafeWrites() { return service().requests(QStringLiteral("PATCH"), kCafePath); }

    static const IslandSceneBuilding *cafeIn(const IslandSceneShell *view)
    {
        const IslandSceneViewModelPtr model = view->session().sceneModel();
        for (const IslandSceneBuilding &b : model->buildings) {
            if (b.id == kCafe) {
                return &b;
            }
        }
        return nullptr;
    }

    // A click on the café selects it; a press whose pick the page could not answer (its view was
    // moving) selects nothing, and the user clicks again.
    bool selectCafe(IslandSceneShell *view)
    {
        IslandSceneBuildSession *build = view->buildSession();
        const SceneHitTarget cafe{SceneObjectKind::building, kCafe};
        for (int attempt = 0; attempt < 5; ++attempt) {
            const std::optional<QPointF> at = anchorOf(view, QStringLiteral("BUILDING/") + kCafe);
            if (!at) {
                return false;
            }
            click(view, *at);
            if (vantrel::test::waitUntil([&] { return build->selectedTarget() == cafe; }, 3000)) {
                return vantrel::test::waitUntil([&] {
                    SceneObjectInspectorPanel *panel = view->buildInspector()->objectInspector();
                    return panel && panel->isVisible() && panel->inputs().item.id == kCafe;
                }, 5000);
            }
            settle(400);
        }
        return false;
    }

    // The inspector's move button, pressed as a person would.
    bool pressMove(IslandSceneShell *view)
    {
        QWidget *move = nullptr;
        vantrel::test::waitUntil([&] { return (move = button(QStringLiteral("scene-object-move-button"))) != nullptr; },
                                 10000);
        if (!move) {
            ADD_FAILURE() << "no enabled move button";
            return false;
        }
        QTest::mouseClick(move, Qt::LeftButton, {}, move->rect().center());
        return vantrel::test::waitUntil([&] {
            QWidget *notice = view->buildOverlay()->moveNotice();
            return view->buildSession()->moveTarget() && notice && notice->isVisible();
        }, 5000);
    }

    // A click on the scene while the move is armed, settled (moved, refused or failed).
    void clickAndSettle(IslandSceneShell *view, QPointF at)
    {
        IslandSceneBuildSession *build = view->buildSession();
        const int attempts = build->moveAttempts();
        click(view, at);
        vantrel::test::waitUntil([&] { return build->moveAttempts() > attempts; }, 15000);
    }

    // Clicks around `from` until one writes the café (the page previews it ready there).
    std::optional<QPointF> moveCafeNear(IslandSceneShell *view, QPointF from, std::size_t writesBefore)
    {
        for (const QPointF offset : {QPointF(0, 90), QPointF(90, 40), QPointF(-90, 40), QPointF(110, 0), QPointF(-110, 0),
                                     QPointF(0, -90), QPointF(60, 120), QPointF(-60, 120), QPointF(0, 140)}) {
            clickAndSettle(view, from + offset);
            if (cafeWrites().size() > writesBefore) {
                return from + offset;
            }
        }
        return std::nullopt;
    }

    // The failure line under the notice's row ("" while it shows none).
    static QString noticeError(QWidget *notice)
    {
        const auto *line = notice ? notice->findChild<VantrelText *>(QStringLiteral("scene-move-notice-error")) : nullptr;
        return line && line->isVisibleTo(notice) ? line->text() : QString();
    }

};

TEST_F(BuildMoveAppTest, TheInspectorsMoveRefusesTheSeaAndWritesTheCafeOnceOnFreeGround)
{
    IslandSceneShell *view = startOnTheSceneWorld();
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(enterBuildMode(view));
    IslandSceneShellSession &session = view->session();
    IslandSceneBuildSession *build = view->buildSession();
    ASSERT_TRUE(selectCafe(view)) << "a click on the café opens its inspector";
    const std::optional<QPointF> origin = anchorOf(view, QStringLiteral("BUILDING/") + kCafe);
    ASSERT_TRUE(origin);

    // The move: the card leaves the lane, the notice says what moves.
    ASSERT_TRUE(pressMove(view)) << "the move button arms the café";
    QWidget *notice = view->buildOverlay()->moveNotice();
    EXPECT_EQ(notice->objectName(), QStringLiteral("scene-object-move-notice"));
    EXPECT_FALSE(view->buildInspector()->objectInspector()->isVisible()) << "the card leaves the lane while it moves";
    const QString label = view->buildInspector()->objectInspector()->inputs().item.label;
    bool named = false;
    for (VantrelText *text : notice->findChildren<VantrelText *>()) {
        named = named || text->text() == label + QStringLiteral(" · 在岛上点一下选择新位置");
    }
    EXPECT_TRUE(named) << "the notice names " << label.toStdString();
    EXPECT_TRUE(noticeError(notice).isEmpty()) << "no failure yet: one row";
    settle(300);
    shot(QStringLiteral("build_move_notice.png"));

    // The sea: refused with its text, nothing written, the move stays armed.
    const int applied = appliedWrites();
    for (int attempt = 0; attempt < 4 && !build->moveError(); ++attempt) {
        clickAndSettle(view, QPointF(24, view->height() * 0.5));
    }
    ASSERT_EQ(build->moveError(), QString::fromUtf8(IslandSceneBuildSession::moveNoRoomText));
    ASSERT_TRUE(vantrel::test::waitUntil([&] {
        return noticeError(view->buildOverlay()->moveNotice()) == QString::fromUtf8(IslandSceneBuildSession::moveNoRoomText);
    }, 5000)) << "the notice shows the failure under its row";
    EXPECT_TRUE(build->moveTarget());
    settle(300);
    shot(QStringLiteral("build_move_refused.png"));
    EXPECT_TRUE(cafeWrites().empty());
    EXPECT_EQ(appliedWrites(), applied);

    // Free ground: one write, fenced by the scene its exact preview was made against.
    const std::int64_t version = session.sceneModel()->sceneVersion;
    const std::int64_t plan = session.sceneModel()->sceneWorld->planRevision();
    const std::optional<QPointF> spot = moveCafeNear(view, *origin, 0);
    ASSERT_TRUE(spot) << "last failure: " << build->moveError().value_or(QString()).toStdString();
    ASSERT_TRUE(vantrel::test::waitUntil([&] { return appliedWrites() == applied + 1; }, 15000));
    ASSERT_EQ(cafeWrites().size(), 1u);
    const nlohmann::json body = cafeWrites()[0]["body"];
    EXPECT_EQ(body["expectedSceneVersion"], version);
    EXPECT_EQ(body["expectedPlanRevision"], plan);
    ASSERT_TRUE(body.contains("position"));
    const double x = body["position"]["x"].get<double>();
    const double y = body["position"]["y"].get<double>();
    ASSERT_TRUE(vantrel::test::waitUntil([&] {
        const IslandSceneBuilding *cafe = cafeIn(view);
        return session.sceneModel()->sceneVersion == version + 1 && cafe && std::abs(cafe->x - x) < 1e-6
               && std::abs(cafe->y - y) < 1e-6;
    }, 20000)) << "the scene shows the café where it was written";
    EXPECT_FALSE(build->moveTarget()) << "the move ends with its write";
    EXPECT_FALSE(view->buildOverlay()->moveNotice());
    ASSERT_TRUE(vantrel::test::waitUntil([&] {
        SceneObjectInspectorPanel *panel = view->buildInspector()->objectInspector();
        return panel && panel->isVisible();
    }, 5000)) << "the café's card comes back";
    settle(800);
    EXPECT_EQ(cafeWrites().size(), 1u) << "written once";
    EXPECT_EQ(appliedWrites(), applied + 1) << "applied once";
    settle(300);
    shot(QStringLiteral("build_move_done.png"));

    // "取消移动" ends a move without a write.
    ASSERT_TRUE(vantrel::test::waitUntil([&] { return build->constructionInputActive(); }, 20000));
    ASSERT_TRUE(pressMove(view));
    QWidget *cancel = button(QStringLiteral("scene-object-move-notice-cancel"));
    ASSERT_NE(cancel, nullptr);
    QTest::mouseClick(cancel, Qt::LeftButton, {}, cancel->rect().center());
    EXPECT_FALSE(build->moveTarget());
    EXPECT_FALSE(view->buildOverlay()->moveNotice());
    EXPECT_TRUE(vantrel::test::waitUntil([&] { return view->buildInspector()->objectInspector()->isVisible(); }, 5000));
    EXPECT_EQ(cafeWrites().size(), 1u);

    // A write the service refuses as a scene conflict: what was armed and selected against the old
    // scene goes, and the snack bar says the scene changed.
    service().script(QStringLiteral("PATCH"), kCafePath, 409,
                     nlohmann::json{{"code", "SCENE_VERSION_CONFLICT"}, {"message", "The scene changed."}});
    ASSERT_TRUE(pressMove(view));
    const std::optional<QPointF> now = anchorOf(view, QStringLiteral("BUILDING/") + kCafe);
    ASSERT_TRUE(now);
    ASSERT_TRUE(moveCafeNear(view, *now, 1)) << "a refused write was tried";
    ASSERT_TRUE(vantrel::test::waitUntil([&] {
        return view->buildOverlay()->lastMessage() == QString::fromUtf8(IslandSceneBuildSession::moveConflictText);
    }, 15000)) << "shown: " << view->buildOverlay()->lastMessage().toStdString();
    EXPECT_FALSE(build->moveTarget()) << "the conflict ended the move";
    EXPECT_FALSE(view->buildOverlay()->moveNotice());
    EXPECT_FALSE(build->selectedTarget()) << "and the selection";
    settle(300);
    shot(QStringLiteral("build_move_conflict.png"));
    EXPECT_EQ(appliedWrites(), applied + 1) << "nothing more applied";
    EXPECT_FALSE(session.sceneWorldFailureCode());
}

TEST_F(BuildMoveAppTest, TheVoiceRoomCardsMoveShowsItsNoticeUntilEscape)
{
    IslandSceneShell *view = startOnTheSceneWorld();
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(enterBuildMode(view));
    IslandSceneBuildSession *build = view->buildSession();
    const SceneHitTarget room{SceneObjectKind::voiceRoom, QStringLiteral("vr_night_talk")};
    bool selected = false;
    for (int attempt = 0; attempt < 5 && !selected; ++attempt) {
        const std::optional<QPointF> at = anchorOf(view, QStringLiteral("VOICE_ROOM/vr_night_talk"));
        ASSERT_TRUE(at);
        click(view, *at);
        selected = vantrel::test::waitUntil([&] { return build->selectedTarget() == room; }, 3000);
    }
    ASSERT_TRUE(selected) << "a click on the room selects it";
    QWidget *move = nullptr;
    ASSERT_TRUE(vantrel::test::waitUntil([&] { return (move = button(QStringLiteral("voice-room-build-move-button"))) != nullptr; },
                                         10000))
        << "the room's card offers its move";
    QTest::mouseClick(move, Qt::LeftButton, {}, move->rect().center());
    ASSERT_TRUE(vantrel::test::waitUntil([&] {
        QWidget *notice = view->buildOverlay()->moveNotice();
        return notice && notice->isVisible() && notice->objectName() == QStringLiteral("voice-room-move-notice");
    }, 5000));
    const QString name = view->buildInspector()->movingVoiceRoom()->name;
    bool named = false;
    for (VantrelText *text : view->buildOverlay()->moveNotice()->findChildren<VantrelText *>()) {
        named = named || text->text() == name + QStringLiteral(" · 在岛上点一下选择新位置");
    }
    EXPECT_TRUE(named) << "the notice names the room " << name.toStdString();
    EXPECT_FALSE(view->buildInspector()->voiceRoomInspector()->isVisible()) << "the card leaves the lane while it moves";
    settle(300);
    shot(QStringLiteral("build_move_voice_room_notice.png"));

    // Hover over the island's ground: the room's update is previewed there, and nothing is written.
    const std::optional<QPointF> roomAt = anchorOf(view, QStringLiteral("VOICE_ROOM/vr_night_talk"));
    ASSERT_TRUE(roomAt);
    bool previewed = false;
    for (int attempt = 0; attempt < 5 && !previewed; ++attempt) {
        const QPointF hover = *roomAt + QPointF(0, 60 + 10 * attempt);
        QMouseEvent moved(QEvent::MouseMove, hover, view->mapToGlobal(hover), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(view, &moved);
        previewed = vantrel::test::waitUntil([&] {
            return build->placement().placementPoint().has_value() && build->previewState().has_value();
        }, 3000);
    }
    EXPECT_TRUE(previewed) << "hover previews the moving room at the point under the pointer";

    // The sea, picked on the page's ground: not a place for the room, and the notice says so.
    for (int attempt = 0; attempt < 5 && !view->buildInspector()->voiceRoomMoveError(); ++attempt) {
        click(view, QPointF(24, view->height() * 0.5));
        vantrel::test::waitUntil([&] { return view->buildInspector()->voiceRoomMoveError().has_value(); }, 3000);
    }
    ASSERT_EQ(view->buildInspector()->voiceRoomMoveError(), SceneBuildInspectorHost::roomPointText);
    EXPECT_EQ(noticeError(view->buildOverlay()->moveNotice()), SceneBuildInspectorHost::roomPointText);
    EXPECT_TRUE(view->buildInspector()->movingVoiceRoom()) << "the room keeps moving for the next press";

    // Escape, with the focus still on the card's button: it ends the room's move first; the room
    // stays selected with its card.
    ASSERT_TRUE(pressEscape()) << "the window becomes active";
    EXPECT_FALSE(view->buildInspector()->movingVoiceRoom());
    EXPECT_FALSE(view->buildOverlay()->moveNotice());
    EXPECT_EQ(build->selectedTarget(), room);
    EXPECT_TRUE(vantrel::test::waitUntil([&] { return view->buildInspector()->voiceRoomInspector()->isVisible(); }, 5000));
    const QString roomPath = QStringLiteral("/islands/isl_tinglan_0001/voice-rooms/vr_night_talk");
    EXPECT_TRUE(service().requests(QStringLiteral("PATCH"), roomPath).empty());

    // Moved again, onto free ground beside it: one write of the room's position, which the scene
    // then shows, and the move ends.
    QWidget *again = nullptr;
    ASSERT_TRUE(vantrel::test::waitUntil([&] { return (again = button(QStringLiteral("voice-room-build-move-button"))) != nullptr; },
                                         10000));
    QTest::mouseClick(again, Qt::LeftButton, {}, again->rect().center());
    ASSERT_TRUE(vantrel::test::waitUntil([&] { return view->buildInspector()->movingVoiceRoom().has_value(); }, 5000));
    const auto roomIn = [&]() -> std::optional<IslandSceneVoiceRoom> {
        for (const IslandSceneVoiceRoom &r : view->session().sceneModel()->voiceRooms) {
            if (r.id == room.id) {
                return r;
            }
        }
        return std::nullopt;
    };
    const std::int64_t version = view->session().sceneModel()->sceneVersion;
    std::string tried;
    // Points across the island, nearest to the room first, until one is free for it.
    QList<QPointF> candidates;
    for (int row = 0; row < 5; ++row) {
        for (int column = 0; column < 6; ++column) {
            candidates.append(QPointF(view->width() * (0.2 + 0.1 * column), view->height() * (0.3 + 0.1 * row)));
        }
    }
    std::sort(candidates.begin(), candidates.end(), [&](QPointF a, QPointF b) {
        return QLineF(a, *roomAt).length() < QLineF(b, *roomAt).length();
    });
    for (const QPointF at : candidates) {
        if (!service().requests(QStringLiteral("PATCH"), roomPath).empty() || QLineF(at, *roomAt).length() < 80) {
            continue;
        }
        click(view, at);
        vantrel::test::waitUntil([&] { return !service().requests(QStringLiteral("PATCH"), roomPath).empty(); }, 1500);
        tried += " (" + std::to_string(int(at.x())) + "," + std::to_string(int(at.y())) + "): "
                 + view->buildInspector()->voiceRoomMoveError().value_or(QStringLiteral("no error")).toStdString();
    }
    const nlohmann::json writes = service().requests(QStringLiteral("PATCH"), roomPath);
    ASSERT_EQ(writes.size(), 1u) << "the room's move is written once;" << tried;
    const nlohmann::json body = writes[0]["body"];
    ASSERT_TRUE(body.contains("position")) << body.dump();
    const double x = body["position"]["x"].get<double>();
    const double y = body["position"]["y"].get<double>();
    ASSERT_TRUE(vantrel::test::waitUntil([&] {
        const auto shown = roomIn();
        return view->session().sceneModel()->sceneVersion > version && shown && std::abs(shown->x - x) < 1e-6
               && std::abs(shown->y - y) < 1e-6;
    }, 20000)) << "the scene shows the room where it was written";
    EXPECT_TRUE(vantrel::test::waitUntil([&] { return !view->buildInspector()->movingVoiceRoom(); }, 5000)) << "the move ends";
    EXPECT_FALSE(view->buildOverlay()->moveNotice());
    settle(300);
    shot(QStringLiteral("build_move_voice_room_done.png"));
}

// Nothing in the client drags palette assets yet, so the drop is made at build mode's entry for
// it, on the real page: a touch drop waits for "确认" and a mouse drop places like a click.
TEST_F(BuildMoveAppTest, ADroppedAssetWaitsForConfirmationAfterATouchAndPlacesLikeAClickOtherwise)
{
    IslandSceneShell *view = startOnTheSceneWorld();
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(enterBuildMode(view));
    IslandSceneShellSession &session = view->session();
    IslandSceneBuildSession *build = view->buildSession();
    std::optional<IslandScenePlaceableAsset> asset;
    ASSERT_TRUE(vantrel::test::waitUntil([&] {
        for (const IslandScenePlaceableAsset &offered : session.config().palette) {
            if (!asset && offered.kind == IslandScenePlaceableKind::building) {
                asset = offered;
            }
        }
        return asset.has_value();
    }, 15000)) << "a building in the palette once it is read";
    const QString creates = QStringLiteral("/islands/%1/buildings").arg(QLatin1String(kIsland));
    const auto placed = [&] { return service().requests(QStringLiteral("POST"), creates).size(); };
    QList<QPointF> spots;
    for (double fy : {0.62, 0.55, 0.7, 0.48}) {
        for (double fx : {0.5, 0.42, 0.58, 0.35, 0.65}) {
            spots.append(QPointF(view->width() * fx, view->height() * fy));
        }
    }

    // A touch drop: staged once the page previews it ready there, written only on "确认".
    const int applied = appliedWrites();
    const std::int64_t version = session.sceneModel()->sceneVersion;
    std::optional<QPointF> staged;
    for (const QPointF spot : spots) {
        build->handleDrop(asset, spot, true);
        if (vantrel::test::waitUntil([&] { return build->touchConfirmationReady(); }, 3000)) {
            staged = spot;
            break;
        }
    }
    ASSERT_TRUE(staged) << "last failure: " << build->placement().placementError().value_or(QString()).toStdString();
    settle(300);
    EXPECT_EQ(placed(), 0u) << "nothing is written before the confirmation";
    QWidget *confirm = button(QStringLiteral("scene-touch-confirm"));
    ASSERT_NE(confirm, nullptr);
    shot(QStringLiteral("build_move_touch_drop.png"));
    QTest::mouseClick(confirm, Qt::LeftButton, {}, confirm->rect().center());
    ASSERT_TRUE(vantrel::test::waitUntil([&] { return placed() == 1u && appliedWrites() == applied + 1; }, 15000));
    EXPECT_EQ(service().requests(QStringLiteral("POST"), creates)[0]["body"]["expectedSceneVersion"], version);
    ASSERT_TRUE(vantrel::test::waitUntil([&] {
        return session.sceneModel()->sceneVersion == version + 1 && build->constructionInputActive() && !build->touchEditPending();
    }, 20000));

    // A mouse drop: placed at once where the page previews it ready, like a click there.
    bool written = false;
    for (const QPointF spot : spots) {
        if (spot == *staged) {
            continue;
        }
        build->handleDrop(asset, spot, false);
        written = vantrel::test::waitUntil([&] { return placed() == 2u; }, 3000);
        if (written) {
            break;
        }
        vantrel::test::waitUntil([&] { return !build->placement().placing(); }, 5000);
    }
    ASSERT_TRUE(written) << "last failure: " << build->placement().placementError().value_or(QString()).toStdString();
    EXPECT_FALSE(build->touchEditPending()) << "no confirmation for a mouse drop";
    ASSERT_TRUE(vantrel::test::waitUntil([&] { return appliedWrites() == applied + 2; }, 15000));
    EXPECT_FALSE(session.sceneWorldFailureCode());
}

} // namespace

int main(int argc, char **argv)
{
    return runSceneWorldAppTests(argc, argv);
}

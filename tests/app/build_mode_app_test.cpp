// Build mode in the whole client, against the local service, on the native scene world (the test
// gives the surface policy a platform that hosts it) and on the game. The owner enters build mode
// through the HUD rail, chooses an asset, sees the page's exact ghost follow the pointer and clicks
// to place it: the write carries the preview's scene version and plan revision and is applied
// once. A drag of an unlocked building commits on release, twice in a row (the scene moves to the
// acknowledged version after each write); a refused write, and one the service holds past the
// client's answer time-out, leave the scene as the service has it; a touch lifts after 380 ms,
// previews 64 px above the finger and writes only after "确认". A builder is offered no voice
// rooms, a plain member no build entry. Run under a private Xvfb display with synthetic mouse and
// touch events; the screenshots go to the build's screens folder.

#include "core/routing/app_routes.h"
#include "core/routing/vantrel_router.h"
#include "features/island_home/presentation/island_home_modes.h"
#include "features/island_home/presentation/island_home_ready.h"
#include "features/island_scene/build/island_scene_build_session.h"
#include "features/island_scene/presentation/build/scene_build_overlay.h"
#include "features/island_scene/presentation/island_scene_widget.h"
#include "features/island_scene/presentation/shell/island_scene_shell.h"
#include "features/island_scene/presentation/shell/island_scene_world_feedback.h"
#include "features/island_scene/presentation/shell/island_scene_world_interaction.h"
#include "features/island_scene/presentation/shell/island_scene_world_views.h"
#include "features/island_scene/providers/island_scene_controller_provider.h"
#include "features/island_scene/controllers/island_scene_controller.h"
#include "features/scene_world/assets/scene_world_asset_source.h"
#include "features/scene_world/host/scene_world_native_session.h"
#include "build_mode_app_fixture.h"
#include "support/app_service_fixture.h"
#include "support/async_wait.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLocale>
#include <QMouseEvent>
#include <QPointingDevice>
#include <QTest>
#include <QTouchEvent>

#include <gtest/gtest.h>

namespace {

constexpr const char *kIsland = kSceneWorldIsland;

class BuildModeAppTest : public BuildModeAppFixture {
protected:
    // Hovers points across the island until the page answers a ready preview of the chosen asset.
    std::optional<QPointF> hoverUntilReady(IslandSceneShell *view)
    {
        IslandSceneBuildSession *build = view->buildSession();
        const QSizeF size(view->size());
        for (double fy : {0.62, 0.55, 0.7, 0.48}) {
            for (double fx : {0.5, 0.42, 0.58, 0.35, 0.65}) {
                const QPointF at(size.width() * fx, size.height() * fy);
                moveTo(view, at);
                if (settledReady(build)) {
                    return at;
                }
            }
        }
        return std::nullopt;
    }

    // A mouse drag in steps towards free ground near `from`, trying one target after another;
    // true when the page answered a ready exact preview of where the pointer stands (the release
    // is made there).
    bool drag(IslandSceneShell *view, const QString &anchorKey, std::optional<QPointF> free = std::nullopt)
    {
        QPointF from;
        IslandSceneBuildSession *build = view->buildSession();
        // A press whose pick the page could not answer (its view was moving) selects nothing;
        // the user presses again.
        bool began = false;
        for (int attempt = 0; attempt < 4 && !began; ++attempt) {
            // Where the object stands now: the page's camera may have moved since the last look.
            const std::optional<QPointF> at = anchorOf(view, anchorKey);
            if (!at) {
                break;
            }
            from = *at;
            press(view, from);
            began = vantrel::test::waitUntil([&] { return build->drag().has_value(); }, 3000);
            if (!began) {
                release(view, from);
                settle(400);
            }
        }
        if (!began) {
            ADD_FAILURE() << "no drag began; selected " << (build->selectedTarget() ? build->selectedTarget()->id.toStdString() : "none");
            return false;
        }
        QPointF at = from;
        bool ready = false;
        QList<QPointF> targets;
        if (free) {
            targets.append(*free);
        }
        for (const QPointF offset : {QPointF(0, 90), QPointF(90, 40), QPointF(-90, 40), QPointF(110, 0), QPointF(-110, 0),
                                     QPointF(0, -90), QPointF(60, 120), QPointF(-60, 120)}) {
            targets.append(from + offset);
        }
        for (const QPointF to : targets) {
            constexpr int steps = 6;
            const QPointF start = at;
            for (int i = 1; i <= steps; ++i) {
                moveTo(view, start + (to - start) * (double(i) / steps), Qt::LeftButton);
                settle(25);
            }
            at = to;
            ready = settledReady(build) && build->drag() && build->drag()->valid();
            if (ready) {
                break;
            }
        }
        shot(QStringLiteral("build_mode_drag_preview.png"));
        if (!ready) {
            ADD_FAILURE() << "drag: moved " << (build->drag() && build->drag()->moved()) << ", valid "
                          << (build->drag() && build->drag()->valid()) << ", preview "
                          << (build->previewState() ? int(*build->previewState()) : -1);
        }
        release(view, at);
        return ready;
    }

};

TEST_F(BuildModeAppTest, TheOwnerPlacesWithTheGhostAndDragsTwiceInARowOnTheSceneWorld)
{
    selectSceneWorld();
    IslandSceneShell *view = startOn(vantrel::test::LocalService::sampleToken, QString::fromLatin1(kIsland), true);
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(enterBuildMode(view)) << "build mode through the rail";
    IslandSceneShellSession &session = view->session();
    IslandSceneBuildSession *build = view->buildSession();
    const std::shared_ptr<SceneWorldNativeSession> page = session.liveSceneWorld();
    ASSERT_TRUE(page);
    auto scene = container->read(islandSceneControllerProvider(QString::fromLatin1(kIsland)));

    IslandSceneWidget *widget = sceneWidget();
    ASSERT_NE(widget, nullptr);
    ASSERT_TRUE(vantrel::test::waitUntil([&] { return widget->palette().size() > 1; }, 15000));
    QStringList offered;
    for (const IslandScenePlaceableAsset &candidate : widget->palette()) {
        offered.append(candidate.id + u':' + QString::number(int(candidate.kind)));
    }
    // The catalogue lists a voice room, so the owner's palette is the catalogue unchanged.
    EXPECT_TRUE(std::any_of(widget->palette().begin(), widget->palette().end(), [](const auto &a) {
        return a.kind == IslandScenePlaceableKind::voiceRoom;
    })) << offered.join(u' ').toStdString();
    std::optional<IslandScenePlaceableAsset> asset;
    for (const IslandScenePlaceableAsset &candidate : widget->palette()) {
        if (!asset && candidate.kind == IslandScenePlaceableKind::building) {
            asset = candidate;
        }
    }
    ASSERT_TRUE(asset) << "a building in the palette";
    // The asset is chosen in the build palette (the build navigation's add button opens it): the
    // choice closes the panel, starts the ghost and marks the HUD as placing.
    QWidget *tile = nullptr;
    ASSERT_TRUE(vantrel::test::waitUntil([&] {
        if (QWidget *add = button(QStringLiteral("island-build-add-button")); add && !tile) {
            QTest::mouseClick(add, Qt::LeftButton, {}, add->rect().center());
            vantrel::test::waitUntil([&] {
                if (QWidget *buildings = button(QStringLiteral("scene-build-category-building")))
                    QTest::mouseClick(buildings, Qt::LeftButton, {}, buildings->rect().center());
                return (tile = button(QStringLiteral("scene-build-asset-") + asset->id)) != nullptr;
            }, 3000);
            if (!tile) {
                QTest::mouseClick(add, Qt::LeftButton, {}, add->rect().center()); // closes it again
                settle(400);
            }
        }
        return tile != nullptr;
    }, 20000)) << "the build palette offers the asset";
    settle(400);
    shot(QStringLiteral("build_mode_palette.png"));
    QTest::mouseClick(tile, Qt::LeftButton, {}, tile->rect().center());
    auto *ready = window->findChild<IslandHomeReady *>();
    ASSERT_NE(ready, nullptr);
    ASSERT_TRUE(vantrel::test::waitUntil([&] { return ready->placementAsset() == asset; }, 5000))
        << "the palette holds the choice while it is placed";
    ASSERT_TRUE(vantrel::test::waitUntil([&] { return build->placement().placementAsset() == asset; }, 5000));
    ASSERT_TRUE(vantrel::test::waitUntil([&] { return view->buildOverlay()->hint() != nullptr; }, 5000));

    // The ghost: the page's exact preview of the asset under the pointer.
    const std::optional<QPointF> spot = hoverUntilReady(view);
    ASSERT_TRUE(spot) << "a ready preview somewhere on the island";
    ASSERT_TRUE(build->placement().placementPoint());
    settle(300);
    shot(QStringLiteral("build_mode_ghost.png"));

    // The click places it: one write, with the preview's scene version and plan revision.
    const std::int64_t version = session.sceneModel()->sceneVersion;
    const int appliedBefore = appliedWrites();
    const QString creates = QStringLiteral("/islands/%1/buildings").arg(QLatin1String(kIsland));
    press(view, *spot);
    release(view, *spot);
    ASSERT_TRUE(vantrel::test::waitUntil([&] { return writes("POST", creates).size() == 1; }, 15000))
        << "placement error: " << build->placement().placementError().value_or(QString()).toStdString();
    const nlohmann::json placed = writes("POST", creates)[0];
    EXPECT_EQ(placed["body"]["expectedSceneVersion"], version);
    EXPECT_EQ(placed["body"]["expectedPlanRevision"], projection["planRevision"]);
    EXPECT_EQ(placed["body"]["type"], asset->buildingType->toStdString());
    EXPECT_TRUE(placed["headers"].contains("idempotency-key"));
    ASSERT_TRUE(vantrel::test::waitUntil([&] { return appliedWrites() == appliedBefore + 1; }, 10000));
    ASSERT_TRUE(vantrel::test::waitUntil([&] { return !widget->placementAsset() && !build->placement().placementAsset(); },
                                         10000))
        << "a placement clears the chosen asset: widget " << widget->placementAsset().has_value() << ", build "
        << build->placement().placementAsset().has_value() << ", error "
        << build->placement().placementError().value_or(QString()).toStdString();
    ASSERT_TRUE(vantrel::test::waitUntil([&] {
        return session.sceneModel()->sceneVersion == version + 1 && build->constructionInputActive();
    }, 20000)) << "the scene takes the acknowledged version: at " << session.sceneModel()->sceneVersion;
    EXPECT_FALSE(view->buildOverlay()->hint());
    ASSERT_TRUE(vantrel::test::waitUntil([&] { return !ready->placementAsset(); }, 5000))
        << "the placement ends the palette's placing state";

    // A drag of the unlocked café commits on release; then once more, in a row, against the
    // version the first move was acknowledged as.
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        const char *id = "bld_cafe";
        const std::int64_t before = session.sceneModel()->sceneVersion;
        const int applied = appliedWrites();
        const QString path = QStringLiteral("/islands/%1/buildings/%2").arg(QLatin1String(kIsland), QLatin1String(id));
        // To where the placement's preview was free (the local service does not recompile the
        // projection, so the page still has that ground free).
        // A release whose final pick the page could not answer in time (a loaded machine) is
        // refused with its message and writes nothing; the user drags again.
        bool written = false;
        const ScenePresentationTransform viewBefore = session.config().presentation;
        for (int attempt = 0; attempt < 3 && !written; ++attempt) {
            const int messages = view->buildOverlay()->messagesShown();
            ASSERT_TRUE(drag(view, QStringLiteral("BUILDING/") + QLatin1String(id), *spot + QPointF(0, 8 * round)))
                << "a ready preview during the drag";
            vantrel::test::waitUntil([&] {
                return int(writes("PATCH", path).size()) == round || view->buildOverlay()->messagesShown() != messages;
            }, 15000);
            written = int(writes("PATCH", path).size()) == round;
            if (!written) {
                ASSERT_EQ(view->buildOverlay()->lastMessage(), QString::fromUtf8(IslandSceneBuildSession::dragRefusedText));
            }
        }
        ASSERT_TRUE(written) << "message: " << view->buildOverlay()->lastMessage().toStdString();
        EXPECT_TRUE(session.config().presentation == viewBefore) << "a drag in the middle of the view does not pan it";
        const nlohmann::json moved = writes("PATCH", path)[round - 1];
        EXPECT_EQ(moved["body"]["expectedSceneVersion"], before);
        EXPECT_EQ(moved["body"]["expectedPlanRevision"], projection["planRevision"]);
        EXPECT_TRUE(moved["body"].contains("position"));
        ASSERT_TRUE(vantrel::test::waitUntil([&] { return appliedWrites() == applied + 1; }, 10000));
        ASSERT_TRUE(vantrel::test::waitUntil([&] {
            return session.sceneModel()->sceneVersion == before + 1 && build->constructionInputActive();
        }, 20000)) << "at " << session.sceneModel()->sceneVersion;
    }
    EXPECT_FALSE(session.sceneWorldFailureCode());
}

// A write the service refuses, and one it holds past the client's answer time-out (the service
// never applies it): the client shows its failure text, the café stays where the service has it,
// the write was sent once and nothing was applied, and no write is left in flight.
struct WriteFailure {
    const char *name;
    int status;
    int delayMs;
};

void PrintTo(const WriteFailure &failure, std::ostream *out)
{
    *out << failure.name;
}

class BuildModeWriteFailureTest : public BuildModeAppTest, public ::testing::WithParamInterface<WriteFailure> {};

TEST_P(BuildModeWriteFailureTest, ADragWhoseWriteFailsLeavesTheSceneAsTheServiceHasIt)
{
    const WriteFailure failure = GetParam();
    selectSceneWorld();
    IslandSceneShell *view = startOn(vantrel::test::LocalService::sampleToken, QString::fromLatin1(kIsland), true);
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(enterBuildMode(view));
    IslandSceneShellSession &session = view->session();
    IslandSceneBuildSession *build = view->buildSession();
    const QString path = QStringLiteral("/islands/%1/buildings/bld_cafe").arg(QLatin1String(kIsland));
    service().script("PATCH", path, failure.status,
                     nlohmann::json{{"error", {{"code", "SCENE_PERMISSION_REQUIRED"}, {"message", "refused"}}}},
                     nlohmann::json::object(), failure.delayMs);
    const int applied = appliedWrites();
    // A held write is answered long after this: the failure shown within it is the client's
    // own answer time-out (12 s).
    const int answerWithin = failure.delayMs > 0 ? 40000 : 15000;
    QStringList shown;
    for (int attempt = 0; attempt < 3 && writes("PATCH", path).empty(); ++attempt) {
        const int messages = view->buildOverlay()->messagesShown();
        ASSERT_TRUE(drag(view, QStringLiteral("BUILDING/bld_cafe")));
        vantrel::test::waitUntil([&] {
            return !writes("PATCH", path).empty() || view->buildOverlay()->messagesShown() != messages;
        }, 15000);
        shown.append(view->buildOverlay()->lastMessage());
    }
    ASSERT_EQ(writes("PATCH", path).size(), 1u) << "shown: " << shown.join(u'|').toStdString();
    ASSERT_TRUE(vantrel::test::waitUntil([&] {
        return view->buildOverlay()->lastMessage() == QString::fromUtf8(IslandSceneBuildSession::dragFailedText);
    }, answerWithin)) << "shown: " << view->buildOverlay()->lastMessage().toStdString();
    settle(300);
    shot(QStringLiteral("build_mode_%1_drag.png").arg(QLatin1String(failure.name)));
    EXPECT_EQ(writes("PATCH", path).size(), 1u) << "the write is sent once";
    EXPECT_EQ(appliedWrites(), applied) << "nothing applied";
    const IslandSceneViewModelPtr model = session.config().viewModel;
    ASSERT_TRUE(model);
    for (const IslandSceneBuilding &building : model->buildings) {
        if (building.id == QLatin1String("bld_cafe")) {
            EXPECT_DOUBLE_EQ(building.x, 0.42) << "the café stands where the service has it";
            EXPECT_DOUBLE_EQ(building.y, 0.38);
        }
    }
    EXPECT_FALSE(build->drag());
    EXPECT_EQ(build->objectUpdatesInFlight(), 0) << "no write is left in flight";
    EXPECT_TRUE(build->constructionInputActive());
}

// The refusal is a 409; the held write is answered only a minute later, long after the client
// gave up on it.
INSTANTIATE_TEST_SUITE_P(Writes, BuildModeWriteFailureTest,
                         ::testing::Values(WriteFailure{"refused", 409, 0}, WriteFailure{"timed_out", 503, 60000}),
                         [](const ::testing::TestParamInfo<WriteFailure> &info) { return std::string(info.param.name); });

TEST_F(BuildModeAppTest, ATouchLiftsAfterTheHoldPreviewsAboveTheFingerAndWritesOnlyOnConfirm)
{
    selectSceneWorld();
    IslandSceneShell *view = startOn(vantrel::test::LocalService::sampleToken, QString::fromLatin1(kIsland), true);
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(enterBuildMode(view));
    IslandSceneBuildSession *build = view->buildSession();
    // The touch points go to the shell's build session as the shell hands them on: synthetic
    // QTouchEvents sent to the shell did not reach its event filter on this Qt (see the report).
    const QString path = QStringLiteral("/islands/%1/buildings/bld_cafe").arg(QLatin1String(kIsland));
    const std::optional<QPointF> anchor = anchorOf(view, QStringLiteral("BUILDING/bld_cafe"));
    ASSERT_TRUE(anchor);

    // Lifted only after the hold; the finger then moves and the preview stands 64 px above it.
    // The finger tries drops in turn until the page answers a ready preview above it, and is
    // lifted there.
    bool staged = false;
    bool previewedAbove = false;
    const QList<QPoint> drops = {QPoint(0, 90), QPoint(90, 40), QPoint(-90, 40), QPoint(110, 0), QPoint(-110, 0),
                                 QPoint(0, -90), QPoint(60, 120), QPoint(-60, 120)};
    const QPoint press = anchor->toPoint();
    for (int attempt = 0; attempt < 2 && !staged; ++attempt) {
        build->touchDown(1, press);
        ASSERT_TRUE(vantrel::test::waitUntil([&] { return build->touchActive(); }, 2000)) << "the touch reaches build mode";
        ASSERT_TRUE(vantrel::test::waitUntil([&] { return build->touchLifted(); }, 5000)) << "the hold lifts the café";
        QPoint finger = press;
        bool ready = false;
        for (const QPoint drop : drops) {
            const QPoint from = finger;
            finger = press + drop + QPoint(0, 64);
            for (int i = 1; i <= 6; ++i) {
                build->touchMove(1, from + (finger - from) * i / 6);
                settle(40);
            }
            ready = settledReady(build);
            previewedAbove = build->touchPreviewPosition() == std::optional<QPointF>(QPointF(finger) - QPointF(0, 64));
            if (ready) {
                break;
            }
        }
        ASSERT_TRUE(ready) << "a ready preview above one of the drops";
        shot(QStringLiteral("build_mode_touch_lifted.png"));
        build->touchUp(1, finger);
        // The release is staged once its position has been picked and previewed (the touch
        // pointer is then free), with something to confirm or without.
        vantrel::test::waitUntil([&] { return !build->touchActive() && !build->previewInputPending(); }, 20000);
        staged = build->touchConfirmationReady();
        if (!staged) {
            // The release's own preview was refused (the page's answer for the release point is
            // the one that counts): the row offers only its way back, and the user lifts again.
            QTest::mouseClick(button(QStringLiteral("scene-touch-back")), Qt::LeftButton);
            vantrel::test::waitUntil([&] { return !build->touchEditPending(); }, 3000);
        }
    }
    ASSERT_TRUE(staged) << "the release stages the move";
    EXPECT_TRUE(previewedAbove) << "the staged move was previewed 64 px above the finger";
    settle(300);
    EXPECT_TRUE(writes("PATCH", path).empty()) << "nothing is written before the confirmation";
    QWidget *confirm = button(QStringLiteral("scene-touch-confirm"));
    ASSERT_NE(confirm, nullptr);
    shot(QStringLiteral("build_mode_touch_confirmation.png"));
    const int applied = appliedWrites();
    QTest::mouseClick(confirm, Qt::LeftButton);
    QTest::mouseClick(confirm, Qt::LeftButton); // a double press writes once
    ASSERT_TRUE(vantrel::test::waitUntil([&] { return appliedWrites() == applied + 1; }, 15000));
    settle(500);
    EXPECT_EQ(writes("PATCH", path).size(), 1u);
    EXPECT_FALSE(build->touchEditPending());

    // A touch released before the hold only selects; it lifts nothing.
    build->touchDown(2, *anchor);
    settle(120);
    build->touchUp(2, *anchor);
    settle(500);
    EXPECT_FALSE(build->touchLifted());
    EXPECT_FALSE(build->touchEditPending());
}

TEST_F(BuildModeAppTest, ABuilderIsOfferedNoVoiceRoomsAndAMemberNoBuildEntry)
{
    IslandSceneShell *view = startOn("vantrel-third-token", QString::fromLatin1(kIsland), false);
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(enterBuildMode(view)) << "a builder may build";
    IslandSceneWidget *widget = sceneWidget();
    ASSERT_TRUE(vantrel::test::waitUntil([&] { return !widget->palette().isEmpty(); }, 15000));
    for (const IslandScenePlaceableAsset &asset : widget->palette()) {
        EXPECT_NE(asset.kind, IslandScenePlaceableKind::voiceRoom) << asset.id.toStdString();
    }
    EXPECT_FALSE(modes()->choosePlacementAsset(QStringLiteral("voice-room-basic")));
    shot(QStringLiteral("build_mode_builder.png"));
    stopClient();

    startAs(vantrel::test::LocalService::sampleToken);
    settle(500);
    router().go(AppRoutes::island(QStringLiteral("isl_haiwu_0004")));
    ASSERT_NE(readyHome(QStringLiteral("isl_haiwu_0004")), nullptr);
    settle(800);
    if (QWidget *creation = button(QStringLiteral("island-hud-button-creation"))) {
        QTest::mouseClick(creation, Qt::LeftButton);
        settle(800);
    }
    EXPECT_EQ(button(QStringLiteral("island-creation-build")), nullptr) << "a member sees no build entry";
    EXPECT_EQ(button(QStringLiteral("island-build-add-button")), nullptr);
    EXPECT_FALSE(modes()->choosePlacementAsset(QStringLiteral("voice-room-basic")));
}

} // namespace

int main(int argc, char **argv)
{
    return runSceneWorldAppTests(argc, argv);
}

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
#include "features/scene_world/web/scene_world_engine_module.h"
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

class BuildModeAppTest : public vantrel::test::AppServiceTest {
protected:
    void SetUp() override
    {
        AppServiceTest::SetUp();
        projection = sampleProjection();
        service().control("POST", QStringLiteral("/__control/islands/%1/scene-world").arg(QLatin1String(kIsland)),
                          nlohmann::json{{"projection", projection}});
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

    IslandSceneShell *startOn(const char *token, const QString &island, bool sceneWorld)
    {
        startAs(token);
        settle(500);
        if (location() != AppRoutes::island(island)) {
            router().go(AppRoutes::island(island));
        }
        if (!readyHome(island)) {
            ADD_FAILURE() << "no island home";
            return nullptr;
        }
        IslandSceneShell *view = shell();
        if (!view) {
            ADD_FAILURE() << "no scene shell";
            return nullptr;
        }
        IslandSceneShellSession &session = view->session();
        const bool settled = vantrel::test::waitUntil([&] {
            return sceneWorld ? session.isSceneWorldReady() || session.sceneWorldFailureCode().has_value()
                              : session.isGameMounted();
        }, 60000);
        if (!settled || session.sceneWorldFailureCode()) {
            ADD_FAILURE() << "scene not ready: " << session.sceneWorldFailureCode().value_or(QString()).toStdString();
            return nullptr;
        }
        return view;
    }

    QWidget *button(const QString &key)
    {
        for (QWidget *b : window->findChildren<QWidget *>(key)) {
            if (b->isVisible() && b->isEnabled()) {
                return b;
            }
        }
        return nullptr;
    }

    QWidget *creationPanel()
    {
        for (QWidget *panel : window->findChildren<QWidget *>(QStringLiteral("island-creation-panel"))) {
            if (panel->isVisible()) {
                return panel;
            }
        }
        return nullptr;
    }

    // Build mode as the user enters it: the rail's creation panel, its build entry. The panel
    // lists what the user's role on the island allowed when it opened, so it is opened once the
    // role is known, and opened again when it came up without the entry.
    bool enterBuildMode(IslandSceneShell *view)
    {
        if (!vantrel::test::waitUntil([&] { return modes() && modes()->role().has_value(); }, 30000)) {
            ADD_FAILURE() << "no role on the island";
            return false;
        }
        QWidget *entry = nullptr;
        if (!vantrel::test::waitUntil([&] {
                QWidget *creation = button(QStringLiteral("island-hud-button-creation"));
                if (!creation) {
                    return false;
                }
                if (!creationPanel()) {
                    QTest::mouseClick(creation, Qt::LeftButton);
                    vantrel::test::waitUntil([&] { return creationPanel() != nullptr; }, 5000);
                }
                if (vantrel::test::waitUntil([&] { return (entry = button(QStringLiteral("island-creation-build"))) != nullptr; },
                                             3000)) {
                    return true;
                }
                QTest::mouseClick(creation, Qt::LeftButton); // closes it; the next round opens it again
                vantrel::test::waitUntil([&] { return creationPanel() == nullptr; }, 5000);
                return false;
            }, 30000)) {
            QStringList rows;
            if (QWidget *panel = creationPanel()) {
                for (QWidget *row : panel->findChildren<QWidget *>()) {
                    if (row->objectName().startsWith(QStringLiteral("island-creation-"))) {
                        rows.append(row->objectName() + (row->isEnabled() ? QString() : QStringLiteral("(disabled)")));
                    }
                }
            }
            shot(QStringLiteral("build_mode_no_build_entry.png"));
            ADD_FAILURE() << "no build entry in the creation panel; role "
                          << modes()->role().value_or(QString()).toStdString() << ", panel "
                          << (creationPanel() ? "open" : "closed") << ", rows " << rows.join(u' ').toStdString();
            return false;
        }
        QTest::mouseClick(entry, Qt::LeftButton, {}, entry->rect().center());
        if (!vantrel::test::waitUntil([&] {
                return view->session().config().buildMode && view->buildSession()->constructionInputActive();
            }, 20000)) {
            ADD_FAILURE() << "build mode did not come on: " << view->session().config().buildMode;
            return false;
        }
        // The entry opened the build panel too; the build navigation's add button closes it and
        // leaves the mode on, so the panel covers none of the scene the test touches.
        settle(400);
        if (QWidget *add = button(QStringLiteral("island-build-add-button"))) {
            QTest::mouseClick(add, Qt::LeftButton);
            settle(600);
        }
        return view->session().config().buildMode;
    }

    IslandSceneWidget *sceneWidget() { return window->findChild<IslandSceneWidget *>(); }
    IslandHomeModes *modes() { return window->findChild<IslandHomeModes *>(); }

    int appliedWrites()
    {
        const nlohmann::json world = service().control("GET", QStringLiteral("/__control/world"));
        const auto applied = world.find("appliedSceneWrites");
        return applied != world.end() && applied->contains(kIsland) ? (*applied)[kIsland].get<int>() : 0;
    }

    nlohmann::json writes(const QByteArray &method, const QString &path)
    {
        return service().requests(QString::fromLatin1(method), path);
    }

    static void moveTo(QWidget *view, QPointF at, Qt::MouseButtons buttons = Qt::NoButton)
    {
        QMouseEvent move(QEvent::MouseMove, at, view->mapToGlobal(at), Qt::NoButton, buttons, Qt::NoModifier);
        QApplication::sendEvent(view, &move);
    }
    static void press(QWidget *view, QPointF at)
    {
        QMouseEvent down(QEvent::MouseButtonPress, at, view->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                         Qt::NoModifier);
        QApplication::sendEvent(view, &down);
    }
    static void release(QWidget *view, QPointF at)
    {
        QMouseEvent up(QEvent::MouseButtonRelease, at, view->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                       Qt::NoModifier);
        QApplication::sendEvent(view, &up);
    }

    // Whether the page has answered the preview of where the pointer is now: every hover, move or
    // touch position the build session was given has been picked and previewed, and the answer
    // that stands is ready. (The answer alone may still be the one of an earlier point.)
    static bool settledReady(IslandSceneBuildSession *build)
    {
        vantrel::test::waitUntil([&] { return !build->previewInputPending(); }, 20000);
        return !build->previewInputPending() && build->previewState() == SceneWorldBusinessPreviewState::ready;
    }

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

    std::optional<QPointF> anchorOf(IslandSceneShell *view, const QString &key)
    {
        IslandSceneWorldFeedback *feedback = view->worldInteraction() ? view->worldInteraction()->feedback() : nullptr;
        std::optional<QPointF> at;
        vantrel::test::waitUntil([&] { return feedback && (at = feedback->anchor(key)).has_value(); }, 30000);
        return at ? std::optional<QPointF>(*at - QPointF(0, 6)) : std::nullopt;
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

    nlohmann::json projection;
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
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
    prepareSceneWorldEngineStart(); // as the client does: the app loads the web engine with its module
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

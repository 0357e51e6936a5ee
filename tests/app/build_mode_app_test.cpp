// Build mode in the whole client, against the local service, on the native scene world (the
// client configured for windows, as it ships) and on the game. The owner enters build mode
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
#include "features/island_scene/presentation/shell/scene_world_drag_reticle.h"
#include "features/island_scene_model/providers/island_scene_controller_provider.h"
#include "features/island_scene_model/controllers/island_scene_controller.h"
#include "features/island_scene_model/domain/scene_bundle.h"
#include "features/island_scene/presentation/build/scene_build_card_host.h"
#include "features/island_scene/presentation/build/scene_object_edit_panel.h"
#include "features/island_scene/presentation/interaction/voice_room_config_dialog.h"
#include "design/widgets/vantrel_text.h"
#include "features/island_scene_model/runtime/assets/scene_world_asset_source.h"
#include "features/island_scene/scene_world/host/scene_world_native_session.h"
#include "build_mode_app_fixture.h"
#include "support/app_service_fixture.h"
#include "support/async_wait.h"
#include "support/test_paths.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLocale>
#include <QMouseEvent>
#include <QPointingDevice>
#include <QTest>
#include <QTimer>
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

    // A building chosen in the build palette as a person does (the build navigation's add button
    // opens it, its building category lists it): the choice closes the panel, starts the ghost and
    // marks the HUD as placing. None when that did not happen (recorded).
    std::optional<IslandScenePlaceableAsset> chooseBuilding(IslandSceneShell *view, const QString &preferred = QString())
    {
        IslandSceneBuildSession *build = view->buildSession();
        IslandSceneWidget *widget = sceneWidget();
        if (!widget || !vantrel::test::waitUntil([&] { return widget->palette().size() > 1; }, 15000)) {
            ADD_FAILURE() << "no palette";
            return std::nullopt;
        }
        std::optional<IslandScenePlaceableAsset> asset;
        for (const IslandScenePlaceableAsset &candidate : widget->palette()) {
            if (candidate.kind == IslandScenePlaceableKind::building
                && (!asset || (!preferred.isEmpty() && candidate.buildingType == preferred))) {
                asset = candidate;
            }
        }
        if (!asset) {
            ADD_FAILURE() << "a building in the palette";
            return std::nullopt;
        }
        QWidget *tile = nullptr;
        const bool offered = vantrel::test::waitUntil([&] {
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
        }, 20000);
        if (!offered) {
            ADD_FAILURE() << "the build palette offers the asset";
            return std::nullopt;
        }
        settle(400);
        shot(QStringLiteral("build_mode_palette.png"));
        QTest::mouseClick(tile, Qt::LeftButton, {}, tile->rect().center());
        auto *ready = window->findChild<IslandHomeReady *>();
        if (!ready || !vantrel::test::waitUntil([&] { return ready->placementAsset() == asset; }, 5000)
            || !vantrel::test::waitUntil([&] { return build->placement().placementAsset() == asset; }, 5000)
            || !vantrel::test::waitUntil([&] { return view->buildOverlay()->hint() != nullptr; }, 5000)) {
            ADD_FAILURE() << "the palette holds the choice while it is placed";
            return std::nullopt;
        }
        return asset;
    }

    // The palette's tile of the asset of `id`, under the chip of `category`, opened as a person
    // does; none when it is not offered (recorded).
    QWidget *paletteTile(const QString &category, const QString &id)
    {
        QWidget *tile = nullptr;
        const bool offered = vantrel::test::waitUntil([&] {
            if (QWidget *add = button(QStringLiteral("island-build-add-button")); add && !tile) {
                QTest::mouseClick(add, Qt::LeftButton, {}, add->rect().center());
                vantrel::test::waitUntil([&] {
                    if (QWidget *chip = button(QStringLiteral("scene-build-category-") + category))
                        QTest::mouseClick(chip, Qt::LeftButton, {}, chip->rect().center());
                    return (tile = button(QStringLiteral("scene-build-asset-") + id)) != nullptr;
                }, 3000);
                if (!tile) {
                    QTest::mouseClick(add, Qt::LeftButton, {}, add->rect().center()); // closes it again
                    settle(400);
                }
            }
            return tile != nullptr;
        }, 20000);
        if (!offered)
            ADD_FAILURE() << "the build palette offers " << id.toStdString();
        return tile;
    }

    static QStringList textsOf(QWidget *widget)
    {
        QStringList texts;
        for (const VantrelText *text : widget->findChildren<VantrelText *>())
            texts.append(text->text());
        return texts;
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
    const std::optional<IslandScenePlaceableAsset> asset = chooseBuilding(view);
    ASSERT_TRUE(asset);
    auto *ready = window->findChild<IslandHomeReady *>();
    ASSERT_NE(ready, nullptr);

    // The ghost: the page's exact preview of the asset under the pointer.
    const std::optional<QPointF> spot = hoverUntilReady(view);
    ASSERT_TRUE(spot) << "a ready preview somewhere on the island";
    ASSERT_TRUE(build->placement().placementPoint());
    settle(300);
    shot(QStringLiteral("build_mode_ghost.png"));

    // The reticle: a green 24 × 24 ring on the cell the page took, where the page projects that
    // cell (the "EDIT/current" anchor of the overlay), next to the pointer.
    IslandSceneWorldFeedback *feedback = view->worldInteraction()->feedback();
    ASSERT_TRUE(vantrel::test::waitUntil([&] {
        return view->dragReticle() && view->dragReticle()->isVisible() && feedback->anchor(QStringLiteral("EDIT/current"));
    }, 5000));
    ASSERT_TRUE(build->dragFeedback());
    const IslandSceneGridPoint cell = *build->placement().placementPoint();
    EXPECT_EQ(build->dragFeedback()->worldPoint, QPointF(cell.x * 64, cell.y * 64));
    EXPECT_EQ(feedback->editPoint(), build->dragFeedback()->worldPoint);
    EXPECT_EQ(view->dragReticle()->size(), QSize(SceneWorldDragReticle::side, SceneWorldDragReticle::side));
    EXPECT_TRUE(view->dragReticle()->valid());
    const QPointF edit = *feedback->anchor(QStringLiteral("EDIT/current"));
    EXPECT_LE(QLineF(QRectF(view->dragReticle()->geometry()).center(), edit).length(), 1.0);
    EXPECT_LE(QLineF(edit, *spot).length(), 60.0) << "the accepted cell is the one under the pointer";
    EXPECT_TRUE(view->dragReticle()->testAttribute(Qt::WA_TransparentForMouseEvents));

    // The click places it: one write, with the preview's scene version and plan revision.
    const std::int64_t version = session.sceneModel()->sceneVersion;
    const std::int64_t plan = session.sceneModel()->sceneWorld->planRevision();
    const int appliedBefore = appliedWrites();
    const QString creates = QStringLiteral("/islands/%1/buildings").arg(QLatin1String(kIsland));
    press(view, *spot);
    release(view, *spot);
    ASSERT_TRUE(vantrel::test::waitUntil([&] { return writes("POST", creates).size() == 1; }, 15000))
        << "placement error: " << build->placement().placementError().value_or(QString()).toStdString();
    const nlohmann::json placed = writes("POST", creates)[0];
    EXPECT_EQ(placed["body"]["expectedSceneVersion"], version);
    EXPECT_EQ(placed["body"]["expectedPlanRevision"], plan);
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
    EXPECT_FALSE(view->dragReticle()->isVisible()) << "no reticle once nothing is placed";
    EXPECT_FALSE(feedback->editPoint());

    // A drag of the unlocked café commits on release; then once more, in a row, against the
    // version the first move was acknowledged as.
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        const char *id = "bld_cafe";
        const std::int64_t before = session.sceneModel()->sceneVersion;
        const std::int64_t revision = session.sceneModel()->sceneWorld->planRevision();
        const int applied = appliedWrites();
        const QString path = QStringLiteral("/islands/%1/buildings/%2").arg(QLatin1String(kIsland), QLatin1String(id));
        // Below where the placement stood.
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
        EXPECT_EQ(moved["body"]["expectedPlanRevision"], revision);
        EXPECT_TRUE(moved["body"].contains("position"));
        ASSERT_TRUE(vantrel::test::waitUntil([&] { return appliedWrites() == applied + 1; }, 10000));
        ASSERT_TRUE(vantrel::test::waitUntil([&] {
            return session.sceneModel()->sceneVersion == before + 1 && build->constructionInputActive();
        }, 20000)) << "at " << session.sceneModel()->sceneVersion;
    }
    EXPECT_FALSE(session.sceneWorldFailureCode());
}

// A newer version of the island arriving while the owner holds an asset over the scene world (the
// owner's own turn of the café, sent from elsewhere) ends what was begun against the shown one:
// the chosen asset, its ghost and the reticle go, and the page is published the newer version.
TEST_F(BuildModeAppTest, ANewerVersionArrivingWhileAnAssetIsHeldEndsThePlacement)
{
    IslandSceneShell *view = startOn(vantrel::test::LocalService::sampleToken, QString::fromLatin1(kIsland), true);
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(enterBuildMode(view));
    IslandSceneShellSession &session = view->session();
    IslandSceneBuildSession *build = view->buildSession();
    IslandSceneWidget *widget = sceneWidget();
    ASSERT_NE(widget, nullptr);
    ASSERT_TRUE(vantrel::test::waitUntil([&] { return widget->palette().size() > 1; }, 15000));
    ASSERT_TRUE(chooseBuilding(view));
    ASSERT_TRUE(hoverUntilReady(view));
    ASSERT_TRUE(vantrel::test::waitUntil([&] { return view->dragReticle() && view->dragReticle()->isVisible(); }, 5000));

    const std::int64_t version = session.sceneModel()->sceneVersion;
    const nlohmann::json body{{"rotation", 90},
                              {"expectedSceneVersion", version},
                              {"expectedPlanRevision", session.sceneModel()->sceneWorld->planRevision()}};
    const auto turned = service().send("PATCH", QStringLiteral("/islands/%1/buildings/bld_cafe").arg(QLatin1String(kIsland)),
                                       QByteArray::fromStdString(body.dump()),
                                       {{"Authorization", QByteArray("Bearer ") + vantrel::test::LocalService::sampleToken},
                                        {"Content-Type", "application/json"},
                                        {"Idempotency-Key", "turn-from-elsewhere-1"}});
    ASSERT_EQ(turned.status, 200) << turned.body.toStdString();
    ASSERT_TRUE(vantrel::test::waitUntil([&] { return !build->placement().placementAsset(); }, 20000))
        << "the newer version ends the placement";
    EXPECT_TRUE(vantrel::test::waitUntil([&] { return !widget->placementAsset(); }, 5000)) << "and the palette's choice";
    EXPECT_FALSE(build->dragFeedback());
    EXPECT_FALSE(view->dragReticle()->isVisible());
    EXPECT_FALSE(build->previewState()) << "no ghost stands";
    ASSERT_TRUE(vantrel::test::waitUntil([&] { return session.sceneModel()->sceneVersion > version; }, 20000))
        << "the page takes the newer version";
    EXPECT_FALSE(session.sceneWorldFailureCode());
}

// A building the owner places from the palette, drags and turns from the inspector stays where it
// was left: each step is one write against the scene the page previewed exactly; the builder's
// client (a second client, on the game) sees each one arrive without reloading, and once the
// owner's client has restarted its scene world draws the building there, turned.
TEST_F(BuildModeAppTest, APlacedBuildingIsDraggedTurnedAndStaysForASecondClientAndARestart)
{
    const QString island = QString::fromLatin1(kIsland);
    const auto moved = service().send("PATCH", QStringLiteral("/users/me/default-island"), R"({"islandId":"isl_tinglan_0001"})",
                                      {{"Authorization", QByteArray("Bearer vantrel-third-token")},
                                       {"Content-Type", "application/json"}});
    ASSERT_EQ(moved.status, 200) << moved.body.toStdString();
    vantrel::test::AppClient second(scheduler, service().port(), QStringLiteral("vantrel-third-token"));
    ASSERT_NE(vantrel::test::readyHomeIn(*second.window, island, 20000), nullptr) << "the builder's client";
    auto secondScene = second.container->read(islandSceneControllerProvider(island));

    IslandSceneShell *view = startOn(vantrel::test::LocalService::sampleToken, island, true);
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(enterBuildMode(view));
    IslandSceneBuildSession *build = view->buildSession();
    const std::optional<IslandScenePlaceableAsset> asset = chooseBuilding(view);
    ASSERT_TRUE(asset);
    const std::optional<QPointF> spot = hoverUntilReady(view);
    ASSERT_TRUE(spot) << "a ready preview somewhere on the island";
    const QString creates = QStringLiteral("/islands/%1/buildings").arg(island);
    click(view, *spot);
    ASSERT_TRUE(vantrel::test::waitUntil([&] { return writes("POST", creates).size() == 1; }, 15000))
        << "placement error: " << build->placement().placementError().value_or(QString()).toStdString();
    // The new building's id, as the service made it.
    const auto serviceBuilding = [&](const QString &id) -> nlohmann::json {
        const nlohmann::json world = service().world();
        for (const auto &b : world["islandVisuals"][kIsland]["buildings"]) {
            if (id.isEmpty() ? !QStringList{QStringLiteral("bld_cafe"), QStringLiteral("bld_library"), QStringLiteral("bld_radio")}
                                    .contains(QString::fromStdString(b["id"].get<std::string>()))
                             : b["id"] == id.toStdString()) {
                return b;
            }
        }
        return nlohmann::json();
    };
    ASSERT_TRUE(vantrel::test::waitUntil([&] { return !serviceBuilding(QString()).is_null(); }, 10000))
        << "placement error " << build->placement().placementError().value_or(QString()).toStdString();
    const QString id = QString::fromStdString(serviceBuilding(QString())["id"].get<std::string>());
    const QString path = creates + u'/' + id;
    const QString key = QStringLiteral("BUILDING/") + id;
    ASSERT_TRUE(vantrel::test::waitUntil([&] {
        return build->constructionInputActive() && !build->placement().placementAsset() && anchorOf(view, key);
    }, 30000)) << "the page shows the new building";
    const auto secondHas = [&](std::optional<double> rotation) {
        const SceneBundlePtr bundle = secondScene->state().bundle;
        const nlohmann::json stored = serviceBuilding(id);
        if (!bundle || stored.is_null()) {
            return false;
        }
        for (const SceneBuilding &b : bundle->buildings) {
            if (b.id == id) {
                return std::abs(b.position.x - stored["position"]["x"].get<double>()) < 1e-9
                       && std::abs(b.position.y - stored["position"]["y"].get<double>()) < 1e-9
                       && (!rotation || b.rotation == *rotation);
            }
        }
        return false;
    };
    EXPECT_TRUE(vantrel::test::waitUntil([&] { return secondHas(std::nullopt); }, 15000)) << "the second client sees it placed";

    // Dragged: one write on release, where the page previewed it.
    bool dragged = false;
    for (int attempt = 0; attempt < 3 && !dragged; ++attempt) {
        ASSERT_TRUE(drag(view, key)) << "a ready preview during the drag";
        dragged = vantrel::test::waitUntil([&] { return writes("PATCH", path).size() == 1; }, 15000);
    }
    ASSERT_TRUE(dragged) << "message: " << view->buildOverlay()->lastMessage().toStdString();
    const nlohmann::json dragWrite = writes("PATCH", path)[0]["body"];
    ASSERT_TRUE(dragWrite.contains("position"));
    ASSERT_TRUE(vantrel::test::waitUntil([&] {
        return build->constructionInputActive() && serviceBuilding(id)["position"] == dragWrite["position"];
    }, 20000));
    EXPECT_TRUE(vantrel::test::waitUntil([&] { return secondHas(std::nullopt); }, 15000)) << "the second client sees it moved";

    // Turned from its inspector: the page previews the turn exactly, and the turn is written once.
    // A turned building covers more ground: where the page finds no room for it, the turn is
    // refused with the inspector's notice and nothing is written, and the user drags it elsewhere
    // and turns it again.
    const SceneHitTarget target{SceneObjectKind::building, id};
    // Its card is still open from the drag's press, and the user turns it from there: a click on
    // it would only select it again, and that click's answer, when it comes after the turn began
    // (a loaded machine), ends the turn's preview and the turn is refused.
    const auto selectIt = [&] {
        const auto shown = [&] {
            SceneObjectInspectorPanel *panel = view->buildInspector()->objectInspector();
            return build->selectedTarget() == target && panel && panel->isVisible() && panel->inputs().item.id == id;
        };
        for (int attempt = 0; attempt < 5 && !shown(); ++attempt) {
            const std::optional<QPointF> at = anchorOf(view, key);
            if (!at) {
                return false;
            }
            click(view, *at);
            vantrel::test::waitUntil(shown, 3000);
        }
        return shown();
    };
    // The page shows the version the service has (a refresh the island's realtime event started
    // publishes it): a turn previewed against an older one would be refused as stale.
    const auto settledAtService = [&] {
        const std::shared_ptr<SceneWorldNativeSession> page = view->session().liveSceneWorld();
        const std::int64_t serviceVersion = [&] {
            const nlohmann::json world = service().world();
            for (const auto &i : world["islands"]) {
                if (i["id"] == kIsland)
                    return i["sceneVersion"].get<std::int64_t>();
            }
            return std::int64_t(-1);
        }();
        return vantrel::test::waitUntil([&] {
            return page && page->identity().sceneVersion == serviceVersion && build->constructionInputActive();
        }, 20000);
    };
    std::size_t turned = 0;
    for (int attempt = 0; attempt < 4 && !turned; ++attempt) {
        ASSERT_TRUE(settledAtService()) << "the page shows the service's version";
        ASSERT_TRUE(selectIt()) << "a click selects it and opens its inspector";
        QWidget *rotate = nullptr;
        ASSERT_TRUE(vantrel::test::waitUntil([&] { return (rotate = button(QStringLiteral("scene-object-rotate-button"))); }, 10000))
            << "the scene world offers the turn";
        const std::size_t before = writes("PATCH", path).size();
        QTest::mouseClick(rotate, Qt::LeftButton, {}, rotate->rect().center());
        // Written, or refused: the inspector is no longer saving and nothing was sent.
        vantrel::test::waitUntil([&] { return writes("PATCH", path).size() > before || view->buildInspector()->saving(); }, 3000);
        vantrel::test::waitUntil([&] { return writes("PATCH", path).size() > before || !view->buildInspector()->saving(); }, 15000);
        settle(300);
        if (writes("PATCH", path).size() > before) {
            turned = writes("PATCH", path).size();
            break;
        }
        if (attempt == 0) {
            continue; // the user tries once more where it stands
        }
        // No room for the turn here: Escape closes the card, and the building goes elsewhere.
        ASSERT_TRUE(pressEscape()) << "the window becomes active";
        ASSERT_FALSE(build->selectedTarget()) << "Escape closes the card";
        ASSERT_TRUE(view->session().config().buildMode) << "and leaves build mode on";
        const std::size_t moves = writes("PATCH", path).size();
        ASSERT_TRUE(drag(view, key)) << "a ready preview during the drag";
        ASSERT_TRUE(vantrel::test::waitUntil([&] {
            return writes("PATCH", path).size() > moves && build->constructionInputActive()
                   && serviceBuilding(id)["position"] == writes("PATCH", path).back()["body"]["position"];
        }, 20000));
    }
    ASSERT_GT(turned, 0u) << "notice " << view->buildInspector()->lastNotice().toStdString();
    const nlohmann::json turn = writes("PATCH", path)[turned - 1]["body"];
    const double rotation = turn["rotation"].get<double>();
    EXPECT_FALSE(turn.contains("position"));
    EXPECT_TRUE(turn.contains("expectedPlanRevision"));
    EXPECT_TRUE(vantrel::test::waitUntil([&] { return secondHas(rotation); }, 15000)) << "the second client sees it turned";
    settle(600);
    shot(QStringLiteral("build_mode_building_turned.png"));

    // After a restart the scene world draws it where it was left.
    const nlohmann::json stored = serviceBuilding(id);
    stopClient();
    view = startOn(vantrel::test::LocalService::sampleToken, island, true);
    ASSERT_NE(view, nullptr);
    const SceneWorldProjection *world = view->session().sceneModel()->sceneWorld.get();
    ASSERT_NE(world, nullptr);
    const auto placement = std::find_if(world->placements().begin(), world->placements().end(), [&](const SceneWorldPlacement &p) {
        return p.binding && p.binding->targetId == id;
    });
    ASSERT_NE(placement, world->placements().end()) << "the page's projection places it";
    EXPECT_NEAR(placement->transform->centerX, stored["position"]["x"].get<double>() * 64, 1e-9);
    EXPECT_NEAR(placement->transform->centerZ, stored["position"]["y"].get<double>() * 64, 1e-9);
    EXPECT_EQ(placement->transform->rotationDegrees, rotation);
    EXPECT_TRUE(anchorOf(view, key)) << "and shows it";
    settle(600);
    shot(QStringLiteral("build_mode_building_after_restart.png"));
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

// The palette shows the catalogue's names; the screening room placed from it asks for its
// settings in "放映厅设置" and is created as a screening room; a sofa placed from it stays on
// the island, or the user is told why not.
TEST_F(BuildModeAppTest, ThePaletteNamesItsItemsAndPlacesAScreeningRoomAndASofa)
{
    IslandSceneShell *view = startOn(vantrel::test::LocalService::sampleToken, QString::fromLatin1(kIsland), true);
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(enterBuildMode(view));
    IslandSceneBuildSession *build = view->buildSession();
    IslandSceneWidget *widget = sceneWidget();
    ASSERT_TRUE(widget && vantrel::test::waitUntil([&] { return widget->palette().size() > 1; }, 15000));
    std::optional<IslandScenePlaceableAsset> screening;
    std::optional<IslandScenePlaceableAsset> sofa;
    for (const IslandScenePlaceableAsset &asset : widget->palette()) {
        if (asset.assetKey == u"voice-room-screening")
            screening = asset;
        if (asset.assetKey == u"sofa_soft")
            sofa = asset;
    }
    ASSERT_TRUE(screening && sofa);

    // Every tile of the voice-room chip reads the item's name, none its asset key.
    QWidget *tile = paletteTile(QStringLiteral("voiceRoom"), screening->id);
    ASSERT_NE(tile, nullptr);
    QStringList shown;
    for (const IslandScenePlaceableAsset &asset : widget->palette()) {
        if (asset.kind != IslandScenePlaceableKind::voiceRoom)
            continue;
        QWidget *offered = button(QStringLiteral("scene-build-asset-") + asset.id);
        ASSERT_NE(offered, nullptr) << asset.id.toStdString();
        EXPECT_FALSE(offered->accessibleName().contains(asset.assetKey)) << offered->accessibleName().toStdString();
        shown.append(offered->accessibleName());
    }
    EXPECT_EQ(shown, (QStringList{QStringLiteral("添加小屋语音房，语音空间"), QStringLiteral("添加放映厅，语音空间")}));
    settle(300);
    shot(QStringLiteral("build_palette_voice_rooms.png"));

    // The screening room: its ghost, then its settings dialog, then a screening room at the service.
    QTest::mouseClick(tile, Qt::LeftButton, {}, tile->rect().center());
    ASSERT_TRUE(vantrel::test::waitUntil([&] { return build->placement().placementAsset() == screening; }, 5000));
    const std::optional<QPointF> spot = hoverUntilReady(view);
    ASSERT_TRUE(spot) << "a ready preview of the screening room";
    QString dialogTitle;
    QTimer answer;
    answer.setInterval(100);
    QObject::connect(&answer, &QTimer::timeout, [&] {
        auto *dialog = window->findChild<VoiceRoomConfigDialog *>();
        if (!dialog || !dialog->isVisible())
            return;
        answer.stop();
        for (const QString &text : textsOf(dialog)) {
            if (text.endsWith(QStringLiteral("设置")))
                dialogTitle = text;
        }
        dialog->grab().save(vantrel::test::outputDir(QStringLiteral("screens")) + QStringLiteral("/build_screening_room_dialog.png"));
        if (auto *place = dialog->findChild<QAbstractButton *>(QStringLiteral("placeButton")))
            QTest::mouseClick(place, Qt::LeftButton, {}, place->rect().center());
    });
    answer.start();
    const QString rooms = QStringLiteral("/islands/%1/voice-rooms").arg(QLatin1String(kIsland));
    press(view, *spot);
    release(view, *spot);
    ASSERT_TRUE(vantrel::test::waitUntil([&] { return writes("POST", rooms).size() == 1; }, 20000))
        << "placement error: " << build->placement().placementError().value_or(QString()).toStdString();
    answer.stop();
    EXPECT_EQ(dialogTitle, QStringLiteral("放映厅设置"));
    const nlohmann::json created = writes("POST", rooms)[0]["body"];
    EXPECT_EQ(created["purpose"], "SCREENING");
    EXPECT_EQ(created["assetKey"], "voice-room-screening");
    EXPECT_EQ(created["name"], "放映厅");
    ASSERT_TRUE(vantrel::test::waitUntil([&] { return !build->placement().placementAsset(); }, 20000));
    ASSERT_TRUE(vantrel::test::waitUntil([&] { return build->constructionInputActive(); }, 20000));

    // The sofa: placed where its ghost stood, and drawn there once the scene has it.
    tile = paletteTile(QStringLiteral("decoration"), sofa->id);
    ASSERT_NE(tile, nullptr);
    QTest::mouseClick(tile, Qt::LeftButton, {}, tile->rect().center());
    ASSERT_TRUE(vantrel::test::waitUntil([&] { return build->placement().placementAsset() == sofa; }, 5000));
    const std::optional<QPointF> ground = hoverUntilReady(view);
    ASSERT_TRUE(ground) << "a ready preview of the sofa";
    settle(300);
    shot(QStringLiteral("build_sofa_ghost.png"));
    const QString decorations = QStringLiteral("/islands/%1/decorations").arg(QLatin1String(kIsland));
    const std::size_t before = service().world()["islandVisuals"][kIsland]["decorations"].size();
    click(view, *ground);
    ASSERT_TRUE(vantrel::test::waitUntil([&] { return writes("POST", decorations).size() == 1; }, 15000))
        << "placement error: " << build->placement().placementError().value_or(QString()).toStdString();
    const nlohmann::json placed = service().world()["islandVisuals"][kIsland]["decorations"];
    ASSERT_EQ(placed.size(), before + 1);
    const QString id = QString::fromStdString(placed.back()["id"].get<std::string>());
    EXPECT_EQ(placed.back()["type"], "SOFA");
    ASSERT_TRUE(anchorOf(view, QStringLiteral("DECORATION/") + id)) << "the scene world draws the placed sofa";
    EXPECT_FALSE(build->placement().placementError());
    settle(500);
    shot(QStringLiteral("build_sofa_placed.png"));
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

// The whole client, configured for windows as it ships, shows the sample island in the native
// scene world: the island home's shell mounts the scene-world surface, the renderer page loads
// the projection the local service compiled for the island and draws it, and the render-surface
// lease is marked attached on first content. Going to the background releases the page in a
// confirmed order (no profile folder left) and coming back mounts a new generation; a render
// process killed by its PID ends in the unavailable panel, whose retry brings the island back;
// an island without a scene world is the game; a second client process beside this window shows
// the people of both walking. Run under a private Xvfb display (WebGL needs
// its GL). The start and memory figures of both are bench/scene_world_start's.

#include "app/routing/app_router.h"
#include "app/routing/app_router_provider.h"
#include "core/routing/app_routes.h"
#include "core/routing/vantrel_router.h"
#include "features/island_home/presentation/island_home_page.h"
#include "design/controls/vantrel_button.h"
#include "features/island_scene/scene_patches/controllers/scene_patches_controller.h"
#include "features/island_scene/scene_patches/presentation/scene_patches_panel.h"
#include "features/island_home/presentation/island_map_departure_overlay.h"
#include "features/island_scene/interaction/scene_normal_interaction_session.h"
#include "features/island_scene/presentation/interaction/scene_contextual_action_card.h"
#include "features/island_scene/presentation/shell/island_scene_world_feedback.h"
#include "features/island_scene/presentation/shell/island_scene_world_interaction.h"
#include "features/island_scene/presentation/shell/island_scene_world_person.h"
#include "features/island_scene_model/game/surface/island_render_surface_coordinator.h"
#include "features/island_scene_model/providers/island_scene_controller_provider.h"
#include "features/island_scene_model/domain/scene_world/scene_world_projection.h"
#include "features/island_scene/presentation/shell/island_scene_shell.h"
#include "features/island_scene/presentation/shell/island_scene_world_views.h"
#include "features/island_scene_model/runtime/assets/scene_world_asset_source.h"
#include "features/island_scene/scene_world/host/scene_world_native_session.h"
#include "features/island_scene/scene_world/host/scene_world_publication.h"
#include "features/island_scene/scene_world/host/scene_world_retirement_queue.h"
#include "features/island_scene/scene_world/presentation/scene_world_surface.h"
#include "features/island_scene/scene_world/presentation/scene_world_unavailable_panel.h"
#include "design/widgets/vantrel_text.h"
#include "features/island_presence/controllers/island_co_presence_controller_provider.h"
#include "features/media/presentation/vantrel_user_avatar.h"
#include "features/island_scene/scene_world/host/scene_world_point_projection.h"
#include "badge_under_panel.h"
#include "support/app_media_store_fixture.h"
#include "scene_world_app_fixture.h"
#include "support/async_wait.h"
#include "support/loaded_libraries.h"
#include "support/test_paths.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QLocale>
#include <QAbstractButton>
#include <QMouseEvent>
#include <QTest>
#include <QScreen>
#include <QTemporaryDir>
#include <QStandardPaths>
#include <QScopeGuard>
#include <QProcess>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <QWheelEvent>

#include <csignal>

#include <gtest/gtest.h>

namespace {

constexpr const char *kIsland = kSceneWorldIsland;

// The media store serves the people's avatars over https.
class SceneWorldAppTest : public SceneWorldAppFixture<vantrel::test::AppMediaStoreTest> {
protected:
    // Whether `clients` sockets subscribed to the island's realtime channel, within 15 s.
    bool subscribedToIsland(int clients = 1)
    {
        return vantrel::test::waitUntil([&] {
            int subscribed = 0;
            for (const auto &entry : service().requests()) {
                if (entry.value("kind", "") == "socket.event" && entry.value("event", "") == "subscribe"
                    && entry["args"].dump().find(kIsland) != std::string::npos) {
                    ++subscribed;
                }
            }
            return subscribed >= clients;
        }, 15000);
    }

    // The signed-in member's avatar: a small picture stored as their avatar asset.
    QString giveTheMemberAPicture()
    {
        QImage picture(64, 64, QImage::Format_ARGB32);
        picture.fill(QColor(0xE0, 0x6C, 0x3C));
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        picture.save(&buffer, "PNG");
        const nlohmann::json seeded = service().control(
            "POST", QStringLiteral("/__media/seed"),
            nlohmann::json{{"ownerUserId", vantrel::test::LocalService::sampleUserId}, {"kind", "AVATAR"},
                           {"mimeType", "image/png"}, {"base64", png.toBase64().toStdString()}});
        const QString id = QString::fromStdString(seeded["id"].get<std::string>());
        const auto saved = service().send(
            "PATCH", QStringLiteral("/users/me"),
            QByteArray::fromStdString(
                nlohmann::json{{"displayName", "澜屿旅人"}, {"avatarMediaId", id.toStdString()}}.dump()),
            {{"Authorization", QByteArray("Bearer ") + vantrel::test::LocalService::sampleToken},
             {"Content-Type", "application/json"}});
        EXPECT_EQ(saved.status, 200) << saved.body.toStdString();
        return id;
    }

    // The page's own projection of cells (x, z) to the view's pixels, their centres at ground height.
    static QList<SceneWorldProjectedPoint> project(SceneWorldNativeSession &page, const QList<QPoint> &cells)
    {
        QList<SceneWorldAnchorPoint> anchors;
        for (const QPoint &cell : cells) {
            anchors.append({QStringLiteral("cell/%1/%2").arg(cell.x()).arg(cell.y()), cell.x() + 0.5, cell.y() + 0.5, 0});
        }
        const SceneWorldPointReceipt receipt =
            vantrel::test::awaitResult(page.projectPoints(SceneWorldPointBatch(anchors, page.revision())), 15000);
        return receipt.status == SceneWorldCommandStatus::completed && receipt.value ? receipt.value->points
                                                                                    : QList<SceneWorldProjectedPoint>{};
    }

    // A cell in the middle of open sea or open land (a tap near its centre picks one alike), on
    // screen clear of the HUD and of every object's anchor and person's badge, with its point in
    // the view; what was looked at is added to `seen`.
    static std::optional<std::pair<QPoint, QPointF>> openCellOnScreen(IslandSceneShell &view, SceneWorldCell::Status status,
                                                                      std::string &seen)
    {
        IslandSceneShellSession &session = view.session();
        const std::shared_ptr<SceneWorldNativeSession> page = session.liveSceneWorld();
        if (!page || !session.sceneModel() || !session.sceneModel()->sceneWorld) {
            seen += "no page or no scene world; ";
            return std::nullopt;
        }
        const SceneWorldProjection &projection = *session.sceneModel()->sceneWorld;
        const auto uniform = [&](int x, int z) {
            for (int dz = -2; dz <= 2; ++dz) {
                for (int dx = -2; dx <= 2; ++dx) {
                    if (projection.cellAt(x + dx, z + dz).statusValue() != status) {
                        return false;
                    }
                }
            }
            return true;
        };
        QList<QPoint> cells;
        for (int z = 2; z < 62 && cells.size() < 120; z += 2) {
            for (int x = 2; x < 62 && cells.size() < 120; x += 2) {
                if (uniform(x, z)) {
                    cells.append(QPoint(x, z));
                }
            }
        }
        const IslandSceneWorldFeedback *feedback = view.worldInteraction()->feedback();
        const QRectF open(view.width() * 0.05, view.height() * 0.2, view.width() * 0.65, view.height() * 0.72);
        const auto clear = [&](QPointF at) {
            if (!open.contains(at)) {
                return false;
            }
            for (const QPointF &anchor : feedback->anchors()) {
                if (QLineF(anchor, at).length() < 60) {
                    return false;
                }
            }
            for (const QRectF &badge : feedback->badges()) {
                if (badge.adjusted(-20, -20, 20, 20).contains(at)) {
                    return false;
                }
            }
            return true;
        };
        const QList<SceneWorldProjectedPoint> points = project(*page, cells);
        seen += std::to_string(cells.size()) + " cells, " + std::to_string(points.size()) + " projected:";
        for (const SceneWorldProjectedPoint &point : points) {
            if (point.screen && seen.size() < 600) {
                seen += " " + std::to_string(int(point.screen->x())) + "," + std::to_string(int(point.screen->y()));
            }
        }
        seen += "; ";
        for (const SceneWorldProjectedPoint &point : points) {
            if (point.visible && point.screen && clear(*point.screen)) {
                const QStringList parts = point.id.split(u'/');
                return std::pair(QPoint(parts[1].toInt(), parts[2].toInt()), *point.screen);
            }
        }
        return std::nullopt;
    }

    // The avatar moves sent to the service near a cell (within two cells of its centre).
    int movesNear(QPoint cell)
    {
        int count = 0;
        for (const auto &entry : service().requests()) {
            if (entry.value("kind", "") != "socket.event" || entry.value("event", "") != "avatar.move") {
                continue;
            }
            const auto &position = entry["args"][0]["position"];
            const double x = position["x"].get<double>() * 64 - 0.5;
            const double z = position["y"].get<double>() * 64 - 0.5;
            if (std::abs(x - cell.x()) <= 2 && std::abs(z - cell.y()) <= 2) {
                ++count;
            }
        }
        return count;
    }

    // This client's private profile folder of the page it shows (other clients on the machine
    // make folders of their own).
    static QString profileOf(IslandSceneShell *view)
    {
        auto *surface = qobject_cast<SceneWorldSurface *>(view->sceneWorldWidget());
        return surface && surface->state()->profileDirectory() ? *surface->state()->profileDirectory() : QString();
    }
};

TEST_F(SceneWorldAppTest, TheSampleIslandIsShownInTheSceneWorldAndReleasedInTheBackground)
{
    IslandSceneShell *view = startWithSceneWorld();
    ASSERT_NE(view, nullptr);
    IslandSceneShellSession &session = view->session();
    EXPECT_TRUE(session.isSceneWorldMounted());
    EXPECT_FALSE(session.isGameMounted()) << "the scene world, not the game";
    EXPECT_EQ(session.coordinator()->phase(), IslandRenderSurfacePhase::attached) << "the lease is attached on first content";
    auto *surface = qobject_cast<SceneWorldSurface *>(view->sceneWorldWidget());
    ASSERT_NE(surface, nullptr);
    ASSERT_NE(surface->webView(), nullptr);
    EXPECT_TRUE(vantrel::test::isSharedLibraryLoaded("libvantrel_scene_world_engine"))
        << "the page is shown by the engine module the mount loaded";
    const std::shared_ptr<SceneWorldNativeSession> page = session.liveSceneWorld();
    ASSERT_TRUE(page);
    EXPECT_EQ(page->identity().islandId, QString::fromLatin1(kIsland));
    EXPECT_EQ(page->identity().actorId, session.config().currentUserId);
    EXPECT_GT(page->diagnostics()->renderCount, 0);
    // The home's vignette lies over the page, which lays none of the game's washes.
    const QWidget *wash = view->findChild<QWidget *>(QStringLiteral("scene-view-wash"));
    ASSERT_NE(wash, nullptr);
    EXPECT_TRUE(wash->isVisible());
    EXPECT_EQ(wash->geometry(), view->rect());
    settle(600);
    shot(QStringLiteral("scene_world_sample_island.png"));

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
    EXPECT_EQ(view->findChild<QWidget *>(QStringLiteral("scene-view-wash")), nullptr) << "goes with the page";
    // Back in the foreground: a new generation, ready again.
    session.setApplicationState(IslandSceneApplicationState::resumed);
    ASSERT_TRUE(vantrel::test::waitUntil([&] { return session.isSceneWorldReady(); }, 60000));
    EXPECT_GT(session.sceneWorldGeneration(), generation);
    EXPECT_NE(session.liveSceneWorld(), page);
    const QString second = profileOf(view);
    ASSERT_FALSE(second.isEmpty());

    // Other clients on the machine make folders of their own: only this client's are looked for.
    stopClient();
    EXPECT_TRUE(vantrel::test::waitUntil([&] { return !QDir(second).exists(); }, 20000))
        << "no profile folder is left: " << second.toStdString();
}

TEST_F(SceneWorldAppTest, AKilledRenderProcessShowsTheUnavailablePanelAndItsRetryRecovers)
{
    IslandSceneShell *view = startWithSceneWorld();
    ASSERT_NE(view, nullptr);
    IslandSceneShellSession &session = view->session();
    const std::int64_t generation = session.sceneWorldGeneration();
    QStringList profiles{profileOf(view)};
    ASSERT_FALSE(profiles.front().isEmpty());
    auto *web = view->findChild<QWebEngineView *>(QStringLiteral("sceneWorldWebView"));
    ASSERT_TRUE(web && web->page());
    const qint64 pid = web->page()->renderProcessPid();
    ASSERT_GT(pid, 0);
    ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGKILL), 0);

    // One code, and the panel in place of the scene with its title and actions (no hint for a
    // process that exited); the code itself is not shown.
    SceneWorldUnavailablePanel *panel = nullptr;
    ASSERT_TRUE(vantrel::test::waitUntil([&] {
        panel = view->findChild<SceneWorldUnavailablePanel *>();
        return panel && panel->isVisible();
    }, 20000)) << session.sceneWorldFailureCode().value_or(QStringLiteral("none")).toStdString();
    ASSERT_TRUE(session.sceneWorldFailureCode());
    const QString code = *session.sceneWorldFailureCode();
    EXPECT_TRUE(code == QLatin1String("SCENE_NATIVE_PROCESS_EXITED") || code == QLatin1String("SCENE_NATIVE_RENDER_PROCESS_GONE"))
        << code.toStdString();
    QStringList texts;
    for (const VantrelText *text : panel->findChildren<VantrelText *>()) {
        texts.append(text->text());
    }
    EXPECT_EQ(texts, QStringList{QString::fromUtf8(SceneWorldUnavailablePanel::title)});
    auto *retry = panel->findChild<QAbstractButton *>(QStringLiteral("sceneWorldRetry"));
    ASSERT_NE(retry, nullptr);
    EXPECT_EQ(retry->text(), QString::fromUtf8(SceneWorldUnavailablePanel::retryLabel));
    auto *webApp = panel->findChild<QAbstractButton *>(QStringLiteral("sceneWorldOpenWebApp"));
    ASSERT_NE(webApp, nullptr);
    EXPECT_TRUE(webApp->isVisible());
    // Drawn where it lies: inside its row, which is not clipped by the row's own box.
    const QRect webBox(webApp->mapTo(webApp->parentWidget(), QPoint(0, 0)), webApp->size());
    EXPECT_TRUE(webApp->parentWidget()->rect().contains(webBox))
        << webBox.x() << "," << webBox.y() << " " << webBox.width() << "x" << webBox.height();
    EXPECT_EQ(panel->findChild<QAbstractButton *>(QStringLiteral("sceneWorldInstallRuntime")), nullptr);
    settle(600);
    shot(QStringLiteral("scene_world_unavailable.png"));
    panel->grab().save(vantrel::test::outputDir(QStringLiteral("screens")) + QStringLiteral("/scene_world_unavailable_panel.png"));


    // The retry waits for the confirmed release, then a new generation shows first content.
    ASSERT_TRUE(vantrel::test::waitUntil([&] { return !session.currentLease() || !session.isSceneWorldMounted(); }, 20000));
    QTest::mouseClick(retry, Qt::LeftButton, {}, retry->rect().center());
    ASSERT_TRUE(vantrel::test::waitUntil([&] { return session.isSceneWorldReady(); }, 60000))
        << session.sceneWorldFailureCode().value_or(QStringLiteral("no code")).toStdString();
    EXPECT_FALSE(session.sceneWorldFailureCode());
    EXPECT_GT(session.sceneWorldGeneration(), generation);
    profiles.append(profileOf(view));
    ASSERT_FALSE(profiles.back().isEmpty());
    EXPECT_FALSE(QDir(profiles.front()).exists()) << "the failed page's profile went before the retry";
    settle(600);
    shot(QStringLiteral("scene_world_retried.png"));

    stopClient();
    const auto left = [&] {
        QStringList still;
        for (const QString &profile : profiles) {
            if (QDir(profile).exists()) {
                still.append(profile);
            }
        }
        return still;
    };
    EXPECT_TRUE(vantrel::test::waitUntil([&] { return left().isEmpty(); }, 20000))
        << "no profile folder is left: " << left().join(u' ').toStdString();
}

// Synthetic input on the running client with the scene world selected: the page takes the
// pointer stream and answers with semantic events that take the game's path. A hover over a
// building outlines it on the page and shows it can be used, a click selects it (the same card as
// on the game), a double click on a voice room enters it; the anchors of the card and the people's
// badges (with the member's picture) follow the page's camera through a pan and a zoom.
TEST_F(SceneWorldAppTest, HoverSelectEnterPanAndZoomWorkAsOnTheGame)
{
    const QString picture = giveTheMemberAPicture();
    IslandSceneShell *view = startWithSceneWorld();
    ASSERT_NE(view, nullptr);
    const QString profile = profileOf(view);
    ASSERT_FALSE(profile.isEmpty());
    IslandSceneShellSession &session = view->session();
    IslandSceneWorldInteraction *world = view->worldInteraction();
    ASSERT_NE(world, nullptr);
    IslandSceneWorldFeedback *feedback = world->feedback();
    const QString cafe = QStringLiteral("BUILDING/bld_cafe");
    const QString room = QStringLiteral("VOICE_ROOM/vr_night_talk");
    ASSERT_TRUE(vantrel::test::waitUntil([&] { return feedback->anchor(cafe) && feedback->anchor(room); }, 30000))
        << "the business anchors are projected by the page: bound " << (feedback->session() != nullptr) << ", available "
        << (session.liveSceneWorld() && session.liveSceneWorld()->anchorsAvailable()) << ", stable "
        << (session.liveSceneWorld() && session.liveSceneWorld()->coordinatesStable()) << ", anchors " << feedback->anchors().size()
        << ", context " << (session.liveSceneWorld() ? session.liveSceneWorld()->diagnostics()->contextState.toStdString() : "");
    const QString me = session.config().currentUserId.value_or(QString());
    ASSERT_TRUE(vantrel::test::waitUntil([&] { return feedback->badges().contains(me); }, 30000))
        << "the user's own badge";
    // The badge's avatar is the member's picture, decoded off the UI thread by the avatar images.
    ASSERT_TRUE(vantrel::test::waitUntil([&] {
        const VantrelUserAvatar *avatar = feedback->avatarOf(me);
        return avatar && avatar->isVisible() && avatar->options().avatarMediaId == picture
               && avatar->content() == VantrelUserAvatar::Content::image;
    }, 20000)) << "the own badge shows the member's picture";
    const VantrelUserAvatar *own = feedback->avatarOf(me);
    EXPECT_TRUE(feedback->badges().value(me).contains(own->mapTo(feedback, own->rect().center())));
    settle(300);
    shot(QStringLiteral("scene_world_people_badges.png"));

    // Hover: the page's hit test names the building under the pointer.
    const auto above = [&](const QString &key) { return (*feedback->anchor(key) - QPointF(0, 6)).toPoint(); };
    const SceneHitTarget cafeTarget{SceneObjectKind::building, QStringLiteral("bld_cafe")};
    int jiggle = 0;
    ASSERT_TRUE(vantrel::test::waitUntil([&] {
        const QPointF at = above(cafe) + QPoint(++jiggle % 2, 0);
        QMouseEvent move(QEvent::MouseMove, at, view->mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(view, &move);
        return vantrel::test::waitUntil([&] { return world->hovered() == std::optional<SceneHitTarget>(cafeTarget); }, 400);
    }, 20000)) << "hovering the café";
    EXPECT_EQ(view->cursor().shape(), Qt::PointingHandCursor);
    // The page outlines what is hovered (its diagnostics say which object).
    const std::shared_ptr<SceneWorldNativeSession> page = session.liveSceneWorld();
    ASSERT_TRUE(page);
    const auto outlined = [&] {
        const auto &d = page->diagnosticsMap();
        return d.is_object() && d.contains("hoverOutline") && d["hoverOutline"].is_string()
                   ? d["hoverOutline"].get<std::string>()
                   : std::string();
    };
    EXPECT_EQ(outlined(), "bld_cafe");
    settle(400);
    shot(QStringLiteral("scene_world_hover_outline.png"));

    // Select: a click selects the café; a click on a voice room selects it with its card.
    SceneNormalInteractionSession *normal = view->normalInteraction();
    ASSERT_NE(normal, nullptr);
    const auto selected = [&](const SceneHitTarget &target) {
        return normal->selectedIntent() && normal->selectedIntent()->target == target;
    };
    ASSERT_TRUE(vantrel::test::waitUntil([&] {
        QTest::mouseClick(view, Qt::LeftButton, {}, above(cafe));
        return vantrel::test::waitUntil([&] { return selected(cafeTarget); }, 1500);
    }, 20000)) << "the click selects the café";
    // Double click a voice room: it is entered, as on the game.
    const auto enters = [&] {
        return service().requests(QStringLiteral("POST"), QStringLiteral("/voice-rooms/vr_night_talk/enter")).size();
    };
    ASSERT_TRUE(vantrel::test::waitUntil([&] {
        if (const auto at = feedback->anchor(room)) {
            const QPoint point = above(room);
            QTest::mouseClick(view, Qt::LeftButton, {}, point);
            QTest::mouseClick(view, Qt::LeftButton, {}, point + QPoint(1, 0));
        }
        return vantrel::test::waitUntil([&] { return enters() >= 1; }, 2500);
    }, 30000)) << "the double click enters the room; executing " << normal->isExecuting() << ", posts "
                 << [&] {
                     std::string paths;
                     for (const auto &r : service().requests()) {
                         if (r.value("method", "") == "POST") {
                             paths += r.value("path", "") + " ";
                         }
                     }
                     return paths;
                 }();
    settle(600);
    shot(QStringLiteral("scene_world_voice_room_entered.png"));
    settle(400); // past the double-tap window
    const SceneHitTarget roomTarget{SceneObjectKind::voiceRoom, QStringLiteral("vr_night_talk")};
    ASSERT_TRUE(vantrel::test::waitUntil([&] {
        QTest::mouseClick(view, Qt::LeftButton, {}, above(room));
        return vantrel::test::waitUntil([&] { return selected(roomTarget); }, 1500);
    }, 20000)) << "the click selects the voice room";
    const auto card = [&] { return view->findChild<SceneContextualActionCard *>(QStringLiteral("scene-contextual-action-card")); };
    ASSERT_TRUE(vantrel::test::waitUntil([&] { return card() && card()->isVisible(); }, 5000)) << "the card of the selected room";
    settle(300);
    shot(QStringLiteral("scene_world_room_selected.png"));
    const QPoint cardBefore = card()->pos();

    // Pan and zoom: the anchors follow the page's camera.
    const QPointF before = *feedback->anchor(cafe);
    const QPointF roomBefore = *feedback->anchor(room);
    const QRectF badgeBefore = feedback->badges().value(me);
    auto *departure = window->findChild<IslandMapDepartureOverlay *>();
    ASSERT_NE(departure, nullptr);
    departure->controller().setLocalOffset(QPointF(80, 40));
    ASSERT_TRUE(vantrel::test::waitUntil([&] {
        const auto now = feedback->anchor(cafe);
        return now && std::abs(now->x() - before.x() - 80) < 24 && std::abs(now->y() - before.y() - 40) < 24;
    }, 20000)) << "the pan moves the anchor with the picture";
    const QPointF panned = *feedback->anchor(cafe);
    for (int i = 0; i < 6; ++i) {
        QWheelEvent wheel(QPointF(view->width() / 2.0, view->height() / 2.0), view->mapToGlobal(view->rect().center()).toPointF(),
                          QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(view, &wheel);
    }
    ASSERT_TRUE(vantrel::test::waitUntil([&] {
        const auto now = feedback->anchor(cafe);
        return session.config().presentation.scale > 1.05 && now && (*now - panned).manhattanLength() > 10;
    }, 20000)) << "the zoom moves the anchor (scale " << session.config().presentation.scale << ")";
    ASSERT_TRUE(vantrel::test::waitUntil([&] {
        const auto badge = feedback->badges().find(me);
        return badge != feedback->badges().end() && (badge->topLeft() - badgeBefore.topLeft()).manhattanLength() > 10;
    }, 20000)) << "the user's badge follows";
    EXPECT_TRUE(vantrel::test::waitUntil([&] { return card() && card()->pos() != cardBefore; }, 5000)) << "the card follows its room";
    EXPECT_NE(*feedback->anchor(room), roomBefore);
    settle(300);
    shot(QStringLiteral("scene_world_panned_zoomed.png"));
    departure->controller().setLocalOffset(QPointF());

    stopClient();
    EXPECT_TRUE(vantrel::test::waitUntil([&] { return !QDir(profile).exists(); }, 20000)) << "no profile folder is left";
}

// A newer version of the island (another editor's commit, told by realtime) is published into the
// mounted page in place: the same page session and surface generation show the new version, the
// page's identity moves to it, and scene input waits only while the publication is open.
TEST_F(SceneWorldAppTest, ANewerIslandVersionIsPublishedIntoTheMountedPageInPlace)
{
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
    ASSERT_TRUE(subscribedToIsland());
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

    const QString profile = profileOf(view);
    ASSERT_FALSE(profile.isEmpty());
    stopClient();
    EXPECT_TRUE(vantrel::test::waitUntil([&] { return !QDir(profile).exists(); }, 20000))
        << "the published page is released with the client: " << profile.toStdString();
}

// A tap on the scene world's ground walks the user's avatar only where the version the page shows
// has walkable ground: a tap on the sea is no walk, one on open land is, and the own badge glides
// there (the page's projection of the moving person, frame by frame).
TEST_F(SceneWorldAppTest, AGroundTapWalksOnlyOntoWalkableCells)
{
    IslandSceneShell *view = startWithSceneWorld();
    ASSERT_NE(view, nullptr);
    IslandSceneShellSession &session = view->session();
    const std::shared_ptr<SceneWorldNativeSession> page = session.liveSceneWorld();
    ASSERT_TRUE(page);
    IslandSceneWorldFeedback *feedback = view->worldInteraction()->feedback();
    const QString me = session.config().currentUserId.value_or(QString());
    ASSERT_TRUE(vantrel::test::waitUntil([&] { return feedback->badges().contains(me) && !feedback->anchors().isEmpty(); }, 30000));

    std::string seen;
    const auto water = openCellOnScreen(*view, SceneWorldCell::Status::water, seen);
    const auto ground = openCellOnScreen(*view, SceneWorldCell::Status::walkable, seen);
    ASSERT_TRUE(water) << "no open sea on screen: " << seen << " view " << view->width() << "x" << view->height();
    ASSERT_TRUE(ground) << "no open land on screen: " << seen;

    // The focused client holds control of its own avatar.
    window->activateWindow();
    QApplication::setActiveWindow(window.get());
    auto coPresence = container->read(islandCoPresenceControllerProvider(QString::fromLatin1(kIsland)));
    ASSERT_TRUE(vantrel::test::waitUntil([&] { return coPresence->state().canControl; }, 10000));
    const auto ownCell = [&]() -> std::optional<QPoint> {
        const auto member = coPresence->state().membersByUserId.find(me);
        if (!member || !member->position) {
            return std::nullopt;
        }
        return QPoint(int(member->position->x * 64), int(member->position->y * 64));
    };
    const auto near = [](std::optional<QPoint> a, QPoint b) { return a && std::abs(a->x() - b.x()) <= 2 && std::abs(a->y() - b.y()) <= 2; };
    QTest::mouseClick(view, Qt::LeftButton, {}, water->second.toPoint());
    settle(450); // past the double-tap window
    QTest::mouseClick(view, Qt::LeftButton, {}, ground->second.toPoint());
    ASSERT_TRUE(vantrel::test::waitUntil([&] { return movesNear(ground->first) >= 1 && near(ownCell(), ground->first); }, 15000))
        << "the tap on land walks there";
    EXPECT_EQ(movesNear(water->first), 0) << "the tap on the sea sent no walk";

    // The own badge glides there: seen on the way, then at the tapped land.
    const QPointF target((ground->first.x() + 0.5) / 64, (ground->first.y() + 0.5) / 64);
    bool seenOnTheWay = false;
    EXPECT_TRUE(vantrel::test::waitUntil([&] {
        const auto at = feedback->displayedPosition(me);
        if (!at) {
            return false;
        }
        const double left = QLineF(QPointF(at->x, at->y), target).length();
        seenOnTheWay = seenOnTheWay || (feedback->isMoving() && left > 1.0 / 64);
        return left < 2.5 / 64 && !feedback->isMoving();
    }, 20000)) << "the avatar arrives at the tapped land";
    EXPECT_TRUE(seenOnTheWay) << "and is drawn on its way";
    const auto badge = feedback->badges().find(me);
    ASSERT_NE(badge, feedback->badges().end());
    EXPECT_LT(QLineF(badge->topLeft() + QPointF(56, 47), ground->second).length(), 48) << "the badge stands on the tapped land";
    settle(300);
    shot(QStringLiteral("scene_world_walked.png"));
}

// A room talked in lately and now empty glows, still, at its anchor on the scene world, and the
// island's growth signature tints the view.
TEST_F(SceneWorldAppTest, AWarmRoomGlowsAndTheGrowthTintsTheSceneWorld)
{
    IslandSceneShell *view = startWithSceneWorld();
    ASSERT_NE(view, nullptr);
    IslandSceneWorldFeedback *feedback = view->worldInteraction()->feedback();
    const QString room = QStringLiteral("vr_night_talk");
    ASSERT_TRUE(vantrel::test::waitUntil([&] { return feedback->anchor(QStringLiteral("VOICE_ROOM/") + room).has_value(); }, 30000));
    EXPECT_TRUE(feedback->ambient().primaryGrowth) << "the island's growth signature";
    EXPECT_TRUE(feedback->ambient().warmth.isEmpty());
    // What the overlay itself draws around the room's anchor (its growth wash, no glow yet).
    const auto drawnAtRoom = [&] {
        const QPointF at = *feedback->anchor(QStringLiteral("VOICE_ROOM/") + room);
        QImage image(64, 40, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        feedback->render(&image, QPoint(), QRegion(QRect((at - QPointF(32, 20)).toPoint(), QSize(64, 40))),
                         QWidget::DrawChildren);
        return image;
    };
    const QImage before = drawnAtRoom();

    // The last one in the room leaves; the room stays warm for two hours (a fresh warmth).
    service().control("POST", QStringLiteral("/__control/voice-rooms/drop"),
                      nlohmann::json{{"roomId", room.toStdString()}, {"memberId", "mem_tl_third"}});
    const QString expires = QDateTime::currentDateTimeUtc().addSecs(7200).toString(Qt::ISODateWithMs);
    service().control("POST", QStringLiteral("/__control/voice-rooms/warm"),
                      nlohmann::json{{"roomId", room.toStdString()}, {"expiresAt", expires.toStdString()}});
    service().control("POST", QStringLiteral("/__control/namespace/realtime/publish"),
                      nlohmann::json{{"event", "voiceRoom.updated"}, {"islandId", kIsland}});
    ASSERT_TRUE(vantrel::test::waitUntil([&] { return feedback->ambient().warmth.contains(room); }, 20000))
        << "the empty room is warm";
    EXPECT_EQ(feedback->ambient().warmth.value(room), IslandSceneVoiceWarmthLevel::fresh);
    // The glow is drawn around the room's anchor.
    const QImage after = drawnAtRoom();
    int changed = 0;
    for (int y = 0; y < after.height(); ++y) {
        for (int x = 0; x < after.width(); ++x) {
            changed += after.pixel(x, y) != before.pixel(x, y) ? 1 : 0;
        }
    }
    EXPECT_GT(changed, 100) << "the glow is painted at the room";
    settle(300);
    shot(QStringLiteral("scene_world_warm_room.png"));
}

// A version of the island the page cannot take (another geometry under the accepted scene
// version) keeps the accepted one and shows the publication's notice in the island home's notice
// lane, with its retry; a newer version published into the page clears it.
TEST_F(SceneWorldAppTest, APublicationNoticeShowsInTheNoticeLaneWithItsRetry)
{
    IslandSceneShell *view = startWithSceneWorld();
    ASSERT_NE(view, nullptr);
    IslandSceneShellSession &session = view->session();
    const std::shared_ptr<SceneWorldNativeSession> page = session.liveSceneWorld();
    ASSERT_TRUE(page);
    const SceneWorldHostIdentity mounted = page->identity();
    ASSERT_TRUE(subscribedToIsland());
    auto scene = container->read(islandSceneControllerProvider(QString::fromLatin1(kIsland)));

    // Another geometry under the same scene version: told without a version, so the bundle is read again.
    service().control("POST", QStringLiteral("/__control/scene-world/reshape"), nlohmann::json{{"islandId", kIsland}});
    service().control("POST", QStringLiteral("/__control/namespace/realtime/publish"),
                      nlohmann::json{{"event", "building.updated"}, {"islandId", kIsland}});
    const QString mismatch = QStringLiteral("发布版本不一致，已保留上一完整版本");
    const auto retryButton = [&] { return window->findChild<QAbstractButton *>(QStringLiteral("scene-world-publication-retry")); };
    ASSERT_TRUE(vantrel::test::waitUntil([&] { return retryButton() && retryButton()->isVisible(); }, 20000))
        << "notice " << session.sceneWorldPublicationNotice().value_or(QStringLiteral("none")).toStdString();
    EXPECT_EQ(retryButton()->text(), mismatch + QStringLiteral(" · 重试"));
    EXPECT_EQ(session.sceneWorldPublicationNotice(), mismatch);
    EXPECT_EQ(page->identity().planRevision, mounted.planRevision) << "the page keeps the accepted version";
    EXPECT_EQ(session.liveSceneWorld(), page);
    settle(400);
    shot(QStringLiteral("scene_world_publication_notice.png"));

    // The retry offers the version again: still not one the page can take.
    QTest::mouseClick(retryButton(), Qt::LeftButton, {}, retryButton()->rect().center());
    settle(400);
    EXPECT_EQ(session.sceneWorldPublicationNotice(), mismatch);
    ASSERT_TRUE(retryButton());

    // A newer version goes into the page and the notice goes.
    const nlohmann::json advanced = service().control("POST", QStringLiteral("/__control/scene-world/advance"),
                                                      nlohmann::json{{"islandId", kIsland}});
    service().control("POST", QStringLiteral("/__control/namespace/realtime/publish"),
                      nlohmann::json{{"event", "island.scene.patch.committed"}, {"islandId", kIsland},
                                     {"sceneVersion", advanced["sceneVersion"]}});
    const std::int64_t version = advanced["sceneVersion"].get<std::int64_t>();
    ASSERT_TRUE(vantrel::test::waitUntil([&] { return page->identity().sceneVersion == version; }, 30000));
    EXPECT_TRUE(vantrel::test::waitUntil([&] { return !retryButton(); }, 10000)) << "the notice leaves the lane";
    EXPECT_FALSE(session.sceneWorldPublicationNotice());
    settle(300);
    shot(QStringLiteral("scene_world_publication_notice_cleared.png"));
}

// A web engine that cannot start on this machine (its render process is not there): the shell
// shows the unavailable panel with what to install and the web app, not the game; its retry brings
// the scene world back once the engine can start.
TEST_F(SceneWorldAppTest, AWebEngineThatCannotStartShowsTheUnavailablePanelAndItsRetryRecovers)
{
    const QByteArray engine = qgetenv("QTWEBENGINEPROCESS_PATH");
    qputenv("QTWEBENGINEPROCESS_PATH", QByteArray("/nonexistent/QtWebEngineProcess"));
    startAs(vantrel::test::LocalService::sampleToken);
    ASSERT_NE(readyHome(QString::fromLatin1(kIsland)), nullptr);
    IslandSceneShell *view = shell();
    ASSERT_NE(view, nullptr);
    IslandSceneShellSession &session = view->session();
    ASSERT_TRUE(vantrel::test::waitUntil([&] {
        return session.sceneWorldFailureCode() == QStringLiteral("SCENE_NATIVE_RUNTIME_MISSING");
    }, 30000)) << "code " << session.sceneWorldFailureCode().value_or(QString()).toStdString();
    SceneWorldUnavailablePanel *panel = nullptr;
    ASSERT_TRUE(vantrel::test::waitUntil([&] {
        panel = view->findChild<SceneWorldUnavailablePanel *>();
        return panel && panel->isVisible();
    }, 10000));
    EXPECT_FALSE(session.isGameMounted()) << "the failure alone does not switch to the game";
    for (const char *action : {"sceneWorldRetry", "sceneWorldOpenWebApp", "sceneWorldInstallRuntime"}) {
        auto *button = panel->findChild<QAbstractButton *>(QString::fromLatin1(action));
        EXPECT_TRUE(button && button->isVisible()) << action;
    }
    EXPECT_EQ(panel->findChild<VantrelText *>(QStringLiteral("sceneWorldUnavailableHint"))->text(),
              SceneWorldUnavailablePanel::hintFor(QStringLiteral("SCENE_NATIVE_RUNTIME_MISSING"), true));
    // Nothing covers it: the entry's cover goes though the scene never showed.
    const auto reachable = [](QWidget *widget) {
        QWidget *top = widget->window();
        QWidget *under = top->childAt(widget->mapTo(top, widget->rect().center()));
        return under == widget || widget->isAncestorOf(under);
    };
    EXPECT_TRUE(vantrel::test::waitUntil(
        [&] { return reachable(panel->findChild<QAbstractButton *>(QStringLiteral("sceneWorldRetry"))); }, 10000))
        << "the retry can be reached";
    settle(800);
    shot(QStringLiteral("scene_world_runtime_missing.png"));

    // The engine can start again: the retry shows the scene world.
    if (engine.isEmpty()) {
        qunsetenv("QTWEBENGINEPROCESS_PATH");
    } else {
        qputenv("QTWEBENGINEPROCESS_PATH", engine);
    }
    ASSERT_TRUE(vantrel::test::waitUntil([&] { return !session.currentLease() || !session.isSceneWorldMounted(); }, 20000));
    const std::int64_t failedGeneration = session.sceneWorldGeneration();
    // The panel shown now (each presentation of the failure builds it anew).
    QAbstractButton *retry = nullptr;
    for (auto *shown : view->findChildren<SceneWorldUnavailablePanel *>()) {
        if (shown->isVisible()) {
            retry = shown->findChild<QAbstractButton *>(QStringLiteral("sceneWorldRetry"));
        }
    }
    ASSERT_NE(retry, nullptr);
    QTest::mouseClick(retry, Qt::LeftButton, {}, retry->rect().center());
    ASSERT_TRUE(vantrel::test::waitUntil([&] { return session.isSceneWorldReady(); }, 60000))
        << session.sceneWorldFailureCode().value_or(QStringLiteral("no code")).toStdString();
    EXPECT_GT(session.sceneWorldGeneration(), failedGeneration);
    EXPECT_FALSE(session.sceneWorldFailureCode());
    EXPECT_TRUE(vantrel::test::waitUntil([&] { return !view->findChild<SceneWorldUnavailablePanel *>(); }, 10000))
        << "the panel goes";
}

// The island gains its scene world while it is shown by the game, and loses it again: the shell
// switches renderer each time without leaving the island.
TEST_F(SceneWorldAppTest, AnIslandGainingOrLosingItsSceneWorldWhileShownSwitchesRenderer)
{
    service().control("POST", QStringLiteral("/__control/islands/%1/scene-world").arg(QLatin1String(kIsland)),
                      nlohmann::json{{"projection", nullptr}});
    startAs(vantrel::test::LocalService::sampleToken);
    ASSERT_NE(readyHome(QString::fromLatin1(kIsland)), nullptr);
    IslandSceneShell *view = shell();
    ASSERT_NE(view, nullptr);
    IslandSceneShellSession &session = view->session();
    ASSERT_TRUE(vantrel::test::waitUntil([&] {
        return session.isGameMounted() && session.coordinator()->phase() == IslandRenderSurfacePhase::attached;
    }, 30000)) << "the game draws the island without a scene world";
    ASSERT_TRUE(subscribedToIsland());
    auto scene = container->read(islandSceneControllerProvider(QString::fromLatin1(kIsland)));
    const auto commitElsewhere = [&] {
        const nlohmann::json advanced = service().control("POST", QStringLiteral("/__control/scene-world/advance"),
                                                          nlohmann::json{{"islandId", kIsland}});
        service().control("POST", QStringLiteral("/__control/namespace/realtime/publish"),
                          nlohmann::json{{"event", "island.scene.patch.committed"}, {"islandId", kIsland},
                                         {"sceneVersion", advanced["sceneVersion"]}});
        const std::int64_t version = advanced["sceneVersion"].get<std::int64_t>();
        return vantrel::test::waitUntil(
            [&] { return scene->state().bundle && scene->state().bundle->island.sceneVersion == version; }, 15000);
    };

    // The service publishes a scene world for the island.
    service().control("POST", QStringLiteral("/__control/scene-world/publish"), nlohmann::json{{"islandId", kIsland}});
    ASSERT_TRUE(commitElsewhere()) << "the island's scene was refreshed";
    ASSERT_TRUE(vantrel::test::waitUntil([&] { return session.isSceneWorldReady(); }, 60000))
        << "switched to the scene world: mounted " << session.isSceneWorldMounted() << ", code "
        << session.sceneWorldFailureCode().value_or(QString()).toStdString();
    EXPECT_FALSE(session.isGameMounted());
    EXPECT_EQ(location(), AppRoutes::island(QString::fromLatin1(kIsland)));
    settle(400);
    shot(QStringLiteral("scene_world_gained.png"));

    // And withdraws it again.
    service().control("POST", QStringLiteral("/__control/islands/%1/scene-world").arg(QLatin1String(kIsland)),
                      nlohmann::json{{"projection", nullptr}});
    ASSERT_TRUE(commitElsewhere());
    ASSERT_TRUE(vantrel::test::waitUntil([&] {
        return session.isGameMounted() && session.coordinator()->phase() == IslandRenderSurfacePhase::attached;
    }, 30000)) << "back to the game";
    EXPECT_FALSE(session.isSceneWorldMounted());
}

// An island without a scene world (the legacy pipeline's 云桥屿) is drawn by the game, in the
// same client that shows the sample island in the scene world.
TEST_F(SceneWorldAppTest, AnIslandWithoutASceneWorldIsTheGame)
{
    const QString legacy = QStringLiteral("isl_yunqiao_0002");
    ASSERT_TRUE(sceneWorldProjectionOf(service(), legacy).is_null());
    startAs(vantrel::test::LocalService::sampleToken);
    ASSERT_NE(readyHome(QString::fromLatin1(kIsland)), nullptr);
    router().go(AppRoutes::island(legacy));
    ASSERT_NE(readyHome(legacy), nullptr);
    IslandSceneShell *view = nullptr;
    ASSERT_TRUE(vantrel::test::waitUntil([&] {
        view = shell();
        return view && view->session().config().viewModel && view->session().config().viewModel->islandId == legacy;
    }, 20000));
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(vantrel::test::waitUntil([&] { return view->session().isGameMounted()
                                                      && view->session().coordinator()->phase() == IslandRenderSurfacePhase::attached; }, 30000));
    EXPECT_FALSE(view->session().isSceneWorldMounted());
    EXPECT_EQ(view->sceneWorldWidget(), nullptr);
    EXPECT_TRUE(window->findChildren<SceneWorldSurface *>().isEmpty()) << "the game makes no web view";
    EXPECT_EQ(view->findChild<QWidget *>(QStringLiteral("scene-view-wash")), nullptr) << "the game lays the vignette";
}

// People who arrive together stand on tiles of their own next to the arrival point, and their
// badges over the scene world are laid out apart, each name readable; the badges stay under the
// HUD's panels and the scene's own overlays.
TEST_F(SceneWorldAppTest, PeopleWhoArriveTogetherStandApartAndTheirBadgesStayUnderThePanels)
{
    IslandSceneShell *view = startWithSceneWorld();
    ASSERT_NE(view, nullptr);
    IslandSceneWorldFeedback *feedback = view->worldInteraction()->feedback();
    const QString me = view->session().config().currentUserId.value_or(QString());
    const QString third = QStringLiteral("usr_demo_0003");
    vantrel::test::AppClient other(scheduler, service().port(), QStringLiteral("vantrel-third-token"));
    other.window->move(1280, 0);
    auto &otherRouter = other.container->read<std::shared_ptr<AppRouter>>(appRouterProvider)->router();
    ASSERT_TRUE(vantrel::test::waitUntil([&] { return otherRouter.location() == QStringLiteral("/islands/isl_yunqiao_0002"); }, 10000));
    otherRouter.go(QStringLiteral("/islands/") + QString::fromLatin1(kIsland));
    ASSERT_TRUE(vantrel::test::waitUntil([&] {
        return feedback->personOf(me) && feedback->personOf(third) && feedback->personOf(me)->isVisible()
               && feedback->personOf(third)->isVisible();
    }, 30000)) << "both people are drawn";

    // The service placed both next to the arrival point, each on a tile of their own.
    const nlohmann::json members =
        service().control("POST", QStringLiteral("/__control/namespace/island-session/state"), nlohmann::json{{"islandId", kIsland}})["members"];
    QSet<QString> tiles;
    for (const nlohmann::json &member : members) {
        ASSERT_TRUE(member["position"].is_object()) << member.dump();
        const double x = member["position"]["x"].get<double>();
        const double y = member["position"]["y"].get<double>();
        EXPECT_LT(QLineF(QPointF(x, y), QPointF(0.5, 0.68)).length(), 0.1) << member.dump();
        tiles.insert(QStringLiteral("%1,%2").arg(int(x * 64)).arg(int(y * 64)));
    }
    EXPECT_EQ(tiles.size(), qsizetype(members.size())) << members.dump();

    const auto badgesApart = [&] {
        const QRect mine = feedback->personOf(me)->geometry();
        const QRect theirs = feedback->personOf(third)->geometry();
        return !mine.intersects(theirs);
    };
    EXPECT_TRUE(vantrel::test::waitUntil(badgesApart, 10000))
        << "badges at " << feedback->personOf(me)->geometry().y() << " and " << feedback->personOf(third)->geometry().y();

    // An open side panel, and the scene's own overlays, stand above every badge.
    auto *voice = window->findChild<QAbstractButton *>(QStringLiteral("island-hud-button-voiceRooms"));
    ASSERT_NE(voice, nullptr);
    QTest::mouseClick(voice, Qt::LeftButton);
    settle(800);
    const QWidget *panel = window->findChild<QWidget *>(QStringLiteral("island-hud-panel-frame"));
    std::string order;
    bool overFeedback = false;
    for (QObject *child : view->children()) {
        auto *widget = qobject_cast<QWidget *>(child);
        if (!widget || !widget->isVisible())
            continue;
        order += widget->objectName().toStdString() + " ";
        const bool scene = widget->objectName().startsWith(QStringLiteral("scene-world-surface-"))
                           || widget->objectName() == QStringLiteral("scene-view-wash");
        if (widget == feedback) {
            overFeedback = true;
        } else {
            EXPECT_EQ(overFeedback, !scene) << widget->objectName().toStdString() << " in " << order
                                            << ": only the page and its wash lie under the people's badges";
        }
    }
    EXPECT_TRUE(overFeedback);
    if (panel) {
        // The HUD's panel covers the scene; a badge under it is not what the window shows there.
        for (const QString &person : {me, third}) {
            const QRect badge(feedback->personOf(person)->mapTo(window.get(), QPoint(0, 0)), feedback->personOf(person)->rect().size());
            const QRect panelRect(panel->mapTo(window.get(), QPoint(0, 0)), panel->size());
            if (badge.intersects(panelRect)) {
                QWidget *top = window->childAt(badge.intersected(panelRect).center());
                EXPECT_TRUE(top && (top == panel || panel->isAncestorOf(top))) << person.toStdString();
            }
        }
    }
    shot(QStringLiteral("scene_world_people_together.png"));
}

// A side panel opened over an occupancy badge covers it in the scene world as on the game.
TEST_F(SceneWorldAppTest, APanelOpenedOverABadgeCoversIt)
{
    service().control("POST", QStringLiteral("/__control/voice-rooms/seat"),
                      nlohmann::json{{"roomId", vantrel::test::kPanelColumnRoom}, {"memberId", "mem_tl_third"}});
    IslandSceneShell *view = startWithSceneWorld();
    ASSERT_NE(view, nullptr);
    window->resize(1000, 800);
    IslandHomePage *page = readyHome(QString::fromLatin1(kSceneWorldIsland));
    ASSERT_NE(page, nullptr);
    vantrel::test::expectAPanelOverTheBadgeCoversIt(*window, *page, [this](const QString &name) {
        screenShot(QStringLiteral("scene_world_%1.png").arg(name));
    });
}

// One client applies a scene patch that turns the island to a rainy night; a second client with
// the island's scene world mounted is published the new version in place and shows it.
TEST_F(SceneWorldAppTest, AnAppliedPatchIsSeenInASecondClientsSceneWorld)
{
    IslandSceneShell *view = startWithSceneWorld();
    ASSERT_NE(view, nullptr);
    auto *home = window->findChild<IslandHomePage *>();
    ASSERT_NE(home, nullptr);

    vantrel::test::AppContainerExtras second;
    second.sceneWorld = true;
    vantrel::test::AppClient other(scheduler, service().port(), QStringLiteral("vantrel-third-token"), QSize(1280, 800),
                                   second);
    other.window->move(1280, 0);
    auto &otherRouter = other.container->read<std::shared_ptr<AppRouter>>(appRouterProvider)->router();
    ASSERT_TRUE(vantrel::test::waitUntil([&] { return otherRouter.location().startsWith(QStringLiteral("/islands/")); }, 20000));
    otherRouter.go(AppRoutes::island(QString::fromLatin1(kIsland)));
    ASSERT_NE(vantrel::test::readyHomeIn(*other.window, QString::fromLatin1(kIsland), 20000), nullptr);
    IslandSceneShell *otherView = nullptr;
    ASSERT_TRUE(vantrel::test::waitUntil(
        [&] {
            for (IslandSceneShell *shell : other.window->findChildren<IslandSceneShell *>()) {
                if (shell->isVisible() && shell->session().isSceneWorldReady()) {
                    otherView = shell;
                }
            }
            return otherView != nullptr;
        },
        60000))
        << "the second client's scene world";
    const std::shared_ptr<SceneWorldNativeSession> page = otherView->session().liveSceneWorld();
    ASSERT_TRUE(page);
    const SceneWorldHostIdentity mounted = page->identity();
    EXPECT_EQ(sceneWorldProjectionOf(service(), QString::fromLatin1(kIsland))["environment"]["timeOfDay"], "DAY");
    // Both clients listen on the island's realtime channel before the patch is applied.
    ASSERT_TRUE(subscribedToIsland(2));
    settle(600);
    other.window->grab().save(vantrel::test::outputDir(QStringLiteral("screens")) + QStringLiteral("/scene_world_patch_second_client_before.png"));

    // The owner applies the built-in rainy-harbour draft from "场景版本".
    const auto visible = [](QWidget *root, const QString &key) -> QWidget * {
        QWidget *found = nullptr;
        vantrel::test::waitUntil([&] {
            for (QWidget *candidate : root->findChildren<QWidget *>(key)) {
                if (candidate->isVisible()) {
                    found = candidate;
                }
            }
            return found != nullptr;
        }, 10000);
        return found;
    };
    const auto click = [](QWidget *widget) { QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center()); };
    QWidget *creation = visible(home, QStringLiteral("island-hud-button-creation"));
    ASSERT_NE(creation, nullptr);
    click(creation);
    QWidget *versions = visible(home, QStringLiteral("island-creation-versions"));
    ASSERT_NE(versions, nullptr);
    click(versions);
    auto *panel = qobject_cast<ScenePatchesPanel *>(visible(home, QStringLiteral("scene-patches-panel")));
    ASSERT_NE(panel, nullptr);
    ScenePatchesController *patches = panel->controller();
    ASSERT_TRUE(vantrel::test::waitUntil([&] {
        return patches->state().status() == ScenePatchesStatus::ready || patches->state().status() == ScenePatchesStatus::empty;
    }, 10000)) << int(patches->state().status());
    const qsizetype before = patches->state().patches().size();
    click(panel->draftButton());
    ASSERT_TRUE(vantrel::test::waitUntil([&] { return patches->state().patches().size() == before + 1 && !patches->state().submitting(); }, 10000));
    const QString draftId = patches->state().patches().first().id;
    ASSERT_TRUE(vantrel::test::waitUntil([&] { return panel->patchAction(draftId, QStringLiteral("批准")) != nullptr; }, 10000));
    click(panel->patchAction(draftId, QStringLiteral("批准")));
    ASSERT_TRUE(vantrel::test::waitUntil([&] { return panel->patchAction(draftId, QStringLiteral("应用")) != nullptr; }, 10000));
    click(panel->patchAction(draftId, QStringLiteral("应用")));
    ASSERT_TRUE(vantrel::test::waitUntil([&] {
        return patches->state().patch(draftId) && patches->state().patch(draftId)->normalizedStatus() == "COMMITTED";
    }, 15000));

    // The service's scene world now carries the night and the rain's overcast sky, and the second
    // client is published that version into its mounted page.
    const nlohmann::json applied = sceneWorldProjectionOf(service(), QString::fromLatin1(kIsland));
    EXPECT_EQ(applied["environment"]["timeOfDay"], "NIGHT");
    EXPECT_EQ(applied["environment"]["weather"], "OVERCAST");
    const QString appliedHash = QString::fromStdString(applied["contentHash"].get<std::string>());
    ASSERT_TRUE(vantrel::test::waitUntil([&] { return page->identity().contentHash == appliedHash; }, 30000))
        << "the second client's page shows " << page->identity().contentHash.toStdString() << " at version "
        << page->identity().sceneVersion;
    EXPECT_GT(page->identity().sceneVersion, mounted.sceneVersion);
    EXPECT_EQ(otherView->session().liveSceneWorld(), page) << "published in place";
    EXPECT_FALSE(otherView->session().sceneWorldFailureCode());
    settle(1200);
    other.window->grab().save(vantrel::test::outputDir(QStringLiteral("screens")) + QStringLiteral("/scene_world_patch_second_client_after.png"));
}

// Two client processes on the island: the application's own binary, signed in as another member
// through its own secure store, stands beside this window on the same display. Each person's
// badge is drawn here, and a tap on open land in the other window walks that person, whose badge
// glides there in this one.
TEST_F(SceneWorldAppTest, TwoClientProcessesSeeEachOtherAndTheOthersWalk)
{
    if (QGuiApplication::platformName() != QLatin1String("xcb") || QStandardPaths::findExecutable("xdotool").isEmpty()) {
        GTEST_SKIP() << "needs an X display and xdotool";
    }
    const QByteArray thirdToken("vantrel-third-token");
    const QString third = QStringLiteral("usr_demo_0003");
    const auto moved = service().send("PATCH", QStringLiteral("/users/me/default-island"),
                                      R"({"islandId":"isl_tinglan_0001"})",
                                      {{"Authorization", QByteArray("Bearer ") + thirdToken},
                                       {"Content-Type", "application/json"}});
    ASSERT_EQ(moved.status, 200) << moved.body.toStdString();
    IslandSceneShell *view = startWithSceneWorld();
    ASSERT_NE(view, nullptr);
    window->move(0, 0);
    IslandSceneWorldFeedback *feedback = view->worldInteraction()->feedback();
    const QString me = view->session().config().currentUserId.value_or(QString());

    QTemporaryDir data;
    ASSERT_TRUE(data.isValid());
    const QString secureDir = data.path() + QStringLiteral("/Vantrel/Vantrel/secure");
    ASSERT_TRUE(QDir().mkpath(secureDir));
    QFile secrets(secureDir + QStringLiteral("/secrets.json"));
    ASSERT_TRUE(secrets.open(QIODevice::WriteOnly));
    secrets.write(QByteArray(R"({"vantrel.auth.accessToken":")") + thirdToken + R"("})");
    secrets.close();
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_DATA_HOME"), data.path());
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), data.path() + QStringLiteral("/config"));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), data.path() + QStringLiteral("/cache"));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    const QPoint beside(1280, 0);
    const QString client = QCoreApplication::applicationDirPath() + QStringLiteral("/../../src/app/vantrel_client");
    ASSERT_TRUE(QFile::exists(client)) << client.toStdString();
    child.start(client, {QStringLiteral("--local-service-port"), QString::number(service().port()), QStringLiteral("-geometry"),
                         QStringLiteral("1280x800+%1+%2").arg(beside.x()).arg(beside.y())});
    ASSERT_TRUE(child.waitForStarted(10000));
    const auto stopChild = qScopeGuard([&] {
        child.terminate();
        if (!child.waitForFinished(15000)) {
            child.kill();
            child.waitForFinished(5000);
        }
    });

    ASSERT_TRUE(vantrel::test::waitUntil([&] { return feedback->badges().contains(me) && feedback->badges().contains(third); }, 60000))
        << "both people are drawn here";
    IslandSceneWorldPerson *other = feedback->personOf(third);
    ASSERT_NE(other, nullptr);
    EXPECT_TRUE(other->accessibleName().startsWith(QStringLiteral("画师"))) << other->accessibleName().toStdString();
    EXPECT_FALSE(other->accessibleName().contains(QStringLiteral("，你"))) << "the other is not the user";
    EXPECT_TRUE(feedback->personOf(me)->accessibleName().contains(QStringLiteral("，你")));

    // The other window stands beside this one (placed there, whatever it first asked for).
    const auto xdotool = [](const QStringList &arguments) {
        QProcess run;
        run.start(QStringLiteral("xdotool"), arguments);
        run.waitForFinished(10000);
        return QString::fromUtf8(run.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    };
    QStringList windows;
    ASSERT_TRUE(vantrel::test::waitUntil([&] {
        windows = xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
                           QString::number(child.processId())});
        return !windows.isEmpty();
    }, 30000)) << "the other client shows a window";
    for (const QString &id : windows) {
        xdotool({QStringLiteral("windowmove"), id, QString::number(beside.x()), QString::number(beside.y())});
    }
    window->raise();

    // Open land as this window shows it; the other window is the same client at the same size,
    // so once its scene world is up the same point there shows the same ground.
    std::string seen;
    const auto ground = openCellOnScreen(*view, SceneWorldCell::Status::walkable, seen);
    ASSERT_TRUE(ground) << "no open land on screen: " << seen;
    const QPoint there = view->mapTo(window.get(), ground->second.toPoint()) + beside;
    const QPointF target((ground->first.x() + 0.5) / 64, (ground->first.y() + 0.5) / 64);
    const auto arrived = [&] {
        const auto at = feedback->displayedPosition(third);
        return at && QLineF(QPointF(at->x, at->y), target).length() < 2.5 / 64;
    };
    // Taps until the other window has its scene world up and walks (its start is its own).
    bool walked = false;
    const auto grab = [&](const QString &name) {
        QGuiApplication::primaryScreen()->grabWindow(0).save(vantrel::test::outputDir(QStringLiteral("screens")) + u'/' + name);
    };
    int clicked = -1;
    for (int attempt = 0; attempt < 30 && !walked; ++attempt) {
        clicked = QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QString::number(there.x()),
                                                      QString::number(there.y()), QStringLiteral("click"), QStringLiteral("1")});
        walked = vantrel::test::waitUntil([&] { return movesNear(ground->first) >= 1; }, 3000);
    }
    if (!walked) {
        grab(QStringLiteral("scene_world_two_processes_no_walk.png"));
    }
    ASSERT_TRUE(walked) << "the tap in the other window sent its walk; xdotool " << clicked << " at " << there.x() << ","
                        << there.y();
    EXPECT_TRUE(vantrel::test::waitUntil(arrived, 20000)) << "the other person's badge glides to the tapped land here";
    const auto badge = feedback->badges().find(third);
    ASSERT_NE(badge, feedback->badges().end());
    EXPECT_LT(QLineF(badge->topLeft() - QPointF(IslandSceneWorldPerson::origin), ground->second).length(), 48)
        << "and stands on it";
    settle(1500);
    grab(QStringLiteral("scene_world_two_processes.png"));
}

} // namespace

int main(int argc, char **argv)
{
    return runSceneWorldAppTests(argc, argv);
}

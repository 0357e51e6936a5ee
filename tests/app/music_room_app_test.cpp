// The radio tower's music room through the whole client against the local service and its https
// object store: opened from the scene, a generated track picked in the file dialog, named in the
// details dialog and uploaded, then played, sought and paused with the panel's controls. The
// player is the application's own (libmpv, falling back to a silent output without a sound
// device); screenshots of each step are kept.

#include "../features/content_rooms/music_fixtures.h"

#include "app/bootstrap/main_window.h"
#include "features/content_rooms/content_room_providers.h"
#include "design/theme/vantrel_text_scale.h"
#include "features/content_rooms/presentation/content_room_status_strip.h"
#include "features/content_rooms/presentation/music_room_panel.h"
#include "features/content_rooms/presentation/music_track_details_dialog.h"
#include "features/island_home/controllers/island_home_ready_controller.h"
#include "design/controls/vantrel_icon_button.h"
#include "features/island_home/presentation/island_home_page.h"
#include "features/island_home/presentation/island_scene_host.h"
#include "features/island_scene/presentation/interaction/scene_music_playback_overlay.h"
#include "features/island_scene/shell/island_scene_live_inputs.h"
#include "features/media/presentation/media_upload_recovery_panel.h"
#include "features/island_scene_model/game/systems/scene_object_geometry.h"
#include "features/island_scene_model/game/vantrel_island_game.h"
#include "features/island_scene/presentation/shell/island_scene_shell.h"
#include "features/media/avatar_providers.h"
#include "features/media/media_providers.h"
#include "support/app_media_store_fixture.h"
#include "support/async_wait.h"
#include "support/test_paths.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QSslCertificate>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

using vantrel::test::waitUntil;

const QString kIsland = QStringLiteral("isl_tinglan_0001");
const QString kRadio = QStringLiteral("bld_radio");

MusicRoomPanel *shownMusicRoom(QWidget *window)
{
    for (MusicRoomPanel *panel : window->findChildren<MusicRoomPanel *>()) {
        if (panel->isVisible()) {
            return panel;
        }
    }
    return nullptr;
}

class MusicRoomAppTest : public vantrel::test::AppMediaStoreTest {
protected:

    void SetUp() override
    {
        AppMediaStoreTest::SetUp();
        ASSERT_FALSE(music_test::toneFolder().isEmpty());
        QApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    }

    void musicShot(QWidget *panel, const QString &name)
    {
        panel->window()->grab().save(vantrel::test::outputDir(QStringLiteral("screens")) + u'/' + name);
    }

    // Two clicks on the radio tower open its music room (the scene's action of the building).
    MusicRoomPanel *openRadioFromTheScene()
    {
        IslandSceneShell *shell = nullptr;
        const bool shown = waitUntil(
            [&] {
                shell = window->findChild<IslandSceneShell *>(QStringLiteral("island-scene-shell-") + kIsland);
                if (!shell || !shell->isVisible() || !shell->session().isGameMounted() || !shell->normalInteraction())
                    return false;
                const auto &model = shell->session().game()->viewModel();
                return model && std::any_of(model->buildings.begin(), model->buildings.end(),
                                            [](const auto &building) { return building.id == kRadio; });
            },
            20000);
        if (!shown) {
            return nullptr;
        }
        settle(500);
        for (int attempt = 0; attempt < 3; ++attempt) {
            const auto game = shell->session().game();
            const SceneTargetBoundsResolver bounds(*game->viewModel(), *game->coordinateMapper());
            const auto box = bounds.resolve(SceneHitTarget{SceneObjectKind::building, kRadio});
            if (!box) {
                return nullptr;
            }
            const QPoint at = box->center().toPoint();
            QTest::mouseClick(shell, Qt::LeftButton, {}, at);
            QTest::mouseClick(shell, Qt::LeftButton, {}, at + QPoint(1, 0));
            MusicRoomPanel *panel = nullptr;
            if (waitUntil([&] { return (panel = shownMusicRoom(window.get())) != nullptr; }, 5000)) {
                return panel;
            }
            settle(400);
        }
        return nullptr;
    }

    template <typename Dialog>
    Dialog *shownDialog(int timeoutMs = 15000)
    {
        Dialog *found = nullptr;
        waitUntil(
            [&] {
                for (QWidget *top : QApplication::topLevelWidgets())
                    if (auto *d = qobject_cast<Dialog *>(top); d && d->isVisible())
                        found = d;
                return found != nullptr;
            },
            timeoutMs);
        return found;
    }

    // Picks `file` in the upload's file dialog and names it; false when a step did not show.
    bool pickAndName(MusicRoomPanel *panel, const QString &file, const QString &title)
    {
        QTest::mouseClick(panel->uploadButton(), Qt::LeftButton);
        auto *files = shownDialog<QFileDialog>(5000);
        if (!files) {
            return false;
        }
        files->selectFile(music_test::tone(file));
        QMetaObject::invokeMethod(files, "accept");
        return confirmDetails(title);
    }

    bool confirmDetails(const QString &title)
    {
        auto *details = shownDialog<MusicTrackDetailsDialog>();
        if (!details) {
            return false;
        }
        details->titleField()->setText(title);
        QTest::mouseClick(details->confirmButton(), Qt::LeftButton);
        return true;
    }

    std::optional<MusicRoomTrack> trackTitled(MusicRoomPanel *panel, const QString &title)
    {
        for (const MusicRoomTrack &track : panel->controller()->state().tracks)
            if (track.title == title)
                return track;
        return std::nullopt;
    }

    // The visible close button of the open side panel.
    void closeSidePanel()
    {
        for (auto *close : window->findChildren<VantrelIconButton *>(QStringLiteral("island-hud-panel-close")))
            if (close->isVisible()) {
                QTest::mouseClick(close, Qt::LeftButton);
                return;
            }
        ADD_FAILURE() << "no open side panel";
    }

    // The radio tower as the game draws it now, in the scene's coordinates.
    std::optional<QRectF> radioBox()
    {
        auto *shell = window->findChild<IslandSceneShell *>(QStringLiteral("island-scene-shell-") + kIsland);
        if (!shell || !shell->session().game()) {
            return std::nullopt;
        }
        const auto game = shell->session().game();
        return SceneTargetBoundsResolver(*game->viewModel(), *game->coordinateMapper())
            .resolve(SceneHitTarget{SceneObjectKind::building, kRadio});
    }
};

TEST_F(MusicRoomAppTest, AMemberUploadsAGeneratedTrackThenPlaysSeeksAndPausesIt)
{
    startAs(vantrel::test::LocalService::sampleToken);
    MusicRoomPanel *panel = openRadioFromTheScene();
    ASSERT_NE(panel, nullptr) << "the radio tower's music room opens from the scene";
    ASSERT_TRUE(waitUntil([&] { return panel->controller()->state().status == ContentRoomLoadStatus::empty; }, 15000));
    ASSERT_TRUE(panel->uploadButton()->isVisible());
    settle(300);
    musicShot(panel, "music_room_empty.png");

    // The track: picked in the file dialog, probed and hashed, named in the details dialog.
    QTest::mouseClick(panel->uploadButton(), Qt::LeftButton);
    QFileDialog *files = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        for (QWidget *top : QApplication::topLevelWidgets())
            if (auto *d = qobject_cast<QFileDialog *>(top); d && d->isVisible())
                files = d;
        return files != nullptr;
    }));
    files->selectFile(music_test::tone(music_test::kToneC));
    QMetaObject::invokeMethod(files, "accept");
    MusicTrackDetailsDialog *details = nullptr;
    ASSERT_TRUE(waitUntil(
        [&] {
            for (QWidget *top : QApplication::topLevelWidgets())
                if (auto *d = qobject_cast<MusicTrackDetailsDialog *>(top); d && d->isVisible())
                    details = d;
            return details != nullptr;
        },
        15000));
    EXPECT_EQ(details->titleField()->text(), "tone-c-4s");
    details->titleField()->setText(QStringLiteral("灯塔的夜"));
    details->artistField()->setText(QStringLiteral("潮汐乐队"));
    settle(200);
    details->grab().save(vantrel::test::outputDir(QStringLiteral("screens")) + QStringLiteral("/music_room_details.png"));
    QTest::mouseClick(details->confirmButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return panel->controller()->state().tracks.size() == 1 && !panel->controller()->state().isUploading; },
                          30000));
    const MusicRoomTrack track = panel->controller()->state().tracks.first();
    EXPECT_EQ(track.title, "灯塔的夜");
    EXPECT_NEAR(double(track.durationMs), 4000.0, 80.0);
    settle(300);
    musicShot(panel, "music_room_uploaded.png");

    // Play from the track's own button: the now-playing strip shows it moving.
    QToolButton *play = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (play = panel->playButtonOf(track.id)) && play->isVisible(); }));
    QTest::mouseClick(play, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return panel->controller()->state().isPlaying && panel->controller()->state().positionMs > 300; },
                          15000));
    EXPECT_TRUE(panel->toggleButton()->isVisible());
    EXPECT_EQ(panel->toggleButton()->toolTip(), "暂停");
    musicShot(panel, "music_room_playing.png");

    // Seek by dragging the position slider: the player is asked once the drag ends.
    QSlider *position = panel->positionSlider();
    position->setSliderDown(true);
    position->setValue(3000);
    EXPECT_LT(panel->controller()->state().positionMs, 3000) << "no seek while the thumb is held";
    position->setSliderDown(false);
    emit position->sliderReleased();
    ASSERT_TRUE(waitUntil([&] { return panel->controller()->state().positionMs >= 3000; }, 5000));

    // Pause from the strip.
    QTest::mouseClick(panel->toggleButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !panel->controller()->state().isPlaying; }, 5000));
    EXPECT_EQ(panel->toggleButton()->toolTip(), "继续播放");
    const auto &player = *container->read(musicPlaybackControllerProvider.handle());
    EXPECT_EQ(player.state().phase, MusicPlaybackPhase::paused);
    settle(300);
    musicShot(panel, "music_room_paused.png");
    EXPECT_FALSE(panel->header()->isStacked());
    EXPECT_FALSE(panel->compactTiles());
}

// With large text the header stacks its controls under the title and the tiles turn compact.
TEST_F(MusicRoomAppTest, LargeTextStacksTheHeaderAndCompactsTheTiles)
{
    startAs(vantrel::test::LocalService::sampleToken);
    VantrelTextScale::attach(window.get(), 1.6);
    MusicRoomPanel *panel = openRadioFromTheScene();
    ASSERT_NE(panel, nullptr);
    ASSERT_TRUE(waitUntil([&] { return panel->controller()->state().status == ContentRoomLoadStatus::empty; }, 15000));
    EXPECT_TRUE(waitUntil([&] { return panel->header()->isStacked() && panel->compactTiles(); }, 5000));
    settle(300);
    musicShot(panel, "music_room_large_text.png");
}

} // namespace

namespace {

// The scene shows what plays: with the music room closed, the chip stands next to the radio tower,
// moves with the scene's pan and zoom, opens its controls under the pointer, pauses from there
// and goes once the music stops.
TEST_F(MusicRoomAppTest, TheSceneShowsWhatPlaysNextToItsBuildingAndFollowsPanAndZoom)
{
    startAs(vantrel::test::LocalService::sampleToken);
    MusicRoomPanel *panel = openRadioFromTheScene();
    ASSERT_NE(panel, nullptr);
    ASSERT_TRUE(waitUntil([&] { return panel->controller()->state().isShown(); }, 15000));
    const QString title = QStringLiteral("潮声长曲");
    ASSERT_TRUE(pickAndName(panel, music_test::kToneD, title));
    ASSERT_TRUE(waitUntil([&] { return trackTitled(panel, title).has_value() && !panel->controller()->state().isUploading; },
                          30000));
    QToolButton *play = panel->playButtonOf(trackTitled(panel, title)->id);
    ASSERT_NE(play, nullptr);
    QTest::mouseClick(play, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return panel->controller()->state().isPlaying; }, 15000));

    auto *chip = window->findChild<SceneMusicPlaybackOverlay *>();
    ASSERT_NE(chip, nullptr) << "the application wires its player into the scene";
    EXPECT_FALSE(chip->isVisible()) << "not while the music room panel is open";
    closeSidePanel();
    ASSERT_TRUE(waitUntil([&] { return chip->isVisible(); }, 5000));
    EXPECT_EQ(chip->titleText(), title);
    EXPECT_EQ(chip->statusText(), "正在播放");
    const auto box = radioBox();
    ASSERT_TRUE(box);
    const QRect placed = chip->geometry();
    EXPECT_EQ(placed.width(), 284);
    EXPECT_LT(std::abs(placed.center().x() - box->center().x()), 150) << "over the building, not elsewhere";
    EXPECT_LT(std::min(std::abs(placed.top() - box->bottom()), std::abs(placed.bottom() - box->top())), 120);
    settle(300);
    shot("music_overlay_playing.png");

    // Pan and zoom as the home sets them: the chip moves with the tower.
    auto *host = window->findChild<IslandSceneHost *>();
    ASSERT_NE(host, nullptr);
    const QSizeF canvas(chip->parentWidget()->size());
    const QPointF centre(canvas.width() / 2, canvas.height() / 2);
    const QPointF anchorBefore = QPointF(placed.center().x(), placed.top() - 24);
    host->liveInputs()->setPresentation({.offset = QPointF(-160, 70), .scale = 1.2});
    const QPointF anchorAfter = centre + QPointF(-160, 70) + (anchorBefore - centre) * 1.2;
    ASSERT_TRUE(waitUntil([&] { return std::abs(chip->geometry().center().x() - anchorAfter.x()) < 3; }, 3000))
        << chip->geometry().center().x() << " vs " << anchorAfter.x();
    EXPECT_NEAR(chip->geometry().top() - 24, anchorAfter.y(), 3);
    settle(300);
    shot("music_overlay_panned.png");

    // Under the pointer the controls open; pausing there updates the chip.
    QTest::mouseMove(chip, QPoint(40, 24));
    ASSERT_TRUE(waitUntil([&] { return chip->isExpanded(); }, 3000));
    settle(400);
    shot("music_overlay_expanded.png");
    auto *toggle = chip->action(QStringLiteral("music-building-toggle-action"));
    EXPECT_EQ(toggle->toolTip(), "暂停");
    QTest::mouseClick(toggle, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return chip->statusText() == "已暂停"; }, 5000));
    EXPECT_EQ(toggle->toolTip(), "播放");
    EXPECT_TRUE(chip->isVisible()) << "a paused track stays shown";
    EXPECT_EQ(container->read(musicPlaybackControllerProvider.handle())->state().phase, MusicPlaybackPhase::paused);
    settle(300);
    shot("music_overlay_paused.png");

    // Stopped, nothing plays in the building any more: the chip goes.
    QTest::mouseClick(chip->action(QStringLiteral("music-building-stop-action")), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !chip->isVisible(); }, 5000));
    EXPECT_EQ(container->read(musicPlaybackControllerProvider.handle())->state().phase, MusicPlaybackPhase::idle);
    host->liveInputs()->setPresentation({});
}

// An upload cut off by the client's exit while the service was still checking the file is offered
// again when the music room is opened next, and goes on from where it stopped once its details are
// confirmed.
TEST_F(MusicRoomAppTest, AnInterruptedUploadIsOfferedAgainAndGoesOnToAListedTrack)
{
    startAs(vantrel::test::LocalService::sampleToken);
    MusicRoomPanel *panel = openRadioFromTheScene();
    ASSERT_NE(panel, nullptr);
    ASSERT_TRUE(waitUntil([&] { return panel->controller()->state().isShown(); }, 15000));
    ASSERT_NE(panel->interruptedUploads(), nullptr) << "a member who may upload is offered what was cut off";
    EXPECT_TRUE(panel->interruptedUploads()->records().isEmpty());

    // The service holds the completion of the transfer; the client exits meanwhile.
    service().control("POST", QStringLiteral("/__media/hold"), nlohmann::json{{"sessionComplete", 3000}});
    ASSERT_TRUE(pickAndName(panel, music_test::kToneB, QStringLiteral("半途的歌")));
    ASSERT_TRUE(waitUntil([&] { return panel->controller()->state().uploadProgress == 100; }, 20000));
    settle(300);
    closeSidePanel(); // the next start opens no panel of its own
    settle(500);
    stopClient();
    service().control("POST", QStringLiteral("/__media/hold"), nlohmann::json{{"sessionComplete", 0}});
    settle(3000); // the held answer goes to no one

    startClient();
    panel = openRadioFromTheScene();
    ASSERT_NE(panel, nullptr);
    ASSERT_TRUE(waitUntil([&] { return panel->controller()->state().isShown(); }, 15000));
    MediaUploadRecoveryPanel *interrupted = panel->interruptedUploads();
    ASSERT_NE(interrupted, nullptr);
    ASSERT_TRUE(waitUntil([&] { return interrupted->records().size() == 1 && interrupted->isVisible(); }, 10000));
    EXPECT_EQ(interrupted->records().first().fileName, music_test::kToneB);
    settle(300);
    shot("music_room_interrupted_upload.png");
    QPushButton *resume = interrupted->findChild<QPushButton *>(QStringLiteral("media-upload-recovery-continue"));
    ASSERT_NE(resume, nullptr);
    QTest::mouseClick(resume, Qt::LeftButton);
    ASSERT_TRUE(confirmDetails(QStringLiteral("续传的歌")));
    ASSERT_TRUE(waitUntil([&] { return trackTitled(panel, QStringLiteral("续传的歌")).has_value(); }, 30000))
        << (panel->controller()->state().actionFailure ? panel->controller()->state().actionFailure->message().toStdString()
                                                       : std::string("no failure"))
        << " uploading=" << panel->controller()->state().isUploading;
    EXPECT_NEAR(double(trackTitled(panel, QStringLiteral("续传的歌"))->durationMs), 2000.0, 80.0);
    ASSERT_TRUE(waitUntil([&] { return interrupted->records().isEmpty(); }, 10000)) << "nothing is left to go on with";
    settle(300);
    shot("music_room_resumed_upload.png");
}

} // namespace

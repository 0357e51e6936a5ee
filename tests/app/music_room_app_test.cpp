// The radio tower's music room through the whole client against the local service and its https
// object store: opened from the scene, a generated track picked in the file dialog, named in the
// details dialog and uploaded, then played, sought and paused with the panel's controls. The
// player is the application's own (libmpv, falling back to a silent output without a sound
// device); screenshots of each step are kept.

#include "../features/content_rooms/music_fixtures.h"

#include "app/bootstrap/main_window.h"
#include "features/content_rooms/content_room_providers.h"
#include "features/content_rooms/presentation/music_room_panel.h"
#include "features/island_home/controllers/island_home_ready_controller.h"
#include "features/island_home/presentation/island_home_page.h"
#include "features/island_scene/game/systems/scene_object_geometry.h"
#include "features/island_scene/game/vantrel_island_game.h"
#include "features/island_scene/presentation/shell/island_scene_shell.h"
#include "features/media/avatar_providers.h"
#include "features/media/media_providers.h"
#include "support/app_service_fixture.h"
#include "support/async_wait.h"
#include "support/test_certificates.h"
#include "support/test_paths.h"

#include <QApplication>
#include <QDir>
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

QTemporaryDir &tlsFolder()
{
    static QTemporaryDir folder;
    return folder;
}

MusicRoomPanel *shownMusicRoom(QWidget *window)
{
    for (MusicRoomPanel *panel : window->findChildren<MusicRoomPanel *>()) {
        if (panel->isVisible()) {
            return panel;
        }
    }
    return nullptr;
}

class MusicRoomAppTest : public vantrel::test::AppServiceTest {
protected:
    static void SetUpTestSuite()
    {
        const QString folder = tlsFolder().path();
        const QString failure = vantrel::test::generateTestCertificates(folder);
        ASSERT_TRUE(failure.isEmpty()) << failure.toStdString();
        vantrel::test::LocalService::Options options;
        options.extraArguments = {QStringLiteral("--media-storage-cert"), QDir(folder).filePath(QStringLiteral("server.pem")),
                                  QStringLiteral("--media-storage-key"), QDir(folder).filePath(QStringLiteral("server.key"))};
        startSuiteService(options);
    }

    void SetUp() override
    {
        AppServiceTest::SetUp();
        ASSERT_FALSE(music_test::toneFolder().isEmpty());
        QApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
        const QString origin =
            QString::fromStdString(service().control("GET", QStringLiteral("/__media/storage"))["origin"].get<std::string>());
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setCaCertificates(QSslCertificate::fromPath(QDir(tlsFolder().path()).filePath(QStringLiteral("ca.pem"))));
        extras.configure = [origin](AppConfig config) {
            config.mediaStorageOrigin = origin;
            return config;
        };
        extras.overrides = {
            mediaStorageTlsProvider.overrideWith([tls](providers::Ref &) { return std::optional<QSslConfiguration>(tls); }),
            avatarDownloadTlsProvider.overrideWith([tls](providers::Ref &) { return std::optional<QSslConfiguration>(tls); })};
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
}

} // namespace

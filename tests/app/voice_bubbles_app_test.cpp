// Voice bubbles through the whole client against the local service and its https object store,
// with a sound server of the test's own (a 440 Hz sine source as the microphone, a null sink for
// libmpv): the panel opens from the island's rail; 3 s are recorded, measured from the written
// file, published once and seen first by a second client, which lights it; a picked file is
// published too, and the two play one at a time; the creator archives one. A strict shutdown
// keeps an unpublished note, which the next client of the same account and island restores; the
// shutdown at sign-out keeps nothing. A client killed with SIGKILL after its upload and before its
// create resumes from the recovery list and publishes the stored request exactly once. Screenshots
// of each step are kept.

#include "app/bootstrap/main_window.h"
#include "app/routing/app_router.h"
#include "app/routing/app_router_provider.h"
#include "core/lifecycle/client_runtime_shutdown_coordinator_provider.h"
#include "design/controls/vantrel_button.h"
#include "design/controls/vantrel_icon_button.h"
#include "design/controls/vantrel_text_field.h"
#include "design/hud/vantrel_secondary_menu.h"
#include "features/island_home/controllers/island_home_ready_controller.h"
#include "features/island_home/presentation/island_home_page.h"
#include "features/island_home/presentation/island_home_ready.h"
#include "features/voice_bubbles/controllers/voice_bubbles_controller.h"
#include "features/voice_bubbles/data/voice_bubble_recording_draft_store.h"
#include "features/voice_bubbles/presentation/voice_bubbles_panel.h"
#include "features/voice_bubbles/data/api_voice_bubbles_repository.h"
#include "features/voice_bubbles/data/http_voice_bubbles_remote_data_source.h"
#include "features/voice_bubbles/voice_bubbles_providers.h"
#include "core/network/api_client_provider.h"
#include "core/storage/auth_token_storage_provider.h"
#include "platform/json_file_preferences_store.h"
#include "base/async/qt_scheduler.h"
#include "support/app_service_fixture.h"
#include "support/async_wait.h"
#include "app/bootstrap/local_media_store.h"
#include "support/sound_server.h"
#include "support/test_certificates.h"
#include "support/test_paths.h"

#include <QApplication>
#include <QAudioDevice>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMediaDevices>
#include <QProcess>
#include <QSaveFile>
#include <QSslCertificate>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>

namespace {

using vantrel::test::waitUntil;

const QString kIsland = QStringLiteral("isl_tinglan_0001");
const QString kBubblesPath = QStringLiteral("/islands/isl_tinglan_0001/voice-bubbles");
const QString kAccount = QStringLiteral("usr_demo_0001");

QTemporaryDir &suiteFolder()
{
    static QTemporaryDir folder;
    return folder;
}

std::unique_ptr<vantrel::test::SoundServer> &soundServer()
{
    static std::unique_ptr<vantrel::test::SoundServer> server;
    return server;
}

QString audioFile(const char *name)
{
    return QDir(vantrel::test::sourceDir())
        .filePath(QStringLiteral("tests/features/voice_bubbles/audio_files/") + QString::fromLatin1(name));
}

VoiceBubblesPanel *shownPanelIn(QWidget *window)
{
    for (VoiceBubblesPanel *panel : window->findChildren<VoiceBubblesPanel *>()) {
        if (panel->isVisible())
            return panel;
    }
    return nullptr;
}

void typeInto(VantrelTextField *field, const QString &text)
{
    QLineEdit *line = field->lineEdit();
    line->setFocus();
    line->selectAll();
    QTest::keyClick(line, Qt::Key_Backspace);
    // Typed keys for ASCII; Chinese arrives as an input method's commit.
    bool ascii = true;
    for (const QChar c : text)
        ascii = ascii && c.unicode() < 128;
    if (ascii)
        QTest::keyClicks(line, text);
    else
        line->insert(text);
}


// The voice-bubble requests of the service, with the create held back: the killed client's hook.
// Only the child process of the SIGKILL test uses it. It writes `marker` once the create is about
// to go (the intent is stored and the upload's record says the publication began) and never
// answers, so that the parent kills the process at exactly that point.
class StopsBeforeCreate final : public VoiceBubblesRemoteDataSource {
public:
    StopsBeforeCreate(std::shared_ptr<VoiceBubblesRemoteDataSource> next, QString marker)
        : _next(std::move(next)), _marker(std::move(marker))
    {
    }
    QCoro::Task<VoiceBubbleListDto> getVoiceBubbles(Supplier supplier, QString islandId, int limit) override
    {
        return _next->getVoiceBubbles(std::move(supplier), std::move(islandId), limit);
    }
    QCoro::Task<VoiceBubbleResponseDto> createVoiceBubble(Supplier, QString, CreateVoiceBubbleRequest request) override
    {
        // Whole or not at all: the parent reads the key as soon as the file is there.
        QSaveFile marker(_marker);
        if (marker.open(QIODevice::WriteOnly)) {
            marker.write(request.uploadIntentKey.value_or(QString()).toUtf8());
            marker.commit();
        }
        co_await _never.future();
        throw std::runtime_error("never answered");
    }
    QCoro::Task<VoiceBubbleResponseDto> archiveVoiceBubble(Supplier supplier, QString bubbleId, QString islandId) override
    {
        return _next->archiveVoiceBubble(std::move(supplier), std::move(bubbleId), std::move(islandId));
    }
    QCoro::Task<VoiceBubbleResponseDto> lightVoiceBubble(Supplier supplier, QString bubbleId, QString islandId) override
    {
        return _next->lightVoiceBubble(std::move(supplier), std::move(bubbleId), std::move(islandId));
    }

private:
    std::shared_ptr<VoiceBubblesRemoteDataSource> _next;
    QString _marker;
    async::SharedPromise<void> _never;
};

// What the parent hands its child through the environment.
constexpr const char *kChildPort = "VANTREL_VOICE_BUBBLE_CHILD_PORT";
constexpr const char *kChildOrigin = "VANTREL_VOICE_BUBBLE_CHILD_MEDIA_ORIGIN";
constexpr const char *kChildCa = "VANTREL_VOICE_BUBBLE_CHILD_CA";
constexpr const char *kChildPreferences = "VANTREL_VOICE_BUBBLE_CHILD_PREFERENCES";
constexpr const char *kChildMarker = "VANTREL_VOICE_BUBBLE_CHILD_MARKER";

class VoiceBubblesAppTest : public vantrel::test::AppServiceTest {
public:
    static void SetUpTestSuite()
    {
        // The sound server first: Qt Multimedia connects to one once per process.
        if (vantrel::test::SoundServer::installed())
            soundServer() = std::make_unique<vantrel::test::SoundServer>();
        // Recording drafts land in the suite's own data folder.
        qputenv("XDG_DATA_HOME", QDir(suiteFolder().path()).filePath(QStringLiteral("data")).toUtf8());
        const QString tls = QDir(suiteFolder().path()).filePath(QStringLiteral("tls"));
        QDir().mkpath(tls);
        const QString failure = vantrel::test::generateTestCertificates(tls);
        ASSERT_TRUE(failure.isEmpty()) << failure.toStdString();
        vantrel::test::LocalService::Options options;
        options.extraArguments = {QStringLiteral("--media-storage-cert"), QDir(tls).filePath(QStringLiteral("server.pem")),
                                  QStringLiteral("--media-storage-key"), QDir(tls).filePath(QStringLiteral("server.key"))};
        startSuiteService(options);
    }

    static void TearDownTestSuite()
    {
        AppServiceTest::TearDownTestSuite();
        soundServer().reset();
    }

    void SetUp() override
    {
        if (!soundServer() || !soundServer()->isRunning())
            GTEST_SKIP() << "no sound server: " << (soundServer() ? soundServer()->startupError().toStdString() : "pulseaudio missing");
        AppServiceTest::SetUp();
        ASSERT_TRUE(waitUntil(
            [] { return QMediaDevices::defaultAudioInput().id() == vantrel::test::SoundServer::kSineSource; }, 10000));
        QApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
        extras = clientExtras();
    }

    vantrel::test::AppContainerExtras clientExtras()
    {
        const QString origin =
            QString::fromStdString(service().control("GET", QStringLiteral("/__media/storage"))["origin"].get<std::string>());
        vantrel::test::AppContainerExtras made;
        made.configure = [origin](AppConfig config) {
            config.mediaStorageOrigin = origin;
            return config;
        };
        made.overrides = localMediaStoreTrust(
            QSslCertificate::fromPath(QDir(suiteFolder().path()).filePath(QStringLiteral("tls/ca.pem"))));
        return made;
    }

    void panelShot(QWidget *window, const QString &name)
    {
        window->grab().save(vantrel::test::outputDir(QStringLiteral("screens")) + u'/' + name);
    }

    // The rail's voice bubbles button, clicked: the panel shows once its list is read. A panel
    // the home restored from the last visit is taken as it is: a click would close it, and the
    // panel still shown during its exit would be gone under the test.
    static VoiceBubblesPanel *openFromTheRail(QWidget *window)
    {
        IslandHomePage *page = vantrel::test::readyHomeIn(*window, kIsland, 20000);
        if (!page)
            return nullptr;
        const IslandHomeReadyController &home = page->ready()->controller();
        // The restore opens its panel a frame after it was attempted.
        waitUntil([&] { return home.state().workspaceRestoreAttempted; }, 5000);
        QTest::qWait(50);
        const auto selected = [&] {
            return home.state().selectedPanel == IslandHudPanelKind::voiceBubbles && !home.state().panelDismissing;
        };
        if (!selected()) {
            QWidget *button = nullptr;
            if (!waitUntil(
                    [&] {
                        button = window->findChild<QWidget *>(QStringLiteral("island-hud-button-voiceBubbles"));
                        return button && button->isVisible();
                    },
                    10000)) {
                ADD_FAILURE() << "no voice bubbles button on the rail";
                return nullptr;
            }
            QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
        }
        VoiceBubblesPanel *panel = nullptr;
        if (!waitUntil([&] { return selected() && (panel = shownPanelIn(window)) && panel->controller()->state().isActive(); },
                       15000)) {
            ADD_FAILURE() << "panels: " << window->findChildren<VoiceBubblesPanel *>().size() << " selected: "
                          << (page->ready()->selectedKind() ? int(*page->ready()->selectedKind()) : -1) << " status: "
                          << (panel ? int(panel->controller()->state().status) : -1);
            return nullptr;
        }
        return panel;
    }

    // A click once the button takes it: a refresh of the list (another member's light, a
    // publication's echo) keeps the panel's buttons off for a moment, and a click then is lost.
    static bool clickWhenEnabled(QWidget *button)
    {
        if (!waitUntil([&] { return button->isEnabled(); }, 10000))
            return false;
        QTest::mouseClick(button, Qt::LeftButton);
        return true;
    }

    // Picks `file` in the panel's file dialog.
    static bool pick(VoiceBubblesPanel *panel, const QString &file)
    {
        if (!clickWhenEnabled(panel->pickButton()))
            return false;
        QFileDialog *dialog = nullptr;
        if (!waitUntil([&] {
                for (QWidget *top : QApplication::topLevelWidgets())
                    if (auto *d = qobject_cast<QFileDialog *>(top); d && d->isVisible())
                        dialog = d;
                return dialog != nullptr;
            }))
            return false;
        dialog->selectFile(file);
        QMetaObject::invokeMethod(dialog, "accept");
        return waitUntil([&] { return panel->selectedAudio() != nullptr; }, 10000);
    }

    static bool publish(VoiceBubblesPanel *panel, qsizetype expectedCount)
    {
        if (!clickWhenEnabled(panel->uploadButton())) {
            ADD_FAILURE() << "the upload button stays off";
            return false;
        }
        const VoiceBubblesState &state = panel->controller()->state();
        if (waitUntil([&] { return state.bubbles.size() == expectedCount && !panel->controller()->isWriting() && !panel->selectedAudio(); },
                      30000))
            return true;
        ADD_FAILURE() << "bubbles: " << state.bubbles.size() << " writing: " << panel->controller()->isWriting()
                      << " selected: " << bool(panel->selectedAudio())
                      << " message: " << panel->panelMessage().value_or(QString()).toStdString();
        return false;
    }

    // Chooses the entry `key` of the line's menu by pointer.
    static bool chooseFromMenu(VoiceBubblesPanel *panel, const QString &bubbleId, const QString &key)
    {
        auto *menu = panel->findChild<VantrelSecondaryMenuButton *>(QStringLiteral("voice-bubble-menu-") + bubbleId);
        if (!menu)
            return false;
        QTest::mouseClick(menu->button(), Qt::LeftButton);
        VantrelSecondaryMenuRow *row = nullptr;
        if (!waitUntil([&] {
                if (!menu->menu())
                    return false;
                row = menu->menu()->findChild<VantrelSecondaryMenuRow *>(key);
                return row && row->isVisible();
            }))
            return false;
        QTest::mouseClick(row, Qt::LeftButton, {}, row->rect().center());
        return true;
    }

    nlohmann::json worldBubbles()
    {
        return service().world()["islandVoiceBubbles"][kIsland.toStdString()];
    }
    nlohmann::json creates() { return service().requests(QStringLiteral("POST"), kBubblesPath); }

    std::shared_ptr<ClientRuntimeShutdownCoordinator> shutdownOf(providers::ProviderContainer &of)
    {
        return of.read(clientRuntimeShutdownCoordinatorProvider.handle());
    }
};

// The sample island's own note is stored in the media store as the service keeps it: it plays
// from its https download, and its sound reaches the sound server.
TEST_F(VoiceBubblesAppTest, TheSeededNotePlaysFromTheMediaStore)
{
    startAs(vantrel::test::LocalService::sampleToken);
    VoiceBubblesPanel *panel = openFromTheRail(window.get());
    ASSERT_NE(panel, nullptr);
    ASSERT_EQ(panel->controller()->state().bubbles.size(), 1);
    const QString seeded = panel->controller()->state().bubbles.front().id;
    QWidget *play = panel->playButtonOf(seeded);
    ASSERT_NE(play, nullptr);
    QTest::mouseClick(play, Qt::LeftButton, {}, play->rect().center());
    ASSERT_TRUE(waitUntil([&] { return panel->controller()->state().playingBubbleId == seeded; }, 15000))
        << panel->panelMessage().value_or(QString()).toStdString();
    EXPECT_TRUE(waitUntil([&] { return soundServer()->playingStreams() > 0; }, 5000))
        << "a stream plays into the sound server";
    panelShot(window.get(), QStringLiteral("voice_bubbles_seeded_playing.png"));
}

TEST_F(VoiceBubblesAppTest, ARecordedNoteIsMeasuredPublishedOnceSeenLitAndPlayedOneAtATime)
{
    startAs(vantrel::test::LocalService::sampleToken);
    VoiceBubblesPanel *panel = openFromTheRail(window.get());
    ASSERT_NE(panel, nullptr) << "the voice bubbles panel opens from the rail";
    ASSERT_EQ(panel->controller()->state().bubbles.size(), 1) << "the sample world's bubble";
    settle(300);
    panelShot(window.get(), QStringLiteral("voice_bubbles_opened.png"));

    // A typed length outside 3..15 records nothing.
    typeInto(panel->secondsField(), QStringLiteral("2"));
    QTest::mouseClick(panel->recordButton(), Qt::LeftButton);
    EXPECT_EQ(panel->panelMessage(), "请输入 3 到 15 秒的音频时长。");
    EXPECT_FALSE(panel->isRecording());

    // 3 s of the sine source, stopped with "完成录音"; the length is the file's.
    typeInto(panel->secondsField(), QStringLiteral("3"));
    QTest::mouseClick(panel->recordButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil(
        [&] { return panel->controller()->state().recordingStatus == VoiceBubbleRecordingStatus::recording; }, 10000));
    EXPECT_EQ(panel->recordButton()->text(), "完成录音");
    settle(1200);
    panelShot(window.get(), QStringLiteral("voice_bubbles_recording.png"));
    // The file holds what the capture delivered, which on a loaded machine trails the time shown
    // by a fragment and more: stopped at 3.2 s shown, it holds the 3 s asked for. (The 3.5 s
    // auto-stop, when it comes first, ends in the same note and the click then does nothing.)
    ASSERT_TRUE(waitUntil([&] { return panel->recordingElapsedMs() >= 3200 || panel->selectedAudio(); }, 5000));
    QTest::mouseClick(panel->recordButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return panel->selectedAudio() != nullptr; }, 10000))
        << panel->fileDetailText().toStdString() << " " << panel->panelMessage().value_or(QString()).toStdString();
    const VoiceBubbleAudioFileDraftPtr recorded = panel->selectedAudio();
    EXPECT_EQ(recorded->mimeType, "audio/wav");
    // However late on a busy machine the stop comes, the note lasts the 3 s asked for, no longer.
    EXPECT_NEAR(double(recorded->durationMs), 3000.0, 100.0);
    EXPECT_TRUE(panel->fileDetailText().contains(QStringLiteral(" 秒"))) << panel->fileDetailText().toStdString();
    EXPECT_EQ(panel->controller()->state().recordingStatus, VoiceBubbleRecordingStatus::ready);
    settle(300);
    panelShot(window.get(), QStringLiteral("voice_bubbles_recorded.png"));

    // Published once: the receipt is asked for first, one create arrives, the bubble leads.
    typeInto(panel->captionField(), QStringLiteral("潮声"));
    ASSERT_TRUE(publish(panel, 2));
    const VoiceBubble mine = panel->controller()->state().bubbles.first();
    EXPECT_EQ(mine.caption, "潮声");
    EXPECT_NEAR(double(mine.durationMs), double(recorded->durationMs), 0.5);
    EXPECT_EQ(creates().size(), 1u);
    EXPECT_EQ(worldBubbles().size(), 2u);
    EXPECT_TRUE(panel->captionField()->text().isEmpty());
    // Once the publication is confirmed its upload record goes: nothing is left to clean up.
    const auto leftToCleanUp = [&] {
        const QList<QLabel *> labels = panel->findChildren<QLabel *>();
        return std::any_of(labels.begin(), labels.end(), [](const QLabel *label) {
            return label->isVisible() && label->text().contains(QStringLiteral("已提交，等待清理本地记录"));
        });
    };
    EXPECT_TRUE(waitUntil([&] { return !leftToCleanUp(); }, 5000)) << "the bound record stays in the recovery list";
    settle(300);
    panelShot(window.get(), QStringLiteral("voice_bubbles_published.png"));

    // A second client of another member sees it first and lights it from the line's menu.
    vantrel::test::AppClient other(scheduler, service().port(), QStringLiteral("vantrel-third-token"), QSize(1280, 800),
                                   clientExtras());
    // Whatever that member's default island, this client goes to the sample island.
    auto &router = other.container->read<std::shared_ptr<AppRouter>>(appRouterProvider)->router();
    waitUntil([&] { return router.location().startsWith(QStringLiteral("/islands/")); }, 20000);
    if (router.location() != QStringLiteral("/islands/") + kIsland)
        router.go(QStringLiteral("/islands/") + kIsland);
    VoiceBubblesPanel *theirs = openFromTheRail(other.window.get());
    ASSERT_NE(theirs, nullptr);
    ASSERT_TRUE(waitUntil([&] { return !theirs->controller()->state().bubbles.isEmpty(); }));
    EXPECT_EQ(theirs->controller()->state().bubbles.first().id, mine.id);
    ASSERT_TRUE(chooseFromMenu(theirs, mine.id, QStringLiteral("voice-bubble-light")));
    ASSERT_TRUE(waitUntil([&] {
        const auto &bubbles = theirs->controller()->state().bubbles;
        return !bubbles.isEmpty() && bubbles.first().litByCurrentMember && bubbles.first().lightCount == 1;
    }));
    settle(300);
    panelShot(other.window.get(), QStringLiteral("voice_bubbles_lit_by_another.png"));

    // A picked file is published too; then two bubbles play one at a time.
    ASSERT_TRUE(pick(panel, audioFile("wav_3s.wav")));
    EXPECT_EQ(panel->fileDetailText().split(u'\n').first(), QStringLiteral("wav_3s.wav · %1 KB · 3.0 秒")
                                                                 .arg((panel->selectedAudio()->sizeBytes + 1023) / 1024));
    ASSERT_TRUE(publish(panel, 3));
    const VoiceBubble picked = panel->controller()->state().bubbles.first();
    QWidget *first = panel->playButtonOf(picked.id);
    ASSERT_NE(first, nullptr);
    QTest::mouseClick(first, Qt::LeftButton, {}, first->rect().center());
    ASSERT_TRUE(waitUntil([&] { return panel->controller()->state().playingBubbleId == picked.id; }, 15000));
    settle(300);
    panelShot(window.get(), QStringLiteral("voice_bubbles_playing.png"));
    QWidget *second = panel->playButtonOf(mine.id);
    ASSERT_NE(second, nullptr);
    QTest::mouseClick(second, Qt::LeftButton, {}, second->rect().center());
    ASSERT_TRUE(waitUntil([&] { return panel->controller()->state().playingBubbleId == mine.id; }, 15000));
    EXPECT_EQ(panel->controller()->state().playingBubbleId, mine.id) << "one bubble plays at a time";
    second = panel->playButtonOf(mine.id);
    ASSERT_NE(second, nullptr);
    QTest::mouseClick(second, Qt::LeftButton, {}, second->rect().center());
    ASSERT_TRUE(waitUntil([&] { return !panel->controller()->state().playingBubbleId; }, 10000));

    // Closing the panel while a bubble plays stops it: the panel was its last listener.
    first = panel->playButtonOf(picked.id);
    ASSERT_NE(first, nullptr);
    QTest::mouseClick(first, Qt::LeftButton, {}, first->rect().center());
    ASSERT_TRUE(waitUntil([&] { return panel->controller()->state().playingBubbleId == picked.id; }, 15000));
    const std::shared_ptr<VoiceBubblesController> playing = panel->controller();
    QWidget *rail = window->findChild<QWidget *>(QStringLiteral("island-hud-button-voiceBubbles"));
    ASSERT_NE(rail, nullptr);
    QTest::mouseClick(rail, Qt::LeftButton, {}, rail->rect().center());
    ASSERT_TRUE(waitUntil([&] { return shownPanelIn(window.get()) == nullptr; }, 5000)) << "the rail button closes the panel";
    EXPECT_TRUE(waitUntil([&] { return !playing->state().playingBubbleId; }, 5000)) << "the closed panel's bubble stops";
    panel = openFromTheRail(window.get());
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->controller(), playing) << "the controller lingers for the next opening";

    // The creator archives the picked one: it leaves the list.
    ASSERT_TRUE(chooseFromMenu(panel, picked.id, QStringLiteral("voice-bubble-archive")));
    ASSERT_TRUE(waitUntil([&] {
        const auto &bubbles = panel->controller()->state().bubbles;
        return std::none_of(bubbles.begin(), bubbles.end(), [&](const VoiceBubble &b) {
            return b.id == picked.id && b.status != VoiceBubbleStatus::archived;
        });
    }));
    EXPECT_EQ(creates().size(), 2u) << "each note was created exactly once";
}

TEST_F(VoiceBubblesAppTest, AStrictShutdownKeepsTheUnpublishedNoteAndTheNextClientRestoresIt)
{
    startAs(vantrel::test::LocalService::sampleToken);
    VoiceBubblesPanel *panel = openFromTheRail(window.get());
    ASSERT_NE(panel, nullptr);
    ASSERT_TRUE(pick(panel, audioFile("wav_3s.wav")));
    typeInto(panel->captionField(), QStringLiteral("留给明天"));
    const QString key = VoiceBubbleRecordingDraftStore::preferenceKey(kAccount, kIsland);

    // The run at sign-out keeps nothing.
    vantrel::test::awaitResult([](async::SharedFuture<void> run) -> QCoro::Task<void> { co_await run; }(
        shutdownOf(*container)->shutdownForSessionEnd()));
    EXPECT_FALSE(prefs->peek(key));
    EXPECT_FALSE(panel->isFrozen());

    // An exit keeps it: the panel freezes, the bytes and the entry are written and read back.
    vantrel::test::awaitResult([](async::SharedFuture<void> run) -> QCoro::Task<void> { co_await run; }(
        shutdownOf(*container)->shutdownForApplicationExit()));
    EXPECT_TRUE(panel->isFrozen());
    ASSERT_TRUE(prefs->peek(key));
    QTest::mouseClick(panel->uploadButton(), Qt::LeftButton);
    settle(300);
    EXPECT_EQ(creates().size(), 0u) << "a frozen panel publishes nothing";

    // The next client of the same account restores it on the island and publishes it.
    stopClient();
    startClient();
    panel = openFromTheRail(window.get());
    ASSERT_NE(panel, nullptr);
    ASSERT_TRUE(waitUntil([&] { return panel->selectedAudio() != nullptr; }, 10000));
    EXPECT_EQ(panel->selectedAudio()->fileName, "wav_3s.wav");
    EXPECT_EQ(panel->selectedAudio()->durationMs, 3000);
    EXPECT_EQ(panel->captionField()->text(), "留给明天");
    EXPECT_FALSE(panel->panelMessage());
    EXPECT_EQ(panel->controller()->state().recordingStatus, VoiceBubbleRecordingStatus::ready);
    settle(900);
    panelShot(window.get(), QStringLiteral("voice_bubbles_restored.png"));
    ASSERT_TRUE(publish(panel, 2));
    EXPECT_EQ(panel->controller()->state().bubbles.first().caption, "留给明天");
    EXPECT_EQ(creates().size(), 1u);
    ASSERT_TRUE(waitUntil([&] { return !prefs->peek(key); })) << "the saved note goes after its publication";

    // A short recording running at an exit is kept too, and comes back with its notice only.
    typeInto(panel->secondsField(), QStringLiteral("8"));
    QTest::mouseClick(panel->recordButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil(
        [&] { return panel->controller()->state().recordingStatus == VoiceBubbleRecordingStatus::recording; }, 10000));
    settle(1500);
    vantrel::test::awaitResult([](async::SharedFuture<void> run) -> QCoro::Task<void> { co_await run; }(
        shutdownOf(*container)->shutdownForApplicationExit()));
    ASSERT_TRUE(prefs->peek(key));
    stopClient();
    startClient();
    panel = openFromTheRail(window.get());
    ASSERT_NE(panel, nullptr);
    ASSERT_TRUE(waitUntil([&] { return panel->selectedAudio() != nullptr; }, 10000));
    EXPECT_LT(panel->selectedAudio()->durationMs, 3000);
    EXPECT_EQ(panel->panelMessage(), "已保留更新前采集的短录音；时长不足时不能提交，请明确清除后重新录制。");
    EXPECT_NE(panel->controller()->state().recordingStatus, VoiceBubbleRecordingStatus::ready)
        << "a short note is shown, not handed to the controller";
    settle(900); // the start-up cover's fade
    panelShot(window.get(), QStringLiteral("voice_bubbles_restored_short.png"));
    QTest::mouseClick(panel->clearButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !prefs->peek(key); })) << "the clear button removes the saved note";
    EXPECT_FALSE(panel->selectedAudio());
}


TEST_F(VoiceBubblesAppTest, AClientKilledBetweenUploadAndCreatePublishesTheStoredRequestOnceFromTheRecoveryList)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString marker = folder.filePath(QStringLiteral("create-reached"));
    const QString preferences = folder.filePath(QStringLiteral("preferences"));
    QDir().mkpath(preferences);

    // The first client is a process of its own: this binary's child case, the whole client with
    // the app's container, which picks a file and publishes it until the create is about to go.
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(kChildPort), QString::number(service().port()));
    environment.insert(QString::fromLatin1(kChildOrigin),
                       QString::fromStdString(service().control("GET", QStringLiteral("/__media/storage"))["origin"].get<std::string>()));
    environment.insert(QString::fromLatin1(kChildCa), QDir(suiteFolder().path()).filePath(QStringLiteral("tls/ca.pem")));
    environment.insert(QString::fromLatin1(kChildPreferences), preferences);
    environment.insert(QString::fromLatin1(kChildMarker), marker);
    environment.insert(QStringLiteral("XDG_DATA_HOME"), folder.filePath(QStringLiteral("data")));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=VoiceBubblesKilledClientChild.PublishesUntilTheCreateIsAboutToGo")});
    ASSERT_TRUE(child.waitForStarted(10000));
    const bool reached = waitUntil([&] { return QFile::exists(marker) || child.state() == QProcess::NotRunning; }, 90000);
    ASSERT_TRUE(reached && QFile::exists(marker)) << "the child reached the create";
    ASSERT_EQ(::kill(static_cast<pid_t>(child.processId()), SIGKILL), 0);
    ASSERT_TRUE(child.waitForFinished(10000));
    EXPECT_EQ(child.exitStatus(), QProcess::CrashExit);
    QFile reachedKey(marker);
    ASSERT_TRUE(reachedKey.open(QIODevice::ReadOnly));
    const QString intentKey = QString::fromUtf8(reachedKey.readAll());
    ASSERT_EQ(intentKey.size(), 64);
    EXPECT_EQ(creates().size(), 0u) << "nothing was created before the kill";

    // The next client over the same preferences lists the unfinished upload and resumes it.
    extras.preferences = std::make_shared<JsonFilePreferencesStore>(preferences);
    startAs(vantrel::test::LocalService::sampleToken);
    VoiceBubblesPanel *panel = openFromTheRail(window.get());
    ASSERT_NE(panel, nullptr);
    QWidget *resume = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        resume = panel->findChild<QWidget *>(QStringLiteral("media-upload-recovery-continue"));
        return resume && resume->isVisible() && resume->isEnabled();
    }, 15000)) << "the recovery list offers the upload";
    settle(600);
    panelShot(window.get(), QStringLiteral("voice_bubbles_recovery_after_kill.png"));
    QTest::mouseClick(resume, Qt::LeftButton, {}, resume->rect().center());
    ASSERT_TRUE(waitUntil([&] { return panel->controller()->state().bubbles.size() == 2 && !panel->controller()->isWriting(); },
                          30000))
        << "failure: " << panel->panelMessage().value_or(QString()).toStdString();
    const nlohmann::json sent = creates();
    ASSERT_EQ(sent.size(), 1u) << "one create, of the stored request";
    EXPECT_EQ(sent[0]["body"]["uploadIntentKey"], intentKey.toStdString()) << "the same intent key";
    EXPECT_EQ(sent[0]["body"]["caption"], "夜里的潮声") << "the stored request's caption";
    EXPECT_EQ(worldBubbles().size(), 2u) << "exactly one new bubble at the service";
    EXPECT_EQ(panel->controller()->state().bubbles.first().caption, "夜里的潮声");
}

// The killed client of the test above, in its own process; skipped unless that test started it.
TEST(VoiceBubblesKilledClientChild, PublishesUntilTheCreateIsAboutToGo)
{
    const int port = qEnvironmentVariableIntValue(kChildPort);
    if (port <= 0)
        GTEST_SKIP() << "only as the child of the SIGKILL test";
    const QString marker = qEnvironmentVariable(kChildMarker);
    const QString origin = qEnvironmentVariable(kChildOrigin);
    vantrel::test::AppContainerExtras extras;
    extras.configure = [origin](AppConfig config) {
        config.mediaStorageOrigin = origin;
        return config;
    };
    extras.preferences = std::make_shared<JsonFilePreferencesStore>(qEnvironmentVariable(kChildPreferences));
    extras.overrides = localMediaStoreTrust(QSslCertificate::fromPath(qEnvironmentVariable(kChildCa)));
    extras.overrides.push_back(voiceBubblesRepositoryProvider.overrideWith([marker](providers::Ref &ref) {
            auto http = std::make_shared<HttpVoiceBubblesRemoteDataSource>(ref.watch(apiClientProvider.handle()));
            return std::make_shared<ApiVoiceBubblesRepository>(std::make_shared<StopsBeforeCreate>(http, marker), http,
                                                               ref.watch(authTokenStorageProvider.handle()));
        }));
    QApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    async::QtScheduler scheduler;
    vantrel::test::AppClient client(scheduler, port, QString::fromLatin1(vantrel::test::LocalService::sampleToken),
                                    QSize(1280, 800), extras);
    VoiceBubblesPanel *panel = VoiceBubblesAppTest::openFromTheRail(client.window.get());
    ASSERT_NE(panel, nullptr);
    ASSERT_TRUE(VoiceBubblesAppTest::pick(panel, audioFile("wav_3s.wav")));
    typeInto(panel->captionField(), QStringLiteral("夜里的潮声"));
    ASSERT_TRUE(VoiceBubblesAppTest::clickWhenEnabled(panel->uploadButton()));
    // The parent kills this process once the marker is there.
    waitUntil([] { return false; }, 120000);
    FAIL() << "not killed";
}

} // namespace

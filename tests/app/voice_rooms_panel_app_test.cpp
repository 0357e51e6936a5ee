// The whole client against the local service, driven by synthetic input: the rail opens the voice
// rooms panel, its join button enters a room, the participant's volume shortcut opens the sound
// settings whose slider sets that participant's listening volume on the conference, and the
// panel's leave button ends the call.

#include "core/livekit/in_process_conference.h"
#include "core/livekit/voice_runtime_provider.h"
#include "design/controls/vantrel_slider.h"
#include "features/island_home/presentation/island_home_page.h"
#include "features/island_home/presentation/island_home_ready.h"
#include "features/voice_rooms/presentation/settings/settings_voice_panel.h"
#include "features/voice_rooms/presentation/settings/vantrel_settings_dialog.h"
#include "features/voice_rooms/presentation/voice_participant_listening_controls.h"
#include "features/voice_rooms/presentation/voice_rooms_panel.h"
#include "features/voice_rooms/voice_rooms_providers.h"
#include "support/app_service_fixture.h"
#include "support/async_wait.h"
#include "support/sound_server.h"
#include "support/test_paths.h"
#include "design/controls/vantrel_choice.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QTest>

#include <gtest/gtest.h>

namespace {

const QString kIsland = QStringLiteral("isl_tinglan_0001");
const QString kRoom = QStringLiteral("vr_night_talk");
const QString kOther = QStringLiteral("mem_tl_third"); // already in the room in the sample world

class VoiceRoomsPanelAppTest : public vantrel::test::AppServiceTest {
protected:
    // One sound server for the process, started before anything talks to one: its sine source and
    // the null sink's monitor are the machine's microphones the sound settings list.
    static void SetUpTestSuite()
    {
        if (vantrel::test::SoundServer::installed())
            sound = new vantrel::test::SoundServer();
    }
    static void TearDownTestSuite()
    {
        delete std::exchange(sound, nullptr);
    }
    static inline vantrel::test::SoundServer *sound = nullptr;

    void SetUp() override
    {
        AppServiceTest::SetUp();
        startAs(vantrel::test::LocalService::sampleToken);
    }

    template <typename T = QWidget>
    T *waitFor(QWidget *root, const QString &name, int timeoutMs = 10000)
    {
        T *found = nullptr;
        vantrel::test::waitUntil(
            [&] {
                found = root->findChild<T *>(name);
                return found && found->isVisible() && found->isEnabled();
            },
            timeoutMs);
        return found && found->isVisible() ? found : nullptr;
    }

    void click(QWidget *widget)
    {
        QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
    }

    // Opens the voice rooms panel from the rail and joins the room with its button.
    VoiceRoomsPanel *openPanelAndJoin(IslandHomePage *page)
    {
        auto *railButton = waitFor(page, QStringLiteral("island-hud-button-voiceRooms"));
        if (!railButton)
            return nullptr;
        click(railButton);
        VoiceRoomsPanel *panel = nullptr;
        if (!vantrel::test::waitUntil([&] { return (panel = page->findChild<VoiceRoomsPanel *>()) && panel->isVisible(); }))
            return nullptr;
        auto *join = waitFor<QAbstractButton>(panel, QStringLiteral("voice-room-join-") + kRoom);
        if (!join)
            return nullptr;
        settle(300);
        shot("voice_panel_rooms.png");
        click(join);
        const auto voiceRooms = container->read(voiceRoomsControllerProvider(kIsland));
        if (!vantrel::test::waitUntil([&] { return voiceRooms->state().runtimeStatus.isConnected()
                                                   && voiceRooms->state().runtimeRoomId == kRoom; },
                                      15000))
            return nullptr;
        return panel;
    }

    std::shared_ptr<InProcessConference> conference()
    {
        return std::dynamic_pointer_cast<InProcessConference>(container->read(conferencePlatformProvider.handle()));
    }

    void save(QWidget *widget, const QString &name)
    {
        widget->grab().save(vantrel::test::outputDir(QStringLiteral("screens")) + QLatin1Char('/') + name);
    }
};

TEST_F(VoiceRoomsPanelAppTest, ThePanelEntersARoomSetsAParticipantsVolumeAndLeaves)
{
    IslandHomePage *page = readyHome(kIsland);
    ASSERT_NE(page, nullptr);
    settle(500);
    VoiceRoomsPanel *panel = openPanelAndJoin(page);
    ASSERT_NE(panel, nullptr) << "the rail opens the panel and its join button enters the room";
    const auto voiceRooms = container->read(voiceRoomsControllerProvider(kIsland));
    EXPECT_EQ(service().requests(QStringLiteral("POST"), QStringLiteral("/voice-rooms/vr_night_talk/enter")).size(), 1u);

    // The other member of the room publishes audio on the conference.
    const auto conference = this->conference();
    ASSERT_NE(conference, nullptr);
    conference->newestRoom()->addRemoteParticipant(kOther);

    // The room the member is in comes first, in the call, with its participants.
    QWidget *row = nullptr;
    ASSERT_TRUE(vantrel::test::waitUntil([&] {
        row = panel->findChild<QWidget *>(QStringLiteral("voice-participant-") + kRoom + QLatin1Char('-') + kOther);
        return row && row->isVisible();
    }, 10000)) << "the call lists the other participant";
    EXPECT_NE(panel->findChild<QWidget *>(QStringLiteral("voice-room-self-controls")), nullptr);
    settle(300);
    shot("voice_panel_in_call.png");

    auto *volume = waitFor<QAbstractButton>(row, QStringLiteral("voice-participant-volume"));
    ASSERT_NE(volume, nullptr);
    click(volume);
    VantrelSettingsDialog *dialog = nullptr;
    ASSERT_TRUE(vantrel::test::waitUntil([&] {
        dialog = window->findChild<VantrelSettingsDialog *>();
        return dialog && dialog->isVisible();
    })) << "the volume shortcut opens the settings";
    EXPECT_EQ(dialog->section(), VantrelSettingsSection::sound);
    auto *controls = waitFor<VoiceParticipantListeningControls>(dialog, QStringLiteral("settings-listening-") + kOther);
    ASSERT_NE(controls, nullptr) << "the sound section lists the participant";
    auto *slider = controls->slider();
    ASSERT_NE(slider, nullptr) << "the in-process conference takes a per-track volume";
    ASSERT_TRUE(slider->isEnabled());
    // Drag the thumb from the right end to about 40 %.
    const int y = slider->height() / 2;
    QTest::mousePress(slider, Qt::LeftButton, {}, QPoint(slider->xFor(1.0), y));
    for (double v = 0.9; v >= 0.4; v -= 0.1) {
        QTest::mouseMove(slider, QPoint(slider->xFor(v), y));
        settle(40);
    }
    QTest::mouseRelease(slider, Qt::LeftButton, {}, QPoint(slider->xFor(0.4), y));
    ASSERT_TRUE(vantrel::test::waitUntil([&] {
        const auto applied = conference->newestRoom()->remotePlaybackVolume(kOther);
        return applied && std::abs(*applied - 0.4) < 0.02;
    }, 5000)) << "the participant's track plays at the chosen volume";
    EXPECT_TRUE(vantrel::test::waitUntil([&] {
        const RemoteParticipantAudioPreference preference = voiceRooms->state().audioPreference(kOther);
        return std::abs(preference.volume - 0.4) < 0.02 && preference.volumeApplyState == VoiceParticipantAudioApplyState::applied;
    }));
    EXPECT_EQ(controls->percentText(), QStringLiteral("40%"));
    auto *settingsPanel = dialog->findChild<SettingsVoicePanel *>();
    ASSERT_NE(settingsPanel, nullptr);
    EXPECT_TRUE(settingsPanel->isListeningToLevels());
    // The microphones are the machine's: the sound server's sine source among them, and a choice
    // switches the call's input.
    if (sound && sound->isRunning()) {
        VantrelChoice *device = nullptr;
        ASSERT_TRUE(vantrel::test::waitUntil([&] {
            device = settingsPanel->deviceChoice();
            return device && device->comboBox()->findData(QString::fromLatin1(vantrel::test::SoundServer::kSineSource)) >= 0
                   && device->comboBox()->count() >= 2;
        }, 10000)) << "the sound section lists the sine source";
        QString other;
        for (int i = 0; i < device->comboBox()->count(); ++i) {
            const QString id = device->comboBox()->itemData(i).toString();
            if (id != QString::fromLatin1(vantrel::test::SoundServer::kSineSource))
                other = id;
        }
        for (const QString &wanted : {other, QString::fromLatin1(vantrel::test::SoundServer::kSineSource)}) {
            ASSERT_TRUE(vantrel::test::waitUntil([&] {
                device = settingsPanel->deviceChoice();
                return device && device->isEnabled();
            }));
            device->choose(wanted);
            EXPECT_TRUE(vantrel::test::waitUntil([&] {
                return voiceRooms->state().runtimeStatus.selectedAudioInputDeviceId == wanted;
            }, 10000)) << wanted.toStdString();
        }
        device = settingsPanel->deviceChoice();
        ASSERT_NE(device, nullptr);
        EXPECT_EQ(device->value(), QString::fromLatin1(vantrel::test::SoundServer::kSineSource));
    }
    settle(300);
    save(dialog, QStringLiteral("voice_sound_settings.png"));

    auto *close = waitFor<QAbstractButton>(dialog, QStringLiteral("settings-close"));
    ASSERT_NE(close, nullptr);
    QPointer<VantrelSettingsDialog> open(dialog);
    click(close);
    ASSERT_TRUE(vantrel::test::waitUntil([&] { return !open || !open->isVisible(); }));

    auto *leave = waitFor<QAbstractButton>(panel, QStringLiteral("voice-room-leave"));
    ASSERT_NE(leave, nullptr);
    click(leave);
    ASSERT_TRUE(vantrel::test::waitUntil([&] { return !voiceRooms->state().runtimeRoomId; }, 10000));
    EXPECT_EQ(service().requests(QStringLiteral("POST"), QStringLiteral("/voice-rooms/vr_night_talk/leave")).size(), 1u);
    EXPECT_NE(waitFor(panel, QStringLiteral("voice-room-join-") + kRoom), nullptr) << "the room offers to join again";
    settle(300);
    shot("voice_panel_left.png");
}

// The chosen volume is kept for the user: after a restart of the client the participant's track
// plays at it again as soon as it is subscribed.
TEST_F(VoiceRoomsPanelAppTest, AListeningVolumeSurvivesARestartAndIsAppliedOnSubscribe)
{
    IslandHomePage *page = readyHome(kIsland);
    ASSERT_NE(page, nullptr);
    settle(500);
    ASSERT_NE(openPanelAndJoin(page), nullptr);
    const auto voiceRooms = container->read(voiceRoomsControllerProvider(kIsland));
    conference()->newestRoom()->addRemoteParticipant(kOther);
    vantrel::test::awaitResult(voiceRooms->setRemoteParticipantVolume(kOther, 0.3));
    ASSERT_TRUE(vantrel::test::waitUntil([&] { return conference()->newestRoom()->remotePlaybackVolume(kOther) == 0.3; }));
    settle(300); // the save is chained behind the apply

    stopClient();
    startClient();
    page = readyHome(kIsland);
    ASSERT_NE(page, nullptr);
    settle(500);
    ASSERT_NE(openPanelAndJoin(page), nullptr);
    const auto restarted = container->read(voiceRoomsControllerProvider(kIsland));
    conference()->newestRoom()->addRemoteParticipant(kOther);
    EXPECT_TRUE(vantrel::test::waitUntil([&] { return conference()->newestRoom()->remotePlaybackVolume(kOther) == 0.3; }, 10000))
        << "the saved volume is applied when the participant's track arrives";
    EXPECT_TRUE(vantrel::test::waitUntil([&] { return restarted->state().audioPreference(kOther).volume == 0.3; }));
}

} // namespace

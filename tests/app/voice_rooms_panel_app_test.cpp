// The whole client against the local service, driven by synthetic input: the rail opens the voice
// rooms panel, its join button enters a room, the room's occupancy badge shows the member's own
// picture and marks the room under the pointer, the participant's volume shortcut opens the sound
// settings (tabs above the content in a narrow window) whose slider sets that participant's
// listening volume, heard in the speakers, and the panel's leave button ends the call. The call
// is a real one on the local service's conferencing server: the other member of the room is a
// participant of the server's own that speaks at 660 Hz, the member's microphone a sound server's
// sine.

#include "core/livekit/voice_runtime_provider.h"
#include "design/controls/vantrel_slider.h"
#include "design/controls/vantrel_tooltip.h"
#include "design/hud/vantrel_hud_surface.h"
#include "design/theme/vantrel_text_scale.h"
#include "features/island_home/presentation/island_home_page.h"
#include "features/island_home/presentation/island_home_ready.h"
#include "features/island_home/presentation/island_scene_host.h"
#include "features/voice_rooms/presentation/settings/settings_voice_panel.h"
#include "features/voice_rooms/presentation/settings/vantrel_settings_dialog.h"
#include "features/voice_rooms/presentation/voice_participant_listening_controls.h"
#include "features/voice_rooms/presentation/voice_rooms_panel.h"
#include "features/voice_rooms/voice_rooms_providers.h"
#include "badge_under_panel.h"
#include "support/app_media_store_fixture.h"
#include "support/async_wait.h"
#include "support/sound_server.h"
#include "support/test_paths.h"
#include "support/tone_meter.h"
#include "design/controls/vantrel_choice.h"
#include "features/island_scene_model/game/vantrel_island_game.h"
#include "features/island_scene/presentation/interaction/voice_room_occupancy_badge.h"
#include "features/island_scene/presentation/shell/island_scene_shell.h"
#include "features/island_scene/shell/island_scene_live_inputs.h"
#include "features/media/presentation/vantrel_user_avatar.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QBuffer>
#include <QComboBox>
#include <QImage>
#include <QPointer>
#include <QTest>
#include <QToolTip>

#include <gtest/gtest.h>

namespace {

const QString kIsland = QStringLiteral("isl_tinglan_0001");
const QString kRoom = QStringLiteral("vr_night_talk");
const QString kOther = QStringLiteral("mem_tl_third"); // in the room's call before each test starts
constexpr double kOtherTone = 660;

// The media store serves the avatars over https.
class VoiceRoomsPanelAppTest : public vantrel::test::AppMediaStoreTest {
protected:
    // One sound server for the process, started before anything talks to one: its sine sources
    // and the null sink's monitor are the machine's microphones the sound settings list, the live
    // sine the member's voice.
    static void SetUpTestSuite()
    {
        AppMediaStoreTest::SetUpTestSuite();
        sound = new vantrel::test::SoundServer();
        if (sound->isRunning()) {
            sound->plugSecondSine();
            sound->plugLiveSine();
            sound->setDefaultSource(QString::fromLatin1(vantrel::test::SoundServer::kLiveSineSource));
        }
    }
    static void TearDownTestSuite()
    {
        delete std::exchange(sound, nullptr);
        AppMediaStoreTest::TearDownTestSuite();
    }
    static inline vantrel::test::SoundServer *sound = nullptr;

    void SetUp() override
    {
        ASSERT_TRUE(sound && sound->isRunning()) << (sound ? sound->startupError().toStdString() : std::string());
        AppMediaStoreTest::SetUp();
        giveTheMemberAPicture();
        // The other member is in the room's call, its tone silent until it speaks.
        service().control("POST", QStringLiteral("/__control/voice-rooms/seat"),
                          nlohmann::json{{"roomId", kRoom.toStdString()}, {"memberId", kOther.toStdString()},
                                         {"frequency", kOtherTone}});
        silenceOtherMember(true);
        startAs(vantrel::test::LocalService::sampleToken);
    }

    // The signed-in member's avatar: a small picture stored as their avatar asset.
    void giveTheMemberAPicture()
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
        avatarId = QString::fromStdString(seeded["id"].get<std::string>());
        const auto saved = service().send(
            "PATCH", QStringLiteral("/users/me"), QByteArray::fromStdString(nlohmann::json{{"displayName", "澜屿旅人"}, {"avatarMediaId", avatarId.toStdString()}}.dump()),
            {{"Authorization", QByteArray("Bearer ") + vantrel::test::LocalService::sampleToken},
             {"Content-Type", "application/json"}});
        ASSERT_EQ(saved.status, 200) << saved.body.toStdString();
    }
    QString avatarId;

    template <typename T = QWidget>
    T *waitFor(QWidget *root, const QString &name, int timeoutMs = 10000)
    {
        const QPointer<QWidget> guard(root);
        QPointer<T> found;
        vantrel::test::waitUntil(
            [&] {
                found = guard ? guard->findChild<T *>(name) : nullptr;
                return found && found->isVisible() && found->isEnabled();
            },
            timeoutMs);
        return found && found->isVisible() ? found.data() : nullptr;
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
        settle(300); // a remembered workspace may reopen the panel by itself
        VoiceRoomsPanel *panel = page->findChild<VoiceRoomsPanel *>();
        if (!panel || !panel->isVisible())
            click(railButton);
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

    nlohmann::json conference(const char *action, nlohmann::json body = nlohmann::json::object())
    {
        return service().control("POST", QStringLiteral("/__control/conference/") + QString::fromLatin1(action), std::move(body));
    }
    // The other member of the room, in the call since the test began, speaks.
    void otherMemberSpeaks() { silenceOtherMember(false); }
    void silenceOtherMember(bool silenced)
    {
        conference("silence", {{"identity", kOther.toStdString()}, {"silenced", silenced}});
    }
    // How loud the other member plays here: the loudest of a few windows of the speakers.
    double otherMemberLevel()
    {
        double loudest = 0;
        for (int window = 0; window < 3; ++window)
            loudest = std::max(loudest, vantrel::test::toneLevel(sound->recordPlayback(600), vantrel::test::SoundServer::kMonitorRate, kOtherTone));
        return loudest;
    }
    // The other member's level once the stream has settled (its first second swells).
    double steadyLevel()
    {
        if (!vantrel::test::waitUntil([&] { return otherMemberLevel() > 0.01; }, 15000))
            return 0;
        settle(1000);
        return otherMemberLevel();
    }
    // Whether the other member plays at about `share` of the level measured at full volume: well
    // below it and well above silence (a loaded machine's playout and the measurement's windows
    // make the level no finer than that).
    bool playsAt(double share, double full)
    {
        return vantrel::test::waitUntil([&] {
            const double level = otherMemberLevel();
            return level > full * share * 0.4 && level < std::min(full * share * 1.8, full * 0.8);
        }, 15000);
    }

    // Whether the scene marks the room as under the pointer.
    static bool roomHovered(IslandSceneShell *shell)
    {
        const auto game = shell->session().game();
        const auto target = game ? game->hoveredTarget() : std::nullopt;
        return target && target->kind == SceneObjectKind::voiceRoom && target->id == kRoom;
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
    // Guarded: closing the panel deletes it.
    const QPointer<VoiceRoomsPanel> panel = openPanelAndJoin(page);
    ASSERT_NE(panel.data(), nullptr) << "the rail opens the panel and its join button enters the room";
    const auto voiceRooms = container->read(voiceRoomsControllerProvider(kIsland));
    EXPECT_EQ(service().requests(QStringLiteral("POST"), QStringLiteral("/voice-rooms/vr_night_talk/enter")).size(), 1u);

    // The other member of the room publishes audio on the conference.
    otherMemberSpeaks();

    // The room the member is in comes first, in the call, with its participants.
    QWidget *row = nullptr;
    ASSERT_TRUE(vantrel::test::waitUntil([&] {
        row = panel->findChild<QWidget *>(QStringLiteral("voice-participant-") + kRoom + QLatin1Char('-') + kOther);
        return row && row->isVisible();
    }, 10000)) << "the call lists the other participant";
    EXPECT_NE(panel->findChild<QWidget *>(QStringLiteral("voice-room-self-controls")), nullptr);
    // Both speak (the member through the microphone): the scene rings their avatars.
    auto *host = page->findChild<IslandSceneHost *>();
    ASSERT_NE(host, nullptr);
    EXPECT_TRUE(vantrel::test::waitUntil([&] { return host->speakingUserIds().size() >= 2; }, 15000))
        << "both speakers are ringed";
    // The occupancy badge stands over the room with both participants, the member's own picture
    // among its avatars.
    VoiceRoomOccupancyBadge *badge = nullptr;
    VantrelUserAvatar *own = nullptr;
    EXPECT_TRUE(vantrel::test::waitUntil([&] {
        badge = page->findChild<VoiceRoomOccupancyBadge *>(QStringLiteral("voice-room-occupancy-") + kRoom);
        own = nullptr;
        if (badge) {
            for (VantrelUserAvatar *avatar : badge->avatars()) {
                if (avatar->options().avatarMediaId == avatarId)
                    own = avatar;
            }
        }
        return badge && badge->isVisible() && badge->toolTip().contains(QStringLiteral("画师")) && own
               && own->content() == VantrelUserAvatar::Content::image;
    }, 15000)) << "the badge shows the member's picture";
    ASSERT_NE(badge, nullptr);
    // Its mouse region has its key; assistive technology hears an enabled button exactly when a
    // press would select the room.
    EXPECT_NE(badge->findChild<QWidget *>(QStringLiteral("voice-room-occupancy-hover-") + kRoom), nullptr);
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(badge);
    ASSERT_NE(accessible, nullptr);
    EXPECT_TRUE(badge->isActivatable());
    EXPECT_EQ(accessible->role(), QAccessible::Button);
    EXPECT_FALSE(accessible->state().disabled);
    settle(300);
    shot("voice_panel_in_call.png");
    silenceOtherMember(true);
    ASSERT_TRUE(vantrel::test::awaitResult(voiceRooms->toggleMic(kRoom)));
    EXPECT_TRUE(vantrel::test::waitUntil([&] { return host->speakingUserIds().isEmpty(); }, 10000))
        << "the rings go once both are silent";
    silenceOtherMember(false);
    const double full = steadyLevel();
    EXPECT_GT(full, 0.01) << "the other member plays here";

    // The panel rebuilds while the call settles: the row is looked up again before the click.
    QAbstractButton *volume = nullptr;
    ASSERT_TRUE(vantrel::test::waitUntil([&] {
        row = panel->findChild<QWidget *>(QStringLiteral("voice-participant-") + kRoom + QLatin1Char('-') + kOther);
        volume = row && row->isVisible() ? row->findChild<QAbstractButton *>(QStringLiteral("voice-participant-volume")) : nullptr;
        return volume && volume->isVisible() && volume->isEnabled();
    }, 10000));
    settle(200);
    row = panel->findChild<QWidget *>(QStringLiteral("voice-participant-") + kRoom + QLatin1Char('-') + kOther);
    ASSERT_NE(row, nullptr);
    volume = row->findChild<QAbstractButton *>(QStringLiteral("voice-participant-volume"));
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
    ASSERT_NE(slider, nullptr) << "the conferencing client takes a per-track volume";
    ASSERT_TRUE(slider->isEnabled());
    // Drag the thumb from the right end to about 40 %.
    const int y = slider->height() / 2;
    QTest::mousePress(slider, Qt::LeftButton, {}, QPoint(slider->xFor(1.0), y));
    for (double v = 0.9; v >= 0.4; v -= 0.1) {
        QTest::mouseMove(slider, QPoint(slider->xFor(v), y));
        settle(40);
    }
    QTest::mouseRelease(slider, Qt::LeftButton, {}, QPoint(slider->xFor(0.4), y));
    EXPECT_TRUE(vantrel::test::waitUntil([&] {
        const RemoteParticipantAudioPreference preference = voiceRooms->state().audioPreference(kOther);
        return std::abs(preference.volume - 0.4) < 0.02 && preference.volumeApplyState == VoiceParticipantAudioApplyState::applied;
    }));
    EXPECT_EQ(controls->percentText(), QStringLiteral("40%"));
    EXPECT_TRUE(playsAt(0.4, full)) << "the participant plays at the chosen volume: " << otherMemberLevel() << " of " << full;
    auto *settingsPanel = dialog->findChild<SettingsVoicePanel *>();
    ASSERT_NE(settingsPanel, nullptr);
    EXPECT_TRUE(settingsPanel->isListeningToLevels());
    // The microphones are the machine's: the sound server's sine source among them, and a choice
    // switches the call's input.
    {
        VantrelChoice *device = nullptr;
        ASSERT_TRUE(vantrel::test::waitUntil([&] {
            device = settingsPanel->deviceChoice();
            return device && device->comboBox()->findData(QString::fromLatin1(vantrel::test::SoundServer::kSineSource)) >= 0
                   && device->comboBox()->count() >= 2;
        }, 10000)) << "the sound section lists the sine source: " << [&] {
            QStringList ids;
            for (const AudioInputDeviceSummary &input : voiceRooms->state().runtimeStatus.audioInputs)
                ids << input.deviceId + QLatin1Char('=') + input.label;
            return ids.join(u'|').toStdString();
        }();
        const QString other = QString::fromLatin1(vantrel::test::SoundServer::kSecondSineSource);
        ASSERT_GE(device->comboBox()->findData(other), 0);
        for (const QString &wanted : {other, QString::fromLatin1(vantrel::test::SoundServer::kSineSource)}) {
            ASSERT_TRUE(vantrel::test::waitUntil([&] {
                device = settingsPanel->deviceChoice();
                return device && device->isEnabled();
            }));
            device->choose(wanted);
            EXPECT_TRUE(vantrel::test::waitUntil([&] {
                return voiceRooms->state().runtimeStatus.selectedAudioInputDeviceId == wanted;
            }, 10000)) << wanted.toStdString() << ": "
                       << voiceRooms->state().runtimeStatus.message.value_or(QStringLiteral("no message")).toStdString() << " / "
                       << voiceRooms->state().runtimeStatus.selectedAudioInputDeviceId.value_or(QStringLiteral("none")).toStdString();
        }
        device = settingsPanel->deviceChoice();
        ASSERT_NE(device, nullptr);
        EXPECT_EQ(device->value(), QString::fromLatin1(vantrel::test::SoundServer::kSineSource));
    }
    settle(300);
    save(dialog, QStringLiteral("voice_sound_settings.png"));
    EXPECT_FALSE(dialog->tabsOnTop());

    auto *close = waitFor<QAbstractButton>(dialog, QStringLiteral("settings-close"));
    ASSERT_NE(close, nullptr);
    QPointer<VantrelSettingsDialog> open(dialog);
    click(close);
    ASSERT_TRUE(vantrel::test::waitUntil([&] { return !open || !open->isVisible(); }));

    // With the text scaled to 1.5 the tabs stand in a row above the section (the window is never
    // narrow enough for that: the same layout serves a narrow screen).
    VantrelTextScale::attach(window.get(), 1.5);
    row = panel->findChild<QWidget *>(QStringLiteral("voice-participant-") + kRoom + QLatin1Char('-') + kOther);
    ASSERT_NE(row, nullptr);
    volume = row->findChild<QAbstractButton *>(QStringLiteral("voice-participant-volume"));
    ASSERT_NE(volume, nullptr);
    click(volume);
    ASSERT_TRUE(vantrel::test::waitUntil([&] {
        dialog = window->findChild<VantrelSettingsDialog *>();
        return dialog && dialog->isVisible() && dialog != open;
    }));
    EXPECT_TRUE(dialog->tabsOnTop());
    settle(300);
    save(dialog, QStringLiteral("voice_sound_settings_large_text.png"));
    open = dialog;
    click(waitFor<QAbstractButton>(dialog, QStringLiteral("settings-close")));
    ASSERT_TRUE(vantrel::test::waitUntil([&] { return !open || !open->isVisible(); }));
    VantrelTextScale::attach(window.get(), 1.0);

    settle(200);
    auto *leave = waitFor<QAbstractButton>(panel, QStringLiteral("voice-room-leave"));
    ASSERT_NE(leave, nullptr);
    click(leave);
    ASSERT_TRUE(vantrel::test::waitUntil([&] { return !voiceRooms->state().runtimeRoomId; }, 10000));
    EXPECT_TRUE(vantrel::test::waitUntil([&] {
        return service().requests(QStringLiteral("POST"), QStringLiteral("/voice-rooms/vr_night_talk/leave")).size() == 1u;
    }, 10000)) << "the service is told once";
    EXPECT_NE(waitFor(panel, QStringLiteral("voice-room-join-") + kRoom), nullptr) << "the room offers to join again";
    settle(300);
    shot("voice_panel_left.png");

    // With the panel closed, the badge is under the pointer.
    // Under the pointer the badge marks its room as the room itself would, and names who is in it.
    // Its rail entry closes the open panel as a second press of it does; a press beside the panel
    // may land on a notice that stands over that corner for a while.
    auto *railEntry = waitFor(page, QStringLiteral("island-hud-button-voiceRooms"));
    ASSERT_NE(railEntry, nullptr);
    click(railEntry);
    ASSERT_TRUE(vantrel::test::waitUntil([&] { return !panel || !panel->isVisible(); }, 10000)) << "the panel closes";
    auto *shell = page->findChild<IslandSceneShell *>();
    ASSERT_NE(shell, nullptr);
    badge = page->findChild<VoiceRoomOccupancyBadge *>(QStringLiteral("voice-room-occupancy-") + kRoom);
    ASSERT_NE(badge, nullptr) << "the other participant is still in the room";
    const auto hovered = [&] { return roomHovered(shell); };
    // Tooltips show in the active window.
    window->activateWindow();
    vantrel::test::waitUntil([&] { return window->isActiveWindow(); }, 2000);
    QTest::mouseMove(badge, badge->rect().center());
    EXPECT_TRUE(vantrel::test::waitUntil(hovered, 3000)) << "the badge's hover marks the room";
    // The window's tooltip host shows the names a quarter of a second after the pointer rests.
    auto *tooltips = window->findChild<VantrelTooltipHost *>();
    const auto tooltip = [&] { return tooltips ? tooltips->shownText() : (QToolTip::isVisible() ? QToolTip::text() : QString()); };
    EXPECT_TRUE(vantrel::test::waitUntil([&] { return tooltip().contains(QStringLiteral("画师")); }, 3000))
        << tooltip().toStdString();
    settle(200);
    shot("voice_room_badge_hover.png");
    QTest::mouseMove(shell, QPoint(shell->width() / 2, shell->height() - 40));
    EXPECT_TRUE(vantrel::test::waitUntil([&] { return !hovered(); }, 3000)) << "leaving the badge clears the mark";
}

// In a call the member's own avatar carries the mute mark while the microphone is off, and loses
// it when the microphone is turned on.
TEST_F(VoiceRoomsPanelAppTest, TheOwnAvatarIsMarkedMutedWhileTheMicrophoneIsOff)
{
    IslandHomePage *page = readyHome(kIsland);
    ASSERT_NE(page, nullptr);
    settle(500);
    ASSERT_NE(openPanelAndJoin(page), nullptr);
    auto *host = page->findChild<IslandSceneHost *>();
    ASSERT_NE(host, nullptr);
    const auto voiceRooms = container->read(voiceRoomsControllerProvider(kIsland));
    const auto self = [&]() -> std::optional<IslandSceneCharacter> {
        for (const IslandSceneCharacter &character : host->liveInputs()->characters()) {
            if (character.isSelf && character.voiceRoomName)
                return character;
        }
        return std::nullopt;
    };
    ASSERT_TRUE(vantrel::test::waitUntil([&] { return self().has_value(); }, 10000)) << "the member stands in the room";
    for (int turn = 0; turn < 2; ++turn) {
        const bool micOn = voiceRooms->state().runtimeStatus.micEnabled;
        EXPECT_TRUE(vantrel::test::waitUntil([&] { return self() && self()->isMuted == std::optional<bool>(!micOn); }, 5000))
            << "microphone " << (micOn ? "on" : "off");
        ASSERT_TRUE(vantrel::test::awaitResult(voiceRooms->toggleMic(kRoom)));
        ASSERT_TRUE(vantrel::test::waitUntil([&] { return voiceRooms->state().runtimeStatus.micEnabled != micOn; }, 5000));
    }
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
    otherMemberSpeaks();
    const double full = steadyLevel();
    ASSERT_GT(full, 0.01) << "the other member plays here";
    vantrel::test::awaitResult(voiceRooms->setRemoteParticipantVolume(kOther, 0.3));
    ASSERT_EQ(voiceRooms->state().audioPreference(kOther).volumeApplyState, VoiceParticipantAudioApplyState::applied);
    EXPECT_TRUE(playsAt(0.3, full)) << otherMemberLevel() << " of " << full;
    settle(300); // the save is chained behind the apply

    // The client goes without leaving: the service still lists the member in the room, so the
    // panel of the restarted client resumes that call on its own.
    stopClient();
    startClient();
    page = readyHome(kIsland);
    ASSERT_NE(page, nullptr);
    settle(500);
    auto *railButton = waitFor(page, QStringLiteral("island-hud-button-voiceRooms"));
    ASSERT_NE(railButton, nullptr);
    settle(300);
    if (auto *open = page->findChild<VoiceRoomsPanel *>(); !open || !open->isVisible())
        click(railButton);
    const auto restarted = container->read(voiceRoomsControllerProvider(kIsland));
    ASSERT_TRUE(vantrel::test::waitUntil([&] { return restarted->state().runtimeStatus.isConnected()
                                                      && restarted->state().runtimeRoomId == kRoom; },
                                         15000))
        << "the panel resumes the call the service still lists";
    EXPECT_TRUE(vantrel::test::waitUntil([&] { return restarted->state().audioPreference(kOther).volume == 0.3; }));
    EXPECT_TRUE(playsAt(0.3, full)) << "the saved volume is applied when the participant's track arrives: " << otherMemberLevel()
                                    << " of " << full;
}

// With a side panel open the badge still answers the pointer through the HUD's tap-outside layer
// (its mark and its tooltip), and its accessible press selects the room as a tap would.
TEST_F(VoiceRoomsPanelAppTest, TheBadgeAnswersThePointerBesideAnOpenPanelAndAnAccessiblePress)
{
    IslandHomePage *page = readyHome(kIsland);
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(vantrel::test::waitUntil([&] { return page->isEnabled(); }, 30000)) << "the start-up cover lifts";
    page->ready()->openPanel(IslandHudPanelKind::members);
    auto *outside = page->findChild<QWidget *>(QStringLiteral("island-hud-outside-dismiss"));
    IslandSceneShell *shell = nullptr;
    VoiceRoomOccupancyBadge *badge = nullptr;
    ASSERT_TRUE(vantrel::test::waitUntil([&] {
        outside = page->findChild<QWidget *>(QStringLiteral("island-hud-outside-dismiss"));
        shell = page->findChild<IslandSceneShell *>();
        badge = page->findChild<VoiceRoomOccupancyBadge *>(QStringLiteral("voice-room-occupancy-") + kRoom);
        return outside && outside->isVisible() && shell && badge && badge->isVisible();
    }, 15000)) << "the panel is open and the sample world has a member in the room";
    settle(400);
    const auto hovered = [&] { return roomHovered(shell); };
    window->activateWindow();
    vantrel::test::waitUntil([&] { return window->isActiveWindow(); }, 2000);
    const QPoint over = outside->mapFromGlobal(badge->mapToGlobal(badge->rect().center()));
    ASSERT_EQ(QApplication::widgetAt(outside->mapToGlobal(over)), outside) << "the layer lies over the badge";
    QTest::mouseMove(outside, over);
    EXPECT_TRUE(vantrel::test::waitUntil(hovered, 3000)) << "the badge's hover marks the room beside the panel";
    EXPECT_EQ(outside->cursor().shape(), Qt::PointingHandCursor);
    auto *tooltips = window->findChild<VantrelTooltipHost *>();
    const auto tooltip = [&] { return tooltips ? tooltips->shownText() : (QToolTip::isVisible() ? QToolTip::text() : QString()); };
    EXPECT_TRUE(vantrel::test::waitUntil([&] { return !tooltip().isEmpty() && tooltip() == badge->toolTip(); }, 3000))
        << "the badge's tooltip shows: " << tooltip().toStdString();
    settle(200);
    shot("voice_room_badge_hover_beside_panel.png");
    QTest::mouseMove(outside, QPoint(40, outside->height() - 40));
    EXPECT_TRUE(vantrel::test::waitUntil([&] { return !hovered(); }, 3000)) << "leaving the badge clears the mark";
    EXPECT_EQ(page->ready()->selectedKind(), IslandHudPanelKind::members) << "hovering closes nothing";

    page->ready()->closePanel();
    ASSERT_TRUE(vantrel::test::waitUntil([&] { return !outside->isVisible(); }, 10000));
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(badge);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->role(), QAccessible::Button);
    EXPECT_TRUE(accessible->text(QAccessible::Name).startsWith(QStringLiteral("语音房："))) << accessible->text(QAccessible::Name).toStdString();
    accessible->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_TRUE(vantrel::test::waitUntil([&] {
        const auto *normal = shell->normalInteraction();
        const auto selected = normal ? normal->selectedTarget() : std::nullopt;
        return selected && selected->kind == SceneObjectKind::voiceRoom && selected->id == kRoom;
    }, 3000)) << "the press selects the room";
    EXPECT_TRUE(waitFor(shell, QStringLiteral("scene-contextual-action-card")) != nullptr) << "and shows its card";
    // A side panel opened meanwhile: the card gives way to it, and comes back once it closes.
    page->ready()->openPanel(IslandHudPanelKind::members);
    EXPECT_TRUE(vantrel::test::waitUntil(
        [&] { return !shell->findChild<QWidget *>(QStringLiteral("scene-contextual-action-card")); }, 5000))
        << "no card while a side panel is open";
    page->ready()->closePanel();
    EXPECT_TRUE(waitFor(shell, QStringLiteral("scene-contextual-action-card")) != nullptr) << "the card is back";
}

// The scene keeps drawing frames while nothing the badge shows moves: the badge stays where it is
// without the badges being placed anew or the home being searched for the HUD's surfaces; a new
// size places them again.
// The occupancy badge follows the room's participants as the realtime events tell them: the
// other member leaves and goes from the badge, joins again and comes back, and goes again once
// the service ends its record because its conferencing connection is gone, without a reload.
TEST_F(VoiceRoomsPanelAppTest, TheOccupancyBadgeFollowsWhoLeavesAndJoins)
{
    IslandHomePage *page = readyHome(kIsland);
    ASSERT_NE(page, nullptr);
    const auto shown = [&] {
        auto *badge = page->findChild<VoiceRoomOccupancyBadge *>(QStringLiteral("voice-room-occupancy-") + kRoom);
        QStringList ids;
        if (badge && badge->isVisible()) {
            for (const IslandSceneVoiceRoomParticipant &participant : badge->room().participants)
                ids << participant.id;
        }
        return ids;
    };
    ASSERT_TRUE(vantrel::test::waitUntil([&] { return !shown().isEmpty(); }, 15000)) << "the sample world has a member in the room";
    const QStringList before = shown();
    const auto asOther = [&](const char *action) {
        return service().send("POST", QStringLiteral("/voice-rooms/vr_night_talk/") + QLatin1String(action), "{}",
                              {{"Authorization", "Bearer vantrel-third-token"}, {"Content-Type", "application/json"}});
    };
    // The events reach the client once it listens on the island's channel.
    ASSERT_TRUE(vantrel::test::waitUntil([&] {
        const nlohmann::json clients = service().control(
            "GET", QStringLiteral("/__control/clients?userId=%1").arg(QString::fromLatin1(vantrel::test::LocalService::sampleUserId)));
        for (const auto &socket : clients["sockets"]) {
            for (const auto &channel : socket["channels"]) {
                if (socket["namespace"] == "realtime" && channel == "island:isl_tinglan_0001")
                    return true;
            }
        }
        return false;
    }, 10000));
    ASSERT_EQ(asOther("leave").status, 200);
    EXPECT_TRUE(vantrel::test::waitUntil([&] { return shown().size() < before.size(); }, 5000))
        << "still shown: " << shown().join(u',').toStdString();
    shot("occupancy_after_leave.png");
    ASSERT_EQ(asOther("join").status, 200);
    EXPECT_TRUE(vantrel::test::waitUntil([&] { return shown().size() == before.size(); }, 5000))
        << "shown: " << shown().join(u',').toStdString();
    settle(300);
    shot("occupancy_after_join.png");

    // Its conferencing connection goes: the service's sync ends its record, and the badge lets it
    // go as well.
    service().control("POST", QStringLiteral("/__control/voice-rooms/sync"), nlohmann::json{{"graceMs", 0}});
    conference("remove", {{"identity", kOther.toStdString()}});
    EXPECT_TRUE(vantrel::test::waitUntil([&] { return shown().size() < before.size(); }, 5000))
        << "still shown: " << shown().join(u',').toStdString();
}

TEST_F(VoiceRoomsPanelAppTest, FramesThatMoveNoBadgeLeaveTheOccupancyAlone)
{
    IslandHomePage *page = readyHome(kIsland);
    ASSERT_NE(page, nullptr);
    auto *host = page->findChild<IslandSceneHost *>();
    ASSERT_NE(host, nullptr);
    IslandSceneShell *shell = nullptr;
    VoiceRoomOccupancyBadge *badge = nullptr;
    ASSERT_TRUE(vantrel::test::waitUntil([&] {
        shell = page->findChild<IslandSceneShell *>();
        badge = page->findChild<VoiceRoomOccupancyBadge *>(QStringLiteral("voice-room-occupancy-") + kRoom);
        return shell && badge && badge->isVisible();
    }, 15000)) << "the sample world has a member in the room";
    settle(800); // the HUD's lanes come in
    const QPoint at = badge->pos();
    const int searches = host->hudSurfaceSearches();
    const int syncs = shell->occupancySyncs();
    for (int frame = 0; frame < 6; ++frame) {
        const int painted = shell->paintedFrames();
        shell->update();
        ASSERT_TRUE(vantrel::test::waitUntil([&] { return shell->paintedFrames() > painted; }, 5000));
        QCoreApplication::processEvents(); // the sync queued after the frame
    }
    EXPECT_EQ(host->hudSurfaceSearches(), searches) << "no search of the home after a frame";
    EXPECT_EQ(shell->occupancySyncs(), syncs) << "nothing the badges show moved";
    EXPECT_TRUE(badge->isVisible());
    EXPECT_EQ(badge->pos(), at);

    window->resize(window->size() + QSize(120, 0));
    EXPECT_TRUE(vantrel::test::waitUntil([&] { return shell->occupancySyncs() > syncs; }, 5000))
        << "a new size places the badges again";
    EXPECT_TRUE(vantrel::test::waitUntil([&] {
        badge = page->findChild<VoiceRoomOccupancyBadge *>(QStringLiteral("voice-room-occupancy-") + kRoom);
        return badge && badge->isVisible();
    }, 5000));
    EXPECT_EQ(host->hudSurfaceSearches(), searches) << "the home's children did not change";

    // A surface made deep inside the home over the badge (as a notice in the HUD's lane) hides it.
    QWidget *home = host->parentWidget();
    ASSERT_NE(home, nullptr);
    auto *lane = new QWidget(home);
    lane->setAttribute(Qt::WA_TransparentForMouseEvents);
    lane->setGeometry(home->rect());
    lane->show();
    const auto frame = [&] {
        const int painted = shell->paintedFrames();
        shell->update();
        ASSERT_TRUE(vantrel::test::waitUntil([&] { return shell->paintedFrames() > painted; }, 5000));
        QCoreApplication::processEvents();
    };
    frame();
    const QPointer<VoiceRoomOccupancyBadge> covered = badge;
    EXPECT_TRUE(covered && covered->isVisible()) << "an empty widget is no surface";
    auto *notice = new VantrelHudSurface(new QWidget, VantrelHudSurfaceStyle::notice, QMargins(8, 8, 8, 8));
    notice->setParent(lane);
    notice->setGeometry(QRect(lane->mapFrom(window.get(), badge->mapTo(window.get(), QPoint(0, 0))), badge->size()));
    notice->show();
    frame();
    EXPECT_TRUE(vantrel::test::waitUntil([&] { return !covered || !covered->isVisible(); }, 3000))
        << "the badge waits under the new surface";
    delete lane;
}

} // namespace

namespace {

// A side panel opened over a badge covers it, on the game. The other member is seated in 月台 too.
TEST_F(VoiceRoomsPanelAppTest, APanelOpenedOverABadgeCoversIt)
{
    stopClient();
    service().control("POST", QStringLiteral("/__control/voice-rooms/seat"),
                      nlohmann::json{{"roomId", vantrel::test::kPanelColumnRoom}, {"memberId", kOther.toStdString()}});
    startClient(QSize(1000, 800));
    IslandHomePage *page = readyHome(kIsland);
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(vantrel::test::waitUntil([&] { return page->isEnabled(); }, 30000)) << "the start-up cover lifts";
    vantrel::test::expectAPanelOverTheBadgeCoversIt(*window, *page, [this](const QString &name) {
        screenShot(QStringLiteral("voice_room_%1.png").arg(name));
    });
}

} // namespace

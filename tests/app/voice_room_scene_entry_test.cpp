// The whole client against the local service: a double click on a voice room of the island home's
// live scene enters the room (the service records the entry); another one leaves it.

#include "features/island_home/presentation/island_home_page.h"
#include "features/island_scene_model/game/systems/scene_object_geometry.h"
#include "features/island_scene_model/game/vantrel_island_game.h"
#include "features/island_scene/presentation/interaction/scene_contextual_action_card.h"
#include "features/voice_rooms/presentation/voice_room_password_dialog.h"
#include "features/island_scene/presentation/shell/island_scene_shell.h"
#include "features/voice_rooms/voice_rooms_providers.h"
#include "support/app_service_fixture.h"
#include "support/async_wait.h"
#include "support/test_paths.h"

#include <QAbstractButton>
#include <QLineEdit>
#include <QPointer>
#include <QTest>

#include <gtest/gtest.h>

namespace {

const QString kIsland = QStringLiteral("isl_tinglan_0001");
const QString kRoom = QStringLiteral("vr_night_talk");
const QString kLockedRoom = QStringLiteral("vr_moon_deck"); // password "moon"

class VoiceRoomSceneEntryTest : public vantrel::test::AppServiceTest {
protected:
    void SetUp() override
    {
        AppServiceTest::SetUp();
        startAs(vantrel::test::LocalService::sampleToken);
    }

    // The live scene of the island home once its game shows the rooms; none after 20 s.
    IslandSceneShell *shellShowingTheRoom()
    {
        IslandSceneShell *shell = nullptr;
        const bool shown = vantrel::test::waitUntil(
            [&] {
                shell = window->findChild<IslandSceneShell *>(QStringLiteral("island-scene-shell-") + kIsland);
                if (!shell || !shell->isVisible() || !shell->session().isGameMounted() || !shell->normalInteraction())
                    return false;
                const auto &model = shell->session().game()->viewModel();
                return model && std::any_of(model->voiceRooms.begin(), model->voiceRooms.end(),
                                            [](const IslandSceneVoiceRoom &room) { return room.id == kRoom; });
            },
            20000);
        return shown ? shell : nullptr;
    }

    int enterRequests() { return int(service().requests(QStringLiteral("POST"), QStringLiteral("/voice-rooms/vr_night_talk/enter")).size()); }
    int leaveRequests() { return int(service().requests(QStringLiteral("POST"), QStringLiteral("/voice-rooms/vr_night_talk/leave")).size()); }

    // Two clicks in a row on the room; tried again after a pause should a loaded machine have let
    // the second one fall outside the double-tap window.
    bool doubleClickUntil(IslandSceneShell *shell, const std::function<bool()> &done, const QString &roomId = kRoom)
    {
        for (int attempt = 0; attempt < 3; ++attempt) {
            const auto game = shell->session().game();
            const SceneTargetBoundsResolver bounds(*game->viewModel(), *game->coordinateMapper());
            const auto box = bounds.resolve(SceneHitTarget{SceneObjectKind::voiceRoom, roomId});
            if (!box)
                return false;
            const QPoint at = box->center().toPoint();
            QTest::mouseClick(shell, Qt::LeftButton, {}, at);
            QTest::mouseClick(shell, Qt::LeftButton, {}, at + QPoint(1, 0));
            if (vantrel::test::waitUntil(done, 5000))
                return true;
            settle(400); // lets the tap sequence lapse
        }
        return false;
    }
};

TEST_F(VoiceRoomSceneEntryTest, ADoubleClickOnAVoiceRoomEntersItAndAnotherLeavesIt)
{
    IslandSceneShell *shell = shellShowingTheRoom();
    ASSERT_NE(shell, nullptr) << "the island home shows its live scene with the room";
    settle(500); // the route's fade and the start-up cover's exit

    ASSERT_TRUE(doubleClickUntil(shell, [&] { return enterRequests() == 1; })) << "the double click enters";
    const auto entry = service().requests(QStringLiteral("POST"), QStringLiteral("/voice-rooms/vr_night_talk/enter"))[0];
    EXPECT_EQ(entry["body"]["device"], "windows");
    EXPECT_FALSE(entry["body"].contains("password"));
    const nlohmann::json world = service().world();
    ASSERT_EQ(world["voiceRoomEntries"].size(), 1u);
    EXPECT_EQ(world["voiceRoomEntries"][0]["memberId"], "mem_tl_demo");
    const auto voiceRooms = container->read(voiceRoomsControllerProvider(kIsland));
    EXPECT_TRUE(vantrel::test::waitUntil([&] { return voiceRooms->state().runtimeRoomId == kRoom; }));
    // The scene is read again after the entry: the room shows the user among its participants.
    EXPECT_TRUE(vantrel::test::waitUntil(
        [&] {
            const auto game = shell->session().game();
            const auto model = game ? game->viewModel() : nullptr;
            if (!model)
                return false;
            for (const IslandSceneVoiceRoom &room : model->voiceRooms) {
                if (room.id == kRoom)
                    return room.activeParticipantCount == 1
                           && std::any_of(room.participants.begin(), room.participants.end(),
                                          [](const auto &p) { return p.id == u"mem_tl_demo"; });
            }
            return false;
        },
        10000));
    shot("voice_room_entered.png");

    // In the room now: the same gesture leaves it.
    settle(400);
    ASSERT_TRUE(doubleClickUntil(shell, [&] { return leaveRequests() == 1; })) << "the double click leaves";
    EXPECT_TRUE(vantrel::test::waitUntil([&] { return !voiceRooms->state().runtimeRoomId; }));
    EXPECT_EQ(enterRequests(), 1);
}

// The room's card follows its entry: while the service takes its time with the entry the card
// says "正在连接 ·" and its button "连接中" (disabled); the entry puts it away, and in the call
// it offers "退出通话".
TEST_F(VoiceRoomSceneEntryTest, TheRoomsCardShowsTheEntryUnderWay)
{
    IslandSceneShell *shell = shellShowingTheRoom();
    ASSERT_NE(shell, nullptr);
    settle(500);
    const auto card = [&]() -> SceneContextualActionCard * {
        return shell->findChild<SceneContextualActionCard *>(QStringLiteral("scene-contextual-action-card"));
    };
    const auto selectTheRoom = [&] {
        for (int attempt = 0; attempt < 3 && !card(); ++attempt) {
            const auto game = shell->session().game();
            const SceneTargetBoundsResolver bounds(*game->viewModel(), *game->coordinateMapper());
            const auto box = bounds.resolve(SceneHitTarget{SceneObjectKind::voiceRoom, kRoom});
            if (!box)
                return;
            QTest::mouseClick(shell, Qt::LeftButton, {}, box->center().toPoint());
            vantrel::test::waitUntil([&] { return card() != nullptr; }, 3000);
            settle(400); // a second click within the double-tap window would enter at once
        }
    };
    selectTheRoom();
    ASSERT_NE(card(), nullptr) << "a click on the room shows its card";
    EXPECT_EQ(card()->presentation().actionLabel, QStringLiteral("加入通话"));

    service().script({.method = QStringLiteral("POST"), .path = QStringLiteral("/voice-rooms/vr_night_talk/enter"),
                      .delayMs = 2000, .passThrough = true});
    auto *primary = card()->findChild<QAbstractButton *>(QStringLiteral("scene-contextual-action-primary"));
    ASSERT_NE(primary, nullptr);
    QTest::mouseClick(primary, Qt::LeftButton);
    ASSERT_TRUE(vantrel::test::waitUntil([&] { return card() && card()->presentation().actionLabel == u"连接中"; }, 5000))
        << "the card shows the entry under way";
    EXPECT_TRUE(card()->presentation().subtitle.startsWith(QStringLiteral("正在连接 · ")))
        << card()->presentation().subtitle.toStdString();
    EXPECT_FALSE(card()->presentation().actionEnabled);
    settle(200);
    shot("voice_room_card_connecting.png");
    const auto voiceRooms = container->read(voiceRoomsControllerProvider(kIsland));
    ASSERT_TRUE(vantrel::test::waitUntil([&] { return !card() && voiceRooms->state().runtimeRoomId == kRoom; }, 15000))
        << "the entry ends in the call and puts the card away";
    selectTheRoom();
    ASSERT_NE(card(), nullptr) << "a click on the room shows its card again";
    EXPECT_EQ(card()->presentation().actionLabel, QStringLiteral("退出通话")) << "in the call the card offers to leave";
    EXPECT_TRUE(card()->presentation().subtitle.startsWith(QStringLiteral("正在通话 · ")));
    shot("voice_room_card_in_call.png");
}

// A protected room asks for its password over the scene; a wrong one keeps the prompt open with
// the service's reason, the right one (typed with stray blanks) enters.
TEST_F(VoiceRoomSceneEntryTest, AProtectedRoomAsksForItsPasswordAndEntersWithTheRightOne)
{
    IslandSceneShell *shell = shellShowingTheRoom();
    ASSERT_NE(shell, nullptr);
    settle(500);
    VoiceRoomPasswordDialog *dialog = nullptr;
    ASSERT_TRUE(doubleClickUntil(
        shell,
        [&] {
            dialog = window->findChild<VoiceRoomPasswordDialog *>();
            return dialog && dialog->isVisible();
        },
        kLockedRoom));
    EXPECT_EQ(dialog->windowTitle(), "月台");
    auto *field = dialog->findChild<QLineEdit *>(QStringLiteral("passwordField"));
    ASSERT_NE(field, nullptr);
    QTest::keyClicks(field, QStringLiteral("sun"));
    QTest::keyClick(field, Qt::Key_Return);
    ASSERT_TRUE(vantrel::test::waitUntil([&] { return dialog->error().has_value(); }, 10000));
    EXPECT_EQ(dialog->error(), "语音房密码不正确，请检查后重试。");
    dialog->grab().save(vantrel::test::outputDir(QStringLiteral("screens")) + QStringLiteral("/voice_room_wrong_password.png"));

    field->setText(QStringLiteral(" moon "));
    QPointer<VoiceRoomPasswordDialog> open(dialog);
    QTest::keyClick(field, Qt::Key_Return);
    const auto voiceRooms = container->read(voiceRoomsControllerProvider(kIsland));
    ASSERT_TRUE(vantrel::test::waitUntil([&] { return voiceRooms->state().runtimeRoomId == kLockedRoom; }, 10000));
    EXPECT_TRUE(vantrel::test::waitUntil([&] { return !open || !open->isVisible(); }));
    const auto enters = service().requests(QStringLiteral("POST"), QStringLiteral("/voice-rooms/vr_moon_deck/enter"));
    ASSERT_EQ(enters.size(), 2u);
    EXPECT_EQ(enters[0]["body"]["password"], "sun");
    EXPECT_EQ(enters[1]["body"]["password"], "moon");
}

} // namespace

// The whole client against the local service: a voice-room entry the service grants ends in a
// connected voice runtime (the app's own, on the local service's conferencing server, its
// microphone a sound server's sine), its diagnostics lines carry no secret, and leaving or signing
// out ends the call.

#include "core/livekit/voice_runtime_provider.h"
#include "features/diagnostics/diagnostics_export_builder.h"
#include "features/diagnostics/diagnostics_providers.h"
#include "features/island_home/presentation/island_home_hud.h"
#include "features/island_home/presentation/island_home_page.h"
#include "features/island_home/presentation/island_home_ready.h"
#include "features/voice_rooms/voice_rooms_providers.h"
#include "shared/json/json.h"
#include "support/app_service_fixture.h"
#include "support/async_wait.h"
#include "support/sound_server.h"

#include <QStringList>

#include <gtest/gtest.h>

namespace {

const QString kIsland = QStringLiteral("isl_tinglan_0001");
const QString kRoom = QStringLiteral("vr_night_talk");

QStringList *capturedLines = nullptr;

void captureDebugLine(QtMsgType, const QMessageLogContext &, const QString &message)
{
    if (capturedLines)
        capturedLines->append(message);
}

class VoiceRuntimeServiceTest : public vantrel::test::AppServiceTest {
protected:
    // The sound server starts before anything in this process talks to one.
    void SetUp() override
    {
        sound = std::make_unique<vantrel::test::SoundServer>();
        ASSERT_TRUE(sound->isRunning()) << sound->startupError().toStdString();
        ASSERT_TRUE(sound->plugLiveSine() && sound->setDefaultSource(QString::fromLatin1(vantrel::test::SoundServer::kLiveSineSource)));
        AppServiceTest::SetUp();
        startAs(vantrel::test::LocalService::sampleToken);
    }
    void TearDown() override
    {
        AppServiceTest::TearDown();
        sound.reset();
    }

    std::unique_ptr<vantrel::test::SoundServer> sound;
};

TEST_F(VoiceRuntimeServiceTest, AGrantedEntryConnectsTheRuntimeAndLeavingOrSigningOutEndsTheCall)
{
    IslandHomePage *page = readyHome(kIsland);
    ASSERT_NE(page, nullptr);
    const auto voiceRooms = container->read(voiceRoomsControllerProvider(kIsland));
    ASSERT_TRUE(vantrel::test::waitUntil([&] { return voiceRooms->state().isLoaded(); }, 10000));
    const std::shared_ptr<VoiceRuntime> runtime = container->read(voiceRuntimeProvider.handle());

    EXPECT_TRUE(vantrel::test::awaitResult(voiceRooms->enterRoom(kRoom)));
    const VoiceRuntimeStatus joined = runtime->status();
    EXPECT_EQ(joined.connectionState, VoiceRuntimeConnectionState::connected);
    EXPECT_EQ(joined.roomName, QStringLiteral("isl_tinglan_0001-vr_night_talk"));
    EXPECT_EQ(joined.participantIdentity, QStringLiteral("mem_tl_demo"));
    EXPECT_TRUE(joined.micEnabled); // the room's policy allows the microphone
    EXPECT_TRUE(vantrel::test::waitUntil([&] { return voiceRooms->state().runtimeStatus.isConnected(); }));
    EXPECT_EQ(runtime->audioDiagnostic()["voiceMicPublished"], true);

    // The diagnostics export writes one line per connection attempt, without token or address.
    QStringList lines;
    capturedLines = &lines;
    const QtMessageHandler previous = qInstallMessageHandler(captureDebugLine);
    const auto exported = vantrel::test::awaitResult(buildDiagnosticsExport(
        containerDiagnosticsSources(*container, [](const QString &) { return std::optional<QByteArray>(); }),
        [] { return true; }));
    qInstallMessageHandler(previous);
    capturedLines = nullptr;
    ASSERT_TRUE(exported.has_value());
    QStringList runtimeLines;
    for (const QString &line : lines) {
        if (line.startsWith(QStringLiteral("VANT_VOICE_RUNTIME ")))
            runtimeLines.append(line);
    }
    ASSERT_EQ(runtimeLines.size(), 1) << lines.join(u'\n').toStdString();
    const Json attempt = Json::parse(runtimeLines[0].mid(19).toStdString());
    EXPECT_TRUE(attempt.contains("startedAt"));
    EXPECT_EQ(attempt["events"].back()["stage"], "roomConnectReturned");
    for (const QString &text : {runtimeLines[0], *exported}) {
        EXPECT_FALSE(text.contains(QStringLiteral("lk_")));
        EXPECT_FALSE(text.contains(QStringLiteral("ws://")));
    }

    // Leaving the room ends the call.
    vantrel::test::awaitResult(voiceRooms->leave(kRoom));
    EXPECT_TRUE(vantrel::test::waitUntil([&] { return runtime->status().equivalentTo(VoiceRuntimeStatus::idle()); }));

    // In a call again, signing out from the account menu ends it too.
    EXPECT_TRUE(vantrel::test::awaitResult(voiceRooms->enterRoom(kRoom)));
    EXPECT_TRUE(runtime->status().isConnected());
    page->ready()->hud()->chooseAccountEntry(QStringLiteral("signOut"));
    EXPECT_TRUE(vantrel::test::waitUntil([&] { return location().startsWith(QStringLiteral("/login")); }, 10000));
    EXPECT_TRUE(vantrel::test::waitUntil([&] { return runtime->status().equivalentTo(VoiceRuntimeStatus::idle()); }, 10000));
    EXPECT_EQ(runtime->audioDiagnostic()["voiceConnected"], false);
}

} // namespace

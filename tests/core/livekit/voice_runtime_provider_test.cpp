/*
 * Exercises the voice runtime as the application's providers build it, with an in-process
 * conference and a virtual clock underneath. The ProvidedVoice fixture overrides scheduler,
 * configuration and conference in a container, binds a session, publishes a user if there is one,
 * and only then reads the runtime. Tests start an operation, advance the clock part of the way,
 * publish another identity or begin the application's exit, and advance again. They then compare
 * the runtime's status with the conference's own record of disposed rooms and capturing tracks.
 */
#include "base/async/scheduler_provider.h"
#include "base/providers/provider_container.h"
#include "core/config/app_config_provider.h"
#include "core/config/app_config_settings.h"
#include "core/lifecycle/client_runtime_shutdown_coordinator_provider.h"
#include "core/livekit/voice_runtime_provider.h"
#include "core/session/callback_session_credential_reader.h"
#include "core/session/session_runtime_provider.h"
#include "voice_runtime_rig.h"

#include <gtest/gtest.h>

using vantrel::test::VoiceRuntimeRig;
using State = VoiceRuntimeConnectionState;

namespace {

// The application's provider over the in-process conference in virtual time, with the session
// runtime publishing who is signed in.
struct ProvidedVoice {
    // Declared first so that it is destroyed last: the container, the conference and the shared
    // pointer below all refer to it.
    async::VirtualScheduler scheduler;
    // The empty deleter makes this a non-owning handle, since the scheduler is a member and must
    // not be deleted through a shared_ptr.
    std::shared_ptr<async::Scheduler> shared{&scheduler, [](async::Scheduler *) {}};
    std::shared_ptr<FixedConferenceHardware> hardware = std::make_shared<FixedConferenceHardware>(
        QList<ConferenceMediaDevice>{{QStringLiteral("mic-a"), QStringLiteral("A"), QStringLiteral("audioinput")}});
    std::shared_ptr<InProcessConference> conference = std::make_shared<InProcessConference>(shared, hardware);
    // Held in an optional so that the destructor can end it before the last run of the scheduler.
    // The conference override captures this, which is one reason the fixture cannot be copied.
    std::optional<providers::ProviderContainer> container{
        std::in_place,
        scheduler,
        std::vector<providers::ProviderOverride>{
            async::overrideScheduler(scheduler), overrideAppConfig(AppConfig::fromSettings(AppConfigSettings::localService(40001))),
            conferencePlatformProvider.overrideWith([this](providers::Ref &) -> std::shared_ptr<ConferencePlatform> { return conference; })}};
    std::shared_ptr<SessionRuntimeBinding> binding;
    std::shared_ptr<VoiceRuntime> runtime;

    // Passing std::nullopt leaves nobody signed in. The identity is published before the runtime
    // is read, so the runtime starts out with the user already known.
    explicit ProvidedVoice(std::optional<QString> user = QStringLiteral("user_a"))
    {
        const auto session = container->read(sessionRuntimeProvider.handle());
        binding = session->bind(std::make_shared<CallbackSessionCredentialReader>(
            []() -> QCoro::Task<std::optional<QString>> { co_return QStringLiteral("access"); }));
        if (user)
            binding->publish(SessionIdentity::active(*user));
        runtime = container->read(voiceRuntimeProvider.handle());
        // Advancing by zero runs the work that is already due without moving the clock.
        scheduler.advance(async::Millis(0));
    }
    ProvidedVoice(const ProvidedVoice &) = delete;
    ProvidedVoice &operator=(const ProvidedVoice &) = delete;
    // Disposing the container starts the runtime's clean-up, which ends in virtual time.
    ~ProvidedVoice()
    {
        // The handles go before the container so that nothing here keeps the runtime or the
        // binding past it; the scheduler runs last to finish the clean-up this sets off.
        runtime.reset();
        binding.reset();
        container.reset();
        scheduler.runAll();
    }
    void run(int ms) { scheduler.advance(async::Millis(ms)); }
    template <typename T>
    async::SharedFuture<T> start(QCoro::Task<T> task)
    {
        // The shared future can be polled while the operation is under way, which the races need;
        // awaiting the task would leave no room to change the identity.
        auto future = async::SharedFuture<T>::fromTask(std::move(task));
        run(0);
        return future;
    }
    // Usable only while no scripted delay holds up the join, as the clock does not move. A failing
    // ASSERT leaves this helper alone, not the calling test.
    void connect(bool microphone)
    {
        auto joined = start(runtime->connect(VoiceRuntimeRig::request(microphone)));
        run(0);
        ASSERT_EQ(joined.result().connectionState, State::connected);
    }
};

TEST(VoiceRuntimeProvider, WarmsTheServiceUrlAndSigningInConnectsNothing)
{
    ProvidedVoice voice(std::nullopt);
    const auto first = voice.conference->newestRoom();
    ASSERT_EQ(first->preparedUrls().size(), 1);
    // Port 40001 comes from the localService settings in the container, so the address was taken
    // from the configuration before anybody signed in.
    EXPECT_TRUE(first->preparedUrls()[0].startsWith(u"ws://127.0.0.1:40001"));
    voice.binding->publish(SessionIdentity::active(QStringLiteral("user_a")));
    voice.run(100);
    EXPECT_EQ(voice.runtime->status().connectionState, State::disconnected);
    EXPECT_FALSE(first->isDisposed());
    EXPECT_EQ(voice.container->read(clientRuntimeShutdownCoordinatorProvider.handle())->callbackCount(), 1u);
}

// One race: prepare sets the scene, operation starts the work, and change alters the identity
// while it may still be running.
struct IdentityRace {
    const char *name;
    std::function<void(ProvidedVoice &)> prepare;
    std::function<async::SharedFuture<VoiceRuntimeStatus>(ProvidedVoice &)> operation;
    std::function<void(ProvidedVoice &)> change; // 100 ms into the operation
};

// Any change of the signed-in user id ends the call, whatever is under way.
TEST(VoiceRuntimeProvider, IdentityChangesEndTheCallInVirtualTime)
{
    const QList<IdentityRace> rows = {
        {"sign-out during the microphone start",
         [](ProvidedVoice &voice) {
             voice.connect(false);
             // With 500 ms of delay and the change at 100 ms, the microphone start still has 400
             // ms to go when the user signs out.
             voice.conference->script().microphoneDelay = async::Millis(500);
         },
         [](ProvidedVoice &voice) { return voice.start(voice.runtime->setMicrophoneEnabled(true)); },
         [](ProvidedVoice &voice) { voice.binding->publish(SessionIdentity::signedOut()); }},
        {"sign-out during the fast-connect microphone",
         [](ProvidedVoice &voice) { voice.conference->script().trackCreationDelay = async::Millis(500); },
         [](ProvidedVoice &voice) { return voice.start(voice.runtime->connect(VoiceRuntimeRig::request(true))); },
         [](ProvidedVoice &voice) { voice.binding->publish(SessionIdentity::signedOut()); }},
        {"account switch during a room move",
         [](ProvidedVoice &voice) {
             voice.connect(true);
             voice.conference->script().switchDelay = async::Millis(500);
         },
         [](ProvidedVoice &voice) {
             // The room move is begun first and the device selection started on top of it, so the
             // account switch meets both.
             voice.conference->newestRoom()->moveTo(QStringLiteral("isl_1-vr_2"));
             return voice.start(voice.runtime->selectAudioInputDevice(QStringLiteral("mic-a")));
         },
         [](ProvidedVoice &voice) { voice.binding->publish(SessionIdentity::active(QStringLiteral("user_b"))); }},
        {"account switch across a suspended session",
         [](ProvidedVoice &voice) {
             voice.connect(true);
             // The identity goes from user_a through suspended to user_b, so the last user must be
             // remembered across the suspension for the switch to count as a change.
             voice.binding->publish(SessionIdentity::suspended());
             voice.run(0);
             voice.connect(true); // the suspension ended the first call; this one belongs to user_a still
         },
         [](ProvidedVoice &voice) { return voice.start(voice.runtime->refreshAudioInputs()); },
         [](ProvidedVoice &voice) { voice.binding->publish(SessionIdentity::active(QStringLiteral("user_b"))); }},
    };
    for (const IdentityRace &row : rows) {
        SCOPED_TRACE(row.name);
        ProvidedVoice voice;
        // Runs before the newest room is taken, because a connect in it may replace the room; the
        // suspended row connects twice.
        row.prepare(voice);
        const auto room = voice.conference->newestRoom();
        auto operation = row.operation(voice);
        voice.run(100);
        row.change(voice);
        // Ample virtual time for the 500 ms delays and the closing of the room to run out.
        voice.run(15000);
        // Only that the operation settles is required; whether it succeeded or failed is left
        // open.
        EXPECT_TRUE(operation.isReady());
        EXPECT_TRUE(voice.runtime->status().equivalentTo(VoiceRuntimeStatus::idle()));
        EXPECT_TRUE(room->isDisposed());
        EXPECT_EQ(voice.conference->tracksCapturing(), 0);
    }
}

TEST(VoiceRuntimeProvider, AnApplicationExitClosesTheOwnedRoomWithinTheCoordinatorsRun)
{
    ProvidedVoice voice;
    voice.connect(true);
    const auto room = voice.conference->newestRoom();
    voice.conference->script().closeDelay = async::Millis(300);
    auto exit = voice.container->read(clientRuntimeShutdownCoordinatorProvider.handle())->shutdownForApplicationExit();
    // The close takes 300 ms, so the two steps of 299 and 1 pin the moment: the exit is still
    // pending just before it and done exactly on it.
    voice.run(299);
    EXPECT_FALSE(exit.isReady());
    EXPECT_EQ(voice.conference->tracksCapturing(), 0); // silenced at once
    voice.run(1);
    ASSERT_TRUE(exit.isReady());
    EXPECT_FALSE(exit.hasFailed());
    EXPECT_TRUE(room->isDisposed());
    EXPECT_TRUE(voice.runtime->status().equivalentTo(VoiceRuntimeStatus::idle()));
}

} // namespace

// The island's screen-share controller against the local service, in virtual time with scripted
// media: a member shares and another watches, each device registered under the id kept per user,
// a stop that leaves or ends in the background within 3 s, every change of the screening fence
// stopping what runs (a global mute only a share), relay assistance where no agent runs, and the
// attempts in the diagnostics record.

#include "features/screen_sharing/controllers/screen_device_identity.h"
#include "features/screen_sharing/controllers/screen_share_controller.h"
#include "features/screen_sharing/controllers/screen_share_diagnostics_store.h"
#include "screen_runtime_service_fixture.h"
#include "platform/webrtc/media_error.h"
#include "shared/errors/state_error.h"
#include "support/fakes/fake_preferences_store.h"

#include <deque>
#include <map>

namespace {

using namespace std::chrono_literals;
using namespace screen_test;

// The desktop of the test: one screen and one window; every capture is painted.
class FakeCapture final : public ScreenShareCapturePort {
public:
    // This is a plain function, not a coroutine, so with engineMissing set the error leaves the
    // call itself. A failure of listSources() travels in the returned task instead, and the tests
    // put the controller through both ways.
    [[nodiscard]] ScreenCaptureCapabilities capabilities() const override
    {
        if (engineMissing) {
            // What the client's capture throws when the media engine's module cannot be loaded.
            throw webrtc::MediaError(webrtc::MediaErrorKind::unavailable, "The media engine could not be loaded.");
        }
        return {};
    }
    // As a coroutine it stores the StateError in the task, and the error rises where the task is
    // awaited. The ids screen-1 and window-7 are the ones the tests may select; anything else
    // counts as unlisted.
    QCoro::Task<QList<ScreenCaptureSource>> listSources() override
    {
        if (noDesktop) {
            throw StateError("No desktop to capture.");
        }
        co_return QList<ScreenCaptureSource>{{QStringLiteral("screen-1"), QStringLiteral("屏幕 1"), false},
                                             {QStringLiteral("window-7"), QStringLiteral("图样"), true}};
    }
    // Keeps the request and the session, so a test can read back the frame rate and width the
    // controller asked for and count the disposals. The session is shared with the caller and can
    // still be inspected after the controller has let go of it.
    QCoro::Task<std::shared_ptr<ScreenCaptureSessionPort>> capture(ScreenCaptureRequest request) override
    {
        requests.push_back(request);
        auto session = std::make_shared<PaintedCapture>();
        sessions.push_back(session);
        co_return session;
    }

    std::vector<ScreenCaptureRequest> requests;
    std::vector<std::shared_ptr<PaintedCapture>> sessions;
    // Both switches are read on each call, so a test can flip them between two calls of the same
    // controller. They fail different steps: engineMissing the capabilities, noDesktop the listing
    // of sources.
    bool engineMissing = false;
    bool noDesktop = false;
};

// Puts whole controllers on top of the service fixture. Clients made in one test share the clock
// and the diagnostics record, and members owns the scripted peers that the runtime factories point
// at.
class ScreenShareControllerServiceTest : public ScreenRuntimeServiceTest {
protected:
    // One client with its own preferences, desktop and peers, so two of them differ in device id
    // and media as two machines would. The runtime factory keeps the address of peers, hence a
    // Member must stay where it was made.
    struct Member {
        std::shared_ptr<FakePreferencesStore> prefs = std::make_shared<FakePreferencesStore>();
        std::shared_ptr<FakeCapture> capture = std::make_shared<FakeCapture>();
        ScriptedPeers peers;
        std::shared_ptr<ScreenShareController> controller;
    };

    // Builds a context in which both sharing and watching are allowed: a signed-in user taking
    // part, as an active member, in an active screening room. The fence test starts from it and
    // spoils one field at a time.
    ScreenShareContext contextOf(const QString &roomId, bool publisher) const
    {
        ScreenShareContext context = ScreenShareContext::blank(kIsland);
        context.userId = publisher ? QString::fromLatin1(vantrel::test::LocalService::sampleUserId) : QString::fromLatin1(kThirdUser);
        context.memberId = publisher ? QStringLiteral("mem_tl_demo") : QStringLiteral("mem_tl_third");
        context.entryAttemptId = publisher ? kPublisher.entryAttemptId : kViewerAttempt;
        VoiceRoom room;
        room.id = roomId;
        room.islandId = kIsland;
        room.name = QStringLiteral("放映厅");
        room.purpose = VoiceRoomPurpose::screening;
        room.status = VoiceRoomStatus::active;
        VoiceRoomParticipant participant;
        // memberId was set a few lines above, so the dereference holds. The room lists this one
        // participant even when the test has a second client.
        participant.memberId = *context.memberId;
        room.participants = {participant};
        context.voiceRoom = room;
        context.participating = true;
        context.activeMember = true;
        return context;
    }
    // The returned reference stays valid while further clients are added, because emplace_back on
    // a deque does not move the elements already there. In a vector, the second call could leave
    // the first reference and the factory's pointer to peers dangling.
    Member &member(const QString &roomId, bool publisher)
    {
        // Made by the first call and reused by later ones, so the attempts of both clients end up
        // in one record.
        if (!diagnostics) {
            diagnostics = std::make_shared<ScreenShareDiagnosticsStore>(time);
        }
        Member &made = members.emplace_back();
        made.peers.answerSdp = peers.answerSdp;
        made.peers.offerSdp = peers.offerSdp;
        ScreenShareController::Dependencies dependencies;
        dependencies.api = publisher ? api : thirdApi;
        dependencies.capture = made.capture;
        dependencies.deviceIdentity = std::make_shared<PersistentScreenDeviceIdentity>(made.prefs);
        dependencies.diagnostics = diagnostics;
        dependencies.platform = VantrelClientPlatform::windows;
        // Offers VP8 alone without asking the machine what it can encode. The lambda captures
        // nothing, so the coroutine does not depend on a closure that might be gone when it
        // resumes.
        dependencies.registrationCodecs = []() -> QCoro::Task<QList<ScreenVideoCodec>> {
            co_return QList<ScreenVideoCodec>{ScreenVideoCodec::vp8};
        };
        dependencies.scheduler = time;
        const char *token = publisher ? vantrel::test::LocalService::sampleToken : kThirdToken;
        // Taken before dependencies is moved into the controller, and captured by value below. It
        // also hides the fixture's member of the same name, which would give the viewer's runtime
        // the publisher's client.
        const auto api = dependencies.api;
        ScriptedPeers *own = &made.peers;
        // Gives a runtime the token, client and peers of its own member but the clock of the test,
        // so advance() moves both sides together. own points into members, which therefore has to
        // outlive the calls of this factory.
        dependencies.runtimeFactory = [this, token, api, own](std::shared_ptr<ScreenShareOperation> operation,
                                                             std::function<void(const ScreenRuntimeUpdate &)> onUpdate) {
            ScreenShareRuntime::Dependencies runtime;
            runtime.api = api;
            runtime.operation = operation;
            runtime.signaling = signaling(token);
            runtime.scheduler = time;
            runtime.openPeer = own->opener();
            runtime.onUpdate = std::move(onUpdate);
            // Filed under the attempt open when the runtime is made, as the client files it.
            runtime.onDiagnostic = [this, attempt = diagnostics->currentAttempt()](const ScreenDiagnosticEvent &event) {
                // attempt is a copy taken when the runtime was made, so a late event still goes to
                // the attempt it belongs to, even if another has begun since. Without an open
                // attempt the event is dropped.
                if (attempt) {
                    diagnostics->observe(*attempt, event);
                }
            };
            auto made = ScreenShareRuntime::create(std::move(runtime));
            runtimes.push_back(made);
            return made;
        };
        made.controller = std::make_shared<ScreenShareController>(std::move(dependencies), contextOf(roomId, publisher));
        return made;
    }
    // A share of the owner that the builder watches with its frames shown.
    void shareAndWatch(const QString &roomId, Member *&publisher, Member *&viewer)
    {
        // Both pointers are set before the first assertion, so the caller gets valid members even
        // when one fails. A failed ASSERT_ returns from this helper alone, which is why the caller
        // checks HasFatalFailure() afterwards.
        publisher = &member(roomId, true);
        viewer = &member(roomId, false);
        await(waitFor(publisher->controller->prepare()));
        await(publisher->controller->startSharing(false, QStringLiteral("window-7")));
        ASSERT_EQ(publisher->controller->state().phase, ScreenSharePhase::publishing);
        const auto receipt = await(viewer->controller->watchCurrent());
        ASSERT_TRUE(receipt);
        // The viewer's peer does not exist until the runtime has opened it, and last(false) is
        // null before that, so painting has to wait for it.
        ASSERT_TRUE(pumpUntil([&] { return viewer->peers.last(false) != nullptr; }));
        // At most 40 frames at 200 ms, which is 8 s of virtual time. The peer is looked up again
        // on each tick, so one opened in between receives the next frame.
        for (int tick = 0; tick < 40 && viewer->controller->state().phase != ScreenSharePhase::watching; ++tick) {
            viewer->peers.last(false)->paint(Qt::red);
            advance(200ms);
        }
        ASSERT_EQ(viewer->controller->state().phase, ScreenSharePhase::watching);
    }
    // Turns the shared future that prepare() and stop() return into a task for await(). The future
    // is taken by value so that the coroutine frame owns it for as long as it is suspended.
    static QCoro::Task<void> waitFor(async::SharedFuture<void> future)
    {
        co_await future;
    }
    // Null until the first call of member(), so a test that reads the record must have made a
    // client before.
    std::shared_ptr<ScreenShareDiagnosticsStore> diagnostics;
    std::deque<Member> members;
};

TEST_F(ScreenShareControllerServiceTest, AMemberSharesAnotherWatchesAndStopsLeaveAndEndInTheBackground)
{
    const QString roomId = screeningRoom();
    Member &publisher = member(roomId, true);
    Member &viewer = member(roomId, false);
    await(waitFor(publisher.controller->prepare()));
    const ScreenShareState &prepared = publisher.controller->state();
    EXPECT_EQ(prepared.phase, ScreenSharePhase::idle);
    EXPECT_EQ(prepared.featureAvailability, ScreenShareAvailability::available);
    ASSERT_EQ(prepared.sources.size(), 2);
    publisher.controller->selectSource(QStringLiteral("window-7"));
    // An id that is not among the listed sources is ignored, and the earlier choice stands.
    publisher.controller->selectSource(QStringLiteral("not-listed"));
    EXPECT_EQ(publisher.controller->state().selectedSourceId, QStringLiteral("window-7"));

    // No source is named here, so the one selected above has to be captured; the recorded request
    // shows that it was.
    await(publisher.controller->startSharing(false));
    ASSERT_EQ(publisher.controller->state().phase, ScreenSharePhase::publishing);
    EXPECT_TRUE(publisher.controller->state().isPublishing);
    ASSERT_EQ(publisher.capture->requests.size(), 1U);
    EXPECT_EQ(publisher.capture->requests[0].sourceId, "window-7");
    // The test sets neither value, so 60 frames a second and a width of at most 1920 are what a
    // share asks for by itself.
    EXPECT_EQ(publisher.capture->requests[0].frameRate, 60);
    EXPECT_EQ(publisher.capture->requests[0].maxWidth, 1920);

    const auto receipt = await(viewer.controller->watchCurrent());
    ASSERT_TRUE(receipt);
    ASSERT_TRUE(pumpUntil([&] { return viewer.peers.last(false) != nullptr; }));
    // Waits for playerReady, where shareAndWatch() waits for the phase; the phase is then checked
    // separately.
    for (int tick = 0; tick < 40 && !viewer.controller->state().playerReady; ++tick) {
        viewer.peers.last(false)->paint(Qt::red);
        advance(200ms);
    }
    EXPECT_EQ(viewer.controller->state().phase, ScreenSharePhase::watching);
    EXPECT_TRUE(viewer.controller->renderer());
    // The publisher hears of the viewer through the service, which may take some steps more than
    // the viewer's own change of phase, so the count is waited for.
    ASSERT_TRUE(pumpUntil([&] { return publisher.controller->state().viewerCount == 1; }));

    // Each device registered under the id its user keeps in the preferences.
    for (const Member *of : {&publisher, &viewer}) {
        const QString user = *of->controller->state().context.userId;
        // Reads the store directly and not through the identity class, so the check sees what was
        // really written down.
        const auto stored = of->prefs->peek(PersistentScreenDeviceIdentity::preferenceKey(user));
        ASSERT_TRUE(stored && stored->is_string()) << user.toStdString();
        // The user id is encoded as URL-safe base64, which keeps the key within a small alphabet
        // whatever the id contains, and gives different ids different keys.
        EXPECT_EQ(PersistentScreenDeviceIdentity::preferenceKey(user),
                  QStringLiteral("screenShare.device.v1.") + QString::fromLatin1(user.toUtf8().toBase64(QByteArray::Base64UrlEncoding)));
    }

    // The leave goes out in the background once the watch is released.
    const auto stopping = viewer.controller->stop();
    ASSERT_TRUE(pumpUntil([&] { return stopping.isReady(); }));
    EXPECT_EQ(viewer.controller->state().phase, ScreenSharePhase::idle);
    EXPECT_FALSE(viewer.controller->state().isWatching);
    // The share's own record is waited for first and the publisher's count second, since the
    // publisher can learn of the leave only after it has taken effect.
    ASSERT_TRUE(pumpUntil([&] { return shareState(publisher.controller->state().share->id)["viewers"].empty(); }));
    ASSERT_TRUE(pumpUntil([&] { return publisher.controller->state().viewerCount == 0; }));

    // An end the service never answers is given up after 3 s; the stop never waited for it.
    const QString shareId = publisher.controller->state().share->id;
    // The reply is held back for 600,000 ms, ten minutes, far beyond the limit of 3 s. The id was
    // read before the stop, because the state need not hold the share afterwards.
    service().control("POST", QStringLiteral("/__control/script"),
                      json{{"method", "DELETE"}, {"path", "/screen-shares/" + shareId.toStdString()}, {"delayMs", 600000}});
    const auto ending = publisher.controller->stop();
    ASSERT_TRUE(pumpUntil([&] { return ending.isReady(); }));
    EXPECT_EQ(publisher.controller->state().phase, ScreenSharePhase::idle);
    EXPECT_GE(publisher.capture->sessions.front()->disposals, 1) << "the capture is released";
    // stop() is ready, yet one request is still open: the DELETE whose reply the script holds
    // back.
    EXPECT_EQ(publisher.controller->backgroundRequestCount(), 1U);
    // Goes 100 ms past the limit, so the check does not fall on the very moment at which the timer
    // is due.
    advance(ScreenShareController::backgroundTimeout + 100ms);
    EXPECT_EQ(publisher.controller->backgroundRequestCount(), 0U);

    // The record holds both attempts, ended, with nothing but allow-listed values.
    const Json record = diagnostics->toSafeMap();
    ASSERT_EQ(record["attempts"].size(), 2U);
    EXPECT_EQ(record["attempts"][0]["role"], "publisher");
    EXPECT_EQ(record["attempts"][1]["role"], "viewer");
    for (const Json &attempt : record["attempts"]) {
        EXPECT_TRUE(attempt["finished"].get<bool>());
        // The controller's and its runtime's stages under one attempt, begun and ended once.
        std::map<std::string, int> seen;
        for (const Json &event : attempt["events"]) {
            ++seen[event["stage"].get<std::string>()];
        }
        // operator[] counts a stage that was never recorded as 0, so a missing one fails the
        // comparison and does not throw.
        EXPECT_EQ(seen["started"], 1);
        // The stage particular to the role, bound or authorized, may be recorded more than once,
        // so just a lower bound is set. The start and the end must appear exactly once.
        EXPECT_GE(seen[attempt["role"] == "publisher" ? "bound" : "authorized"], 1);
        EXPECT_EQ(seen["ended"], 1);
        // No text among the last values may contain the share's id, not even as part of a longer
        // one. failureCode is exempt from this check.
        for (const auto &item : attempt["last"].items()) {
            EXPECT_FALSE(item.value().is_string() && item.key() != "failureCode"
                         && QString::fromStdString(item.value().get<std::string>()).contains(shareId))
                << item.key();
        }
    }
}

TEST_F(ScreenShareControllerServiceTest, AnUnavailableMediaEngineEndsPreparationUnsupportedAndADeviceWithoutCaptureStillWatches)
{
    const QString roomId = screeningRoom();
    Member &publisher = member(roomId, true);
    Member &viewer = member(roomId, false);

    // Without a media engine the preparation ends, as unsupported, instead of preparing for ever;
    // a refresh once it loads prepares the block.
    publisher.capture->engineMissing = true;
    // The future is kept and polled so that hasFailed() can be asked of it: the error must show in
    // the state while the preparation itself completes normally.
    const auto preparing = publisher.controller->prepare();
    ASSERT_TRUE(pumpUntil([&] { return preparing.isReady(); }));
    EXPECT_FALSE(preparing.hasFailed());
    EXPECT_EQ(publisher.controller->state().phase, ScreenSharePhase::failed);
    EXPECT_EQ(publisher.controller->state().errorCode, QStringLiteral("SCREEN_SHARE_DEVICE_UNSUPPORTED"));
    EXPECT_EQ(publisher.controller->state().featureAvailability, ScreenShareAvailability::unsupported);
    // A share attempt meanwhile fails the same way rather than throwing out of the controller.
    await(publisher.controller->startSharing(false, QStringLiteral("window-7")));
    EXPECT_EQ(publisher.controller->state().errorCode, QStringLiteral("SCREEN_SHARE_DEVICE_UNSUPPORTED"));
    // Two outcomes are accepted: either no capture was requested, or one was and nothing is being
    // published.
    EXPECT_TRUE(publisher.capture->requests.empty() || !publisher.controller->state().isPublishing);
    publisher.capture->engineMissing = false;
    await(waitFor(publisher.controller->prepare()));
    EXPECT_EQ(publisher.controller->state().phase, ScreenSharePhase::idle);
    EXPECT_EQ(publisher.controller->state().featureAvailability, ScreenShareAvailability::available);

    // A device with nothing to capture prepares as one that can watch, and watches.
    viewer.capture->noDesktop = true;
    await(waitFor(viewer.controller->prepare()));
    EXPECT_EQ(viewer.controller->state().phase, ScreenSharePhase::idle);
    EXPECT_EQ(viewer.controller->state().featureAvailability, ScreenShareAvailability::available);
    // A missing desktop shows as empty capabilities and an empty list, not as an error. The fake's
    // capabilities() would still answer here, so the failed listing is enough to leave both empty.
    EXPECT_FALSE(viewer.controller->state().captureCapabilities);
    EXPECT_TRUE(viewer.controller->state().sources.isEmpty());
    await(publisher.controller->startSharing(false, QStringLiteral("window-7")));
    ASSERT_EQ(publisher.controller->state().phase, ScreenSharePhase::publishing);
    // Prepared a second time because the share began after the first preparation; watchCurrent()
    // is then called with that share in the state.
    await(waitFor(viewer.controller->prepare()));
    ASSERT_TRUE(viewer.controller->state().share);
    const auto receipt = await(viewer.controller->watchCurrent());
    ASSERT_TRUE(receipt);
    ASSERT_TRUE(pumpUntil([&] { return viewer.peers.last(false) != nullptr; }));
    for (int tick = 0; tick < 40 && viewer.controller->state().phase != ScreenSharePhase::watching; ++tick) {
        viewer.peers.last(false)->paint(Qt::red);
        advance(200ms);
    }
    EXPECT_EQ(viewer.controller->state().phase, ScreenSharePhase::watching);
    EXPECT_TRUE(viewer.controller->state().playerReady);
    // The watch ends before the share, so the viewer leaves by itself and not because the share
    // went away under it.
    await(waitFor(viewer.controller->stop()));
    await(waitFor(publisher.controller->stop()));
}

// One change of the context and its expected effect. publisher picks which of the two running
// clients is changed, and stops says whether its share or watch has to end.
struct FenceRow {
    const char *name;
    bool publisher;
    std::function<void(ScreenShareContext &)> change;
    bool stops;
};

TEST_F(ScreenShareControllerServiceTest, AChangeOfTheScreeningFenceStopsWhatRunsAndAGlobalMuteOnlyAShare)
{
    const FenceRow rows[] = {
        {"a share under another entry attempt", true, [](ScreenShareContext &c) { c.entryAttemptId = QStringLiteral("att-again"); }, true},
        {"a share of a member now globally muted", true, [](ScreenShareContext &c) { c.globallyMuted = true; }, true},
        {"a share after leaving the room", true, [](ScreenShareContext &c) { c.participating = false; }, true},
        {"a watch of a member now globally muted", false, [](ScreenShareContext &c) { c.globallyMuted = true; }, false},
        {"a watch after another user signed in", false, [](ScreenShareContext &c) { c.userId = QStringLiteral("usr_other"); }, true},
        {"a watch in a room no longer screening", false, [](ScreenShareContext &c) { c.voiceRoom->purpose = VoiceRoomPurpose::voice; }, true},
        {"a watch on another island", false, [](ScreenShareContext &c) { c.islandId = QStringLiteral("isl_other"); }, true},
    };
    for (const FenceRow &row : rows) {
        SCOPED_TRACE(row.name);
        const QString roomId = screeningRoom();
        // Each row gets two new clients. Those of earlier rows stay in members, already told to
        // stop, until the test is over.
        Member *publisher = nullptr;
        Member *viewer = nullptr;
        shareAndWatch(roomId, publisher, viewer);
        ASSERT_FALSE(HasFatalFailure());
        Member &changed = row.publisher ? *publisher : *viewer;
        // Starts from the context the running controller holds and alters one field, so a stop can
        // be put down to that field alone.
        ScreenShareContext context = changed.controller->state().context;
        row.change(context);
        changed.controller->updateContext(context);
        advance(1s);
        const ScreenShareState &state = changed.controller->state();
        if (row.stops) {
            EXPECT_FALSE(state.isPublishing || state.isWatching);
            // The flags could be cleared with the runtime still alive, so its absence is checked
            // as well.
            EXPECT_FALSE(changed.controller->hasRuntime());
        } else {
            EXPECT_TRUE(state.isWatching);
            EXPECT_EQ(state.phase, ScreenSharePhase::watching);
        }
        (void)publisher->controller->stop();
        (void)viewer->controller->stop();
        // The two stops above are not awaited; moving the clock on gives them time to run before
        // the next row starts.
        advance(1s);
    }
}

TEST_F(ScreenShareControllerServiceTest, AssistanceIsUnsupportedWhereNoAgentRunsAndLimitsAreChecked)
{
    const QString roomId = screeningRoom();
    Member &publisher = member(roomId, true);
    const auto controller = publisher.controller;
    // No agent is among the dependencies of the test, so the switch stays off and the reason is
    // left in the state. The call itself does not throw.
    await(controller->enableAssistance(true));
    EXPECT_FALSE(controller->state().assistanceEnabled);
    EXPECT_EQ(controller->state().assistance.phase, ScreenAssistancePhase::failed);
    EXPECT_EQ(controller->state().assistance.reason, QStringLiteral("SCREEN_SHARE_DEVICE_UNSUPPORTED"));
    // A rate of 0 is out of range. Wrapped as a shared future, the refusal can be read with
    // hasFailed() instead of being thrown into the test by await().
    const auto refused = async::SharedFuture<void>::fromTask(controller->setAssistanceLimits(0, std::nullopt));
    ASSERT_TRUE(pumpUntil([&] { return refused.isReady(); }));
    EXPECT_TRUE(refused.hasFailed());
    // A refused change leaves the limits as they were, here at the initial 20,000,000 bits per
    // second.
    EXPECT_EQ(controller->state().assistance.limits.maxOutboundBitsPerSecond, 20'000'000);
    // nullopt means that a limit is left alone, so the rate keeps its value and just the monthly
    // budget changes.
    await(controller->setAssistanceLimits(std::nullopt, 5'000'000'000));
    EXPECT_EQ(controller->state().assistance.limits.maxOutboundBitsPerSecond, 20'000'000);
    EXPECT_EQ(controller->state().assistance.limits.monthlyBudgetBytes, 5'000'000'000);
    // The failure of the earlier attempt to enable assistance does not stay: by the time new
    // limits are accepted, the phase is off again.
    EXPECT_EQ(controller->state().assistance.phase, ScreenAssistancePhase::off);
}

} // namespace

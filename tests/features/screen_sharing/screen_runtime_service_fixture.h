/*
 * Signs two accounts in to the local service and builds publisher and viewer runtimes wired to it,
 * with sockets whose acknowledgements a test can delay. A test starts a share, publishes its
 * grant, then asks for a viewer grant and watches with it; the callbacks of each runtime collect
 * in a Told. All waiting is done by pumping, since network traffic and runtime timers may follow
 * different clocks. The scheduler chosen in SetUp is shared by the lease clock, the signalling and
 * the runtimes, so it has to exist before any of them.
 */
#pragma once

// Share runtimes against the local service's "screen-share" namespace: a screening room that the
// sample owner and the builder (usr_demo_0003, the viewers, one device each) entered, a started
// share, and runtimes that record what they told their controller. Sockets and REST travel in real
// time; the runtimes' timers run on a virtual scheduler whose wall clock starts at the service's
// (the same machine's), unless a suite asks for real time (media peers on the engine).

#include "base/async/qt_scheduler.h"
#include "base/async/virtual_scheduler.h"
#include "core/config/app_config.h"
#include "core/network/api_test_support.h"
#include "core/realtime/socketio/socket_io_client.h"
#include "features/screen_sharing/data/screen_share_api.h"
#include "features/screen_sharing/domain/screen_lease_clock.h"
#include "features/screen_sharing/runtime/screen_share_runtime.h"
#include "shared/json/json.h"

#include "screen_runtime_fakes.h"
#include "screen_service_support.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>

namespace screen_test {

using json = nlohmann::json;

inline const QString kIsland = QStringLiteral("isl_tinglan_0001");
// Pairs a device with an entry attempt. The room is entered under this same attempt and the share
// is started with the pair, so the two uses must stay in step.
inline const ScreenParticipantBinding kPublisher{QStringLiteral("dev-pub"), QStringLiteral("att-pub")};
inline const QString kViewerAttempt = QStringLiteral("att-view");
// This token and the user id below stand for one account: SetUp gives the token to the credential
// reader and the id to the auth context of the same client.
inline constexpr const char *kThirdToken = "vantrel-third-token";
inline constexpr const char *kThirdUser = "usr_demo_0003";

// The n-th viewer device of the builder (n from 0).
inline ScreenParticipantBinding viewerBinding(int n = 0)
{
    // 0 gives "dev-view" and 2 gives "dev-view-2". All of them share one entry attempt, so they
    // are devices of a single room entry.
    return {n == 0 ? QStringLiteral("dev-view") : QStringLiteral("dev-view-%1").arg(n), kViewerAttempt};
}

// What one runtime told its controller.
struct Told {
    std::vector<ScreenRuntimeUpdate> updates;
    std::vector<ScreenDiagnosticEvent> events;
    std::vector<ScreenSourceDiagnostic> sources;

    // Codes come oldest first and repeats are kept, so a test can check how often an error was
    // reported as well as which.
    [[nodiscard]] std::vector<QString> errors() const
    {
        std::vector<QString> codes;
        for (const auto &update : updates) {
            if (update.errorCode) {
                codes.push_back(*update.errorCode);
            }
        }
        return codes;
    }
    // The last update that changes the phase (counts and playback flags alone change none).
    [[nodiscard]] std::optional<ScreenRuntimeUpdate> lastPhase() const
    {
        // Searches from the newest update back. An update with all three flags false and no error
        // code is passed over, and an older one is returned.
        for (auto it = updates.rbegin(); it != updates.rend(); ++it) {
            if (it->connected || it->recovering || it->mediaReady || it->errorCode) {
                return *it;
            }
        }
        return std::nullopt;
    }
    [[nodiscard]] bool connectedLast() const { return lastPhase() && lastPhase()->connected; }
    [[nodiscard]] bool mediaReadyLast() const
    {
        // Asks for all of it in one update: media that is ready while the runtime is still
        // recovering does not count, and neither does a runtime that has reported no phase yet.
        const auto last = lastPhase();
        return last && last->connected && last->mediaReady && !last->recovering;
    }
    [[nodiscard]] std::size_t stages(ScreenDiagnosticStage stage) const
    {
        return static_cast<std::size_t>(
            std::count_if(events.begin(), events.end(), [&](const ScreenDiagnosticEvent &e) { return e.stage == stage; }));
    }
};

// Holds the acknowledgements of one event, once the service sent them, until the test lets them
// through, so that what the service sends meanwhile meets a runtime that has not heard back yet.
struct AckGate {
    // Only this event is held back; acknowledgements of other events pass even while hold is set.
    QString event = QStringLiteral("screen.bind");
    bool hold = false;
    std::vector<std::function<void()>> held;

    void release()
    {
        // Cleared before anything is delivered, and the list is moved out first. A delivery may
        // make the runtime send again at once, and that message must neither be held nor change
        // the vector being walked.
        hold = false;
        for (auto &deliver : std::exchange(held, {})) {
            deliver();
        }
    }
};

class GatedSocket final : public ScreenSignalingSocket {
public:
    GatedSocket(std::unique_ptr<ScreenSignalingSocket> inner, std::shared_ptr<AckGate> gate)
        : _inner(std::move(inner)), _gate(std::move(gate))
    {
    }
    void connect() override { _inner->connect(); }
    void on(const QString &event, Handler handler) override { _inner->on(event, std::move(handler)); }
    [[nodiscard]] bool isConnected() const override { return _inner->isConnected(); }
    [[nodiscard]] async::SharedFuture<Json> emitWithAck(const QString &event, const Json &body,
                                                        std::chrono::milliseconds timeout) override
    {
        // The message leaves before the gate is looked at, so the service handles it even when its
        // answer is held. The timeout also runs from here, not from the release.
        auto real = _inner->emitWithAck(event, body, timeout);
        // The gate is read when a message is sent. An acknowledgement already on its way when a
        // test sets hold is not caught.
        if (event != _gate->event || !_gate->hold) {
            return real;
        }
        // The caller gets the future of this second promise in place of the real one. The copies
        // in the closures below settle that same promise.
        async::SharedPromise<Json> later;
        _gate->held.push_back([real, later]() mutable {
            // Registered only on release. If the real answer is still missing then, the caller
            // goes on waiting for it; a failure or time-out is passed on as a rejection and not
            // hidden.
            real.onSettled([real, later]() mutable {
                if (real.hasFailed()) {
                    later.reject(real.failure());
                } else {
                    later.resolve(real.result());
                }
            });
        });
        return later.future();
    }
    void dispose() override { _inner->dispose(); }

private:
    std::unique_ptr<ScreenSignalingSocket> _inner;
    std::shared_ptr<AckGate> _gate;
};

class ScreenRuntimeServiceTest : public apitest::ApiClientTest {
protected:
    explicit ScreenRuntimeServiceTest(bool realTimeRuntimes = false) : _realTime(realTimeRuntimes) {}

    void SetUp() override
    {
        ApiClientTest::SetUp();
        // Lease times are the service's; the runtime compares them with this wall clock.
        time = std::make_shared<async::VirtualScheduler>(QDateTime::currentDateTimeUtc());
        scheduler = time;
        // The casts are needed because the two shared pointer types have no common type for the
        // conditional. Everything with a timer in the runtimes takes this pointer, so one flag
        // moves them all to real time.
        runtimeScheduler = _realTime ? std::shared_ptr<async::Scheduler>(qt) : std::shared_ptr<async::Scheduler>(time);
        client = makeClient(localConfig());
        signIn();
        // One lease clock serves both API clients and every signalling client, so the publisher's
        // and the viewers' lease times are judged alike.
        clock = ScreenLeaseClock::create(schedulerLeaseTimeSource(runtimeScheduler));
        api = std::make_shared<HttpScreenShareApi>(client, reader, clock);
        thirdReader = std::make_shared<apitest::FakeCredentialReader>();
        thirdReader->token = QString::fromLatin1(kThirdToken);
        // The builder needs a client of its own: credentials and auth context belong to a client,
        // and publisher and viewers send requests side by side.
        thirdClient = makeClient(localConfig());
        thirdClient->configureSessionCredentialReader(thirdReader);
        thirdClient->updateAuthContext(QStringLiteral("user:") + QString::fromLatin1(kThirdUser));
        thirdApi = std::make_shared<HttpScreenShareApi>(thirdClient, thirdReader, clock);
        config = await(api->config(api->operation(), kIsland));
        peers.answerSdp = screenFixture("remote_vp8_answer.sdp");
        peers.offerSdp = screenFixture("remote_vp8_answer.sdp");
    }
    void TearDown() override
    {
        // The stops are started but not awaited. Clearing the list drops the fixture's references,
        // and the short pump afterwards gives the stopping coroutines time to run.
        for (const auto &runtime : runtimes) {
            async::spawn(runtime->stop());
        }
        runtimes.clear();
        pumpFor(20);
    }

    bool pumpUntil(const std::function<bool()> &done, int timeoutMs = 8000)
    {
        return pumpScreenService(*time, done, timeoutMs);
    }
    void pumpFor(int ms)
    {
        // The condition never holds, so this runs for the whole time. The result is ignored
        // because it can only be a time-out.
        pumpUntil([] { return false; }, ms);
    }
    template <typename T>
    T await(QCoro::Task<T> task, int timeoutMs = 8000)
    {
        auto future = async::SharedFuture<T>::fromTask(std::move(task));
        // Pumps while it waits, since blocking would keep the event loop from delivering the
        // answer. A time-out is recorded as a failure but does not end the function, which has to
        // return a value.
        EXPECT_TRUE(pumpUntil([&] { return future.isReady(); }, timeoutMs)) << "still pending";
        if constexpr (std::is_void_v<T>) {
            future.result();
        } else {
            return future.result();
        }
    }

    json control(const std::string &action, const json &body = json::object())
    {
        return service().control("POST", QString::fromStdString("/__control/namespace/screen-share/" + action), body);
    }
    // A screening room the owner and the builder entered, under the publisher's and the viewers'
    // entry attempts.
    QString screeningRoom()
    {
        const QString roomId = QString::fromStdString(
            control("screening-room", {{"islandId", kIsland.toStdString()}})["roomId"].get<std::string>());
        enterScreenVoiceRoom(service(), roomId, kPublisher.entryAttemptId, vantrel::test::LocalService::sampleToken);
        enterScreenVoiceRoom(service(), roomId, kViewerAttempt, kThirdToken);
        return roomId;
    }
    // That room, `viewers` registered devices of the builder, and a started share.
    ScreenPublisherGrant startShare(int viewers = 1)
    {
        const QString roomId = screeningRoom();
        // VP8 is the only codec offered because the scripted answer is the VP8 fixture, which a
        // share in another codec would refuse. Publisher and viewers register the same
        // capabilities.
        ScreenDeviceCapabilities capabilities;
        capabilities.canCaptureVideo = true;
        capabilities.supportsFrameEncryption = true;
        capabilities.audioMode = QStringLiteral("NONE");
        capabilities.videoCodecs = {ScreenVideoCodec::vp8};
        await(api->registerDevice(api->operation(), kPublisher.deviceId, QStringLiteral("WINDOWS"), capabilities));
        // With two viewers this registers "dev-view" and "dev-view-1". A later watchGrant(grant,
        // n) is meant for an n below this count.
        for (int n = 0; n < viewers; ++n) {
            await(thirdApi->registerDevice(thirdApi->operation(), viewerBinding(n).deviceId, QStringLiteral("WINDOWS"),
                                           capabilities));
        }
        return await(api->start(api->operation(), roomId, kPublisher));
    }

    // The signalling client of one attempt of the user of `token`.
    std::shared_ptr<SocketIoScreenShareSignaling> signaling(const char *token)
    {
        SocketIoScreenShareSignaling::Options options;
        options.identity = localConfig().clientIdentity();
        options.leaseClock = clock;
        const QString bearer = QString::fromLatin1(token);
        // The lambda is a coroutine that reads bearer from its closure, so the stored function
        // must stay alive while a call to it runs.
        options.tokenProvider = [bearer]() -> QCoro::Task<std::optional<QString>> {
            std::optional<QString> value = bearer;
            co_return value;
        };
        options.baseUrl = localConfig().wsUrl;
        // Every socket the factory makes is wrapped with the same gate, so one hold applies to all
        // runtimes at once. Client and gate are captured as shared pointers and do not depend on
        // the fixture object.
        options.socketFactory = [c = socketClient, g = gate](const QUrl &url, const socketio::SocketIoOptions &socketOptions)
            -> std::unique_ptr<ScreenSignalingSocket> {
            return std::make_unique<GatedSocket>(createScreenSignalingSocket(c, url, socketOptions), g);
        };
        options.scheduler = runtimeScheduler;
        auto made = SocketIoScreenShareSignaling::create(std::move(options));
        // Kept so that quiet() can look at the queue and open acknowledgements of every client
        // made here.
        signalings.push_back(made);
        return made;
    }

    // With a native host the runtime's media path is the host's agent.
    std::shared_ptr<ScreenShareRuntime> runtime(Told &told, const char *token, std::shared_ptr<HttpScreenShareApi> of,
                                                ScriptedPeers *own = nullptr,
                                                std::shared_ptr<ScreenNativeHost> nativeHost = nullptr,
                                                ScreenPeerOpener nativePeers = {})
    {
        ScreenShareRuntime::Dependencies dependencies;
        dependencies.api = of;
        dependencies.operation = of->operation();
        dependencies.signaling = signaling(token);
        dependencies.scheduler = runtimeScheduler;
        // The first one set wins: the call's native opener, the fixture's openPeer, the call's own
        // scripted peers, then the shared ones. Once openPeer is set, an own argument has no
        // effect.
        dependencies.openPeer = nativePeers ? nativePeers : openPeer ? openPeer : own ? own->opener() : peers.opener();
        dependencies.nativeHost = nativeHost;
        dependencies.nativeMedia = static_cast<bool>(nativeHost);
        // The callbacks hold told by reference, so it has to outlive every report the runtime can
        // still make.
        dependencies.onUpdate = [&told](const ScreenRuntimeUpdate &update) { told.updates.push_back(update); };
        dependencies.onDiagnostic = [&told](const ScreenDiagnosticEvent &event) { told.events.push_back(event); };
        dependencies.onSourceDiagnostic = [&told](const ScreenSourceDiagnostic &source) { told.sources.push_back(source); };
        auto made = ScreenShareRuntime::create(std::move(dependencies));
        runtimes.push_back(made);
        return made;
    }
    std::shared_ptr<ScreenShareRuntime> published(Told &told, const ScreenPublisherGrant &grant,
                                                  std::shared_ptr<ScreenCaptureSessionPort> source = nullptr,
                                                  ScriptedPeers *own = nullptr)
    {
        auto made = runtime(told, vantrel::test::LocalService::sampleToken, api, own);
        // Without a source the fixture's single capture is used, so two publishers made this way
        // share it, along with its count of disposals.
        await(made->publish(grant, source ? source : capture, config));
        return made;
    }
    // A viewer's grant with a fresh key pair, kept for its runtime.
    ScreenViewerGrant watchGrant(const ScreenPublisherGrant &grant, int n = 0)
    {
        // The key pair comes first because its public half goes out with the request. The pair is
        // filed under the session id the service returns, where watching() looks for it.
        auto agreement = std::make_shared<ScreenViewerKeyAgreement>();
        auto granted = await(thirdApi->watch(thirdApi->operation(), grant.share.id, viewerBinding(n), agreement->publicKey()));
        agreements[granted.viewerSession.id] = agreement;
        return granted;
    }
    std::shared_ptr<ScreenShareRuntime> watching(Told &told, const ScreenViewerGrant &grant, int n = 0,
                                                 ScriptedPeers *own = nullptr)
    {
        auto made = runtime(told, kThirdToken, thirdApi, own);
        // at() throws for a grant that did not come from watchGrant(). The same n has to be given
        // in both calls, or the binding names another device than the grant.
        await(made->watch(grant, viewerBinding(n), agreements.at(grant.viewerSession.id), config));
        return made;
    }
    std::size_t received(const std::string &event)
    {
        // Counts over the service's whole request log, whichever socket sent the event. To count
        // what one step caused, take the difference between two calls.
        std::size_t count = 0;
        for (const auto &entry : service().requests()) {
            if (entry["kind"] == "socket.event" && entry["event"] == event) {
                ++count;
            }
        }
        return count;
    }
    json shareState(const QString &shareId)
    {
        // Asks the service anew on each call. A share it no longer lists gives a null value, which
        // a test can check for.
        const json state = control("state");
        for (const auto &share : state["shares"]) {
            if (share["id"] == shareId.toStdString()) {
                return share;
            }
        }
        return json();
    }
    // The publisher reported a viewer count after its `from`-th update (an admission went through).
    static bool admittedSince(const Told &told, std::size_t from)
    {
        // The start is capped at the number of updates, so a larger from gives an empty range and
        // false instead of an iterator past the end.
        return std::any_of(told.updates.begin() + static_cast<std::ptrdiff_t>(std::min(from, told.updates.size())),
                           told.updates.end(), [](const ScreenRuntimeUpdate &u) {
                               return u.viewerCount && !u.connected && !u.recovering && !u.mediaReady;
                           });
    }
    // No message of any runtime is queued or waits for its acknowledgement.
    bool quiet() const
    {
        return std::all_of(signalings.begin(), signalings.end(), [](const auto &signaling) {
            // Both figures are needed: a message still in the queue has no acknowledgement pending
            // yet. A disposed client counts as quiet, and so does a fixture that has made none.
            return signaling->isDisposed() || (signaling->pendingAcknowledgements() == 0 && signaling->queue().pendingWeight() == 0);
        });
    }
    // Advances virtual time in steps, each once every message in flight was answered, so that no
    // acknowledgement times out in virtual time while it travels in real time.
    void advance(std::chrono::milliseconds total, std::chrono::milliseconds step = std::chrono::milliseconds(200))
    {
        // The last step is cut to fit: 500 ms in steps of 200 advances by 200, 200 and 100. The
        // step must be above zero or the loop never ends.
        for (auto passed = std::chrono::milliseconds(0); passed < total; passed += step) {
            EXPECT_TRUE(pumpUntil([this] { return quiet(); }, 4000)) << "a message is still unanswered";
            time->advance(std::min(step, total - passed));
            // Gives whatever the timers set off a moment to reach the queues and sockets, so that
            // the next quiet() check sees it.
            pumpFor(3);
        }
        pumpUntil([this] { return quiet(); }, 4000);
    }

    std::shared_ptr<async::VirtualScheduler> time;
    std::shared_ptr<async::QtScheduler> qt = std::make_shared<async::QtScheduler>();
    std::shared_ptr<async::Scheduler> runtimeScheduler;
    std::shared_ptr<ScreenLeaseClock> clock;
    std::shared_ptr<HttpScreenShareApi> api;
    std::shared_ptr<apitest::FakeCredentialReader> thirdReader;
    std::shared_ptr<VantrelApiClient> thirdClient;
    std::shared_ptr<HttpScreenShareApi> thirdApi;
    // Has to stay below qt: members are initialised in the order they are declared, and this one
    // dereferences that pointer.
    std::shared_ptr<socketio::SocketIoClient> socketClient = std::make_shared<socketio::SocketIoClient>(*qt);
    ScreenShareConfig config;
    std::shared_ptr<AckGate> gate = std::make_shared<AckGate>();
    // Declared before the runtimes, so it is destroyed after them. Each ScriptedPeer keeps a plain
    // reference to the ScriptedPeers it belongs to.
    ScriptedPeers peers;
    // Replaces the scripted peers (the media engine's, say).
    ScreenPeerOpener openPeer;
    std::shared_ptr<ScreenCaptureSessionPort> capture = std::make_shared<PaintedCapture>();
    std::map<QString, std::shared_ptr<ScreenViewerKeyAgreement>> agreements;
    std::vector<std::shared_ptr<ScreenShareRuntime>> runtimes;
    std::vector<std::shared_ptr<SocketIoScreenShareSignaling>> signalings;

private:
    bool _realTime = false;
};

} // namespace screen_test

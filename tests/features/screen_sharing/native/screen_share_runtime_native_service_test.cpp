// Share runtimes on the native media path against the local service and the test agents, one
// agent per device: the publisher feeds its capture into its agent and serves the viewer from the
// agent's output, the viewer's key and the publisher's offer reach the viewer's agent, the answers
// and candidates travel back into the publisher's agent, the viewer's local receiver shows what
// its agent streams, renewals renew the agents' sessions, a failed output is reported as the
// viewer's failed route, and stopping closes both agents.

#include "core/screen_share_agent/pipe_test_support.h"
#include "core/screen_share_agent/windows_screen_share_agent.h"
#include "features/screen_sharing/native/fake_native_peer.h"
#include "features/screen_sharing/runtime/native/screen_native_bridge.h"
#include "features/screen_sharing/runtime/native/screen_native_host.h"
#include "features/screen_sharing/runtime/native/screen_native_receiver_bridge.h"
#include "platform/webrtc/video_renderer.h"
#include "shared/json/json_parse.h"
#include "support/screen_share_agent/test_agent_control.h"

#include "screen_runtime_service_fixture.h"

#include <QTemporaryDir>

namespace {

using namespace screen_test;

class NativeRuntimeServiceTest : public ScreenRuntimeServiceTest {
protected:
    void SetUp() override
    {
        ScreenRuntimeServiceTest::SetUp();
        // Both agents answer every offer with a VP8 answer; the source peer's offer also brings the
        // capture's video track into the publisher's agent.
        const std::string answer = screenFixture("remote_vp8_answer.sdp").toStdString();
        control.on("peer.offer", [answer](test_agent::TestAgent &agent, const Json &request) {
            agent.reply(request, Json{{"sdp", answer}});
            const Json &params = request.at("params");
            if (params.at("peerId").get<std::string>().rfind("source-", 0) == 0) {
                agent.event("source.track", Json{{"shareId", params.at("shareId")},
                                                 {"generation", params.at("generation")},
                                                 {"peerId", params.at("peerId")},
                                                 {"kind", "video"}});
            }
        });
        control.on("peer.makeOffer", [](test_agent::TestAgent &agent, const Json &request) {
            agent.reply(request, Json{{"sdp", "v=0\r\nm=video 9 UDP/TLS/RTP/SAVPF 96\r\na=sendonly\r\n"}});
        });
    }

    std::shared_ptr<ScreenNativeHost> makeHost(const char *name)
    {
        const QString folder = stateRoot.path() + QLatin1Char('/') + QString::fromLatin1(name);
        auto virtualTime = time;
        return ScreenNativeHost::create(
            {nullptr, [virtualTime]() -> std::shared_ptr<ScreenShareAgentPort> { return createAgent({virtualTime, {}, {}}); },
             time, [folder] { return folder; }});
    }

    // The agent request of `method` whose params have `key` = `value`, or null.
    Json request(const std::string &method, const std::string &key, const Json &value) const
    {
        for (const Json &made : control.requests(method)) {
            if (made.at("params").contains(key) && made.at("params").at(key) == value) {
                return made;
            }
        }
        return Json();
    }

    // Both runtimes stopped, no agent, pipe or worker is left.
    void stopAll()
    {
        for (const auto &made : runtimes) {
            await(made->stop());
        }
        runtimes.clear();
        for (const auto &agent : control.agents()) {
            EXPECT_TRUE(pumpUntil([&] { return agent->gone(); })) << "agent process " << agent->pid() << " is left";
        }
        EXPECT_TRUE(pumpUntil([] { return pipe_test::pipeWorkerThreads() == 0; })) << "a pipe worker is left";
    }

    test_agent::TestAgentControl control;
    QTemporaryDir stateRoot;
    native_test::FakePeers publisherLoopback;
    native_test::FakePeers viewerLoopback;
};

TEST_F(NativeRuntimeServiceTest, APublisherAndAViewerCarryTheShareThroughTheirAgents)
{
    const ScreenPublisherGrant grant = startShare();
    const auto publisherHost = makeHost("publisher");
    const auto viewerHost = makeHost("viewer");
    Told publisherTold;
    auto publisher = runtime(publisherTold, vantrel::test::LocalService::sampleToken, api, nullptr, publisherHost,
                             publisherLoopback.opener());
    await(publisher->publish(grant, capture, config));
    ASSERT_TRUE(publisher->nativeBridge());
    EXPECT_EQ(publisher->peerCount(), 0u) << "no in-process peer";
    const Json opened = request("session.open", "role", "publisher");
    ASSERT_FALSE(opened.is_null());
    EXPECT_EQ(opened.at("params").at("shareId").get<std::string>(), grant.share.id.toStdString());
    ASSERT_EQ(publisherLoopback.peers.size(), 1u) << "the source peer feeds the capture into the agent";
    EXPECT_EQ(publisherLoopback.last().kinds(), std::vector<std::string>{"answer"});

    const ScreenViewerGrant viewing = watchGrant(grant);
    const QString watch = viewing.viewerSession.id;
    Told viewerTold;
    auto viewer = runtime(viewerTold, kThirdToken, thirdApi, nullptr, viewerHost, viewerLoopback.opener());
    await(viewer->watch(viewing, viewerBinding(), agreements.at(watch), config));

    // The publisher's agent applies the viewer's route and offers its output; the viewer's key
    // opens its receiver, whose agent takes the offer and answers it back into the publisher's.
    ASSERT_TRUE(pumpUntil([&] { return !control.requests("peer.answer").empty(); }))
        << "the viewer's answer did not reach the publisher's agent";
    const Json applied = request("route.apply", "role", "publisher");
    ASSERT_FALSE(applied.is_null());
    EXPECT_EQ(applied.at("params").at("watchSessionId").get<std::string>(), watch.toStdString());
    ASSERT_TRUE(viewer->nativeReceiver());
    EXPECT_FALSE(request("session.open", "role", "viewer").is_null()) << "the offer attached the viewer role";
    const std::string outputOffer = "v=0\r\nm=video 9 UDP/TLS/RTP/SAVPF 96\r\na=sendonly\r\n";
    bool offeredToInput = false;
    for (const Json &offer : control.requests("peer.offer")) {
        offeredToInput = offeredToInput || offer.at("params").at("sdp").get<std::string>() == outputOffer;
    }
    EXPECT_TRUE(offeredToInput) << "the publisher's output offer reached the viewer's input peer";
    const Json answered = control.requests("peer.answer").at(0).at("params");
    EXPECT_EQ(answered.at("sdp").get<std::string>(), screenFixture("remote_vp8_answer.sdp").toStdString());
    EXPECT_EQ(answered.at("peerId"), control.requests("peer.makeOffer").at(0).at("params").at("peerId"))
        << "the answer goes to the output that made the offer";
    ASSERT_FALSE(viewerLoopback.peers.empty());
    const auto key = publisher->mediaKey()->bytes();
    EXPECT_EQ(viewerLoopback.openingKeys.at(0), std::vector<std::uint8_t>(key.begin(), key.end()))
        << "the viewer's receiver decrypts with the publisher's key";

    // A candidate of the viewer's input peer reaches the publisher's agent as that output's ICE.
    const auto receiver = viewer->nativeReceiver();
    ASSERT_TRUE(receiver->inputPeerId().has_value());
    const std::size_t iceBefore = control.requests("peer.ice").size();
    control.agent().event("peer.candidate",
                          Json{{"shareId", grant.share.id.toStdString()}, {"generation", receiver->generation()},
                               {"peerId", receiver->inputPeerId()->toStdString()},
                               {"candidate", Json{{"candidate", "candidate:4 1 udp 1 10.0.0.4 5 typ host"},
                                                  {"sdpMid", "0"}, {"sdpMLineIndex", 0}}}});
    ASSERT_TRUE(pumpUntil([&] { return control.requests("peer.ice").size() > iceBefore; }))
        << "the viewer's candidate did not reach the publisher's agent";
    EXPECT_EQ(control.requests("peer.ice").back().at("params").at("peerId"), answered.at("peerId"));

    // What the viewer's agent streams into the local receiver is what the player shows.
    const auto shown = std::make_shared<PaintedCapture>();
    const auto stream = shown->stream();
    viewerLoopback.last().request.onStream(stream);
    ASSERT_TRUE(viewer->renderer());
    EXPECT_EQ(viewer->renderer()->source(), stream);
    EXPECT_TRUE(viewerTold.errors().empty());
    EXPECT_TRUE(publisherTold.errors().empty());

    // A renewal renews each agent's session.
    ASSERT_EQ(control.agents().size(), 2u);
    std::vector<std::size_t> renewed;
    for (const auto &agent : control.agents()) {
        renewed.push_back(agent->requests("session.renew").size());
    }
    advance(std::chrono::milliseconds(config.renewAfterMs + 200));
    for (std::size_t i = 0; i < renewed.size(); ++i) {
        EXPECT_TRUE(pumpUntil([&] { return control.agents()[i]->requests("session.renew").size() > renewed[i]; }))
            << "agent " << i << " renewed nothing";
    }

    // The publisher's agent says the viewer's output failed: the viewer's route is reported failed.
    const std::size_t reported = received("screen.route-state");
    control.agents().front()->event(
        "peer.state", Json{{"shareId", grant.share.id.toStdString()}, {"generation", publisher->nativeBridge()->generation()},
                           {"peerId", answered.at("peerId")}, {"watchSessionId", watch.toStdString()}, {"state", "failed"}});
    ASSERT_TRUE(pumpUntil([&] { return received("screen.route-state") > reported; })) << "no route failure reported";

    stopAll();
    EXPECT_FALSE(control.requests("session.close").empty());
}

} // namespace

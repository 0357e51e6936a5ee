/*
 * Sets up a publisher bridge whose agent, peers and callbacks the test controls. The constructor
 * scripts the agent's answer to the offer, makeBridge connects the bridge to the host, the fake
 * peers and callbacks that fill the vectors, and startLater runs it with a fake capture.
 * makeBridge has to come before start or startLater, since both go through _bridge.
 */
#pragma once

// A publisher bridge of device "device-pub" on share "share-1" over a real test agent, with fake
// loopback peers and callbacks that record what the runtime would hear.

#include "features/screen_sharing/native/fake_native_peer.h"
#include "features/screen_sharing/native/native_test_support.h"
#include "features/screen_sharing/runtime/native/screen_native_bridge.h"

#include <tuple>

namespace native_test {

class PublisherBridgeTest : public NativeHostTest {
public:
    PublisherBridgeTest()
    {
        answerOffersWith({QStringLiteral("video")});
        _share.id = QStringLiteral("share-1");
        _share.islandId = QStringLiteral("island-1");
        _share.voiceRoomId = QStringLiteral("room-1");
    }

    // The agent answers the source peer's offer and then reports its tracks.
    void answerOffersWith(QStringList kinds)
    {
        // The answer goes out before the tracks, and each event repeats the ids of the request so
        // that it belongs to the peer that offered. With an empty list the agent answers but no
        // track follows.
        _control.on("peer.offer", [kinds](test_agent::TestAgent &agent, const Json &request) {
            agent.reply(request, parseJson(R"({"sdp": "v=0 agent answer"})"));
            const Json &params = request.at("params");
            for (const QString &kind : kinds) {
                agent.event("source.track", Json{{"shareId", params.at("shareId")},
                                                 {"generation", params.at("generation")},
                                                 {"peerId", params.at("peerId")},
                                                 {"kind", kind.toStdString()}});
            }
        });
    }

    std::shared_ptr<ScreenNativeBridge> makeBridge()
    {
        // The bridge gets this lease and the fixture keeps none, so a test that needs the agent
        // after the bridge closes has to acquire another.
        auto lease = _host->acquire(QStringLiteral("device-pub"));
        _bridge = ScreenNativeBridge::create(
            lease, ScreenParticipantBinding{QStringLiteral("device-pub"), QStringLiteral("entry-pub")}, {},
            QStringLiteral("device-pub"), _host,
            [this](const ScreenSourceDiagnostic &diagnostic) { _diagnostics.push_back(diagnostic); },
            [this](const QString &code) { _failures.push_back(code); },
            [this](const ScreenRouteAssignment &route) { _routeFailures.push_back(route); },
            [this](QString watch, QString kind, Json payload) -> QCoro::Task<void> {
                _sent.emplace_back(watch, kind, payload);
                co_return;
            },
            _share, _peers.opener());
        return _bridge;
    }

    // Leaves the start running so that a test can answer held requests, close the bridge or move
    // the clock meanwhile.
    async::SharedFuture<void> startLater(bool sharedAudio = false)
    {
        return async::SharedFuture<void>::fromTask(
            _bridge->start(std::make_shared<FakeCapture>(sharedAudio), mediaKey(7), _leaseExpiry));
    }
    void start(bool sharedAudio = false)
    {
        auto started = startLater(sharedAudio);
        // A failed ASSERT leaves only this method, so the calling test goes on.
        ASSERT_TRUE(vantrel::test::waitUntil([&] { return started.isReady(); })) << "start did not end";
        ASSERT_FALSE(started.hasFailed());
    }

    std::shared_ptr<ScreenNativeHost> _host = makeHost();
    ScreenShare _share;
    FakePeers _peers;
    std::shared_ptr<ScreenNativeBridge> _bridge;
    QDateTime _leaseExpiry = now().addSecs(30);
    std::vector<ScreenSourceDiagnostic> _diagnostics;
    std::vector<QString> _failures;
    std::vector<ScreenRouteAssignment> _routeFailures;
    std::vector<std::tuple<QString, QString, Json>> _sent;
};

} // namespace native_test

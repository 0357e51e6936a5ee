/*
 * Tests the Socket.IO transport of an island session without a network. The transport receives a
 * factory that records each URL and set of options and returns a proxy to a FakePeer; tests fire
 * events on the fake and read the decoded messages collected by the fixture's listener. A connect
 * or disconnect moves the transport to a new generation, and events from an earlier socket must
 * leave messages untouched. A fake exists only after connect(), so each test connects before it
 * touches peers.
 */
#include "core/realtime/socketio/socket_io_options.h"
#include "features/island_presence/data/socket_io_island_session_transport.h"
#include "shared/errors/state_error.h"
#include "shared/json/json.h"
#include "support/json_text.h"

#include <gtest/gtest.h>

#include <QHash>

using vantrel::test::parseJsonText;

namespace {

class FakePeer final : public IslandSessionSocketPeer {
public:
    void connect() override { ++connects; }
    void on(const QString &event, Handler handler) override { handlers.insert(event, std::move(handler)); }
    void send(const QString &event, const Json &payload) override { sent.push_back({event, payload}); }
    [[nodiscard]] bool active() const override { return isActive; }
    void dispose() override { disposed = true; }

    // Calls the handler the transport registered, with the payload parsed from text. An event
    // without a handler fails the test instead of passing unnoticed. The handler is copied first,
    // so it outlives a change to handlers during the call.
    void fire(const QString &event, const std::string &payload = "null")
    {
        const auto handler = handlers.value(event);
        ASSERT_TRUE(handler) << event.toStdString();
        handler(parseJsonText(payload));
    }

    int connects = 0;
    bool isActive = true;
    bool disposed = false;
    QHash<QString, Handler> handlers;
    std::vector<std::pair<QString, Json>> sent;
};

// The transport frees a peer it replaced; the test keeps the fake to fire late events from it.
class PeerProxy final : public IslandSessionSocketPeer {
public:
    explicit PeerProxy(std::shared_ptr<FakePeer> fake) : _fake(std::move(fake)) {}
    void connect() override { _fake->connect(); }
    void on(const QString &event, Handler handler) override { _fake->on(event, std::move(handler)); }
    void send(const QString &event, const Json &payload) override { _fake->send(event, payload); }
    [[nodiscard]] bool active() const override { return _fake->active(); }
    void dispose() override { _fake->dispose(); }

private:
    // Shared with the fixture's peers, so freeing the proxy leaves the fake alive.
    std::shared_ptr<FakePeer> _fake;
};

class IslandSessionTransportTest : public ::testing::Test {
protected:
    IslandSessionTransportTest()
    {
        transport = std::make_unique<SocketIoIslandSessionTransport>(
            ClientIdentity{}, [this](const QUrl &url, const socketio::SocketIoOptions &options) {
                urls.push_back(url);
                optionsSeen.push_back(options);
                auto fake = std::make_shared<FakePeer>();
                peers.push_back(fake);
                return std::make_unique<PeerProxy>(fake);
            });
        subscription = transport->listen([this](const IslandSessionTransportMessage &m) { messages.push_back(m); });
    }

    template <typename T>
    [[nodiscard]] int count() const
    {
        return static_cast<int>(std::count_if(messages.begin(), messages.end(),
                                              [](const auto &m) { return std::holds_alternative<T>(m); }));
    }

    std::unique_ptr<SocketIoIslandSessionTransport> transport;
    std::vector<QUrl> urls;
    std::vector<socketio::SocketIoOptions> optionsSeen;
    std::vector<std::shared_ptr<FakePeer>> peers;
    std::vector<IslandSessionTransportMessage> messages;
    // Declared last and so destroyed first, before the messages its callback writes to.
    async::Subscription subscription;
};

TEST_F(IslandSessionTransportTest, OpensTheNamespaceWithTheRightAuth)
{
    // The address ends in a slash, which must not be doubled when the namespace is added.
    EXPECT_EQ(transport->connect(QStringLiteral("tok"), QStringLiteral("ws://host:1/")), 1u);
    EXPECT_EQ(urls.back(), QUrl(QStringLiteral("ws://host:1/island-session")));
    EXPECT_EQ(optionsSeen.back().auth.value("token", ""), "tok");
    EXPECT_TRUE(optionsSeen.back().auth.contains("client"));
    EXPECT_FALSE(optionsSeen.back().withCredentials);
    EXPECT_TRUE(optionsSeen.back().reconnection);
    EXPECT_EQ(peers.back()->connects, 1);

    // This token value switches the transport to credentials: it is left out of auth, and
    // withCredentials is set instead. Connecting again also disposes of the first peer.
    transport->connect(QStringLiteral("vantrel.web-session"), QStringLiteral("ws://host:1"));
    EXPECT_FALSE(optionsSeen.back().auth.contains("token"));
    EXPECT_TRUE(optionsSeen.back().withCredentials);
    EXPECT_TRUE(peers.front()->disposed);
}

TEST_F(IslandSessionTransportTest, PublishesDecodedEventsAndDropsBrokenOnes)
{
    transport->connect(QStringLiteral("tok"), QStringLiteral("ws://h"));
    FakePeer &peer = *peers.back();
    peer.fire(QStringLiteral("connect"));
    peer.fire(QStringLiteral("avatar.moved"),
              R"({"islandId": "i", "userId": "u", "position": {"x": 0.5, "y": 0.5}, "occurredAt": "2027-01-01T00:00:00Z"})");
    peer.fire(QStringLiteral("avatar.moved"), R"({"islandId": "i"})");
    peer.fire(QStringLiteral("session.control.updated"), R"({"islandId": "i", "canControl": true, "controlRevision": 2})");
    peer.fire(QStringLiteral("disconnect"));
    // Five events were fired and four messages came out: the second avatar.moved lacks userId and
    // position and is dropped.
    EXPECT_EQ(messages.size(), 4u);
    EXPECT_EQ(count<IslandSessionTransportAvatarMoved>(), 1);
    EXPECT_EQ(transportGenerationOf(messages.back()), 1u);

    transport->join(QStringLiteral("i"), true);
    transport->move({0.25, 0.75});
    ASSERT_EQ(peer.sent.size(), 2u);
    EXPECT_EQ(peer.sent[0].second.dump(), R"({"islandId":"i","visible":true})");
    EXPECT_EQ(peer.sent[1].first, QStringLiteral("avatar.move"));
    EXPECT_EQ(peer.sent[1].second.dump(), R"({"position":{"x":0.25,"y":0.75}})");
}

TEST_F(IslandSessionTransportTest, ReportsFailureCodes)
{
    transport->connect(QStringLiteral("tok"), QStringLiteral("ws://h"));
    FakePeer &peer = *peers.back();
    // Still retrying by itself: nothing.
    peer.fire(QStringLiteral("connect_error"), R"({"message": "x", "data": {"code": "FORBIDDEN"}})");
    EXPECT_TRUE(messages.empty());

    // An inactive peer no longer retries by itself, so its connect errors are now reported.
    peer.isActive = false;
    peer.fire(QStringLiteral("connect_error"), R"({"message": "x", "data": {"code": "FORBIDDEN"}})");
    peer.fire(QStringLiteral("connect_error"), R"({"message": "x", "data": {"code": "f"}})");
    peer.fire(QStringLiteral("connect_error"), R"({"message": "x", "data": null, "code": "TOP_LEVEL"})");
    peer.fire(QStringLiteral("error"), R"({"code": "AB"})");
    peer.fire(QStringLiteral("error"), R"("SESSION_CONTROL_NOT_HELD")");
    peer.fire(QStringLiteral("error"), R"({"code": "SESSION_CONTROL_NOT_HELD"})");
    QStringList codes;
    for (const auto &m : messages) {
        codes << std::get<IslandSessionTransportFailure>(m).code;
    }
    // Six events, four codes. A connect_error with the unusable code f falls back to
    // SESSION_CONNECT_FAILED, and TOP_LEVEL is taken because data is null. An error event has no
    // such fallback: AB and the bare string publish nothing.
    EXPECT_EQ(codes, (QStringList{"FORBIDDEN", "SESSION_CONNECT_FAILED", "TOP_LEVEL", "SESSION_CONTROL_NOT_HELD"}));
}

TEST_F(IslandSessionTransportTest, SilencesReplacedAndDisposedSockets)
{
    transport->connect(QStringLiteral("tok"), QStringLiteral("ws://h"));
    // Refers to the fake itself, which peers keeps alive, so it can still fire after the transport
    // has let go of its proxy.
    FakePeer &old = *peers.back();
    transport->disconnect();
    // connect gave generation 1 and disconnect takes 2, so the next connect below returns 3.
    EXPECT_EQ(transport->generation(), 2u);
    EXPECT_TRUE(old.disposed);
    old.fire(QStringLiteral("session.snapshot"),
             R"({"islandId": "i", "members": [], "self": {"canControl": true, "controlRevision": 0}})");
    EXPECT_TRUE(messages.empty());
    transport->join(QStringLiteral("i"), true); // no socket: nothing
    EXPECT_TRUE(old.sent.empty());

    EXPECT_EQ(transport->connect(QStringLiteral("tok"), QStringLiteral("ws://h")), 3u);
    old.fire(QStringLiteral("connect"));
    EXPECT_TRUE(messages.empty());

    // Disposal is final: the open peer goes with the transport, and a later connect throws instead
    // of opening a new one.
    transport->dispose();
    EXPECT_TRUE(peers.back()->disposed);
    EXPECT_THROW(transport->connect(QStringLiteral("tok"), QStringLiteral("ws://h")), StateError);
}

} // namespace

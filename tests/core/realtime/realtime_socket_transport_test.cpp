/*
 * Runs the realtime service over its real socket transport against a local test service. Tests
 * wait on the Qt event loop for a state, then compare the service's request log with what the
 * client should have sent. They cover subscribing, receiving, reconnecting, refused channels and
 * tokens, token renewal, and the sharing of connections between sockets. The token is a fixture
 * member read anew at each request, so a test can change it between connections.
 */
#include "base/async/qt_scheduler.h"
#include "core/config/app_config_settings.h"
#include "core/realtime/realtime_service.h"
#include "core/realtime/socket_io_realtime_transport.h"
#include "core/realtime/socketio/socket_io_client.h"
#include "core/realtime/socketio/socket_io_socket.h"
#include "core/realtime/vantrel_socket.h"
#include "support/async_wait.h"
#include "support/local_service.h"

#include <gtest/gtest.h>

using vantrel::test::awaitResult;
using vantrel::test::LocalService;
using vantrel::test::waitUntil;

namespace {

using Status = RealtimeConnectionStatus;
using Sub = RealtimeSubscriptionStatus;

// The room name has to carry the id of the user behind the sample token, as the service refuses
// channels that are not the user's own.
const QString userChannel = QStringLiteral("user:") + QString::fromLatin1(LocalService::sampleUserId);
const QString islandChannel = QStringLiteral("island:isl_tinglan_0001");

class RealtimeSocketTransportTest : public vantrel::test::LocalServiceTest {
protected:
    void SetUp() override
    {
        LocalServiceTest::SetUp();
        config = AppConfig::fromSettings(AppConfigSettings::localService(static_cast<quint16>(service().port())));
        client = std::make_shared<socketio::SocketIoClient>(scheduler);
        transport = std::make_shared<SocketIoRealtimeTransport>(config.clientIdentity(), client);
        // The lambda captures the fixture and not the token, so a later assignment to `token`
        // shows in the next read.
        realtime = std::make_unique<RealtimeService>(nullptr, config, [this] { return readToken(token); }, transport);
        QObject::connect(realtime.get(), &RealtimeService::eventReceived, realtime.get(),
                         [this](const RealtimeEvent &event) { events.push_back(event); });
    }
    void TearDown() override
    {
        // Ends the service while `events`, which its handler fills, still exists; left to member
        // destruction, `events` would go first. The transport follows, once the service no longer
        // uses it.
        realtime.reset();
        transport.reset();
    }

    // Takes the value by copy, so the coroutine keeps its own token even if the fixture's changes
    // meanwhile.
    static QCoro::Task<std::optional<QString>> readToken(std::optional<QString> value) { co_return value; }

    // The events the client sent on the namespace, as "event channel".
    QStringList sentEvents()
    {
        // Rebuilt from the log at each call, in the order the service received the messages. The
        // log grows until service().reset(), so a test that wants only new messages resets it
        // first.
        QStringList result;
        for (const auto &entry : service().requests()) {
            if (entry.value("kind", "") == "socket.event" && entry.value("namespace", "") == "/realtime") {
                result << QString::fromStdString(entry["event"].get<std::string>() + " " +
                                                 entry["args"][0].value("channel", std::string()));
            }
        }
        return result;
    }
    int publish(const QString &room, const nlohmann::json &payload)
    {
        // Asks the service to emit into a room and returns how many sockets it reached, or 0 if
        // the answer does not say. Reaching a socket does not mean that the client accepted the
        // event.
        return service()
            .control("POST", QStringLiteral("/__control/emit"),
                     nlohmann::json{{"namespace", "realtime"}, {"event", "realtime.event"}, {"payload", payload},
                                    {"room", room.toStdString()}})
            .value("delivered", 0);
    }
    bool allSubscribed()
    {
        // The list of channels may be empty; then only the connection status decides.
        for (const QString &channel : realtime->channels()) {
            if (realtime->channelStatus(channel) != Sub::subscribed) {
                return false;
            }
        }
        return realtime->status() == Status::connected;
    }

    async::QtScheduler scheduler;
    AppConfig config;
    std::optional<QString> token = QString::fromLatin1(LocalService::sampleToken);
    std::shared_ptr<socketio::SocketIoClient> client;
    std::shared_ptr<SocketIoRealtimeTransport> transport;
    std::unique_ptr<RealtimeService> realtime;
    std::vector<RealtimeEvent> events;
};

TEST_F(RealtimeSocketTransportTest, SubscribesReceivesOnceAndResubscribesAfterReconnect)
{
    realtime->subscribe(userChannel);
    realtime->subscribe(islandChannel);
    realtime->subscribe(islandChannel);
    awaitResult(realtime->start());
    ASSERT_TRUE(waitUntil([&] { return allSubscribed(); }));

    // The handshake carries the token and the client metadata.
    const auto handshakes = service().requests();
    const auto connect = std::find_if(handshakes.begin(), handshakes.end(),
                                      [](const auto &e) { return e.value("kind", "") == "socket.connect"; });
    ASSERT_NE(connect, handshakes.end());
    EXPECT_EQ((*connect)["auth"]["token"], LocalService::sampleToken);
    EXPECT_EQ((*connect)["auth"]["client"]["platform"], "windows");
    // islandChannel was requested twice but is sent once, as the second request only raised its
    // count.
    EXPECT_EQ(sentEvents(), (QStringList{"subscribe " + userChannel, "subscribe " + islandChannel}));

    const nlohmann::json envelope = {{"event", "island.updated"},
                                     {"data", {{"name", "汀澜屿"}}},
                                     {"meta", {{"eventId", "ev-1"}, {"occurredAt", "2025-03-01T08:00:00Z"}, {"revision", 3}}}};
    EXPECT_EQ(publish(islandChannel, envelope), 1);
    // The same event id arrives through both rooms. Each emit reaches the socket, yet the client
    // must deliver just one event.
    EXPECT_EQ(publish(userChannel, envelope), 1);
    EXPECT_EQ(publish(islandChannel, {{"event", "broken"}}), 1); // dropped without a trace
    EXPECT_EQ(publish(userChannel, {{"event", "user.updated"}, {"eventId", "ev-2"}, {"createdAt", "2025-03-01T08:00:01Z"}}), 1);
    // Four messages lead to two events. ev-2 was sent last, so finding it in second place shows
    // that the repeat and the broken message were passed over.
    ASSERT_TRUE(waitUntil([&] { return events.size() == 2; }));
    EXPECT_EQ(events[0].event, "island.updated");
    EXPECT_EQ(events[0].data, Json::parse(R"({"name": "汀澜屿"})"));
    EXPECT_EQ(events[0].meta.revision, 3);
    EXPECT_EQ(events[1].meta.eventId, "ev-2");

    // A lost connection comes back by itself and every live channel is subscribed again.
    service().reset();
    ASSERT_GE(service().dropSockets(QStringLiteral("realtime")), 1);
    // The loss has to be seen first; otherwise the next wait could succeed on the state from
    // before the drop.
    ASSERT_TRUE(waitUntil([&] { return realtime->status() != Status::connected; }));
    ASSERT_TRUE(waitUntil([&] { return allSubscribed(); }));
    EXPECT_EQ(sentEvents(), (QStringList{"subscribe " + userChannel, "subscribe " + islandChannel}));
    EXPECT_EQ(publish(islandChannel, envelope), 1); // already delivered before the reconnect
    EXPECT_EQ(publish(userChannel, {{"event", "user.updated"}, {"eventId", "ev-3"}, {"occurredAt", "2025-03-01T08:00:02Z"}}), 1);
    // ev-3 was sent after the repeated ev-1, so ev-3 as the third event shows that ids seen before
    // the reconnect are still remembered.
    ASSERT_TRUE(waitUntil([&] { return events.size() == 3; }));
    EXPECT_EQ(events[2].meta.eventId, "ev-3");

    // The last reference of each channel sends "unsubscribe"; the last channel closes the socket.
    service().reset();
    // The channel has a count of 2: the first call only lowers it, and the second sends the one
    // "unsubscribe" awaited below.
    realtime->unsubscribe(islandChannel);
    realtime->unsubscribe(islandChannel);
    ASSERT_TRUE(waitUntil([&] { return sentEvents().size() == 1; }));
    EXPECT_EQ(sentEvents(), QStringList{"unsubscribe " + islandChannel});
    EXPECT_EQ(realtime->status(), Status::connected);
    realtime->unsubscribe(userChannel);
    // No waiting is needed: the last unsubscribe closes the connection within the call, and the
    // transport has let go of its socket.
    EXPECT_EQ(realtime->status(), Status::disconnected);
    EXPECT_FALSE(transport->hasSocket());
}

TEST_F(RealtimeSocketTransportTest, ServerErrorMarksChannelsAndARefusedTokenIsAnError)
{
    realtime->subscribe(userChannel);
    awaitResult(realtime->start());
    ASSERT_TRUE(waitUntil([&] { return allSubscribed(); }));
    realtime->subscribe(QStringLiteral("island:not-mine")); // refused with "error"
    // The refusal does not say which channel it concerns, so the channel that was already
    // confirmed turns to error as well, while the connection stays up.
    ASSERT_TRUE(waitUntil([&] { return realtime->channelStatus(userChannel) == Sub::error; }));
    EXPECT_EQ(realtime->channelStatus(QStringLiteral("island:not-mine")), Sub::error);
    EXPECT_EQ(realtime->status(), Status::connected);

    realtime->stop();
    // A token that is present but refused leads to error, unlike a missing one, which the service
    // reports as unauthenticated without connecting.
    token = QStringLiteral("not-a-known-token");
    realtime->subscribe(userChannel);
    awaitResult(realtime->start());
    ASSERT_TRUE(waitUntil([&] { return realtime->status() == Status::error; }));
}

TEST_F(RealtimeSocketTransportTest, AReconnectionPresentsTheTokenReadAfresh)
{
    // Starting without a channel still connects; only the handshake matters in this test.
    awaitResult(realtime->start());
    ASSERT_TRUE(waitUntil([&] { return realtime->status() == Status::connected; }));

    // The access token rotates while connected; the next handshake must carry the new one.
    token = QStringLiteral("vantrel-second-token");
    ASSERT_GE(service().dropSockets(QStringLiteral("realtime")), 1);
    // Waits for the drop before waiting for the return, so that the second wait cannot match the
    // first connection.
    ASSERT_TRUE(waitUntil([&] { return realtime->status() != Status::connected; }));
    ASSERT_TRUE(waitUntil([&] { return realtime->status() == Status::connected; }));

    std::vector<std::string> presented;
    for (const auto &entry : service().requests()) {
        if (entry.value("kind", "") == "socket.connect" && entry.value("namespace", "") == "/realtime") {
            presented.push_back(entry["auth"].value("token", ""));
        }
    }
    // Exactly two handshakes, in order: the first token, then the one set while connected. A token
    // cached at start would appear twice.
    EXPECT_EQ(presented, (std::vector<std::string>{LocalService::sampleToken, "vantrel-second-token"}));
}

TEST_F(RealtimeSocketTransportTest, DisposingASocketLetsTheNextOneShareAgain)
{
    QUrl url = service().baseUrl();
    url.setScheme(QStringLiteral("ws"));
    url.setPath(QStringLiteral("/echo"));
    socketio::SocketIoSocket *first = client->socket(url, {});
    disposeVantrelSocket(*client, first);
    // Disposing of a null pointer is accepted and does nothing.
    disposeVantrelSocket(*client, nullptr);
    // The condition is never true, so this just keeps the event loop going until the time limit;
    // its result is of no interest.
    waitUntil([] { return false; }, 50); // runs the deferred deletes
    socketio::SocketIoSocket *second = client->socket(url, {});
    socketio::SocketIoSocket *third = client->socket(url, {}); // the namespace is taken: its own connection
    // With `first` gone its namespace is free, so `second` can use the shared connection and only
    // `third` needs one of its own, which makes 2.
    EXPECT_EQ(client->managerCount(), 2);
    disposeVantrelSocket(*client, third); // leaves the registration of `second` alone
    waitUntil([] { return false; }, 50);
    // Only the separate connection of `third` went away; the shared one still serves `second`.
    EXPECT_EQ(client->managerCount(), 1);
    disposeVantrelSocket(*client, second);
}

} // namespace

#include "base/async/qt_scheduler.h"
#include "core/realtime/socketio/socket_io_client.h"
#include "core/realtime/socketio/socket_io_manager.h"
#include "core/realtime/socketio/socket_io_socket.h"
#include "support/async_wait.h"
#include "support/local_service.h"

#include <gtest/gtest.h>


using namespace std::chrono_literals;
using socketio::Json;
using socketio::SocketIoClient;
using socketio::SocketIoOptions;
using socketio::SocketIoSocket;
using vantrel::test::awaitResult;
using vantrel::test::LocalService;
using vantrel::test::waitUntil;

namespace {

// What one socket went through, in order.
struct Recorder {
    explicit Recorder(SocketIoSocket *socket)
    {
        QObject::connect(socket, &SocketIoSocket::connected, socket, [this] { log.push_back("connect"); });
        QObject::connect(socket, &SocketIoSocket::disconnected, socket,
                         [this](const QString &reason) { log.push_back("disconnect:" + reason.toStdString()); });
        QObject::connect(socket, &SocketIoSocket::connectError, socket, [this](const QString &message, const Json &data) {
            log.push_back("connect_error:" + message.toStdString());
            errorData = data;
        });
        QObject::connect(socket, &SocketIoSocket::reconnectAttempt, socket,
                         [this](int attempt) { log.push_back("reconnect_attempt:" + std::to_string(attempt)); });
        QObject::connect(socket, &SocketIoSocket::eventReceived, socket, [this](const QString &event, const Json &args) {
            log.push_back("event:" + event.toStdString());
            events.push_back(args);
        });
    }
    [[nodiscard]] int count(const std::string &entry) const { return static_cast<int>(std::count(log.begin(), log.end(), entry)); }
    std::vector<std::string> log;
    std::vector<Json> events;
    Json errorData;
};

class SocketIoClientTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { service = new LocalService(); }
    static void TearDownTestSuite()
    {
        delete service;
        service = nullptr;
    }
    void SetUp() override
    {
        ASSERT_TRUE(service->isRunning()) << service->startupError().toStdString();
        service->reset();
    }

    QUrl namespaceUrl(const QString &nsp) const
    {
        QUrl url = service->baseUrl();
        url.setScheme(QStringLiteral("ws"));
        url.setPath(QLatin1Char('/') + nsp);
        return url;
    }

    static SocketIoOptions quickOptions(Json auth = Json::object())
    {
        SocketIoOptions options;
        options.reconnectionDelay = 20ms;
        options.reconnectionDelayMax = 100ms;
        options.auth = std::move(auth);
        return options;
    }

    static LocalService *service;
    async::QtScheduler scheduler;
    SocketIoClient client{scheduler};
};

LocalService *SocketIoClientTest::service = nullptr;

} // namespace

TEST_F(SocketIoClientTest, ConnectsWithTheAuthPayloadAndExchangesEventsAndAcknowledgements)
{
    const Json auth = {{"token", "abc"}, {"client", {{"platform", "windows"}, {"buildNumber", 7}}}};
    SocketIoSocket *socket = client.socket(namespaceUrl("echo"), quickOptions(auth));
    Recorder recorder(socket);
    socket->connectToNamespace();
    ASSERT_TRUE(waitUntil([&] { return socket->isConnected(); }));
    EXPECT_FALSE(socket->sessionId().isEmpty());

    const Json handshakes = service->requests();
    ASSERT_FALSE(handshakes.empty());
    EXPECT_EQ(handshakes[0]["kind"], "socket.connect");
    EXPECT_EQ(handshakes[0]["auth"], nlohmann::json::parse(auth.dump()));

    const Json echoed = awaitResult(socket->emitWithAck(QStringLiteral("echo"), Json::array({"汀澜屿", 2.5}), 2000ms));
    EXPECT_EQ(echoed, Json::array({"汀澜屿", 2.5}));

    socket->emitEvent(QStringLiteral("bounce"), Json::array({{{"n", 1}}}));
    EXPECT_EQ(service->emitEvent(QStringLiteral("echo"), QStringLiteral("hello"), {{"from", "server"}}), 1);
    ASSERT_TRUE(waitUntil([&] { return recorder.events.size() == 2; }));
    EXPECT_EQ(recorder.log, (std::vector<std::string>{"connect", "event:bounced", "event:hello"}));
    EXPECT_EQ(recorder.events[0], Json::array({{{"n", 1}}}));
    EXPECT_EQ(recorder.events[1], Json::array({{{"from", "server"}}}));
}

TEST_F(SocketIoClientTest, ALateAcknowledgementTimesOutAndIsIgnoredWhenItArrives)
{
    SocketIoSocket *socket = client.socket(namespaceUrl("echo"), quickOptions());
    socket->connectToNamespace();
    ASSERT_TRUE(waitUntil([&] { return socket->isConnected(); }));
    service->setAckDelay(QStringLiteral("echo"), 300);
    EXPECT_THROW(awaitResult(socket->emitWithAck(QStringLiteral("echo"), Json::array({1}), 50ms)),
                 socketio::SocketIoAckTimeout);
    const Json second = awaitResult(socket->emitWithAck(QStringLiteral("echo"), Json::array({2}), 2000ms));
    EXPECT_EQ(second, Json::array({2})) << "the first, late acknowledgement must not answer the second";
}

TEST_F(SocketIoClientTest, ARefusedHandshakeReportsItsDataAndDoesNotRetry)
{
    service->refuseSockets(QStringLiteral("echo"), QStringLiteral("AUTH_REQUIRED"), {{"code", "REALTIME_AUTH_REQUIRED"}});
    SocketIoSocket *socket = client.socket(namespaceUrl("echo"), quickOptions({{"token", "expired"}}));
    Recorder recorder(socket);
    socket->connectToNamespace();
    ASSERT_TRUE(waitUntil([&] { return !recorder.log.empty(); }));
    EXPECT_EQ(recorder.log, (std::vector<std::string>{"connect_error:AUTH_REQUIRED"}));
    EXPECT_EQ(recorder.errorData, Json({{"code", "REALTIME_AUTH_REQUIRED"}}));
    EXPECT_FALSE(socket->isActive());
    EXPECT_FALSE(waitUntil([&] { return recorder.log.size() > 1; }, 200));

    service->acceptSockets(QStringLiteral("echo"));
    socket->connectToNamespace();
    ASSERT_TRUE(waitUntil([&] { return socket->isConnected(); }));
}

TEST_F(SocketIoClientTest, ADroppedConnectionReconnectsAndDeliversWhatWasEmittedMeanwhile)
{
    SocketIoSocket *socket = client.socket(namespaceUrl("echo"), quickOptions());
    Recorder recorder(socket);
    socket->connectToNamespace();
    ASSERT_TRUE(waitUntil([&] { return socket->isConnected(); }));

    EXPECT_EQ(service->dropSockets(QStringLiteral("echo"), QStringLiteral("transport")), 1);
    ASSERT_TRUE(waitUntil([&] { return !socket->isConnected(); }));
    socket->emitEvent(QStringLiteral("bounce"), Json::array({"queued"}));
    ASSERT_TRUE(waitUntil([&] { return recorder.count("connect") == 2 && recorder.events.size() == 1; }));
    EXPECT_EQ(recorder.log, (std::vector<std::string>{"connect", "disconnect:transport close", "reconnect_attempt:1",
                                                      "connect", "event:bounced"}));
    EXPECT_EQ(recorder.events[0], Json::array({"queued"}));
}

TEST_F(SocketIoClientTest, AServerDisconnectIsNotRetried)
{
    SocketIoSocket *socket = client.socket(namespaceUrl("echo"), quickOptions());
    Recorder recorder(socket);
    socket->connectToNamespace();
    ASSERT_TRUE(waitUntil([&] { return socket->isConnected(); }));
    service->dropSockets(QStringLiteral("echo"), QStringLiteral("server"));
    ASSERT_TRUE(waitUntil([&] { return recorder.log.size() == 2; }));
    EXPECT_EQ(recorder.log[1], "disconnect:io server disconnect");
    EXPECT_FALSE(waitUntil([&] { return recorder.log.size() > 2; }, 200));
}

TEST_F(SocketIoClientTest, NamespacesShareOneConnectionUntilASocketIsStillRegistered)
{
    SocketIoSocket *echo = client.socket(namespaceUrl("echo"), quickOptions());
    SocketIoSocket *realtime = client.socket(namespaceUrl("realtime"), quickOptions(Json{{"token", LocalService::sampleToken}}));
    EXPECT_EQ(&echo->manager(), &realtime->manager());
    echo->connectToNamespace();
    realtime->connectToNamespace();
    ASSERT_TRUE(waitUntil([&] { return echo->isConnected() && realtime->isConnected(); }));

    // A second socket for a registered namespace gets a connection of its own.
    SocketIoSocket *again = client.socket(namespaceUrl("echo"), quickOptions());
    EXPECT_NE(&again->manager(), &echo->manager());
    client.dispose(again);

    client.dispose(echo);
    EXPECT_TRUE(realtime->isConnected()) << "disposing one namespace leaves the shared connection open";
    SocketIoSocket *fresh = client.socket(namespaceUrl("echo"), quickOptions());
    EXPECT_EQ(&fresh->manager(), &realtime->manager());
    EXPECT_NE(fresh, echo);
    fresh->connectToNamespace();
    ASSERT_TRUE(waitUntil([&] { return fresh->isConnected(); }));
    client.dispose(fresh);
    client.dispose(realtime);
    ASSERT_TRUE(waitUntil([&] { return client.managerCount() == 0; }));
}

TEST_F(SocketIoClientTest, AnUnreachableServerIsRetriedWithObservableAttempts)
{
    QUrl nowhere = namespaceUrl("echo");
    nowhere.setPort(1); // nothing listens there
    SocketIoOptions options = quickOptions();
    options.reconnectionAttempts = 2;
    SocketIoSocket *socket = client.socket(nowhere, options);
    Recorder recorder(socket);
    bool failed = false;
    QObject::connect(&socket->manager(), &socketio::SocketIoManager::reconnectFailed, socket, [&] { failed = true; });
    socket->connectToNamespace();
    ASSERT_TRUE(waitUntil([&] { return failed; }));
    EXPECT_EQ(recorder.count("reconnect_attempt:1"), 1);
    EXPECT_EQ(recorder.count("reconnect_attempt:2"), 1);
    EXPECT_EQ(recorder.count("connect_error:websocket error"), 3);
}

TEST_F(SocketIoClientTest, WhatWasEmittedJustBeforeDisposalStillReachesTheServer)
{
    SocketIoSocket *socket = client.socket(namespaceUrl("echo"), quickOptions());
    socket->connectToNamespace();
    ASSERT_TRUE(waitUntil([&] { return socket->isConnected(); }));
    socket->emitEvent(QStringLiteral("bounce"), Json::array({"last words"}));
    client.dispose(socket);
    const auto received = [&] {
        for (const auto &entry : service->requests()) {
            if (entry.value("kind", "") == "socket.event" && entry.value("event", "") == "bounce") {
                return entry["args"] == nlohmann::json::array({"last words"});
            }
        }
        return false;
    };
    EXPECT_TRUE(waitUntil(received, 3000));
    ASSERT_TRUE(waitUntil([&] { return client.managerCount() == 0; }));
}

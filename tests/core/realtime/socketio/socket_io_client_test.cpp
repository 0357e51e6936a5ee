/*
 * Drives SocketIoClient and its sockets against a local WebSocket service and checks the order of
 * signals, the acknowledgement values and what the service recorded. A typical test takes a socket
 * from the client, attaches a Recorder before connecting so that no signal is missed, calls
 * connectToNamespace and polls with waitUntil for the awaited state. The service is shared by the
 * whole suite and reset before each test, while the client and its scheduler are new for each
 * test. Faults are provoked either through the service object or by commands sent over a socket of
 * the "faults" namespace. A check that something does not happen has to sit out a fixed wait, so
 * that wait must exceed the delay it rules out.
 */
#include "base/async/qt_scheduler.h"
#include "base/async/shared_future.h"
#include "base/async/virtual_scheduler.h"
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
    // The handlers capture this, so a Recorder must stay where it was built and not be copied or
    // moved. The socket is the context object, which ties the connections to its lifetime.
    explicit Recorder(SocketIoSocket *socket)
    {
        QObject::connect(socket, &SocketIoSocket::connected, socket, [this] { log.push_back("connect"); });
        QObject::connect(socket, &SocketIoSocket::disconnected, socket,
                         [this](const QString &reason) { log.push_back("disconnect:" + reason.toStdString()); });
        // The message goes into the ordered log, but the data is kept apart, and a later connect
        // error overwrites it.
        QObject::connect(socket, &SocketIoSocket::connectError, socket, [this](const QString &message, const Json &data) {
            log.push_back("connect_error:" + message.toStdString());
            errorData = data;
        });
        QObject::connect(socket, &SocketIoSocket::reconnectAttempt, socket,
                         [this](int attempt) { log.push_back("reconnect_attempt:" + std::to_string(attempt)); });
        // Name and arguments go to two lists. events has entries for events only, so its indexes
        // do not match those of log.
        QObject::connect(socket, &SocketIoSocket::eventReceived, socket, [this](const QString &event, const Json &args) {
            log.push_back("event:" + event.toStdString());
            events.push_back(args);
        });
    }
    // Compares whole entries, not prefixes: for the log "connect", "disconnect:transport close",
    // "connect" the count of "connect" is 2, and a "connect_error:..." entry would not add to it.
    [[nodiscard]] int count(const std::string &entry) const { return static_cast<int>(std::count(log.begin(), log.end(), entry)); }
    std::vector<std::string> log;
    std::vector<Json> events;
    Json errorData;
};

class SocketIoClientTest : public ::testing::Test {
protected:
    // Started once for the suite, so state set by one test would reach the next without the reset
    // in SetUp.
    static void SetUpTestSuite() { service = new LocalService(); }
    static void TearDownTestSuite()
    {
        delete service;
        service = nullptr;
    }
    void SetUp() override
    {
        // A fatal failure in SetUp keeps googletest from running the test body, so no test goes on
        // against a service that did not start.
        ASSERT_TRUE(service->isRunning()) << service->startupError().toStdString();
        // Tests read requests() from its first entry and count handshakes exactly, so they depend
        // on this reset.
        service->reset();
    }

    // Keeps host and port of the service and replaces scheme and path. The name is passed without
    // its slash: "echo" becomes the path "/echo", which is also the form in which the service
    // records a namespace.
    QUrl namespaceUrl(const QString &nsp) const
    {
        QUrl url = service->baseUrl();
        url.setScheme(QStringLiteral("ws"));
        url.setPath(QLatin1Char('/') + nsp);
        return url;
    }

    // Reconnection delays of 20 to 100 ms let several attempts fit into one wait, and let a wait
    // of 200 ms show that no attempt was made.
    static SocketIoOptions quickOptions(Json auth = Json::object())
    {
        SocketIoOptions options;
        options.reconnectionDelay = 20ms;
        options.reconnectionDelayMax = 100ms;
        options.auth = std::move(auth);
        return options;
    }

    // Static because SetUpTestSuite runs before any fixture object exists.
    static LocalService *service;
    async::QtScheduler scheduler;
    // Must stay below scheduler: members are built in order and destroyed in reverse, so the
    // scheduler exists for the whole life of the client that was given it.
    SocketIoClient client{scheduler};
};

LocalService *SocketIoClientTest::service = nullptr;

} // namespace

// Goes once through the normal course: handshake with auth, an emit with acknowledgement, an emit
// without one, and an event the server starts itself.
TEST_F(SocketIoClientTest, ConnectsWithTheAuthPayloadAndExchangesEventsAndAcknowledgements)
{
    const Json auth = {{"token", "abc"}, {"client", {{"platform", "windows"}, {"buildNumber", 7}}}};
    SocketIoSocket *socket = client.socket(namespaceUrl("echo"), quickOptions(auth));
    Recorder recorder(socket);
    socket->connectToNamespace();
    ASSERT_TRUE(waitUntil([&] { return socket->isConnected(); }));
    EXPECT_FALSE(socket->sessionId().isEmpty());

    const nlohmann::json handshakes = service->requests();
    // Guards the index below, which must not be used on an empty list.
    ASSERT_FALSE(handshakes.empty());
    EXPECT_EQ(handshakes[0]["kind"], "socket.connect");
    // Json and the service's nlohmann::json are brought to one type by way of text before they are
    // compared.
    EXPECT_EQ(handshakes[0]["auth"], nlohmann::json::parse(auth.dump()));

    // Text outside ASCII and a fraction show that both encoding and number type survive the round
    // trip. The acknowledgement is an array of arguments, even where there is just one.
    const Json echoed = awaitResult(socket->emitWithAck(QStringLiteral("echo"), Json::array({"汀澜屿", 2.5}), 2000ms));
    EXPECT_EQ(echoed, Json::array({"汀澜屿", 2.5}));

    socket->emitEvent(QStringLiteral("bounce"), Json::array({{{"n", 1}}}));
    EXPECT_EQ(service->emitEvent(QStringLiteral("echo"), QStringLiteral("hello"), {{"from", "server"}}), 1);
    ASSERT_TRUE(waitUntil([&] { return recorder.events.size() == 2; }));
    // The whole log is compared, so an additional signal or another order fails as well.
    EXPECT_EQ(recorder.log, (std::vector<std::string>{"connect", "event:bounced", "event:hello"}));
    EXPECT_EQ(recorder.events[0], Json::array({{{"n", 1}}}));
    // The service was given a bare object, but a receiver gets the argument list, hence the array
    // around it.
    EXPECT_EQ(recorder.events[1], Json::array({{{"from", "server"}}}));
}

// The second emit starts after about 50 ms, when the first has timed out. With each answer held
// back 300 ms, the first answer arrives near 300 ms and the second near 350 ms, so the late one
// comes in while the second emit is still waiting.
TEST_F(SocketIoClientTest, ALateAcknowledgementTimesOutAndIsIgnoredWhenItArrives)
{
    SocketIoSocket *socket = client.socket(namespaceUrl("echo"), quickOptions());
    socket->connectToNamespace();
    ASSERT_TRUE(waitUntil([&] { return socket->isConnected(); }));
    service->setAckDelay(QStringLiteral("echo"), 300);
    EXPECT_THROW(awaitResult(socket->emitWithAck(QStringLiteral("echo"), Json::array({1}), 50ms)),
                 socketio::SocketIoAckTimeout);
    const Json second = awaitResult(socket->emitWithAck(QStringLiteral("echo"), Json::array({2}), 2000ms));
    // The differing arguments 1 and 2 tell the answers apart: a mix-up would yield [1] here.
    EXPECT_EQ(second, Json::array({2})) << "the first, late acknowledgement must not answer the second";
}

// Acknowledgements that never come, on a clock the test moves: each emit fails at its own
// deadline, a shorter one after a longer one included, and the others wait on.
TEST_F(SocketIoClientTest, EachUnansweredEmitTimesOutAtItsOwnDeadline)
{
    // Declared before the client that uses it, so that it is destroyed after it. Only the client's
    // timers follow this clock; the network runs in real time, which is why waitUntil is still
    // needed.
    async::VirtualScheduler time;
    SocketIoClient timed{time};
    SocketIoSocket *socket = timed.socket(namespaceUrl("echo"), quickOptions());
    socket->connectToNamespace();
    ASSERT_TRUE(waitUntil([&] { return socket->isConnected(); }));
    // One minute of real time, far longer than the test takes, so no answer can overtake a
    // deadline.
    service->setAckDelay(QStringLiteral("echo"), 60000);
    std::vector<std::string> failed;
    // Emits under a name and notes that name in failed once the emit has timed out. The order of
    // failed is therefore the order in which the time-outs were delivered.
    const auto emitted = [&](const std::string &name, std::chrono::milliseconds timeout) {
        auto future = async::SharedFuture<Json>::fromTask(socket->emitWithAck(QStringLiteral("echo"), Json::array({name}), timeout));
        // name and future are captured by value because the callback runs after this lambda has
        // returned; failed lives in the test body and is captured by reference.
        future.onSettled([&failed, name, future] {
            // result() rethrows what the emit failed with. Only a time-out is noted, so another
            // outcome cannot pass for one.
            try {
                (void)future.result();
            } catch (const socketio::SocketIoAckTimeout &) {
                failed.push_back(name);
            }
        });
        return future;
    };
    // All three are emitted at virtual time 0, giving deadlines of 10 s, 1 s and 10 s. The short
    // one in the middle would be late if only the oldest emit were watched.
    const auto longer = emitted("ten seconds", 10s);
    const auto shorter = emitted("one second", 1s);
    const auto later = emitted("ten seconds later", 10s);
    time.advance(999ms);
    EXPECT_TRUE(failed.empty());
    // Reaches exactly 1 s, so the deadline itself counts as expired.
    time.advance(1ms);
    ASSERT_TRUE(waitUntil([&] { return !failed.empty(); }));
    EXPECT_EQ(failed, (std::vector<std::string>{"one second"}));
    // The clock now stands at 9 s, between the deadlines. The 50 ms of the wait below are real
    // time and give a wrong time-out the chance to be delivered.
    time.advance(8s);
    EXPECT_FALSE(waitUntil([&] { return failed.size() > 1; }, 50));
    // At 10 s both remaining deadlines fall due together and are expected in the order of their
    // emits.
    time.advance(1s);
    ASSERT_TRUE(waitUntil([&] { return failed.size() == 3; }));
    EXPECT_EQ(failed, (std::vector<std::string>{"one second", "ten seconds", "ten seconds later"}));
    timed.dispose(socket);
}

// A refusal by the server is final for the socket, unlike a lost connection: it becomes inactive
// and only an explicit connectToNamespace tries again.
TEST_F(SocketIoClientTest, ARefusedHandshakeReportsItsDataAndDoesNotRetry)
{
    service->refuseSockets(QStringLiteral("echo"), QStringLiteral("AUTH_REQUIRED"), {{"code", "REALTIME_AUTH_REQUIRED"}});
    // The refusal comes from refuseSockets above, not from this token: the same token connects
    // further down, after acceptSockets.
    SocketIoSocket *socket = client.socket(namespaceUrl("echo"), quickOptions({{"token", "expired"}}));
    Recorder recorder(socket);
    socket->connectToNamespace();
    ASSERT_TRUE(waitUntil([&] { return !recorder.log.empty(); }));
    EXPECT_EQ(recorder.log, (std::vector<std::string>{"connect_error:AUTH_REQUIRED"}));
    EXPECT_EQ(recorder.errorData, Json({{"code", "REALTIME_AUTH_REQUIRED"}}));
    EXPECT_FALSE(socket->isActive());
    // 200 ms is twice the longest reconnection delay, so a scheduled retry would show up in the
    // log.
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
    // Emitting before the client has noticed the loss could send the packet into the dying
    // connection; the test needs it to be kept for the next one.
    ASSERT_TRUE(waitUntil([&] { return !socket->isConnected(); }));
    socket->emitEvent(QStringLiteral("bounce"), Json::array({"queued"}));
    ASSERT_TRUE(waitUntil([&] { return recorder.count("connect") == 2 && recorder.events.size() == 1; }));
    // The event stands after the second "connect": the kept packet goes out only when the
    // namespace is connected again.
    EXPECT_EQ(recorder.log, (std::vector<std::string>{"connect", "disconnect:transport close", "reconnect_attempt:1",
                                                      "connect", "event:bounced"}));
    EXPECT_EQ(recorder.events[0], Json::array({"queued"}));
}

// The reason decides about retrying: "transport" above leads to "transport close" and a new
// attempt, while "server" leads to "io server disconnect" and no attempt.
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

// Sockets of different namespaces on one server use one manager, recognised here by its address. A
// namespace can be registered only once per manager, and disposing its socket frees that place.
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
    // With echo disposed, its place on the shared manager is free, so no extra connection is
    // opened this time.
    EXPECT_EQ(&fresh->manager(), &realtime->manager());
    EXPECT_NE(fresh, echo);
    fresh->connectToNamespace();
    ASSERT_TRUE(waitUntil([&] { return fresh->isConnected(); }));
    client.dispose(fresh);
    client.dispose(realtime);
    // The count also covers the separate manager of the second echo socket. Managers may go only
    // after dispose has returned, hence the wait.
    ASSERT_TRUE(waitUntil([&] { return client.managerCount() == 0; }));
}

TEST_F(SocketIoClientTest, AnUnreachableServerIsRetriedWithObservableAttempts)
{
    QUrl nowhere = namespaceUrl("echo");
    nowhere.setPort(1); // nothing listens there
    SocketIoOptions options = quickOptions();
    // Counts retries only. With the first try that makes three connections, which is why three
    // connect errors are expected below.
    options.reconnectionAttempts = 2;
    SocketIoSocket *socket = client.socket(nowhere, options);
    Recorder recorder(socket);
    bool failed = false;
    // Giving up is a signal of the manager, not of the socket, so Recorder does not see it.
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
    // Fetches the request list again at each poll. value() with a default copes with entries that
    // lack the key.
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

namespace {

// The "faults" namespace plays a misbehaving peer; each command is acknowledged once in effect.
Json command(SocketIoSocket *socket, const char *name, Json settings = Json::object())
{
    // The settings travel as the single argument of the event. Waiting for the acknowledgement
    // lets the caller rely on the command having taken effect.
    return awaitResult(socket->emitWithAck(QString::fromLatin1(name), Json::array({std::move(settings)}), 5000ms));
}

// nsp needs its leading slash, as in "/faults". A count above 1 shows that the client sent CONNECT
// again.
int handshakesOf(const nlohmann::json &requests, const std::string &nsp)
{
    int count = 0;
    for (const auto &entry : requests) {
        count += entry.value("kind", "") == "socket.connect" && entry.value("namespace", "") == nsp ? 1 : 0;
    }
    return count;
}

// Gives a binary value, which is distinct from an array of numbers. An empty list yields empty
// binary data, not null.
Json bytes(std::initializer_list<std::uint8_t> values)
{
    return Json::binary(std::vector<std::uint8_t>(values));
}

} // namespace

// Heartbeat settings apply to later handshakes, so one socket sets them and a second one, opened
// afterwards, is tested under them.
TEST_F(SocketIoClientTest, TheHeartbeatIsAnsweredAndASilentServerIsLeftAndReconnected)
{
    SocketIoSocket *control = client.socket(namespaceUrl("faults"), quickOptions());
    control->connectToNamespace();
    ASSERT_TRUE(waitUntil([&] { return control->isConnected(); }));
    // Short pings, but a pong deadline that a loaded machine still meets.
    command(control, "heartbeat", {{"pingInterval", 100}, {"pingTimeout", 1500}});

    SocketIoOptions options = quickOptions();
    // Without a connection of its own the socket might join that of control, which was opened with
    // other heartbeat settings.
    options.forceNew = true;
    SocketIoSocket *socket = client.socket(namespaceUrl("faults"), options);
    Recorder recorder(socket);
    socket->connectToNamespace();
    ASSERT_TRUE(waitUntil([&] { return socket->isConnected(); }));
    command(control, "heartbeat", {}); // later handshakes get the service's own settings again

    // Pings go by for longer than our watchdog of interval + timeout (1.6 s): each is answered
    // in time (else the server closes), and each re-arms the watchdog (else we would close).
    EXPECT_FALSE(waitUntil([&] { return !socket->isConnected(); }, 2500));
    EXPECT_EQ(recorder.log, std::vector<std::string>{"connect"});

    // Sent on the tested socket itself. Its watchdog must then expire and report "ping timeout",
    // which is retried like any lost connection.
    command(socket, "silence");
    ASSERT_TRUE(waitUntil([&] { return recorder.count("connect") == 2; }));
    EXPECT_EQ(recorder.log, (std::vector<std::string>{"connect", "disconnect:ping timeout", "reconnect_attempt:1", "connect"}));
}

TEST_F(SocketIoClientTest, ACloseBeforeOpenDuringAReconnectAttemptSchedulesTheNextAttempt)
{
    SocketIoSocket *socket = client.socket(namespaceUrl("faults"), quickOptions());
    Recorder recorder(socket);
    socket->connectToNamespace();
    ASSERT_TRUE(waitUntil([&] { return socket->isConnected(); }));
    // Set while still connected, since it concerns the coming connections: attempts 1 and 2 are
    // closed before OPEN and attempt 3 gets through.
    command(socket, "closeBeforeOpen", {{"times", 2}});
    service->dropSockets(QStringLiteral("faults"), QStringLiteral("transport"));
    ASSERT_TRUE(waitUntil([&] { return recorder.count("connect") == 2; }));
    EXPECT_EQ(recorder.log, (std::vector<std::string>{"connect", "disconnect:transport close", "reconnect_attempt:1",
                                                      "connect_error:transport close", "reconnect_attempt:2",
                                                      "connect_error:transport close", "reconnect_attempt:3", "connect"}));
}

TEST_F(SocketIoClientTest, ServerEventsThatAskForAnAcknowledgementAreAnswered)
{
    SocketIoSocket *socket = client.socket(namespaceUrl("faults"), quickOptions());
    Recorder recorder(socket);
    socket->connectToNamespace();
    ASSERT_TRUE(waitUntil([&] { return socket->isConnected(); }));
    // Collects the arguments of the answers the service received, in order of arrival.
    const auto answers = [&] {
        nlohmann::json found = nlohmann::json::array();
        for (const auto &entry : service->requests()) {
            if (entry.value("kind", "") == "socket.answer") {
                found.push_back(entry["args"]);
            }
        }
        return found;
    };

    command(socket, "ask", {{"event", "question"}, {"args", {1}}});
    ASSERT_TRUE(waitUntil([&] { return answers().size() == 1; }));
    EXPECT_EQ(answers()[0], nlohmann::json::array()) << "without a responder the answer carries nothing";

    // The returned array becomes the argument list of the answer: for the arguments [2, "two"] the
    // server gets ["question", [2, "two"]].
    socket->setAckResponder([](const QString &event, const Json &arguments) {
        return Json::array({event.toStdString(), arguments});
    });
    command(socket, "ask", {{"event", "question"}, {"args", {2, "two"}}});
    ASSERT_TRUE(waitUntil([&] { return answers().size() == 2; }));
    EXPECT_EQ(answers()[1], nlohmann::json::parse(R"(["question", [2, "two"]])"));
    EXPECT_EQ(recorder.count("event:question"), 2) << "the event itself is still delivered";
}

TEST_F(SocketIoClientTest, BinaryEventsAndAcknowledgementsArriveWithTheirBytes)
{
    SocketIoSocket *socket = client.socket(namespaceUrl("faults"), quickOptions());
    Recorder recorder(socket);
    socket->connectToNamespace();
    ASSERT_TRUE(waitUntil([&] { return socket->isConnected(); }));

    command(socket, "binary", {{"event", "picture"}, {"bytes", 5}});
    ASSERT_TRUE(waitUntil([&] { return recorder.events.size() == 1; }));
    EXPECT_EQ(recorder.log.back(), "event:picture");
    EXPECT_EQ(recorder.events[0], Json::array({{{"size", 5}}, bytes({0, 1, 2, 3, 4})}));

    const Json answered = awaitResult(socket->emitWithAck(QStringLiteral("echoBinary"), Json::array({"汀"}), 2000ms));
    // The three bytes are the UTF-8 form of the character that was sent. Here the binary value
    // stands before the object, in the event above after it.
    EXPECT_EQ(answered, Json::array({bytes({0xe6, 0xb1, 0x80}), {{"text", "汀"}}}));

    // Bytes the client sends go out as attachments and come back as bytes.
    const Json echoed = awaitResult(socket->emitWithAck(
        QStringLiteral("echo"), Json::array({{{"label", "raw"}, {"data", bytes({9, 8, 7})}}, bytes({})}), 2000ms));
    // One binary value lies inside an object and the other is empty, so both nesting and zero
    // length must survive.
    EXPECT_EQ(echoed, Json::array({{{"label", "raw"}, {"data", bytes({9, 8, 7})}}, bytes({})}));
}

TEST_F(SocketIoClientTest, ARepeatedOrMalformedOpenChangesNothing)
{
    SocketIoSocket *socket = client.socket(namespaceUrl("faults"), quickOptions());
    Recorder recorder(socket);
    socket->connectToNamespace();
    ASSERT_TRUE(waitUntil([&] { return socket->isConnected(); }));
    // Three OPEN frames on a connection already open: a complete one with a new sid, one without
    // content and one with broken JSON.
    command(socket, "raw", {{"frames", {R"(0{"sid":"again","upgrades":[],"pingInterval":25000,"pingTimeout":20000})", "0",
                                        "0{not json"}}});
    const Json echoed = awaitResult(socket->emitWithAck(QStringLiteral("echo"), Json::array({"after"}), 2000ms));
    EXPECT_EQ(echoed, Json::array({"after"})) << "the frames arrived before this answer";
    EXPECT_TRUE(socket->isConnected());
    EXPECT_EQ(recorder.log, std::vector<std::string>{"connect"});
    EXPECT_EQ(handshakesOf(service->requests(), "/faults"), 1) << "no namespace was connected a second time";
}

TEST_F(SocketIoClientTest, ARefusalWhileConnectedIsReportedAsADisconnectionAndLaterEmitsAreKept)
{
    SocketIoSocket *socket = client.socket(namespaceUrl("faults"), quickOptions());
    Recorder recorder(socket);
    socket->connectToNamespace();
    ASSERT_TRUE(waitUntil([&] { return socket->isConnected(); }));
    // The first 4 marks an Engine.IO message and the second a Socket.IO CONNECT_ERROR, here for a
    // namespace that is already connected.
    command(socket, "raw", {{"frames", {R"(44/faults,{"message":"kicked","data":{"code":"GONE"}})"}}});
    ASSERT_TRUE(waitUntil([&] { return recorder.log.size() == 3; }));
    EXPECT_EQ(recorder.log, (std::vector<std::string>{"connect", "disconnect:io server disconnect", "connect_error:kicked"}));
    EXPECT_FALSE(socket->isConnected());
    EXPECT_EQ(recorder.errorData, Json({{"code", "GONE"}}));

    // True means the packet was accepted although the socket is disconnected; it is held for a
    // later connection.
    EXPECT_TRUE(socket->emitEvent(QStringLiteral("bounce"), Json::array({"kept"})));
    socket->connectToNamespace();
    ASSERT_TRUE(waitUntil([&] { return recorder.count("connect") == 2; }));
    EXPECT_EQ(recorder.count("connect"), 2);
}

TEST_F(SocketIoClientTest, MessagesBeyondTheSizeLimitsAreRefusedBothWays)
{
    SocketIoSocket *socket = client.socket(namespaceUrl("faults"), quickOptions());
    Recorder recorder(socket);
    socket->connectToNamespace();
    ASSERT_TRUE(waitUntil([&] { return socket->isConnected(); }));

    // Outgoing: more than the server's maxPayload (1 MB) would make it drop the connection.
    const std::string large(1'100'000, 'y');
    // The two kinds of emit report the refusal differently: this one through an exception from its
    // result, emitEvent through false.
    EXPECT_THROW(awaitResult(socket->emitWithAck(QStringLiteral("echo"), Json::array({large}), 2000ms)),
                 socketio::SocketIoEmitRefused);
    EXPECT_FALSE(socket->emitEvent(QStringLiteral("echo"), Json::array({large})));
    EXPECT_TRUE(socket->isConnected());

    // Incoming: a message over the limit ends the connection instead of being buffered whole.
    command(socket, "big", {{"bytes", 3'000'000}});
    // The second "connect" shows that the connection was ended and then restored by the normal
    // reconnection.
    ASSERT_TRUE(waitUntil([&] { return recorder.count("connect") == 2; }));
    EXPECT_EQ(recorder.count("event:big"), 0);
    command(socket, "big", {{"bytes", 1000}});
    ASSERT_TRUE(waitUntil([&] { return recorder.count("event:big") == 1; }));
}

// What a server announces in its OPEN does not steer the client's own limits: a tiny maxPayload
// and 1 ms heartbeats are floored (the connection comes up and stays up on the server's real,
// 200 ms pings), and a large maxPayload does not raise what the client reads in one message.
TEST_F(SocketIoClientTest, AnnouncedLimitsAreFlooredAndTheIncomingBoundIsTheClientsOwn)
{
    SocketIoSocket *control = client.socket(namespaceUrl("faults"), quickOptions());
    control->connectToNamespace();
    ASSERT_TRUE(waitUntil([&] { return control->isConnected(); }));
    SocketIoOptions options = quickOptions();
    options.forceNew = true;

    // "heartbeat" sets what the server really does, "announce" what its OPEN claims, so the two
    // can contradict each other.
    command(control, "heartbeat", {{"pingInterval", 200}, {"pingTimeout", 1500}});
    command(control, "announce", {{"pingInterval", 1}, {"pingTimeout", 1}, {"maxPayload", 1}});
    SocketIoSocket *tiny = client.socket(namespaceUrl("faults"), options);
    Recorder tinyLog(tiny);
    tiny->connectToNamespace();
    EXPECT_TRUE(waitUntil([&] { return tiny->isConnected(); })) << "its CONNECT went out";
    command(control, "heartbeat", {});
    // The announced values would add up to a watchdog of 2 ms. The wait of 2.5 s also exceeds the
    // real 200 + 1500 ms.
    EXPECT_FALSE(waitUntil([&] { return !tiny->isConnected(); }, 2500)) << "no ping time-out after 2 ms";
    EXPECT_EQ(tinyLog.log, std::vector<std::string>{"connect"});
    EXPECT_EQ(awaitResult(tiny->emitWithAck(QStringLiteral("echo"), Json::array({std::string(2000, 'z')}), 2000ms)),
              Json::array({std::string(2000, 'z')}))
        << "what the server really accepts still goes out";
    client.dispose(tiny);

    // 64 << 20 is 64 MiB. The 2,000,000 bytes sent below stay far under that, so only the client's
    // own bound can end the connection.
    command(control, "announce", {{"maxPayload", 64 << 20}});
    SocketIoSocket *large = client.socket(namespaceUrl("faults"), options);
    Recorder largeLog(large);
    large->connectToNamespace();
    ASSERT_TRUE(waitUntil([&] { return large->isConnected(); }));
    command(control, "announce", {});
    command(large, "big", {{"bytes", 2'000'000}});
    ASSERT_TRUE(waitUntil([&] { return largeLog.count("connect") == 2; }));
    EXPECT_EQ(largeLog.count("event:big"), 0) << "a message over 1 MiB ends the connection";
    command(large, "big", {{"bytes", 900'000}});
    EXPECT_TRUE(waitUntil([&] { return largeLog.count("event:big") == 1; }));
}

// A CONNECT the announced limit keeps from going out is a connect error, and the connection is
// tried again, instead of the socket waiting for ever for an answer.
TEST_F(SocketIoClientTest, ACONNECTThatCannotBeSentIsAConnectErrorAndReconnectionApplies)
{
    SocketIoSocket *control = client.socket(namespaceUrl("faults"), quickOptions());
    control->connectToNamespace();
    ASSERT_TRUE(waitUntil([&] { return control->isConnected(); }));
    command(control, "announce", {{"maxPayload", 1}});
    // 100,000 characters exceed even the floor that replaces the announced 1, whereas the 2,000
    // characters of the previous test fit under it.
    SocketIoOptions options = quickOptions({{"pad", std::string(100'000, 'p')}});
    options.forceNew = true;
    SocketIoSocket *socket = client.socket(namespaceUrl("faults"), options);
    Recorder recorder(socket);
    socket->connectToNamespace();
    // Kept in a variable so that the announcement is put back before the assertion, which would
    // leave the test on failure.
    const bool retried = waitUntil([&] { return recorder.count("connect_error:connect not sent") >= 2; });
    command(control, "announce", {});
    ASSERT_TRUE(retried);
    // Only the beginning is compared, because attempts go on while the test waits and the length
    // of the log is not fixed.
    EXPECT_EQ(std::vector<std::string>(recorder.log.begin(), recorder.log.begin() + 3),
              (std::vector<std::string>{"connect_error:connect not sent", "reconnect_attempt:1",
                                        "connect_error:connect not sent"}));
    EXPECT_FALSE(socket->isConnected());
}

// The attachments of one binary packet count together against the incoming bound: each frame
// of this packet is small, all eight are not.
TEST_F(SocketIoClientTest, ABinaryPacketWhoseAttachmentsExceedTheBoundClosesTheTransport)
{
    SocketIoSocket *socket = client.socket(namespaceUrl("faults"), quickOptions());
    Recorder recorder(socket);
    socket->connectToNamespace();
    ASSERT_TRUE(waitUntil([&] { return socket->isConnected(); }));
    // 8 × 200,000 is 1,600,000 bytes, above the 1 MiB bound of 1,048,576, while a single frame
    // stays well below it.
    command(socket, "flood", {{"count", 8}, {"bytes", 200'000}});
    ASSERT_TRUE(waitUntil([&] { return recorder.count("connect") == 2; }));
    EXPECT_EQ(recorder.count("event:flood"), 0);
    EXPECT_EQ(recorder.count("disconnect:parse error"), 1);

    // 3 × 1000 bytes pass, which shows that the new connection works and does not carry on the sum
    // of the refused packet.
    command(socket, "flood", {{"count", 3}, {"bytes", 1000}});
    ASSERT_TRUE(waitUntil([&] { return recorder.count("event:flood") == 1; }));
    ASSERT_EQ(recorder.events.back().size(), 3u);
    EXPECT_EQ(recorder.events.back()[2], Json::binary(std::vector<std::uint8_t>(1000, 0x5a)));
}

// connectToNamespace is not called, so nothing leaves the buffer while it is being filled.
TEST_F(SocketIoClientTest, TheSendBufferWhileDisconnectedIsBounded)
{
    QUrl nowhere = namespaceUrl("echo");
    nowhere.setPort(1);
    SocketIoOptions options = quickOptions();
    options.reconnection = false;
    SocketIoSocket *socket = client.socket(nowhere, options);
    // Fills the buffer exactly to its limit, and each of these emits must be accepted; the next
    // one is the first to be refused.
    for (std::size_t i = 0; i < SocketIoSocket::maxBufferedPackets; ++i) {
        ASSERT_TRUE(socket->emitEvent(QStringLiteral("bounce"), Json::array({i})));
    }
    EXPECT_FALSE(socket->emitEvent(QStringLiteral("bounce"), Json::array({"one too many"})));
    // Emits with acknowledgement fall under the same bound and fail as refused instead of waiting
    // for their time-out.
    EXPECT_THROW(awaitResult(socket->emitWithAck(QStringLiteral("echo"), Json::array({1}), 2000ms)),
                 socketio::SocketIoEmitRefused);
}

namespace {

// Takes the counter by value, so the coroutine frame shares ownership and the count stays alive
// while the task runs.
QCoro::Task<Json> nextAuth(std::shared_ptr<int> reads)
{
    // Raised before use, so the first read gives "token-1" and the second "token-2".
    ++*reads;
    co_return Json{{"token", "token-" + std::to_string(*reads)}};
}

} // namespace

TEST_F(SocketIoClientTest, EveryConnectionAttemptReadsTheAuthPayloadAfresh)
{
    // The fixed payload must lose to authSource: "stale" appearing in a handshake would fail the
    // comparison at the end.
    SocketIoOptions options = quickOptions({{"token", "stale"}});
    auto reads = std::make_shared<int>(0);
    options.authSource = [reads] { return nextAuth(reads); };
    SocketIoSocket *socket = client.socket(namespaceUrl("echo"), options);
    Recorder recorder(socket);
    socket->connectToNamespace();
    ASSERT_TRUE(waitUntil([&] { return socket->isConnected(); }));
    service->dropSockets(QStringLiteral("echo"), QStringLiteral("transport"));
    ASSERT_TRUE(waitUntil([&] { return recorder.count("connect") == 2; }));

    std::vector<std::string> tokens;
    for (const auto &entry : service->requests()) {
        if (entry.value("kind", "") == "socket.connect") {
            tokens.push_back(entry["auth"].value("token", ""));
        }
    }
    // Exactly two handshakes with consecutive numbers: the source was read once for each
    // connection, and its earlier result was not used again.
    EXPECT_EQ(tokens, (std::vector<std::string>{"token-1", "token-2"}));
}

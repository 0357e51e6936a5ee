// The agent process against the test agent: its launch record and greeting, one launch for every
// start, the failures kept from the first, and a close that shuts it down or kills it, leaving no
// process, thread or handle.

#include "core/screen_share_agent/windows_screen_share_agent.h"

#include "core/screen_share_agent/agent_test_fixture.h"
#include "shared/json/json_parse.h"

#include <QFileInfo>
#include <QRegularExpression>

using vantrel::test::awaitResult;
using vantrel::test::waitUntil;

namespace {

// Shared between the test and the spawned coroutine, so the coroutine can still write its result
// if the test has let go of it.
struct Started {
    bool done = false;
    std::string code;
    // Filled only from an agent failure that carries an exit code, so a successful start leaves it
    // empty.
    std::optional<std::int64_t> exitCode;
};

class ScreenShareAgentTest : public agent_test::AgentProcessTest {
protected:
    std::shared_ptr<Started> start(const QString &deviceId = QStringLiteral("device-1"),
                                   std::optional<QString> stateFolder = std::nullopt)
    {
        // An empty QString is still a value and is passed on as it is; only std::nullopt selects
        // the default folder. The test of a missing state folder relies on this.
        const QString stateDir = stateFolder.value_or(_stateRoot.filePath(QStringLiteral("screen-share/device-1")));
        auto started = std::make_shared<Started>();
        async::spawn([](std::shared_ptr<WindowsScreenShareAgent> agent, QString deviceId, QString stateDir,
                        std::shared_ptr<Started> started) -> QCoro::Task<void> {
            auto outcome = co_await async::attempt(agent->start(deviceId, stateDir));
            // Nothing suspends between this line and the end of the coroutine, so a test that
            // polls `done` finds the code and exit code filled in too.
            started->done = true;
            try {
                outcome.rethrowIfFailed();
            } catch (const ScreenShareAgentException &failure) {
                started->code = failure.code();
                started->exitCode = failure.exitCode();
            } catch (...) {
                // Other exceptions get a text that matches no code, so they fail the test's
                // comparison instead of escaping from the spawned task.
                started->code = "not an agent failure";
            }
        }(_agent, deviceId, stateDir, started));
        // Returned without waiting. A start that is refused at once already has its code here,
        // which is why some tests read start()->code directly; the others wait for `done`.
        return started;
    }

    // Waits for the request to end and gives its failure code, or "answered" when it succeeded.
    std::string requestCode(const char *method)
    {
        try {
            awaitResult(_agent->request(QString::fromLatin1(method), Json::object()));
        } catch (const ScreenShareAgentException &failure) {
            return failure.code();
        }
        return "answered";
    }

    // Built after the base fixture's members, so the thread and descriptor counts are taken before
    // the agent exists. The empty arguments leave the client folder and the pipe timings at their
    // defaults.
    std::shared_ptr<WindowsScreenShareAgent> _agent = createAgent({_scheduler, {}, {}});
};

TEST_F(ScreenShareAgentTest, LaunchesOnceWithItsRecordGreetsAndShutsDownOnce)
{
    const QString stateDir = _stateRoot.filePath(QStringLiteral("screen-share/device-1"));
    auto first = start(QStringLiteral("device-1"), stateDir);
    auto second = start(QStringLiteral("device-2"), QStringLiteral("elsewhere")); // joins the first
    ASSERT_TRUE(waitUntil([&] { return first->done && second->done; }));
    EXPECT_EQ(first->code, "");
    EXPECT_EQ(second->code, "");
    // The second start named another device and folder, yet it succeeded without a second process.
    // The record below must carry the first start's values.
    ASSERT_EQ(_control.agents().size(), 1u);
    test_agent::TestAgent &agent = _control.agent();

    // The whole of standard input is one object, keys in order, no trailing line end.
    const QByteArray text = agent.launchRecord();
    EXPECT_FALSE(text.endsWith('\n'));
    const Json record = parseJson(text.toStdString());
    // The keys are compared in the order they are iterated, which works because Json keeps
    // insertion order; a sorted object would begin with deviceId.
    std::vector<std::string> keys;
    for (auto it = record.begin(); it != record.end(); ++it) {
        keys.push_back(it.key());
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"protocolVersion", "deviceId", "pipeName", "launchNonce", "stateDir"}));
    EXPECT_EQ(record.at("protocolVersion"), 1);
    EXPECT_EQ(record.at("deviceId"), "device-1");
    // The 48 hex digits stand for 24 bytes.
    EXPECT_TRUE(QRegularExpression(QStringLiteral(R"(^\\\\\.\\pipe\\Vantrel\.ScreenShare\.[0-9a-f]{48}$)"))
                    .match(QString::fromStdString(record.at("pipeName").get<std::string>()))
                    .hasMatch())
        << record.at("pipeName");
    const QByteArray nonce = QByteArray::fromStdString(record.at("launchNonce").get<std::string>());
    // Base64 turns 32 bytes into 11 groups of 4 characters, hence 44 with padding. The strict
    // decoding below gives an empty array on a bad character, so such a nonce fails the size
    // check.
    EXPECT_EQ(nonce.size(), 44);
    EXPECT_EQ(QByteArray::fromBase64(nonce, QByteArray::AbortOnBase64DecodingErrors).size(), 32);
    EXPECT_EQ(QString::fromStdString(record.at("stateDir").get<std::string>()), QFileInfo(stateDir).absoluteFilePath());

    // The greeting must repeat the nonce from standard input, which ties the client on the pipe to
    // this launch.
    const Json hello = _control.waitForRequest("hello");
    EXPECT_EQ(hello.at("params"), (Json{{"protocolVersion", 1}, {"deviceId", "device-1"},
                                        {"launchNonce", record.at("launchNonce")}}));

    // Requests and events pass through.
    _control.on("agent.status", [](test_agent::TestAgent &agent, const Json &request) {
        agent.reply(request, parseJson(R"({"sessions": [{"shareId": "s", "generation": 1, "sourceReady": true}]})"));
    });
    std::vector<Json> events;
    auto listening = _agent->listen([&](const Json &event) { events.push_back(event); });
    const Json status = awaitResult(_agent->request(QStringLiteral("agent.status"), Json::object()));
    EXPECT_EQ(status.at("sessions").at(0).at("generation"), 1);
    agent.event("mesh.state", parseJson(R"({"meshGeneration": 1, "state": "stopped"})"));
    // The event crosses the pipe and the worker thread, so it arrives some time after the agent
    // sent it.
    ASSERT_TRUE(waitUntil([&] { return !events.empty(); }));
    EXPECT_EQ(events[0].at("event"), "mesh.state");

    // Two closes share one shutdown; the agent's own exit during close is no failure.
    auto closing = async::SharedFuture<void>::fromTask(_agent->close());
    awaitResult(_agent->close());
    // Only the second close was awaited, so the first being ready as well shows that they ended
    // together.
    EXPECT_TRUE(closing.isReady() && !closing.hasFailed());
    EXPECT_EQ(_control.requests("agent.shutdown").size(), 1u);
    EXPECT_FALSE(_agent->failure().has_value());
    auto after = start();
    // No wait is needed, because a start after close is refused before it launches anything.
    EXPECT_EQ(after->code, "agent_closed");
    EXPECT_EQ(_control.agents().size(), 1u);
    expectNothingLeft();
}

TEST_F(ScreenShareAgentTest, StartsNothingWithoutADeviceAStateFolderOrTheProgram)
{
    EXPECT_EQ(requestCode("agent.status"), "agent_not_started");
    EXPECT_EQ(start(QString(), QStringLiteral("state"))->code, "native_agent_unavailable");
    // A fresh agent is needed because the first failure is kept: the old one would give the same
    // code again whatever its state folder was. After the swap the old agent lives on in `noState`
    // until the test ends.
    auto noState = createAgent({_scheduler, {}, {}});
    std::swap(_agent, noState);
    EXPECT_EQ(start(QStringLiteral("device-1"), QString())->code, "native_agent_unavailable");
    QTemporaryDir emptyClient;
    // The program is looked for in this empty folder, so it is the program that is missing and not
    // an argument.
    _agent = createAgent({_scheduler, emptyClient.path(), {}});
    EXPECT_EQ(start()->code, "native_agent_not_bundled");
    // Gives a process launched by mistake time to show up before the list is checked.
    waitUntil([] { return false; }, 100);
    EXPECT_TRUE(_control.agents().empty());
    expectNothingLeft();
}

// Each row is the agent failing its greeting one way; start fails with the row's code, every later
// request with the same, and the process is gone.
struct GreetingFault {
    const char *name;
    // Takes the place of the test agent's own answer to "hello".
    std::function<void(test_agent::TestAgent &, const Json &hello)> act;
    const char *code;
    // How far the virtual clock must move before the failure may come; zero means that the agent's
    // act alone brings it on.
    async::Millis advance{0};
    // Compared even when empty, so a row without an exit code also checks that the failure carries
    // none.
    std::optional<std::int64_t> exitCode;
};

void PrintTo(const GreetingFault &row, std::ostream *out)
{
    *out << row.name;
}

class ScreenShareAgentGreetingTest : public ScreenShareAgentTest,
                                     public ::testing::WithParamInterface<GreetingFault> {};

TEST_P(ScreenShareAgentGreetingTest, FailsTheStartAndIsKept)
{
    const GreetingFault &row = GetParam();
    // Registered before the start, so the greeting cannot be answered in the normal way first.
    _control.on("hello", row.act);
    auto started = start();
    // Once the greeting has arrived, the launch and the connect are over, so moving the clock
    // below acts on the wait for an answer.
    ASSERT_FALSE(_control.waitForRequest("hello").is_null());
    if (row.advance.count() > 0) {
        // In the timed rows the start must still be pending after some real time; only the advance
        // may end it.
        waitUntil([&] { return started->done; }, 300);
        EXPECT_FALSE(started->done) << "ended before its time: " << started->code;
        _scheduler->advance(row.advance);
    }
    ASSERT_TRUE(waitUntil([&] { return started->done; }));
    EXPECT_EQ(started->code, row.code);
    EXPECT_EQ(started->exitCode, row.exitCode);
    // The request and the second start must both repeat the first failure, not report one of their
    // own or launch again.
    EXPECT_EQ(requestCode("agent.status"), row.code);
    EXPECT_EQ(start()->code, row.code);
    awaitResult(_agent->close());
    expectNothingLeft();
}

// A frame is a length of four bytes, lowest first, and then its text. The bad one announces 5
// bytes and sends the 5 of an unfinished object, 9 in all. That size is passed explicitly because
// the zero bytes in the prefix would otherwise end the string.
INSTANTIATE_TEST_SUITE_P(
    Hello, ScreenShareAgentGreetingTest,
    ::testing::Values(
        GreetingFault{"ExitsWithThree", [](auto &agent, auto &) { agent.exit(3); }, "agent_process_exit", {}, 3},
        GreetingFault{"NeverAnswers", [](auto &, auto &) {}, "agent_timeout", async::Millis(3000)},
        GreetingFault{"FrameOfLengthZero", [](auto &agent, auto &) { agent.raw(QByteArray(4, '\0')); },
                      "agent_frame_size"},
        GreetingFault{"FrameThatIsNoJson",
                      [](auto &agent, auto &) { agent.raw(QByteArray("\x05\x00\x00\x00{\"x\":", 9)); },
                      "agent_invalid_frame"},
        GreetingFault{"ClosesItsPipeAndStays", [](auto &agent, auto &) { agent.closePipe(); }, "agent_pipe_read_result_109",
                      async::Millis(1000)}),
    [](const ::testing::TestParamInfo<GreetingFault> &info) { return info.param.name; });

TEST_F(ScreenShareAgentTest, AnAgentThatNeverMakesItsPipeFailsTheStart)
{
    // The open deadline belongs to the pipe worker and runs in real time, so 300 ms keep the test
    // short and the virtual clock is not moved.
    _agent = createAgent({_scheduler, {}, PipeWorkerTimings{.openDeadline = std::chrono::milliseconds(300)}});
    // The process starts but offers no pipe, so the failure comes from the worker's polling and
    // not from the launch.
    _control.setListenOnLaunch(false);
    auto started = start();
    ASSERT_TRUE(waitUntil([&] { return started->done; }));
    EXPECT_EQ(started->code, "agent_pipe_timeout");
    awaitResult(_agent->close());
    expectNothingLeft();
}

TEST_F(ScreenShareAgentTest, ACrashFailsWhatWaitsAndEveryLaterRequest)
{
    // The request is kept without an answer, so it is still waiting when the agent exits.
    _control.hold("peer.open");
    auto started = start();
    ASSERT_TRUE(waitUntil([&] { return started->done; }));
    ASSERT_EQ(started->code, "");
    std::string code;
    std::optional<std::int64_t> exitCode;
    async::spawn([](std::shared_ptr<WindowsScreenShareAgent> agent, std::string &code,
                    std::optional<std::int64_t> &exitCode) -> QCoro::Task<void> {
        auto answer = co_await async::attempt(agent->request(QStringLiteral("peer.open"), Json::object()));
        try {
            answer.rethrowIfFailed();
        } catch (const ScreenShareAgentException &failure) {
            code = failure.code();
            exitCode = failure.exitCode();
        }
    }(_agent, code, exitCode));
    // The exit must come after the request has reached the agent; otherwise the request might be
    // refused by a failed agent and not be interrupted while it waits.
    _control.waitForRequest("peer.open");
    _control.agent().exit(9);
    ASSERT_TRUE(waitUntil([&] { return !code.empty(); }));
    EXPECT_EQ(code, "agent_process_exit");
    EXPECT_EQ(exitCode, 9);
    // Another method, sent after the exit, gets the same kept code.
    EXPECT_EQ(requestCode("session.close"), "agent_process_exit");
    awaitResult(_agent->close());
    EXPECT_TRUE(_control.requests("agent.shutdown").empty()) << "nothing is sent to a failed agent";
    expectNothingLeft();
}

TEST_F(ScreenShareAgentTest, AnAgentThatDoesNotAnswerItsShutdownIsKilled)
{
    // The agent receives the shutdown request but neither answers it nor exits, so the close has
    // to run into its time limit.
    _control.hold("agent.shutdown");
    auto started = start();
    ASSERT_TRUE(waitUntil([&] { return started->done; }));
    bool closed = false;
    async::spawn([](std::shared_ptr<WindowsScreenShareAgent> agent, bool &closed) -> QCoro::Task<void> {
        co_await agent->close();
        closed = true;
    }(_agent, closed));
    ASSERT_FALSE(_control.waitForRequest("agent.shutdown").is_null());
    // Real time alone must change nothing, because the close measures its patience on the virtual
    // scheduler.
    waitUntil([] { return false; }, 100);
    EXPECT_FALSE(closed);
    EXPECT_FALSE(_control.agent().ended());
    // This advance uses up the time allowed for the shutdown; the close then ends without an
    // answer, and the process must disappear although it never exited by itself.
    _scheduler->advance(async::Millis(1000));
    ASSERT_TRUE(waitUntil([&] { return closed; }));
    EXPECT_TRUE(waitUntil([&] { return _control.agent().gone(); }));
    expectNothingLeft();
}

} // namespace

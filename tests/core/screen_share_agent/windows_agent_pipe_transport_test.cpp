// The pipe worker and its UI-side transport on a real worker thread, over this host's stand-in
// kernel and the screen pipe library built for it: the pipe polled until it exists, frames both
// ways, the worker's limits and failure codes, and close releasing the thread, the handles and the
// buffers. The UI side's own waits are on a virtual scheduler that these tests never advance, so
// only the worker's outcome can end a connect.

#include "core/screen_share_agent/screen_share_agent_exception.h"
#include "core/screen_share_agent/windows_agent_pipe_transport.h"

#include "base/async/virtual_scheduler.h"
#include "core/screen_share_agent/pipe_test_support.h"
#include "platform/screen_pipe/screen_pipe_kernel.h"
#include "support/async_wait.h"

#include <QCoreApplication>
#include <QLibrary>
#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <functional>

using vantrel::test::awaitResult;
using vantrel::test::waitUntil;

namespace {

// The 64 random bits become 16 hex digits padded with zeros, so 255 ends the name in
// 00000000000000ff. A fresh name keeps one test from meeting another's pipe.
QString uniquePipeName()
{
    return QStringLiteral("\\\\.\\pipe\\Vantrel.ScreenShare.test%1")
        .arg(QRandomGenerator::global()->generate64(), 16, 16, QLatin1Char('0'));
}

QString standInLibrary()
{
    return QCoreApplication::applicationDirPath() + QLatin1Char('/') + screen_pipe_kernel::screenPipeLibraryFileName();
}

QString scriptedLibrary()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/libscripted_screen_pipe.so");
}

void script(const char *words)
{
    // QLibrary's destructor does not unload the library, so the values set here are still there
    // when the worker loads the same file.
    QLibrary library(scriptedLibrary());
    auto set = reinterpret_cast<void (*)(const char *)>(library.resolve("vantrelScriptedPipe"));
    ASSERT_NE(set, nullptr) << library.errorString().toStdString();
    set(words);
}

// Only ScreenShareAgentException is turned into a code; other exceptions pass through to the test.
// The text for a call that returns normally equals none of the expected codes, so the comparison
// then fails.
std::string codeOf(const std::function<void()> &call)
{
    try {
        call();
    } catch (const ScreenShareAgentException &failure) {
        return failure.code();
    }
    return "no failure";
}

class PipeTransportTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Counted before the test makes its transport or listens, so whatever those add has to be
        // gone again in TearDown.
        _threads = pipe_test::threadCount();
        _descriptors = pipe_test::descriptorCount();
    }
    // Nothing the connection made outlives it: the worker thread, the pipe and event handles,
    // the descriptors.
    void TearDown() override
    {
        // The test body's own copies of the pointer have ended by now, so this drops the fixture's
        // reference, and the server's sockets follow before anything is counted.
        _transport.reset();
        _server.close();
        // A thread leaves /proc/self/task some time after it was told to stop, so the count is
        // polled rather than read once.
        EXPECT_TRUE(waitUntil([&] { return pipe_test::threadCount() == _threads; }, 10000))
            << pipe_test::threadCount() << " threads, " << _threads << " before";
        EXPECT_EQ(win32_standin::openHandles(), 0u);
        EXPECT_TRUE(waitUntil([&] { return pipe_test::descriptorCount() == _descriptors; }, 10000))
            << pipe_test::descriptorCount() << " descriptors, " << _descriptors << " before";
    }

    // The transport is kept in the fixture as well as returned, so that connect() can use it and
    // TearDown can let it go. Listening starts before any connect, so the first bytes and an early
    // error are both recorded.
    std::shared_ptr<WindowsAgentPipeTransport> makeTransport(QString library = standInLibrary(),
                                                             PipeWorkerTimings timings = {})
    {
        _transport = WindowsAgentPipeTransport::create({_scheduler, std::move(library), timings});
        // The callbacks write into the fixture through `this`. `_error` stays empty when the
        // connection ends cleanly, while `_done` is expected after a failure as well as after a
        // close.
        _transport->listen({[this](const QByteArray &bytes) {
                                _received += bytes;
                                _largestPiece = std::max(_largestPiece, bytes.size());
                            },
                            [this](std::exception_ptr error) { _error = screenShareAgentCodeOf(error); },
                            [this] { _done = true; }});
        return _transport;
    }

    // Connects, accepting the client once it arrives.
    void connect(const QString &name)
    {
        auto transport = _transport;
        bool connected = false;
        std::string failure;
        // The lambda takes parameters instead of captures because the coroutine's frame keeps its
        // own copies of the transport and name, while captures would vanish with the temporary
        // lambda once it suspends. The two references point at the locals that the waits below
        // poll.
        async::spawn([](std::shared_ptr<WindowsAgentPipeTransport> transport, QString name, bool &connected,
                        std::string &failure) -> QCoro::Task<void> {
            auto outcome = co_await async::attempt(transport->connect(name));
            failure = screenShareAgentCodeOf(outcome.error());
            connected = outcome.succeeded();
        }(transport, name, connected, failure));
        // The server socket never blocks, so accept is tried again on each poll. The connect's own
        // outcome ends the wait too, so a refused connect shows its code instead of a timeout.
        ASSERT_TRUE(waitUntil([&] { return _server.accept() || connected || !failure.empty(); }));
        // The server can accept before the worker's success has reached the coroutine, so the
        // outcome needs a wait of its own.
        ASSERT_TRUE(waitUntil([&] { return connected || !failure.empty(); })) << "connect never ended";
        ASSERT_TRUE(connected) << failure;
    }

    std::shared_ptr<async::VirtualScheduler> _scheduler = std::make_shared<async::VirtualScheduler>();
    std::shared_ptr<WindowsAgentPipeTransport> _transport;
    pipe_test::TestPipeServer _server;
    QByteArray _received;
    // The size of the biggest single delivery, which shows how the worker cuts its reads;
    // `_received` alone would hide that.
    qsizetype _largestPiece = 0;
    std::string _error;
    bool _done = false;
    int _threads = 0;
    int _descriptors = 0;
};

TEST_F(PipeTransportTest, PollsForAPipeThatAppearsLaterAndMovesWholeFramesBothWays)
{
    const QString name = uniquePipeName();
    auto transport = makeTransport();
    bool connected = false;
    async::spawn([](std::shared_ptr<WindowsAgentPipeTransport> transport, QString name,
                    bool &connected) -> QCoro::Task<void> {
        co_await transport->connect(name);
        connected = true;
    }(transport, name, connected));
    // The worker finds no pipe for a while and keeps polling.
    waitUntil([] { return false; }, 300);
    // No pipe of this name exists yet, so a finished connect here would mean it did not wait for
    // one.
    ASSERT_FALSE(connected);
    ASSERT_TRUE(_server.listen(name));
    ASSERT_TRUE(waitUntil([&] { return _server.accept(); }));
    ASSERT_TRUE(waitUntil([&] { return connected; }));

    // A whole frame (prefix and 65,536 bytes) is one chunk, and arrives intact.
    QByteArray frame(65540, '\0');
    for (qsizetype i = 0; i < frame.size(); ++i) {
        // Byte 0 is 3, byte 1 is 10, and the pattern repeats only after 256 bytes because 7 is
        // odd. Bytes that are lost or shifted by less than that therefore show in the comparison.
        frame[i] = static_cast<char>(i * 7 + 3);
    }
    transport->send(frame);
    // Sent without waiting for the frame, so the two chunks must also keep their order.
    transport->send(QByteArray("tail"));
    QByteArray atServer;
    // A stream socket hands over whatever has arrived, so the pieces are added up until all 65,544
    // bytes are there.
    ASSERT_TRUE(waitUntil([&] {
        atServer += _server.readAvailable();
        return atServer.size() >= frame.size() + 4;
    }));
    EXPECT_EQ(atServer, frame + QByteArray("tail"));

    // What the agent writes comes back in order, in pieces of at most 8,192 bytes.
    const QByteArray reply = frame.left(20000);
    _server.write(reply);
    // At no more than 8,192 bytes a piece, 20,000 bytes need at least three deliveries, so this
    // waits for the sum and not for a first callback.
    ASSERT_TRUE(waitUntil([&] { return _received.size() >= reply.size(); }));
    EXPECT_EQ(_received, reply);
    EXPECT_LE(_largestPiece, 8192);

    // Closing while a read is pending cancels it and ends `incoming` without an error.
    awaitResult(transport->close());
    EXPECT_TRUE(_done);
    EXPECT_EQ(_error, "");
    // After the close, send throws to its caller directly; there is no connection left to report
    // the failure through `incoming`.
    EXPECT_EQ(codeOf([&] { transport->send(QByteArray("late")); }), "agent_pipe_closed");
    bool ended = false;
    ASSERT_TRUE(waitUntil([&] {
        _server.readAvailable(&ended);
        return ended;
    }));
}

TEST_F(PipeTransportTest, ABusyPipeIsPolledUntilAnInstanceIsFree)
{
    const QString name = uniquePipeName();
    ASSERT_TRUE(_server.listen(name, 0));
    pipe_test::TestPipeServer squatter; // a waiting client fills the pipe's one free instance
    // This plain socket connects but is not accepted yet, so it takes the only waiting place that
    // a backlog of 0 leaves.
    const int queued = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    {
        const std::string socketName = win32_standin::pipeSocketName(name.toStdString());
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, socketName.data(), socketName.size());
        // The length is worked out as in TestPipeServer::listen, so that both sides name the same
        // socket.
        ASSERT_EQ(::connect(queued, reinterpret_cast<const sockaddr *>(&address),
                            static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + socketName.size())),
                  0);
    }
    auto transport = makeTransport();
    bool connected = false;
    async::spawn([](std::shared_ptr<WindowsAgentPipeTransport> transport, QString name,
                    bool &connected) -> QCoro::Task<void> {
        co_await transport->connect(name);
        connected = true;
    }(transport, name, connected));
    waitUntil([] { return false; }, 200);
    // The pipe exists but is full, and the connect must treat that as a reason to go on polling
    // and not as a failure.
    EXPECT_FALSE(connected);
    ASSERT_TRUE(_server.accept()); // the squatter's turn frees the instance
    ::close(queued);
    // This accept takes the next client and closes the server's end of the squatter's connection,
    // since TestPipeServer holds one client at a time.
    ASSERT_TRUE(waitUntil([&] { return connected || _server.accept(); }));
    ASSERT_TRUE(waitUntil([&] {
        _server.accept();
        return connected;
    }));
    awaitResult(transport->close());
}

// Each row ends the connection with one of the worker's codes, given to a waiting connect or, once
// connected, as the error of `incoming`, after which the transport is closed.
struct WorkerFailure {
    // Also the test's name suffix, so it must be unique and made of letters, digits or
    // underscores, as GoogleTest requires.
    const char *name;
    const char *script; // for the scripted library; null for the stand-in library itself
    // When false, the connect itself must throw the code and `act` is not called, so it may be
    // left empty.
    bool connects;
    // Runs on the test thread once the pipe is connected, and provokes the failure from either
    // end.
    std::function<void(std::shared_ptr<WindowsAgentPipeTransport>, pipe_test::TestPipeServer &)> act;
    const char *code;
    // These deadlines run in real time, as the virtual scheduler stands still, so the timeout rows
    // shorten the one they are about.
    PipeWorkerTimings timings = {};
};

// Building on the transport fixture means each row also goes through its check for leftover
// threads, handles and descriptors.
class PipeWorkerFailureTest : public PipeTransportTest, public ::testing::WithParamInterface<WorkerFailure> {};

TEST_P(PipeWorkerFailureTest, EndsTheConnectionWithItsCode)
{
    const WorkerFailure &row = GetParam();
    const QString name = uniquePipeName();
    // The script has to be in place before the connect, because the worker asks the library for
    // its ABI and opens the pipe through it.
    if (row.script != nullptr) {
        script(row.script);
    }
    auto transport = makeTransport(row.script != nullptr ? scriptedLibrary() : standInLibrary(), row.timings);
    if (!row.connects) {
        // The timeout row needs the pipe to be absent. The other rows listen, so that a missing
        // pipe cannot be what ends their connect.
        if (std::string(row.code) != "agent_pipe_timeout") {
            ASSERT_TRUE(_server.listen(name));
        }
        std::string failure;
        try {
            awaitResult(transport->connect(name));
        } catch (const ScreenShareAgentException &error) {
            failure = error.code();
        }
        EXPECT_EQ(failure, row.code);
    } else {
        ASSERT_TRUE(_server.listen(name));
        connect(name);
        row.act(transport, _server);
        // Waiting for `_done` and not for an error means a connection that ends cleanly by mistake
        // is reported as a wrong code.
        ASSERT_TRUE(waitUntil([&] { return _done; }, 10000)) << "the connection did not end";
        EXPECT_EQ(_error, row.code);
    }
    // The test has not called close; the transport must get here by itself after the failure.
    EXPECT_TRUE(waitUntil([&] { return transport->isClosed(); }));
    if (row.script != nullptr) {
        // The library stays loaded for the whole process, so without this the script would reach
        // later tests that use it.
        script("");
    }
}

void PrintTo(const WorkerFailure &row, std::ostream *out)
{
    *out << row.name;
}

QByteArray chunk(qsizetype size)
{
    return QByteArray(size, 'x');
}

// A number at the end of a code is the Win32 error behind it: 5 is ERROR_ACCESS_DENIED and 109 is
// ERROR_BROKEN_PIPE. A chunk of 65,541 bytes is one more than the 65,540 of a whole frame with its
// prefix.
INSTANTIATE_TEST_SUITE_P(
    Codes, PipeWorkerFailureTest,
    ::testing::Values(
        WorkerFailure{"NoPipeWithinTheOpenDeadline", nullptr, false, {}, "agent_pipe_timeout",
                      PipeWorkerTimings{.openDeadline = std::chrono::milliseconds(300)}},
        WorkerFailure{"LibraryOfAnotherAbi", "abi=2", false, {}, "agent_pipe_library_unavailable"},
        WorkerFailure{"OpenRefusedOtherwise", "open-error=5", false, {}, "agent_pipe_access_5"},
        WorkerFailure{"ChunkLongerThanAFrame", nullptr, true,
                      [](auto transport, auto &) { transport->send(chunk(65541)); }, "agent_write_limit"},
        WorkerFailure{"SixtyFifthQueuedChunk", nullptr, true,
                      [](auto transport, auto &) {
                          // The server reads nothing here, so chunks leave the queue only while
                          // the socket has room. With the limit of 64 in the row's name, up to 15
                          // of the 80 may leave and the limit is still passed.
                          for (int i = 0; i < 80; ++i) {
                              transport->send(chunk(65540));
                          }
                      },
                      "agent_write_limit"},
        WorkerFailure{"WriteThatStaysPending", nullptr, true,
                      [](auto transport, auto &) {
                          // Eight chunks are 524,320 bytes that nobody reads, enough to leave a
                          // write pending, yet far too few to reach the queue limit, which would
                          // end the connection with the other code.
                          for (int i = 0; i < 8; ++i) {
                              transport->send(chunk(65540));
                          }
                      },
                      "agent_pipe_write_timeout", PipeWorkerTimings{.writeDeadline = std::chrono::milliseconds(200)}},
        WorkerFailure{"ReadOfZeroBytes", "read-zero", true, [](auto, auto &) {}, "agent_pipe_read_zero"},
        WorkerFailure{"WriteOfFewerBytes", "partial-write", true,
                      [](auto transport, auto &) { transport->send(chunk(100)); }, "agent_partial_write"},
        WorkerFailure{"AgentClosedItsEnd", nullptr, true, [](auto, auto &server) { server.closeClient(); },
                      "agent_pipe_read_109"}),
    [](const ::testing::TestParamInfo<WorkerFailure> &info) { return info.param.name; });

TEST_F(PipeTransportTest, AMissingLibraryFailsTheConnect)
{
    auto transport = makeTransport(QCoreApplication::applicationDirPath() + QStringLiteral("/missing_screen_pipe.so"));
    // No pipe of this name exists either, so getting the library's code and not the timeout shows
    // that loading comes before polling.
    EXPECT_EQ(codeOf([&] { awaitResult(transport->connect(uniquePipeName())); }), "agent_pipe_library_unavailable");
}

} // namespace

/*
 * Runs HttpTransport against real servers on the loopback interface while its time-outs run on a
 * virtual scheduler. The tests share one pattern: script an answer, start a request, pump the
 * event loop until something observable has happened, then check both the outcome the client got
 * and what the server recorded. Network traffic therefore takes real time, whereas a time-out
 * fires when a test advances the scheduler, and a test must first wait until the server has seen
 * the request before it does so. Most answers come from the scripted local service; raw peers take
 * over where the exact bytes, a stalled body or the pace of reading matters.
 */
#include "api_test_support.h"
#include "raw_http_peer.h"
#include "support/release_origin.h"

#include "core/network/http_transport.h"
#include "core/network/http_transport_error.h"

#include <QBuffer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <thread>

using namespace std::chrono_literals;
using apitest::json;

namespace {

// Gives a test its own scheduler and transport next to the scripted service. Tests that need other
// limits build a further transport on the same scheduler, so its pending timer count covers those
// as well.
class HttpTransportTest : public vantrel::test::LocalServiceTest {
protected:
    void SetUp() override
    {
        LocalServiceTest::SetUp();
        scheduler = std::make_shared<async::VirtualScheduler>();
        HttpClientOptions options;
        // The two limits differ so that a test can tell which one fired: advancing 11999 ms passes
        // the connect limit but not the receive limit.
        options.connectTimeout = 8000ms;
        options.receiveTimeout = 12000ms;
        // X-Default is there to be replaced by a request header in one test and to be carried
        // across a redirect in another.
        options.defaultHeaders = {{"Accept", "application/json"}, {"X-Default", "base"}};
        http = std::make_shared<HttpTransport>(scheduler, options);
    }

    // Sets the method and the address and leaves the rest at the HttpRequest defaults, so a test
    // shows just the settings it is about.
    HttpRequest request(const QByteArray &method, const QString &path) const
    {
        HttpRequest r;
        r.method = method;
        r.url = service().url(path);
        return r;
    }

    // Pumps until the future settles, then lets result() rethrow the stored error and returns its
    // failure. An exception of another type passes through to the test. If the request succeeded,
    // the helper records a test failure and returns an empty HttpFailure, so the caller's own
    // checks still run.
    static HttpFailure failureOf(const async::SharedFuture<HttpResponse> &future)
    {
        apitest::pumpUntil([&] { return future.isReady(); }, 20000);
        try {
            future.result();
        } catch (const HttpTransportError &error) {
            return error.failure();
        }
        // ADD_FAILURE is used because the ASSERT macros return without a value and cannot stand in
        // a function that returns one.
        ADD_FAILURE() << "expected an HttpTransportError";
        return {};
    }

    std::shared_ptr<async::VirtualScheduler> scheduler;
    std::shared_ptr<HttpTransport> http;
};

TEST_F(HttpTransportTest, SendsDefaultAndRequestHeadersAndDecodesTheBody)
{
    HttpRequest r = request("POST", QStringLiteral("/echo/one?x=1"));
    // X-Default is also among the transport's default headers, so this pair tests that the
    // request's value replaces the default one, while Accept still comes from the defaults.
    r.headers = {{"X-Default", "replaced"}, {"X-Extra", "yes"}};
    r.body = QByteArray(R"({"名字":"汀澜"})");
    r.contentType = "application/json";
    const HttpResponse response = apitest::await(http->send(r));

    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(apitest::toServiceJson(response.body)["data"]["body"], json({{"名字", "汀澜"}}));
    EXPECT_EQ(response.headerValues("X-REQUEST-ID").size(), 1);
    const json seen = service().requests(QStringLiteral("POST"), QStringLiteral("/echo/one"))[0];
    EXPECT_EQ(seen["headers"]["accept"], "application/json");
    EXPECT_EQ(seen["headers"]["x-default"], "replaced");
    EXPECT_EQ(seen["headers"]["x-extra"], "yes");
    EXPECT_EQ(seen["query"], json({{"x", "1"}}));
}

// A body that does not parse as JSON is no error: the text becomes a JSON string, and an empty 204
// answer becomes JSON null.
TEST_F(HttpTransportTest, BodiesThatAreNotJsonArriveAsTextOrNull)
{
    vantrel::test::ScriptedAnswer page;
    page.path = QStringLiteral("/page");
    page.text = "<html>oops</html>";
    service().script(page);
    service().script(QStringLiteral("GET"), QStringLiteral("/empty"), 204);

    EXPECT_EQ(apitest::await(http->send(request("GET", QStringLiteral("/page")))).body, Json("<html>oops</html>"));
    const HttpResponse empty = apitest::await(http->send(request("GET", QStringLiteral("/empty"))));
    EXPECT_EQ(empty.status, 204);
    EXPECT_TRUE(empty.body.is_null());
}

// Without an acceptStatus rule of its own, a request with a 429 answer fails, and the failure
// carries the whole response so that a caller can still read the error code and the retry delay.
TEST_F(HttpTransportTest, AStatusOutsideTheRuleIsABadResponseWithStatusBodyAndHeaders)
{
    service().script(QStringLiteral("GET"), QStringLiteral("/limited"), 429, {{"code", "RATE_LIMITED"}},
                     {{"Retry-After", "30"}});
    const HttpFailure failure =
        failureOf(apitest::start(http->send(request("GET", QStringLiteral("/limited")))));
    EXPECT_EQ(failure.category, HttpFailureCategory::badResponse);
    ASSERT_TRUE(failure.response);
    EXPECT_EQ(failure.response->status, 429);
    EXPECT_EQ(failure.response->body["code"], "RATE_LIMITED");
    // The service is told to send "Retry-After" and the lookup asks for it in lower case, so
    // header names have to match regardless of case.
    EXPECT_EQ(failure.response->headerValues("retry-after"), QList<QByteArray>{"30"});

    // A rule that accepts every status makes the same answer a response.
    service().script(QStringLiteral("GET"), QStringLiteral("/limited"), 429, {{"code", "RATE_LIMITED"}});
    HttpRequest any = request("GET", QStringLiteral("/limited"));
    // The rule takes the place of the default one, so the same 429 now settles the request as a
    // success.
    any.acceptStatus = [](int) { return true; };
    EXPECT_EQ(apitest::await(http->send(any)).status, 429);
}

TEST_F(HttpTransportTest, NetworkFailuresHaveTheirCategories)
{
    // Listening without a port makes the system pick a free one. Once the server is closed nobody
    // listens there, so a connection to it is refused.
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    // The port has to be read before close(), since a QTcpServer that is not listening reports
    // port 0.
    const quint16 port = closed.serverPort();
    closed.close();
    HttpRequest refused;
    refused.url = QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(port));
    EXPECT_EQ(failureOf(apitest::start(http->send(refused))).category, HttpFailureCategory::connectionError);

    vantrel::test::ScriptedAnswer dropped;
    dropped.path = QStringLiteral("/dropped");
    dropped.abort = true;
    dropped.times = 0; // Qt resends once on a reused connection that closed
    service().script(dropped);
    const HttpFailure drop = failureOf(apitest::start(http->send(request("GET", QStringLiteral("/dropped")))));
    EXPECT_EQ(drop.category, HttpFailureCategory::connectionError);
    // The connection ended before a status line arrived, so there is no response to attach, unlike
    // a badResponse failure.
    EXPECT_FALSE(drop.response);
}

// A write whose connection closes after the service read it may already be applied: the HTTP
// stack must not send it again, on a kept-alive connection or a new one, with a body or without,
// nor when its body is a stream it could rewind (an upload read from a file).
TEST_F(HttpTransportTest, AWriteWhoseConnectionClosesBeforeTheAnswerGoesOutOnce)
{
    // A body of nullopt is a write without content, which is a different case from an empty body.
    // The streamed flag sends the same bytes through bodyStream instead of body.
    struct Case {
        QByteArray method;
        std::optional<QByteArray> body;
        bool streamed = false;
    };
    const Case cases[] = {
        {"POST", QByteArray(R"({"reason":"x"})")},
        {"POST", std::nullopt},
        {"PUT", QByteArray(R"({"on":true})")},
        {"PATCH", QByteArray(R"({"on":false})")},
        {"DELETE", std::nullopt},
        {"PUT", QByteArray(R"({"chunk":"0123456789abcdef"})"), true},
        {"POST", QByteArray(R"({"streamed":1})"), true},
    };
    // The counter gives each case a path of its own. The service is not reset inside the loop, so
    // a shared path would mix the recorded requests of several cases.
    int n = 0;
    for (const Case &c : cases) {
        const QString path = QStringLiteral("/write-closed-%1").arg(++n);
        SCOPED_TRACE(path.toStdString() + " " + c.method.toStdString() + (c.streamed ? " streamed" : ""));
        // A finished exchange first, so that the write goes out on a kept-alive connection.
        (void)failureOf(apitest::start(http->send(request("GET", QStringLiteral("/no-such-route")))));
        vantrel::test::ScriptedAnswer closed;
        closed.method = QString::fromLatin1(c.method);
        closed.path = path;
        closed.abort = true;
        // Zero keeps the scripted answer in force for repeated requests, so a second attempt would
        // be dropped too and show up as a second record below.
        closed.times = 0;
        service().script(closed);
        HttpRequest write = request(c.method, path);
        if (c.streamed) {
            // A QBuffer is a random-access device, so the network stack would be able to rewind it
            // and send the body again; this is the case that tempts it to.
            auto stream = std::make_shared<QBuffer>();
            stream->setData(*c.body);
            stream->open(QIODevice::ReadOnly);
            write.bodyStream = stream;
        } else {
            write.body = c.body;
        }
        write.contentType = c.body ? QByteArray("application/json") : QByteArray();
        const HttpFailure failure = failureOf(apitest::start(http->send(write)));
        EXPECT_EQ(failure.category, HttpFailureCategory::connectionError);
        EXPECT_FALSE(failure.response);
        const auto sent = service().requests(QString::fromLatin1(c.method), path);
        // The service's record decides here, because the client sees the same connectionError
        // whether the write went out once or twice. It is an ASSERT because the next lines index
        // the first record.
        ASSERT_EQ(sent.size(), 1u) << sent.dump();
        if (c.body) {
            EXPECT_EQ(sent[0]["bodyText"], c.body->toStdString());
        }
    }
}

TEST_F(HttpTransportTest, CancellationAbortsTheRequest)
{
    service().script(QStringLiteral("GET"), QStringLiteral("/slow"), 200, {{"data", 1}}, json::object(), 3000);
    async::CancellationSource cancel;
    HttpRequest r = request("GET", QStringLiteral("/slow"));
    r.cancellation = cancel.token();
    const auto running = apitest::start(http->send(r));
    // Waits until the service has recorded the request, so that the cancel hits an exchange in
    // flight and not one that has yet to be sent.
    apitest::pumpUntil([&] { return !service().requests(QStringLiteral("GET"), QStringLiteral("/slow")).empty(); });
    cancel.cancel();
    // Nothing is pumped between the cancel and this check: cancel() has to settle the future
    // before it returns.
    ASSERT_TRUE(running.isReady());
    EXPECT_EQ(failureOf(running).category, HttpFailureCategory::cancelled);

    // A handle cancelled beforehand sends nothing.
    HttpRequest late = request("GET", QStringLiteral("/never"));
    // The source was cancelled above and stays so, which means its token is already cancelled when
    // send() first looks at it.
    late.cancellation = cancel.token();
    EXPECT_EQ(failureOf(apitest::start(http->send(late))).category, HttpFailureCategory::cancelled);
    EXPECT_TRUE(service().requests(QStringLiteral("GET"), QStringLiteral("/never")).empty());
}

// A peer that declares a long body, sends its first bytes and then holds: Qt reports no progress of
// its own for it, so a caller refusing the declared length must hear of it from the headers.
TEST_F(HttpTransportTest, ACancelFromTheReceiveProgressEndsAStalledBodyAtOnce)
{
    // This server lives on the test's own thread, so it accepts and answers just while the event
    // loop is being pumped.
    QTcpServer peer;
    ASSERT_TRUE(peer.listen(QHostAddress::LocalHost));
    QList<QTcpSocket *> held;
    QObject::connect(&peer, &QTcpServer::newConnection, &peer, [&] {
        QTcpSocket *socket = peer.nextPendingConnection();
        held.append(socket);
        // Sends complete headers but 1024 of the 8388608 bytes they announce, and keeps the
        // connection open. The body can then neither finish nor fail by itself.
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket] {
            socket->readAll();
            socket->write("HTTP/1.1 200 OK\r\nContent-Length: 8388608\r\nContent-Type: application/octet-stream\r\n\r\n");
            socket->write(QByteArray(1024, 'x'));
        });
    });

    // Both limits lie below the announced 8388608 bytes, so the first progress call that carries
    // this total cancels the request in either pass. With 512, the 1024 bytes that do arrive would
    // exceed the limit too.
    for (const qint64 refuseAbove : {qint64(5242880), qint64(512)}) {
        SCOPED_TRACE(refuseAbove);
        async::CancellationSource stop;
        std::vector<std::pair<qint64, qint64>> heard;
        HttpRequest r;
        r.url = QUrl(QStringLiteral("http://127.0.0.1:%1/big").arg(peer.serverPort()));
        r.responseType = HttpResponseType::stream;
        r.cancellation = stop.token();
        r.onReceiveProgress = [&](qint64 received, qint64 total) {
            heard.emplace_back(received, total);
            if (total > refuseAbove || received > refuseAbove) {
                // The cancel comes from within the transport's own callback, so the transport must
                // cope with its request ending while it is still reporting on it.
                stop.cancel();
            }
        };
        const auto running = apitest::start(http->send(r));
        EXPECT_EQ(failureOf(running).category, HttpFailureCategory::cancelled);
        ASSERT_FALSE(heard.empty());
        // The very first report has to carry the declared length. A first report with an unknown
        // total would leave the caller waiting for bytes that do not come.
        EXPECT_EQ(heard.front().second, 8388608);
        // The peer wrote 1024 bytes of body, so a higher count would mean that headers or other
        // bytes were counted as body.
        EXPECT_LE(heard.back().first, 1024);
    }
    // Virtual time never moved, so no time-out ended them; none is left armed either.
    EXPECT_EQ(scheduler->pendingTimers(), 0u);
}

TEST_F(HttpTransportTest, ReceiveTimeOutCountsFromTheSentRequestInSchedulerTime)
{
    service().script(QStringLiteral("GET"), QStringLiteral("/slow"), 200, {{"data", 1}}, json::object(), 4000);
    const auto running = apitest::start(http->send(request("GET", QStringLiteral("/slow"))));
    // The request has to be out before the scheduler moves; time advanced earlier would not count
    // towards a receive limit that starts with the sent request.
    apitest::pumpUntil([&] { return !service().requests(QStringLiteral("GET"), QStringLiteral("/slow")).empty(); });
    // Stops 1 ms short of the 12000 ms limit, so the next step tests the exact boundary. It also
    // passes the connect limit of 8000 ms, which must no longer be running once the request is
    // sent.
    scheduler->advance(11999ms);
    EXPECT_FALSE(running.isReady());
    scheduler->advance(1ms);
    ASSERT_TRUE(running.isReady());
    EXPECT_EQ(failureOf(running).category, HttpFailureCategory::receiveTimeout);

    // A per-request time-out replaces the base one.
    service().script(QStringLiteral("GET"), QStringLiteral("/slow"), 200, {{"data", 1}}, json::object(), 4000);
    HttpRequest quick = request("GET", QStringLiteral("/slow"));
    quick.receiveTimeout = 500ms;
    const auto second = apitest::start(http->send(quick));
    // The first request is still on record under the same method and path, so the second one has
    // arrived when the count reaches 2.
    apitest::pumpUntil([&] { return service().requests(QStringLiteral("GET"), QStringLiteral("/slow")).size() == 2; });
    // The base limit would need 12000 ms, so a time-out after 500 ms can come just from the value
    // set on the request.
    scheduler->advance(500ms);
    EXPECT_EQ(failureOf(second).category, HttpFailureCategory::receiveTimeout);
}

// The one waiting for an answer may hold the transport's last reference and drop it as the answer
// comes, which deletes the manager and its replies: whether the answer arrived, a time-out ended it
// or its body broke the bound, the reply is no longer at work when that happens.
TEST_F(HttpTransportTest, TheLastHoldOnTheTransportMayGoWithItsAnswer)
{
    enum class Ending { answered, timedOut, overTheBound };
    for (const Ending ending : {Ending::answered, Ending::timedOut, Ending::overTheBound}) {
        SCOPED_TRACE(static_cast<int>(ending));
        HttpClientOptions options;
        options.receiveTimeout = 1000ms;
        // The bound sits between the two bodies scripted below: {"d":1} is 7 bytes when written
        // compactly and fits, the longer text does not.
        options.maxBodyBytes = 8;
        auto transport = std::make_shared<HttpTransport>(scheduler, options);
        // Watches the transport without keeping it alive, so the test can tell when the last
        // strong reference has gone.
        const std::weak_ptr<HttpTransport> weak = transport;
        HttpRequest r = request("GET", QStringLiteral("/held"));
        r.responseType = HttpResponseType::plainText;
        service().script(QStringLiteral("GET"), QStringLiteral("/held"), 200,
                         ending == Ending::overTheBound ? json{{"data", "more than eight bytes"}} : json{{"d", 1}},
                         json::object(), ending == Ending::timedOut ? 3000 : 0);
        // The transport and the request are passed as parameters, not captured. A coroutine keeps
        // its parameters in its own frame, while captures belong to the temporary lambda and would
        // be gone by the time the coroutine resumes.
        const auto running = apitest::start([](std::shared_ptr<HttpTransport> held, HttpRequest sent) -> QCoro::Task<bool> {
            // attempt() turns a failure into a value, so the line that drops the transport runs
            // for all three endings instead of being skipped by an exception.
            const auto answer = co_await async::attempt(held->send(std::move(sent)));
            // The caller moved its reference in, so this is the last one, and it goes while the
            // coroutine is still being resumed by the answer.
            held.reset();
            co_return answer.succeeded();
        }(std::move(transport), r));
        if (ending == Ending::timedOut) {
            apitest::pumpUntil([&] { return service().requests(QStringLiteral("GET"), QStringLiteral("/held")).size() == 1; });
            scheduler->advance(1000ms);
        }
        EXPECT_EQ(apitest::await(running), ending == Ending::answered);
        // Pumps on because the release may need further turns of the event loop after the answer
        // has been delivered.
        apitest::pumpUntil([&] { return weak.expired(); });
        EXPECT_TRUE(weak.expired());
        // The three passes use the same path, and the time-out pass waits for a count of exactly
        // 1, so earlier records have to be cleared.
        service().reset();
    }
}

// The bound holds at its last byte, both for a declared length and for a body without one; a
// streamed body is the caller's to bound.
TEST_F(HttpTransportTest, BufferedBodiesAreBoundedAtTheirLastByte)
{
    HttpClientOptions options;
    options.maxBodyBytes = 1024;
    const auto bounded = std::make_shared<HttpTransport>(scheduler, options);
    RawHttpPeer peer;
    HttpRequest r;
    r.url = QUrl(peer.origin() + QStringLiteral("/body"));
    r.responseType = HttpResponseType::plainText;
    for (const bool declared : {true, false}) {
        // One size is exactly the bound and one is a single byte over it. Tried with and without a
        // declared length, that makes four cases, of which the two with 1025 bytes must fail.
        for (const qsizetype size : {qsizetype(1024), qsizetype(1025)}) {
            SCOPED_TRACE(testing::Message() << (declared ? "declared " : "chunked ") << size);
            const QByteArray body(size, 'x');
            // Content-Length is decimal but a chunk size is hexadecimal, so 1024 bytes are
            // announced as "1024" in one form and as "400" in the other.
            peer.answerWith(declared ? "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(size) + "\r\n\r\n" + body
                                     : "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                                           + QByteArray::number(size, 16) + "\r\n" + body + "\r\n0\r\n\r\n");
            const auto running = apitest::start(bounded->send(r));
            if (size <= 1024) {
                EXPECT_EQ(apitest::await(running).body, Json(body.toStdString()));
            } else {
                EXPECT_EQ(failureOf(running).category, HttpFailureCategory::invalidResponse);
            }
        }
    }
    HttpRequest streamed = r;
    streamed.responseType = HttpResponseType::stream;
    qsizetype received = 0;
    // The body of 4096 bytes is four times the bound and must still arrive in full, since it is
    // handed on chunk by chunk and not collected.
    streamed.onChunk = [&](const QByteArray &chunk) { received += chunk.size(); };
    peer.answerWith("HTTP/1.1 200 OK\r\nContent-Length: 4096\r\n\r\n" + QByteArray(4096, 'x'));
    EXPECT_EQ(apitest::await(bounded->send(streamed)).status, 200);
    EXPECT_EQ(received, 4096);
}

// A peer on a thread of its own that answers one request with a chunked body of up to `limit`
// bytes, as fast as the client takes it, and counts what it managed to write.
class ChunkedFloodPeer final {
public:
    // Binds and listens before the thread starts, so port() is valid as soon as the constructor
    // returns and a client may connect even before accept() is reached. The port is left at zero
    // in the address, which makes the system choose one; getsockname() then reads it back.
    explicit ChunkedFloodPeer(qint64 limit) : _limit(limit)
    {
        _listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(_listener, reinterpret_cast<sockaddr *>(&address), sizeof address);
        ::listen(_listener, 1);
        socklen_t length = sizeof address;
        ::getsockname(_listener, reinterpret_cast<sockaddr *>(&address), &length);
        _port = ntohs(address.sin_port);
        // Started last, because serve() uses the listener and the other members right away.
        _thread = std::thread([this] { serve(); });
    }
    // Wakes the thread from whichever call it may be blocked in: shutting down the listener ends
    // accept(), shutting down the client ends send(). The listener is closed after the join, so
    // its descriptor number cannot be reused while the thread still works with it.
    ~ChunkedFloodPeer()
    {
        ::shutdown(_listener, SHUT_RDWR);
        {
            // serve() closes the client and sets it to -1 under the same mutex. Without the lock,
            // the shutdown could hit a descriptor that was just closed and given to another
            // socket.
            const std::lock_guard lock(_clientMutex);
            if (_client >= 0) {
                ::shutdown(_client, SHUT_RDWR); // a client that neither reads nor closes holds no send
            }
        }
        _thread.join();
        ::close(_listener);
    }
    [[nodiscard]] quint16 port() const { return _port; }
    // Counts what send() handed to the system, chunk framing included. It therefore runs ahead of
    // what the client has read by whatever sits in the socket buffers.
    [[nodiscard]] qint64 written() const { return _written.load(); }
    [[nodiscard]] bool done() const { return _done.load(); }

private:
    void serve()
    {
        // Blocks until a client connects, or returns a negative value once the destructor has shut
        // the listener down; the thread then ends without serving.
        const int client = ::accept(_listener, nullptr, nullptr);
        {
            const std::lock_guard lock(_clientMutex);
            _client = client;
        }
        if (client >= 0) {
            char request[4096];
            (void)::recv(client, request, sizeof request, 0);
            const std::string head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
            (void)::send(client, head.data(), head.size(), MSG_NOSIGNAL);
            // The size line is hexadecimal: "10000" announces the 65536 bytes that follow. With
            // its line ends, one chunk takes 65545 bytes on the wire.
            const std::string chunk = "10000\r\n" + std::string(0x10000, 'x') + "\r\n";
            // The blocking send() is what measures the client: when it stops reading, the socket
            // buffers fill, send() stalls and the count stands still. The loop writes no closing
            // zero-length chunk, so the body has no regular end.
            while (_written.load() < _limit) {
                // MSG_NOSIGNAL makes a send to a closed connection return an error. Otherwise
                // SIGPIPE would end the whole test process as soon as the client refuses the
                // answer.
                const ssize_t sent = ::send(client, chunk.data(), chunk.size(), MSG_NOSIGNAL);
                if (sent <= 0) {
                    break;
                }
                _written += sent;
            }
            const std::lock_guard lock(_clientMutex);
            ::close(client);
            _client = -1;
        }
        _done = true;
    }

    qint64 _limit;
    int _listener = -1;
    quint16 _port = 0;
    std::atomic<qint64> _written{0};
    std::atomic<bool> _done{false};
    // Guards _client, which the serving thread sets and clears and the destructor reads.
    std::mutex _clientMutex;
    int _client = -1;
    std::thread _thread;
};

// A chunked answer over the bound is refused with no more read than a declared one would be,
// also while the UI thread is busy elsewhere: the network thread reads no further ahead of it
// than the reply's buffer (it read on into memory, hundreds of megabytes in a second).
TEST_F(HttpTransportTest, AChunkedBodyOverTheBoundIsNotReadFarAheadOfTheUiThread)
{
    HttpClientOptions options;
    // The bound is 1 MiB while the peer is ready to send 512 MiB, so a client that reads on
    // unchecked stands out clearly.
    options.maxBodyBytes = 1 << 20;
    const auto bounded = std::make_shared<HttpTransport>(scheduler, options);
    ChunkedFloodPeer peer(qint64(512) << 20);
    HttpRequest r;
    r.url = QUrl(QStringLiteral("http://127.0.0.1:%1/flood").arg(peer.port()));
    r.responseType = HttpResponseType::plainText;
    const auto running = apitest::start(bounded->send(r));
    // The sleep below must begin with the body already flowing; before that there would be nothing
    // for the network thread to read ahead.
    apitest::pumpUntil([&] { return peer.written() > 0; }, 10000);
    // Sleeping runs no event loop, so nothing on this thread takes data out of the reply or
    // refuses it, and what is read meanwhile is up to the network thread.
    QThread::msleep(1000); // the UI thread is busy
    EXPECT_EQ(failureOf(running).category, HttpFailureCategory::invalidResponse);
    const qint64 written = peer.written();
    std::printf("flood: %lld bytes written when the answer was refused\n", static_cast<long long>(written));
    // 64 MiB is far above the 1 MiB bound because the count includes data resting in the socket
    // buffers on both sides, yet it is well below what a second of unchecked loopback traffic
    // would reach.
    EXPECT_LT(written, qint64(64) << 20) << "what the client read before it refused the answer";
}

TEST_F(HttpTransportTest, RedirectPolicies)
{
    const QString elsewhere = QStringLiteral("http://localhost:%1/echo/away").arg(service().port());
    service().script(QStringLiteral("GET"), QStringLiteral("/moved"), 302, nullptr, {{"Location", "/echo/here"}});
    service().script(QStringLiteral("GET"), QStringLiteral("/away"), 302, nullptr,
                     {{"Location", elsewhere.toStdString()}});

    HttpRequest same = request("GET", QStringLiteral("/moved"));
    same.redirects = HttpRedirectPolicy::sameOrigin;
    same.headers = {{"Authorization", "Bearer secret"}};
    QList<qint64> totals; // the receive progress tells of the target's body only
    same.onReceiveProgress = [&](qint64, qint64 total) { totals.append(total); };
    const HttpResponse followed = apitest::await(http->send(same));
    EXPECT_EQ(followed.status, 200);
    ASSERT_TRUE(followed.body.is_object()) << followed.body.dump();
    // The target has the same origin, so the credentials go along with the followed request.
    EXPECT_EQ(followed.body["data"]["authorization"], "Bearer secret");
    EXPECT_EQ(followed.url, service().url(QStringLiteral("/echo/here")));
    // Asserted before the loop, which takes the first value to compare the totals with.
    ASSERT_EQ(followed.headerValues("content-length").size(), 1);
    EXPECT_FALSE(totals.isEmpty());
    for (const qint64 total : totals) {
        // A total of -1 stands for a length not yet known. The length of the 302 answer's own body
        // would be a third value and fail here.
        EXPECT_TRUE(total == -1 || total == followed.headerValues("content-length")[0].toLongLong()) << total;
    }

    HttpRequest away = request("GET", QStringLiteral("/away"));
    away.redirects = HttpRedirectPolicy::sameOrigin;
    away.headers = {{"Authorization", "Bearer secret"}};
    const HttpFailure refused = failureOf(apitest::start(http->send(away)));
    EXPECT_EQ(refused.category, HttpFailureCategory::badResponse);
    ASSERT_TRUE(refused.response);
    EXPECT_EQ(refused.response->status, 302);
    // The target exists and would have answered, so the empty record shows that the redirect was
    // not followed, not merely that its answer was dropped.
    EXPECT_TRUE(service().requests(QStringLiteral("GET"), QStringLiteral("/echo/away")).empty());

    service().script(QStringLiteral("GET"), QStringLiteral("/moved"), 301, nullptr, {{"Location", "/echo/here"}});
    HttpRequest manual = request("GET", QStringLiteral("/moved"));
    manual.redirects = HttpRedirectPolicy::none;
    // With redirects off, the 301 is the final answer, and accepting every status makes it a
    // normal response instead of a badResponse.
    manual.acceptStatus = [](int) { return true; };
    EXPECT_EQ(apitest::await(http->send(manual)).status, 301);
}

// A stream that reads onward only, so that a body read from it cannot be sent a second time.
class OneShotStream final : public QBuffer {
public:
    [[nodiscard]] bool isSequential() const override { return true; }
};

// What a followed redirect sends to its target: the method and body each status asks for.
TEST_F(HttpTransportTest, ARedirectSendsTheMethodAndBodyItsStatusAsksFor)
{
    // The two stream kinds differ in whether the body can be read again, which decides if a
    // redirect that keeps the body can be followed at all.
    enum class Body { none, bytes, rewindable, oneShot };
    struct Case {
        QByteArray method;
        int status;
        Body body;
        QByteArray targetMethod; // empty: not followed, the 3xx is the failed response
        bool keepsBody;
    };
    // A 303 turns the request into a GET without a body. A 301 or 302 does so for POST, while PUT
    // and DELETE keep their method. A 307 or 308 keeps method and body, so it needs a body that
    // can be sent again: the one-shot PUT with 308 is not followed, but the one-shot POST with 303
    // is, since its body is no longer needed.
    const Case cases[] = {
        {"POST", 303, Body::bytes, "GET", false},
        {"PUT", 303, Body::bytes, "GET", false},
        {"POST", 302, Body::bytes, "GET", false},
        {"POST", 301, Body::bytes, "GET", false},
        {"PUT", 302, Body::bytes, "PUT", true},
        {"DELETE", 301, Body::none, "DELETE", false},
        {"POST", 307, Body::bytes, "POST", true},
        {"PATCH", 308, Body::bytes, "PATCH", true},
        {"POST", 307, Body::rewindable, "POST", true},
        {"POST", 303, Body::oneShot, "GET", false},
        {"PUT", 308, Body::oneShot, "", false},
    };
    const QByteArray sentBody = R"({"n":1})";
    int n = 0;
    for (const Case &c : cases) {
        const QString from = QStringLiteral("/hop-%1").arg(++n);
        const QString to = QStringLiteral("/echo/hop-%1").arg(n);
        SCOPED_TRACE(testing::Message() << c.method.constData() << " " << c.status << " body " << static_cast<int>(c.body));
        service().script(QString::fromLatin1(c.method), from, c.status, nullptr, {{"Location", to.toStdString()}});
        HttpRequest r = request(c.method, from);
        r.headers = {{"Authorization", "Bearer secret"}};
        if (c.body == Body::bytes) {
            r.body = sentBody;
        } else if (c.body != Body::none) {
            auto stream = c.body == Body::oneShot ? std::make_shared<OneShotStream>() : std::make_shared<QBuffer>();
            // The two leading dashes are read off below, so the body starts at position 2. A
            // repeated send has to return there and not to 0: from the start, the 7 declared bytes
            // would be --{"n": instead of {"n":1}.
            stream->setData("--" + sentBody);
            stream->open(QIODevice::ReadOnly);
            stream->read(2); // a stream is sent from where it stands
            r.bodyStream = stream;
            // A sequential device cannot tell how much it will deliver, so the length of the part
            // still to be read is given explicitly.
            r.headers.append({"Content-Length", QByteArray::number(sentBody.size())});
        }
        if (c.body != Body::none) {
            r.contentType = "application/json";
        }
        if (c.targetMethod.isEmpty()) {
            const HttpFailure failure = failureOf(apitest::start(http->send(r)));
            EXPECT_EQ(failure.category, HttpFailureCategory::badResponse);
            ASSERT_TRUE(failure.response);
            EXPECT_EQ(failure.response->status, c.status);
            // The final response alone would not show a request that went to the target and was
            // then ignored, so the service's record is checked too.
            EXPECT_EQ(service().requests(QString::fromLatin1(c.method), to).size(), 0u);
            continue;
        }
        const HttpResponse response = apitest::await(http->send(r));
        EXPECT_EQ(response.status, 200);
        EXPECT_EQ(response.url, service().url(to));
        const json seen = service().requests(QString::fromLatin1(c.targetMethod), to);
        ASSERT_EQ(seen.size(), 1u) << service().requests().dump();
        EXPECT_EQ(seen[0]["headers"]["authorization"], "Bearer secret");
        if (c.keepsBody) {
            EXPECT_EQ(seen[0]["bodyText"], sentBody.toStdString());
            EXPECT_EQ(seen[0]["headers"]["content-type"], "application/json");
        } else {
            EXPECT_TRUE(seen[0]["body"].is_null()) << seen[0].dump();
            // A content type without a body would describe nothing, so it has to go together with
            // the body when the method changes to GET.
            EXPECT_FALSE(seen[0]["headers"].contains("content-type")) << seen[0].dump();
        }
    }
}

// Which targets each policy follows, what goes on to another origin, and how many hops it takes.
TEST_F(HttpTransportTest, RedirectTargetsEachPolicyFollowsAndHowFar)
{
    const std::string otherOrigin = QStringLiteral("http://localhost:%1").arg(service().port()).toStdString();
    struct Case {
        const char *name;
        HttpRedirectPolicy policy;
        nlohmann::json headers;
        const char *target; // the echo path expected to answer; null: the 3xx fails as a bad response
    };
    // The relative target "echo/rel" is resolved against /from and becomes /echo/rel. For the
    // sameOrigin policy a different host or just a different port is enough to refuse, and a
    // missing Location or a scheme other than http and https is refused even by the follow policy.
    const Case cases[] = {
        {"relative", HttpRedirectPolicy::follow, {{"Location", "echo/rel"}}, "/echo/rel"},
        {"other origin", HttpRedirectPolicy::follow, {{"Location", otherOrigin + "/echo/far"}}, "/echo/far"},
        {"other origin, same origin only", HttpRedirectPolicy::sameOrigin, {{"Location", otherOrigin + "/echo/far"}},
         nullptr},
        {"other port, same origin only", HttpRedirectPolicy::sameOrigin,
         {{"Location", "http://127.0.0.1:1/echo/far"}}, nullptr},
        {"no location", HttpRedirectPolicy::follow, nlohmann::json::object(), nullptr},
        {"not a web address", HttpRedirectPolicy::follow, {{"Location", "ftp://127.0.0.1/echo/far"}}, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        service().reset();
        service().script(QStringLiteral("GET"), QStringLiteral("/from"), 302, nullptr, c.headers);
        HttpRequest r = request("GET", QStringLiteral("/from"));
        r.redirects = c.policy;
        r.headers = {{"Authorization", "Bearer secret"}, {"X-Extra", "yes"}};
        if (!c.target) {
            const HttpFailure failure = failureOf(apitest::start(http->send(r)));
            EXPECT_EQ(failure.category, HttpFailureCategory::badResponse);
            ASSERT_TRUE(failure.response);
            EXPECT_EQ(failure.response->status, 302);
            // Counts the requests to all paths since the reset at the top of the loop, so a
            // follow-up to an unexpected address on this service would be noticed as well.
            EXPECT_EQ(service().requests().size(), 1u) << service().requests().dump();
            continue;
        }
        const HttpResponse response = apitest::await(http->send(r));
        EXPECT_EQ(response.status, 200);
        EXPECT_EQ(response.body["data"]["path"], c.target);
        const json seen = service().requests(QStringLiteral("GET"), QString::fromLatin1(c.target));
        ASSERT_EQ(seen.size(), 1u);
        // Ordinary headers, whether from the request or from the defaults, go on to another origin
        // too; the Authorization header is the exception checked below.
        EXPECT_EQ(seen[0]["headers"]["x-extra"], "yes");
        EXPECT_EQ(seen[0]["headers"]["x-default"], "base");
        // Credentials stay with the origin they were meant for.
        const bool sameOrigin = response.url.host() == QLatin1String("127.0.0.1");
        EXPECT_EQ(seen[0]["headers"].contains("authorization"), sameOrigin) << seen[0].dump();
    }

    // Fifty hops are followed; the fifty-first redirect is the failed response.
    service().reset();
    // The last two arguments mean no delay and no limit on repeats, so the route keeps redirecting
    // to itself and the transport's own hop limit has to end it.
    service().script(QStringLiteral("GET"), QStringLiteral("/loop"), 302, nullptr, {{"Location", "/loop"}}, 0, 0);
    const HttpFailure looped = failureOf(apitest::start(http->send(request("GET", QStringLiteral("/loop")))));
    EXPECT_EQ(looped.category, HttpFailureCategory::badResponse);
    ASSERT_TRUE(looped.response);
    EXPECT_EQ(looped.response->status, 302);
    // The original request and fifty followed hops make 51 requests; the answer to the last one is
    // the 302 returned above.
    EXPECT_EQ(service().requests(QStringLiteral("GET"), QStringLiteral("/loop")).size(), 51u);

    // From https, a redirect to http is not followed.
    vantrel::test::ReleaseOrigin tls;
    ASSERT_TRUE(tls.isRunning()) << tls.startupError().toStdString();
    // The target is a working route on the plain http service, so a followed downgrade would leave
    // a record there.
    tls.route({QStringLiteral("/down"), 302, std::nullopt, std::nullopt, QByteArray(),
               {{"Location", service().url(QStringLiteral("/echo/down")).toString().toStdString()}}});
    HttpClientOptions options;
    // The client uses the TLS settings supplied by the test origin, so the exchange gets as far as
    // the 302 that this case is about.
    options.sslConfiguration = tls.sslConfiguration();
    const auto secure = std::make_shared<HttpTransport>(scheduler, options);
    HttpRequest down;
    down.url = tls.url(QStringLiteral("/down"));
    const HttpFailure downgraded = failureOf(apitest::start(secure->send(down)));
    EXPECT_EQ(downgraded.category, HttpFailureCategory::badResponse);
    ASSERT_TRUE(downgraded.response);
    EXPECT_EQ(downgraded.response->status, 302);
    EXPECT_TRUE(service().requests(QStringLiteral("GET"), QStringLiteral("/echo/down")).empty());
}

// The deadline covers the whole exchange, every hop of it, and so does a cancel.
TEST_F(HttpTransportTest, TheDeadlineAndACancelSpanEveryHop)
{
    HttpRequest r = request("GET", QStringLiteral("/slow-move"));
    r.deadline = 1000ms;
    // The first answer is held back by 300 ms of real time, which leaves room to advance the
    // scheduler while the first hop is still open.
    service().script(QStringLiteral("GET"), QStringLiteral("/slow-move"), 302, nullptr,
                     {{"Location", "/slow-target"}}, 300);
    service().script(QStringLiteral("GET"), QStringLiteral("/slow-target"), 200, {{"data", 1}}, json::object(), 4000);
    const auto running = apitest::start(http->send(r));
    apitest::pumpUntil([&] { return !service().requests(QStringLiteral("GET"), QStringLiteral("/slow-move")).empty(); });
    // Spends 600 of the 1000 ms on the first hop. The second hop is then left with 400 ms: it must
    // still be running at 999 ms and end at 1000 ms. A deadline restarted per hop would not fire
    // until 1600 ms.
    scheduler->advance(600ms);
    apitest::pumpUntil([&] { return !service().requests(QStringLiteral("GET"), QStringLiteral("/slow-target")).empty(); });
    EXPECT_FALSE(running.isReady());
    scheduler->advance(399ms);
    EXPECT_FALSE(running.isReady());
    scheduler->advance(1ms);
    ASSERT_TRUE(running.isReady());
    // An expired deadline is reported in the same category as a receive time-out, although the
    // base receive limit of 12000 ms is nowhere near.
    EXPECT_EQ(failureOf(running).category, HttpFailureCategory::receiveTimeout);
    EXPECT_EQ(scheduler->pendingTimers(), 0u);

    service().reset();
    service().script(QStringLiteral("GET"), QStringLiteral("/slow-move"), 302, nullptr, {{"Location", "/slow-target"}});
    service().script(QStringLiteral("GET"), QStringLiteral("/slow-target"), 200, {{"data", 1}}, json::object(), 4000);
    async::CancellationSource cancel;
    // The request is reused and still has its deadline, but the scheduler does not move in this
    // part, so the cancel is what ends it.
    r.cancellation = cancel.token();
    const auto cancelled = apitest::start(http->send(r));
    // Waiting for the target's record puts the cancel in the second hop, where the token must
    // still be connected to the running request.
    apitest::pumpUntil([&] { return !service().requests(QStringLiteral("GET"), QStringLiteral("/slow-target")).empty(); });
    cancel.cancel();
    ASSERT_TRUE(cancelled.isReady());
    EXPECT_EQ(failureOf(cancelled).category, HttpFailureCategory::cancelled);
    // The cancel must also disarm the deadline; a timer left behind would later fire for a request
    // that has already settled.
    EXPECT_EQ(scheduler->pendingTimers(), 0u);
}

TEST_F(HttpTransportTest, StreamsBodiesBothWaysWithProgress)
{
    auto upload = std::make_shared<QBuffer>();
    upload->setData(R"({"streamed":true})");
    upload->open(QIODevice::ReadOnly);
    HttpRequest r = request("POST", QStringLiteral("/echo/stream"));
    r.bodyStream = upload;
    r.contentType = "application/json";
    // In stream mode the bytes go to onChunk and the response's own body stays null, even though
    // the content is JSON.
    r.responseType = HttpResponseType::stream;
    QByteArray received;
    qint64 lastSent = 0;
    qint64 lastReceived = 0;
    r.onChunk = [&](const QByteArray &chunk) { received += chunk; };
    // Keeps the highest value reported, so the check below does not depend on which report comes
    // last.
    r.onSendProgress = [&](qint64 sent, qint64) { lastSent = std::max(lastSent, sent); };
    r.onReceiveProgress = [&](qint64 got, qint64) { lastReceived = got; };
    const HttpResponse response = apitest::await(http->send(r));

    EXPECT_EQ(response.status, 200);
    EXPECT_TRUE(response.body.is_null());
    EXPECT_EQ(json::parse(received.toStdString())["data"]["body"], json({{"streamed", true}}));
    // The upload {"streamed":true} is 17 bytes long, so progress counts the body without the
    // request headers.
    EXPECT_EQ(lastSent, 17);
    // The last progress report has to agree with the bytes handed to onChunk, so none were
    // delivered without being reported.
    EXPECT_EQ(lastReceived, received.size());
}

} // namespace

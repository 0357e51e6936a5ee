/*
 * Runs the API client against a local peer that sends prepared raw bytes, and checks how
 * malformed, oversized or endlessly slow answers end. A test first gives the peer its answer, then
 * starts get(), and then either awaits the result or moves the scheduler's clock by hand. Two
 * limits of ApiRequestTransport are exercised: the size of a response and the time for a whole
 * exchange.
 */
#include "api_test_support.h"
#include "raw_http_peer.h"

#include "core/network/api_request_transport.h"

using namespace std::chrono_literals;
using apitest::kIdentity;

namespace {

// The API client against a peer on loopback that answers as no sound server would.
class ApiHostileResponseTest : public apitest::ApiClientTest {
protected:
    // The peer is a member, so it exists before SetUp runs and its port can go into the client's
    // settings.
    void SetUp() override
    {
        ApiClientTest::SetUp();
        client = makeClient(AppConfig::fromSettings(AppConfigSettings::localService(peer.port())));
        signIn();
    }

    async::SharedFuture<Json> get() { return apitest::start(client->getData<Json>(QStringLiteral("/hostile"), supplier(), kIdentity)); }

    RawHttpPeer peer;
};

// Writes spaces as HTTP chunks: size in hex, line break, data, line break. A total of 10 in chunks
// of 4 gives sizes 4, 4 and 2. No closing zero-size chunk follows, so the body never counts as
// complete.
QByteArray chunked(qint64 total, qint64 chunk)
{
    QByteArray out;
    for (qint64 sent = 0; sent < total; sent += chunk) {
        const qint64 size = std::min(chunk, total - sent);
        out += QByteArray::number(size, 16) + "\r\n" + QByteArray(size, ' ') + "\r\n";
    }
    return out;
}

TEST_F(ApiHostileResponseTest, AnswersWhoseLengthCannotBeTrustedOrIsTooLargeAreInvalidResponses)
{
    const QByteArray head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n";
    const QByteArray body = R"({"data":12})"; // 11 bytes
    const qint64 bound = ApiRequestTransport::maxResponseBytes;
    struct Row {
        const char *name;
        QByteArray answer;
        bool refused;
    };
    const Row rows[] = {
        {"two lengths that differ", head + "Content-Length: 11\r\nContent-Length: 20\r\n\r\n" + body, true},
        {"one length listing two values", head + "Content-Length: 11, 12\r\n\r\n" + body, true},
        {"a length that is no number", head + "Content-Length: 11x\r\n\r\n" + body, true},
        // Refused from the headers: the body is never sent, so waiting for it would hang.
        {"a declared length over the bound", head + "Content-Length: " + QByteArray::number(bound + 1) + "\r\n\r\n{", true},
        {"a chunked body that grows past the bound",
         head + "Transfer-Encoding: chunked\r\n\r\n" + chunked(bound + 1, 1 << 20), true},
        {"the same length twice is one", head + "Content-Length: 11\r\nContent-Length: 11\r\n\r\n" + body, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // Has to come before get(), so that the answer is ready when the request arrives.
        peer.answerWith(row.answer);
        const auto running = get();
        if (!row.refused) {
            EXPECT_EQ(apitest::await(running), Json(12));
            continue;
        }
        const std::optional<ApiFailure> failure = apitest::failureOf(running);
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->code(), QStringLiteral("INVALID_API_RESPONSE"));
        EXPECT_EQ(failure->kind(), ApiFailureKind::invalidResponse);
        EXPECT_EQ(failure->message(), QStringLiteral("暂时无法读取服务返回的内容，请稍后重试。"));
    }
    EXPECT_EQ(scheduler->pendingTimers(), 0u) << "no time-out ended them, and none is left armed";
}

// The receive time-out restarts with every byte, so a peer that sends one every 3 s would hold
// the request for ever; the deadline over the whole exchange ends it.
TEST_F(ApiHostileResponseTest, APeerThatTricklesItsBodyIsCutOffAtTheRequestDeadline)
{
    // Declares 1000 bytes but sends one, so the headers are complete while the body stays open.
    peer.answerWith("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 1000\r\n\r\n{");
    const auto running = get();
    apitest::pumpUntil([&] { return peer.answered() != nullptr; });
    const auto step = 3000ms;
    async::Millis elapsed{0};
    // Stops short of the deadline. Were it 10 s, the steps would reach 3, 6 and 9 s, and the final
    // advance would add the last second.
    while (elapsed + step < ApiRequestTransport::requestDeadline) {
        QTcpSocket *socket = peer.answered();
        socket->write(" ");
        // Flushes the byte from the socket's buffer first; otherwise the clock could move with
        // nothing sent.
        apitest::pumpUntil([&] { return socket->bytesToWrite() == 0; });
        apitest::pumpFor(30); // the byte reaches the client before time moves on
        scheduler->advance(step);
        elapsed += step;
        ASSERT_FALSE(running.isReady()) << "ended after " << elapsed.count() << " ms";
    }
    // Lands exactly on the deadline, so the request must end at that moment, not later.
    scheduler->advance(ApiRequestTransport::requestDeadline - elapsed);
    ASSERT_TRUE(running.isReady());
    const std::optional<ApiFailure> failure = apitest::failureOf(running);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->code(), QStringLiteral("API_TIMEOUT"));
    EXPECT_TRUE(failure->isTimeout());
}

} // namespace

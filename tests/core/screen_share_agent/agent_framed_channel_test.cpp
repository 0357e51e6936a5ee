// The framed channel on its own, in virtual time: frames in any split, its bounds, the four
// message shapes, the request limit and the time-out that closes it. Inbound frames are written
// as JSON text.

#include "core/screen_share_agent/agent_framed_channel.h"

#include "base/async/virtual_scheduler.h"
#include "shared/json/json_parse.h"

#include <gtest/gtest.h>

#include <string_view>

namespace {

// The length as four bytes, lowest byte first: 65537 is 0x00010001 and becomes 01 00 01 00. It
// takes any length, so the fault rows can announce one that does not match their bytes.
QByteArray prefix(std::uint32_t length)
{
    QByteArray bytes;
    for (int shift = 0; shift < 32; shift += 8) {
        bytes.append(static_cast<char>((length >> shift) & 0xFF));
    }
    return bytes;
}

// The prefix counts the bytes of the text and not its characters, and it does not include its own
// four bytes.
QByteArray frameOf(std::string_view text)
{
    return prefix(static_cast<std::uint32_t>(text.size())) + QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

// How one request ended. While done is false the other two mean nothing yet; afterwards either
// result is set or code names the failure.
struct Outcome {
    bool done = false;
    std::optional<Json> result;
    std::string code;
};

class FramedChannelTest : public ::testing::Test {
protected:
    // As the channel's owner does at its end: requests still waiting end, and their frames with them.
    ~FramedChannelTest() override { _channel->close(); }

    // Starts a request without waiting for it and returns a record that is filled in when the
    // request ends. The coroutine runs at once up to its first real suspension, so on return the
    // frame has been written or, for a request refused immediately, the code is already set.
    std::shared_ptr<Outcome> request(const char *method, std::string_view params = "{}",
                                     async::Millis timeout = async::Millis(8000))
    {
        auto outcome = std::make_shared<Outcome>();
        // The lambda captures nothing and gets all it needs as parameters. Parameters are kept in
        // the coroutine's own frame, while captures would live in the temporary lambda and be gone
        // once this statement ends. The shared pointers keep the channel and the record alive
        // until the request finishes.
        async::spawn([](std::shared_ptr<AgentFramedChannel> channel, QString method, Json params,
                        async::Millis timeout, std::shared_ptr<Outcome> outcome) -> QCoro::Task<void> {
            // A failure comes back as a value here, so no exception leaves the coroutine that was
            // spawned.
            auto answer = co_await async::attempt(channel->request(method, std::move(params), timeout));
            outcome->done = true;
            if (answer.succeeded()) {
                outcome->result = answer.value();
            } else {
                outcome->code = screenShareAgentCodeOf(answer.error());
            }
        }(_channel, QString::fromLatin1(method), parseJson(params), timeout, outcome));
        return outcome;
    }

    // Reads back an outgoing frame and checks on the way that its prefix equals the number of
    // bytes after it.
    Json written(std::size_t index) const
    {
        const QByteArray &frame = _written.at(index);
        EXPECT_EQ(frame.left(4), prefix(static_cast<std::uint32_t>(frame.size() - 4)));
        return parseJson(frame.mid(4).toStdString());
    }

    std::shared_ptr<async::VirtualScheduler> _scheduler = std::make_shared<async::VirtualScheduler>();
    // The order of these members matters. The channel's callbacks write to _written and _closes,
    // and the listener writes to _events, so those stand before the channel and the subscription
    // and are destroyed after them.
    std::vector<QByteArray> _written;
    int _closes = 0;
    std::shared_ptr<AgentFramedChannel> _channel = AgentFramedChannel::create(
        _scheduler, [this](const QByteArray &frame) { _written.push_back(frame); }, [this] { ++_closes; });
    std::vector<Json> _events;
    // The last member, so listening ends before anything it uses is destroyed.
    async::Subscription _listening = _channel->listen([this](const Json &event) { _events.push_back(event); });
};

TEST_F(FramedChannelTest, RequestsCarryDecimalIdsAndAnswersMatchThemInAnyOrder)
{
    auto first = request("agent.status");
    auto second = request("peer.open", R"({"shareId": "s-1", "generation": 2})");
    ASSERT_EQ(_written.size(), 2u);
    EXPECT_EQ(written(0), parseJson(R"({"requestId": "1", "method": "agent.status", "params": {}})"));
    EXPECT_EQ(written(1),
              parseJson(R"({"requestId": "2", "method": "peer.open", "params": {"shareId": "s-1", "generation": 2}})"));
    // Position 1 is directly behind the opening brace. Comparing parsed JSON would not show the
    // order of the keys, so the raw text is searched.
    EXPECT_EQ(_written[1].mid(4).toStdString().find("\"requestId\""), 1u) << "the request id leads the object";

    // Both answers in one chunk, the second first; a result that is no object reads as {}.
    _channel->add(frameOf(R"({"requestId": "2", "result": [1, 2]})") +
                  frameOf(R"({"requestId": "1", "result": {"sessions": []}})"));
    // Answers are handled inside add itself, so no time has to pass before the requests are done.
    ASSERT_TRUE(first->done && second->done);
    EXPECT_EQ(*first->result, parseJson(R"({"sessions": []})"));
    EXPECT_EQ(*second->result, Json::object());
    EXPECT_EQ(_channel->pendingRequests(), 0u);
}

TEST_F(FramedChannelTest, FramesAreTakenWhateverTheirSplit)
{
    auto pending = request("hello");
    const QByteArray frame = frameOf(R"({"event": "source.track", "data": {"kind": "video"}})") +
                             frameOf(R"({"requestId": "1", "result": {"ok": true}})");
    // The frames take 56 and 46 bytes, 102 in all, so a third is 34. After 2 + 34 = 36 bytes the
    // first frame is still incomplete. The third piece brings the total to 101, which completes
    // the event and leaves the answer one byte short.
    const qsizetype third = frame.size() / 3;
    _channel->add(frame.left(2)); // not even the whole length yet
    _channel->add(frame.mid(2, third));
    EXPECT_TRUE(_events.empty());
    _channel->add(frame.mid(2 + third, frame.size() - 2 - third - 1));
    EXPECT_EQ(_events.size(), 1u);
    EXPECT_FALSE(pending->done);
    _channel->add(frame.right(1));
    ASSERT_TRUE(pending->done);
    EXPECT_EQ(*pending->result, parseJson(R"({"ok": true})"));
    EXPECT_EQ(_events.at(0), parseJson(R"({"event": "source.track", "data": {"kind": "video"}})"));
}

TEST_F(FramedChannelTest, AFrameOfTheLargestLengthIsTaken)
{
    const std::string head = R"({"event": "pad", "data": {"text": ")";
    const std::string tail = R"("}})";
    // Pads the text so that the whole JSON, not just the padding, has exactly 65536 bytes. One
    // more is refused, as the fault row with 65537 shows.
    const std::string text = head + std::string(65536 - head.size() - tail.size(), 'a') + tail;
    ASSERT_EQ(text.size(), 65536u);
    _channel->add(frameOf(text));
    EXPECT_EQ(_events.size(), 1u);
    EXPECT_FALSE(_channel->isClosed());
}

// Each row is one inbound fault: the channel closes with its code, fails what waits and what comes.
struct InboundFault {
    const char *name;
    QByteArray bytes;
    const char *code;
};

// GoogleTest uses this to print a parameter. Without it a failing row would be shown by its raw
// contents.
void PrintTo(const InboundFault &row, std::ostream *out)
{
    *out << row.name;
}

class FramedChannelFaultTest : public FramedChannelTest, public ::testing::WithParamInterface<InboundFault> {};

TEST_P(FramedChannelFaultTest, ClosesTheChannel)
{
    auto pending = request("hello");
    // A valid event follows the fault in the same chunk, to show that the rest of the chunk is
    // dropped too.
    _channel->add(GetParam().bytes + frameOf(R"({"event": "after", "data": {}})"));
    ASSERT_TRUE(pending->done);
    EXPECT_EQ(pending->code, GetParam().code);
    EXPECT_TRUE(_channel->isClosed());
    EXPECT_EQ(_closes, 1);
    EXPECT_TRUE(_events.empty()) << "nothing is taken after the fault";
    auto later = request("agent.status");
    // A request made after the close fails at once with the code of the original fault, and the
    // next check shows that it writes nothing.
    EXPECT_EQ(later->code, GetParam().code);
    EXPECT_EQ(_written.size(), 1u);
}

// The buffer row holds 4 + 131077 = 131081 bytes, one more than two full frames of 65540. Its
// first frame is complete but only blanks, so the size code shows that the buffer is checked
// before a frame is parsed. In the UTF-8 rows, C3 lacks its continuation byte and ED A0 80 encodes
// the surrogate U+D800. The last row carries a correct answer to the waiting request, which must
// still fail because of the mark.
INSTANTIATE_TEST_SUITE_P(
    Frames, FramedChannelFaultTest,
    ::testing::Values(InboundFault{"LengthZero", prefix(0), "agent_frame_size"},
                      InboundFault{"LengthAboveTheLargest", prefix(65537) + QByteArray(8, 'x'), "agent_frame_size"},
                      InboundFault{"MoreThanTwoFramesBuffered", prefix(65536) + QByteArray(131077, ' '),
                                   "agent_frame_size"},
                      InboundFault{"MalformedUtf8", frameOf("{\"event\": \"x\", \"data\": {\"t\": \"\xC3\x28\"}}"),
                                   "agent_invalid_frame"},
                      InboundFault{"EncodedSurrogate", frameOf("{\"event\": \"\xED\xA0\x80\", \"data\": {}}"),
                                   "agent_invalid_frame"},
                      InboundFault{"NotJson", frameOf(R"({"event": "x",)"), "agent_invalid_frame"},
                      InboundFault{"JsonThatIsNoObject", frameOf(R"(["event", "x"])"), "agent_invalid_frame"},
                      // A byte-order mark before an object the parser would otherwise take.
                      InboundFault{"ByteOrderMark", frameOf("\xEF\xBB\xBF{\"event\": \"x\", \"data\": {}}"),
                                   "agent_invalid_frame"},
                      InboundFault{"ByteOrderMarkBeforeAResponse",
                                   frameOf("\xEF\xBB\xBF{\"requestId\": \"1\", \"result\": {}}"), "agent_invalid_frame"}),
    [](const ::testing::TestParamInfo<InboundFault> &info) { return info.param.name; });

TEST_F(FramedChannelTest, ErrorAnswersFailTheirRequestWithTheAgentsCode)
{
    auto coded = request("peer.bind-edge");
    auto empty = request("peer.close");
    auto numeric = request("session.close");
    // The agent's code is passed on when it is text. A missing code and a number both become
    // "agent_error", and none of the three closes the channel.
    _channel->add(frameOf(R"({"requestId": "1", "error": {"code": "peer_not_found"}})") +
                  frameOf(R"({"requestId": "2", "error": {}})") +
                  frameOf(R"({"requestId": "3", "error": {"code": 7}})"));
    EXPECT_EQ(coded->code, "peer_not_found");
    EXPECT_EQ(empty->code, "agent_error");
    EXPECT_EQ(numeric->code, "agent_error");
    EXPECT_FALSE(_channel->isClosed());
}

TEST_F(FramedChannelTest, StrayAnswersAreIgnoredAndOnlyTextEventNamesAreEvents)
{
    auto pending = request("hello");
    // Id "9" belongs to no request, and the number 1 is not the text "1", so neither answers the
    // waiting request. An event whose name is a number is dropped. None of these is a fault of the
    // channel.
    _channel->add(frameOf(R"({"requestId": "9", "result": {}})") + frameOf(R"({"requestId": 1, "result": {}})") +
                  frameOf(R"({"event": 5, "data": {}})") + frameOf(R"({"event": "peer.state", "data": {}})"));
    EXPECT_FALSE(pending->done);
    EXPECT_FALSE(_channel->isClosed());
    ASSERT_EQ(_events.size(), 1u);
    EXPECT_EQ(_events[0].at("event"), "peer.state");
    // The stray answers have not used up the entry: the right one still finds its request.
    _channel->add(frameOf(R"({"requestId": "1", "result": {}})"));
    EXPECT_TRUE(pending->done);
}

TEST_F(FramedChannelTest, AtMostThirtyTwoRequestsWaitAndAnOversizedOneFailsAlone)
{
    std::vector<std::shared_ptr<Outcome>> waiting;
    // Fills the limit exactly; the next request is the 33rd and is refused.
    for (int i = 0; i < 32; ++i) {
        waiting.push_back(request("agent.status"));
    }
    auto refused = request("agent.status");
    EXPECT_EQ(refused->code, "agent_request_limit");
    EXPECT_EQ(_written.size(), 32u) << "the refused request is not written";

    // Frees one place. Without it the oversized request would fail on the limit and its size would
    // never be tested.
    _channel->add(frameOf(R"({"requestId": "1", "result": {}})"));
    // The value alone has 65536 bytes, so with the JSON around it the frame is over the largest
    // length.
    const std::string big = R"({"sdp": ")" + std::string(65536, 'v') + R"("})";
    auto oversized = request("peer.offer", big);
    EXPECT_EQ(oversized->code, "agent_frame_size");
    EXPECT_EQ(_written.size(), 32u);
    EXPECT_FALSE(_channel->isClosed());
    // Starts at 1 because request 0 was answered above. The others must still be waiting, since an
    // oversized request fails without closing the channel.
    for (std::size_t i = 1; i < waiting.size(); ++i) {
        EXPECT_FALSE(waiting[i]->done);
    }
}

TEST_F(FramedChannelTest, OneTimedOutRequestClosesTheChannelForAll)
{
    auto shortOne = request("hello", "{}", async::Millis(3000));
    auto longOne = request("agent.status");
    // One millisecond before the limit nothing may have happened; the next step reaches 3000
    // exactly.
    _scheduler->advance(async::Millis(2999));
    EXPECT_FALSE(shortOne->done);
    _scheduler->advance(async::Millis(1));
    EXPECT_EQ(shortOne->code, "agent_timeout");
    // This request had 8000 ms of its own and 5000 of them left. It fails with the same code
    // because the time-out ends the whole channel.
    EXPECT_EQ(longOne->code, "agent_timeout");
    EXPECT_EQ(_closes, 1);
    EXPECT_EQ(request("agent.status")->code, "agent_timeout");
}

TEST_F(FramedChannelTest, ASendThatThrowsClosesTheChannel)
{
    bool agentFailure = false;
    auto channel = AgentFramedChannel::create(
        _scheduler,
        [&](const QByteArray &) {
            if (agentFailure) {
                throw ScreenShareAgentException("agent_pipe_closed");
            }
            throw std::runtime_error("pipe gone");
        },
        [] {});
    std::string code;
    async::spawn([](std::shared_ptr<AgentFramedChannel> channel, std::string &code) -> QCoro::Task<void> {
        auto answer = co_await async::attempt(channel->request(QStringLiteral("hello"), Json::object(),
                                                               async::Millis(3000)));
        code = screenShareAgentCodeOf(answer.error());
    }(channel, code));
    // An exception of a foreign type gets the general transport code. No time is advanced before
    // this check, so the throw must fail the request right away and not through its time-out.
    EXPECT_EQ(code, "agent_transport_error");
    EXPECT_TRUE(channel->isClosed());

    agentFailure = true;
    auto second = AgentFramedChannel::create(
        _scheduler, [&](const QByteArray &) { throw ScreenShareAgentException("agent_pipe_closed"); }, [] {});
    async::spawn([](std::shared_ptr<AgentFramedChannel> channel, std::string &code) -> QCoro::Task<void> {
        auto answer = co_await async::attempt(channel->request(QStringLiteral("hello"), Json::object(),
                                                               async::Millis(3000)));
        code = screenShareAgentCodeOf(answer.error());
    }(second, code));
    // An agent exception thrown by the send function keeps its own code.
    EXPECT_EQ(code, "agent_pipe_closed");
}

TEST_F(FramedChannelTest, ClosingFailsWhatWaitsWithTheReason)
{
    auto pending = request("agent.status");
    _channel->close();
    EXPECT_EQ(pending->code, "agent_closed");
    // The first close decides: a second one with another reason neither calls the close callback
    // again nor changes the code that later requests get.
    _channel->close(ScreenShareAgentException("agent_process_exit", 3));
    EXPECT_EQ(_closes, 1);
    EXPECT_EQ(request("hello")->code, "agent_closed");
    // Bytes that arrive after the close are dropped, even a well-formed event.
    _channel->add(frameOf(R"({"event": "late", "data": {}})"));
    EXPECT_TRUE(_events.empty());
}

} // namespace

/*
 * Checks Socket.IO packet text against packet values in both directions, and the wait times
 * between reconnection attempts. Well-formed text is decoded and compared part by part, while
 * malformed text must give an empty result. For binary packets, the attachments travel apart from
 * the text: extractBinary takes them out of the JSON and leaves numbered placeholders, and
 * restoreBinary puts them back into a decoded packet. The back-off is driven by a fixed random
 * source, so its delays can be compared exactly.
 */
#include "core/realtime/socketio/reconnection_backoff.h"
#include "core/realtime/socketio/socket_io_packet.h"

#include <gtest/gtest.h>

using socketio::Json;
using socketio::SocketIoPacket;
using Type = SocketIoPacket::Type;

TEST(SocketIoPacket, EncodesNamespaceAckIdAndCompactJson)
{
    struct Case {
        SocketIoPacket packet;
        std::string wire;
    };
    // The root namespace "/" is left out of the text, and another namespace is closed by a comma
    // even when nothing follows, as in "1/realtime,". In "212[...]" the first digit is the type
    // (2) and the remaining digits are the ack id (12).
    const Case cases[] = {
        {{Type::connect, "/", std::nullopt, std::nullopt}, "0"},
        {{Type::connect, "/realtime", std::nullopt, Json{{"token", "t"}, {"client", {{"platform", "windows"}}}}},
         R"(0/realtime,{"token":"t","client":{"platform":"windows"}})"},
        {{Type::event, "/realtime", std::nullopt, Json::array({"subscribe", {{"channel", "island:a"}}})},
         R"(2/realtime,["subscribe",{"channel":"island:a"}])"},
        {{Type::event, "/", 12, Json::array({"echo", 1, "汀"})}, "212[\"echo\",1,\"汀\"]"},
        {{Type::disconnect, "/realtime", std::nullopt, std::nullopt}, "1/realtime,"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.packet.encode(), c.wire);
        const auto decoded = SocketIoPacket::decode(c.wire);
        ASSERT_TRUE(decoded) << c.wire;
        EXPECT_EQ(decoded->type, c.packet.type);
        EXPECT_EQ(decoded->nsp, c.packet.nsp);
        EXPECT_EQ(decoded->id, c.packet.id);
        EXPECT_EQ(decoded->data, c.packet.data) << c.wire;
    }
}

TEST(SocketIoPacket, DecodesServerPacketsAndDropsMalformedOnes)
{
    // Reads as type 3, namespace "/echo", ack id 7 and then the argument array.
    const auto ack = SocketIoPacket::decode(R"(3/echo,7[{"ok":true}])");
    ASSERT_TRUE(ack);
    EXPECT_EQ(ack->type, Type::ack);
    EXPECT_EQ(*ack->id, 7u);
    EXPECT_EQ(ack->nsp, "/echo");

    const auto refused = SocketIoPacket::decode(R"(4/realtime,{"message":"AUTH_REQUIRED","data":{"code":"X"}})");
    ASSERT_TRUE(refused);
    EXPECT_EQ((*refused->data)["data"]["code"], "X");

    // Each argument's bytes are counted as they came, strings with brackets, commas and escaped
    // quotes included; 1e-7 keeps its four bytes.
    const auto event = SocketIoPacket::decode(R"(2/screen-share,["screen.signal", {"a":[1e-7,"],\"{"]} ,[],"x"])");
    ASSERT_TRUE(event);
    // The blanks around the separators belong to no argument: "screen.signal" is 13 characters
    // plus two quotes, hence 15.
    EXPECT_EQ(event->argumentBytes, (std::vector<std::size_t>{15, 20, 2, 3}));

    // The refusals include an attachment count placed after the namespace, an event whose payload
    // is no array or whose first element is no text, an ack without an id, unfinished JSON, a
    // connect packet with an array, and an id of 22 digits, which is more than 64 bits can hold.
    for (const char *bad : {"", "9", "5/x,1-[\"b\",{\"_placeholder\":true}]", "2/realtime,{}", "2[]", "2[1]", "3[1]",
                            "2/realtime,[\"x\"", "0/realtime,[1]", "21234567890123456789012[\"x\"]"}) {
        EXPECT_FALSE(SocketIoPacket::decode(bad)) << bad;
    }
}

TEST(SocketIoPacket, BinaryPacketsAnnounceTheirAttachmentsAndGetThemBack)
{
    // Type 5, two attachments before the dash, then the namespace and id 9. The placeholders stand
    // in reverse order so that filling them by position instead of by "num" would fail.
    auto event = SocketIoPacket::decode(R"(52-/faults,9["picture",{"_placeholder":true,"num":1},{"_placeholder":true,"num":0}])");
    ASSERT_TRUE(event);
    EXPECT_EQ(event->type, Type::binaryEvent);
    EXPECT_EQ(event->attachments, 2);
    EXPECT_EQ(event->nsp, "/faults");
    EXPECT_EQ(event->id, 9u);
    // The packet's data is changed in place. Attachment 1 is {3} and attachment 0 is {1, 2}, so
    // {3} comes first in the result.
    ASSERT_TRUE(socketio::restoreBinary(*event->data, {{1, 2}, {3}}));
    EXPECT_EQ(*event->data, Json::array({"picture", Json::binary({3}), Json::binary({1, 2})}));

    const auto ack = SocketIoPacket::decode(R"(61-4[{"_placeholder":true,"num":0}])");
    ASSERT_TRUE(ack);
    EXPECT_EQ(ack->type, Type::binaryAck);
    EXPECT_EQ(*ack->id, 4u);

    // Outgoing: binary values become numbered placeholders in document order.
    Json data = Json::array({"echo", {{"a", Json::binary({7})}}, Json::binary({8, 9})});
    // The values are replaced inside data itself, which is why the same variable can go into the
    // outgoing packet below. The nested value under "a" is met first and gets number 0.
    const auto attachments = socketio::extractBinary(data);
    ASSERT_EQ(attachments.size(), 2u);
    EXPECT_EQ(attachments[0], socketio::Bytes{7});
    EXPECT_EQ(attachments[1], (socketio::Bytes{8, 9}));
    const SocketIoPacket outgoing{Type::binaryEvent, "/", std::nullopt, data, 2};
    EXPECT_EQ(outgoing.encode(), R"(52-["echo",{"a":{"_placeholder":true,"num":0}},{"_placeholder":true,"num":1}])");

    // A binary packet needs a count followed by a dash. A missing count, zero, 65, 123 and a
    // letter are refused, and so are a binary ack without an id and a payload that is no array.
    for (const char *bad : {"5[\"b\"]", "5-[\"b\"]", "50-[\"b\"]", "565-[\"b\"]", "5x-[\"b\"]", "5123-[\"b\"]",
                            "61-[1]", "51-{}"}) {
        EXPECT_FALSE(SocketIoPacket::decode(bad)) << bad;
    }
}

TEST(SocketIoPacket, PlaceholdersThatNameNoAttachmentAreRefused)
{
    const std::pair<const char *, const char *> cases[] = {
        {"beyond the attachments", R"(["e",{"_placeholder":true,"num":1}])"},
        {"negative", R"(["e",{"_placeholder":true,"num":-1}])"},
        {"num as text", R"(["e",{"_placeholder":true,"num":"0"}])"},
        {"num a real", R"(["e",{"_placeholder":true,"num":0.5}])"},
    };
    for (const auto &[name, text] : cases) {
        Json data = Json::parse(text);
        // One attachment is supplied, so 0 is the one valid number.
        EXPECT_FALSE(socketio::restoreBinary(data, {{1}})) << name;
    }
    // An object counts as a placeholder when its flag is true and it has no further keys. Others
    // that look similar are ordinary data: they pass through unchanged and do not make the call
    // fail.
    Json notPlaceholder = Json::parse(R"(["e",{"_placeholder":false,"num":0},{"_placeholder":true,"num":0,"x":1}])");
    EXPECT_TRUE(socketio::restoreBinary(notPlaceholder, {{1}}));
    EXPECT_EQ(notPlaceholder, Json::parse(R"(["e",{"_placeholder":false,"num":0},{"_placeholder":true,"num":0,"x":1}])"));
}

TEST(ReconnectionBackoff, DoublesUpToTheCapWithJitter)
{
    // r = 0.25: floor(2.5) is even, so the deviation is subtracted.
    socketio::ReconnectionBackoff lower(std::chrono::milliseconds(1000), std::chrono::milliseconds(5000), 0.5,
                                        [] { return 0.25; });
    // The deviation is r * 0.5 * base: 0.25 * 0.5 * 1000 = 125, so 1000 - 125 = 875. The base then
    // doubles, giving 2000 - 250 and 4000 - 500.
    EXPECT_EQ(lower.next().count(), 875);
    EXPECT_EQ(lower.next().count(), 1750);
    EXPECT_EQ(lower.next().count(), 3500);
    // The cap is applied after the jitter: 8000 - 1000 = 7000 is cut to 5000. Capping the base
    // first would give 4375.
    EXPECT_EQ(lower.next().count(), 5000);
    EXPECT_EQ(lower.attempts(), 4);
    // After a reset the doubling starts again from the first delay.
    lower.reset();
    EXPECT_EQ(lower.next().count(), 875);

    // r = 0.15: floor(1.5) is odd, so it is added.
    socketio::ReconnectionBackoff upper(std::chrono::milliseconds(1000), std::chrono::milliseconds(5000), 0.5,
                                        [] { return 0.15; });
    // 0.15 * 0.5 * 1000 = 75, added to 1000.
    EXPECT_EQ(upper.next().count(), 1075);
}

#include "core/realtime/socketio/socket_io_packet.h"

#include "support/small_stack.h"

#include <gtest/gtest.h>

#include <string>

using socketio::SocketIoPacket;

// Event, ack and connect_error arguments nested 100,000 levels deep are dropped as malformed on
// the 1 MB stack of a Windows main thread, before any copy of them is made.
TEST(SocketIoHostileJson, DeeplyNestedArgumentsAreDroppedOnASmallStack)
{
    const std::string deep = vantrel::test::nestedJsonArrays(100000);
    std::string deepObject;
    for (int i = 0; i < 50000; ++i)
        deepObject += R"({"a":)";
    deepObject += "1" + std::string(50000, '}');
    const std::string frames[] = {
        "2/realtime,[\"event\"," + deep + "]",
        "3/realtime,7[" + deep + "]",
        "4/realtime," + deepObject,
        "0" + deepObject,
    };
    for (const std::string &frame : frames) {
        bool decoded = true;
        vantrel::test::runOnStackOf(vantrel::test::smallStackBytes,
                                    [&] { decoded = SocketIoPacket::decode(frame).has_value(); });
        EXPECT_FALSE(decoded) << frame.substr(0, 16);
    }
    // The same shapes at an ordinary depth still decode.
    EXPECT_TRUE(SocketIoPacket::decode(R"(2/realtime,["event",[[[1]]]])"));
    EXPECT_TRUE(SocketIoPacket::decode(R"(4/realtime,{"message":"no"})"));
}

#pragma once

#include "shared/json/json.h"

#include <QtGlobal>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace socketio {

using Json = nlohmann::ordered_json;
using Bytes = std::vector<std::uint8_t>;

// One Socket.IO (protocol 5) packet. Binary events and acknowledgements travel as a text packet
// whose binary values are placeholders, followed by `attachments` binary frames; once they are
// in, `data` holds the values themselves (Json binary values) and the packet reads as a plain
// event or acknowledgement.
struct SocketIoPacket {
    enum class Type { connect = 0, disconnect = 1, event = 2, ack = 3, connectError = 4, binaryEvent = 5, binaryAck = 6 };

    Type type = Type::event;
    std::string nsp = "/";
    std::optional<quint64> id;
    // connect: the auth object; event/ack: the argument array; connectError: {message, data}.
    std::optional<Json> data;
    // Binary frames that follow the text of a binary packet.
    int attachments = 0;
    // Decoded event and acknowledgement packets: the UTF-8 bytes each element of `data` took in
    // the packet's text, as it came over the wire (never a re-serialisation, which may be longer:
    // 1e-7 is written back as 1e-07).
    std::vector<std::size_t> argumentBytes;

    // The text that goes after the Engine.IO "4" (message) prefix.
    [[nodiscard]] std::string encode() const;
    // Returns nothing for malformed packets, which the client drops.
    [[nodiscard]] static std::optional<SocketIoPacket> decode(std::string_view text);

    // The most binary frames one packet may announce.
    static constexpr int maxAttachments = 64;
};

// Whether `data` holds a binary value anywhere.
[[nodiscard]] bool containsBinary(const Json &data);
// Takes the binary values out of `data` (leaving placeholders), in the order the receiver numbers
// them.
[[nodiscard]] std::vector<Bytes> extractBinary(Json &data);
// Puts the attachments in place of their placeholders; false when a placeholder is malformed or
// names an attachment that does not exist.
[[nodiscard]] bool restoreBinary(Json &data, const std::vector<Bytes> &attachments);

} // namespace socketio

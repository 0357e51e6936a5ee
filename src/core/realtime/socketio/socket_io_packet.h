#pragma once

#include "shared/json/json.h"

#include <QtGlobal>

#include <optional>
#include <string>

namespace socketio {

using Json = nlohmann::ordered_json;

// One Socket.IO (protocol 5) packet without binary attachments.
struct SocketIoPacket {
    enum class Type { connect = 0, disconnect = 1, event = 2, ack = 3, connectError = 4 };

    Type type = Type::event;
    std::string nsp = "/";
    std::optional<quint64> id;
    // connect: the auth object; event/ack: the argument array; connectError: {message, data}.
    std::optional<Json> data;

    // The text that goes after the Engine.IO "4" (message) prefix.
    [[nodiscard]] std::string encode() const;
    // Returns nothing for malformed or binary packets, which the client drops.
    [[nodiscard]] static std::optional<SocketIoPacket> decode(const std::string &text);
};

} // namespace socketio

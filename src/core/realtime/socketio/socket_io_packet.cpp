#include "core/realtime/socketio/socket_io_packet.h"

#include "shared/json/json_parse.h"

#include <cctype>

namespace socketio {

std::string SocketIoPacket::encode() const
{
    std::string out(1, static_cast<char>('0' + static_cast<int>(type)));
    if (nsp != "/") {
        out += nsp;
        out += ',';
    }
    if (id) {
        out += std::to_string(*id);
    }
    if (data) {
        out += data->dump(-1, ' ', false, Json::error_handler_t::replace);
    }
    return out;
}

std::optional<SocketIoPacket> SocketIoPacket::decode(const std::string &text)
{
    if (text.empty() || text[0] < '0' || text[0] > '4') {
        return std::nullopt; // binary packet types 5 and 6 are not used here
    }
    SocketIoPacket packet;
    packet.type = static_cast<Type>(text[0] - '0');
    size_t i = 1;
    if (i < text.size() && text[i] == '/') {
        const size_t comma = text.find(',', i);
        if (comma == std::string::npos) {
            packet.nsp = text.substr(i);
            i = text.size();
        } else {
            packet.nsp = text.substr(i, comma - i);
            i = comma + 1;
        }
    }
    size_t digits = i;
    while (digits < text.size() && std::isdigit(static_cast<unsigned char>(text[digits]))) {
        ++digits;
    }
    if (digits > i) {
        if (digits - i > 18) {
            return std::nullopt;
        }
        packet.id = std::stoull(text.substr(i, digits - i));
        i = digits;
    }
    if (i < text.size()) {
        std::optional<Json> parsed = tryParseJson(std::string_view(text).substr(i));
        if (!parsed) {
            return std::nullopt;
        }
        packet.data = *std::move(parsed);
    }
    switch (packet.type) {
    case Type::event:
        if (!packet.data || !packet.data->is_array() || packet.data->empty() || !(*packet.data)[0].is_string()) {
            return std::nullopt;
        }
        break;
    case Type::ack:
        if (!packet.id || !packet.data || !packet.data->is_array()) {
            return std::nullopt;
        }
        break;
    case Type::connect:
    case Type::connectError:
        if (packet.data && !packet.data->is_object()) {
            return std::nullopt;
        }
        break;
    case Type::disconnect:
        break;
    }
    return packet;
}

} // namespace socketio

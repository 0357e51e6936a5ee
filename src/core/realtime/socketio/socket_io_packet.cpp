/*
 * Converts Socket.IO packets between structs and their wire text, and moves binary values out of
 * and back into the JSON. encode and decode deal with the text alone: a decoded binary packet
 * still holds placeholders, which restoreBinary fills once the attachment frames are there. For
 * sending, extractBinary has to run before encode, with the packet's type and attachment count set
 * to match. The binary helpers share one iterative tree walk, and its document order gives the
 * attachments their numbers.
 */
#include "core/realtime/socketio/socket_io_packet.h"

#include "shared/json/json_parse.h"

#include <cctype>
#include <string_view>

namespace socketio {
namespace {

// Requires exactly two members, so an application object with a third one is left as it is. The
// content of num is not judged here: restoreBinary fails on a bad one instead of taking the object
// for ordinary data.
bool isPlaceholder(const Json &value)
{
    if (!value.is_object() || value.size() != 2) {
        return false;
    }
    const auto flag = value.find("_placeholder");
    return flag != value.end() && flag->is_boolean() && flag->get<bool>() && value.contains("num");
}

// Visits every value of `root` depth-first, without recursion (the data came from outside).
template <typename Value, typename Visit>
void visitValues(Value &root, Visit &&visit)
{
    // The stack holds pointers into the tree. A visitor may overwrite the value it is given, since
    // that moves no sibling, but it returns false afterwards unless the new content should be
    // walked too.
    std::vector<Value *> pending{&root};
    while (!pending.empty()) {
        Value *value = pending.back();
        pending.pop_back();
        if (!visit(*value)) {
            continue;
        }
        if (value->is_array() || value->is_object()) {
            // Reversed, so that values come off the stack in document order.
            for (auto child = value->rbegin(); child != value->rend(); ++child) {
                pending.push_back(&*child);
            }
        }
    }
}

// The byte length of each element of the JSON array `text` (already known to parse), found by
// the commas at the array's own depth outside strings; whitespace around an element is not
// counted.
std::vector<std::size_t> arrayElementBytes(std::string_view text)
{
    // For ["a", {"b":1}] the result is 3 and 7: quotes and braces count, the blank after the comma
    // does not.
    std::vector<std::size_t> sizes;
    std::size_t i = text.find('[');
    if (i == std::string_view::npos) {
        return sizes;
    }
    int depth = 0; // nesting inside the current element
    bool inString = false;
    std::size_t start = std::string_view::npos;
    std::size_t end = 0;
    for (++i; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            // Skips the escaped character, so that an escaped quote does not end the string.
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                inString = false;
                end = i + 1;
            }
            continue;
        }
        // At depth 0 a closing bracket ends the outer array; nested ones lower the depth further
        // down. In an empty array start is still npos here, so no size is recorded.
        if (depth == 0 && (c == ',' || c == ']')) {
            if (start != std::string_view::npos) {
                sizes.push_back(end - start);
            }
            start = std::string_view::npos;
            if (c == ']') {
                break;
            }
            continue;
        }
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            continue;
        }
        if (start == std::string_view::npos) {
            start = i;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            ++depth;
        } else if (c == ']' || c == '}') {
            --depth;
        }
        end = i + 1;
    }
    return sizes;
}

} // namespace

// An event in /realtime with id 7 and data ["hi"] becomes 2/realtime,7["hi"]. The default
// namespace is left out, and decode falls back to it when no slash follows.
std::string SocketIoPacket::encode() const
{
    std::string out(1, static_cast<char>('0' + static_cast<int>(type)));
    if (type == Type::binaryEvent || type == Type::binaryAck) {
        out += std::to_string(attachments);
        out += '-';
    }
    if (nsp != "/") {
        out += nsp;
        out += ',';
    }
    if (id) {
        out += std::to_string(*id);
    }
    if (data) {
        // Invalid UTF-8 is written as replacement characters; with the library's default handler
        // dump would throw.
        out += data->dump(-1, ' ', false, Json::error_handler_t::replace);
    }
    return out;
}

std::optional<SocketIoPacket> SocketIoPacket::decode(std::string_view text)
{
    if (text.empty() || text[0] < '0' || text[0] > '6') {
        return std::nullopt;
    }
    SocketIoPacket packet;
    packet.type = static_cast<Type>(text[0] - '0');
    size_t i = 1;
    const bool binary = packet.type == Type::binaryEvent || packet.type == Type::binaryAck;
    if (binary) {
        const size_t dash = text.find('-', i);
        // At most two digits, which keeps stoi in range before the count is held against
        // maxAttachments.
        if (dash == std::string_view::npos || dash == i || dash - i > 2) {
            return std::nullopt;
        }
        for (size_t d = i; d < dash; ++d) {
            if (!std::isdigit(static_cast<unsigned char>(text[d]))) {
                return std::nullopt;
            }
        }
        packet.attachments = std::stoi(std::string(text.substr(i, dash - i)));
        if (packet.attachments < 1 || packet.attachments > maxAttachments) {
            return std::nullopt;
        }
        i = dash + 1;
    }
    if (i < text.size() && text[i] == '/') {
        const size_t comma = text.find(',', i);
        // Without a comma the namespace runs to the end of the text, as in 0/admin, and there is
        // neither id nor data.
        if (comma == std::string_view::npos) {
            packet.nsp = std::string(text.substr(i));
            i = text.size();
        } else {
            packet.nsp = std::string(text.substr(i, comma - i));
            i = comma + 1;
        }
    }
    size_t digits = i;
    while (digits < text.size() && std::isdigit(static_cast<unsigned char>(text[digits]))) {
        ++digits;
    }
    if (digits > i) {
        // 18 digits fit in 64 bits, so stoull cannot throw for range.
        if (digits - i > 18) {
            return std::nullopt;
        }
        packet.id = std::stoull(std::string(text.substr(i, digits - i)));
        i = digits;
    }
    if (i < text.size()) {
        std::optional<Json> parsed = tryParseJson(text.substr(i));
        if (!parsed) {
            return std::nullopt;
        }
        packet.data = *std::move(parsed);
        if (packet.data->is_array()) {
            // Measured on the same slice that was parsed, so the indexes match those of data: in
            // an event, 0 is the name and 1 the first argument.
            packet.argumentBytes = arrayElementBytes(text.substr(i));
        }
    }
    // Receivers rely on these shapes: SocketIoSocket::_onPacket reads element 0 of an event as a
    // string and calls find on connect data without testing the types again.
    switch (packet.type) {
    case Type::event:
    case Type::binaryEvent:
        if (!packet.data || !packet.data->is_array() || packet.data->empty() || !(*packet.data)[0].is_string()) {
            return std::nullopt;
        }
        break;
    case Type::ack:
    case Type::binaryAck:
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

bool containsBinary(const Json &data)
{
    bool found = false;
    visitValues(data, [&found](const Json &value) {
        found = found || value.is_binary();
        return !found;
    });
    return found;
}

std::vector<Bytes> extractBinary(Json &data)
{
    std::vector<Bytes> attachments;
    visitValues(data, [&attachments](Json &value) {
        if (!value.is_binary()) {
            return true;
        }
        Bytes bytes(value.get_binary().begin(), value.get_binary().end());
        // The bytes are copied out first because this assignment destroys them. num is the count
        // before the push, so the first attachment gets 0.
        value = Json{{"_placeholder", true}, {"num", attachments.size()}};
        attachments.push_back(std::move(bytes));
        return false;
    });
    return attachments;
}

// After a failure data may be partly restored, since placeholders visited before the bad one are
// already replaced.
bool restoreBinary(Json &data, const std::vector<Bytes> &attachments)
{
    bool intact = true;
    visitValues(data, [&](Json &value) {
        if (!intact || !isPlaceholder(value)) {
            return intact;
        }
        const Json &num = value["num"];
        // With two attachments, num may be 0 or 1; 2, -1 and 1.0 all fail. Two placeholders naming
        // the same attachment each get a copy.
        if (!num.is_number_unsigned() || num.get<std::uint64_t>() >= attachments.size()) {
            intact = false;
            return false;
        }
        value = Json::binary(attachments[num.get<std::size_t>()]);
        return false;
    });
    return intact;
}

} // namespace socketio

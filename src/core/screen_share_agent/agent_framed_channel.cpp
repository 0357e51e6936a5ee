/*
 * Turns JSON messages into length-prefixed frames and pipe bytes back into messages, and pairs
 * answers with waiting requests by id. A request stores a promise under a new id, sends its frame
 * and waits; incoming bytes gather until a frame is whole, and its message then settles the
 * promise or goes to the event listeners. Both directions share the pending map and the closed
 * state. Closing is final: the first recorded failure is the one that waiting and later requests
 * receive.
 */
#include "core/screen_share_agent/agent_framed_channel.h"

#include "base/async/timeout.h"
#include "shared/json/json_parse.h"
#include "shared/text/utf8_scan.h"

#include <string_view>

namespace {

// Strict UTF-8: no malformed or overlong sequence and no encoded surrogate.
bool strictUtf8(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size()) {
        const long long cp = utf8_scan::next(text, i);
        if (cp < 0 || (cp >= 0xD800 && cp <= 0xDFFF)) {
            return false;
        }
    }
    return true;
}

// The caller must have checked that four bytes are there. They are read as unsigned so that values
// above 0x7F do not sign-extend: 2C 01 00 00 gives 44 + 256 = 300.
std::uint32_t lengthPrefix(const QByteArray &buffer)
{
    const auto *bytes = reinterpret_cast<const unsigned char *>(buffer.constData());
    return std::uint32_t(bytes[0]) | (std::uint32_t(bytes[1]) << 8) | (std::uint32_t(bytes[2]) << 16)
        | (std::uint32_t(bytes[3]) << 24);
}

} // namespace

std::shared_ptr<AgentFramedChannel> AgentFramedChannel::create(std::shared_ptr<async::Scheduler> scheduler, Send send,
                                                               std::function<void()> onClose)
{
    // The constructor is private, which rules out make_shared. Shared ownership is required
    // because the methods call shared_from_this().
    return std::shared_ptr<AgentFramedChannel>(
        new AgentFramedChannel(std::move(scheduler), std::move(send), std::move(onClose)));
}

AgentFramedChannel::AgentFramedChannel(std::shared_ptr<async::Scheduler> scheduler, Send send,
                                       std::function<void()> onClose)
    : _scheduler(std::move(scheduler)), _send(std::move(send)), _onClose(std::move(onClose))
{
}

QByteArray AgentFramedChannel::encode(const Json &message)
{
    const std::string text = dumpJson(message);
    if (text.empty() || static_cast<qsizetype>(text.size()) > maxPayloadBytes) {
        throw ScreenShareAgentException("agent_frame_size");
    }
    const auto length = static_cast<std::uint32_t>(text.size());
    QByteArray frame;
    frame.reserve(static_cast<qsizetype>(text.size()) + 4);
    for (int shift = 0; shift < 32; shift += 8) {
        frame.append(static_cast<char>((length >> shift) & 0xFF));
    }
    frame.append(text.data(), static_cast<qsizetype>(text.size()));
    return frame;
}

std::exception_ptr AgentFramedChannel::failureError() const
{
    return std::make_exception_ptr(_failure.value_or(ScreenShareAgentException("agent_closed")));
}

QCoro::Task<Json> AgentFramedChannel::request(QString method, Json params, async::Millis timeout)
{
    // Keeps the channel alive while the coroutine is suspended, even if its owner lets go of it.
    auto self = shared_from_this();
    if (_closed) {
        std::rethrow_exception(failureError());
    }
    // Fails this request alone; the channel and the 32 already waiting go on.
    if (_pending.size() >= maxPendingRequests) {
        throw ScreenShareAgentException("agent_request_limit");
    }
    const std::string id = std::to_string(++_counter);
    async::SharedPromise<Json> completion;
    // Registered before sending, so an answer that arrives during the send already finds its
    // promise. The map holds a copy that shares its state with the local one.
    _pending.emplace(id, completion);

    Json message = Json::object();
    message["requestId"] = id;
    message["method"] = method.toStdString();
    message["params"] = params.is_object() ? std::move(params) : Json::object();
    QByteArray frame;
    try {
        frame = encode(message);
    } catch (const ScreenShareAgentException &) {
        _pending.erase(id);
        throw; // the channel stays open
    }
    try {
        _send(frame);
    } catch (const ScreenShareAgentException &failure) {
        // Removed before closing, so that close() does not reject a promise nobody awaits. If the
        // send itself closed the channel, close() does nothing here and the earlier failure is
        // thrown.
        _pending.erase(id);
        close(failure);
        std::rethrow_exception(failureError());
    } catch (...) {
        _pending.erase(id);
        close(ScreenShareAgentException("agent_transport_error"));
        std::rethrow_exception(failureError());
    }

    auto scheduler = _scheduler;
    auto answer = co_await async::attempt(async::withTimeout(*scheduler, completion.future(), timeout));
    // The attempt holds a failure as a value, so this runs on every outcome. After an answer or a
    // close the entry is already gone; after a timeout it is removed here.
    _pending.erase(id);
    if (answer.failed()) {
        bool timedOut = false;
        try {
            std::rethrow_exception(answer.error());
        } catch (const async::TimeoutError &) {
            timedOut = true;
        } catch (...) {
        }
        if (timedOut) {
            // A request left unanswered means the agent is no longer to be trusted at all.
            close(ScreenShareAgentException("agent_timeout"));
            std::rethrow_exception(failureError());
        }
        // The agent's error code, or the failure the channel closed with, passes on unchanged.
        std::rethrow_exception(answer.error());
    }
    co_return Json(answer.value());
}

void AgentFramedChannel::add(const QByteArray &bytes)
{
    if (_closed) {
        return;
    }
    auto self = shared_from_this(); // a handler may drop the last owner
    // The limit is 2 × (65,536 + 4) = 131,080 bytes. It is tested before any frame is taken out,
    // so one larger chunk closes the channel even when it consists of small whole frames.
    if (_buffer.size() + bytes.size() > maxBufferedBytes) {
        close(ScreenShareAgentException("agent_frame_size"));
        return;
    }
    _buffer.append(bytes);
    while (!_closed && _buffer.size() >= 4) {
        const std::uint32_t length = lengthPrefix(_buffer);
        if (length == 0 || length > static_cast<std::uint32_t>(maxPayloadBytes)) {
            close(ScreenShareAgentException("agent_frame_size"));
            return;
        }
        // An incomplete frame stays buffered for the next call: a length of 300 waits for 304
        // bytes.
        if (_buffer.size() < static_cast<qsizetype>(length) + 4) {
            return;
        }
        // Copied out and removed before handling, so the payload survives close() clearing the
        // buffer and a handler that adds bytes does not meet the same frame again.
        const QByteArray payload = _buffer.mid(4, length);
        _buffer.remove(0, static_cast<qsizetype>(length) + 4);
        if (!dispatch(payload)) {
            return;
        }
    }
}

bool AgentFramedChannel::dispatch(const QByteArray &payload)
{
    const std::string_view text(payload.constData(), static_cast<std::size_t>(payload.size()));
    std::optional<Json> value;
    // A payload is one JSON object and nothing else: the parser would skip a leading byte-order
    // mark, the agent never sends one.
    const bool byteOrderMark = text.starts_with("\xEF\xBB\xBF");
    if (!byteOrderMark && strictUtf8(text)) {
        value = tryParseJson(text);
    }
    if (!value || !value->is_object()) {
        close(ScreenShareAgentException("agent_invalid_frame"));
        return false;
    }
    const Json &message = *value;
    // Tested first, so a message with both an event name and a request id counts as an event.
    if (const auto event = message.find("event"); event != message.end() && event->is_string()) {
        _events.notify(message);
        return !_closed;
    }
    const auto idValue = message.find("requestId");
    if (idValue == message.end() || !idValue->is_string()) {
        return true;
    }
    const auto found = _pending.find(idValue->get<std::string>());
    // An answer to an unknown or already answered id is ignored and does not close the channel.
    if (found == _pending.end() || found->second.isSettled()) {
        return true;
    }
    // Taken out of the map before it is settled, so the slot is free and close() cannot reject it
    // a second time.
    async::SharedPromise<Json> completion = found->second;
    _pending.erase(found);
    if (const auto error = message.find("error"); error != message.end() && error->is_object()) {
        const auto code = error->find("code");
        const std::string text = code != error->end() && code->is_string() ? code->get<std::string>() : "agent_error";
        completion.reject(std::make_exception_ptr(ScreenShareAgentException(text.empty() ? "agent_error" : text)));
    } else {
        const auto result = message.find("result");
        completion.resolve(result != message.end() && result->is_object() ? *result : Json::object());
    }
    return !_closed;
}

void AgentFramedChannel::close(std::optional<ScreenShareAgentException> failure)
{
    if (_closed) {
        return;
    }
    auto self = shared_from_this();
    // Set before the callback runs, so a nested close() returns at once and cannot replace the
    // failure.
    _closed = true;
    _failure = failure.value_or(ScreenShareAgentException("agent_closed"));
    if (auto onClose = std::exchange(_onClose, {})) {
        onClose();
    }
    // The map is emptied first, so code that runs on a rejection can erase its id without
    // disturbing this loop.
    auto pending = std::exchange(_pending, {});
    for (auto &[id, completion] : pending) {
        completion.reject(failureError());
    }
    _buffer.clear(); // the events end with it: nothing is delivered once closed
}

async::Subscription AgentFramedChannel::listen(std::function<void(const Json &event)> listener)
{
    return _events.add(std::move(listener));
}

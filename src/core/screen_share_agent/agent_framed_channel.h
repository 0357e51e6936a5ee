#pragma once

#include "base/async/listener_list.h"
#include "base/async/scheduler.h"
#include "base/async/shared_future.h"
#include "core/screen_share_agent/screen_share_agent_exception.h"
#include "shared/json/json.h"

#include <QByteArray>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

// The one wire format between the client and the screen-share agent, over the pipe's bytes.
// Frames both ways are a 4-byte little-endian length (1 to 65,536) and that many bytes of UTF-8
// JSON, one object each:
//   request  {"requestId": "1", "method", "params": {}}       client -> agent, ids counting from 1
//   result   {"requestId", "result": {...}}                   anything but an object reads as {}
//   error    {"requestId", "error": {"code": "lower_snake"}}  no text code reads as "agent_error"
//   event    {"event": "name", "data": {...}}                 an object whose "event" is a text
// At most 32 requests wait at once; one that gets no answer in time closes the whole channel
// ("agent_timeout"). Incoming bytes beyond two whole frames, a bad length, bad UTF-8, bad JSON or
// a value that is no object close it too. Once closed, every request fails with the failure it
// closed with. UI thread only.
class AgentFramedChannel final : public std::enable_shared_from_this<AgentFramedChannel> {
public:
    using Send = std::function<void(const QByteArray &frame)>;

    [[nodiscard]] static std::shared_ptr<AgentFramedChannel> create(std::shared_ptr<async::Scheduler> scheduler,
                                                                    Send send, std::function<void()> onClose);
    AgentFramedChannel(const AgentFramedChannel &) = delete;
    AgentFramedChannel &operator=(const AgentFramedChannel &) = delete;

    // The result object (a copy) of the agent's answer; ScreenShareAgentException with the
    // agent's code for an error answer, or the channel's own failures.
    QCoro::Task<Json> request(QString method, Json params, async::Millis timeout);
    // Bytes read from the pipe, in any split.
    void add(const QByteArray &bytes);
    // ScreenShareAgentException "agent_frame_size" for an empty or oversized payload.
    [[nodiscard]] static QByteArray encode(const Json &message);
    // Once: records the failure ("agent_closed" by default), calls the close callback, fails every
    // waiting request and ends the events.
    void close(std::optional<ScreenShareAgentException> failure = std::nullopt);

    // Events in arrival order.
    [[nodiscard]] async::Subscription listen(std::function<void(const Json &event)> listener);

    [[nodiscard]] bool isClosed() const { return _closed; }
    [[nodiscard]] const std::optional<ScreenShareAgentException> &failure() const { return _failure; }
    [[nodiscard]] std::size_t pendingRequests() const { return _pending.size(); }

    static constexpr std::size_t maxPendingRequests = 32;
    static constexpr qsizetype maxPayloadBytes = 65536;
    static constexpr qsizetype maxBufferedBytes = 131080;

private:
    AgentFramedChannel(std::shared_ptr<async::Scheduler> scheduler, Send send, std::function<void()> onClose);
    // False when the channel closed while handling it.
    bool dispatch(const QByteArray &payload);
    [[nodiscard]] std::exception_ptr failureError() const;

    std::shared_ptr<async::Scheduler> _scheduler;
    Send _send;
    std::function<void()> _onClose;
    async::ListenerList<const Json &> _events{"agent-channel-event"};
    std::map<std::string, async::SharedPromise<Json>> _pending;
    QByteArray _buffer;
    std::uint64_t _counter = 0;
    bool _closed = false;
    std::optional<ScreenShareAgentException> _failure;
};

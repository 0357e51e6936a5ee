#pragma once

#include "base/async/listener_list.h"
#include "base/async/scheduler.h"

#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

namespace livekit {
class SignalRequest;
class SignalResponse;
} // namespace livekit

// The signal connection of one conferencing session: a WebSocket to the service's "/rtc" with the
// access token in the query, binary SignalRequest messages out and SignalResponse messages in,
// and the pings the join response asks for. A connection the service refuses is asked why at
// "/rtc/validate", as the service expects of its clients. Lives on the UI thread; one open at a
// time.
class LiveKitSignalClient final {
public:
    static constexpr async::Millis kOpenLimit{10000};
    // Messages larger than this are not read (the service's own limit is far below).
    static constexpr qint64 kMaxMessageBytes = 1 << 20;

    struct OpenOptions {
        // A resume of the session `participantSid` instead of a new join.
        bool reconnect = false;
        QString participantSid;
    };

    explicit LiveKitSignalClient(std::shared_ptr<async::Scheduler> scheduler);
    ~LiveKitSignalClient();
    LiveKitSignalClient(const LiveKitSignalClient &) = delete;
    LiveKitSignalClient &operator=(const LiveKitSignalClient &) = delete;

    // "<url>/rtc?access_token=…&…": the signal address of a service URL (ws, wss, http or https).
    [[nodiscard]] static QUrl signalUrl(const QString &serviceUrl, const QString &token, const OpenOptions &options);
    // Throws ConferenceConnectError: notAllowed with the HTTP status when the service refuses the
    // token, timeout after kOpenLimit, serverUnreachable when the service is not reached or says
    // it would take the join, internal otherwise.
    QCoro::Task<void> open(QString serviceUrl, QString token, OpenOptions options);
    [[nodiscard]] bool isOpen() const;
    // When the service was last heard on any connection of this client (a message or the
    // opening), on the scheduler's monotonic clock; 0 before the first.
    [[nodiscard]] async::Millis lastHeard() const { return _lastHeard; }

    // False when the connection is not open.
    bool send(const livekit::SignalRequest &request);
    // Pings every `interval`; when no pong came for `timeout` the connection counts as lost.
    void startPings(async::Millis interval, async::Millis timeout);
    // Ends the connection without telling the listeners of closed.
    void close();

    // Each message, in order. A message that does not parse is dropped.
    [[nodiscard]] async::Subscription listenMessage(std::function<void(const livekit::SignalResponse &)> listener);
    // The connection ended without close(): the service closed it, the network dropped it, or
    // the pings went unanswered.
    [[nodiscard]] async::Subscription listenLost(std::function<void()> listener);

private:
    struct Connection;
    void lost(const std::shared_ptr<Connection> &connection);
    void ping();

    std::shared_ptr<async::Scheduler> _scheduler;
    std::shared_ptr<Connection> _connection;
    async::ListenerList<const livekit::SignalResponse &> _messages{"conference-signal-message"};
    async::ListenerList<> _lost{"conference-signal-lost"};
    async::ScopedTimer _pingTimer;
    async::Millis _pingInterval{0};
    async::Millis _pingTimeout{0};
    async::Millis _lastPong{0};
    async::Millis _lastHeard{0};
};

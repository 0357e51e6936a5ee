/*
 * Runs one replaceable socket connection that carries screen-share messages both ways. An outbound
 * message goes from send() through sendTimed() into the send queue, which calls back into
 * emitAcknowledged(); the decoded acknowledgement returns along the same path and may update the
 * lease clock. An inbound event goes through onInbound() to the queue and then to the listeners.
 * The generation number and the socket pointer tie callbacks to their connection, and disconnect()
 * advances the first and clears the second before it settles what was waiting. connect() has to
 * complete before messages can be emitted.
 */
#include "features/screen_sharing/data/screen_share_signaling.h"

#include "base/async/scheduler.h"
#include "base/async/timeout.h"
#include "core/config/socket_helpers.h"
#include "core/realtime/socketio/socket_io_options.h"
#include "core/realtime/socketio/socket_io_socket.h"
#include "core/screen_sharing/screen_wire_readers.h"
#include "features/screen_sharing/domain/screen_lease_clock.h"
#include "features/screen_sharing/domain/screen_signaling_exception.h"
#include "shared/errors/format_error.h"
#include "shared/json/json_parse.h"

#include <QUrl>

#include <array>

namespace {

const QString kNamespace = QStringLiteral("screen-share");

// Registered in this order on every socket.
const std::array<const char *, 10> kInboundEvents{
    "screen.viewer-requested", "screen.viewer-left", "screen.key-rotation-required", "screen.route-assigned",
    "screen.route-revoked",    "screen.role-revoked", "screen.state",                "screen.error",
    "screen.signal",           "screen.key-envelope",
};

// Builds the exception without throwing it, for the paths that reject a promise or return a failed
// future.
std::exception_ptr signalingError(const char *code)
{
    return std::make_exception_ptr(ScreenSignalingException(code));
}

// {"data": {...}} gives the data; {"error": {"code"}} raises the code.
Json decodeAcknowledgement(const Json &arguments)
{
    // Static, so that the reference taken from the conditional below still has an object behind it
    // after the statement ends.
    static const Json none;
    const Json &ack = screenMap(arguments.is_array() && !arguments.empty() ? arguments.front() : none);
    // An error takes precedence: an acknowledgement with both "error" and "data" throws, and its
    // data is not read.
    if (screenHas(ack, "error")) {
        const Json &error = screenMap(screenField(ack, "error"));
        throw ScreenSignalingException(screenString(error, "code").toStdString());
    }
    return screenMap(screenField(ack, "data"));
}

// The lease expiry an acknowledgement carries: the relay lease's, a live viewer session's, or the
// data's own.
std::optional<QDateTime> acknowledgedExpiry(const Json &data)
{
    const Json *holder = &data;
    const Json &relay = screenField(data, "relayLease");
    const Json &viewer = screenField(data, "viewerSession");
    // The first holder found decides, with no falling back. If relayLease is an object without a
    // string expiresAt, the result is empty even when the data has an expiresAt of its own.
    if (relay.is_object()) {
        holder = &relay;
    } else if (viewer.is_object()) {
        const Json &status = screenField(viewer, "status");
        // A viewer session in another status gives no expiry at all, so the clock is not fed from
        // a session that is neither connected nor recovering.
        if (status != Json("CONNECTED") && status != Json("RECOVERING")) {
            return std::nullopt;
        }
        holder = &viewer;
    }
    if (!screenField(*holder, "expiresAt").is_string()) {
        return std::nullopt;
    }
    // An unreadable date counts as no expiry. The message has already been acknowledged by now,
    // and letting the FormatError out would make its send fail.
    try {
        return screenDate(*holder, "expiresAt");
    } catch (const FormatError &) {
        return std::nullopt;
    }
}

// For events outside this list, sendTimed() returns the data without looking for an expiry in it.
bool feedsLeaseClock(const QString &event)
{
    return event == u"screen.renew" || event == u"screen.source-ready" || event == u"screen.media-ready"
        || event == u"screen.relay-state";
}

} // namespace

std::shared_ptr<SocketIoScreenShareSignaling> SocketIoScreenShareSignaling::create(Options options)
{
    // The constructor is private, so std::make_shared cannot reach it. The queue is added
    // afterwards because its callback needs a weak pointer to the finished object; a shared
    // pointer would form a cycle, since the client owns the queue.
    auto client = std::shared_ptr<SocketIoScreenShareSignaling>(new SocketIoScreenShareSignaling(std::move(options)));
    std::weak_ptr<SocketIoScreenShareSignaling> weak = client;
    client->_queue = std::make_unique<ScreenSignalSendQueue>(
        client->_options.scheduler, [weak](const QString &event, const Json &body) {
            if (auto alive = weak.lock()) {
                return alive->emitAcknowledged(event, body);
            }
            return async::SharedFuture<Json>::failed(signalingError(kScreenShareConnectFailed));
        });
    return client;
}

// The clock is chosen from _options, not from the parameter, which has been moved from by then.
// This relies on _options being declared before _leaseClock in the class.
SocketIoScreenShareSignaling::SocketIoScreenShareSignaling(Options options)
    : _options(std::move(options)),
      _leaseClock(_options.leaseClock ? _options.leaseClock
                                      : ScreenLeaseClock::create(schedulerLeaseTimeSource(_options.scheduler)))
{
}

SocketIoScreenShareSignaling::~SocketIoScreenShareSignaling()
{
    dispose();
}

async::Subscription SocketIoScreenShareSignaling::listen(std::function<void(const ScreenSignalingEvent &)> listener)
{
    return _listeners.add(std::move(listener));
}

// The pointer is only compared, not dereferenced. The generation is needed beside it because a new
// socket can be allocated at the address of a destroyed one.
bool SocketIoScreenShareSignaling::isCurrent(std::uint64_t generation, const ScreenSignalingSocket *socket) const
{
    return !_disposed && generation == _generation && _socket.get() == socket;
}

QCoro::Task<void> SocketIoScreenShareSignaling::connect()
{
    // Keeps the client alive while the coroutine is suspended, even if the caller drops its last
    // reference.
    const auto self = shared_from_this();
    // Advances _generation, which makes an earlier connect() give up. For example, a first call
    // runs as generation 1; a second call during its token request makes it 2, and the first then
    // finds 1 != 2 and throws superseded.
    disconnect();
    const std::uint64_t generation = _generation;
    auto tokenTask = _options.tokenProvider();
    const std::optional<QString> token = co_await std::move(tokenTask);
    // Checked before the token, so a replaced attempt reports that it was superseded even if its
    // token request came back empty.
    if (_disposed || generation != _generation) {
        throw ScreenSignalingException(kScreenShareSessionSuperseded);
    }
    if (!token || token->isEmpty()) {
        throw ScreenSignalingException(kScreenUnauthenticated);
    }

    socketio::SocketIoOptions options;
    // A socket that reconnected by itself would come back under the same generation without a new
    // token request, so each new connection has to pass through connect().
    options.reconnection = false;
    options.forceNew = true;
    options.timeout = connectTimeout;
    options.auth = vantrelSocketAuth(*token, _options.identity);
    options.withCredentials = *token == QStringView(kVantrelWebSessionMarker);
    _socket = _options.socketFactory(QUrl(vantrelSocketNamespaceUrl(_options.baseUrl, kNamespace)), options);
    ScreenSignalingSocket *socket = _socket.get();
    // The wait and the handlers must both exist before socket->connect() below. The handlers
    // settle this wait, and an event that came earlier would leave connect() hanging until its
    // timeout.
    _connectWait.emplace();
    const auto connected = _connectWait->future();
    listenTo(socket, generation);
    socket->connect();

    auto bounded = async::withTimeout(*_options.scheduler, connected, connectTimeout);
    // async::attempt() hands a failure back as a value, so the socket can be cleaned up before the
    // error is rethrown.
    auto outcome = co_await async::attempt(bounded);
    if (outcome.failed()) {
        // If a newer connect() has taken over, disconnect() here would tear down that newer
        // connection. The error rethrown is the one already in the outcome, so a timeout stays a
        // timeout although disconnect() rejects the open wait as superseded.
        if (isCurrent(generation, socket)) {
            disconnect();
        }
        std::rethrow_exception(outcome.error());
    }
    // A replacement between the success of the wait and this point must not be reported as a
    // connection.
    if (!isCurrent(generation, socket)) {
        throw ScreenSignalingException(kScreenShareSessionSuperseded);
    }
}

void SocketIoScreenShareSignaling::settleConnectWait(std::exception_ptr error)
{
    // The first outcome wins. A drop or disconnect() long after the handshake also comes through
    // here and finds the wait already settled.
    if (!_connectWait || _connectWait->isSettled()) {
        return;
    }
    if (error) {
        _connectWait->reject(std::move(error));
    } else {
        _connectWait->resolve();
    }
}

void SocketIoScreenShareSignaling::listenTo(ScreenSignalingSocket *socket, std::uint64_t generation)
{
    // The client owns the socket and the socket holds these handlers, so a strong pointer in them
    // would keep both alive for good. The shared pointer that current() returns holds the client
    // only while one handler runs.
    const std::weak_ptr<SocketIoScreenShareSignaling> weak = weak_from_this();
    const auto current = [weak, socket, generation]() -> std::shared_ptr<SocketIoScreenShareSignaling> {
        auto alive = weak.lock();
        return alive && alive->isCurrent(generation, socket) ? alive : nullptr;
    };
    socket->on(QStringLiteral("connect"), [current](const Json &, qsizetype) {
        if (auto alive = current()) {
            alive->settleConnectWait(nullptr);
        }
    });
    socket->on(QStringLiteral("connect_error"), [current](const Json &payload, qsizetype) {
        if (auto alive = current()) {
            // Only the connection limit keeps its own code; a missing or different code becomes
            // the general connect failure.
            const Json &code = screenField(screenField(payload, "data"), "code");
            alive->settleConnectWait(signalingError(code == Json(kRealtimeConnectionLimited) ? kRealtimeConnectionLimited
                                                                                            : kScreenShareConnectFailed));
        }
    });
    socket->on(QStringLiteral("disconnect"), [current](const Json &, qsizetype) {
        if (auto alive = current()) {
            alive->onDropped();
        }
    });
    for (const char *event : kInboundEvents) {
        const QString name = QString::fromLatin1(event);
        socket->on(name, [current, name](const Json &data, qsizetype wireBytes) {
            if (auto alive = current()) {
                alive->onInbound(name, data, wireBytes);
            }
        });
    }
}

void SocketIoScreenShareSignaling::onInbound(const QString &event, const Json &data, qsizetype wireBytes)
{
    // The shape check, the size check and the queue's own checks share one failure path: whatever
    // is thrown, listeners get a "screen.error" in place of the event that came.
    try {
        if (!data.is_object()) {
            throw FormatError("Expected screen-sharing object.");
        }
        // The bytes that came, never a re-serialisation: one number of the wire can be written
        // back longer (1e-7 as 1e-07).
        if (wireBytes > static_cast<qsizetype>(maxMessageBytes)) {
            // A message of 65536 bytes passes the bound and one of 65537 does not. Other oversized
            // events, and signals without a string watchSessionId, reach the throw below.
            if (event == u"screen.signal" && screenField(data, "watchSessionId").is_string()) {
                // One peer's oversized signal names its watch session: without its payload it
                // fails that route's input, and the send queue goes on for the others.
                Json addressed = data;
                addressed.erase("payload");
                _listeners.notify(ScreenSignalingEvent{event, std::move(addressed), true});
                return;
            }
            throw FormatError("Oversized signal.");
        }
        // The queue comes first so that a listener which sends from inside its callback already
        // finds the queue's context updated.
        _queue->observeContext(event, data);
    } catch (...) {
        const Json invalid{{"code", kScreenShareSignalInvalid}};
        // A second exception is swallowed here so that the listeners are still told about the
        // invalid event.
        try {
            _queue->observeContext(QStringLiteral("screen.error"), invalid);
        } catch (...) {
            // a "screen.error" teaches no epochs; it only halts the queue
        }
        _listeners.notify(ScreenSignalingEvent{QStringLiteral("screen.error"), invalid});
        return;
    }
    _listeners.notify(ScreenSignalingEvent{event, data});
}

void SocketIoScreenShareSignaling::onDropped()
{
    // Fails a connect() that is still waiting; once the handshake is done this has no effect.
    settleConnectWait(signalingError(kScreenShareConnectFailed));
    // Everything the queue holds, on the wire or not, is settled as superseded first; the lost
    // acknowledgements then fail with the connection.
    _queue->reset();
    failPendingAcks();
    // Listeners hear of the drop after the pending sends have been failed. The socket object stays
    // in _socket until the next connect(), disconnect() or dispose().
    _listeners.notify(ScreenSignalingEvent{QStringLiteral("disconnected"), Json::object()});
}

void SocketIoScreenShareSignaling::failPendingAcks()
{
    // The map is emptied before the promises are rejected, because settling one leads to an erase
    // in _pendingAcks, which would disturb a loop over the member itself.
    auto pending = std::exchange(_pendingAcks, {});
    for (auto &[id, promise] : pending) {
        promise.reject(signalingError(kScreenShareConnectFailed));
    }
}

async::SharedFuture<Json> SocketIoScreenShareSignaling::emitAcknowledged(const QString &event, const Json &body)
{
    using Future = async::SharedFuture<Json>;
    // Refusals are returned as failed futures instead of being thrown, so the queue handles them
    // like a failed acknowledgement.
    if (_disposed || !_socket || !_socket->isConnected()) {
        return Future::failed(signalingError(kScreenShareConnectFailed));
    }
    // With three acknowledgements pending, a fourth message is refused. A body whose dump has a
    // length of exactly 65536 is still accepted.
    if (_pendingAcks.size() >= maxPendingAcknowledgements || dumpJson(body).size() > maxMessageBytes) {
        return Future::failed(signalingError(kScreenShareSignalInvalid));
    }
    const std::uint64_t id = ++_nextAckId;
    const std::uint64_t generation = _generation;
    ScreenSignalingSocket *socket = _socket.get();
    async::SharedPromise<Json> promise;
    // Entered before the emit, so that a disconnect from then on can find the promise and fail it.
    // The copies in the map and in the callbacks settle the same promise.
    _pendingAcks.emplace(id, promise);

    const auto ack = socket->emitWithAck(event, body, acknowledgementTimeout);
    const std::weak_ptr<SocketIoScreenShareSignaling> weak = weak_from_this();
    ack.onSettled([weak, promise, ack, generation, socket]() mutable {
        const auto alive = weak.lock();
        // Returning without settling leaves nobody waiting: when the connection was replaced or
        // the client destroyed, failPendingAcks() has already rejected the promise.
        if (!alive || promise.isSettled() || !alive->isCurrent(generation, socket)) {
            return;
        }
        if (ack.hasFailed()) {
            try {
                // Rethrowing is how the type inside the exception_ptr is told apart. The socket's
                // timeout becomes async::TimeoutError, the same type the outer bound below gives.
                std::rethrow_exception(ack.failure());
            } catch (const socketio::SocketIoAckTimeout &) {
                promise.reject(std::make_exception_ptr(async::TimeoutError()));
            } catch (const socketio::SocketIoEmitRefused &) {
                promise.reject(signalingError(kScreenShareConnectFailed));
            } catch (...) {
                // The connection went: the socket's "disconnect" follows and settles the queue
                // before this acknowledgement fails.
            }
            return;
        }
        // An error code in the acknowledgement is thrown by the decoder and turned into a
        // rejection here, so it reaches the caller of send() as a ScreenSignalingException.
        try {
            promise.resolve(decodeAcknowledgement(ack.result()));
        } catch (...) {
            promise.reject(std::current_exception());
        }
    });
    // This second bound of 4000 ms ends the wait even when the branch above leaves the promise
    // open and no "disconnect" event follows.
    auto timed = async::withTimeout(*_options.scheduler, promise.future(), acknowledgementTimeout);
    timed.onSettled([weak, id, promise]() mutable {
        // However the wait ended, the acknowledgement is no longer pending; a late one is ignored.
        promise.reject(std::make_exception_ptr(async::TimeoutError()));
        // Frees one of the three places that emitAcknowledged() counts, after success as well as
        // failure.
        if (auto alive = weak.lock()) {
            alive->_pendingAcks.erase(id);
        }
    });
    return timed;
}

QCoro::Task<Json> SocketIoScreenShareSignaling::send(QString event, Json payload)
{
    auto timed = sendTimed(std::move(event), std::move(payload), {}, std::nullopt);
    co_return co_await std::move(timed);
}

QCoro::Task<Json> SocketIoScreenShareSignaling::sendMediaReady(Json localContext, ScreenMediaReadyProof proof)
{
    auto timed = sendTimed(QStringLiteral("screen.media-ready"), Json::object(), std::move(proof),
                           std::optional<Json>(std::move(localContext)));
    co_return co_await std::move(timed);
}

QCoro::Task<Json> SocketIoScreenShareSignaling::sendTimed(QString event, Json payload, ScreenMediaReadyProof proof,
                                                          std::optional<Json> context)
{
    const auto self = shared_from_this();
    // Taken before the message enters the queue, so the request time also covers the time spent
    // queued. Taken after the co_await, it would mark the arrival of the answer instead.
    const ScreenLeaseRequestTime request = _leaseClock->beginRequest();
    const auto queued = _queue->send(event, payload, std::move(proof), context);
    Json data = co_await queued;
    // A failed send throws at the co_await and leaves the clock untouched. For a "screen.renew"
    // answered with a viewerSession whose status is "CONNECTED", that session's expiresAt goes to
    // the clock together with the request time from above.
    if (feedsLeaseClock(event)) {
        if (const auto expiry = acknowledgedExpiry(data)) {
            (void)_leaseClock->observeFresh45(*expiry, request);
        }
    }
    co_return data;
}

ScreenSignalingRouteScope SocketIoScreenShareSignaling::captureRouteScope(std::int64_t keyEpoch,
                                                                          std::int64_t routeEpoch,
                                                                          const QString &shareId,
                                                                          const QString &watchSessionId) const
{
    return _queue->captureRouteScope(keyEpoch, routeEpoch, shareId, watchSessionId);
}

void SocketIoScreenShareSignaling::disconnect()
{
    // The generation is advanced and the socket taken out first, so callbacks set off by the steps
    // below are no longer current. A "disconnect" event from the old socket is then ignored, and
    // listeners get no "disconnected" for a local call. Without a connection the same steps still
    // run, which lets connect() call this every time.
    ++_generation;
    auto socket = std::exchange(_socket, nullptr);
    settleConnectWait(signalingError(kScreenShareSessionSuperseded));
    _queue->reset();
    failPendingAcks();
    if (socket) {
        socket->dispose();
    }
}

void SocketIoScreenShareSignaling::dispose()
{
    if (_disposed) {
        return;
    }
    // Set before disconnect(), so that code woken by the failed waits sees the client as disposed
    // and a nested dispose() returns at once. The flag is not cleared again: a later connect()
    // still asks for a token and then throws superseded.
    _disposed = true;
    disconnect();
    _queue->close();
}

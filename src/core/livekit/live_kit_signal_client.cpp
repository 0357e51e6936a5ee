/*
 * Runs one signal connection at a time and reports its end as either an exception or a lost
 * notice. open() drops the previous socket, builds the address and waits for the handshake or the
 * time limit; when the handshake fails it asks the validate address over HTTP why. Parsed messages
 * then go to the message listeners, while ping() rearms itself after startPings() and watches the
 * age of the last pong. A connection ended by the peer or by missing pongs goes through lost(),
 * which closes and notifies; close() alone stays silent.
 */
#include "core/livekit/live_kit_signal_client.h"

#include "base/async/shared_future.h"
#include "base/async/timeout.h"
#include "base/log/safe_debug_log.h"
#include "core/livekit/conference_room.h"
#include "core/livekit/protocol/livekit_signal.pb.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrlQuery>
#include <QWebSocket>

namespace {

// What the client tells the service of itself.
constexpr char kSdk[] = "cpp";
constexpr char kSdkVersion[] = "0.1.0";
constexpr int kProtocolVersion = 16;
constexpr async::Millis kValidateLimit{5000};
constexpr qint64 kValidateBodyBytes = 4096;

// The refusal of a connection that did not open, as "/rtc/validate" explains it.
QCoro::Task<ConferenceConnectError> refusalOf(QUrl validateUrl, std::shared_ptr<async::Scheduler> scheduler)
{
    // Both go from the event loop, and the wait ends there too: the reply's finished signal is
    // still being emitted when the waiter would otherwise resume and let them go.
    std::shared_ptr<QNetworkAccessManager> network(new QNetworkAccessManager, [](QNetworkAccessManager *held) { held->deleteLater(); });
    QNetworkRequest request(validateUrl);
    request.setTransferTimeout(int(kValidateLimit.count()));
    std::shared_ptr<QNetworkReply> reply(network->get(request), [](QNetworkReply *held) {
        held->abort();
        held->deleteLater();
    });
    // Only the status counts: the body is never buffered beyond a few bytes, and the answer is
    // taken as soon as the status line is there.
    reply->setReadBufferSize(kValidateBodyBytes);
    async::SharedPromise<void> answered;
    // metaDataChanged gives the status before the body is in; finished covers a request that ends
    // without headers, which would otherwise wait out the limit.
    for (const auto signal : {&QNetworkReply::metaDataChanged, &QNetworkReply::finished}) {
        QObject::connect(reply.get(), signal, reply.get(), [answered]() mutable { answered.resolve(); }, Qt::QueuedConnection);
    }
    const auto outcome = co_await async::attempt(async::withTimeout(*scheduler, answered.future(), kValidateLimit));
    if (outcome.failed() || !reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid())
        co_return ConferenceConnectError(ConferenceConnectFailureReason::serverUnreachable);
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status == 401 || status == 403)
        co_return ConferenceConnectError(ConferenceConnectFailureReason::notAllowed, status);
    // The service would take this join: the signal connection failed on the way (a link that is
    // coming back), which is worth trying again, not a refusal.
    if (status >= 200 && status < 300)
        co_return ConferenceConnectError(ConferenceConnectFailureReason::serverUnreachable);
    co_return ConferenceConnectError(ConferenceConnectFailureReason::internal, status);
}

} // namespace

// The socket is deleted from the event loop: a connection may end inside one of its own signals.
struct LiveKitSignalClient::Connection {
    std::unique_ptr<QWebSocket, void (*)(QWebSocket *)> held{new QWebSocket, [](QWebSocket *s) { s->deleteLater(); }};
    // Must stay below held: members are initialised in declaration order, and this one
    // dereferences it.
    QWebSocket &socket = *held;
    // Set by close() before the abort, so the socket's disconnected signal is not taken for a
    // loss.
    bool closing = false;
};

LiveKitSignalClient::LiveKitSignalClient(std::shared_ptr<async::Scheduler> scheduler) : _scheduler(std::move(scheduler)) {}

LiveKitSignalClient::~LiveKitSignalClient()
{
    // The ping timer and the socket handlers capture a bare this. close() cancels the one and
    // marks the connection for the others, which return before using the client while the socket
    // awaits deletion.
    close();
}

QUrl LiveKitSignalClient::signalUrl(const QString &serviceUrl, const QString &token, const OpenOptions &options)
{
    QUrl url(serviceUrl.trimmed());
    if (url.scheme() == u"https")
        url.setScheme(QStringLiteral("wss"));
    else if (url.scheme() == u"http")
        url.setScheme(QStringLiteral("ws"));
    QString path = url.path();
    while (path.endsWith(u'/'))
        path.chop(1);
    // A path "/base//" becomes "/base/rtc", and an empty one "/rtc".
    url.setPath(path + QStringLiteral("/rtc"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("access_token"), token);
    query.addQueryItem(QStringLiteral("auto_subscribe"), QStringLiteral("1"));
    query.addQueryItem(QStringLiteral("sdk"), QString::fromLatin1(kSdk));
    query.addQueryItem(QStringLiteral("version"), QString::fromLatin1(kSdkVersion));
    query.addQueryItem(QStringLiteral("protocol"), QString::number(kProtocolVersion));
    query.addQueryItem(QStringLiteral("adaptive_stream"), QStringLiteral("0"));
    if (options.reconnect) {
        query.addQueryItem(QStringLiteral("reconnect"), QStringLiteral("1"));
        query.addQueryItem(QStringLiteral("sid"), options.participantSid);
        query.addQueryItem(QStringLiteral("reconnect_reason"), QStringLiteral("1")); // the signal connection dropped
    }
    url.setQuery(query);
    return url;
}

QCoro::Task<void> LiveKitSignalClient::open(QString serviceUrl, QString token, OpenOptions options)
{
    close();
    const QUrl url = signalUrl(serviceUrl, token, options);
    if (!url.isValid() || (url.scheme() != u"ws" && url.scheme() != u"wss") || url.host().isEmpty())
        throw ConferenceConnectError(ConferenceConnectFailureReason::serverUnreachable);
    auto connection = std::make_shared<Connection>();
    // The local pointer keeps the connection alive across the waits below even if close() drops
    // _connection, and comparing the two afterwards shows whether this open still counts.
    _connection = connection;
    QWebSocket &socket = connection->socket;
    socket.setMaxAllowedIncomingMessageSize(kMaxMessageBytes);
    socket.setMaxAllowedIncomingFrameSize(kMaxMessageBytes);

    async::SharedPromise<bool> opened;
    // The handlers hold the connection weakly: the socket stores them and the connection owns the
    // socket, so a strong pointer would form a cycle that keeps both alive.
    const std::weak_ptr<Connection> weak = connection;
    QObject::connect(&socket, &QWebSocket::connected, &socket, [opened]() mutable { opened.resolve(true); });
    QObject::connect(&socket, &QWebSocket::disconnected, &socket, [this, weak, opened]() mutable {
        opened.resolve(false);
        if (const auto alive = weak.lock(); alive && !alive->closing)
            lost(alive);
    });
    QObject::connect(&socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), &socket, [opened](QAbstractSocket::SocketError) mutable {
        opened.resolve(false);
    });
    QObject::connect(&socket, &QWebSocket::binaryMessageReceived, &socket, [this, weak](const QByteArray &data) {
        const auto alive = weak.lock();
        if (!alive || alive->closing || alive != _connection)
            return;
        livekit::SignalResponse response;
        if (!response.ParseFromArray(data.constData(), int(data.size())))
            return;
        _lastHeard = _scheduler->monotonicNow();
        if (response.message_case() == livekit::SignalResponse::kPong || response.message_case() == livekit::SignalResponse::kPongResp)
            _lastPong = _scheduler->monotonicNow();
        _messages.notify(response);
    });
    socket.open(url);

    const auto outcome = co_await async::attempt(async::withTimeout(*_scheduler, opened.future(), kOpenLimit));
    // close() or another open() ran during the wait; the connection now in _connection, if there
    // is one, belongs to someone else and must not be closed here.
    if (_connection != connection)
        throw ConferenceConnectError(ConferenceConnectFailureReason::cancelled);
    if (outcome.failed()) {
        close();
        throw ConferenceConnectError(ConferenceConnectFailureReason::timeout);
    }
    if (outcome.value())
        _lastHeard = _scheduler->monotonicNow();
    if (!outcome.value()) {
        close();
        QUrl validate = url;
        // The query stays on the URL, so the service judges the same token and options the socket
        // was opened with.
        validate.setScheme(url.scheme() == u"wss" ? QStringLiteral("https") : QStringLiteral("http"));
        validate.setPath(url.path() + QStringLiteral("/validate"));
        // Named before it is thrown: GCC 12 destroys the result of a co_await thrown as it is twice.
        const ConferenceConnectError refusal = co_await refusalOf(validate, _scheduler);
        throw refusal;
    }
}

bool LiveKitSignalClient::isOpen() const
{
    return _connection && !_connection->closing && _connection->socket.state() == QAbstractSocket::ConnectedState;
}

bool LiveKitSignalClient::send(const livekit::SignalRequest &request)
{
    if (!isOpen())
        return false;
    std::string bytes;
    if (!request.SerializeToString(&bytes))
        return false;
    _connection->socket.sendBinaryMessage(QByteArray::fromStdString(bytes));
    return true;
}

void LiveKitSignalClient::startPings(async::Millis interval, async::Millis timeout)
{
    _pingInterval = std::max(interval, async::Millis(1000));
    // At least two intervals, so one late pong does not end the connection: asked for 300 ms and
    // 500 ms, this gives 1000 ms and 2000 ms.
    _pingTimeout = std::max(timeout, _pingInterval * 2);
    // Counts from now; an old value could let the first ping() declare the connection lost.
    _lastPong = _scheduler->monotonicNow();
    ping();
}

void LiveKitSignalClient::ping()
{
    if (!isOpen())
        return;
    // Strictly greater: with 10 s and 20 s and no pong at all, the checks at 10 and 20 s still
    // ping and the one at 30 s gives up.
    if (_scheduler->monotonicNow() - _lastPong > _pingTimeout) {
        safeDebugNotice("conference-signal: pings unanswered");
        lost(_connection);
        return;
    }
    livekit::SignalRequest request;
    request.mutable_ping_req()->set_timestamp(_scheduler->wallNowMs());
    send(request);
    _pingTimer = _scheduler->after(_pingInterval, [this] { ping(); });
}

void LiveKitSignalClient::lost(const std::shared_ptr<Connection> &connection)
{
    if (!connection || connection != _connection || connection->closing)
        return;
    // Closed before the listeners run, so one may open again from inside the notice, and a second
    // trigger for the same connection stops at the check above. ping() passes _connection itself,
    // so in that case the reference is null from here on.
    close();
    _lost.notify();
}

void LiveKitSignalClient::close()
{
    _pingTimer.cancel();
    // Detached first: code reached through the abort already sees no connection. With none held
    // nothing more happens, so close() may be called repeatedly.
    if (const auto connection = std::exchange(_connection, nullptr)) {
        connection->closing = true;
        if (connection->socket.state() == QAbstractSocket::ConnectedState)
            connection->socket.flush(); // what was sent last (a leave) still goes out
        connection->socket.abort();
    }
}

// The list belongs to the client, not to a connection, so a subscription carries over when open()
// is called again.
async::Subscription LiveKitSignalClient::listenMessage(std::function<void(const livekit::SignalResponse &)> listener)
{
    return _messages.add(std::move(listener));
}

async::Subscription LiveKitSignalClient::listenLost(std::function<void()> listener)
{
    return _lost.add(std::move(listener));
}

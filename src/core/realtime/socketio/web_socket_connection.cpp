/*
 * Carries one client WebSocket from the HTTP upgrade to its end, driven by Qt's socket signals.
 * `open` starts the socket and prepares the request, which goes out once the socket is ready.
 * Incoming bytes gather in `_input`, are first checked as the server's answer and from then on cut
 * into frames. Frames sent by listeners during delivery collect in `_pending` and are written when
 * the pass ends, or before a disconnect. `_state` decides what is accepted at each moment, and
 * failures and ordinary endings meet in `_finish`, which announces the end. An object serves a
 * single connection, since `open` works only from the idle state.
 */
#include "core/realtime/socketio/web_socket_connection.h"

#include "base/log/safe_debug_log.h"

#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QSslSocket>
#include <QTcpSocket>

#include <array>

namespace socketio {
namespace {

constexpr unsigned char kContinuation = 0x0;
constexpr unsigned char kText = 0x1;
constexpr unsigned char kBinary = 0x2;
constexpr unsigned char kClose = 0x8;
constexpr unsigned char kPing = 0x9;
constexpr unsigned char kPong = 0xA;
// The server's answer to the upgrade, headers included.
constexpr qsizetype kMaxUpgradeAnswerBytes = 16 * 1024;
constexpr qint64 kReadChunkBytes = 64 * 1024;

// The server proves that it understood the upgrade by hashing the key with the protocol's fixed
// GUID; `_readUpgrade` compares its answer with this value.
QByteArray acceptFor(const QByteArray &key)
{
    return QCryptographicHash::hash(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11", QCryptographicHash::Sha1).toBase64();
}

// Looks for one entry in a comma-separated header value, ignoring case and spaces: `keep-alive,
// Upgrade` contains `upgrade`, while a plain comparison of the whole value would miss it.
bool hasToken(const QByteArray &value, const QByteArray &token)
{
    for (const QByteArray &part : value.split(',')) {
        if (part.trimmed().compare(token, Qt::CaseInsensitive) == 0) {
            return true;
        }
    }
    return false;
}

} // namespace

WebSocketConnection::WebSocketConnection(qint64 maxMessageBytes, QObject *parent)
    : QObject(parent), _maxMessageBytes(maxMessageBytes)
{
}

// The socket is a child of this object and is deleted with it.
WebSocketConnection::~WebSocketConnection() = default;

void WebSocketConnection::open(const QUrl &url)
{
    if (_state != State::idle) {
        return;
    }
    const bool secure = url.scheme().compare(u"wss", Qt::CaseInsensitive) == 0;
    const quint16 port = static_cast<quint16>(url.port(secure ? 443 : 80));
    // Four 32-bit words make the 16 random bytes the handshake asks for, 24 characters once in
    // base64. The key is kept so that the server's answer can be checked against it.
    std::array<quint32, 4> nonce{};
    QRandomGenerator::global()->fillRange(nonce.data(), nonce.size());
    _key = QByteArray(reinterpret_cast<const char *>(nonce.data()), sizeof(nonce)).toBase64();

    QByteArray host = url.host(QUrl::FullyEncoded).toUtf8();
    // `QUrl` gives an IPv6 address without brackets, but the Host header needs them to tell the
    // address from the port.
    if (host.contains(':')) {
        host = '[' + host + ']';
    }
    // Only a port written in the URL is named; the defaults 443 and 80 are left out.
    if (url.port() >= 0) {
        host += ':' + QByteArray::number(port);
    }
    QByteArray target = url.path(QUrl::FullyEncoded).toUtf8();
    if (target.isEmpty()) {
        target = "/";
    }
    if (url.hasQuery()) {
        target += '?' + url.query(QUrl::FullyEncoded).toUtf8();
    }
    _request = "GET " + target + " HTTP/1.1\r\nHost: " + host
               + "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + _key
               + "\r\nSec-WebSocket-Version: 13\r\n\r\n";

    _state = State::connecting;
    if (secure) {
        auto *socket = new QSslSocket(this);
        _socket = socket;
        // For TLS the request waits for `encrypted`, not `connected`, which comes before the
        // handshake is done.
        connect(socket, &QSslSocket::encrypted, this, &WebSocketConnection::_onConnected);
        // Any certificate error ends the connection; none is ignored.
        connect(socket, &QSslSocket::sslErrors, this, [this](const QList<QSslError> &) { _fail("web-socket-tls-error"); });
    } else {
        _socket = new QTcpSocket(this);
        connect(_socket, &QTcpSocket::connected, this, &WebSocketConnection::_onConnected);
    }
    _socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    // The application's proxy factory (a system proxy's PAC script) is asked about an http or
    // https connection rather than a bare TCP one, so that it picks the proxy it gives a browser.
    _socket->setProtocolTag(secure ? QStringLiteral("https") : QStringLiteral("http"));
    connect(_socket, &QTcpSocket::readyRead, this, &WebSocketConnection::_onReadyRead);
    connect(_socket, &QTcpSocket::disconnected, this, &WebSocketConnection::_finish);
    // A connection attempt that fails never emits the socket's `disconnected`, so the error itself
    // has to end it. While the socket still counts as connected, an error does not end it here.
    connect(_socket, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError) {
        if (_socket->state() != QAbstractSocket::ConnectedState) {
            _finish();
        }
    });
    if (secure) {
        static_cast<QSslSocket *>(_socket)->connectToHostEncrypted(url.host(), port);
    } else {
        _socket->connectToHost(url.host(), port, QIODevice::ReadWrite | QIODevice::Unbuffered);
    }
}

void WebSocketConnection::_onConnected()
{
    if (_state != State::connecting) {
        return;
    }
    _state = State::upgrading;
    _socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    // The request is used up here, so it is sent once and its memory is released.
    _write(std::exchange(_request, QByteArray()));
}

void WebSocketConnection::_onReadyRead()
{
    if (_delivering) {
        // A listener runs an event loop of its own: the frames being delivered point into the
        // input, which must not move under them. Read on once they are delivered.
        _readAgain = true;
        return;
    }
    // Everything the kernel holds is read now (an unbuffered socket announces no more until
    // then), a chunk at a time, each chunk's frames taken before the next: what is buffered
    // stays within one message and one chunk.
    for (;;) {
        // The input grows by a full chunk, then shrinks to what really came: with 10 bytes left
        // over and 100 read it goes to 65546 and back to 110. A failed read returns -1, counts as
        // 0 and leaves the leftover as it was.
        const qsizetype had = _input.size();
        _input.resize(had + kReadChunkBytes);
        const qint64 read = _socket->read(_input.data() + had, kReadChunkBytes);
        _input.resize(had + std::max<qint64>(read, 0));
        if (_state == State::upgrading) {
            _readUpgrade();
        }
        // `_readUpgrade` may just have opened the connection, in which case frames that arrived
        // together with the answer are taken in this same pass.
        const bool delivered = (_state == State::open || _state == State::closing) && _readFrames();
        if (_state == State::closed) {
            return;
        }
        // A listener may have run an event loop of its own while a message was delivered: the
        // socket does not announce what came meanwhile (it does not recurse), nor anything
        // later, until it is read again.
        if (read < kReadChunkBytes && !delivered) {
            return;
        }
    }
}

void WebSocketConnection::_readUpgrade()
{
    // The answer may come in pieces, so nothing is parsed before the blank line that ends its
    // headers. Until then the size limit keeps a server that never ends them from filling memory.
    const qsizetype end = _input.indexOf("\r\n\r\n");
    if (end < 0) {
        if (_input.size() > kMaxUpgradeAnswerBytes) {
            _fail("web-socket-upgrade-answer-too-large");
        }
        return;
    }
    const QList<QByteArray> lines = _input.left(end).split('\n');
    // Bytes behind the blank line are already frames and stay in the input for `_readFrames`.
    _input.remove(0, end + 4);
    const QList<QByteArray> status = lines.first().trimmed().split(' ');
    if (status.size() < 2 || !status[0].startsWith("HTTP/1.1") || status[1] != "101") {
        _fail("web-socket-upgrade-refused");
        return;
    }
    QByteArray upgrade;
    QByteArray connection;
    QByteArray accept;
    bool extensions = false;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray &line = lines[i];
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0) {
            continue;
        }
        const QByteArray name = line.left(colon).trimmed().toLower();
        const QByteArray value = line.mid(colon + 1).trimmed();
        if (name == "upgrade") {
            upgrade = value;
        } else if (name == "connection") {
            connection = value;
        } else if (name == "sec-websocket-accept") {
            accept = value;
        } else if (name == "sec-websocket-extensions" || name == "sec-websocket-protocol") {
            extensions = true; // none was offered
        }
    }
    // All conditions must hold. An extension or subprotocol in the answer is refused because the
    // frame reader could not honour what was never offered.
    if (upgrade.compare("websocket", Qt::CaseInsensitive) != 0 || !hasToken(connection, "upgrade")
        || accept != acceptFor(_key) || extensions) {
        _fail("web-socket-upgrade-not-valid");
        return;
    }
    // The state changes before the signal, so a listener of `opened` can send at once.
    _state = State::open;
    emit opened();
}

bool WebSocketConnection::_readFrames()
{
    // This pointer and the payload views stay valid only while `_input` is untouched. That is why
    // a nested `_onReadyRead` returns early and `_finish` leaves `_input` alone; consumed bytes
    // are removed after the loop.
    const auto *bytes = reinterpret_cast<const unsigned char *>(_input.constData());
    qsizetype at = 0;
    bool delivered = false;
    _delivering = true;
    bool alive = true;
    // The state is checked again for each frame, since a listener may have aborted the connection
    // while handling the last one.
    while (alive && (_state == State::open || _state == State::closing)) {
        const qsizetype available = _input.size() - at;
        if (available < 2) {
            break;
        }
        const unsigned char first = bytes[at];
        const unsigned char second = bytes[at + 1];
        const bool fin = (first & 0x80) != 0;
        const unsigned char opcode = first & 0x0f;
        quint64 length = second & 0x7f;
        qsizetype header = 2;
        if ((first & 0x70) != 0 || (second & 0x80) != 0) {
            // No extension was agreed, and a server never masks.
            _fail("web-socket-protocol-error");
            alive = false;
            break;
        }
        // Lengths up to 125 stand in the second byte itself; 126 announces two more bytes and 127
        // eight, highest byte first. Bytes 126, 1, 0 thus mean 256 with a header of 4.
        if (length == 126) {
            if (available < 4) {
                break;
            }
            length = (quint64(bytes[at + 2]) << 8) | bytes[at + 3];
            header = 4;
        } else if (length == 127) {
            if (available < 10) {
                break;
            }
            length = 0;
            for (int i = 0; i < 8; ++i) {
                length = (length << 8) | bytes[at + 2 + i];
            }
            header = 10;
        }
        const bool control = (opcode & 0x08) != 0;
        // Control frames may not be fragmented or exceed 125 bytes. For the others the limit
        // covers the whole message: with a maximum of 1000 and 600 bytes gathered, a fragment of
        // 401 is refused. `_message` never grows past the maximum, so the subtraction cannot wrap.
        if (control ? (!fin || length > 125)
                    : length > quint64(_maxMessageBytes) - quint64(_message.size())) {
            // Refused as announced, before its bytes are buffered.
            _fail(control ? "web-socket-protocol-error" : "web-socket-message-too-large");
            alive = false;
            break;
        }
        // An incomplete frame is not consumed: `at` still points to its header, and it is parsed
        // afresh when more bytes have come.
        if (quint64(available - header) < length) {
            break;
        }
        const QByteArrayView payload(_input.constData() + at + header, static_cast<qsizetype>(length));
        at += header + static_cast<qsizetype>(length);
        alive = _onFrame(opcode, fin, payload);
        delivered = true;
    }
    _delivering = false;
    if (_state == State::closed) {
        _input.clear();
        return false;
    }
    // Everything consumed is removed in one move rather than once per frame.
    _input.remove(0, at);
    if (!_pending.isEmpty()) {
        // `_pending` is emptied before the write, because a failing write runs `_finish`, which
        // clears the same member.
        _write(std::exchange(_pending, QByteArray()));
    }
    return delivered || std::exchange(_readAgain, false);
}

bool WebSocketConnection::_onFrame(unsigned char opcode, bool fin, QByteArrayView payload)
{
    switch (opcode) {
    case kText:
    case kBinary:
    case kContinuation: {
        // A continuation needs a message in progress, and a new text or binary frame needs that
        // there is none.
        if ((opcode == kContinuation) != (_messageOpcode != 0)) {
            _fail("web-socket-protocol-error");
            return false;
        }
        // A message in a single frame skips `_message` and is copied straight from the input.
        if (opcode != kContinuation && fin) {
            if (opcode == kText) {
                emit textMessageReceived(std::string(payload.data(), static_cast<std::size_t>(payload.size())));
            } else {
                emit binaryMessageReceived(payload.toByteArray());
            }
            return true;
        }
        if (opcode != kContinuation) {
            _messageOpcode = opcode;
        }
        _message.append(payload);
        if (!fin) {
            return true;
        }
        // Both members are reset before the signal, so the next message starts clean whatever the
        // listener does.
        const QByteArray message = std::exchange(_message, QByteArray());
        const unsigned char kind = std::exchange(_messageOpcode, 0);
        if (kind == kText) {
            emit textMessageReceived(message.toStdString());
        } else {
            emit binaryMessageReceived(message);
        }
        return true;
    }
    case kPing:
        // A pong returns the ping's payload, which `_readFrames` has already limited to 125 bytes.
        _sendFrame(kPong, payload);
        return true;
    case kPong:
        return true;
    case kClose:
        if (!_closeSent) {
            // The answer repeats only the status code, the first two bytes, without the reason
            // text. If `close` has already sent a close frame, no second one follows.
            _sendFrame(kClose, payload.first(std::min<qsizetype>(payload.size(), 2)));
            _closeSent = true;
        }
        _state = State::closing;
        // Must come before `disconnectFromHost`: `_write` drops bytes once the socket has left the
        // connected state.
        if (!_pending.isEmpty()) {
            _write(std::exchange(_pending, QByteArray()));
        }
        _socket->disconnectFromHost();
        return false;
    default:
        _fail("web-socket-protocol-error");
        return false;
    }
}

bool WebSocketConnection::sendText(std::string_view text)
{
    return _state == State::open
           && _sendFrame(kText, QByteArrayView(text.data(), static_cast<qsizetype>(text.size())));
}

bool WebSocketConnection::sendBinary(QByteArrayView bytes)
{
    return _state == State::open && _sendFrame(kBinary, bytes);
}

// Builds one complete, masked frame. Outside delivery it is written at once; during delivery it is
// appended to `_pending`, behind frames already there. The result is true even if the write fails,
// which shows through `disconnected` instead.
bool WebSocketConnection::_sendFrame(unsigned char opcode, QByteArrayView payload)
{
    const auto length = static_cast<quint64>(payload.size());
    QByteArray own;
    QByteArray &frame = _delivering ? _pending : own;
    const qsizetype start = frame.size();
    // The shortest form that fits is used: 300 bytes take a 4-byte header with length bytes 1 and
    // 44, then 4 mask bytes and the payload, 308 in all.
    const qsizetype header = length < 126 ? 2 : length <= 0xffff ? 4 : 10;
    frame.resize(start + header + 4 + payload.size());
    // Taken after the resize, which may move the buffer.
    auto *out = reinterpret_cast<unsigned char *>(frame.data() + start);
    out[0] = static_cast<unsigned char>(0x80 | opcode);
    if (header == 2) {
        out[1] = static_cast<unsigned char>(0x80 | length);
    } else if (header == 4) {
        out[1] = 0x80 | 126;
        out[2] = static_cast<unsigned char>(length >> 8);
        out[3] = static_cast<unsigned char>(length);
    } else {
        out[1] = 0x80 | 127;
        for (int i = 0; i < 8; ++i) {
            out[2 + i] = static_cast<unsigned char>(length >> (56 - 8 * i));
        }
    }
    // A client masks every frame with a fresh key.
    const quint32 key = QRandomGenerator::global()->generate();
    unsigned char *mask = out + header;
    for (int i = 0; i < 4; ++i) {
        mask[i] = static_cast<unsigned char>(key >> (8 * i));
    }
    const auto *in = reinterpret_cast<const unsigned char *>(payload.data());
    unsigned char *body = mask + 4;
    for (qsizetype i = 0; i < payload.size(); ++i) {
        body[i] = in[i] ^ mask[i & 3];
    }
    if (!_delivering) {
        _write(own);
    }
    return true;
}

void WebSocketConnection::_write(const QByteArray &bytes)
{
    if (!_socket || _socket->state() != QAbstractSocket::ConnectedState) {
        return;
    }
    // A frame accepted only in part would put the server out of step with all that follows, so the
    // connection ends.
    if (_socket->write(bytes) != bytes.size()) {
        _fail("web-socket-write-failed");
        return;
    }
    // A TLS socket encrypts into a buffer of its own: hand that to the network now as well.
    _socket->flush();
}

void WebSocketConnection::close()
{
    if (_state == State::open) {
        _sendFrame(kClose, QByteArrayView("\x03\xe8", 2)); // 1000: normal closure
        _closeSent = true;
        _state = State::closing;
        if (!_pending.isEmpty()) {
            _write(std::exchange(_pending, QByteArray()));
        }
        _socket->disconnectFromHost(); // once what was written is out
        return;
    }
    // Before the upgrade is complete there is no WebSocket to close politely, so the socket is
    // dropped; a close already under way is left to finish.
    if (_state != State::closing) {
        abort();
    }
}

void WebSocketConnection::abort()
{
    if (_socket) {
        _socket->abort();
    }
    // Needed even after the socket's abort, which emits `disconnected` only if it had been
    // connected. If that signal already ran `_finish`, this call returns early.
    _finish();
}

void WebSocketConnection::_fail(const char *tag)
{
    safeDebugLog(QLatin1StringView(tag));
    abort();
}

void WebSocketConnection::_finish()
{
    if (_state == State::closed) {
        return;
    }
    // An object that was never opened closes silently, as nobody was told of a connection.
    const bool announce = _state != State::idle;
    _state = State::closed;
    _pending.clear();
    if (announce) {
        emit disconnected();
    }
}

} // namespace socketio

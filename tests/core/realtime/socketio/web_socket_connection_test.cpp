/*
 * Drives a WebSocket client against a scripted server on loopback, with both ends in one process
 * and one event loop. The peer waits for the upgrade request, answers it as the case asks and then
 * sends raw frame bytes, so that a case can break the protocol at an exact place. Frames coming
 * back from the client are unmasked and kept for inspection, while a listener object records what
 * the connection reports. Because both ends need the event loop, the cases wait with waitUntil
 * instead of blocking.
 */
#include "core/realtime/socketio/web_socket_connection.h"

#include "support/async_wait.h"
#include "support/web_socket_heard.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

#include <functional>
#include <memory>
#include <string>
#include <vector>

using socketio::WebSocketConnection;
using vantrel::test::waitUntil;

namespace {

// The largest message the connection under test accepts, in bytes. The cases below rely on it
// lying above 200 and 600 but below 1200.
constexpr qint64 kBound = 1000;

// Builds one frame from its raw first byte, which holds the final-fragment bit (0x80), the
// reserved bits and the opcode. Callers can therefore form invalid combinations: 0x81 is a whole
// text message, 0x01 the start of a fragmented one, 0x80 the last continuation.
QByteArray frame(unsigned char first, const QByteArray &payload, bool masked = false)
{
    QByteArray out;
    out.append(static_cast<char>(first));
    const unsigned char maskBit = masked ? 0x80 : 0;
    // A length below 126 fits in the second byte. From there on 126 marks a 16-bit length, high
    // byte first: 200 becomes 0x7e 0x00 0xc8. The 64-bit form is not built here, so a payload must
    // stay below 65536 bytes.
    if (payload.size() < 126) {
        out.append(static_cast<char>(maskBit | payload.size()));
    } else {
        out.append(static_cast<char>(maskBit | 126));
        out.append(static_cast<char>(payload.size() >> 8));
        out.append(static_cast<char>(payload.size() & 0xff));
    }
    if (masked) {
        out.append(QByteArray(4, '\0')); // a zero key leaves the payload as it is
    }
    return out + payload;
}

// One frame the peer read from the client, unmasked.
struct ClientFrame {
    unsigned char first = 0;
    bool masked = false;
    QByteArray payload;
};

// A WebSocket server on loopback that answers the upgrade (as scripted) and then writes what a
// case gives it, byte for byte, and keeps the client's frames.
class ScriptedPeer {
public:
    ScriptedPeer()
    {
        // No port is given, so the system picks a free one, and url() reads it back. Listening
        // starts in the constructor, so the URL can be used at once.
        _server.listen(QHostAddress::LocalHost);
        QObject::connect(&_server, &QTcpServer::newConnection, [this] {
            // One client is served at a time: a further connection would replace the pointer.
            _socket = _server.nextPendingConnection();
            QObject::connect(_socket, &QTcpSocket::readyRead, [this] { onRead(); });
        });
    }

    QUrl url() const { return QUrl(QStringLiteral("ws://127.0.0.1:%1/socket.io/?EIO=4").arg(_server.serverPort())); }

    // Given the client's key, the answer to its upgrade request.
    std::function<QByteArray(const QByteArray &key)> answer = [](const QByteArray &key) {
        return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: "
               + accept(key) + "\r\n\r\n";
    };
    QByteArray request;
    std::vector<ClientFrame> frames;

    // Needs a connected client, because _socket is null until then. The flush hands the bytes to
    // the system without waiting for the event loop, which keeps single-byte writes from being
    // gathered into one buffer first.
    void send(const QByteArray &bytes)
    {
        _socket->write(bytes);
        _socket->flush();
    }
    bool upgraded() const { return _upgraded; }
    // False before a client has connected, so a wait on it cannot succeed too early.
    bool closedByClient() const { return _socket && _socket->state() != QAbstractSocket::ConnectedState; }

    // The proof that the server understood the upgrade: SHA-1 over the client's key followed by
    // the protocol's fixed GUID, in Base64. It is computed here on its own, so the client's check
    // is compared with a second calculation.
    static QByteArray accept(const QByteArray &key)
    {
        return QCryptographicHash::hash(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11", QCryptographicHash::Sha1)
            .toBase64();
    }

private:
    void onRead()
    {
        // Input gathers across reads, since neither the request nor a frame has to arrive in one
        // piece.
        _input += _socket->readAll();
        if (!_upgraded) {
            const qsizetype end = _input.indexOf("\r\n\r\n");
            if (end < 0) {
                return;
            }
            request = _input.left(end);
            // Drops the headers together with the blank line (4 bytes). Bytes that came after them
            // stay in the buffer and are read as frames below.
            _input.remove(0, end + 4);
            QByteArray key;
            for (const QByteArray &line : request.split('\n')) {
                // Header names do not depend on case, so the line is lowered for the comparison,
                // but the key is cut from the original line because its Base64 text does.
                if (line.toLower().startsWith("sec-websocket-key:")) {
                    key = line.mid(line.indexOf(':') + 1).trimmed();
                }
            }
            _upgraded = true;
            send(answer(key));
        }
        while (_input.size() >= 2) {
            const auto *bytes = reinterpret_cast<const unsigned char *>(_input.constData());
            const qsizetype length = bytes[1] & 0x7f; // the client's frames here are short
            const bool masked = (bytes[1] & 0x80) != 0;
            // Two header bytes, four key bytes if masked, then the payload: a masked pong with 13
            // bytes takes 2 + 4 + 13 = 19.
            const qsizetype size = 2 + (masked ? 4 : 0) + length;
            // An incomplete frame stays in the buffer until the next read. A length of 126 or 127
            // announces an extended length, which is not parsed here.
            if (length >= 126 || _input.size() < size) {
                return;
            }
            ClientFrame frame{bytes[0], masked, _input.mid(size - length, length)};
            // Masking is an XOR with the four key bytes in rotation. The key starts at offset 2,
            // right after the header, and applying it again gives back the plain payload.
            for (qsizetype i = 0; masked && i < length; ++i) {
                frame.payload[i] = static_cast<char>(frame.payload[i] ^ _input[2 + (i & 3)]);
            }
            frames.push_back(frame);
            _input.remove(0, size);
        }
    }

    QTcpServer _server;
    QTcpSocket *_socket = nullptr;
    QByteArray _input;
    bool _upgraded = false;
};

using Heard = vantrel::test::WebSocketHeard;

} // namespace

TEST(WebSocketConnection, UpgradesAndReadsFragmentedSplitAndControlFramesAsWholeMessages)
{
    ScriptedPeer peer;
    WebSocketConnection connection(kBound);
    Heard heard;
    heard.follow(connection);
    connection.open(peer.url());
    // Nothing may be sent through the peer before the upgrade is done, as it has no socket until
    // then.
    ASSERT_TRUE(waitUntil([&] { return heard.opened; }));
    EXPECT_TRUE(peer.request.startsWith("GET /socket.io/?EIO=4 HTTP/1.1\r\n")) << peer.request.constData();
    EXPECT_TRUE(peer.request.contains("Host: 127.0.0.1:")) << peer.request.constData();
    EXPECT_EQ(connection.findChild<QTcpSocket *>()->protocolTag(), QStringLiteral("http"))
        << "a proxy factory is asked about an http connection";

    // A text message in three fragments with a ping between them, then a binary message of 200
    // bytes (a 16-bit length) written a byte at a time.
    peer.send(frame(0x01, "40/echo,") + frame(0x89, "are you there") + frame(0x00, "{\"sid\":") + frame(0x80, "\"x\"}"));
    // Four header bytes and 200 of payload make 204 separate writes, so the client has to cope
    // with a header that is cut in the middle.
    const QByteArray binary = frame(0x82, QByteArray(200, 'b'));
    for (const char byte : binary) {
        peer.send(QByteArray(1, byte));
    }
    ASSERT_TRUE(waitUntil([&] { return heard.binaries.size() == 1; }));
    // The three fragments arrive as one text, and the ping sent between them leaves no trace in
    // it.
    EXPECT_EQ(heard.texts, std::vector<std::string>{"40/echo,{\"sid\":\"x\"}"});
    EXPECT_EQ(heard.binaries.front(), QByteArray(200, 'b'));
    ASSERT_TRUE(waitUntil([&] { return !peer.frames.empty(); }));
    // 0x8a is a final frame with opcode 10, the pong, and it must carry the ping's payload back.
    EXPECT_EQ(peer.frames.front().first, 0x8a) << "the ping is answered with a pong";
    EXPECT_TRUE(peer.frames.front().masked);
    EXPECT_EQ(peer.frames.front().payload, "are you there");

    EXPECT_TRUE(connection.sendText("42[\"hi\"]"));
    ASSERT_TRUE(waitUntil([&] { return peer.frames.size() == 2; }));
    EXPECT_EQ(peer.frames.back().first, 0x81);
    EXPECT_TRUE(peer.frames.back().masked) << "every client frame is masked";
    EXPECT_EQ(peer.frames.back().payload, "42[\"hi\"]");

    connection.close();
    ASSERT_TRUE(waitUntil([&] { return peer.frames.size() == 3; }));
    EXPECT_EQ(peer.frames.back().first, 0x88);
    // 0x03e8 is 1000, sent with the high byte first.
    EXPECT_EQ(peer.frames.back().payload, QByteArray("\x03\xe8", 2)) << "a normal closure";
    EXPECT_FALSE(connection.sendText("late")) << "nothing goes out after the close";
    // The peer records the close frame but never answers it, so the disconnection must come about
    // without an echo.
    ASSERT_TRUE(waitUntil([&] { return heard.disconnected == 1; }));
    EXPECT_EQ(heard.disconnected, 1);
}

// What a server must not send ends the connection, and nothing of it is delivered.
TEST(WebSocketConnection, AnInvalidUpgradeOrFrameEndsTheConnectionWithoutAMessage)
{
    // Turns header text into an answer function. ACCEPT is replaced by the right value for the
    // client's key; the replacement is case-sensitive, so the header name Sec-WebSocket-Accept is
    // left alone. Text without that word goes out as written. The final line break adds the blank
    // line that ends the headers.
    const auto upgradeWith = [](QByteArray headers) {
        return [headers](const QByteArray &key) {
            QByteArray answer = headers;
            answer.replace("ACCEPT", ScriptedPeer::accept(key));
            return answer + "\r\n";
        };
    };
    const QByteArray upgraded = "HTTP/1.1 101 OK\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: ACCEPT\r\n";
    struct Case {
        const char *name;
        QByteArray answer;
        QByteArray frames;
    };
    // Rows without frames fail in the upgrade itself. The others get a valid upgrade and fail on
    // what follows. In the last row each fragment of 600 bytes is within the bound of 1000 and
    // their sum of 1200 is not.
    const std::vector<Case> cases = {
        {"not switching", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n", {}},
        {"another key's accept", "HTTP/1.1 101 OK\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: "
                                 "c29tZW9uZSBlbHNl\r\n", {}},
        {"an extension nobody asked for", upgraded + "Sec-WebSocket-Extensions: permessage-deflate\r\n", {}},
        {"a masked frame", upgraded, frame(0x81, "4x", true)},
        {"a reserved bit", upgraded, frame(0xc1, "4x")},
        {"a continuation with nothing to continue", upgraded, frame(0x80, "4x")},
        {"a control frame in fragments", upgraded, frame(0x09, "ping")},
        {"an unknown opcode", upgraded, frame(0x83, "4x")},
        // Refused on its header: its bytes never come.
        {"a message over the bound", upgraded, QByteArray("\x81\x7f\x00\x00\x00\x00\x7f\xff\xff\xff", 10)},
        {"fragments over the bound together", upgraded,
         frame(0x01, QByteArray(600, 'a')) + frame(0x80, QByteArray(600, 'a'))},
    };
    for (const Case &c : cases) {
        ScriptedPeer peer;
        peer.answer = upgradeWith(c.answer);
        WebSocketConnection connection(kBound);
        Heard heard;
        heard.follow(connection);
        connection.open(peer.url());
        ASSERT_TRUE(waitUntil([&] { return peer.upgraded(); })) << c.name;
        // A refused upgrade never reports an opening, so waiting for one makes sense just for the
        // rows with frames.
        if (!c.frames.isEmpty()) {
            ASSERT_TRUE(waitUntil([&] { return heard.opened; })) << c.name;
            // A valid message follows the bad bytes in the same write. It must not be delivered
            // either, which shows that reading stops at the fault.
            peer.send(c.frames + frame(0x81, "after"));
        }
        EXPECT_TRUE(waitUntil([&] { return heard.disconnected == 1; })) << c.name;
        EXPECT_TRUE(heard.texts.empty()) << c.name;
        EXPECT_FALSE(connection.isOpen()) << c.name;
        EXPECT_TRUE(waitUntil([&] { return peer.closedByClient(); })) << c.name;
    }
}

TEST(WebSocketConnection, AServerThatIsNotThereIsOneDisconnection)
{
    // Listening and closing again yields a port number that was free a moment ago and has no
    // listener now.
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const quint16 port = closed.serverPort();
    closed.close();
    WebSocketConnection connection(kBound);
    Heard heard;
    heard.follow(connection);
    connection.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/").arg(port)));
    ASSERT_TRUE(waitUntil([&] { return heard.disconnected == 1; }));
    EXPECT_FALSE(heard.opened);
    EXPECT_FALSE(connection.sendText("x"));
}

// A listener that runs an event loop of its own while a message is delivered: what arrives
// meanwhile is delivered after it, once and in order.
TEST(WebSocketConnection, MessagesThatArriveWhileAListenerRunsItsOwnLoopFollowInOrder)
{
    ScriptedPeer peer;
    WebSocketConnection connection(kBound);
    Heard heard;
    heard.follow(connection);
    QObject::connect(&connection, &WebSocketConnection::textMessageReceived, [&](const std::string &text) {
        // Only the first message starts the inner loop; otherwise each later message would enter
        // it again.
        if (text != "first") {
            return;
        }
        peer.send(frame(0x81, "second") + frame(0x81, "third"));
        auto *socket = connection.findChild<QTcpSocket *>();
        // A QTcpSocket does not emit readyRead again from within a slot of that signal. The new
        // bytes therefore stay unread during the inner loop, and the connection has to look for
        // them itself once the listener returns, or "second" and "third" would be stuck.
        ASSERT_TRUE(waitUntil([&] { return socket->bytesAvailable() > 0; }));
        QCoreApplication::processEvents(); // the socket announces them meanwhile
    });
    connection.open(peer.url());
    ASSERT_TRUE(waitUntil([&] { return heard.opened; }));
    // Both go out in one write, so "after first" is already with the client when the inner loop
    // runs and must still come before "second".
    peer.send(frame(0x81, "first") + frame(0x81, "after first"));
    ASSERT_TRUE(waitUntil([&] { return heard.texts.size() >= 4; })) << heard.texts.size();
    EXPECT_EQ(heard.texts, (std::vector<std::string>{"first", "after first", "second", "third"}));
}

#pragma once

#include <QByteArray>
#include <QObject>
#include <QUrl>

#include <string>
#include <string_view>

class QTcpSocket;

namespace socketio {

// A client WebSocket (RFC 6455, no extensions, no subprotocol) over one TCP connection, or TLS
// for wss, as the Engine.IO transport needs it: whole text and binary messages both ways, pings
// answered, one incoming message bounded by `maxMessageBytes`.
//
// What is sent while received messages are being delivered goes out in one write after them,
// so the answers to a burst of messages cost one system call; anything else is written at once.
// A plain connection is unbuffered: a frame goes straight to the kernel, with no socket-notifier
// round of the event loop per frame.
class WebSocketConnection final : public QObject {
    Q_OBJECT
public:
    explicit WebSocketConnection(qint64 maxMessageBytes, QObject *parent = nullptr);
    ~WebSocketConnection() override;

    WebSocketConnection(const WebSocketConnection &) = delete;
    WebSocketConnection &operator=(const WebSocketConnection &) = delete;

    // ws:// or wss://; `opened` once the server accepted the upgrade, `disconnected` otherwise.
    void open(const QUrl &url);
    // False when the connection is not open: nothing is queued.
    bool sendText(std::string_view text);
    bool sendBinary(QByteArrayView bytes);
    // Sends the close frame after what was sent before; the connection ends when the server
    // answers or goes.
    void close();
    void abort();
    [[nodiscard]] bool isOpen() const { return _state == State::open; }

signals:
    void opened();
    void textMessageReceived(const std::string &message);
    void binaryMessageReceived(const QByteArray &message);
    // Once, for a failed opening as for an ended connection.
    void disconnected();

private:
    enum class State { idle, connecting, upgrading, open, closing, closed };

    void _onConnected();
    void _onReadyRead();
    void _readUpgrade();
    // True when it delivered a frame (the socket is then read again).
    bool _readFrames();
    // False when the frame ended the connection.
    bool _onFrame(unsigned char opcode, bool fin, QByteArrayView payload);
    bool _sendFrame(unsigned char opcode, QByteArrayView payload);
    void _write(const QByteArray &bytes);
    void _fail(const char *tag);
    void _finish();

    const qint64 _maxMessageBytes;
    QTcpSocket *_socket = nullptr;
    State _state = State::idle;
    QByteArray _key;
    QByteArray _request;
    QByteArray _input;
    // A fragmented message in progress: its opcode (0: none) and bytes so far.
    unsigned char _messageOpcode = 0;
    QByteArray _message;
    // Frames sent while delivering, written together afterwards.
    bool _delivering = false;
    bool _readAgain = false;
    QByteArray _pending;
    bool _closeSent = false;
};

} // namespace socketio

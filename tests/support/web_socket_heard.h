#pragma once

// What a test's WebSocket connection announced: its messages in order, whether it opened, and how
// many times it reported its end.

#include "core/realtime/socketio/web_socket_connection.h"

#include <QByteArray>
#include <QObject>

#include <string>
#include <vector>

namespace vantrel::test {

struct WebSocketHeard {
    std::vector<std::string> texts;
    std::vector<QByteArray> binaries;
    bool opened = false;
    int disconnected = 0;

    void follow(socketio::WebSocketConnection &connection)
    {
        using socketio::WebSocketConnection;
        QObject::connect(&connection, &WebSocketConnection::opened, [this] { opened = true; });
        QObject::connect(&connection, &WebSocketConnection::textMessageReceived,
                         [this](const std::string &text) { texts.push_back(text); });
        QObject::connect(&connection, &WebSocketConnection::binaryMessageReceived,
                         [this](const QByteArray &bytes) { binaries.push_back(bytes); });
        QObject::connect(&connection, &WebSocketConnection::disconnected, [this] { ++disconnected; });
    }
};

} // namespace vantrel::test

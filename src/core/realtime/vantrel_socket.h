#pragma once

namespace socketio {
class SocketIoClient;
class SocketIoSocket;
} // namespace socketio

// Closes a socket for good: its listeners are dropped, its connection closed, and its namespace
// registration removed when it still refers to this socket (so the next connection to the
// namespace gets a fresh socket while a newer registration is left alone). Null does nothing.
void disposeVantrelSocket(socketio::SocketIoClient &client, socketio::SocketIoSocket *socket);

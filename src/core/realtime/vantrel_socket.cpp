/*
 * Hands the socket to the client's `dispose`, null included.
 */
#include "core/realtime/vantrel_socket.h"

#include "core/realtime/socketio/socket_io_client.h"

void disposeVantrelSocket(socketio::SocketIoClient &client, socketio::SocketIoSocket *socket)
{
    client.dispose(socket);
}

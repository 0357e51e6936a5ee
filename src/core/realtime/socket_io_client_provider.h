#pragma once

#include "base/async/scheduler_provider.h"
#include "base/providers/provider_container.h"
#include "core/realtime/socketio/socket_io_client.h"

#include <memory>

// The application-wide socket.io client: every socket of the client shares its connections.
inline const providers::Provider<std::shared_ptr<socketio::SocketIoClient>> socketIoClientProvider{
    [](providers::Ref &ref) {
        auto scheduler = ref.watch(async::schedulerProvider.handle());
        // The client refers to the scheduler; the deleter keeps it alive as long as the client.
        auto *client = new socketio::SocketIoClient(*scheduler);
        return std::shared_ptr<socketio::SocketIoClient>(client, [scheduler](socketio::SocketIoClient *owned) {
            delete owned;
        });
    },
    {.name = "socketIoClient"}};

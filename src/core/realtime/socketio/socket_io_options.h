#pragma once

#include "shared/json/json.h"

#include <QString>

#include <chrono>

namespace socketio {

// Connection settings; the defaults are those of the reference JavaScript client.
struct SocketIoOptions {
    QString path = QStringLiteral("/socket.io");
    bool reconnection = true;
    int reconnectionAttempts = -1; // -1: unlimited
    std::chrono::milliseconds reconnectionDelay{1000};
    std::chrono::milliseconds reconnectionDelayMax{5000};
    double randomizationFactor = 0.5;
    // How long one connection attempt may take before it counts as failed.
    std::chrono::milliseconds timeout{20000};
    // Sent with the namespace's CONNECT packet.
    nlohmann::ordered_json auth = nlohmann::ordered_json::object();
    // Browser cookie sessions only; a desktop socket sends no cookies either way.
    bool withCredentials = false;
    // Always open a manager of its own instead of sharing the origin's connection.
    bool forceNew = false;
};

} // namespace socketio

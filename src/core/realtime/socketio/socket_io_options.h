#pragma once

#include "shared/json/json.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>

namespace socketio {

// Gives the CONNECT payload of one connection attempt.
using AuthSource = std::function<QCoro::Task<nlohmann::ordered_json>()>;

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
    // When set, read afresh for every CONNECT instead of `auth` (the reference client's auth
    // callback).
    AuthSource authSource;
    // Browser cookie sessions only; a desktop socket sends no cookies either way.
    bool withCredentials = false;
    // Always open a manager of its own instead of sharing the origin's connection.
    bool forceNew = false;
};

} // namespace socketio

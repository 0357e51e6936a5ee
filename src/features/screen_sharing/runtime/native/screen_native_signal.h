#pragma once

#include "shared/json/json.h"

#include <QString>

#include <cstdint>

// A screen signal (offer, answer or ICE) of one watch session as the agent bridge takes it from
// signalling: the runtime hands its own signals over field by field, the relay reads its socket's
// "screen.signal" events with fromJson.
struct ScreenNativeSignal {
    QString shareId;
    QString watchSessionId;
    QString senderDeviceId;
    QString publisherDeviceId;
    QString kind;
    std::int64_t routeEpoch = 1;
    std::int64_t keyEpoch = 1;
    Json payload = Json::object();

    // protocolVersion 1 and kind "offer", "answer" or "ice", else FormatError "Invalid screen
    // signal."; the texts, epochs (at least 1) and the payload object as the screen-sharing
    // readers take them.
    [[nodiscard]] static ScreenNativeSignal fromJson(const Json &map);
};

// {"candidates": [candidate]}: one candidate as an "ice" payload.
[[nodiscard]] Json screenIcePayload(const Json &candidate);

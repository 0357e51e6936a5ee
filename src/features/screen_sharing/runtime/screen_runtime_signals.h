#pragma once

#include "features/screen_sharing/domain/screen_video_codec.h"
#include "shared/json/json.h"

#include <QString>

#include <cstdint>
#include <optional>

// An inbound "screen.signal" as a runtime reads it. FormatError "Invalid screen signal." for a
// protocolVersion other than 1 or another kind than "offer", "answer" and "ice"; the
// screen-sharing field errors otherwise ("payload" must be an object with text keys).
struct ScreenSignal {
    QString shareId;
    QString watchSessionId;
    QString senderDeviceId;
    QString publisherDeviceId;
    QString kind;
    std::int64_t routeEpoch = 1;
    std::int64_t keyEpoch = 1;
    Json payload;

    [[nodiscard]] static ScreenSignal fromJson(const Json &map);
};

// One viewer watch session as the publisher admits it.
struct ScreenViewerRequest {
    QString watchSessionId;
    QString deviceId;
    QString keyAgreementPublicKey;
    std::int64_t keyEpoch = 1;
    std::int64_t routeEpoch = 1;

    // Epochs given by the caller replace those of the map (a rotation names them once for every
    // viewer). FormatError "Invalid screen-sharing <field>." for a field missing, mistyped, empty
    // or too long.
    [[nodiscard]] static ScreenViewerRequest fromJson(const Json &map, std::optional<std::int64_t> keyEpoch = std::nullopt,
                                                      std::optional<std::int64_t> routeEpoch = std::nullopt);
};


// What the publisher accepts from a viewer: an answer {"sdp"} in the share's codec with stereo
// sound, or ICE {"candidates": [at most 8 well-formed candidates]}. FormatError with the rule's
// message ("Remote answer shape.", "Remote answer syntax.", "Remote signal kind.", "Remote ICE
// bound.", "Remote ICE shape.", "Remote ICE syntax.", the field errors, the codec rules' own).
void validateScreenPublisherPayload(const ScreenSignal &signal, ScreenVideoCodec shareCodec);

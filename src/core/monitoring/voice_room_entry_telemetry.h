#pragma once

#include <QString>

#include <cstdint>

// The timings of one voice-room entry, in milliseconds.
struct VoiceRoomEntryTelemetry {
    std::int64_t enterApiMs = 0;
    std::int64_t mediaConnectMs = 0;
    std::int64_t micEnableMs = 0;
    std::int64_t totalMs = 0;
    QString result;
    QString platform;
    bool permissionPrompted = false;
};

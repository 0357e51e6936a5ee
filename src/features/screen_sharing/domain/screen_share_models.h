#pragma once

#include "core/screen_sharing/screen_wire_readers.h"
#include "features/screen_sharing/domain/screen_video_codec.h"
#include "shared/json/json_fwd.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

struct ScreenIceServer {
    QStringList urls; // 1..4 STUN URLs

    friend bool operator==(const ScreenIceServer &, const ScreenIceServer &) = default;
};

// The per-island configuration.
struct ScreenShareConfig {
    bool enabled = false;
    bool screeningRoomsEnabled = false;
    bool meshEnabled = false;
    bool relayEnabled = false;
    QList<ScreenIceServer> iceServers;
    std::int64_t renewAfterMs = 0;

    [[nodiscard]] static ScreenShareConfig fromJson(const Json &value);
};

enum class ScreenShareStatus { starting, live, recovering, ended };

struct ScreenShare {
    QString id;
    QString islandId;
    QString voiceRoomId;
    QString publisherMemberId;
    ScreenShareStatus status = ScreenShareStatus::starting;
    int viewerCount = 0;
    ScreenVideoCodec videoCodec = ScreenVideoCodec::vp8;

    [[nodiscard]] static ScreenShare fromJson(const Json &value);
};

// Who speaks for one participant: the member's device and voice-room entry attempt.
struct ScreenParticipantBinding {
    QString deviceId;
    QString entryAttemptId;

    friend bool operator==(const ScreenParticipantBinding &, const ScreenParticipantBinding &) = default;
};

struct ScreenPublisherGrant {
    ScreenShare share;
    ScreenParticipantBinding publisher;
    QDateTime expiresAt;
    std::int64_t keyEpoch = 1;
    std::int64_t routeEpoch = 1;

    [[nodiscard]] static ScreenPublisherGrant fromJson(const Json &value);
};

struct ScreenViewerSession {
    QString id; // the watch session id
    QString shareId;
    QString deviceId;
    QDateTime expiresAt;
    std::optional<QDateTime> reservationExpiresAt;
    std::int64_t keyEpoch = 1;
    std::int64_t routeEpoch = 1;

    [[nodiscard]] static ScreenViewerSession fromJson(const Json &value);
};

struct ScreenViewerGrant {
    ScreenShare share;
    ScreenViewerSession viewerSession;
    QString publisherDeviceId;

    [[nodiscard]] static ScreenViewerGrant fromJson(const Json &value);
};

// The publisher's current source allocation: only a newer allocation epoch replaces it.
class ScreenSourceAllocation {
public:
    // False (and nothing changes) for an epoch not above the stored one; std::invalid_argument
    // "Invalid screen source allocation." for an epoch below 1 or a negative cap.
    bool accept(std::int64_t allocationEpoch, std::optional<std::int64_t> sourceMaxBitsPerSecond);

    [[nodiscard]] std::int64_t allocationEpoch() const { return _allocationEpoch; }
    [[nodiscard]] std::optional<std::int64_t> sourceMaxBitsPerSecond() const { return _sourceMaxBitsPerSecond; }

private:
    std::int64_t _allocationEpoch = 0;
    std::optional<std::int64_t> _sourceMaxBitsPerSecond;
};

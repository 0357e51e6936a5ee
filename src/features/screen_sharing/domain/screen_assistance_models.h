#pragma once

#include "features/screen_sharing/domain/screen_video_codec.h"
#include "shared/json/json_fwd.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

// What the device can do, sent when it registers.
struct ScreenDeviceCapabilities {
    bool canCaptureVideo = false;
    bool supportsFrameEncryption = false;
    bool canRelay = false;
    QString audioMode; // "PROCESS_EXCLUSION", "OWN_PAGE_EXCLUSION" or "NONE"
    QList<ScreenVideoCodec> videoCodecs;

    // protocolVersion 1, canCaptureVideo, audioMode, supportsFrameEncryption, canRelay, videoCodecs.
    [[nodiscard]] Json toJson() const;
};

// The role for which the device asks mesh access: `islandId` plus the role's fields.
class ScreenMeshRoleGrant {
public:
    [[nodiscard]] static ScreenMeshRoleGrant publisher(const QString &entryAttemptId, const QString &islandId,
                                                       const QString &shareId);
    [[nodiscard]] static ScreenMeshRoleGrant viewer(const QString &entryAttemptId, const QString &islandId,
                                                    const QString &shareId, const QString &watchSessionId);
    [[nodiscard]] static ScreenMeshRoleGrant relay(const QString &islandId, const QString &relayLeaseId);

    [[nodiscard]] Json toJson() const;
    [[nodiscard]] const QString &islandId() const { return _islandId; }

private:
    QString _islandId;
    std::optional<QString> _shareId;
    std::optional<QString> _watchSessionId;
    std::optional<QString> _entryAttemptId;
    std::optional<QString> _relayLeaseId;
};

// The answer of a mesh bootstrap. The one-time mesh credential is handed out once; the text form
// never shows it.
class ScreenMeshBootstrap {
public:
    [[nodiscard]] static ScreenMeshBootstrap fromJson(const Json &value);

    [[nodiscard]] bool available() const { return _available; }
    [[nodiscard]] const QString &controlUrl() const { return _controlUrl; }
    [[nodiscard]] const QString &bootstrapId() const { return _bootstrapId; }
    [[nodiscard]] const QString &grantId() const { return _grantId; }
    [[nodiscard]] const QString &hostname() const { return _hostname; }
    [[nodiscard]] const QDateTime &leaseExpiresAt() const { return _leaseExpiresAt; }
    [[nodiscard]] std::int64_t grantVersion() const { return _grantVersion; }
    // The credential, forgotten here; StateError "Mesh credential consumed." the second time and
    // after dispose().
    [[nodiscard]] QString takeAuthKey();
    void dispose();
    [[nodiscard]] QString toString() const;

private:
    bool _available = false;
    QString _controlUrl;
    QString _bootstrapId;
    QString _grantId;
    QString _hostname;
    QDateTime _leaseExpiresAt;
    std::int64_t _grantVersion = 0;
    std::optional<QString> _authKey;
};

// The device's mesh membership.
struct ScreenMeshLease {
    QString id;
    QString deviceId;
    QString islandId;
    QString nodePublicKey;
    QDateTime expiresAt;
    std::int64_t version = 1;

    [[nodiscard]] static ScreenMeshLease fromJson(const Json &value);
};

struct ScreenMeshGrantAttachment {
    QString grantId;
    ScreenMeshLease meshLease;

    [[nodiscard]] static ScreenMeshGrantAttachment fromJson(const Json &value);
};

// The user's relay limits.
struct ScreenAssistanceLimits {
    std::int64_t maxOutboundBitsPerSecond = 20'000'000;
    std::int64_t monthlyBudgetBytes = 20'000'000'000;

    // std::invalid_argument "Unsupported assistance limits." outside 1..100,000,000 bit/s and
    // 1..1,000,000,000,000 bytes.
    void validate() const;
};

// The relay lease of a relay registration and of relay acknowledgements.
struct ScreenRelayLease {
    QString id;
    QString islandId;
    QString deviceId;
    QDateTime expiresAt;
    std::int64_t maxOutboundBitsPerSecond = 0;
    std::int64_t remainingBudgetBytes = 0;

    [[nodiscard]] static ScreenRelayLease fromJson(const Json &value);
};

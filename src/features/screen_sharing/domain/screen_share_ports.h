#pragma once

#include "features/screen_sharing/domain/screen_assistance_models.h"
#include "features/screen_sharing/domain/screen_lease_clock.h"
#include "features/screen_sharing/domain/screen_share_models.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

class ApiAccessTokenSupplier;

// The context of one user-level attempt (one admission, publish, watch or relay registration):
// its token binding, its idempotency keys and the lease request time of each key.
class ScreenShareOperation {
public:
    virtual ~ScreenShareOperation() = default;
    // The same UUID v4 for every repetition of (action, id) within this operation.
    [[nodiscard]] virtual QString key(const QString &action, const QString &id) = 0;
    // The request time taken when the key was first sent.
    [[nodiscard]] virtual ScreenLeaseRequestTime leaseRequest(ScreenLeaseClock &clock, const QString &key) = 0;
    // The one token source of every call of this operation.
    [[nodiscard]] virtual std::shared_ptr<ApiAccessTokenSupplier> tokenSupplier() const = 0;
};

// The service's screen-share calls: shares, viewers and configuration, devices, mesh and relays.
class ScreenShareApi {
public:
    virtual ~ScreenShareApi() = default;

    [[nodiscard]] virtual std::shared_ptr<ScreenShareOperation> operation() = 0;
    [[nodiscard]] virtual std::shared_ptr<ScreenLeaseClock> leaseClock() const = 0;

    virtual QCoro::Task<ScreenShareConfig> config(std::shared_ptr<ScreenShareOperation> operation, QString islandId) = 0;
    virtual QCoro::Task<std::optional<ScreenShare>> current(std::shared_ptr<ScreenShareOperation> operation,
                                                            QString voiceRoomId) = 0;
    virtual QCoro::Task<ScreenPublisherGrant> start(std::shared_ptr<ScreenShareOperation> operation,
                                                    QString voiceRoomId, ScreenParticipantBinding binding) = 0;
    virtual QCoro::Task<ScreenViewerGrant> watch(std::shared_ptr<ScreenShareOperation> operation, QString shareId,
                                                 ScreenParticipantBinding binding,
                                                 QString keyAgreementPublicKey) = 0;
    virtual QCoro::Task<void> leave(std::shared_ptr<ScreenShareOperation> operation, QString shareId,
                                    QString watchSessionId, ScreenParticipantBinding binding) = 0;
    virtual QCoro::Task<void> end(std::shared_ptr<ScreenShareOperation> operation, QString shareId,
                                  ScreenParticipantBinding binding, bool sourceEnded = false) = 0;
    virtual QCoro::Task<std::optional<QString>> resolveSignalingToken(std::shared_ptr<ScreenShareOperation> operation) = 0;

    virtual QCoro::Task<void> registerDevice(std::shared_ptr<ScreenShareOperation> operation, QString deviceId,
                                             QString platform, ScreenDeviceCapabilities capabilities) = 0;
    virtual QCoro::Task<ScreenMeshBootstrap> meshBootstrap(std::shared_ptr<ScreenShareOperation> operation,
                                                           QString deviceId, ScreenMeshRoleGrant grant) = 0;
    virtual QCoro::Task<ScreenMeshLease> meshReady(std::shared_ptr<ScreenShareOperation> operation, QString deviceId,
                                                   QString bootstrapId, QString islandId, QString nodePublicKey) = 0;
    virtual QCoro::Task<ScreenMeshGrantAttachment> attachMeshGrant(std::shared_ptr<ScreenShareOperation> operation,
                                                                   QString deviceId, QString bootstrapId,
                                                                   ScreenMeshRoleGrant grant) = 0;
    virtual QCoro::Task<std::optional<ScreenMeshLease>> detachMeshGrant(std::shared_ptr<ScreenShareOperation> operation,
                                                                        QString deviceId, QString bootstrapId,
                                                                        QString grantId) = 0;
    virtual QCoro::Task<void> stopMesh(std::shared_ptr<ScreenShareOperation> operation, QString deviceId,
                                       QString bootstrapId) = 0;
    virtual QCoro::Task<ScreenRelayLease> registerRelay(std::shared_ptr<ScreenShareOperation> operation,
                                                        QString islandId, QString deviceId,
                                                        std::int64_t maxOutboundBitsPerSecond,
                                                        std::int64_t monthlyBudgetBytes,
                                                        std::int64_t usedThisMonthBytes) = 0;
    virtual QCoro::Task<void> withdrawRelay(std::shared_ptr<ScreenShareOperation> operation, ScreenRelayLease lease) = 0;
};

// The device mesh of the screen-share agent bridge: detaches one role grant from the mesh.
class ScreenMeshRuntime {
public:
    virtual ~ScreenMeshRuntime() = default;
    virtual QCoro::Task<void> detachGrant(std::shared_ptr<ScreenShareApi> api,
                                          std::shared_ptr<ScreenShareOperation> operation, QString grantId) = 0;
};

// The handle of one role attached to the device mesh; closing it detaches the role once.
class ScreenMeshRoleLease final {
public:
    ScreenMeshRoleLease(std::shared_ptr<ScreenMeshRuntime> mesh, std::shared_ptr<ScreenShareApi> api,
                        std::shared_ptr<ScreenShareOperation> operation, QString grantId);

    // Marked closed before it waits, so concurrent closes detach once.
    QCoro::Task<void> close();

    [[nodiscard]] const QString &grantId() const { return _grantId; }
    [[nodiscard]] bool isClosed() const { return _closed; }

private:
    std::shared_ptr<ScreenMeshRuntime> _mesh;
    std::shared_ptr<ScreenShareApi> _api;
    std::shared_ptr<ScreenShareOperation> _operation;
    QString _grantId;
    bool _closed = false;
};

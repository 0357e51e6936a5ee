/*
 * Declares the HTTP client for screen sharing and the per-attempt state its calls run with. A
 * caller takes an operation from operation() and hands it to the calls of the same attempt. The
 * token supplier, the keys and the lease request times live in that operation, while the API
 * object holds the shared client, the credentials and the lease clock. The calls are QCoro
 * coroutines, so a result or an exception reaches the caller when the task is awaited.
 */
#pragma once

#include "features/screen_sharing/domain/screen_share_ports.h"

#include <QHash>
#include <QPair>
#include <QString>

#include <memory>

// Forward declarations are enough because the header holds these types through std::shared_ptr,
// which can be declared, copied and returned while the type is incomplete.
class ApiAccessTokenSupplier;
class SessionCredentialReader;
class VantrelApiClient;

// One attempt's token binding, idempotency keys and lease request times.
class HttpScreenShareOperation final : public ScreenShareOperation {
public:
    explicit HttpScreenShareOperation(std::shared_ptr<SessionCredentialReader> credentials);

    [[nodiscard]] QString key(const QString &action, const QString &id) override;
    [[nodiscard]] ScreenLeaseRequestTime leaseRequest(ScreenLeaseClock &clock, const QString &key) override;
    [[nodiscard]] std::shared_ptr<ApiAccessTokenSupplier> tokenSupplier() const override { return _supplier; }

private:
    std::shared_ptr<ApiAccessTokenSupplier> _supplier;
    // Indexed by the pair of action and id that key() takes, so one id used under two actions has
    // two separate entries.
    QHash<QPair<QString, QString>, QString> _keys;
    // Indexed by the key string that leaseRequest() takes, with one request time for each key.
    QHash<QString, ScreenLeaseRequestTime> _leaseRequests;
};

// The screen-share calls of the service over the shared API client. Decoding failures surface as
// FormatError with the records' messages; HTTP and authentication failures as ApiFailure.
class HttpScreenShareApi final : public ScreenShareApi {
public:
    HttpScreenShareApi(std::shared_ptr<VantrelApiClient> api, std::shared_ptr<SessionCredentialReader> credentials,
                       std::shared_ptr<ScreenLeaseClock> leaseClock);

    [[nodiscard]] std::shared_ptr<ScreenShareOperation> operation() override;
    // Putting this clock into the signaling client's Options makes both sides measure leases on
    // one clock; with none given there, the signaling client creates its own.
    [[nodiscard]] std::shared_ptr<ScreenLeaseClock> leaseClock() const override { return _leaseClock; }

    // The operation and the strings are taken by value in these calls because a coroutine copies
    // such parameters into its frame. A reference could dangle once the call suspends and the
    // caller's argument is gone.
    QCoro::Task<ScreenShareConfig> config(std::shared_ptr<ScreenShareOperation> operation, QString islandId) override;
    // An empty optional is a regular result, so check it before reading the share.
    QCoro::Task<std::optional<ScreenShare>> current(std::shared_ptr<ScreenShareOperation> operation,
                                                    QString voiceRoomId) override;
    QCoro::Task<ScreenPublisherGrant> start(std::shared_ptr<ScreenShareOperation> operation, QString voiceRoomId,
                                            ScreenParticipantBinding binding) override;
    QCoro::Task<ScreenViewerGrant> watch(std::shared_ptr<ScreenShareOperation> operation, QString shareId,
                                         ScreenParticipantBinding binding, QString keyAgreementPublicKey) override;
    QCoro::Task<void> leave(std::shared_ptr<ScreenShareOperation> operation, QString shareId, QString watchSessionId,
                            ScreenParticipantBinding binding) override;
    // Default arguments of virtual functions come from the static type of the call, so this
    // default applies to calls made through this class, not to those made through ScreenShareApi.
    QCoro::Task<void> end(std::shared_ptr<ScreenShareOperation> operation, QString shareId,
                          ScreenParticipantBinding binding, bool sourceEnded = false) override;
    QCoro::Task<std::optional<QString>> resolveSignalingToken(std::shared_ptr<ScreenShareOperation> operation) override;

    QCoro::Task<void> registerDevice(std::shared_ptr<ScreenShareOperation> operation, QString deviceId,
                                     QString platform, ScreenDeviceCapabilities capabilities) override;
    QCoro::Task<ScreenMeshBootstrap> meshBootstrap(std::shared_ptr<ScreenShareOperation> operation, QString deviceId,
                                                   ScreenMeshRoleGrant grant) override;
    QCoro::Task<ScreenMeshLease> meshReady(std::shared_ptr<ScreenShareOperation> operation, QString deviceId,
                                           QString bootstrapId, QString islandId, QString nodePublicKey) override;
    QCoro::Task<ScreenMeshGrantAttachment> attachMeshGrant(std::shared_ptr<ScreenShareOperation> operation,
                                                           QString deviceId, QString bootstrapId,
                                                           ScreenMeshRoleGrant grant) override;
    QCoro::Task<std::optional<ScreenMeshLease>> detachMeshGrant(std::shared_ptr<ScreenShareOperation> operation,
                                                                QString deviceId, QString bootstrapId,
                                                                QString grantId) override;
    QCoro::Task<void> stopMesh(std::shared_ptr<ScreenShareOperation> operation, QString deviceId,
                               QString bootstrapId) override;
    // The amounts are 64-bit because a 32-bit signed count ends at 2147483647, about 2.1 GB, which
    // a monthly byte budget can exceed.
    QCoro::Task<ScreenRelayLease> registerRelay(std::shared_ptr<ScreenShareOperation> operation, QString islandId,
                                                QString deviceId, std::int64_t maxOutboundBitsPerSecond,
                                                std::int64_t monthlyBudgetBytes,
                                                std::int64_t usedThisMonthBytes) override;
    QCoro::Task<void> withdrawRelay(std::shared_ptr<ScreenShareOperation> operation, ScreenRelayLease lease) override;

private:
    std::shared_ptr<VantrelApiClient> _api;
    std::shared_ptr<SessionCredentialReader> _credentials;
    std::shared_ptr<ScreenLeaseClock> _leaseClock;
};

#pragma once

#include "core/network/api_failure.h"
#include "shared/json/json_fwd.h"

#include <QDateTime>
#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

class ApiAccessTokenSupplier;
class AuthTokenStorage;
class VantrelApiClient;

// One accepted heartbeat: the service saw the user active on the island.
struct PresenceHeartbeat {
    QString islandId;
};

struct PresenceHeartbeatDto {
    QString islandId;
    QString memberId;
    QString userId;
    QDateTime lastActiveAt;
    QString presence;

    // The response data {"presence": {...}}; throws FormatError.
    [[nodiscard]] static PresenceHeartbeatDto fromJson(const Json &data);
    [[nodiscard]] PresenceHeartbeat toDomain() const { return {islandId}; }
};

class PresenceRemoteDataSource {
public:
    virtual ~PresenceRemoteDataSource() = default;
    // POST /presence/heartbeat; a malformed reply is ApiFailure "INVALID_API_DATA".
    [[nodiscard]] virtual QCoro::Task<PresenceHeartbeatDto> heartbeat(std::shared_ptr<ApiAccessTokenSupplier> supplier,
                                                                      QString islandId) = 0;
};

class HttpPresenceRemoteDataSource final : public PresenceRemoteDataSource {
public:
    explicit HttpPresenceRemoteDataSource(std::shared_ptr<VantrelApiClient> client);
    [[nodiscard]] QCoro::Task<PresenceHeartbeatDto> heartbeat(std::shared_ptr<ApiAccessTokenSupplier> supplier,
                                                              QString islandId) override;

private:
    std::shared_ptr<VantrelApiClient> _client;
};

class PresenceRepository {
public:
    virtual ~PresenceRepository() = default;
    [[nodiscard]] virtual QCoro::Task<PresenceHeartbeat> heartbeat(QString islandId) = 0;
};

// A result obtained under a signed-in principal that changed meanwhile becomes
// AUTH_CONTEXT_CHANGED, whether the heartbeat succeeded or failed.
class ApiPresenceRepository final : public PresenceRepository {
public:
    ApiPresenceRepository(std::shared_ptr<PresenceRemoteDataSource> remote, std::shared_ptr<AuthTokenStorage> storage);
    [[nodiscard]] QCoro::Task<PresenceHeartbeat> heartbeat(QString islandId) override;

private:
    std::shared_ptr<PresenceRemoteDataSource> _remote;
    std::shared_ptr<AuthTokenStorage> _storage;
};

#pragma once

#include "features/session/data/datasources/session_remote_data_source.h"

class InitialIslandEntryHandoff;
class VantrelApiClient;

// The session endpoints over the API client. Malformed data of any of them becomes
// INVALID_API_DATA; failures of the API client pass unchanged.
class HttpSessionRemoteDataSource final : public SessionRemoteDataSource {
public:
    HttpSessionRemoteDataSource(std::shared_ptr<VantrelApiClient> client,
                                std::shared_ptr<InitialIslandEntryHandoff> initialEntry);

    QCoro::Task<CurrentUserDto> getCurrentUser(Supplier supplier) override;
    QCoro::Task<CurrentUserDto> updateCurrentUser(Supplier supplier, std::optional<QString> avatarMediaId,
                                                  QString displayName) override;
    QCoro::Task<CurrentUserDto> setDefaultIsland(Supplier supplier, QString islandId) override;
    QCoro::Task<void> revokeAllSessions(QString accessToken) override;
    QCoro::Task<DevLoginResponseDto> devLogin(QString devUserKey) override;
    void clearInitialEntry() override;

private:
    std::shared_ptr<VantrelApiClient> _client;
    std::shared_ptr<InitialIslandEntryHandoff> _initialEntry;
};

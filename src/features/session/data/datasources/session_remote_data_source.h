#pragma once

#include "features/session/data/dto/current_user_dto.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

class ApiAccessTokenSupplier;

// The session endpoints of the service API.
class SessionRemoteDataSource {
public:
    using Supplier = std::shared_ptr<ApiAccessTokenSupplier>;

    virtual ~SessionRemoteDataSource() = default;

    [[nodiscard]] virtual QCoro::Task<CurrentUserDto> getCurrentUser(Supplier supplier) = 0;
    [[nodiscard]] virtual QCoro::Task<CurrentUserDto> updateCurrentUser(Supplier supplier,
                                                                        std::optional<QString> avatarMediaId,
                                                                        QString displayName) = 0;
    [[nodiscard]] virtual QCoro::Task<CurrentUserDto> setDefaultIsland(Supplier supplier, QString islandId) = 0;
    // DELETE /auth/sessions with the given token, in the authentication-transition mode.
    [[nodiscard]] virtual QCoro::Task<void> revokeAllSessions(QString accessToken) = 0;
    [[nodiscard]] virtual QCoro::Task<DevLoginResponseDto> devLogin(QString devUserKey) = 0;
    // Gives up the API client's initial island entry hand-off.
    virtual void clearInitialEntry() = 0;
};

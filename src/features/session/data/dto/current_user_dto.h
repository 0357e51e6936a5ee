#pragma once

#include "features/session/domain/entities/current_user.h"
#include "shared/json/json.h"

// The signed-in user as the session endpoints send it. Accepts the user at the top level or under
// "user", the default island as a full summary, as null, or as an id and a name. Throws
// FormatError for malformed data.
struct CurrentUserDto {
    QString id;
    QString displayName;
    std::optional<QString> avatarMediaId;
    std::optional<IslandSummary> defaultIsland;
    CurrentUserOpsAccess ops;

    [[nodiscard]] static CurrentUserDto fromJson(const Json &data);
    [[nodiscard]] CurrentUser toDomain() const;
};

struct DevLoginResult {
    QString accessToken;
};

// The developer sign-in answer: the token at the top level or under "session".
struct DevLoginResponseDto {
    QString accessToken;

    [[nodiscard]] static DevLoginResponseDto fromJson(const Json &data);
    [[nodiscard]] DevLoginResult toDomain() const { return DevLoginResult{accessToken}; }
};

#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

class AuthTokenStorage;

// The stored access token when it is a non-empty string, else NO_STORED_SESSION. Repositories pass
// it as the fallback read of their ApiAccessTokenSupplier.
[[nodiscard]] QCoro::Task<std::optional<QString>> requireStoredAccessToken(std::shared_ptr<AuthTokenStorage> storage);

#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

// Where the API client reads the bound session's access token. The session runtime implements it;
// until one is configured, token suppliers use their own fallback read.
class SessionCredentialReader {
public:
    virtual ~SessionCredentialReader() = default;

    // The current access token, none when there is no session. May fail with AUTH_CONTEXT_CHANGED
    // while a sign-in or sign-out runs.
    [[nodiscard]] virtual QCoro::Task<std::optional<QString>> readAccessToken() = 0;
};

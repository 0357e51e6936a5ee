#pragma once

#include <QString>

#include <QtGlobal>

#include <functional>
#include <optional>

// The auth context a request was started in. It is current while its generation and principal
// are the coordinator's; the recovery generation tells which recoveries its token predates.
struct ApiAuthRequestContext {
    quint64 authGeneration = 0;
    std::optional<QString> principal;
    quint64 recoveryGeneration = 0;

    [[nodiscard]] bool sameAuth(const ApiAuthRequestContext &other) const
    {
        return authGeneration == other.authGeneration && principal == other.principal;
    }
};

// What the scoped auth recovery is handed: whether the recovering context is still current.
struct ApiAuthRecoveryContext {
    std::function<bool()> isCurrent;

    // Throws AUTH_CONTEXT_CHANGED when the context is no longer current.
    void ensureCurrent() const;
};

// The scoped auth recovery's answer.
struct ApiAuthRecoveryResult {
    bool recovered = false;
    std::optional<QString> accessToken;
};

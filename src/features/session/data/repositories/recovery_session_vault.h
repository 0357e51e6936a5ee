#pragma once

#include <QString>

#include <optional>

// The credentials of a password-recovery session.
struct RecoverySessionCredentials {
    QString accessToken;
    std::optional<QString> refreshToken;
    bool passwordUpdated = false;
    bool vantrelSessionsRevoked = false;
};

// Holds the recovery credentials in memory only. This client accepts no recovery links, so
// nothing fills it; the recovery steps run only when credentials are present.
class RecoverySessionVault final {
public:
    [[nodiscard]] const std::optional<RecoverySessionCredentials> &credentials() const { return _credentials; }
    void setCredentials(RecoverySessionCredentials credentials) { _credentials = std::move(credentials); }
    void markPasswordUpdated()
    {
        if (_credentials) {
            _credentials->passwordUpdated = true;
        }
    }
    void markVantrelSessionsRevoked()
    {
        if (_credentials) {
            _credentials->vantrelSessionsRevoked = true;
        }
    }
    void clear() { _credentials.reset(); }

private:
    std::optional<RecoverySessionCredentials> _credentials;
};

#pragma once

#include "base/async/scheduler.h"
#include "core/config/app_config.h"
#include "features/session/data/datasources/hosted_auth_remote_data_source.h"
#include "shared/json/json.h"

#include <memory>

class ApiFailure;
class HttpTransport;
class HttpTransportError;

// The hosted authentication service's REST calls under "/auth/v1/", over an HTTP client of its
// own (the project URL, the publishable key as "apikey" and default bearer, connect 8 s, receive
// 12 s): none of the service API's identity headers, recovery or replay rules apply. The
// service's own texts are never shown; every failure gets a safe code and a fixed message.
class SupabaseAuthRemoteDataSource final : public HostedAuthRemoteDataSource {
public:
    SupabaseAuthRemoteDataSource(const AppConfig &config, std::shared_ptr<async::Scheduler> scheduler);
    ~SupabaseAuthRemoteDataSource() override;

    QCoro::Task<HostedAuthResultDto> signInWithPassword(QString email, QString password) override;
    QCoro::Task<HostedAuthResultDto> signUpWithPassword(QString displayName, QString email, QString password) override;
    QCoro::Task<HostedAuthResultDto> refreshSession(QString refreshToken) override;
    QCoro::Task<void> resendSignUpConfirmation(QString email) override;
    QCoro::Task<void> requestPasswordReset(QString email) override;
    QCoro::Task<void> updatePassword(QString accessToken, QString password) override;
    QCoro::Task<void> signOut(QString accessToken, HostedAuthSignOutScope scope = HostedAuthSignOutScope::local) override;

    // Ends the calls in flight (they fail as offline) and refuses new ones; the container does so
    // when it goes.
    void close();

    // The answer rule of the three grant-style calls; FormatError for an answer without a session.
    [[nodiscard]] static HostedAuthResultDto resultFrom(const Json &body, bool signUp);
    // The failure of a failed exchange.
    [[nodiscard]] static ApiFailure failureFrom(const HttpTransportError &error);

private:
    enum class Answer { ignored, grant, signUp };

    [[nodiscard]] QCoro::Task<Json> post(QString pathAndQuery, Json body, std::optional<QString> bearer, Answer answer,
                                         QByteArray method = "POST");
    [[nodiscard]] QString withRedirect(const QString &path) const;
    void requireEnabled(bool signUp) const;

    bool _enabled = false;
    QString _redirectUrl;
    QString _baseUrl;
    std::shared_ptr<HttpTransport> _http;
};

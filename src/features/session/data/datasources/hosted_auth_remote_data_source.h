/*
 * Defines the contract for the hosted sign-in calls as asynchronous tasks. Sign-in, sign-up and
 * refresh give back a result object, while the other calls report success simply by finishing. The
 * interface hands out no stored session: the caller passes in the token a call needs.
 */
#pragma once

#include "features/session/data/dto/hosted_auth_result_dto.h"

#include <QString>

#include <qcoro/qcorotask.h>

// The hosted authentication service. Every failure is an ApiFailure with a safe code and message.
class HostedAuthRemoteDataSource {
public:
    virtual ~HostedAuthRemoteDataSource() = default;

    [[nodiscard]] virtual QCoro::Task<HostedAuthResultDto> signInWithPassword(QString email, QString password) = 0;
    [[nodiscard]] virtual QCoro::Task<HostedAuthResultDto> signUpWithPassword(QString displayName, QString email,
                                                                             QString password) = 0;
    [[nodiscard]] virtual QCoro::Task<HostedAuthResultDto> refreshSession(QString refreshToken) = 0;
    [[nodiscard]] virtual QCoro::Task<void> resendSignUpConfirmation(QString email) = 0;
    [[nodiscard]] virtual QCoro::Task<void> requestPasswordReset(QString email) = 0;
    [[nodiscard]] virtual QCoro::Task<void> updatePassword(QString accessToken, QString password) = 0;
    // A default argument is taken from the static type of the call, so an override that declares
    // another default would behave differently through this base.
    [[nodiscard]] virtual QCoro::Task<void> signOut(QString accessToken,
                                                    HostedAuthSignOutScope scope = HostedAuthSignOutScope::local) = 0;
};

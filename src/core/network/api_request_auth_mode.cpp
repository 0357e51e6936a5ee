/*
 * Gives the text form of the auth modes and tells by its path whether a request goes to an auth
 * endpoint.
 */
#include "core/network/api_request_auth_mode.h"

#include <QUrl>

QString toString(ApiRequestAuthMode mode)
{
    switch (mode) {
    case ApiRequestAuthMode::standard:
        return QStringLiteral("ApiRequestAuthMode.standard");
    case ApiRequestAuthMode::authenticationTransition:
        break;
    }
    return QStringLiteral("ApiRequestAuthMode.authenticationTransition");
}

bool isAuthEndpointPath(const QString &path)
{
    const QUrl url(path, QUrl::StrictMode);
    // Takes the path without its query, so "/users/me/web-session?x=1" still matches.
    const QString target = url.isValid() ? url.path(QUrl::FullyEncoded) : path;
    return target.startsWith(QStringLiteral("/auth/")) || target == u"/users/me/web-session";
}

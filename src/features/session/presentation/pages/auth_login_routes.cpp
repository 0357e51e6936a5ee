/*
 * Reads parameters out of a location string and builds the locations for switching entries,
 * carrying the redirect target from one to the other.
 */
#include "features/session/presentation/pages/auth_login_routes.h"

#include <QUrl>
#include <QUrlQuery>

namespace AuthLoginRoutes {

std::optional<QString> queryParameter(const QString &location, const QString &name)
{
    const qsizetype question = location.indexOf(QLatin1Char('?'));
    if (question < 0) {
        return std::nullopt;
    }
    QString query = location.mid(question + 1);
    const qsizetype hash = query.indexOf(QLatin1Char('#'));
    if (hash >= 0) {
        query.truncate(hash);
    }
    const QUrlQuery parsed(query);
    if (!parsed.hasQueryItem(name)) {
        return std::nullopt;
    }
    // A parameter present without a value yields an empty string, not none; forPath treats both
    // alike.
    return parsed.queryItemValue(name, QUrl::FullyDecoded);
}

QString forPath(const QString &path, const QString &currentLocation)
{
    const std::optional<QString> redirect = queryParameter(currentLocation, QStringLiteral("redirect"));
    if (!redirect || redirect->isEmpty()) {
        return path;
    }
    // The decoded value is encoded again so that its own separators stay inside it: "/a?b=1"
    // becomes "%2Fa%3Fb%3D1". The path must not already hold a query.
    return path + QStringLiteral("?redirect=") + QString::fromLatin1(QUrl::toPercentEncoding(*redirect));
}

HostedAuthMode hostedModeFor(const std::optional<QString> &mode)
{
    if (mode == QStringLiteral("reset")) {
        return HostedAuthMode::resetPassword;
    }
    if (mode == QStringLiteral("signup")) {
        return HostedAuthMode::signUp;
    }
    return HostedAuthMode::signIn;
}

} // namespace AuthLoginRoutes

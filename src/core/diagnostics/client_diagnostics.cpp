/*
 * Turns the application's configuration into short display texts. fromConfig() trims and caps the
 * free texts, reduces the two service URLs to host labels and picks the auth texts from the
 * configuration's flags; the other values are fixed. toSafeMap() then pairs the stored texts with
 * their keys.
 */
#include "core/diagnostics/client_diagnostics.h"

#include "core/config/app_config.h"

#include <QUrl>

namespace {

constexpr qsizetype maxSafeTextLength = 64;

// Trimming comes first, so a value of spaces alone yields the fallback, and the limit applies to
// the trimmed text: 70 characters become the first 64.
QString safeText(const QString &value, const QString &fallback)
{
    const QString trimmed = value.trimmed();
    if (trimmed.isEmpty()) {
        return fallback;
    }
    return trimmed.left(maxSafeTextLength);
}

QString authModeOf(const AppConfig &config)
{
    if (!config.supabaseAuthRequested()) {
        return QStringLiteral("dev");
    }
    return config.supabaseAuthEnabled() ? QStringLiteral("supabase") : QStringLiteral("supabase-incomplete");
}

QString localQaProfileOf(const AppConfig &config)
{
    if (!config.supabaseAuthRequested()) {
        return QStringLiteral("dev-auth local");
    }
    // The dev-login flag counts only once Supabase is requested; before that the dev text is
    // returned whatever the flag says.
    return config.devLoginAllowed ? QStringLiteral("supabase with dev-login override")
                                  : QStringLiteral("hosted-auth required");
}

} // namespace

QString ClientDiagnostics::hostLabel(const QString &url)
{
    // Strict mode makes a malformed URL invalid instead of letting Qt repair it; FullyEncoded
    // gives an international host name in ASCII.
    const QUrl parsed(url, QUrl::StrictMode);
    const QString host = parsed.isValid() ? parsed.host(QUrl::FullyEncoded) : QString();
    if (host.isEmpty()) {
        return QStringLiteral("invalid");
    }
    const int port = parsed.port();
    const QString scheme = parsed.scheme().toLower();
    // port() is -1 when the URL names none. https with 443 gives the bare host, https with 8443
    // adds ":8443", and wss with 443 keeps ":443", as only http and https have a default here.
    const bool defaultPort = (scheme == u"http" && port == 80) || (scheme == u"https" && port == 443);
    if (port < 0 || defaultPort) {
        return host;
    }
    return host + QLatin1Char(':') + QString::number(port);
}

ClientDiagnostics ClientDiagnostics::fromConfig(const AppConfig &config)
{
    ClientDiagnostics diagnostics;
    diagnostics.appVersion = safeText(config.appVersion, QStringLiteral("1.0.0"));
    diagnostics.buildNumber = safeText(config.buildNumber, QStringLiteral("1"));
    diagnostics.environment = safeText(config.environment, QStringLiteral("local"));
    diagnostics.apiHost = hostLabel(config.apiBaseUrl);
    diagnostics.websocketHost = hostLabel(config.wsUrl);
    diagnostics.authMode = authModeOf(config);
    diagnostics.voiceMode = QStringLiteral("livekit");
    // The desktop client is the Windows build.
    diagnostics.platform = QStringLiteral("windows");
    diagnostics.localQaProfile = localQaProfileOf(config);
    diagnostics.mediaQaMode = QStringLiteral("local/mock or MinIO via API");
    diagnostics.audioRecordCheck = QStringLiteral("manual Web/Windows check required");
    diagnostics.audioPlaybackCheck = QStringLiteral("manual Web/Windows check required");
    return diagnostics;
}

QList<QPair<QString, QString>> ClientDiagnostics::toSafeMap() const
{
    // A list of pairs keeps the order written here; a QMap would sort by key.
    return {
        {QStringLiteral("appVersion"), appVersion},
        {QStringLiteral("buildNumber"), buildNumber},
        {QStringLiteral("environment"), environment},
        {QStringLiteral("apiHost"), apiHost},
        {QStringLiteral("websocketHost"), websocketHost},
        {QStringLiteral("authMode"), authMode},
        {QStringLiteral("voiceMode"), voiceMode},
        {QStringLiteral("platform"), platform},
        {QStringLiteral("localQaProfile"), localQaProfile},
        {QStringLiteral("mediaQaMode"), mediaQaMode},
        {QStringLiteral("audioRecordCheck"), audioRecordCheck},
        {QStringLiteral("audioPlaybackCheck"), audioPlaybackCheck},
    };
}

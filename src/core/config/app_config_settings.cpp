/*
 * Fills the raw setting texts from one of two sources: the constants generated into the build, or
 * literals arranged around a single host and port. Both return plain text only, so numbers, flags
 * and lists are still uninterpreted when they leave here.
 */
#include "core/config/app_config_settings.h"

#include "generated/core/config/compiled_app_config.h"

AppConfigSettings AppConfigSettings::compiled()
{
    namespace c = vantrel_compiled_config;
    AppConfigSettings s;
    // The constants are decoded as UTF-8, which keeps non-ASCII text such as an island name
    // intact. A field without an assignment here still compiles but stays a null QString.
    s.apiBaseUrl = QString::fromUtf8(c::apiBaseUrl);
    s.wsUrl = QString::fromUtf8(c::wsUrl);
    s.environment = QString::fromUtf8(c::environment);
    s.appVersion = QString::fromUtf8(c::appVersion);
    s.buildNumber = QString::fromUtf8(c::buildNumber);
    s.sourceCommit = QString::fromUtf8(c::sourceCommit);
    s.platform = QString::fromUtf8(c::platform);
    s.sceneContractVersion = QString::fromUtf8(c::sceneContractVersion);
    s.authProvider = QString::fromUtf8(c::authProvider);
    s.supabaseUrl = QString::fromUtf8(c::supabaseUrl);
    s.supabasePublishableKey = QString::fromUtf8(c::supabasePublishableKey);
    s.supabaseProjectDomain = QString::fromUtf8(c::supabaseProjectDomain);
    s.trustedAuthOrigins = QString::fromUtf8(c::trustedAuthOrigins);
    s.devLoginAllowed = QString::fromUtf8(c::devLoginAllowed);
    s.devUserKey = QString::fromUtf8(c::devUserKey);
    s.devIslandName = QString::fromUtf8(c::devIslandName);
    s.authWebSessionMode = QString::fromUtf8(c::authWebSessionMode);
    s.authRedirectUrl = QString::fromUtf8(c::authRedirectUrl);
    s.webAppOrigin = QString::fromUtf8(c::webAppOrigin);
    s.livekitUrl = QString::fromUtf8(c::livekitUrl);
    s.mediaStorageOrigin = QString::fromUtf8(c::mediaStorageOrigin);
    s.productionApiOrigin = QString::fromUtf8(c::productionApiOrigin);
    s.voiceMeshHost = QString::fromUtf8(c::voiceMeshHost);
    return s;
}

AppConfigSettings AppConfigSettings::localService(quint16 port, const QString &host)
{
    const QString authority = host + u':' + QString::number(port);
    const QString http = QStringLiteral("http://") + authority;
    const QString ws = QStringLiteral("ws://") + authority;
    AppConfigSettings s;
    s.apiBaseUrl = http;
    s.wsUrl = ws;
    s.environment = QStringLiteral("local");
    s.appVersion = QStringLiteral("0.1.0");
    s.buildNumber = QStringLiteral("1");
    s.platform = QStringLiteral("windows");
    s.sceneContractVersion = QStringLiteral("3");
    s.authProvider = QStringLiteral("supabase");
    // API, hosted auth and media share the http origin, and wsUrl and livekitUrl share the ws one,
    // so one listening port has to answer for all of them.
    s.supabaseUrl = http;
    s.supabasePublishableKey = QStringLiteral("local-publishable-key");
    s.supabaseProjectDomain = QStringLiteral("supabase.co");
    s.devLoginAllowed = QStringLiteral("true");
    s.devUserKey = QStringLiteral("local-dev");
    s.devIslandName = QStringLiteral("本地开发岛");
    s.authWebSessionMode = QStringLiteral("bearer");
    s.livekitUrl = ws;
    s.mediaStorageOrigin = http;
    // The source commit, trusted origins, redirect URL, web origin, production API origin and
    // voice mesh host stay null.
    return s;
}

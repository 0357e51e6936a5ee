#pragma once

#include "core/config/app_config_settings.h"

// A production build that passes every check; tests change one thing at a time.
inline AppConfigSettings productionSettings()
{
    AppConfigSettings s;
    s.environment = QStringLiteral("production");
    s.appVersion = QStringLiteral("1.5.143");
    s.buildNumber = QStringLiteral("175");
    s.sourceCommit = QStringLiteral("0123456789abcdef0123456789abcdef01234567");
    s.platform = QStringLiteral("windows");
    s.sceneContractVersion = QStringLiteral("3");
    s.authProvider = QStringLiteral("supabase");
    s.apiBaseUrl = QStringLiteral("https://api.vantrel.example");
    s.wsUrl = QStringLiteral("wss://api.vantrel.example");
    s.supabaseUrl = QStringLiteral("https://abcdefghijklmnop.supabase.co");
    s.supabasePublishableKey = QStringLiteral("sb_publishable_abcdefghijklmnopqrstuvwxyz01234");
    s.supabaseProjectDomain = QStringLiteral("supabase.co");
    s.devLoginAllowed = QStringLiteral("false");
    s.devUserKey = QStringLiteral("seed-dev");
    s.authWebSessionMode = QStringLiteral("bearer");
    s.webAppOrigin = QStringLiteral("https://app.vantrel.example");
    s.authRedirectUrl = QStringLiteral("https://app.vantrel.example/?auth_callback=1");
    s.livekitUrl = QStringLiteral("wss://api.vantrel.example");
    s.mediaStorageOrigin = QStringLiteral("https://media.vantrel.example");
    return s;
}

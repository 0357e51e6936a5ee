#pragma once

#include <QString>

// The raw build-time texts behind AppConfig, one per cmake/VantrelConfig.cmake key. AppConfig
// interprets them; tests build one of these to see the same interpretation as a release build.
struct AppConfigSettings {
    QString apiBaseUrl;             // VANTREL_API_BASE_URL
    QString wsUrl;                  // VANTREL_WS_URL
    QString environment;            // VANTREL_ENVIRONMENT
    QString appVersion;             // VANTREL_APP_VERSION
    QString buildNumber;            // VANTREL_BUILD_NUMBER
    QString sourceCommit;           // VANTREL_SOURCE_COMMIT
    QString platform;               // VANTREL_PLATFORM
    QString sceneContractVersion;   // VANTREL_SCENE_CONTRACT_VERSION
    QString authProvider;           // VANTREL_AUTH_PROVIDER
    QString supabaseUrl;            // VANTREL_SUPABASE_URL
    QString supabasePublishableKey; // VANTREL_SUPABASE_PUBLISHABLE_KEY
    QString supabaseProjectDomain;  // VANTREL_SUPABASE_PROJECT_DOMAIN
    QString trustedAuthOrigins;     // VANTREL_TRUSTED_AUTH_ORIGINS, comma-separated
    QString devLoginAllowed;        // VANTREL_DEV_LOGIN_ALLOWED
    QString devUserKey;             // VANTREL_DEV_USER_KEY
    QString devIslandName;          // VANTREL_DEV_ISLAND_NAME
    QString authWebSessionMode;     // VANTREL_AUTH_WEB_SESSION_MODE
    QString authRedirectUrl;        // VANTREL_AUTH_REDIRECT_URL
    QString webAppOrigin;           // VANTREL_WEB_APP_ORIGIN
    QString livekitUrl;             // VANTREL_LIVEKIT_URL
    QString mediaStorageOrigin;     // VANTREL_MEDIA_STORAGE_ORIGIN
    QString productionApiOrigin;    // VANTREL_PRODUCTION_API_ORIGIN
    QString voiceMeshHost;          // VANTREL_VOICE_MESH_HOST

    // The values this binary was built with.
    [[nodiscard]] static AppConfigSettings compiled();

    // The local environment against the local service on <host>:<port> (API, sockets, hosted
    // auth under /auth/v1/ and media), with developer sign-in allowed. For tests and scripts/run;
    // only tests on a network bed give another host than loopback.
    [[nodiscard]] static AppConfigSettings localService(quint16 port, const QString &host = QStringLiteral("127.0.0.1"));
};

#pragma once

#include "core/config/app_config_settings.h"
#include "core/config/client_identity.h"
#include "core/config/endpoint_configuration_issue.h"
#include "core/config/vantrel_client_platform.h"

#include <QString>
#include <QStringList>

#include <optional>

// The client's whole configuration, fixed when the client is built. A plain value: the app
// builds it once with fromEnvironment(); tests build it from AppConfigSettings (or set fields)
// to point it at a local test port or to try a production-like build.
struct AppConfig {
    QString apiBaseUrl;
    QString wsUrl;
    QString environment;
    QString appVersion;
    QString buildNumber;
    QString sourceCommit;
    std::optional<VantrelClientPlatform> platform;
    int sceneContractVersion = 2;
    bool productionLike = false;
    QString authProvider;
    QString supabaseUrl;
    QString supabasePublishableKey; // a secret of the build: never logged or shown
    QString supabaseProjectDomain;  // hosted-auth projects are subdomains of it
    QStringList trustedAuthOrigins;
    bool devLoginAllowed = false;
    QString devUserKey; // empty unless developer sign-in is allowed
    QString devIslandName;
    QString authWebSessionMode;
    QString authRedirectUrl;
    QString webAppOrigin;
    QString livekitUrl;
    QString mediaStorageOrigin;
    QString productionApiOrigin;
    QString voiceMeshHost;

    [[nodiscard]] static AppConfig fromEnvironment();
    [[nodiscard]] static AppConfig fromSettings(const AppConfigSettings &settings);

    // environment, trimmed and lower-cased, is "staging", "production" or "release".
    [[nodiscard]] bool isProductionLikeEnvironment() const;
    // environment, trimmed and lower-cased, is "production" or "release": the account callback
    // must then be the canonical one.
    [[nodiscard]] bool requiresProductionAuthHub() const;
    // The web application's root with "?auth_callback=1"; empty when no origin is configured.
    [[nodiscard]] QString canonicalAuthRedirectUrl() const;

    [[nodiscard]] bool supabaseAuthRequested() const;
    [[nodiscard]] bool supabaseAuthEnabled() const;
    // Only builds for development: not production-like and developer sign-in allowed.
    [[nodiscard]] bool canUseDeveloperPlaceholderTools() const;

    // Falls back to usable values ("1.0.0", build 1, "development", contract 2); a
    // production-like build with such values is refused by clientIdentityIssue() first.
    [[nodiscard]] ClientIdentity clientIdentity() const;
    // CLIENT_IDENTITY_INVALID, only in production-like builds.
    [[nodiscard]] std::optional<EndpointConfigurationIssue> clientIdentityIssue() const;
    // Asked before any service is contacted; always empty outside production-like builds.
    // The identity issue first, then PRODUCTION_ENDPOINTS_REQUIRED naming every missing
    // setting, then PRODUCTION_ENDPOINTS_INVALID naming every unsafe one.
    [[nodiscard]] std::optional<EndpointConfigurationIssue> endpointConfigurationIssue() const;
};

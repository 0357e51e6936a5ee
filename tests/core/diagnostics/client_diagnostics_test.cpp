#include "base/async/virtual_scheduler.h"
#include "core/config/app_config.h"
#include "core/diagnostics/client_diagnostics_provider.h"

#include <gtest/gtest.h>

namespace {

AppConfig devConfig()
{
    AppConfig config;
    config.appVersion = "1.4.2";
    config.buildNumber = "57";
    config.environment = "local";
    config.apiBaseUrl = "http://127.0.0.1:3000/api";
    config.wsUrl = "ws://127.0.0.1:3001";
    config.authProvider = "dev";
    config.devLoginAllowed = true;
    return config;
}

} // namespace

TEST(ClientDiagnostics, HostLabelsKeepOnlyTheHostAndANamedPort)
{
    const std::pair<QString, QString> cases[] = {
        {"https://api.vantrel.example:8443/v1", "api.vantrel.example:8443"},
        {"https://api.vantrel.example:443/v1", "api.vantrel.example"},
        {"http://api.vantrel.example:80", "api.vantrel.example"},
        {"http://api.vantrel.example:443", "api.vantrel.example:443"},
        {"wss://rt.vantrel.example:443/socket", "rt.vantrel.example:443"},
        {"wss://rt.vantrel.example/socket?token=abc", "rt.vantrel.example"},
        {"https://user:secret@API.vantrel.example/path#frag", "api.vantrel.example"},
        {"/api/v1", "invalid"},
        {"", "invalid"},
        {"http://[::1", "invalid"},
        {"https://exa mple.com", "invalid"},
    };
    for (const auto &[url, label] : cases) {
        EXPECT_EQ(ClientDiagnostics::hostLabel(url), label) << url.toStdString();
    }
}

TEST(ClientDiagnostics, SummarisesTheBuildInTwelveSafeTexts)
{
    AppConfig config = devConfig();
    config.appVersion = "   ";
    config.buildNumber = " 58 ";
    config.environment = QString(70, 'e');
    const auto diagnostics = ClientDiagnostics::fromConfig(config);
    const QList<QPair<QString, QString>> expected{
        {"appVersion", "1.0.0"},
        {"buildNumber", "58"},
        {"environment", QString(64, 'e')},
        {"apiHost", "127.0.0.1:3000"},
        {"websocketHost", "127.0.0.1:3001"},
        {"authMode", "dev"},
        {"voiceMode", "livekit"},
        {"platform", "windows"},
        {"localQaProfile", "dev-auth local"},
        {"mediaQaMode", "local/mock or MinIO via API"},
        {"audioRecordCheck", "manual Web/Windows check required"},
        {"audioPlaybackCheck", "manual Web/Windows check required"},
    };
    EXPECT_EQ(diagnostics.toSafeMap(), expected);

    config.buildNumber.clear();
    config.environment = "\t";
    const auto fallbacks = ClientDiagnostics::fromConfig(config);
    EXPECT_EQ(fallbacks.buildNumber, "1");
    EXPECT_EQ(fallbacks.environment, "local");
}

TEST(ClientDiagnostics, HostedAuthModesAndQaProfiles)
{
    AppConfig config = devConfig();
    config.authProvider = "supabase";
    config.supabaseUrl = "https://project.supabase.example";
    ASSERT_TRUE(config.supabaseAuthRequested());
    const auto withDevLogin = ClientDiagnostics::fromConfig(config);
    EXPECT_EQ(withDevLogin.authMode, config.supabaseAuthEnabled() ? "supabase" : "supabase-incomplete");
    EXPECT_EQ(withDevLogin.localQaProfile, "supabase with dev-login override");

    config.devLoginAllowed = false;
    EXPECT_EQ(ClientDiagnostics::fromConfig(config).localQaProfile, "hosted-auth required");
}

TEST(ClientDiagnostics, ProviderReadsTheConfiguration)
{
    async::VirtualScheduler scheduler;
    providers::ProviderContainer container(scheduler, {overrideAppConfig(devConfig())});
    EXPECT_EQ(container.read(clientDiagnosticsProvider.handle()), ClientDiagnostics::fromConfig(devConfig()));
}

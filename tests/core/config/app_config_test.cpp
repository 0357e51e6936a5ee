/*
 * Checks how raw text settings turn into a typed configuration: what is trimmed, matched without
 * regard to case, replaced by a default or left empty. Tests take a local or a production
 * baseline, change a few text fields and convert the result. The environment is the main switch,
 * since a local one gets lenient defaults that a production-like one does not. A settings object
 * may be edited and converted repeatedly, so earlier edits stay in force for later checks.
 */
#include "base/async/virtual_scheduler.h"
#include "core/config/app_config.h"
#include "core/config/app_config_provider.h"
#include "base/providers/provider_container.h"

#include "production_settings.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(AppConfigTest, CompiledDefaultsAreTheLocalServiceAndPassThePolicy)
{
    const AppConfig config = AppConfig::fromEnvironment();
    EXPECT_EQ(config.environment, u"local");
    EXPECT_FALSE(config.productionLike);
    // Plain http and ws to the loopback host raise no issue below because a local environment is
    // exempt from the endpoint policy.
    EXPECT_EQ(config.apiBaseUrl, u"http://127.0.0.1:18080");
    EXPECT_EQ(config.wsUrl, u"ws://127.0.0.1:18080");
    EXPECT_EQ(config.supabaseUrl, u"http://127.0.0.1:18080");
    EXPECT_EQ(config.supabasePublishableKey, u"local-publishable-key");
    EXPECT_TRUE(config.supabaseAuthEnabled());
    EXPECT_EQ(config.platform, VantrelClientPlatform::windows);
    EXPECT_TRUE(config.devLoginAllowed);
    EXPECT_FALSE(config.devUserKey.isEmpty());
    EXPECT_EQ(config.authWebSessionMode, u"bearer");
    EXPECT_FALSE(config.endpointConfigurationIssue().has_value());
}

TEST(AppConfigTest, LocalServiceSettingsPointAtTheGivenPort)
{
    const AppConfig config = AppConfig::fromSettings(AppConfigSettings::localService(41234));
    EXPECT_EQ(config.apiBaseUrl, u"http://127.0.0.1:41234");
    EXPECT_EQ(config.wsUrl, u"ws://127.0.0.1:41234");
    EXPECT_EQ(config.supabaseUrl, u"http://127.0.0.1:41234");
    EXPECT_EQ(config.mediaStorageOrigin, u"http://127.0.0.1:41234");
    EXPECT_EQ(config.supabasePublishableKey, u"local-publishable-key");
    EXPECT_FALSE(config.endpointConfigurationIssue().has_value());
}

TEST(AppConfigTest, ProductionLikeEnvironments)
{
    // Outer blanks and case are ignored, but the word must match in full: prod is too short, and
    // the blank inside "stag ing" is not removed.
    const std::vector<std::pair<const char *, bool>> environments = {
        {"staging", true}, {" PRODUCTION ", true}, {"Release", true}, {"local", false},
        {"", false},       {"prod", false},        {"stag ing", false},
    };
    for (const auto &[environment, productionLike] : environments) {
        AppConfigSettings settings = AppConfigSettings::localService(1);
        settings.environment = QString::fromUtf8(environment);
        const AppConfig config = AppConfig::fromSettings(settings);
        EXPECT_EQ(config.productionLike, productionLike) << environment;
        EXPECT_EQ(config.isProductionLikeEnvironment(), productionLike) << environment;
    }
}

TEST(AppConfigTest, DeveloperSignInFlag)
{
    struct Case {
        const char *flag;
        const char *provider;
        bool allowed;
    };
    // A flag that is not blank decides alone: 1, true and yes allow sign-in, while false and on
    // refuse it. A blank flag leaves the choice to the provider, where supabase refuses and dev or
    // an empty name allows.
    const std::vector<Case> cases = {
        {"", "supabase", false}, {"", "", true},          {"  ", "dev", true},     {"YES", "supabase", true},
        {" true ", "supabase", true}, {"1", "supabase", true}, {"false", "", false}, {"on", "", false},
    };
    for (const Case &c : cases) {
        AppConfigSettings settings = productionSettings();
        settings.devLoginAllowed = QString::fromUtf8(c.flag);
        settings.authProvider = QString::fromUtf8(c.provider);
        settings.devUserKey = QStringLiteral("seed-dev");
        const AppConfig config = AppConfig::fromSettings(settings);
        SCOPED_TRACE(std::string(c.flag) + "/" + c.provider);
        EXPECT_EQ(config.devLoginAllowed, c.allowed);
        // The seeded developer key exists only where developer sign-in is allowed.
        EXPECT_EQ(config.devUserKey, c.allowed ? u"seed-dev" : u"");
    }
}

TEST(AppConfigTest, DerivedSettings)
{
    AppConfigSettings settings = productionSettings();
    settings.platform = QStringLiteral(" Android ");
    settings.sceneContractVersion = QStringLiteral("x");
    // Blank entries between commas are dropped and the rest trimmed, so four pieces give two
    // origins.
    settings.trustedAuthOrigins = QStringLiteral(" https://a.example ,, ,https://b.example:8443 ");
    settings.authWebSessionMode = QString();
    settings.authProvider = QStringLiteral("SupaBase");
    AppConfig config = AppConfig::fromSettings(settings);
    EXPECT_EQ(config.platform, VantrelClientPlatform::android);
    EXPECT_EQ(config.sceneContractVersion, 0); // unparsable in a production-like build
    EXPECT_EQ(config.trustedAuthOrigins, (QStringList{u"https://a.example"_qs, u"https://b.example:8443"_qs}));
    EXPECT_EQ(config.authWebSessionMode, u"hosted_cookie");
    EXPECT_TRUE(config.supabaseAuthRequested());
    EXPECT_FALSE(config.canUseDeveloperPlaceholderTools());

    // The same object is edited further: the scene version is still x, which gave 0 above and
    // gives the default 2 once the environment is local.
    settings.environment = QStringLiteral("local");
    settings.platform = QStringLiteral("macos");
    settings.authWebSessionMode = QStringLiteral(" Bearer ");
    config = AppConfig::fromSettings(settings);
    // An unknown platform stays empty here instead of becoming a default.
    EXPECT_FALSE(config.platform.has_value());
    EXPECT_EQ(config.sceneContractVersion, 2);
    EXPECT_EQ(config.authWebSessionMode, u"bearer");

    // A blank mode now means bearer, where the production settings above gave hosted_cookie.
    settings.authWebSessionMode = QString();
    EXPECT_EQ(AppConfig::fromSettings(settings).authWebSessionMode, u"bearer");
}

TEST(AppConfigTest, AuthRedirectResolution)
{
    AppConfigSettings settings = productionSettings();
    settings.authRedirectUrl = QStringLiteral("  https://app.vantrel.example/?auth_callback=1 ");
    EXPECT_EQ(AppConfig::fromSettings(settings).authRedirectUrl, u"https://app.vantrel.example/?auth_callback=1");

    settings.authRedirectUrl = QString();
    // The trailing slash must not be doubled: the fallback is the origin's root followed by
    // ?auth_callback=1.
    settings.webAppOrigin = QStringLiteral("https://app.vantrel.example/");
    EXPECT_EQ(AppConfig::fromSettings(settings).authRedirectUrl, u"https://app.vantrel.example/?auth_callback=1");

    settings.environment = QStringLiteral("staging"); // only production and release fall back
    EXPECT_EQ(AppConfig::fromSettings(settings).authRedirectUrl, u"");

    settings.environment = QStringLiteral("release");
    // webAppOrigin is still set and release would fall back to it; clearing the provider alone
    // leaves the callback empty.
    settings.authProvider = QString();
    EXPECT_EQ(AppConfig::fromSettings(settings).authRedirectUrl, u"");
}

TEST(AppConfigTest, ProviderGivesTheOverriddenConfiguration)
{
    async::VirtualScheduler scheduler;
    providers::ProviderContainer container(
        scheduler, {overrideAppConfig(AppConfig::fromSettings(AppConfigSettings::localService(40001)))});
    EXPECT_EQ(container.read<AppConfig>(appConfigProvider).apiBaseUrl, u"http://127.0.0.1:40001");

    // A second container on the same scheduler shows that the override stays with the first one.
    providers::ProviderContainer plain(scheduler);
    EXPECT_EQ(plain.read<AppConfig>(appConfigProvider).apiBaseUrl, AppConfig::fromEnvironment().apiBaseUrl);
}

} // namespace

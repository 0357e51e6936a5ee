/*
 * Pins the identity a client build presents: which values a production-like build must have, what
 * fills the gaps elsewhere, and how the result is written for HTTP and for the socket. Validation
 * and extraction are separate steps: clientIdentityIssue() judges the configured values, while
 * clientIdentity() returns a complete identity even from values that would be refused. The
 * endpoint check reports an identity problem ahead of its own.
 */
#include "core/config/app_config.h"

#include "production_settings.h"

#include <gtest/gtest.h>

#include "shared/json/json.h"

#include <vector>

namespace {

TEST(ClientIdentityTest, IdentityIssueOfProductionLikeBuilds)
{
    using Field = QString AppConfigSettings::*;
    struct Case {
        Field field;
        const char *value;
        bool valid;
    };
    constexpr auto version = &AppConfigSettings::appVersion;
    constexpr auto build = &AppConfigSettings::buildNumber;
    constexpr auto commit = &AppConfigSettings::sourceCommit;
    constexpr auto platform = &AppConfigSettings::platform;
    constexpr auto scene = &AppConfigSettings::sceneContractVersion;
    // Each row changes one identity field of a valid baseline. A version is three dotted ASCII
    // numbers with an optional hyphenated suffix. A build number is plain digits from 1 to
    // 2147483647, the largest signed 32-bit value. A commit is exactly 40 lower-case hexadecimal
    // digits, a scene version is a positive number, and windows is the one platform accepted among
    // those listed. Outer blanks are trimmed from version, build and commit before the check.
    const std::vector<Case> cases = {
        {version, "1.5.143", true},
        {version, " 1.5.143 ", true},
        {version, "1.5.143-beta.1", true},
        {version, "10.0.0-rc-2.x", true},
        {version, "v1.5.143", false},
        {version, "1.5", false},
        {version, "1.5.143-", false},
        {version, "1.5.143+175", false},
        {version, "1.5.143\n1", false},
        {version, "١.5.143", false}, // Arabic-Indic digit
        {version, "", false},
        {build, "1", true},
        {build, " 175 ", true},
        {build, "2147483647", true},
        {build, "0", false},
        {build, "2147483648", false},
        {build, "-5", false},
        {build, "+5", false},
        {build, "17a", false},
        {build, "", false},
        {commit, "0123456789abcdef0123456789abcdef01234567", true},
        {commit, " 0123456789abcdef0123456789abcdef01234567\n", true},
        {commit, "0123456789ABCDEF0123456789ABCDEF01234567", false},
        {commit, "0123456789abcdef0123456789abcdef0123456", false},
        {commit, "0123456789abcdef0123456789abcdef012345678", false},
        {commit, "development", false},
        {platform, "Windows", true},
        {platform, "android", false},
        {platform, "web", false},
        {platform, "", false},
        {scene, "1", true},
        {scene, "0", false},
        {scene, "-1", false},
        {scene, "three", false},
    };
    for (const Case &c : cases) {
        AppConfigSettings settings = productionSettings();
        // The member access c.field binds before .*, so this writes to the settings field that the
        // row points at.
        settings.*c.field = QString::fromUtf8(c.value);
        settings.apiBaseUrl = QString(); // an identity issue wins over missing endpoints
        const auto issue = AppConfig::fromSettings(settings).clientIdentityIssue();
        const auto endpoint = AppConfig::fromSettings(settings).endpointConfigurationIssue();
        SCOPED_TRACE(c.value);
        EXPECT_EQ(issue.has_value(), !c.valid);
        // The cleared API address guarantees an endpoint issue even for a valid identity; ASSERT
        // stops before the dereferences below if there is none.
        ASSERT_TRUE(endpoint.has_value());
        if (c.valid) {
            EXPECT_EQ(endpoint->code, u"PRODUCTION_ENDPOINTS_REQUIRED");
        } else {
            EXPECT_EQ(issue->code, u"CLIENT_IDENTITY_INVALID");
            EXPECT_EQ(issue->message, u"当前客户端缺少可信发布身份，请使用正式发布流程重新构建。");
            EXPECT_EQ(*endpoint, *issue);
        }
    }
}

TEST(ClientIdentityTest, NoIdentityIssueOutsideProductionLikeBuilds)
{
    AppConfigSettings settings = productionSettings();
    settings.environment = QStringLiteral("local");
    settings.appVersion = QStringLiteral("garbage");
    // The table above refuses both this platform and such a version, yet a local build reports
    // nothing.
    settings.platform = QStringLiteral("android");
    EXPECT_FALSE(AppConfig::fromSettings(settings).clientIdentityIssue().has_value());
}

TEST(ClientIdentityTest, IdentityFromConfiguration)
{
    AppConfigSettings settings = productionSettings();
    settings.appVersion = QStringLiteral(" 1.5.143 ");
    // Too short to pass the identity check, but extraction just trims it and carries it through.
    settings.sourceCommit = QStringLiteral(" abc ");
    ClientIdentity identity = AppConfig::fromSettings(settings).clientIdentity();
    EXPECT_EQ(identity, (ClientIdentity{VantrelClientPlatform::windows, u"1.5.143"_qs, 175, u"abc"_qs, 3}));

    // Defaults where the configuration gives nothing usable.
    settings.environment = QStringLiteral("local");
    // AppConfig leaves an unknown platform empty, but an identity needs one and takes windows.
    settings.platform = QStringLiteral("beos");
    settings.appVersion = QStringLiteral("  ");
    settings.buildNumber = QStringLiteral("next");
    settings.sourceCommit = QString();
    settings.sceneContractVersion = QStringLiteral("0");
    identity = AppConfig::fromSettings(settings).clientIdentity();
    EXPECT_EQ(identity, (ClientIdentity{VantrelClientPlatform::windows, u"1.0.0"_qs, 1, u"development"_qs, 2}));
    // The position counts: the build header is third in the list.
    EXPECT_EQ(identity.httpHeaders()[2], (ClientIdentity::Header{"X-Vantrel-Client-Build", "1"}));

    settings.buildNumber = QStringLiteral("99999999999"); // out of range: not a build number
    EXPECT_EQ(AppConfig::fromSettings(settings).clientIdentity().buildNumber, 1);
}

TEST(ClientIdentityTest, HeadersAndSocketMetadata)
{
    const ClientIdentity identity{VantrelClientPlatform::windows, u"1.5.143-beta.1"_qs, 175,
                                  u"0123456789abcdef0123456789abcdef01234567"_qs, 3};
    // QList equality compares in order, so the sequence of headers is fixed as well as their text.
    const QList<ClientIdentity::Header> expected = {
        {"X-Vantrel-Client-Platform", "windows"},
        {"X-Vantrel-Client-Version", "1.5.143-beta.1"},
        {"X-Vantrel-Client-Build", "175"},
        {"X-Vantrel-Client-Commit", "0123456789abcdef0123456789abcdef01234567"},
        {"X-Vantrel-Scene-Contract", "3"},
    };
    EXPECT_EQ(identity.httpHeaders(), expected);
    // Compared as text, which pins key order and the lack of blanks. Build and scene numbers are
    // JSON numbers here but strings in the headers.
    EXPECT_EQ(identity.socketMetadata().dump(),
              R"({"platform":"windows","version":"1.5.143-beta.1","buildNumber":175,)"
              R"("sourceCommit":"0123456789abcdef0123456789abcdef01234567","sceneContractVersion":3})");
}

TEST(ClientIdentityTest, PlatformWireNames)
{
    EXPECT_EQ(wireName(VantrelClientPlatform::web), u"web");
    EXPECT_EQ(wireName(VantrelClientPlatform::windows), u"windows");
    EXPECT_EQ(wireName(VantrelClientPlatform::android), u"android");
    EXPECT_EQ(tryParseVantrelClientPlatform(u" WINDOWS "_qs), VantrelClientPlatform::windows);
    // A short form of a name gives no platform instead of a guess.
    EXPECT_EQ(tryParseVantrelClientPlatform(u"win"_qs), std::nullopt);
}

} // namespace

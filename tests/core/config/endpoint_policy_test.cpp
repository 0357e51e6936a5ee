/*
 * Holds the endpoint policy of production-like builds to a table of configurations, each with the
 * exact issue expected or none. A row edits a production baseline that passes, the edited settings
 * go through AppConfig::fromSettings(), and the resulting code and message are compared in full.
 * The table also fixes which problem is reported when there are several: identity first, then
 * missing settings, then unsafe ones. A second test feeds host names straight to the classifier
 * that separates local and private hosts from public ones.
 */
#include "core/config/app_config.h"
#include "core/config/endpoint_policy.h"

#include "production_settings.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Field = QString AppConfigSettings::*;

// One edit to the baseline: the settings field to overwrite and its new text. The value is decoded
// as UTF-8 and may be empty, which stands for a setting that is not given.
struct Change {
    Field field;
    const char *value;
};

// One configuration and its verdict. Edits are applied in the order listed, so a field named twice
// would keep the last value. code and message are set or null together, as the test reads message
// only when code is set.
struct Row {
    const char *name;
    std::vector<Change> changes;
    const char *code; // nullptr: no issue
    const char *message;
};

// These pointers to members let a row name the setting it changes. An API address needs https, a
// host that is neither local nor private, and no query, fragment or user info; a path such as /v1/
// is allowed.
constexpr auto api = &AppConfigSettings::apiBaseUrl;
// Needs wss; https is refused here just as wss is refused for the API address.
constexpr auto ws = &AppConfigSettings::wsUrl;
// The check for production-like names ignores case and outer blanks, but a message shows the
// trimmed text in its own case: " Staging " appears as Staging.
constexpr auto env = &AppConfigSettings::environment;
// Either a name below supabase.co or an origin in the trusted list. A project name followed by
// .supabase.co passes; the bare domain does not, nor does a name that ends in those letters
// without the dot.
constexpr auto supabase = &AppConfigSettings::supabaseUrl;
constexpr auto trusted = &AppConfigSettings::trustedAuthOrigins;
// In production it must equal the canonical callback built from the web app origin. Staging
// accepts another https host at the root path, with no query or with exactly auth_callback=1; a
// second parameter, another value or a fragment is refused.
constexpr auto redirect = &AppConfigSettings::authRedirectUrl;
// Cleared together with the callback when a row needs the callback to be missing; otherwise a
// release build would derive it from this origin.
constexpr auto webApp = &AppConfigSettings::webAppOrigin;
constexpr auto livekit = &AppConfigSettings::livekitUrl;
// An origin and not a base address: the root path is fine, but /bucket is refused although the API
// address may have a path.
constexpr auto media = &AppConfigSettings::mediaStorageOrigin;
// With dev here, the hosted authentication address and the callback are no longer required.
constexpr auto provider = &AppConfigSettings::authProvider;
constexpr auto version = &AppConfigSettings::appVersion;

// Reported when a required setting is blank. An unsafe setting in the same configuration goes
// unmentioned until the gaps are filled.
constexpr const char *kRequired = "PRODUCTION_ENDPOINTS_REQUIRED";
constexpr const char *kInvalid = "PRODUCTION_ENDPOINTS_INVALID";
constexpr const char *kIdentity = "CLIENT_IDENTITY_INVALID";

// The texts are written out whole instead of being assembled, so a change to the wording, the
// environment name or the naming of a setting shows up as a failed row. Apart from the identity
// text, each names the environment and the settings at fault.
constexpr const char *kApiInvalid =
    "当前客户端为 production 环境，但 VANTREL_API_BASE_URL 不符合生产安全要求。请使用 HTTPS API/对象存储、"
    "WSS WebSocket/LiveKit、可信 Supabase 项目地址和 HTTPS 账号回调地址重新构建客户端。";
constexpr const char *kWsInvalid =
    "当前客户端为 production 环境，但 VANTREL_WS_URL 不符合生产安全要求。请使用 HTTPS API/对象存储、"
    "WSS WebSocket/LiveKit、可信 Supabase 项目地址和 HTTPS 账号回调地址重新构建客户端。";
constexpr const char *kSupabaseInvalid =
    "当前客户端为 production 环境，但 VANTREL_SUPABASE_URL 不符合生产安全要求。请使用 HTTPS API/对象存储、"
    "WSS WebSocket/LiveKit、可信 Supabase 项目地址和 HTTPS 账号回调地址重新构建客户端。";
constexpr const char *kRedirectInvalid =
    "当前客户端为 production 环境，但 VANTREL_AUTH_REDIRECT_URL 不符合生产安全要求。请使用 HTTPS API/对象存储、"
    "WSS WebSocket/LiveKit、可信 Supabase 项目地址和 HTTPS 账号回调地址重新构建客户端。";
constexpr const char *kStagingRedirectInvalid =
    "当前客户端为 staging 环境，但 VANTREL_AUTH_REDIRECT_URL 不符合生产安全要求。请使用 HTTPS API/对象存储、"
    "WSS WebSocket/LiveKit、可信 Supabase 项目地址和 HTTPS 账号回调地址重新构建客户端。";
constexpr const char *kLivekitInvalid =
    "当前客户端为 production 环境，但 VANTREL_LIVEKIT_URL 不符合生产安全要求。请使用 HTTPS API/对象存储、"
    "WSS WebSocket/LiveKit、可信 Supabase 项目地址和 HTTPS 账号回调地址重新构建客户端。";
constexpr const char *kMediaInvalid =
    "当前客户端为 production 环境，但 VANTREL_MEDIA_STORAGE_ORIGIN 不符合生产安全要求。请使用 HTTPS API/对象存储、"
    "WSS WebSocket/LiveKit、可信 Supabase 项目地址和 HTTPS 账号回调地址重新构建客户端。";
// Two settings are joined in the policy's own order, API before media, even though the row edits
// media first.
constexpr const char *kApiAndMediaInvalid =
    "当前客户端为 production 环境，但 VANTREL_API_BASE_URL 和 VANTREL_MEDIA_STORAGE_ORIGIN 不符合生产安全要求。"
    "请使用 HTTPS API/对象存储、WSS WebSocket/LiveKit、可信 Supabase 项目地址和 HTTPS 账号回调地址重新构建客户端。";
constexpr const char *kStagingApiInvalid =
    "当前客户端为 Staging 环境，但 VANTREL_API_BASE_URL 不符合生产安全要求。请使用 HTTPS API/对象存储、"
    "WSS WebSocket/LiveKit、可信 Supabase 项目地址和 HTTPS 账号回调地址重新构建客户端。";
constexpr const char *kApiRequired =
    "当前客户端为 production 环境，但缺少 VANTREL_API_BASE_URL。请使用正式 Vantrel 服务地址重新构建客户端。";
constexpr const char *kApiWsRequired = "当前客户端为 production 环境，但缺少 VANTREL_API_BASE_URL 和 VANTREL_WS_URL。"
                                       "请使用正式 Vantrel 服务地址重新构建客户端。";
constexpr const char *kSupabaseRedirectRequired =
    "当前客户端为 release 环境，但缺少 VANTREL_SUPABASE_URL 和 VANTREL_AUTH_REDIRECT_URL。"
    "请使用正式 Vantrel 服务地址重新构建客户端。";
constexpr const char *kLivekitMediaRequired =
    "当前客户端为 production 环境，但缺少 VANTREL_LIVEKIT_URL 和 VANTREL_MEDIA_STORAGE_ORIGIN。"
    "请使用正式 Vantrel 服务地址重新构建客户端。";
constexpr const char *kIdentityMessage = "当前客户端缺少可信发布身份，请使用正式发布流程重新构建。";

// A null code means the configuration must pass. Several ranges have rows just inside and just
// outside their limits, so that a range check that is off by one fails.
std::vector<Row> rows()
{
    return {
        // Environments
        {"production baseline", {}, nullptr, nullptr},
        {"staging in capitals with blanks", {{env, " Staging "}}, nullptr, nullptr},
        {"release", {{env, "RELEASE"}}, nullptr, nullptr},
        {"local checks nothing", {{env, "local"}, {api, "http://127.0.0.1:18080"}, {ws, ""}}, nullptr, nullptr},
        {"empty environment checks nothing", {{env, ""}, {api, "http://localhost"}}, nullptr, nullptr},
        {"environment in message is trimmed, case kept", {{env, " Staging "}, {api, "http://api.vantrel.example"}},
         kInvalid, kStagingApiInvalid},

        // Missing settings win over unsafe ones and are named in the fixed order
        {"missing api", {{api, "  "}}, kRequired, kApiRequired},
        {"missing api and ws", {{ws, ""}, {api, ""}}, kRequired, kApiWsRequired},
        {"missing beats unsafe", {{api, ""}, {ws, "ws://api.vantrel.example"}}, kRequired, kApiRequired},
        {"missing livekit and media", {{media, ""}, {livekit, ""}}, kRequired, kLivekitMediaRequired},
        {"missing hosted auth settings, no canonical callback to fall back on",
         {{env, "release"}, {supabase, ""}, {redirect, ""}, {webApp, ""}}, kRequired, kSupabaseRedirectRequired},
        {"hosted auth settings not needed without hosted auth",
         {{provider, "dev"}, {supabase, ""}, {redirect, ""}}, nullptr, nullptr},
        {"empty callback resolves to the canonical one in production", {{redirect, ""}}, nullptr, nullptr},

        // Client identity wins over every endpoint problem
        {"identity beats missing endpoints", {{version, "v1.5.143"}, {api, ""}}, kIdentity, kIdentityMessage},

        // URL shape: scheme, path, query, fragment, user info
        {"api with a path", {{api, "https://api.vantrel.example/v1/"}}, nullptr, nullptr},
        {"api with a query", {{api, "https://api.vantrel.example/?x=1"}}, kInvalid, kApiInvalid},
        {"api with an empty query", {{api, "https://api.vantrel.example/?"}}, kInvalid, kApiInvalid},
        {"api with a fragment", {{api, "https://api.vantrel.example/#top"}}, kInvalid, kApiInvalid},
        {"api with user info", {{api, "https://ops@api.vantrel.example"}}, kInvalid, kApiInvalid},
        {"api over http", {{api, "http://api.vantrel.example"}}, kInvalid, kApiInvalid},
        {"api scheme in capitals", {{api, "HTTPS://api.vantrel.example"}}, nullptr, nullptr},
        {"api over wss", {{api, "wss://api.vantrel.example"}}, kInvalid, kApiInvalid},
        {"api without host", {{api, "https:///v1"}}, kInvalid, kApiInvalid},
        {"api not a URL", {{api, "https://exa mple.com"}}, kInvalid, kApiInvalid},
        {"ws over ws", {{ws, "ws://api.vantrel.example"}}, kInvalid, kWsInvalid},
        {"ws over https", {{ws, "https://api.vantrel.example"}}, kInvalid, kWsInvalid},
        {"livekit over ws", {{livekit, "ws://rtc.vantrel.example"}}, kInvalid, kLivekitInvalid},
        {"media with a path", {{media, "https://media.vantrel.example/bucket"}}, kInvalid, kMediaInvalid},
        {"media with root path", {{media, "https://media.vantrel.example/"}}, nullptr, nullptr},
        {"media over http", {{media, "http://media.vantrel.example"}}, kInvalid, kMediaInvalid},
        {"two unsafe settings in order",
         {{media, "https://media.vantrel.example/bucket"}, {api, "http://api.vantrel.example"}}, kInvalid,
         kApiAndMediaInvalid},

        // Local names
        {"localhost in capitals", {{api, "https://LOCALHOST"}}, kInvalid, kApiInvalid},
        {"localhost with trailing dot", {{api, "https://localhost./"}}, kInvalid, kApiInvalid},
        {"name under .localhost", {{api, "https://api.dev.localhost"}}, kInvalid, kApiInvalid},
        {"name under .local", {{api, "https://printer.local"}}, kInvalid, kApiInvalid},
        // IPv4 private and special ranges
        {"loopback", {{api, "https://127.0.0.1"}}, kInvalid, kApiInvalid},
        {"loopback anywhere in 127/8", {{api, "https://127.200.1.1:8443"}}, kInvalid, kApiInvalid},
        {"loopback in shorthand", {{api, "https://127.1"}}, kInvalid, kApiInvalid},
        {"loopback as one decimal number", {{api, "https://2130706433"}}, kInvalid, kApiInvalid},
        {"loopback in hexadecimal", {{api, "https://0x7f.0.0.1"}}, kInvalid, kApiInvalid},
        {"this network", {{api, "https://0.0.0.0"}}, kInvalid, kApiInvalid},
        {"10/8", {{api, "https://10.20.30.40"}}, kInvalid, kApiInvalid},
        {"shared address space low end", {{api, "https://100.64.0.1"}}, kInvalid, kApiInvalid},
        {"shared address space high end", {{api, "https://100.127.255.255"}}, kInvalid, kApiInvalid},
        {"below shared address space", {{api, "https://100.63.255.255"}}, nullptr, nullptr},
        {"above shared address space", {{api, "https://100.128.0.1"}}, nullptr, nullptr},
        {"link-local", {{api, "https://169.254.169.254"}}, kInvalid, kApiInvalid},
        {"172.16/12 low end", {{api, "https://172.16.0.1"}}, kInvalid, kApiInvalid},
        {"172.16/12 high end", {{api, "https://172.31.255.255"}}, kInvalid, kApiInvalid},
        {"above 172.16/12", {{api, "https://172.32.0.1"}}, nullptr, nullptr},
        {"192.168/16", {{api, "https://192.168.1.10"}}, kInvalid, kApiInvalid},
        {"documentation range is public", {{api, "https://192.0.2.1"}}, nullptr, nullptr},
        {"benchmarking 198.18", {{api, "https://198.18.0.1"}}, kInvalid, kApiInvalid},
        {"benchmarking 198.19", {{api, "https://198.19.0.5"}}, kInvalid, kApiInvalid},
        {"multicast", {{api, "https://224.0.0.1"}}, kInvalid, kApiInvalid},
        {"reserved", {{api, "https://240.0.0.1"}}, kInvalid, kApiInvalid},
        {"not a dotted quad is a name", {{api, "https://999.1.1.1"}}, nullptr, nullptr},
        {"public address", {{api, "https://203.0.113.7"}}, nullptr, nullptr},
        // IPv6
        {"IPv6 loopback", {{api, "https://[::1]"}}, kInvalid, kApiInvalid},
        {"IPv6 loopback written in full", {{api, "https://[0:0:0:0:0:0:0:1]"}}, kInvalid, kApiInvalid},
        {"IPv6 unspecified", {{ws, "wss://[::]:443"}}, kInvalid, kWsInvalid},
        {"unique local", {{api, "https://[fd12::1]"}}, kInvalid, kApiInvalid},
        {"unique local fc00::/7 low half", {{api, "https://[FC00::5]"}}, kInvalid, kApiInvalid},
        {"link-local fe80::/10", {{api, "https://[fe80::1]"}}, kInvalid, kApiInvalid},
        {"link-local fe80::/10 upper end", {{api, "https://[febf::1]"}}, kInvalid, kApiInvalid},
        {"fec0 is outside fe80::/10", {{api, "https://[fec0::1]"}}, nullptr, nullptr},
        {"public IPv6", {{api, "https://[2001:db8::1]"}}, nullptr, nullptr},
        {"mapped private dotted", {{api, "https://[::ffff:10.0.0.1]"}}, kInvalid, kApiInvalid},
        {"mapped private dotted 10.1.2.3", {{api, "https://[::ffff:10.1.2.3]"}}, kInvalid, kApiInvalid},
        {"mapped private in hex groups", {{api, "https://[::ffff:0a01:0203]"}}, kInvalid, kApiInvalid},
        {"mapped loopback in hex groups", {{api, "https://[::ffff:7f00:1]"}}, kInvalid, kApiInvalid},
        {"mapped private written in full", {{api, "https://[0:0:0:0:0:ffff:a00:1]"}}, kInvalid, kApiInvalid},
        {"mapped public", {{api, "https://[::ffff:203.0.113.7]"}}, nullptr, nullptr},

        // Hosted authentication address
        {"project under the hosted domain", {{supabase, "https://xyz.supabase.co/"}}, nullptr, nullptr},
        {"bare hosted domain", {{supabase, "https://supabase.co"}}, kInvalid, kSupabaseInvalid},
        {"look-alike domain", {{supabase, "https://xyz.supabase.co.evil.example"}}, kInvalid, kSupabaseInvalid},
        {"suffix without dot", {{supabase, "https://evilsupabase.co"}}, kInvalid, kSupabaseInvalid},
        {"hosted auth with a path", {{supabase, "https://xyz.supabase.co/auth/v1"}}, kInvalid, kSupabaseInvalid},
        {"hosted auth over http", {{supabase, "http://xyz.supabase.co"}}, kInvalid, kSupabaseInvalid},
        {"untrusted other host", {{supabase, "https://auth.vantrel.example"}}, kInvalid, kSupabaseInvalid},
        {"trusted other host",
         {{supabase, "https://auth.vantrel.example"}, {trusted, " https://cdn.example , ,https://auth.vantrel.example"}},
         nullptr, nullptr},
        {"a written default port is another origin",
         {{supabase, "https://auth.vantrel.example:443/"}, {trusted, "https://auth.vantrel.example"}}, kInvalid,
         kSupabaseInvalid},
        {"the same written port matches",
         {{supabase, "https://auth.vantrel.example:443/"}, {trusted, "https://auth.vantrel.example:443"}}, nullptr,
         nullptr},
        {"trusted origin on another port",
         {{supabase, "https://auth.vantrel.example"}, {trusted, "https://auth.vantrel.example:8443"}}, kInvalid,
         kSupabaseInvalid},
        {"trusted origin with another scheme",
         {{supabase, "https://auth.vantrel.example"}, {trusted, "http://auth.vantrel.example"}}, kInvalid,
         kSupabaseInvalid},
        {"trusted entry does not lift the private-host rule",
         {{supabase, "https://10.0.0.5"}, {trusted, "https://10.0.0.5"}}, kInvalid, kSupabaseInvalid},
        {"unparsable trusted entry never matches",
         {{supabase, "https://auth.vantrel.example"}, {trusted, "https://auth vantrel"}}, kInvalid,
         kSupabaseInvalid},

        // Account callback
        {"production callback must be canonical", {{redirect, "https://app.vantrel.example/"}}, kInvalid,
         kRedirectInvalid},
        {"production callback on another host", {{redirect, "https://other.vantrel.example/?auth_callback=1"}},
         kInvalid, kRedirectInvalid},
        {"staging callback at the root", {{env, "staging"}, {redirect, "https://other.vantrel.example"}}, nullptr,
         nullptr},
        {"staging callback with auth_callback=1",
         {{env, "staging"}, {redirect, "https://other.vantrel.example/?auth_callback=1"}}, nullptr, nullptr},
        {"staging callback with a second parameter",
         {{env, "staging"}, {redirect, "https://other.vantrel.example/?auth_callback=1&next=x"}}, kInvalid,
         kStagingRedirectInvalid},
        {"staging callback with another value",
         {{env, "staging"}, {redirect, "https://other.vantrel.example/?auth_callback=2"}}, kInvalid,
         kStagingRedirectInvalid},
        {"staging callback with a path", {{env, "staging"}, {redirect, "https://other.vantrel.example/cb"}},
         kInvalid, kStagingRedirectInvalid},
        {"staging callback over http", {{env, "staging"}, {redirect, "http://other.vantrel.example/"}}, kInvalid,
         kStagingRedirectInvalid},
        {"staging callback with a fragment",
         {{env, "staging"}, {redirect, "https://other.vantrel.example/#auth_callback=1"}}, kInvalid,
         kStagingRedirectInvalid},
        {"staging callback on a private host", {{env, "staging"}, {redirect, "https://192.168.0.2/"}}, kInvalid,
         kStagingRedirectInvalid},
    };
}

// Runs the whole path from text settings to issue, so a row also depends on how fromSettings()
// trims and fills in values, as when an empty callback in production is replaced by the canonical
// one.
TEST(EndpointPolicyTest, RefusesUnsafeProductionConfigurations)
{
    for (const Row &row : rows()) {
        SCOPED_TRACE(row.name);
        AppConfigSettings settings = productionSettings();
        for (const Change &change : row.changes)
            settings.*change.field = QString::fromUtf8(change.value);
        const auto issue = AppConfig::fromSettings(settings).endpointConfigurationIssue();
        if (!row.code) {
            // The streamed operands are evaluated only when the expectation fails, and then issue
            // holds a value, so the dereference is valid.
            EXPECT_FALSE(issue.has_value()) << issue->code.toStdString() << " " << issue->message.toStdString();
            continue;
        }
        // A missing issue ends the whole test here, so later rows are not run; going on would
        // dereference an empty optional.
        ASSERT_TRUE(issue.has_value());
        // Converted to std::string so that the comparison with the C string is by content and a
        // failure prints readable text.
        EXPECT_EQ(issue->code.toStdString(), row.code);
        EXPECT_EQ(issue->message.toStdString(), row.message);
    }
}

// Spellings that only reach the classifier directly, without URL parsing normalising them.
TEST(EndpointPolicyTest, ClassifiesHostSpellings)
{
    const std::vector<std::pair<const char *, bool>> hosts = {
        {" LocalHost ", true},          {"localhost.", true},       {"[::1]", true},
        {"::", true},                   {"127.0.0.1", true},        {"127.anything", true},
        {"::ffff:10.0.0.1", true},      {"::FFFF:7F00:1", true},    {"::ffff:0a01:0203", true},
        {"0:0:0:0:0:ffff:a00:1", true}, {"0:0:0:0:0:0:0:1", true},  {"fe80::1%eth0", true},
        {"::ffff:203.0.113.7", false},  {"::ffff:cb00:7107", false}, {"2001:db8::1", false},
        {"zz::1", true},                {"999.1.1.1", false},       {"1.2.3.4.5", false},
        {"api.vantrel.example", false}, {"010.0.0.1", true},
    };
    for (const auto &[host, local] : hosts)
        EXPECT_EQ(endpoint_policy::isLocalOrPrivateHost(QString::fromUtf8(host)), local) << host;
}

} // namespace

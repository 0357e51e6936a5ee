/*
 * Turns textual build settings into an AppConfig and judges whether that configuration is fit for
 * a production-like environment. fromSettings() copies the raw strings and derives typed fields
 * from them, using the small parsers above it. The remaining methods read those stored fields and
 * change nothing. Problems come back as an optional issue holding a code and a user-facing
 * message, and outside production-like environments both issue checks return nothing.
 * endpointConfigurationIssue() runs clientIdentityIssue() first, then looks for missing settings,
 * then for unacceptable ones, and stops at the first stage that fails.
 */
#include "core/config/app_config.h"

#include "core/config/endpoint_policy.h"
#include "shared/text/whole_text_pattern.h"


namespace {

const QString kClientIdentityInvalid = QStringLiteral("CLIENT_IDENTITY_INVALID");
const QString kEndpointsRequired = QStringLiteral("PRODUCTION_ENDPOINTS_REQUIRED");
const QString kEndpointsInvalid = QStringLiteral("PRODUCTION_ENDPOINTS_INVALID");

// Staging counts here but not in requiresProductionAuthHub(), so it gets the strict checks without
// the canonical redirect address.
bool isProductionLike(const QString &environment)
{
    const QString env = environment.trimmed().toLower();
    return env == u"staging" || env == u"production" || env == u"release";
}

// Ignores case but does not trim, so surrounding blanks make the comparison fail.
bool isSupabase(const QString &authProvider)
{
    return authProvider.toLower() == u"supabase";
}

// Plain decimal digits only: no sign, no blanks, no other scripts' digits.
std::optional<qint64> parseDecimal(const QString &text)
{
    // Checked before toLongLong(), which by itself would also accept a sign or surrounding blanks.
    // Being static, the pattern is built only once.
    static const WholeTextPattern digits(u"[0-9]+");
    if (!digits.matches(text))
        return std::nullopt;
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    // Reached by digit strings too large for 64 bits, since the pattern sets no limit on length.
    if (!ok)
        return std::nullopt;
    return value;
}

// Strips one leading minus, parses the rest as plain digits and puts the sign back: "-5" gives -5,
// while "--5" and "+5" give nothing. The magnitude limit applies to both signs, so the cast cannot
// overflow and -2147483648 is rejected.
std::optional<int> parseInt(const QString &text)
{
    const QString t = text.trimmed();
    const bool negative = t.startsWith(u'-');
    const auto magnitude = parseDecimal(negative ? t.mid(1) : t);
    if (!magnitude || *magnitude > 2147483647)
        return std::nullopt;
    return static_cast<int>(negative ? -*magnitude : *magnitude);
}

// Blank entries are dropped, so "a, ,b," yields just "a" and "b".
QStringList splitCommaSeparated(const QString &text)
{
    QStringList items;
    for (const QString &item : text.split(u',')) {
        const QString trimmed = item.trimmed();
        if (!trimmed.isEmpty())
            items.append(trimmed);
    }
    return items;
}

// With no setting, developer login is allowed unless Supabase was requested. An explicit value
// overrides that default, and anything other than true, 1 or yes means no.
bool devLoginAllowedFor(const QString &text, bool supabaseRequested)
{
    const QString flag = text.trimmed().toLower();
    if (flag.isEmpty())
        return !supabaseRequested;
    return flag == u"true" || flag == u"1" || flag == u"yes";
}

// An explicit mode wins and is returned in lower case without being checked against the known
// modes.
QString authWebSessionModeFor(const QString &text, bool productionLike, bool supabaseRequested)
{
    const QString mode = text.trimmed().toLower();
    if (!mode.isEmpty())
        return mode;
    if (productionLike && supabaseRequested)
        return QStringLiteral("hosted_cookie");
    return QStringLiteral("bearer");
}

bool matches(QStringView pattern, const QString &text)
{
    return WholeTextPattern(pattern).matches(text);
}

} // namespace

AppConfig AppConfig::fromEnvironment()
{
    return fromSettings(AppConfigSettings::compiled());
}

// Strings are copied untrimmed, so their readers trim where it matters. Order counts:
// productionLike must be set before the values derived from it, and environment and webAppOrigin
// before the redirect fallback, which calls methods on the half-filled object.
AppConfig AppConfig::fromSettings(const AppConfigSettings &s)
{
    AppConfig c;
    c.apiBaseUrl = s.apiBaseUrl;
    c.wsUrl = s.wsUrl;
    c.environment = s.environment;
    c.appVersion = s.appVersion;
    c.buildNumber = s.buildNumber;
    c.sourceCommit = s.sourceCommit;
    c.authProvider = s.authProvider;
    c.supabaseUrl = s.supabaseUrl;
    c.supabasePublishableKey = s.supabasePublishableKey;
    c.supabaseProjectDomain = s.supabaseProjectDomain;
    c.devIslandName = s.devIslandName;
    c.webAppOrigin = s.webAppOrigin;
    c.livekitUrl = s.livekitUrl;
    c.mediaStorageOrigin = s.mediaStorageOrigin;
    c.productionApiOrigin = s.productionApiOrigin;
    c.voiceMeshHost = s.voiceMeshHost;

    c.productionLike = isProductionLike(s.environment);
    c.platform = tryParseVantrelClientPlatform(s.platform);
    // Absent or unparsable text becomes 0 in production-like environments, which
    // clientIdentityIssue() then rejects; elsewhere it becomes 2.
    c.sceneContractVersion = parseInt(s.sceneContractVersion).value_or(c.productionLike ? 0 : 2);
    c.trustedAuthOrigins = splitCommaSeparated(s.trustedAuthOrigins);
    const bool supabaseRequested = isSupabase(s.authProvider);
    c.devLoginAllowed = devLoginAllowedFor(s.devLoginAllowed, supabaseRequested);
    // The key is dropped when developer login is off, so it cannot linger in the configuration.
    c.devUserKey = c.devLoginAllowed ? s.devUserKey : QString();
    c.authWebSessionMode = authWebSessionModeFor(s.authWebSessionMode, c.productionLike, supabaseRequested);

    // An explicit redirect wins. The canonical one is filled in only for Supabase in production or
    // release, so staging has to supply its own.
    const QString redirect = s.authRedirectUrl.trimmed();
    if (!redirect.isEmpty())
        c.authRedirectUrl = redirect;
    else if (supabaseRequested && c.requiresProductionAuthHub())
        c.authRedirectUrl = c.canonicalAuthRedirectUrl();
    return c;
}

bool AppConfig::isProductionLikeEnvironment() const
{
    return isProductionLike(environment);
}

bool AppConfig::requiresProductionAuthHub() const
{
    const QString env = environment.trimmed().toLower();
    return env == u"production" || env == u"release";
}

QString AppConfig::canonicalAuthRedirectUrl() const
{
    QString origin = webAppOrigin.trimmed();
    if (origin.isEmpty())
        return {};
    // Removes every trailing slash so that the suffix contributes exactly one.
    while (origin.endsWith(u'/'))
        origin.chop(1);
    return origin + QStringLiteral("/?auth_callback=1");
}

bool AppConfig::supabaseAuthRequested() const
{
    return isSupabase(authProvider);
}

bool AppConfig::supabaseAuthEnabled() const
{
    return isSupabase(authProvider);
}

// An explicit developer login flag is not enough: in staging this is still false.
bool AppConfig::canUseDeveloperPlaceholderTools() const
{
    return !productionLike && devLoginAllowed;
}

// Fills gaps with development defaults so callers always get a complete identity. Those defaults
// would hide a missing value, which is why clientIdentityIssue() tests the raw fields instead.
// Only an unparsable build number becomes 1; "0" stays 0.
ClientIdentity AppConfig::clientIdentity() const
{
    ClientIdentity identity;
    identity.platform = platform.value_or(VantrelClientPlatform::windows);
    const QString v = appVersion.trimmed();
    identity.version = v.isEmpty() ? QStringLiteral("1.0.0") : v;
    identity.buildNumber = parseInt(buildNumber).value_or(1);
    const QString commit = sourceCommit.trimmed();
    identity.sourceCommit = commit.isEmpty() ? QStringLiteral("development") : commit;
    identity.sceneContractVersion = sceneContractVersion < 1 ? 2 : sceneContractVersion;
    return identity;
}

std::optional<EndpointConfigurationIssue> AppConfig::clientIdentityIssue() const
{
    if (!productionLike)
        return std::nullopt;
    // parseDecimal() rather than parseInt(), so a signed build number is refused; the range is
    // then checked below.
    const auto build = parseDecimal(buildNumber.trimmed());
    // An unrecognised platform is an empty optional and compares unequal. The version needs three
    // numeric parts with an optional suffix: "1.4.0-beta.2" passes, "1.4" does not. The commit
    // must be 40 lower-case hex digits.
    const bool valid = platform == VantrelClientPlatform::windows
                       && matches(u"[0-9]+\\.[0-9]+\\.[0-9]+(?:-[0-9A-Za-z.-]+)?", appVersion.trimmed())
                       && build && *build >= 1 && *build <= 2147483647
                       && matches(u"[a-f0-9]{40}", sourceCommit.trimmed())
                       && sceneContractVersion > 0;
    if (valid)
        return std::nullopt;
    return EndpointConfigurationIssue{
        kClientIdentityInvalid,
        QStringLiteral("当前客户端缺少可信发布身份，请使用正式发布流程重新构建。")};
}

std::optional<EndpointConfigurationIssue> AppConfig::endpointConfigurationIssue() const
{
    if (!productionLike)
        return std::nullopt;
    if (auto issue = clientIdentityIssue())
        return issue;

    const bool hostedAuth = supabaseAuthRequested();
    const QString env = environment.trimmed();

    // Collects every missing key so that one message can name them all.
    QStringList missing;
    const auto requireSetting = [&missing](const QString &value, const char *key) {
        if (value.trimmed().isEmpty())
            missing.append(QString::fromLatin1(key));
    };
    requireSetting(apiBaseUrl, "VANTREL_API_BASE_URL");
    requireSetting(wsUrl, "VANTREL_WS_URL");
    if (hostedAuth) {
        requireSetting(supabaseUrl, "VANTREL_SUPABASE_URL");
        requireSetting(authRedirectUrl, "VANTREL_AUTH_REDIRECT_URL");
    }
    requireSetting(livekitUrl, "VANTREL_LIVEKIT_URL");
    requireSetting(mediaStorageOrigin, "VANTREL_MEDIA_STORAGE_ORIGIN");
    // Returning here keeps blank settings out of the checks below, so they are reported as missing
    // rather than invalid.
    if (!missing.isEmpty()) {
        return EndpointConfigurationIssue{
            kEndpointsRequired,
            QStringLiteral("当前客户端为 ") + env + QStringLiteral(" 环境，但缺少 ")
                + missing.join(QStringLiteral(" 和 "))
                + QStringLiteral("。请使用正式 Vantrel 服务地址重新构建客户端。")};
    }

    using namespace endpoint_policy;
    QStringList unsafe;
    const auto flag = [&unsafe](bool safe, const char *key) {
        if (!safe)
            unsafe.append(QString::fromLatin1(key));
    };
    flag(isSafeProductionUrl(apiBaseUrl, QStringLiteral("https")), "VANTREL_API_BASE_URL");
    flag(isSafeProductionUrl(wsUrl, QStringLiteral("wss")), "VANTREL_WS_URL");
    if (hostedAuth) {
        flag(isTrustedSupabaseUrl(supabaseUrl, supabaseProjectDomain, trustedAuthOrigins),
             "VANTREL_SUPABASE_URL");
        // Production and release pass the canonical address for the redirect to be judged against;
        // staging passes nullopt. With a blank webAppOrigin the optional still holds a value, an
        // empty string.
        const auto canonical = requiresProductionAuthHub()
                                   ? std::optional<QString>(canonicalAuthRedirectUrl())
                                   : std::nullopt;
        flag(isValidAuthRedirectUrl(authRedirectUrl, canonical), "VANTREL_AUTH_REDIRECT_URL");
    }
    flag(isSafeProductionUrl(livekitUrl, QStringLiteral("wss")), "VANTREL_LIVEKIT_URL");
    flag(isSafeProductionOrigin(mediaStorageOrigin), "VANTREL_MEDIA_STORAGE_ORIGIN");
    if (unsafe.isEmpty())
        return std::nullopt;
    return EndpointConfigurationIssue{
        kEndpointsInvalid,
        QStringLiteral("当前客户端为 ") + env + QStringLiteral(" 环境，但 ")
            + unsafe.join(QStringLiteral(" 和 "))
            + QStringLiteral(" 不符合生产安全要求。请使用 HTTPS API/对象存储、WSS WebSocket/LiveKit、"
                             "可信 Supabase 项目地址和 HTTPS 账号回调地址重新构建客户端。")};
}

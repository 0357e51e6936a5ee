/*
 * Judges service addresses from their text alone; no name is looked up and no state is kept apart
 * from a constant prefix. A URL goes through parseUrl, then isSafeParsed, which asks
 * isLocalOrPrivateHost about its host; the public checks add their own rules on path, origin or
 * query. The host is classified twice, once as normalized text and once in the form QUrl gives it,
 * and one match is enough to refuse it. Text that does not parse as a URL is refused as well.
 */
#include "core/config/endpoint_policy.h"

#include <QUrl>
#include <QUrlQuery>

#include <array>

namespace endpoint_policy {
namespace {

// Brackets go before the trailing dot, and only one dot is removed: " LocalHost." becomes
// "localhost" and "[::1]" becomes "::1", the bare lower-case spellings that classify compares
// with.
QString normalizeHost(const QString &host)
{
    QString h = host.trimmed().toLower();
    if (h.startsWith(u'[') && h.endsWith(u']'))
        h = h.mid(1, h.size() - 2);
    // "localhost." is the same name as "localhost".
    if (h.endsWith(u'.'))
        h.chop(1);
    return h;
}

// Decimal 0..255 without sign or blanks.
std::optional<int> parseOctet(const QString &part)
{
    // Three digits at most keep the value under 1000, so the sum below cannot overflow before the
    // range check.
    if (part.isEmpty() || part.size() > 3)
        return std::nullopt;
    int value = 0;
    for (const QChar c : part) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
        value = value * 10 + (c.unicode() - u'0');
    }
    if (value > 255)
        return std::nullopt;
    return value;
}

std::optional<std::array<int, 4>> parseDottedQuad(const QString &host)
{
    // split keeps empty parts, so "1.2.3." also yields four; parseOctet then refuses the empty
    // last one.
    const QStringList parts = host.split(u'.');
    if (parts.size() != 4)
        return std::nullopt;
    std::array<int, 4> quad{};
    for (int i = 0; i < 4; ++i) {
        const auto octet = parseOctet(parts[i]);
        if (!octet)
            return std::nullopt;
        quad[static_cast<std::size_t>(i)] = *octet;
    }
    return quad;
}

bool isPrivateOrSpecialIpv4(const std::array<int, 4> &q)
{
    const int a = q[0];
    const int b = q[1];
    return a == 0 || a == 10 || a == 127 || a >= 224 // this network, private, loopback, multicast and reserved
           || (a == 100 && b >= 64 && b <= 127)      // shared address space (CGNAT)
           || (a == 169 && b == 254)                 // link-local
           || (a == 172 && b >= 16 && b <= 31)       // private
           || (a == 192 && b == 168)                 // private
           || (a == 198 && (b == 18 || b == 19));    // benchmarking
}

bool isPrivateOrSpecialIpv4Host(const QString &host)
{
    const auto quad = parseDottedQuad(host);
    return quad && isPrivateOrSpecialIpv4(*quad);
}

std::optional<uint> parseHexGroup(const QString &group)
{
    // Four digits at most keep a group within 0xffff, so a mapped address can split it into two
    // bytes of 0..255.
    if (group.isEmpty() || group.size() > 4)
        return std::nullopt;
    bool ok = false;
    const uint value = group.toUInt(&ok, 16);
    if (!ok)
        return std::nullopt;
    return value;
}

// "::ffff:a.b.c.d" or "::ffff:XXXX:XXXX" (first group high and low byte, then the second).
std::optional<QString> ipv4MappedFromIpv6(const QString &host)
{
    static const QString prefix = QStringLiteral("::ffff:");
    if (!host.startsWith(prefix))
        return std::nullopt;
    const QString rest = host.mid(prefix.size());
    if (parseDottedQuad(rest))
        return rest;
    const QStringList groups = rest.split(u':');
    if (groups.size() != 2)
        return std::nullopt;
    const auto high = parseHexGroup(groups[0]);
    const auto low = parseHexGroup(groups[1]);
    if (!high || !low)
        return std::nullopt;
    return QStringLiteral("%1.%2.%3.%4")
        .arg(*high >> 8)
        .arg(*high & 0xff)
        .arg(*low >> 8)
        .arg(*low & 0xff);
}

bool isPrivateOrSpecialIpv6Host(const QString &host)
{
    if (host == u"::" || host == u"::1")
        return true;
    QString firstGroup;
    for (const QString &group : host.split(u':')) {
        if (!group.isEmpty()) {
            firstGroup = group;
            break;
        }
    }
    // An unreadable first group counts as private, so a malformed address is refused instead of
    // passing as public.
    const auto g = parseHexGroup(firstGroup);
    if (!g)
        return true;
    // 0xfe00 keeps the top seven bits, so fc00 to fdff match (0xfd12 becomes 0xfc00); 0xffc0 keeps
    // the top ten, so fe80 to febf match.
    return (*g & 0xfe00) == 0xfc00  // unique local fc00::/7
           || (*g & 0xffc0) == 0xfe80; // link-local fe80::/10
}

bool classify(const QString &host)
{
    if (host == u"localhost" || host.endsWith(u".localhost") || host.endsWith(u".local"))
        return true;
    // The "127." prefix also catches short forms such as "127.1", which parseDottedQuad rejects
    // for lacking four parts.
    if (host == u"::" || host.startsWith(u"127."))
        return true;
    if (const auto mapped = ipv4MappedFromIpv6(host))
        return isPrivateOrSpecialIpv4Host(*mapped);
    if (host.contains(u':'))
        return isPrivateOrSpecialIpv6Host(host);
    return isPrivateOrSpecialIpv4Host(host);
}

// The host as the network stack will use it: QUrl expands numeric IPv4 shorthands
// ("2130706433", "0x7f.1") and writes IPv6 in its compressed form, so full or oddly
// zero-padded spellings of loopback and mapped addresses cannot pass as public.
QString canonicalHost(const QString &host)
{
    QUrl url;
    url.setHost(host, QUrl::StrictMode);
    // A host that QUrl rejects comes back unchanged, so the second classification just repeats the
    // first.
    if (!url.isValid() || url.host().isEmpty())
        return host;
    return normalizeHost(url.host());
}

struct ParsedUrl {
    QUrl url;
    QString scheme;
    QString host;
};

std::optional<ParsedUrl> parseUrl(const QString &text)
{
    // Strict mode rejects malformed text where the tolerant mode would try to repair it. Empty
    // text is invalid too.
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    return ParsedUrl{url, url.scheme().toLower(), url.host().trimmed()};
}

bool isSafeParsed(const ParsedUrl &parsed, const QString &scheme)
{
    const QUrl &url = parsed.url;
    return parsed.scheme == scheme && !parsed.host.isEmpty() && url.userInfo().isEmpty()
           && !url.hasQuery() && !url.hasFragment() && !isLocalOrPrivateHost(parsed.host);
}

bool isRootPath(const QUrl &url)
{
    const QString path = url.path();
    return path.isEmpty() || path == u"/";
}

// Scheme, host and the port exactly as written: "https://a:443" and "https://a" are two origins,
// as the configuration compares them.
QString originText(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    QString origin = scheme + QStringLiteral("://") + url.host();
    if (url.port() != -1)
        origin += u':' + QString::number(url.port());
    return origin;
}

} // namespace

bool isLocalOrPrivateHost(const QString &host)
{
    const QString normalized = normalizeHost(host);
    return classify(normalized) || classify(canonicalHost(normalized));
}

bool isSafeProductionUrl(const QString &url, const QString &scheme)
{
    const auto parsed = parseUrl(url);
    return parsed && isSafeParsed(*parsed, scheme);
}

bool isSafeProductionOrigin(const QString &url)
{
    const auto parsed = parseUrl(url);
    return parsed && isSafeParsed(*parsed, QStringLiteral("https")) && isRootPath(parsed->url);
}

bool isTrustedSupabaseUrl(const QString &url, const QString &projectDomain,
                          const QStringList &trustedOrigins)
{
    const auto parsed = parseUrl(url);
    if (!parsed || !isSafeParsed(*parsed, QStringLiteral("https")) || !isRootPath(parsed->url))
        return false;
    const QString host = parsed->host.toLower();
    const QString domain = projectDomain.trimmed().toLower();
    // The added dot demands a real subdomain: under "supabase.co", "abc.supabase.co" matches,
    // while "notsupabase.co" and the bare domain do not. An empty domain would leave "." as the
    // suffix, so it is skipped.
    if (!domain.isEmpty() && host.endsWith(u'.' + domain))
        return true;
    const QString origin = originText(parsed->url);
    for (const QString &entry : trustedOrigins) {
        // Entries that do not parse or have no host are passed over. Only the origin is compared,
        // so a path in an entry has no effect.
        const auto trusted = parseUrl(entry);
        if (trusted && !trusted->host.isEmpty() && originText(trusted->url) == origin)
            return true;
    }
    return false;
}

bool isValidAuthRedirectUrl(const QString &url, const std::optional<QString> &requiredCanonical)
{
    const QString text = url.trimmed();
    // An exact, case-sensitive comparison. A match does not end the check: the canonical value
    // itself must still meet the rules below.
    if (requiredCanonical && text != *requiredCanonical)
        return false;
    const auto parsed = parseUrl(text);
    if (!parsed)
        return false;
    const QUrl &u = parsed->url;
    if (parsed->scheme != u"https" || parsed->host.isEmpty() || !u.userInfo().isEmpty()
        || u.hasFragment() || isLocalOrPrivateHost(parsed->host) || !isRootPath(u))
        return false;
    if (!u.hasQuery())
        return true;
    // Decoding comes first, so "auth_callback=%31" is accepted. A second item fails the size test
    // even if it repeats the same pair.
    const auto items = QUrlQuery(u).queryItems(QUrl::FullyDecoded);
    return items.size() == 1 && items[0].first == u"auth_callback" && items[0].second == u"1";
}

} // namespace endpoint_policy

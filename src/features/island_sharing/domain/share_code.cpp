/*
 * Finds a share code in pasted or free text and builds the link that carries one. Every code given
 * out has passed normalizePublicShareCode, so it is fully matched and upper-cased. Free text is
 * searched in two passes: first its links on accepted hosts, each handed to shareCodeFromInput,
 * then the text with all links blanked out. Input that does not fit gives none instead of an
 * exception.
 */
#include "features/island_sharing/domain/share_code.h"

#include "core/config/app_config.h"
#include "shared/text/whole_text_pattern.h"

#include <QRegularExpression>
#include <QUrl>

namespace {

// Both limits count UTF-16 units after trimming and are inclusive; longer text is refused before
// any URL or pattern work.
constexpr qsizetype maximumInput = 2048;
constexpr qsizetype maximumText = 4096;

// "VANT-" in any case and eight ASCII letters or digits: case folding would let other scripts'
// letters through (U+212A KELVIN SIGN for "K").
const WholeTextPattern &publicShareCodePattern()
{
    static const WholeTextPattern pattern(u"[Vv][Aa][Nn][Tt]-[0-9A-Za-z]{8}");
    return pattern;
}

// Splits before decoding, so an encoded slash (%2F) stays inside its segment. Only one leading
// empty part is dropped: "/join/X" gives two segments, but "/join/X/" gives three, which
// joinCodeFromPath refuses.
QStringList pathSegments(const QString &path)
{
    QStringList segments = path.split(QLatin1Char('/'));
    if (!segments.isEmpty() && segments.first().isEmpty())
        segments.removeFirst();
    for (QString &segment : segments)
        segment = QUrl::fromPercentEncoding(segment.toUtf8());
    return segments;
}

std::optional<QString> joinCodeFromPath(const QString &text)
{
    if (text.trimmed().isEmpty())
        return std::nullopt;
    QString rest = text.startsWith(QLatin1Char('#')) ? text.mid(1) : text;
    // The path ends at a query or fragment inside the text.
    const qsizetype end = rest.indexOf(QRegularExpression(QStringLiteral("[?#]")));
    if (end >= 0)
        rest.truncate(end);
    const QStringList segments = pathSegments(rest);
    if (segments.size() != 2 || segments.first().toLower() != u"join")
        return std::nullopt;
    return normalizePublicShareCode(segments.at(1));
}

bool isTrustedHost(const QString &host, const QString &domain)
{
    const QString h = host.trimmed().toLower();
    const QString d = domain.trimmed().toLower();
    return (!d.isEmpty() && (h == d || h.endsWith(QLatin1Char('.') + d))) || h == u"localhost" || h == u"127.0.0.1";
}

std::optional<QString> configuredOrigin(const QString &text)
{
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    const QString scheme = url.scheme().toLower();
    if ((scheme != u"http" && scheme != u"https") || url.host().isEmpty() || !url.userInfo().isEmpty())
        return std::nullopt;
    QString origin = scheme + QStringLiteral("://") + url.host();
    const int defaultPort = scheme == u"https" ? 443 : 80;
    if (url.port() != -1 && url.port() != defaultPort)
        origin += QLatin1Char(':') + QString::number(url.port());
    return origin;
}

} // namespace

std::optional<QString> normalizePublicShareCode(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (!publicShareCodePattern().matches(trimmed))
        return std::nullopt;
    // After the match the text is pure ASCII, so upper-casing changes nothing but a-z and keeps
    // the length.
    return trimmed.toUpper();
}

std::optional<QString> shareCodeFromInput(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty() || trimmed.size() > maximumInput)
        return std::nullopt;
    if (auto code = normalizePublicShareCode(trimmed))
        return code;
    const QUrl url(trimmed, QUrl::TolerantMode);
    if (!url.isValid())
        return std::nullopt;
    if (url.hasFragment()) {
        if (auto code = joinCodeFromPath(url.fragment(QUrl::FullyEncoded)))
            return code;
    }
    return joinCodeFromPath(url.path(QUrl::FullyEncoded));
}

std::optional<QString> vantrelShareCodeFromText(const QString &text, const QString &publicWebDomain)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty() || trimmed.size() > maximumText)
        return std::nullopt;
    static const QRegularExpression linkPattern(QStringLiteral("https?://[^\\s<>\"\\x{0}-\\x{1f}]+"));
    static const QRegularExpression trailingPunctuation(QStringLiteral("[)\\]}>.,!?;:'\"。，！？；：、]+$"));
    auto links = linkPattern.globalMatch(trimmed);
    while (links.hasNext()) {
        QString link = links.next().captured(0);
        // Sentence punctuation glued to a link would spoil the code: a link ending in
        // "VANT-AB12CD34)." loses the ")." and then matches.
        link.remove(trailingPunctuation);
        const QUrl url(link, QUrl::StrictMode);
        if (!url.isValid() || url.scheme() != u"https" || !isTrustedHost(url.host(), publicWebDomain))
            continue;
        if (auto code = shareCodeFromInput(link))
            return code;
    }
    QString outsideLinks = trimmed;
    // Blanks out the links passed over above too, http ones included, so their codes are not
    // picked up as bare ones. The space keeps the text on both sides apart.
    outsideLinks.replace(linkPattern, QStringLiteral(" "));
    // Word boundaries of ASCII letters, digits and "_" only: a code glued to Chinese text is found.
    static const QRegularExpression barePattern(
        QStringLiteral("(?<![A-Za-z0-9_])[Vv][Aa][Nn][Tt]-[0-9A-Za-z]{8}(?![A-Za-z0-9_])"));
    const auto bare = barePattern.match(outsideLinks);
    if (!bare.hasMatch())
        return std::nullopt;
    return normalizePublicShareCode(bare.captured(0));
}

std::optional<QString> canonicalShareLinkUrl(const QString &code, const QString &origin)
{
    const auto normalized = normalizePublicShareCode(code);
    if (!normalized)
        return std::nullopt;
    const auto base = configuredOrigin(origin);
    if (!base)
        return std::nullopt;
    return *base + QStringLiteral("/#/join/") + QString::fromLatin1(QUrl::toPercentEncoding(*normalized));
}

std::optional<QString> canonicalShareLinkUrlForConfig(const QString &code, const AppConfig &config)
{
    return canonicalShareLinkUrl(code, config.authRedirectUrl);
}

#include "platform/webrtc/gst/ice_text.h"

#include "platform/webrtc/media_error.h"

#include <QRegularExpression>
#include <QUrl>

namespace webrtc::gst {

namespace {

[[noreturn]] void badUrl()
{
    throw MediaError(MediaErrorKind::syntax, "An ICE server URL does not parse.");
}

// "host[:port]" or "[v6][:port]"; the host as written and the port (or the default).
std::pair<QString, int> hostAndPort(const QString &text, int defaultPort)
{
    // Anchored at the very end: `$` would also take the text before one final line feed. (The
    // media engine module does not link the shared library, so not WholeTextPattern.)
    static const QRegularExpression form(QRegularExpression::anchoredPattern(
        QStringLiteral("(\\[[0-9A-Fa-f:.]+\\]|[A-Za-z0-9](?:[A-Za-z0-9.-]{0,252}))(?::([0-9]{1,5}))?")));
    const QRegularExpressionMatch match = form.match(text);
    if (!match.hasMatch()) {
        badUrl();
    }
    int port = defaultPort;
    if (match.capturedLength(2) > 0) {
        port = match.captured(2).toInt();
        if (port < 1 || port > 65535) {
            badUrl();
        }
    }
    return {match.captured(1), port};
}

} // namespace

WebrtcbinIceServers webrtcbinIceServers(const QList<IceServer> &servers)
{
    WebrtcbinIceServers result;
    for (const IceServer &server : servers) {
        if (server.urls.isEmpty()) {
            badUrl();
        }
        for (const QString &url : server.urls) {
            const qsizetype colon = url.indexOf(QLatin1Char(':'));
            if (colon <= 0 || url.size() > 2048) {
                badUrl();
            }
            const QString scheme = url.left(colon).toLower();
            QString rest = url.mid(colon + 1);
            if (scheme == QLatin1String("stun") || scheme == QLatin1String("stuns")) {
                if (rest.contains(QLatin1Char('?'))) {
                    badUrl();
                }
                const auto [host, port] = hostAndPort(rest, 3478);
                if (result.stun.isEmpty() && scheme == QLatin1String("stun")) {
                    result.stun = QStringLiteral("stun://%1:%2").arg(host).arg(port);
                }
                continue;
            }
            if (scheme != QLatin1String("turn") && scheme != QLatin1String("turns")) {
                badUrl();
            }
            QString transport;
            const qsizetype query = rest.indexOf(QLatin1Char('?'));
            if (query >= 0) {
                const QString parameter = rest.mid(query + 1);
                rest = rest.left(query);
                if (parameter == QLatin1String("transport=udp") || parameter == QLatin1String("transport=tcp")) {
                    transport = parameter.mid(10);
                } else {
                    badUrl();
                }
            }
            const auto [host, port] = hostAndPort(rest, scheme == QLatin1String("turns") ? 5349 : 3478);
            if (server.username.isEmpty() || server.credential.isEmpty()) {
                throw MediaError(MediaErrorKind::invalidAccess, "A TURN server needs a username and a credential.");
            }
            // Joined rather than formatted: the escaped credentials hold '%'.
            QString uri = scheme + QStringLiteral("://") + QString::fromLatin1(QUrl::toPercentEncoding(server.username))
                          + QLatin1Char(':') + QString::fromLatin1(QUrl::toPercentEncoding(server.credential))
                          + QLatin1Char('@') + host + QLatin1Char(':') + QString::number(port);
            if (!transport.isEmpty()) {
                uri += QStringLiteral("?transport=") + transport;
            }
            result.turn.append(uri);
        }
    }
    return result;
}

QString checkedCandidateLine(const QString &line)
{
    if (line.size() > kMaxCandidateCharacters) {
        throw MediaError(MediaErrorKind::syntax, "The ICE candidate is too long.");
    }
    QString candidate = line.trimmed();
    if (candidate.startsWith(QLatin1String("a="))) {
        candidate = candidate.mid(2);
    }
    if (candidate.isEmpty()) {
        return candidate;
    }
    // candidate:<foundation> <component> <transport> <priority> <address> <port> typ <type> [name value]...
    static const QRegularExpression form(QRegularExpression::anchoredPattern(QStringLiteral(
        "candidate:[A-Za-z0-9+/]{1,32} [0-9]{1,5} (?:[Uu][Dd][Pp]|[Tt][Cc][Pp]) [0-9]{1,10} [^ \\x00-\\x1f]{1,255} "
        "[0-9]{1,5} typ (?:host|srflx|prflx|relay)(?: [^ \\x00-\\x1f]{1,255} [^ \\x00-\\x1f]{1,255})*")));
    if (!form.match(candidate).hasMatch()) {
        throw MediaError(MediaErrorKind::syntax, "The ICE candidate does not parse.");
    }
    return candidate;
}

QString candidateType(const QString &candidate)
{
    const QStringList parts = candidate.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    const qsizetype typ = parts.indexOf(QStringLiteral("typ"));
    return typ >= 0 && typ + 1 < parts.size() ? parts[typ + 1] : QString();
}

} // namespace webrtc::gst

#pragma once

#include <QUrl>

// Two addresses of one origin: the same scheme, host and port, a missing port being the scheme's
// own (QUrl keeps schemes and hosts in lower case).
[[nodiscard]] inline bool isSameOrigin(const QUrl &a, const QUrl &b)
{
    const auto defaultPort = [](const QUrl &url) { return url.scheme() == QLatin1String("https") ? 443 : 80; };
    return a.scheme() == b.scheme() && a.host() == b.host() && a.port(defaultPort(a)) == b.port(defaultPort(b));
}

/*
 * Builds navigation paths by concatenation and checks ids against characters that need no escaping
 * in a path.
 */
#include "core/routing/app_routes.h"

#include <QUrl>

namespace AppRoutes {

QString island(const QString &islandId)
{
    return QStringLiteral("/islands/") + islandId;
}

QString join(const QString &shareCode)
{
    // A code `a/b` gives `/join/a%2Fb` and so stays one path segment.
    return QStringLiteral("/join/") + QString::fromLatin1(QUrl::toPercentEncoding(shareCode));
}

QString previewJoin(const QString &shareCode)
{
    return join(shareCode) + QStringLiteral("/preview");
}

bool isSafeId(const QString &id)
{
    if (id.isEmpty() || id.size() > 128) {
        return false;
    }
    for (const QChar c : id) {
        const char16_t u = c.unicode();
        // Compares ASCII ranges, so a letter such as `é` is refused.
        const bool ok = (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') || u == u'_'
                        || u == u'-';
        if (!ok) {
            return false;
        }
    }
    return true;
}

} // namespace AppRoutes

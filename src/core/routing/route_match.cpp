/*
 * Reads query values out of a location and tests paths against route patterns segment by segment,
 * handing back parameters only for a whole match.
 */
#include "core/routing/route_match.h"

#include <QUrl>
#include <QUrlQuery>

QString RouteMatch::queryParameter(const QString &name) const
{
    const qsizetype question = location.indexOf(QLatin1Char('?'));
    if (question < 0) {
        return {};
    }
    QString query = location.mid(question + 1);
    const qsizetype hash = query.indexOf(QLatin1Char('#'));
    if (hash >= 0) {
        query.truncate(hash);
    }
    return QUrlQuery(query).queryItemValue(name, QUrl::FullyDecoded);
}

bool matchRoutePattern(const QString &pattern, const QString &path, QHash<QString, QString> &params)
{
    const QStringList wanted = pattern.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // Keep empty segments of the path: "/islands/" must not match "/islands/:islandId".
    QStringList given = path.split(QLatin1Char('/'));
    // "/" splits into two empty segments; the first goes here, the other below, so it matches a
    // pattern without segments. "/islands/" keeps "islands" and an empty segment, which no
    // parameter accepts.
    if (!given.isEmpty() && given.first().isEmpty()) {
        given.removeFirst();
    }
    if (given.size() == 1 && given.first().isEmpty()) {
        given.clear();
    }
    if (wanted.size() != given.size()) {
        return false;
    }
    QHash<QString, QString> found;
    for (qsizetype i = 0; i < wanted.size(); ++i) {
        if (wanted[i].startsWith(QLatin1Char(':'))) {
            if (given[i].isEmpty()) {
                return false;
            }
            found.insert(wanted[i].mid(1), QUrl::fromPercentEncoding(given[i].toUtf8()));
        } else if (wanted[i] != given[i]) {
            return false;
        }
    }
    // Written only after every segment has matched, so a failed attempt leaves the caller's
    // parameters untouched.
    params = std::move(found);
    return true;
}

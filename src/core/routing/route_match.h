#pragma once

#include <QHash>
#include <QString>

#include <any>

// One resolved location: the route it matched, its path parameters, the query and the extra
// value the navigation carried (a travel's arrival intent, a map entry intent, ...).
struct RouteMatch {
    QString pattern;  // "/islands/:islandId"
    QString location; // path and query
    QString path;     // the matched location, without query
    QHash<QString, QString> params;
    std::any extra;
    // Identifies the page: the same key keeps the page, another builds a new one.
    QString pageKey;

    [[nodiscard]] QString param(const QString &name) const { return params.value(name); }
    // The first value of a query parameter, fully decoded; empty when absent.
    [[nodiscard]] QString queryParameter(const QString &name) const;

    template <typename T>
    [[nodiscard]] const T *extraAs() const
    {
        return std::any_cast<T>(&extra);
    }
};

// Matches a path against a pattern of literal segments and ":name" parameters. A parameter
// matches one non-empty segment; its value is percent-decoded.
[[nodiscard]] bool matchRoutePattern(const QString &pattern, const QString &path, QHash<QString, QString> &params);

/*
 * Prepares what a socket connection needs, the namespace address and the auth payload, as
 * functions of their arguments alone.
 */
#include "core/config/socket_helpers.h"

#include "core/config/argument_error.h"
#include "shared/text/utf16.h"


#include "shared/json/json.h"
#include "shared/text/whole_text_pattern.h"

QString vantrelSocketNamespaceUrl(const QString &baseUrl, const QString &namespaceName)
{
    // Used only in the error text; the matcher below repeats the expression, so the two have to
    // change together.
    static const QString pattern = QStringLiteral("^[a-z][a-z0-9-]{0,63}$");
    // anchoredPattern: a plain "$" would also match before a trailing newline.
    static const WholeTextPattern valid(u"[a-z][a-z0-9-]{0,63}");
    if (!valid.matches(namespaceName))
        throw ArgumentError(QStringLiteral("namespace"), namespaceName, QStringLiteral("Must match ") + pattern);

    QString base = baseUrl;
    if (base.endsWith(u'/'))
        base.chop(1);
    const QString suffix = u'/' + namespaceName;
    if (base.endsWith(suffix))
        return base;
    return base + suffix;
}

nlohmann::ordered_json vantrelSocketAuth(const QString &token, const ClientIdentity &identity)
{
    nlohmann::ordered_json auth = nlohmann::ordered_json::object();
    if (token != QStringView(kVantrelWebSessionMarker))
        auth["token"] = utf16::toUtf8(token);
    auth["client"] = identity.socketMetadata();
    return auth;
}

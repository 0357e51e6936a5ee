/*
 * Turns the JSON body of the release manifest into a WindowsPackage, or throws without returning a
 * partly filled one. The outer shape is checked first and has its own message; after that each
 * field goes through a helper that throws the invalid-package message. The address comes last
 * because its expected path is built from the version, build number, commit and digest already
 * validated.
 */
#include "features/client_update/updater/windows_package.h"

#include "features/client_update/domain/client_update_action_launcher.h"
#include "shared/text/whole_text_pattern.h"


#include <limits>
#include <optional>

namespace {

const QString unreadableMessage = QStringLiteral("更新信息暂时无法读取。");
const QString invalidPackageMessage = QStringLiteral("更新包信息无效，请稍后重试。");

[[noreturn]] void invalidPackage()
{
    throw ClientUpdateActionException(invalidPackageMessage);
}

// Whole-string match; "$" alone would also accept a trailing newline.


QString requiredText(const Json &object, const char *key, QStringView pattern)
{
    const auto it = object.find(key);
    // Missing keys and wrong types are caught before get, so they end in the package error and not
    // in an exception of the JSON library.
    if (it == object.end() || !it->is_string()) {
        invalidPackage();
    }
    const QString text = QString::fromStdString(it->get<std::string>());
    if (!WholeTextPattern(pattern).matches(text)) {
        invalidPackage();
    }
    return text;
}

// A positive JSON integer (never a real) no larger than `maximum`.
qint64 requiredPositive(const Json &object, const char *key, qint64 maximum)
{
    const auto it = object.find(key);
    if (it == object.end() || !it->is_number_integer()) {
        invalidPackage();
    }
    // Large unsigned values are compared before the cast: 9223372036854775808 would turn negative
    // as a qint64, but here it exceeds the maximum and is refused.
    if (it->is_number_unsigned()) {
        const auto value = it->get<std::uint64_t>();
        if (value == 0 || value > static_cast<std::uint64_t>(maximum)) {
            invalidPackage();
        }
        return static_cast<qint64>(value);
    }
    const auto value = it->get<std::int64_t>();
    if (value <= 0 || value > maximum) {
        invalidPackage();
    }
    return value;
}

QUrl requiredInstallerUrl(const Json &object, const QUrl &origin, const QString &version, int buildNumber,
                          const QString &sourceCommit, const QString &sha256)
{
    const auto it = object.find("url");
    if (it == object.end() || !it->is_string()) {
        invalidPackage();
    }
    const QUrl url(QString::fromStdString(it->get<std::string>()), QUrl::StrictMode);
    // An absent port counts as 443, so an address with ":443" matches an origin without a port,
    // while ":8443" does not.
    if (!url.isValid() || url.isRelative() || url.scheme() != QLatin1String("https")
        || url.host().compare(origin.host(), Qt::CaseInsensitive) != 0 || !url.userInfo().isEmpty()
        || url.port(443) != origin.port(443) || url.hasQuery() || url.hasFragment()) {
        invalidPackage();
    }
    // Compared as sent: a percent-encoded separator must not pass for a real one.
    const QString path = url.path(QUrl::FullyEncoded);
    // Version 1.2.3 and build 45 give "/releases/closed-beta/windows/1.2.3/45/", followed by the
    // commit and a slash.
    const QString prefix = QStringLiteral("/releases/closed-beta/windows/%1/%2/%3/")
                               .arg(version, QString::number(buildNumber), sourceCommit);
    const QString suffix = QStringLiteral("-%1.exe").arg(sha256);
    if (!path.startsWith(prefix) || !path.endsWith(suffix) || path.size() < prefix.size() + suffix.size()) {
        invalidPackage();
    }
    // The text between prefix and suffix is free, so a ".." segment there could lead out of the
    // release's own directory.
    for (const QString &segment : path.split(QLatin1Char('/'))) {
        if (segment == QLatin1String(".") || segment == QLatin1String("..")) {
            invalidPackage();
        }
    }
    return url;
}

} // namespace

namespace windows_release_manifest {

WindowsPackage parse(const Json &body, const QUrl &releaseOrigin)
{
    if (!body.is_object()) {
        throw ClientUpdateActionException(unreadableMessage);
    }
    const auto schema = body.find("schemaVersion");
    const auto channel = body.find("channel");
    const auto windows = body.find("windows");
    // The order matters: each iterator is compared with end() before it is dereferenced.
    if (schema == body.end() || !schema->is_number_integer() || *schema != 2 || channel == body.end()
        || !channel->is_string() || channel->get<std::string>() != "closed_beta" || windows == body.end()
        || !windows->is_object()) {
        throw ClientUpdateActionException(unreadableMessage);
    }
    const Json &entry = *windows;

    // The version pattern takes "1.4.0" and "1.4.0-beta.2" but not "1.4". The build number is
    // limited to the int range, so its cast cannot change the value: 2147483648 is refused.
    WindowsPackage package;
    package.version = requiredText(entry, "version", u"[0-9]+\\.[0-9]+\\.[0-9]+(?:-[A-Za-z0-9_.-]+)?");
    package.buildNumber = static_cast<int>(requiredPositive(entry, "buildNumber", std::numeric_limits<int>::max()));
    package.sizeBytes = requiredPositive(entry, "sizeBytes", std::numeric_limits<qint64>::max());
    package.sha256 = requiredText(entry, "sha256", u"[a-f0-9]{64}");
    // Needed only to check the address; the package does not keep it.
    const QString sourceCommit = requiredText(entry, "sourceCommit", u"[a-f0-9]{40}");
    package.url = requiredInstallerUrl(entry, releaseOrigin, package.version, package.buildNumber, sourceCommit,
                                       package.sha256);
    return package;
}

} // namespace windows_release_manifest

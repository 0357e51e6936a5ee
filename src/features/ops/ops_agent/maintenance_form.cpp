/*
 * Turns the typed fields of a maintenance window into error messages or a JSON body.
 * validateMaintenanceForm and maintenanceFormBody both go through maintenanceIdentities and
 * maintenanceBuildNumber, so what passes the check is parsed the same way when sent. The body
 * builder does not refuse bad input: it puts an empty object or 0 where parsing fails, so
 * validation has to come first.
 */
#include "features/ops/ops_agent/maintenance_form.h"
#include "shared/text/whole_text_pattern.h"

#include <QSet>

#include <algorithm>

namespace {

constexpr int kIdentityLength = 256;
// The largest integer up to which a double still represents every whole number exactly:
// 9007199254740991.
constexpr qint64 kLargestBuildNumber = (qint64(1) << 53) - 1;

bool matches(QStringView pattern, const QString &text)
{
    return WholeTextPattern(pattern).matches(text);
}

} // namespace

const QStringList &maintenanceServices()
{
    static const QStringList services{QStringLiteral("api"),       QStringLiteral("worker"), QStringLiteral("caddy"),
                                      QStringLiteral("tunnel"),    QStringLiteral("collector"),
                                      QStringLiteral("backup"),    QStringLiteral("web")};
    return services;
}

// Splits each line at its first "=", so "api=a=b" gives the identity "a=b", and trims both halves.
// One bad line rejects the whole text, while blank lines are skipped; blank text therefore yields
// an empty list, which counts as valid, and not none.
std::optional<QList<std::pair<QString, QString>>> maintenanceIdentities(const QString &text, const QStringList &services)
{
    QList<std::pair<QString, QString>> pairs;
    QSet<QString> seen;
    for (const QString &line : text.split(u'\n')) {
        if (line.trimmed().isEmpty())
            continue;
        const qsizetype equals = line.indexOf(u'=');
        if (equals <= 0)
            return std::nullopt;
        const QString service = line.left(equals).trimmed();
        const QString identity = line.mid(equals + 1).trimmed();
        // "web" is refused here even when selected, because its identity travels in
        // expectedReleases. The length counts UTF-16 units.
        if (!services.contains(service) || service == u"web" || identity.isEmpty() || identity.size() > kIdentityLength
            || seen.contains(service))
            return std::nullopt;
        seen.insert(service);
        pairs.append({service, identity});
    }
    return pairs;
}

// Leaves ok false when neither pattern matches, so one test at the end rejects malformed text,
// overflow and values out of range. "0x1F" is captured as "1F" and read in base 16 as 31; "010" is
// decimal 10; "-0x5" parses to -5 and then fails the lower bound.
std::optional<qint64> maintenanceBuildNumber(const QString &text)
{
    const QString trimmed = text.trimmed();
    bool ok = false;
    qint64 value = 0;
    static const WholeTextPattern decimal(uR"([+-]?[0-9]+)");
    static const WholeTextPattern hexadecimal(uR"(([+-]?)0[xX]([0-9A-Fa-f]+))");
    if (decimal.matches(trimmed)) {
        value = trimmed.toLongLong(&ok);
    } else if (const auto hex = hexadecimal.match(trimmed)) {
        value = hex->captured(2).toLongLong(&ok, 16);
        if (hex->captured(1) == u"-")
            value = -value;
    }
    if (!ok || value < 1 || value > kLargestBuildNumber)
        return std::nullopt;
    return value;
}

MaintenanceFormErrors validateMaintenanceForm(const MaintenanceFormInput &input)
{
    MaintenanceFormErrors errors;
    if (!matches(uR"([A-Za-z0-9][A-Za-z0-9_.:-]{0,95})", input.releaseId.trimmed()))
        errors.releaseId = QStringLiteral("填写字母、数字及 . _ : - 组成的发布标识");
    if (!maintenanceIdentities(input.identities, input.services))
        errors.identities = QStringLiteral("每行填写已选服务=预期身份，不可重复");
    // The web fields count only while "web" is selected; text left in them otherwise does not
    // block the form.
    if (input.services.contains(QStringLiteral("web"))) {
        if (!matches(uR"([0-9]+\.[0-9]+\.[0-9]+(?:[-+][A-Za-z0-9.-]+)?)", input.webVersion.trimmed()))
            errors.webVersion = QStringLiteral("填写有效版本");
        if (!maintenanceBuildNumber(input.webBuildNumber))
            errors.webBuildNumber = QStringLiteral("填写正整数构建号");
        if (!matches(uR"([a-f0-9]{40}|[a-f0-9]{64}|sha256:[a-f0-9]{64})",
                     input.webSourceIdentity.trimmed()))
            errors.webSourceIdentity = QStringLiteral("填写正式制品的完整源码身份");
    }
    if (input.reason.trimmed().isEmpty())
        errors.reason = QStringLiteral("请输入操作原因");
    errors.noService = input.services.isEmpty();
    return errors;
}

Json maintenanceFormBody(const MaintenanceFormInput &input)
{
    // Sorts a copy, so the input keeps its own order and the same selection gives the same array
    // whatever the order of choosing.
    QStringList services = input.services;
    std::sort(services.begin(), services.end());
    Json body = Json::object();
    body["releaseId"] = input.releaseId.trimmed().toStdString();
    Json list = Json::array();
    for (const QString &service : services)
        list.push_back(service.toStdString());
    body["services"] = std::move(list);
    body["durationMinutes"] = input.durationMinutes;
    Json identities = Json::object();
    for (const auto &[service, identity] : maintenanceIdentities(input.identities, input.services).value_or(
             QList<std::pair<QString, QString>>{}))
        identities[service.toStdString()] = identity.toStdString();
    body["expectedIdentities"] = std::move(identities);
    if (services.contains(QStringLiteral("web"))) {
        body["expectedReleases"] = Json{
            {"web",
             Json{{"version", input.webVersion.trimmed().toStdString()},
                  {"buildNumber", maintenanceBuildNumber(input.webBuildNumber).value_or(0)},
                  {"sourceIdentity", input.webSourceIdentity.trimmed().toStdString()}}}};
    }
    body["reason"] = input.reason.trimmed().toStdString();
    return body;
}

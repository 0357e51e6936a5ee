/*
 * Decodes the agent's JSON answers into records and writes some of them back as JSON. The record
 * readers are built on a few field helpers that share one rule: a missing or null optional value
 * becomes unknown, while a value of the wrong type or out of bounds throws a FormatError and fails
 * the whole record. Top-level answers also pass a schema check. The toJson methods use the keys
 * that read expects, so a list merged on the client can go through the same checks again.
 */
#include "features/ops/ops_agent/agent_records.h"

#include "shared/errors/format_error.h"
#include "shared/json/json.h"
#include "shared/json/json_parse.h"
#include "shared/text/whole_text_pattern.h"

#include <QRegularExpression>
#include <QTimeZone>

#include <cmath>
#include <set>

namespace {

constexpr int kMaximumText = 65536;
constexpr int kMaximumEvidenceText = 8192;
constexpr std::size_t kDefaultListBound = 100;
// Stands in for a missing optional text, so record fields hold a displayable string. Once written
// by toJson it reads back as ordinary text.
const QString kUnknown = QStringLiteral("未知");

[[noreturn]] void fail(const std::string &message)
{
    throw FormatError(message);
}

[[noreturn]] void invalid(const char *key)
{
    fail(std::string("Invalid ") + key);
}

const Json &object(const Json &value)
{
    if (!value.is_object())
        fail("Expected object");
    return value;
}

// The member, or null when the key is absent.
const Json &member(const Json &object, const char *key)
{
    // Static because a reference to it is returned. Callers get a reference into their own
    // document or to this null, so the document must outlive the result.
    static const Json null;
    const auto found = object.find(key);
    return found == object.end() ? null : *found;
}

// Checks the size before converting, and one bad entry fails the whole list. A missing list
// arrives as null and fails as well, so callers with an optional list must test for null first.
template <typename Convert>
auto agentList(const Json &value, Convert convert, std::size_t max = kDefaultListBound)
{
    using Item = decltype(convert(value));
    if (!value.is_array() || value.size() > max)
        fail("Invalid list");
    QList<Item> items;
    items.reserve(static_cast<qsizetype>(value.size()));
    for (const Json &entry : value)
        items.append(convert(entry));
    return items;
}

// Reads a date alone or a date with a time, whose seconds, fraction and zone may be left out, and
// gives UTC. Text that does not fit gives an invalid QDateTime, not an exception. Without a zone
// the time is taken as local.
QDateTime parseInstant(const QString &text)
{
    static const WholeTextPattern pattern(
        uR"(([0-9]{4}-[0-9]{2}-[0-9]{2})(?:[T ]([0-9]{2}:[0-9]{2}(?::[0-9]{2}(?:\.[0-9]{1,9})?)?)(Z|[+-][0-9]{2}:?[0-9]{2})?)?)");
    const std::optional<QRegularExpressionMatch> found = pattern.match(text);
    if (!found)
        return {};
    const QRegularExpressionMatch &match = *found;
    const QDate date = QDate::fromString(match.captured(1), Qt::ISODate);
    if (!date.isValid())
        return {};
    // A date alone means the start of that day in local time, then turned into UTC.
    if (match.captured(2).isEmpty())
        return date.startOfDay().toUTC();
    QString time = match.captured(2);
    // Qt reads at most milliseconds: a finer fraction is cut to them.
    const qsizetype dot = time.indexOf(u'.');
    // For 12:30:45.123456789 the dot is at index 8 and nine digits follow, so the text is cut to
    // 12 characters: 12:30:45.123.
    if (dot >= 0 && time.size() - dot - 1 > 3)
        time.truncate(dot + 4);
    QString zone = match.captured(3);
    // Five characters means an offset without a colon: +0800 becomes +08:00. Z and +08:00 have
    // other lengths and pass unchanged.
    if (zone.size() == 5)
        zone.insert(3, u':');
    const QDateTime parsed = QDateTime::fromString(match.captured(1) + u'T' + time + zone, Qt::ISODateWithMs);
    return parsed.isValid() ? parsed.toUTC() : QDateTime();
}

// Undoes the dump made by agentEvidence. A text entry is held with its JSON quotes; parsing it
// gives the bare text back, whereas wrapping it again would add a layer of quotes at each round.
// Text that is not JSON is kept as a string.
Json evidenceValue(const QString &text)
{
    if (auto value = tryParseJson(text.toStdString()))
        return *value;
    return Json(text.toStdString());
}

Json evidenceJson(const QStringList &entries)
{
    Json list = Json::array();
    for (const QString &entry : entries)
        list.push_back(evidenceValue(entry));
    return list;
}

Json instantJson(const AgentInstant &instant)
{
    return instant ? Json(agentIsoUtc(*instant).toStdString()) : Json();
}

Json flagJson(const AgentFlag &flag)
{
    return flag ? Json(*flag) : Json();
}

} // namespace

// A required text must be present and not empty. An optional one may be missing, which gives the
// unknown text, but an empty string stays empty. The bound counts UTF-16 units, not bytes.
QString agentText(const Json &value, const char *key, bool required)
{
    const Json &entry = member(object(value), key);
    if (entry.is_null() && !required)
        return kUnknown;
    if (!entry.is_string())
        invalid(key);
    const QString text = QString::fromStdString(entry.get<std::string>());
    if (text.size() > kMaximumText || (required && text.isEmpty()))
        invalid(key);
    return text;
}

// Keeps missing apart from false; the readiness reasons word the two cases differently.
AgentFlag agentBool(const Json &value, const char *key)
{
    const Json &entry = member(object(value), key);
    if (entry.is_null())
        return std::nullopt;
    if (!entry.is_boolean())
        invalid(key);
    return entry.get<bool>();
}

// Counts, percentages and money amounts share this reader, so a negative number fails for each of
// them.
AgentNumber agentNumber(const Json &value, const char *key)
{
    const Json &entry = member(object(value), key);
    if (entry.is_null())
        return std::nullopt;
    if (!entry.is_number())
        invalid(key);
    const double number = entry.get<double>();
    if (!std::isfinite(number) || number < 0)
        invalid(key);
    return number;
}

// A date that is present but unreadable fails the record; it is not passed off as unknown.
AgentInstant agentDate(const Json &value, const char *key)
{
    const Json &entry = member(object(value), key);
    if (entry.is_null())
        return std::nullopt;
    if (!entry.is_string())
        invalid(key);
    const QDateTime instant = parseInstant(QString::fromStdString(entry.get<std::string>()));
    if (!instant.isValid())
        invalid(key);
    return instant;
}

// Evidence entries may have any JSON shape, so each is kept as its dumped text and a string keeps
// its quotes. Null means no evidence; more than 100 entries or a dump above 8192 characters fails.
QStringList agentEvidence(const Json &value)
{
    if (value.is_null())
        return {};
    const QList<QString> entries = agentList(value, [](const Json &entry) {
        const QString text = QString::fromStdString(dumpJson(entry));
        if (text.size() > kMaximumEvidenceText)
            fail("Evidence too large");
        return text;
    });
    return QStringList(entries);
}

// Compares as a double, so 1 and 1.0 both pass, while the text "1" or a missing version fails.
const Json &agentSchema(const Json &value)
{
    const Json &payload = object(value);
    const Json &version = member(payload, "schemaVersion");
    if (!version.is_number() || version.get<double>() != 1.0)
        fail("Unsupported schema");
    return payload;
}

QString agentTime(const AgentInstant &instant)
{
    if (!instant || !instant->isValid())
        return kUnknown;
    return instant->toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
}

// Written with milliseconds and a Z, a form that parseInstant reads back to the same instant.
QString agentIsoUtc(const QDateTime &instant)
{
    return instant.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) + u'Z';
}

AgentConnection AgentConnection::read(const Json &value)
{
    object(value);
    return {agentBool(value, "configured"), agentDate(value, "lastSuccessAt")};
}

AgentNotifications AgentNotifications::read(const Json &value)
{
    object(value);
    // The values fill the record by position, and neighbours often share a type, so a changed
    // order here or in the struct can compile and still mix up fields.
    return {agentBool(value, "configured"),
            agentNumber(value, "pending"),
            agentNumber(value, "failed"),
            agentBool(value, "ready"),
            agentBool(value, "cloudEvidenceFresh"),
            agentDate(value, "lastCloudAcceptedAt"),
            agentDate(value, "lastProviderAcceptedAt"),
            agentDate(value, "lastFailureAt"),
            agentNumber(value, "oldestQueuedAgeSeconds"),
            agentText(value, "recipientReceipt"),
            agentText(value, "inhibitionReason")};
}

AgentBudget AgentBudget::read(const Json &value)
{
    object(value);
    return {agentBool(value, "configured"),  agentText(value, "provider"),      agentText(value, "model"),
            agentText(value, "keySource"),   agentText(value, "credentialState"), agentNumber(value, "monthlyLimitCny"),
            agentNumber(value, "spentCny"), agentNumber(value, "reservedCny")};
}

AgentObservation AgentObservation::read(const Json &value)
{
    object(value);
    AgentObservation observation;
    observation.ready = agentBool(value, "ready");
    observation.coveragePercent = agentNumber(value, "coveragePercent");
    if (observation.coveragePercent && *observation.coveragePercent > 100)
        fail("Invalid coveragePercent");
    observation.freshSamples24h = agentNumber(value, "freshSamples24h");
    // maxGap is a second key for the same value, read only when maximumGapSeconds is missing or
    // null; with both present, maximumGapSeconds wins.
    observation.maximumGapSeconds = member(value, "maximumGapSeconds").is_null() ? agentNumber(value, "maxGap")
                                                                                 : agentNumber(value, "maximumGapSeconds");
    return observation;
}

// The cloud, notifications and ai parts must be objects, as their readers reject null; the
// observation may be missing.
AgentStatus AgentStatus::read(const Json &value)
{
    const Json &payload = agentSchema(value);
    AgentStatus status;
    status.serverTime = agentDate(payload, "serverTime");
    status.observationStartedAt = agentDate(payload, "observationStartedAt");
    status.automaticEligibleAt = agentDate(payload, "automaticEligibleAt");
    status.mode = agentText(payload, "mode", true);
    const AgentFlag healthy = agentBool(payload, "agentHealthy");
    // Health has no unknown state in the record, so a missing flag fails the read instead of being
    // guessed.
    if (!healthy)
        fail("Missing agentHealthy");
    status.healthy = *healthy;
    status.cloud = AgentConnection::read(member(payload, "cloud"));
    status.notifications = AgentNotifications::read(member(payload, "notifications"));
    status.ai = AgentBudget::read(member(payload, "ai"));
    const Json &observation = member(payload, "observation");
    if (!observation.is_null())
        status.observation = AgentObservation::read(observation);
    return status;
}

// Id, title, service, severity and state must be there; the other fields may be unknown. The id
// matters most, since merging pages and checking answers compare it.
AgentIncident AgentIncident::read(const Json &value)
{
    object(value);
    AgentIncident incident;
    incident.id = agentText(value, "id", true);
    incident.incidentKey = agentText(value, "incidentKey");
    incident.title = agentText(value, "title", true);
    incident.service = agentText(value, "service", true);
    incident.severity = agentText(value, "severity", true);
    incident.state = agentText(value, "state", true);
    incident.reportState = agentText(value, "reportState");
    incident.firstSeenAt = agentDate(value, "firstSeenAt");
    incident.lastSeenAt = agentDate(value, "lastSeenAt");
    incident.recoveredAt = agentDate(value, "recoveredAt");
    incident.requiresDevelopment = agentBool(value, "requiresDevelopment");
    incident.evidence = agentEvidence(member(value, "evidence"));
    incident.actions = agentEvidence(member(value, "actions"));
    return incident;
}

// mergedPage sends incidents through this and back through read, so a field known to read but left
// out here would be lost whenever a further page is loaded. Unknown dates and flags go out as
// null.
Json AgentIncident::toJson() const
{
    Json out = Json::object();
    out["id"] = id.toStdString();
    out["incidentKey"] = incidentKey.toStdString();
    out["title"] = title.toStdString();
    out["service"] = service.toStdString();
    out["severity"] = severity.toStdString();
    out["state"] = state.toStdString();
    out["firstSeenAt"] = instantJson(firstSeenAt);
    out["lastSeenAt"] = instantJson(lastSeenAt);
    out["recoveredAt"] = instantJson(recoveredAt);
    out["requiresDevelopment"] = flagJson(requiresDevelopment);
    out["evidence"] = evidenceJson(evidence);
    out["actions"] = evidenceJson(actions);
    out["reportState"] = reportState.toStdString();
    return out;
}

AgentIncidents AgentIncidents::read(const Json &value)
{
    const Json &payload = agentSchema(value);
    AgentIncidents page;
    page.items = agentList(member(payload, "incidents"), &AgentIncident::read, maximumItems);
    const Json &cursor = member(payload, "nextCursor");
    // A missing or null cursor marks the last page, and moreIncidents then asks for nothing more.
    if (cursor.is_string())
        page.nextCursor = QString::fromStdString(cursor.get<std::string>());
    else if (!cursor.is_null())
        fail("Invalid cursor");
    return page;
}

AgentAnalysis AgentAnalysis::read(const Json &value)
{
    object(value);
    return {agentEvidence(member(value, "facts")), agentEvidence(member(value, "hypotheses")),
            agentEvidence(member(value, "unknowns")), agentBool(value, "requiresDevelopment"),
            agentText(value, "developerHandoff")};
}

Json AgentAnalysis::toJson() const
{
    Json out = Json::object();
    out["facts"] = evidenceJson(facts);
    out["hypotheses"] = evidenceJson(hypotheses);
    out["unknowns"] = evidenceJson(unknowns);
    out["requiresDevelopment"] = flagJson(requiresDevelopment);
    out["developerHandoff"] = developerHandoff.toStdString();
    return out;
}

// The analysis may be missing, but the incident and a non-empty markdown text may not. The
// incident's id is what checkedReport compares.
AgentReport AgentReport::read(const Json &value)
{
    object(value);
    AgentReport report;
    report.incident = AgentIncident::read(member(value, "incident"));
    report.markdown = agentText(value, "markdown", true);
    const Json &analysis = member(value, "analysis");
    if (!analysis.is_null())
        report.analysis = AgentAnalysis::read(analysis);
    return report;
}

Json AgentReport::toJson() const
{
    Json out = Json::object();
    out["schemaVersion"] = 1;
    out["incident"] = incident.toJson();
    out["markdown"] = markdown.toStdString();
    out["analysis"] = analysis ? analysis->toJson() : Json();
    return out;
}

QString AgentReport::toJsonText() const
{
    return QString::fromStdString(dumpJson(toJson(), 2));
}

AgentWebRelease AgentWebRelease::read(const Json &value)
{
    object(value);
    AgentWebRelease release;
    release.version = agentText(value, "version", true);
    release.sourceIdentity = agentText(value, "sourceIdentity", true);
    const Json &build = member(value, "buildNumber");
    // The build number must be a JSON integer of at least 1: 7 passes, while 0, 7.0 and "7" reach
    // the failure below. As fail does not return, no return has to follow it.
    if (build.is_number_unsigned() || build.is_number_integer()) {
        const qint64 number = build.get<qint64>();
        if (number >= 1) {
            release.buildNumber = number;
            return release;
        }
    }
    fail("Invalid Web buildNumber");
}

// Id, release id, state and the service list must be there. Verification, expected releases and
// expected identities may be null, but a value of another shape fails the whole window.
AgentMaintenance AgentMaintenance::read(const Json &value)
{
    object(value);
    AgentMaintenance window;
    window.id = agentText(value, "id", true);
    window.releaseId = agentText(value, "releaseId", true);
    window.actor = agentText(value, "actor");
    window.state = agentText(value, "state", true);
    window.externalSync = agentText(value, "externalSync");
    window.phase = agentText(value, "phase");
    window.attemptId = agentText(value, "attemptId");
    const Json &verification = member(value, "verification");
    window.verificationStatus = verification.is_null() ? kUnknown : agentText(object(verification), "status");
    const Json &releases = member(value, "expectedReleases");
    if (!releases.is_null()) {
        const Json &web = member(object(releases), "web");
        if (!web.is_null())
            window.expectedWebRelease = AgentWebRelease::read(web);
    }
    // Up to 20 names. An empty list passes, a missing one does not.
    const QList<QString> services = agentList(
        member(value, "services"),
        [](const Json &entry) {
            if (!entry.is_string())
                fail("Invalid service");
            return QString::fromStdString(entry.get<std::string>());
        },
        20);
    window.services = QStringList(services);
    window.startedAt = agentDate(value, "startedAt");
    window.expiresAt = agentDate(value, "expiresAt");
    window.maxExpiresAt = agentDate(value, "maxExpiresAt");
    const Json &identities = member(value, "expectedIdentities");
    if (!identities.is_null()) {
        // The keys of this object are service names and the values their identities; each pair
        // becomes one list entry.
        for (const auto &[service, identity] : object(identities).items()) {
            if (!identity.is_string())
                fail("Invalid identity");
            window.expectedIdentities.append(
                {QString::fromStdString(service), QString::fromStdString(identity.get<std::string>())});
        }
    }
    return window;
}

// One bad window fails the whole list, so the section is cleared rather than shown with a window
// left out.
QList<AgentMaintenance> AgentMaintenance::readList(const Json &value)
{
    return agentList(member(agentSchema(value), "maintenance"), &AgentMaintenance::read, 100);
}

// An unknown limit or hour count stays empty and does not become 0, which would read as a real
// limit.
AgentPolicy AgentPolicy::read(const Json &value)
{
    const Json &payload = agentSchema(value);
    return {agentText(payload, "mode", true), agentNumber(payload, "monthlyLimitCny"),
            agentNumber(payload, "observationHours"), agentDate(payload, "automaticEligibleAt")};
}

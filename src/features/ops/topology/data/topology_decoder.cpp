/*
 * Turns the topology JSON into a TopologySnapshot without relying on any field having the right
 * type. Small readers each check one value and return none or a fallback, and decodeTopology()
 * combines them: envelope first, then resources, nodes, links and incidents. Nodes have to come
 * before links, because a link is kept only if both its ends were accepted as nodes. One clock
 * reading serves every date check in a call.
 */
#include "features/ops/topology/data/topology_decoder.h"

#include "shared/errors/format_error.h"
#include "shared/json/json.h"
#include "shared/text/whole_text_pattern.h"

#include <QSet>

#include <cmath>

namespace {

// Equals 2^53 - 1; up to here a double holds every whole number exactly. It also bounds
// uptimeSeconds, not just byte counts.
constexpr double kMaximumBytes = 9007199254740991.0;
// The limits count positions in the array, not accepted entries. If 10 of the first 64 nodes are
// skipped, at most 54 are kept, and a 65th is not looked at.
constexpr int kNodeLimit = 64;
constexpr int kLinkLimit = 128;
constexpr int kIncidentLimit = 8;
constexpr int kResourceLimit = 7;

// A static value, so that field() can return a reference for a missing member that outlives the
// call.
const Json &nullJson()
{
    static const Json null;
    return null;
}

// Yields JSON null for a missing key or a non-object, so lookups can be nested: with "metrics"
// absent, reading "cpuPercent" from it gives null again and the type checks reject it. A found
// member is a reference into `object`, which must outlive it.
const Json &field(const Json &object, const char *key)
{
    if (!object.is_object())
        return nullJson();
    const auto found = object.find(key);
    return found == object.end() ? nullJson() : *found;
}

// Too long means none, not truncated: with a maximum of 40, a text of 41 UTF-16 units is refused.
// Trimming serves only the blank test; the returned text keeps its surrounding spaces.
std::optional<QString> text(const Json &value, int maximum)
{
    if (!value.is_string())
        return std::nullopt;
    const QString candidate = QString::fromStdString(value.get<std::string>());
    if (candidate.trimmed().isEmpty() || candidate.size() > maximum)
        return std::nullopt;
    return candidate;
}

// Both bounds are inclusive, and a value outside them is dropped rather than clamped: for 0 to
// 100, 100 is kept and 100.5 becomes none.
std::optional<double> number(const Json &value, double low, double high)
{
    if (!value.is_number())
        return std::nullopt;
    const double candidate = value.get<double>();
    // NaN compares false with both bounds, so the range test alone would let it through.
    if (!std::isfinite(candidate) || candidate < low || candidate > high)
        return std::nullopt;
    return candidate;
}

// The match is exact and case-sensitive. The fallback need not be among the members, as with
// "unknown" for a node's kind.
QString oneOf(const Json &value, std::initializer_list<const char *> members, const char *fallback)
{
    if (value.is_string()) {
        const std::string candidate = value.get<std::string>();
        for (const char *member : members) {
            if (candidate == member)
                return QString::fromLatin1(member);
        }
    }
    return QString::fromLatin1(fallback);
}

TopologyStatus status(const Json &value)
{
    static const std::pair<const char *, TopologyStatus> names[] = {
        {"healthy", TopologyStatus::healthy}, {"degraded", TopologyStatus::degraded}, {"down", TopologyStatus::down},
        {"unknown", TopologyStatus::unknown}, {"disabled", TopologyStatus::disabled}};
    if (value.is_string()) {
        for (const auto &[name, member] : names) {
            if (value.get<std::string>() == name)
                return member;
        }
    }
    return TopologyStatus::unknown;
}

// An unrecognised scope gives nullopt, which is distinct from an explicit "none"; it is the caller
// that folds both into TopologyProbe::none.
std::optional<TopologyProbe> probe(const Json &value)
{
    static const std::pair<const char *, TopologyProbe> names[] = {
        {"process", TopologyProbe::process},         {"host", TopologyProbe::host},
        {"transport", TopologyProbe::transport},     {"dependency", TopologyProbe::dependency},
        {"business", TopologyProbe::business},       {"configuration", TopologyProbe::configuration},
        {"none", TopologyProbe::none}};
    if (value.is_string()) {
        for (const auto &[name, member] : names) {
            if (value.get<std::string>() == name)
                return member;
        }
    }
    return std::nullopt;
}

// A UTC instant of at most microsecond precision, not more than 5 s ahead of `now`; fields a
// parser would roll over (month 13, 30 February, hour 24) are refused.
TopologyInstant date(const Json &value, const QDateTime &now)
{
    static const WholeTextPattern pattern(uR"([0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}(?:\.[0-9]{1,6})?(?:Z|\+00:00))");
    if (!value.is_string())
        return std::nullopt;
    const QString input = QString::fromStdString(value.get<std::string>());
    if (!pattern.matches(input))
        return std::nullopt;
    // Cuts the fraction to three digits, as QDateTime holds milliseconds. For
    // "2024-05-01T10:00:00.123456Z" the dot is at 19 and `end` at 26, so three characters are
    // removed from index 23, leaving ".123Z".
    QString parseable = input;
    const qsizetype dot = parseable.indexOf(u'.');
    if (dot >= 0) {
        qsizetype end = dot + 1;
        while (end < parseable.size() && parseable[end].isDigit())
            ++end;
        if (end - dot - 1 > 3)
            parseable.remove(dot + 4, end - dot - 4);
    }
    const QDateTime parsed = QDateTime::fromString(parseable, Qt::ISODateWithMs);
    if (!parsed.isValid())
        return std::nullopt;
    const QDateTime utc = parsed.toUTC();
    // Writes the instant back and compares it with the first 19 characters of the input. If the
    // parser had read 24:00:00 as 00:00:00 of the next day, the texts would differ and the value
    // would be refused.
    if (utc.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) != input.left(19))
        return std::nullopt;
    // Only the future is limited. An old instant is accepted here and left to the staleness checks
    // of the domain types.
    if (utc > now.toUTC().addSecs(5))
        return std::nullopt;
    return utc;
}

[[noreturn]] void invalid()
{
    throw FormatError("Invalid topology V1 response");
}

} // namespace

TopologySnapshot decodeTopology(const Json &raw, std::optional<QDateTime> clock)
{
    // Read once, so that all dates in the payload are measured against the same instant.
    const QDateTime now = clock.value_or(QDateTime::currentDateTime()).toUTC();
    const Json &version = field(raw, "schemaVersion");
    const TopologyInstant generatedAt = date(field(raw, "generatedAt"), now);
    const Json &nodes = field(raw, "nodes");
    const Json &links = field(raw, "links");
    const Json &incidents = field(raw, "incidents");
    // A payload that is not an object ends here too, since each field then reads as null.
    // invalid() does not return, so generatedAt holds a value below this point.
    if (!version.is_number() || version.get<double>() != 1.0 || !generatedAt || !nodes.is_array() || !links.is_array()
        || !incidents.is_array())
        invalid();
    TopologySnapshot snapshot;
    snapshot.generatedAt = *generatedAt;

    // Unlike the three lists above, resources are optional: if absent or not an array, the
    // snapshot's list stays empty.
    if (const Json &resources = field(raw, "resources"); resources.is_array()) {
        QSet<QString> taken;
        for (std::size_t i = 0; i < resources.size() && i < kResourceLimit; ++i) {
            const Json &entry = resources[i];
            const std::optional<QString> id = text(field(entry, "id"), 40);
            static const QSet<QString> known{QStringLiteral("home"),  QStringLiteral("api"),    QStringLiteral("postgres"),
                                             QStringLiteral("redis"), QStringLiteral("worker"), QStringLiteral("caddy"),
                                             QStringLiteral("tunnel")};
            // The first accepted entry for an id wins. An id outside the fixed set is skipped, and
            // so is one with extra spaces, because text() does not trim its result.
            if (!id || !known.contains(*id) || taken.contains(*id))
                continue;
            taken.insert(*id);
            TopologyResource resource;
            resource.id = *id;
            resource.checkedAt = date(field(entry, "checkedAt"), now);
            // The type is tested before get<bool>(), which throws on a non-boolean; anything but a
            // real true reads as false.
            resource.stale = field(entry, "stale").is_boolean() && field(entry, "stale").get<bool>();
            resource.cpuPercent = number(field(entry, "cpuPercent"), 0, 100);
            resource.cpuQuotaPercent = number(field(entry, "cpuQuotaPercent"), 0, 10000);
            resource.cpuLimitCores = number(field(entry, "cpuLimitCores"), 0, 256);
            resource.memoryUsedBytes = number(field(entry, "memoryUsedBytes"), 0, kMaximumBytes);
            resource.memoryTotalBytes = number(field(entry, "memoryTotalBytes"), 0, kMaximumBytes);
            snapshot.resources.append(resource);
        }
    }

    // Serves two purposes: refusing duplicate nodes, and telling the link loop which end points
    // exist.
    QSet<QString> nodeIds;
    for (std::size_t i = 0; i < nodes.size() && i < kNodeLimit; ++i) {
        const Json &entry = nodes[i];
        const std::optional<QString> id = text(field(entry, "id"), 80);
        const std::optional<QString> label = text(field(entry, "label"), 160);
        const Json &zone = field(entry, "zone");
        const bool hasZone = zone.is_string()
                             && (zone.get<std::string>() == "edge" || zone.get<std::string>() == "home"
                                 || zone.get<std::string>() == "external");
        // The zone is a condition of acceptance but is not stored in the node. The id is recorded
        // only after all checks pass, so a broken entry does not block a later valid one with the
        // same id.
        if (!id || !label || !hasZone || nodeIds.contains(*id))
            continue;
        nodeIds.insert(*id);
        TopologyNode node;
        node.id = *id;
        node.label = *label;
        node.checkedAt = date(field(entry, "checkedAt"), now);
        const std::optional<TopologyProbe> scope = probe(field(entry, "probeScope"));
        node.probe = scope.value_or(TopologyProbe::none);
        node.status = status(field(entry, "status"));
        // "healthy" needs evidence: an accepted check time and a recognised scope other than none
        // or configuration. A node that reports healthy with scope "configuration" becomes
        // unknown, while one that reports degraded with that scope stays degraded.
        if (node.status == TopologyStatus::healthy
            && (!node.checkedAt || !scope || *scope == TopologyProbe::none || *scope == TopologyProbe::configuration))
            node.status = TopologyStatus::unknown;
        const Json &metrics = field(entry, "metrics");
        // Only whole counts are kept: 3.0 becomes 3 and 3.5 is dropped. The upper bound also
        // ensures that the value fits a qint64.
        if (const auto restarts = number(field(metrics, "restartCount"), 0, 1000000000);
            restarts && std::floor(*restarts) == *restarts)
            node.metrics.restartCount = static_cast<qint64>(*restarts);
        node.kind = oneOf(field(entry, "kind"), {"host", "service", "external", "capability"}, "unknown");
        node.summary = text(field(entry, "summary"), 800).value_or(QStringLiteral("暂无观测说明"));
        node.source = oneOf(field(entry, "source"), {"runtime", "host-agent", "api-readiness"}, "none");
        node.latencyMs = number(field(entry, "latencyMs"), 0, 60000);
        node.metrics.cpuPercent = number(field(metrics, "cpuPercent"), 0, 100);
        node.metrics.memoryUsedBytes = number(field(metrics, "memoryUsedBytes"), 0, kMaximumBytes);
        node.metrics.memoryTotalBytes = number(field(metrics, "memoryTotalBytes"), 0, kMaximumBytes);
        node.metrics.uptimeSeconds = number(field(metrics, "uptimeSeconds"), 0, kMaximumBytes);
        node.metrics.version = text(field(metrics, "version"), 80);
        node.metrics.lastSuccessAt = date(field(metrics, "lastSuccessAt"), now);
        snapshot.nodes.append(node);
    }

    QSet<QString> linkIds;
    for (std::size_t i = 0; i < links.size() && i < kLinkLimit; ++i) {
        const Json &entry = links[i];
        const std::optional<QString> id = text(field(entry, "id"), 80);
        const std::optional<QString> from = text(field(entry, "from"), 80);
        const std::optional<QString> to = text(field(entry, "to"), 80);
        // A link to a node that was skipped or lies beyond the node limit is dropped, so each kept
        // link has both ends in snapshot.nodes. The link's id serves only to detect duplicates and
        // is not stored.
        if (!id || !from || !to || !nodeIds.contains(*from) || !nodeIds.contains(*to) || linkIds.contains(*id))
            continue;
        linkIds.insert(*id);
        TopologyLink link;
        link.from = *from;
        link.to = *to;
        link.evidence = oneOf(field(entry, "evidence"), {"measured", "dependency", "configured"}, "none");
        link.checkedAt = date(field(entry, "checkedAt"), now);
        link.label = text(field(entry, "label"), 160).value_or(QStringLiteral("连接"));
        // Reads evidence and checkedAt, so both must be set first. Without a check time, or with
        // evidence "configured" or "none", every reported status gives way to unknown, even
        // "down"; the rule for nodes demotes only "healthy".
        link.status = link.evidence == u"configured" || link.evidence == u"none" || !link.checkedAt
                          ? TopologyStatus::unknown
                          : status(field(entry, "status"));
        link.latencyMs = number(field(entry, "latencyMs"), 0, 60000);
        snapshot.links.append(link);
    }

    // Id and title are both required, but only the title is carried into the incident.
    for (std::size_t i = 0; i < incidents.size() && i < kIncidentLimit; ++i) {
        const Json &entry = incidents[i];
        const std::optional<QString> id = text(field(entry, "id"), 80);
        const std::optional<QString> title = text(field(entry, "title"), 200);
        if (!id || !title)
            continue;
        snapshot.incidents.append({oneOf(field(entry, "severity"), {"warning", "error", "info"}, "info"), *title,
                                   text(field(entry, "detail"), 1200).value_or(QStringLiteral("暂无详情")),
                                   date(field(entry, "observedAt"), now)});
    }
    // The overall status is the one the payload reports; it is not derived from the decoded nodes.
    snapshot.status = status(field(raw, "status"));
    return snapshot;
}

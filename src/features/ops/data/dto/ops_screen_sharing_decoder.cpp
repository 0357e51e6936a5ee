/*
 * Checks and decodes the screen-sharing block of the health answer. decodeOpsScreenSharing is the
 * tolerant entry: it calls readOpsScreenSharing, which throws at the first broken rule, and turns
 * that failure into one fixed unreadable overview. The strict reader checks the version first,
 * then walks the flags, control plane, connections and snapshot, the last of which includes
 * assistance. Small value readers enforce words, ranges and null rules, and the block readers add
 * checks between fields, such as a success rate that must match its counts.
 */
#include "features/ops/data/dto/ops_screen_sharing_decoder.h"

#include "shared/errors/format_error.h"
#include "shared/json/json.h"
#include "shared/json/json_reader.h"
#include "shared/json/json_readers.h"
#include "shared/text/utf16.h"

#include <array>
#include <cmath>
#include <initializer_list>
#include <string_view>

namespace {

// Up to this bound a double holds each integer exactly. It also leaves room to add two counts in
// 64 bits without overflow, as connections() does.
constexpr std::int64_t kMaxCount = 9007199254740991; // 2^53 - 1
// Absolute difference allowed between a sent rate and the one recomputed from its counts. For 2 of
// 3, 0.666667 is off by about 0.0000003 and passes, while 0.6667 is off by about 0.00003 and
// fails.
constexpr double kDenominatorTolerance = 0.000001;

// The order of these key lists is the order in which values are read and appended to the result,
// so it also decides which broken key fails first.
constexpr std::array<std::string_view, 4> kFlags{"screeningRoomsEnabled", "enabled", "meshEnabled", "relayEnabled"};
constexpr std::array<std::string_view, 6> kConnectionCounts{"admitted", "succeeded", "expired",
                                                            "cancelled", "pending", "unknown"};
constexpr std::array<std::string_view, 3> kViewerCounts{"reserved", "connected", "recovering"};
constexpr std::array<std::string_view, 4> kRouteCounts{"direct", "tailnet", "assisted", "unknown"};
constexpr std::array<std::string_view, 6> kDeviceCounts{"activeDevices",   "eligibleDevices", "reportingDevices",
                                                        "probingDevices",  "measuredDevices",
                                                        "thermalUnavailableDevices"};

using Allowed = std::initializer_list<std::string_view>;

// [[noreturn]] lets the readers below end in fail() without a return value after it.
[[noreturn]] void fail(const char *message)
{
    throw FormatError(message);
}

const Json &at(const Json &object, std::string_view key)
{
    return wire::field(object, key);
}

// Returns the matching word from the allowed list, so later comparisons such as the one with
// "AVAILABLE" rest on a known spelling. fromLatin1 is enough because the words passed in are plain
// ASCII.
QString state(const Json &value, Allowed allowed)
{
    for (const std::string_view word : allowed) {
        if (jsonTextEquals(value, word))
            return QString::fromLatin1(word.data(), qsizetype(word.size()));
    }
    fail("Screen ops state.");
}

bool numberEquals(const Json &value, double expected)
{
    const auto number = jsonFiniteNumber(value);
    return number && *number == expected;
}

// A value outside 0 to kMaxCount fails; it is not clamped.
std::int64_t count(const Json &value)
{
    if (const auto number = jsonInteger(value, 0, kMaxCount))
        return *number;
    fail("Screen ops count.");
}

// None means that no figure was given, which must stay distinct from a real 0. An absent key reads
// as null and so gives none too.
std::optional<std::int64_t> nullableCount(const Json &value)
{
    if (value.is_null())
        return std::nullopt;
    return count(value);
}

std::optional<double> ratio(const Json &value)
{
    if (value.is_null())
        return std::nullopt;
    const auto number = jsonFiniteNumber(value);
    if (!number || *number < 0 || *number > 1)
        fail("Screen ops ratio.");
    return *number;
}

// Only null or an absent key gives none. A present value that does not parse fails, unlike in
// wire::optionalDateTime, which gives none for both.
std::optional<QDateTime> date(const Json &value)
{
    if (value.is_null())
        return std::nullopt;
    if (auto parsed = wire::optionalDateTime(value))
        return parsed;
    fail("Missing required date: date");
}

bool flag(const Json &value)
{
    if (const auto boolean = jsonBoolean(value))
        return *boolean;
    fail("Screen ops boolean.");
}

// Null gives none for the whole set. Otherwise each listed key must hold a valid count, so a set
// is never partly filled; keys outside the list are ignored.
template <std::size_t N>
std::optional<OpsNamedValues<qint64>> counts(const Json &value, const std::array<std::string_view, N> &keys)
{
    if (value.is_null())
        return std::nullopt;
    const Json &object = wire::asMap(value);
    OpsNamedValues<qint64> result;
    for (const std::string_view key : keys) {
        result.append({utf16::fromUtf8(key), count(at(object, key))});
    }
    return result;
}

bool isUtcMonth(const QString &text)
{
    // Compares with ASCII digits only; QChar::isDigit would also accept digits of other scripts.
    const auto digit = [](QChar c) { return c >= u'0' && c <= u'9'; };
    if (text.size() != 7 || text.at(4) != u'-')
        return false;
    for (int i = 0; i < 4; ++i) {
        if (!digit(text.at(i)))
            return false;
    }
    if (!digit(text.at(5)) || !digit(text.at(6)))
        return false;
    // For "2031-13" this gives 1 * 10 + 3 = 13, which the range check refuses; "2031-07" gives 7.
    // The year may be any four digits.
    const int month = (text.at(5).unicode() - u'0') * 10 + (text.at(6).unicode() - u'0');
    return month >= 1 && month <= 12;
}

OpsScreenControl control(const Json &value)
{
    const Json &object = wire::asMap(value);
    OpsScreenControl entry;
    entry.name = state(at(object, "name"), {"LEASE_STORE", "HEADSCALE", "DISCOVERY"});
    entry.state = state(at(object, "state"), {"OK", "DEGRADED", "UNKNOWN", "DISABLED"});
    entry.evidence = state(at(object, "evidence"), {"SNAPSHOT_READ", "API_INSTANCE_LAST_OPERATION",
                                                    "NO_OBSERVATIONS", "NOT_CONFIGURED", "FLAG_DISABLED"});
    entry.observedAt = date(at(object, "observedAt"));
    return entry;
}

OpsScreenConnections connections(const Json &object)
{
    // These three values are fixed: a block with another scope, window or capacity is refused
    // before its figures are read.
    if (!jsonTextEquals(at(object, "scope"), "API_INSTANCE") || !numberEquals(at(object, "windowSeconds"), 900)
        || !numberEquals(at(object, "capacity"), 2048)) {
        fail("Screen connection observation scope.");
    }
    OpsScreenConnections result;
    result.state = state(at(object, "state"), {"AVAILABLE", "NO_SAMPLES", "OVERFLOW"});
    // The optional can be dereferenced because the caller passes an object from asMap, and
    // counts() gives none only for null.
    result.counts = *counts(object, kConnectionCounts);
    result.successRate = ratio(at(object, "successRate"));
    if (result.state == u"AVAILABLE") {
        const qint64 succeeded = result.count(QStringLiteral("succeeded"));
        const qint64 settled = succeeded + result.count(QStringLiteral("expired"));
        // Only succeeded and expired form the denominator: 3 succeeded and 1 expired need a rate
        // near 0.75, whatever the cancelled, pending and unknown counts are. Testing settled first
        // keeps the division from running with 0.
        if (settled <= 0 || !result.successRate
            || std::abs(*result.successRate - double(succeeded) / double(settled)) > kDenominatorTolerance) {
            fail("Screen connection denominator.");
        }
    } else if (result.successRate) {
        // Without an AVAILABLE state there must be no rate at all; even 0 is refused.
        fail("Screen connection denominator.");
    }
    result.resetAt = wire::requiredDateTime(object, {"resetAt"});
    result.windowStartedAt = wire::requiredDateTime(object, {"windowStartedAt"});
    return result;
}

OpsScreenAssistance assistance(const Json &object)
{
    if (!jsonTextEquals(at(object, "usageScope"), "ACTIVE_DEVICES_CURRENT_UTC_MONTH"))
        fail("Screen assistance usage scope.");
    OpsScreenAssistance result;
    result.month = wire::requiredString(object, {"month"});
    if (!isUtcMonth(result.month))
        fail("Screen assistance UTC month.");
    result.state = state(at(object, "state"), {"DISABLED", "NO_HELPERS", "AVAILABLE", "UNKNOWN"});
    for (const std::string_view key : kDeviceCounts) {
        // Each device figure may be null on its own, unlike the connection counts, so one unknown
        // figure does not empty the others.
        result.devices.append({utf16::fromUtf8(key), nullableCount(at(object, key))});
    }
    result.meanMachineLoadRatio = ratio(at(object, "meanMachineLoadRatio"));
    result.maxMachineLoadRatio = ratio(at(object, "maxMachineLoadRatio"));
    result.measuredUplinkBitsPerSecond = nullableCount(at(object, "measuredUplinkBitsPerSecond"));
    result.usedThisMonthBytes = nullableCount(at(object, "usedThisMonthBytes"));
    result.monthlyBudgetBytes = nullableCount(at(object, "monthlyBudgetBytes"));
    return result;
}

OpsScreenSnapshot snapshot(const Json &object)
{
    if (!jsonTextEquals(at(object, "scope"), "CURRENT_ACTIVE_LEASES") || !numberEquals(at(object, "limit"), 100))
        fail("Screen snapshot scope.");
    OpsScreenSnapshot result;
    result.partial = flag(at(object, "partial"));
    result.assistedCoverageRate = ratio(at(object, "assistedCoverageRate"));
    // A rate over an incomplete snapshot would mislead, so partial data must come with a null
    // rate; even 0 fails here.
    if (result.partial && result.assistedCoverageRate)
        fail("Partial coverage.");
    result.state = state(at(object, "state"), {"AVAILABLE", "UNAVAILABLE", "DISABLED"});
    result.observedAt = date(at(object, "observedAt"));
    result.activeShares = nullableCount(at(object, "activeShares"));
    result.readyPublishers = nullableCount(at(object, "readyPublishers"));
    // Viewers and routes may each be null as a whole, but once present they need all their listed
    // counts.
    result.viewers = counts(at(object, "viewers"), kViewerCounts);
    result.routes = counts(at(object, "routes"), kRouteCounts);
    result.assistance = assistance(wire::asMap(at(object, "assistance")));
    return result;
}

} // namespace

const OpsScreenSharingOverview &OpsScreenSharingOverview::unreadableOverview()
{
    // Built once on first use and alive until the program ends, so the returned reference stays
    // valid. Its state "UNKNOWN" is also a word a readable block may carry, so the state alone
    // does not tell the two apart.
    static const OpsScreenSharingOverview overview{
        QStringLiteral("UNKNOWN"), std::nullopt, {}, {}, std::nullopt, std::nullopt, true};
    return overview;
}

OpsScreenSharingOverview readOpsScreenSharing(const Json &value)
{
    const Json &object = wire::asMap(value);
    // The version comes first, so a block in another format fails here before its fields are
    // judged by these rules.
    if (!numberEquals(at(object, "version"), 1))
        fail("Screen ops version.");
    const Json &flags = wire::asMap(at(object, "flags"));
    const Json &plane = at(object, "controlPlane");
    // Exactly three entries are required; they are kept in the order sent.
    if (!plane.is_array() || plane.size() != 3)
        fail("Screen control plane.");
    OpsScreenSharingOverview overview;
    overview.state = state(at(object, "state"), {"OK", "DEGRADED", "UNKNOWN", "DISABLED"});
    overview.checkedAt = wire::requiredDateTime(object, {"checkedAt"});
    for (const std::string_view key : kFlags) {
        overview.flags.append({utf16::fromUtf8(key), flag(at(flags, key))});
    }
    for (const Json &entry : plane) {
        overview.controlPlane.append(control(entry));
    }
    overview.connections = connections(wire::asMap(at(object, "connections")));
    overview.snapshot = snapshot(wire::asMap(at(object, "snapshot")));
    return overview;
}

std::optional<OpsScreenSharingOverview> decodeOpsScreenSharing(const Json &value)
{
    if (value.is_null())
        return std::nullopt;
    try {
        return readOpsScreenSharing(value);
    } catch (const FormatError &) {
        // Whatever was decoded before the failure is discarded, so the caller gets either a
        // complete overview or this fixed one.
        return OpsScreenSharingOverview::unreadableOverview();
    } catch (const Json::exception &) {
        // Errors raised by the JSON library itself are a separate type from FormatError and need
        // their own handler. Exceptions of other kinds still reach the caller.
        return OpsScreenSharingOverview::unreadableOverview();
    }
}

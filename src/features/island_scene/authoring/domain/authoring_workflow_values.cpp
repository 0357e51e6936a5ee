/*
 * Checks authoring values that arrive as JSON or from callers, and writes scopes, modes and
 * instants back out. Each failed check ends in failDurableAuthoringData, so callers see the same
 * error whichever rule broke. The JSON overloads test the type first and then hand the text to the
 * QString overload that holds the rule, so both ways in agree. Scopes are checked again in their
 * constructors, so one built by hand obeys the same limits as a decoded one. Nothing is kept
 * between calls but the static patterns.
 */
#include "features/island_scene/authoring/domain/authoring_workflow_values.h"

#include "shared/crypto/uuid_v4.h"
#include "shared/errors/format_error.h"
#include "shared/json/json.h"
#include "shared/time/iso_date_time.h"
#include "shared/text/whole_text_pattern.h"


#include <algorithm>
#include <cmath>

namespace {

const Json &member(const Json &object, std::string_view key)
{
    const auto found = object.find(key);
    if (found == object.end()) {
        failDurableAuthoringData();
    }
    return *found;
}

bool contains(std::initializer_list<std::string_view> keys, std::string_view key)
{
    return std::find(keys.begin(), keys.end(), key) != keys.end();
}

QString textOf(const Json &value)
{
    if (!value.is_string()) {
        failDurableAuthoringData();
    }
    return QString::fromStdString(value.get_ref<const std::string &>());
}

// An integer passes too: 4 becomes 4.0. The type test comes first because get<double>() on a
// string throws the library's own error, which a caller catching FormatError would miss.
double finiteNumber(const Json &value)
{
    if (!value.is_number()) {
        failDurableAuthoringData();
    }
    const double number = value.get<double>();
    if (!std::isfinite(number)) {
        failDurableAuthoringData();
    }
    return number;
}

QString matched(const WholeTextPattern &pattern, const QString &text)
{
    if (!pattern.matches(text)) {
        failDurableAuthoringData();
    }
    return text;
}

} // namespace

void failDurableAuthoringData()
{
    throw FormatError(invalidDurableAuthoringDataMessage);
}

void requireDurableAuthoringData(bool condition)
{
    if (!condition) {
        failDurableAuthoringData();
    }
}

// authoringWireValue casts this position to an enumerator, so reordering the table or the
// enumeration alone changes what a stored text means: the second entry gives 1. Non-strings skip
// the search, as get_ref would throw a different error for them.
std::size_t authoringWireIndex(const Json &value, std::span<const std::string_view> wires)
{
    if (value.is_string()) {
        const auto found = std::find(wires.begin(), wires.end(), value.get_ref<const std::string &>());
        if (found != wires.end()) {
            return static_cast<std::size_t>(found - wires.begin());
        }
    }
    failDurableAuthoringData();
}

std::string_view authoringModeWire(AuthoringMode mode)
{
    return mode == AuthoringMode::local ? "LOCAL" : "WHOLE_ISLAND";
}

AuthoringRadiusScope::AuthoringRadiusScope(double x, double z, double radius) : _x(x), _z(z), _radius(radius)
{
    // NaN compares false with both bounds, so without the isfinite tests a NaN radius would slip
    // through. Both ends are allowed: 3 and 12 pass, 2.99 and 12.01 fail.
    if (!std::isfinite(x) || !std::isfinite(z) || !std::isfinite(radius) || radius < 3 || radius > 12) {
        failDurableAuthoringData();
    }
}

Json AuthoringRadiusScope::toJson() const
{
    Json json = Json::object();
    json["type"] = "RADIUS";
    json["x"] = _x;
    json["z"] = _z;
    json["radius"] = _radius;
    return json;
}

// authoringText returns its argument once checked, so the initializer either stores a valid id or
// throws before the object exists.
AuthoringRegionScope::AuthoringRegionScope(QString regionId) : _regionId(authoringText(regionId, 80))
{
}

Json AuthoringRegionScope::toJson() const
{
    Json json = Json::object();
    json["type"] = "REGION";
    json["regionId"] = _regionId.toStdString();
    return json;
}

AuthoringScope AuthoringScope::fromJson(const Json &value)
{
    if (value.is_object()) {
        const auto type = value.find("type");
        // Only a REGION type takes this path. Everything else, non-objects included, falls through
        // to the radius record: a "CIRCLE" with x, z and radius passes the key check there and
        // fails at the type test after it.
        if (type != value.end() && *type == "REGION") {
            // The key check has to come before the reads, because operator[] on a const object
            // requires the key to exist.
            const Json &region = authoringRecord(value, {"type", "regionId"});
            return AuthoringRegionScope(authoringText(region["regionId"], 80));
        }
    }
    const Json &radius = authoringRecord(value, {"type", "x", "z", "radius"});
    if (radius["type"] != "RADIUS") {
        failDurableAuthoringData();
    }
    return AuthoringRadiusScope(finiteNumber(radius["x"]), finiteNumber(radius["z"]), finiteNumber(radius["radius"]));
}

Json AuthoringScope::toJson() const
{
    // Each kind in the variant must offer toJson(), so a new kind without it does not compile.
    return std::visit([](const auto &scope) { return scope.toJson(); }, _kind);
}

// Returns the very reference it was given, not a copy, so the caller must keep the value alive
// while using the result.
const Json &authoringRecord(const Json &value, std::initializer_list<std::string_view> required,
                            std::initializer_list<std::string_view> optional)
{
    if (!value.is_object()) {
        failDurableAuthoringData();
    }
    for (const std::string_view key : required) {
        if (!value.contains(key)) {
            failDurableAuthoringData();
        }
    }
    // The required keys are known to be there by now; this pass refuses extra ones. {"type",
    // "regionId", "x"} fails against the region keys although both of those are present.
    for (const auto &item : value.items()) {
        if (!contains(required, item.key()) && !contains(optional, item.key())) {
            failDurableAuthoringData();
        }
    }
    return value;
}

void authoringSchema(const Json &object)
{
    if (!object.is_object() || authoringInteger(member(object, "schemaVersion")) != 1) {
        failDurableAuthoringData();
    }
}

QString authoringText(const QString &value, qsizetype maximum, bool formatting)
{
    if (value.isEmpty() || value.size() > maximum) {
        failDurableAuthoringData();
    }
    // The loop looks at UTF-16 units, not characters: an emoji stored as a surrogate pair uses two
    // of the maximum, and both halves pass because they lie above 0x7F.
    for (const QChar unit : value) {
        const char16_t code = unit.unicode();
        const bool allowedFormatting = formatting && (code == u'\t' || code == u'\n' || code == u'\r');
        if ((code < 0x20 && !allowedFormatting) || code == 0x7F) {
            failDurableAuthoringData();
        }
    }
    return value;
}

QString authoringText(const Json &value, qsizetype maximum, bool formatting)
{
    return authoringText(textOf(value), maximum, formatting);
}

QString authoringIdentifier(const QString &value)
{
    static const WholeTextPattern pattern(u"[A-Za-z0-9._:/-]{1,128}");
    return matched(pattern, value);
}

QString authoringIdentifier(const Json &value)
{
    return authoringIdentifier(textOf(value));
}

QString authoringUuid(const QString &value)
{
    static const WholeTextPattern pattern(u"[0-9a-f]{8}-[0-9a-f]{4}-[1-8][0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    const QString lower = value.toLower();
    // These two have 0 or f as their version digit, which the pattern's [1-8] refuses, so they
    // must be let through before it is tried.
    if (lower == u"00000000-0000-0000-0000-000000000000" || lower == u"ffffffff-ffff-ffff-ffff-ffffffffffff") {
        return lower;
    }
    return matched(pattern, lower);
}

QString authoringUuid(const Json &value)
{
    return authoringUuid(textOf(value));
}

QString authoringIdempotencyKey(const QString &value)
{
    static const WholeTextPattern pattern(u"[A-Za-z0-9._:-]{16,128}");
    // Trimming comes before the length counts: 15 characters and a space fail, while 16 with
    // spaces around them pass and lose the spaces.
    return matched(pattern, value.trimmed());
}

QString authoringIdempotencyKey(const Json &value)
{
    return authoringIdempotencyKey(textOf(value));
}

std::int64_t authoringInteger(const Json &value, std::int64_t maximum)
{
    // Compared as unsigned before narrowing, so 2^63 is refused here and never becomes a negative
    // number. The maximum must not be negative, since the cast would turn it into a huge bound.
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(maximum)) {
            failDurableAuthoringData();
        }
        return static_cast<std::int64_t>(number);
    }
    // Integers held as signed get past this test; 1.0 is held as a float and fails although its
    // value is whole.
    if (!value.is_number_integer()) {
        failDurableAuthoringData();
    }
    const auto number = value.get<std::int64_t>();
    if (number < 0 || number > maximum) {
        failDurableAuthoringData();
    }
    return number;
}

bool authoringBoolean(const Json &value)
{
    if (!value.is_boolean()) {
        failDurableAuthoringData();
    }
    return value.get<bool>();
}

AuthoringInstant authoringTime(const Json &value)
{
    static const WholeTextPattern pattern(u"[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}Z");
    const QString text = matched(pattern, textOf(value));
    const std::optional<IsoDateTime> parsed = parseIsoDateTimeText(value.get_ref<const std::string &>());
    if (!parsed || parsed->offsetMinutes != 0) {
        failDurableAuthoringData();
    }
    const auto instant = std::chrono::floor<std::chrono::milliseconds>(parsed->instant);
    // The pattern checks only digits and punctuation. Writing the instant back and comparing
    // catches fields that were rolled over in parsing: a 24:00:00 taken as the next day's midnight
    // would come back as 00:00:00 and fail.
    if (formatAuthoringTime(instant) != text) {
        failDurableAuthoringData();
    }
    return instant;
}

QString formatAuthoringTime(AuthoringInstant instant)
{
    // floor rounds towards the past, so the time of day stays non-negative before 1970 as well:
    // one millisecond before the epoch gives 1969-12-31T23:59:59.999Z, where truncation would
    // leave a negative time.
    const auto day = std::chrono::floor<std::chrono::days>(instant);
    const std::chrono::year_month_day date(day);
    const std::chrono::hh_mm_ss time(instant - day);
    return QString::asprintf("%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(date.year()),
                             static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                             static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                             static_cast<int>(time.seconds().count()), static_cast<int>(time.subseconds().count()));
}

QStringList authoringUniqueStrings(const Json &value, std::span<const std::string_view> allowed, qsizetype maximum)
{
    if (!value.is_array() || static_cast<qsizetype>(value.size()) > maximum) {
        failDurableAuthoringData();
    }
    QStringList texts;
    for (const Json &item : value) {
        if (!item.is_string()
            || std::find(allowed.begin(), allowed.end(), item.get_ref<const std::string &>()) == allowed.end()) {
            failDurableAuthoringData();
        }
        const QString text = QString::fromStdString(item.get_ref<const std::string &>());
        // A repeated text fails the whole array and is not silently dropped. The linear search
        // stays short because the size was limited above.
        if (texts.contains(text)) {
            failDurableAuthoringData();
        }
        texts.append(text);
    }
    return texts;
}

// The comparison is exact, so "local" fails, and a value that is not a string equals neither text
// and fails too.
AuthoringMode decodeAuthoringMode(const Json &value)
{
    if (value == "WHOLE_ISLAND") {
        return AuthoringMode::wholeIsland;
    }
    if (value == "LOCAL") {
        return AuthoringMode::local;
    }
    failDurableAuthoringData();
}

std::optional<AuthoringScope> decodeAuthoringScope(const Json &object, AuthoringMode mode)
{
    if (!object.is_object()) {
        failDurableAuthoringData();
    }
    const auto scope = object.find("scope");
    if (mode == AuthoringMode::wholeIsland) {
        if (scope != object.end()) {
            failDurableAuthoringData();
        }
        return std::nullopt;
    }
    // A missing scope is passed on as null, which the record check in fromJson refuses as a
    // non-object, so this needs no failure branch of its own.
    return AuthoringScope::fromJson(scope == object.end() ? Json() : *scope);
}

bool isValidDurableAuthoringPrompt(const QString &value)
{
    // Only the format error means "not durable"; anything else is a fault of its own.
    try {
        (void)authoringText(value, 1000, true);
        return true;
    } catch (const FormatError &) {
        return false;
    }
}

QString newAuthoringUuid()
{
    return randomUuidV4();
}

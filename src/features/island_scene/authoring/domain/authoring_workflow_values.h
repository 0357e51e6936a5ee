#pragma once

#include "shared/json/json_fwd.h"

#include <QString>
#include <QStringList>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string_view>
#include <variant>


// The strict checks every stored or received authoring value passes before it counts: the journal,
// the input draft, the workflow repository and its decoders use them, and they all fail the same
// way, with FormatError(invalidDurableAuthoringDataMessage) and no field path. Lengths are UTF-16
// code units. Pure functions.

inline constexpr const char *invalidDurableAuthoringDataMessage = "Invalid durable authoring data.";

// Throws FormatError(invalidDurableAuthoringDataMessage).
[[noreturn]] void failDurableAuthoringData();
// Fails unless the condition holds.
void requireDurableAuthoringData(bool condition);
// The index in `wires` of the text the value is; any other value fails. Wire tables list an
// enumeration's strings in the order of its enumerators.
std::size_t authoringWireIndex(const Json &value, std::span<const std::string_view> wires);
template <typename E, std::size_t N>
E authoringWireValue(const Json &value, const std::array<std::string_view, N> &wires)
{
    return static_cast<E>(authoringWireIndex(value, wires));
}

// Instants of authoring are UTC with millisecond precision.
using AuthoringInstant = std::chrono::sys_time<std::chrono::milliseconds>;

inline constexpr std::int64_t maximumAuthoringInteger = 9007199254740991; // 2^53 - 1

enum class AuthoringMode { wholeIsland, local };

// "WHOLE_ISLAND" or "LOCAL".
[[nodiscard]] std::string_view authoringModeWire(AuthoringMode mode);

// A circle of the island's grid, in grid units (x along the columns, z along the rows).
class AuthoringRadiusScope final {
public:
    // x and z finite, radius finite in 3..12; else the format error.
    AuthoringRadiusScope(double x, double z, double radius);

    [[nodiscard]] double x() const { return _x; }
    [[nodiscard]] double z() const { return _z; }
    [[nodiscard]] double radius() const { return _radius; }
    // {"type": "RADIUS", "x", "z", "radius"}, numbers written as reals.
    [[nodiscard]] Json toJson() const;

private:
    double _x;
    double _z;
    double _radius;
};

// A named region of the island's scene (1 to 80 code units, no control code units).
class AuthoringRegionScope final {
public:
    explicit AuthoringRegionScope(QString regionId);

    [[nodiscard]] const QString &regionId() const { return _regionId; }
    // {"type": "REGION", "regionId"}.
    [[nodiscard]] Json toJson() const;

private:
    QString _regionId;
};

// The place of a local idea, one of the two kinds. There is no equality: where two scopes must be
// compared, their JSON forms are.
class AuthoringScope final {
public:
    AuthoringScope(AuthoringRadiusScope radius) : _kind(std::move(radius)) {}
    AuthoringScope(AuthoringRegionScope region) : _kind(std::move(region)) {}

    // A region object with exactly "type" and "regionId", else a radius object with exactly
    // "type", "x", "z" and "radius"; anything else fails.
    [[nodiscard]] static AuthoringScope fromJson(const Json &value);
    [[nodiscard]] Json toJson() const;

    [[nodiscard]] const AuthoringRadiusScope *radius() const { return std::get_if<AuthoringRadiusScope>(&_kind); }
    [[nodiscard]] const AuthoringRegionScope *region() const { return std::get_if<AuthoringRegionScope>(&_kind); }

private:
    std::variant<AuthoringRadiusScope, AuthoringRegionScope> _kind;
};

// The object itself, once it is an object that has every required key (a null value counts as
// present) and no key outside required and optional.
const Json &authoringRecord(const Json &value, std::initializer_list<std::string_view> required,
                            std::initializer_list<std::string_view> optional = {});
// "schemaVersion" is the integer 1 (1.0 is refused).
void authoringSchema(const Json &object);
// 1 to maximum code units, none in U+0000..U+001F or U+007F; with formatting, tab, line feed and
// carriage return are allowed.
QString authoringText(const Json &value, qsizetype maximum, bool formatting = false);
QString authoringText(const QString &value, qsizetype maximum, bool formatting = false);
// [A-Za-z0-9._:/-]{1,128}.
QString authoringIdentifier(const Json &value);
QString authoringIdentifier(const QString &value);
// A version 1 to 8 UUID of the RFC 4122 variant, or the nil or all-f UUID, in any case; returns
// the lower-case form.
QString authoringUuid(const Json &value);
QString authoringUuid(const QString &value);
// [A-Za-z0-9._:-]{16,128} after trimming white space; returns the trimmed text.
QString authoringIdempotencyKey(const Json &value);
QString authoringIdempotencyKey(const QString &value);
// A JSON integer (no fraction or exponent) in 0..maximum.
std::int64_t authoringInteger(const Json &value, std::int64_t maximum = maximumAuthoringInteger);
bool authoringBoolean(const Json &value);
// The canonical form YYYY-MM-DDThh:mm:ss.mmmZ of a real UTC instant, and only it.
AuthoringInstant authoringTime(const Json &value);
// The canonical form of an instant (three fraction digits, "Z").
[[nodiscard]] QString formatAuthoringTime(AuthoringInstant instant);
// An array of at most `maximum` distinct texts, each one of `allowed`; in array order.
QStringList authoringUniqueStrings(const Json &value, std::span<const std::string_view> allowed,
                                   qsizetype maximum = 16);

AuthoringMode decodeAuthoringMode(const Json &value);
// In local mode the object's "scope" (absent counts as null, which fails); in whole-island mode
// the object must have no "scope" key at all, and the answer is none.
std::optional<AuthoringScope> decodeAuthoringScope(const Json &object, AuthoringMode mode);

// 1 to 1000 code units, no control code units but tab, line feed and carriage return; taken as it
// is (no trimming).
[[nodiscard]] bool isValidDurableAuthoringPrompt(const QString &value);

// A fresh random version 4 UUID in lower case, from the secure random source.
[[nodiscard]] QString newAuthoringUuid();

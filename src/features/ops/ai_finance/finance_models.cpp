/*
 * Reads the finance JSON into typed values and turns those into texts, bar shares and trend
 * coordinates. FinanceData::read checks the version and currency first, then hands each section to
 * a small reader; bad money throws FormatError and fails the whole document. A cost without an
 * upper bound stays none instead of becoming zero: it reads "待核算", has a share of 0 and leaves a
 * gap in the trend.
 */
#include "features/ops/ai_finance/finance_models.h"

#include "shared/errors/format_error.h"
#include "shared/json/json.h"
#include "shared/json/json_reader.h"
#include "shared/text/whole_text_pattern.h"


#include <algorithm>
#include <cmath>

namespace {

// Inclusive limit on both sides: 1e15 and -1e15 still pass.
constexpr double kMoneyBound = 1e15;

// A present money value: a number, or a text holding a number in decimal or exponent notation.
std::optional<double> money(const Json &value)
{
    // A missing key arrives here as null too, through member(); requiredMoney turns the resulting
    // none into an error.
    if (value.is_null())
        return std::nullopt;
    double parsed = 0;
    if (value.is_number()) {
        parsed = value.get<double>();
    } else if (value.is_string()) {
        static const WholeTextPattern plain(uR"([ \t\n\v\f\r]*[+-]?([0-9]+\.?[0-9]*|\.[0-9]+)([eE][+-]?[0-9]+)?[ \t\n\v\f\r]*)");
        const QString text = QString::fromStdString(value.get_ref<const std::string &>());
        bool ok = false;
        parsed = text.trimmed().toDouble(&ok);
        // Both tests count: "1e999" fits the pattern but overflows, so ok is false.
        if (!plain.matches(text) || !ok)
            throw FormatError("Invalid money");
    } else {
        throw FormatError("Invalid money");
    }
    if (!std::isfinite(parsed) || parsed < -kMoneyBound || parsed > kMoneyBound)
        throw FormatError("Invalid money");
    return parsed;
}

// Returns a reference into the map, or to a shared null for an absent key; it must not outlive the
// map.
const Json &member(const Json &map, const char *key)
{
    static const Json null;
    const auto found = map.find(key);
    return found == map.end() ? null : *found;
}

double requiredMoney(const Json &map, const char *key)
{
    const std::optional<double> value = money(member(map, key));
    if (!value)
        throw FormatError(std::string(key) + ": missing");
    return *value;
}

// The item type follows from what read returns. Order is kept, and one element that throws fails
// the whole list.
template <typename Read>
auto listOf(const JsonObjectReader &reader, std::string_view key, Read read)
{
    using Item = decltype(read(std::declval<const Json &>()));
    const JsonArrayReader array = reader.field(key).array();
    QList<Item> items;
    items.reserve(static_cast<qsizetype>(array.size()));
    for (std::size_t i = 0; i < array.size(); ++i) {
        (void)array.at(i).object();
        items.append(read(array.json()[i]));
    }
    return items;
}

// keyName is both the field to read and the name given to the reader, so daily and purpose entries
// share this code.
FinancePoint point(const Json &value, std::string_view keyName)
{
    const JsonObjectReader reader(value, std::string(keyName));
    return {reader.field(keyName).text(), FinanceCost::read(reader.field("cost").object().json())};
}

BalanceAmount amount(const Json &value)
{
    const JsonObjectReader reader(value, "amount");
    BalanceAmount result;
    result.currency = reader.field("currency").text();
    // financeMoney shows "$" for anything other than CNY, so a further currency needs a change
    // there as well.
    if (result.currency != u"CNY" && result.currency != u"USD")
        throw FormatError("Invalid currency");
    result.total = requiredMoney(value, "total");
    result.granted = requiredMoney(value, "granted");
    result.toppedUp = requiredMoney(value, "toppedUp");
    return result;
}

FinanceBalance balance(const Json &value)
{
    const JsonObjectReader reader(value, "balance");
    FinanceBalance result;
    result.label = reader.field("label").text();
    result.status = reader.field("status").text();
    result.checkedAt = OpsPreciseTime::parse(member(value, "checkedAt"), "balance.checkedAt");
    // A balance without amounts is valid and keeps an empty list.
    if (reader.field("amounts").isPresent())
        result.amounts = listOf(reader, "amounts", amount);
    return result;
}

FinanceUser user(const Json &value)
{
    const JsonObjectReader reader(value, "user");
    FinanceUser result;
    result.userId = reader.field("userId").text();
    result.displayName = reader.field("displayName").text();
    result.email = reader.field("email").optionalText();
    result.cost = FinanceCost::read(reader.field("cost").object().json());
    return result;
}

QString fixed(double value, int decimals)
{
    return QString::number(value, 'f', decimals);
}

} // namespace

FinanceCost FinanceCost::read(const Json &map)
{
    const JsonObjectReader reader(map, "cost");
    FinanceCost cost;
    // Either bound may be absent or null, which gives none and not an error.
    cost.lower = money(member(map, "lower"));
    cost.upper = money(member(map, "upper"));
    cost.calls = reader.field("calls").integer();
    cost.pricedCalls = reader.field("pricedCalls").integer();
    cost.unknownCalls = reader.field("unknownCalls").integer();
    return cost;
}

FinanceData FinanceData::read(const Json &json)
{
    const JsonObjectReader reader(json, "finance");
    const Json &version = member(json, "schemaVersion");
    const Json &currency = member(json, "currency");
    // Types are tested before the values are taken, since get and get_ref throw their own errors
    // on a mismatch. The number 1 or 1.0 passes, the text "1" does not.
    if (!version.is_number() || version.get<double>() != 1 || !currency.is_string()
        || currency.get_ref<const std::string &>() != "CNY")
        throw FormatError("Invalid finance response");
    FinanceData data;
    data.serverTime = OpsPreciseTime::parse(member(json, "serverTime"), "finance.serverTime");
    data.total = FinanceCost::read(reader.field("total").object().json());
    data.userTotal = FinanceCost::read(reader.field("userTotal").object().json());
    data.system = FinanceCost::read(reader.field("system").object().json());
    data.balances = listOf(reader, "balances", balance);
    data.users = listOf(reader, "users", user);
    data.daily = listOf(reader, "daily", [](const Json &v) { return point(v, "day"); });
    data.purposes = listOf(reader, "purposes", [](const Json &v) { return point(v, "purpose"); });
    const JsonObjectReader pricing = reader.field("pricing").object();
    data.checkedOn = pricing.field("checkedOn").text();
    return data;
}

QString financeMoney(std::optional<double> value, const QString &currency)
{
    if (!value)
        return QStringLiteral("待核算");
    const QString symbol = currency == u"CNY" ? QStringLiteral("¥") : QStringLiteral("$");
    const double magnitude = std::fabs(*value);
    // Six decimals would show such an amount as zero, so a bound is shown instead. Exact zero is
    // excluded and prints as 0.0000.
    if (*value != 0 && magnitude < 0.000001)
        return symbol + QStringLiteral("<0.000001");
    // Small amounts get more decimals to keep their digits: 0.0123 prints as 0.0123, but 0.00123
    // as 0.001230.
    return symbol + fixed(*value, *value == 0 || magnitude >= 0.01 ? 4 : 6);
}

QString financeCostText(const FinanceCost &cost)
{
    // The upper bound alone decides whether there is a figure; a missing lower bound shows as
    // "待核算" at the left of the range.
    if (!cost.upper)
        return QStringLiteral("待核算");
    if (cost.lower == cost.upper)
        return financeMoney(cost.upper);
    return financeMoney(cost.lower) + QStringLiteral(" – ") + financeMoney(cost.upper);
}

QList<FinanceUser> financeMatchingUsers(const QList<FinanceUser> &users, const QString &query)
{
    // An empty query matches every user. The query is not trimmed, so surrounding spaces count.
    const QString needle = query.toLower();
    QList<FinanceUser> matching;
    for (const FinanceUser &user : users) {
        // The spaces stop a match from running directly from the end of one field into the next.
        const QString haystack = (user.displayName + u' ' + user.email.value_or(QString()) + u' ' + user.userId).toLower();
        if (haystack.contains(needle))
            matching.append(user);
    }
    return matching;
}

namespace {

template <typename Entry>
double largestUpper(const QList<Entry> &entries)
{
    // Starting at 0 gives an empty or wholly unpriced list a maximum of 0, which financeShare and
    // the trend both handle.
    double maximum = 0;
    for (const Entry &entry : entries)
        maximum = std::max(maximum, entry.cost.upper.value_or(0));
    return maximum;
}

} // namespace

double financeMaximumUpper(const QList<FinancePoint> &points)
{
    return largestUpper(points);
}

double financeMaximumUpper(const QList<FinanceUser> &users)
{
    return largestUpper(users);
}

double financeShare(std::optional<double> upper, double maximum)
{
    // Guards the division. Otherwise 30 against a maximum of 120 gives 0.25, and the clamp holds
    // negative or larger values within the bar.
    if (!upper || maximum <= 0)
        return 0;
    return std::clamp(*upper / maximum, 0.0, 1.0);
}

FinanceTrendGeometry financeTrendGeometry(const QList<FinancePoint> &points, double width, double height)
{
    FinanceTrendGeometry geometry;
    const qsizetype n = points.size();
    double maximum = financeMaximumUpper(points);
    // Avoids dividing by zero when no cost is above zero; points at zero then lie on the bottom
    // line.
    if (maximum == 0)
        maximum = 1;
    QList<std::pair<double, double>> segment;
    for (qsizetype i = 0; i < n; ++i) {
        const std::optional<double> upper = points[i].cost.upper;
        // An unpriced point ends the current line but still uses up its place on the x axis.
        // Uppers 2, none, 4 give two dots and two one-point segments.
        if (!upper) {
            if (!segment.isEmpty())
                geometry.segments.append(segment);
            segment.clear();
            continue;
        }
        // A single point is centred, as n - 1 would be zero. Four points over a width of 300 fall
        // at 0, 100, 200 and 300.
        const double x = n == 1 ? width / 2 : double(i) * width / double(n - 1);
        // y grows downwards, with a margin of 4 below and 8 above: at height 100, zero lies at 96
        // and the maximum at 8.
        const double y = height - 4 - (*upper / maximum) * (height - 12);
        geometry.dots.append({x, y});
        segment.append({x, y});
    }
    // The last run has no gap after it to close it, so it is added here.
    if (!segment.isEmpty())
        geometry.segments.append(segment);
    return geometry;
}

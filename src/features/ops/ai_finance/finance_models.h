#pragma once

// The AI finance document of GET /ops/ai/finance, its strict reader and the money texts of the
// finance dashboard. Costs are estimates in CNY given as an interval; balances keep the currency
// of each amount and are never added up or converted.

#include "features/ops/domain/models/ops_precise_time.h"
#include "shared/json/json_fwd.h"

#include <QList>
#include <QString>

#include <cstdint>
#include <optional>
#include <utility>

struct FinanceCost {
    std::optional<double> lower;
    std::optional<double> upper; // none: not priced yet
    std::int64_t calls = 0;
    std::int64_t pricedCalls = 0;
    std::int64_t unknownCalls = 0;

    [[nodiscard]] static FinanceCost read(const Json &map);
    friend bool operator==(const FinanceCost &, const FinanceCost &) = default;
};

struct FinancePoint {
    QString key; // the day label or the purpose code
    FinanceCost cost;
    friend bool operator==(const FinancePoint &, const FinancePoint &) = default;
};

struct FinanceUser {
    QString userId;
    QString displayName;
    std::optional<QString> email;
    FinanceCost cost;
    friend bool operator==(const FinanceUser &, const FinanceUser &) = default;
};

struct BalanceAmount {
    QString currency; // "CNY" or "USD"
    double total = 0;
    double granted = 0;
    double toppedUp = 0;
    friend bool operator==(const BalanceAmount &, const BalanceAmount &) = default;
};

struct FinanceBalance {
    QString label;
    QString status; // "ok", "not_configured", "unsupported", "auth_failed" or another value
    OpsPreciseTime checkedAt;
    QList<BalanceAmount> amounts;
    friend bool operator==(const FinanceBalance &, const FinanceBalance &) = default;
};

struct FinanceData {
    OpsPreciseTime serverTime;
    FinanceCost total;
    FinanceCost userTotal;
    FinanceCost system;
    QList<FinanceBalance> balances;
    QList<FinanceUser> users;   // in ranking order
    QList<FinancePoint> daily;  // in the server's order
    QList<FinancePoint> purposes;
    QString checkedOn;

    // The document (the envelope's data); FormatError as the reader's rules say.
    [[nodiscard]] static FinanceData read(const Json &json);
    friend bool operator==(const FinanceData &, const FinanceData &) = default;
};

// "待核算" for none; "¥" for CNY, else "$"; "<0.000001" for a tiny non-zero value; 4 decimals
// from 0.01 (and for 0), else 6.
[[nodiscard]] QString financeMoney(std::optional<double> value, const QString &currency = QStringLiteral("CNY"));
// "待核算" without an upper bound, one amount when the bounds agree, else "lower – upper".
[[nodiscard]] QString financeCostText(const FinanceCost &cost);

// The users whose display name, e-mail or id contains the query (case-insensitive), in document
// order.
[[nodiscard]] QList<FinanceUser> financeMatchingUsers(const QList<FinanceUser> &users, const QString &query);
// The largest upper bound of the points or users (none counts as 0), starting from 0.
[[nodiscard]] double financeMaximumUpper(const QList<FinancePoint> &points);
[[nodiscard]] double financeMaximumUpper(const QList<FinanceUser> &users);
// upper / maximum clamped to 0..1; 0 without an upper bound or with a maximum of 0.
[[nodiscard]] double financeShare(std::optional<double> upper, double maximum);

// Where the daily trend chart draws its points in a w × h area: the dots of the priced points and
// the polylines between consecutive priced points (a point without an upper bound breaks the
// line but keeps its slot). The maximum lies 8 below the top, zero 4 above the bottom.
struct FinanceTrendGeometry {
    QList<std::pair<double, double>> dots;
    QList<QList<std::pair<double, double>>> segments;
};
[[nodiscard]] FinanceTrendGeometry financeTrendGeometry(const QList<FinancePoint> &points, double width, double height);

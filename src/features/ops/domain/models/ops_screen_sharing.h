#pragma once

// What the health answer tells operators about screen sharing: the feature flags, the three
// control-plane dependencies, the connections this API instance admitted in its window and the
// snapshot of active shares with the state of the assistance devices. A block the client cannot
// read becomes the one unreadable overview, so the other health checks stay visible.

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>
#include <utility>

// Named values in a fixed order (the order of the records' tables, never the wire's).
template <typename V>
using OpsNamedValues = QList<std::pair<QString, V>>;

// The value under `name`, none when the list has no such entry.
template <typename V>
[[nodiscard]] std::optional<V> opsNamedValue(const OpsNamedValues<V> &values, const QString &name)
{
    for (const auto &[key, value] : values) {
        if (key == name)
            return value;
    }
    return std::nullopt;
}

struct OpsScreenControl {
    QString name;     // LEASE_STORE, HEADSCALE or DISCOVERY
    QString state;    // OK, DEGRADED, UNKNOWN or DISABLED
    QString evidence; // SNAPSHOT_READ, API_INSTANCE_LAST_OPERATION, NO_OBSERVATIONS, NOT_CONFIGURED, FLAG_DISABLED
    std::optional<QDateTime> observedAt;

    friend bool operator==(const OpsScreenControl &, const OpsScreenControl &) = default;
};

struct OpsScreenConnections {
    QString state; // AVAILABLE, NO_SAMPLES or OVERFLOW
    QDateTime resetAt;
    QDateTime windowStartedAt;
    OpsNamedValues<qint64> counts; // admitted, succeeded, expired, cancelled, pending, unknown
    std::optional<double> successRate;

    [[nodiscard]] qint64 count(const QString &name) const { return opsNamedValue(counts, name).value_or(0); }

    friend bool operator==(const OpsScreenConnections &, const OpsScreenConnections &) = default;
};

struct OpsScreenAssistance {
    QString state; // DISABLED, NO_HELPERS, AVAILABLE or UNKNOWN
    // activeDevices, eligibleDevices, reportingDevices, probingDevices, measuredDevices,
    // thermalUnavailableDevices
    OpsNamedValues<std::optional<qint64>> devices;
    std::optional<double> meanMachineLoadRatio;
    std::optional<double> maxMachineLoadRatio;
    std::optional<qint64> measuredUplinkBitsPerSecond;
    QString month; // yyyy-MM, UTC
    std::optional<qint64> usedThisMonthBytes;
    std::optional<qint64> monthlyBudgetBytes;

    [[nodiscard]] std::optional<qint64> device(const QString &name) const
    {
        return opsNamedValue(devices, name).value_or(std::nullopt);
    }

    friend bool operator==(const OpsScreenAssistance &, const OpsScreenAssistance &) = default;
};

struct OpsScreenSnapshot {
    QString state; // AVAILABLE, UNAVAILABLE or DISABLED
    std::optional<QDateTime> observedAt;
    bool partial = false;
    std::optional<qint64> activeShares;
    std::optional<qint64> readyPublishers;
    std::optional<OpsNamedValues<qint64>> viewers; // reserved, connected, recovering
    std::optional<OpsNamedValues<qint64>> routes;  // direct, tailnet, assisted, unknown
    std::optional<double> assistedCoverageRate;
    OpsScreenAssistance assistance;

    friend bool operator==(const OpsScreenSnapshot &, const OpsScreenSnapshot &) = default;
};

struct OpsScreenSharingOverview {
    QString state;                      // OK, DEGRADED, UNKNOWN or DISABLED
    std::optional<QDateTime> checkedAt; // none only when unreadable
    // screeningRoomsEnabled, enabled, meshEnabled, relayEnabled
    OpsNamedValues<bool> flags;
    QList<OpsScreenControl> controlPlane;
    std::optional<OpsScreenConnections> connections; // none only when unreadable
    std::optional<OpsScreenSnapshot> snapshot;       // none only when unreadable
    bool unreadable = false;

    // State UNKNOWN and nothing else: the block was there but broke a rule.
    [[nodiscard]] static const OpsScreenSharingOverview &unreadableOverview();

    friend bool operator==(const OpsScreenSharingOverview &, const OpsScreenSharingOverview &) = default;
};

#pragma once

// The observed deployment of the service as one snapshot: nodes (modules, the host, outside
// capabilities), directed links between them, recent incidents and resource samples. Every list
// keeps the answer's order; `now` is always the caller's clock.

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

enum class TopologyStatus { healthy, degraded, down, unknown, disabled };
enum class TopologyProbe { process, host, transport, dependency, business, configuration, none };

using TopologyInstant = std::optional<QDateTime>; // UTC

struct TopologyMetrics {
    std::optional<double> cpuPercent;
    std::optional<double> memoryUsedBytes;
    std::optional<double> memoryTotalBytes;
    std::optional<double> uptimeSeconds;
    std::optional<qint64> restartCount;
    std::optional<QString> version;
    TopologyInstant lastSuccessAt;

    friend bool operator==(const TopologyMetrics &, const TopologyMetrics &) = default;
};

struct TopologyNode {
    QString id;
    QString label;
    QString kind;
    TopologyStatus status = TopologyStatus::unknown;
    QString summary;
    TopologyInstant checkedAt;
    TopologyProbe probe = TopologyProbe::none;
    QString source;
    std::optional<double> latencyMs;
    TopologyMetrics metrics;

    // A disabled node is never stale; any other is when unchecked or checked over 60 s ago.
    [[nodiscard]] bool isStale(const QDateTime &now) const;
    friend bool operator==(const TopologyNode &, const TopologyNode &) = default;
};

struct TopologyLink {
    QString from;
    QString to;
    QString label;
    TopologyStatus status = TopologyStatus::unknown;
    QString evidence;
    TopologyInstant checkedAt;
    std::optional<double> latencyMs;

    [[nodiscard]] bool isExpired(const QDateTime &now, bool stale) const;
    friend bool operator==(const TopologyLink &, const TopologyLink &) = default;
};

struct TopologyIncident {
    QString severity;
    QString title;
    QString detail;
    TopologyInstant observedAt;

    friend bool operator==(const TopologyIncident &, const TopologyIncident &) = default;
};

struct TopologyResource {
    QString id;
    TopologyInstant checkedAt;
    bool stale = false;
    std::optional<double> cpuPercent;
    std::optional<double> cpuQuotaPercent;
    std::optional<double> cpuLimitCores;
    std::optional<double> memoryUsedBytes;
    std::optional<double> memoryTotalBytes;

    [[nodiscard]] bool isStale(const QDateTime &now) const;
    // Not stale and the processor (quota first) or memory share at 85 % or more.
    [[nodiscard]] bool high(const QDateTime &now) const;
    // Used over total in percent; none unless both are present and the total is above 0.
    [[nodiscard]] std::optional<double> memoryPercent() const;
    friend bool operator==(const TopologyResource &, const TopologyResource &) = default;
};

struct TopologySnapshot {
    static constexpr qint64 staleAfterSeconds = 60;

    QDateTime generatedAt;
    TopologyStatus status = TopologyStatus::unknown;
    QList<TopologyNode> nodes;
    QList<TopologyLink> links;
    QList<TopologyIncident> incidents;
    QList<TopologyResource> resources;

    [[nodiscard]] bool isStale(const QDateTime &now) const;
    [[nodiscard]] const TopologyNode *node(const QString &id) const;
    [[nodiscard]] const TopologyResource *resource(const QString &id) const;
    friend bool operator==(const TopologySnapshot &, const TopologySnapshot &) = default;
};

#pragma once

// The records the operations console shows: the overview's metric groups, service health,
// reports, users, islands, monitoring events, audit-log entries, system administrators and the
// answer of a voice-bubble archive or restore. Immutable values; lists are never changed in place.

#include "features/ops/domain/models/ops_screen_sharing.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

// Metric name to value, in the order the service listed them.
struct OpsMetricGroup {
    OpsNamedValues<qint64> metrics;

    [[nodiscard]] std::optional<qint64> metric(const QString &name) const { return opsNamedValue(metrics, name); }

    friend bool operator==(const OpsMetricGroup &, const OpsMetricGroup &) = default;
};

struct OpsOverview {
    OpsMetricGroup users;
    OpsMetricGroup islands;
    OpsMetricGroup voice;
    OpsMetricGroup voiceBubbles;
    OpsMetricGroup media;
    OpsMetricGroup reports;
    OpsMetricGroup domainEvents;
    std::optional<QDateTime> latestAuditAt;
    std::optional<QDateTime> latestOperationalEventAt;
    QDateTime generatedAt;

    friend bool operator==(const OpsOverview &, const OpsOverview &) = default;
};

struct OpsHealthCheck {
    QString name;
    QString status;
    QString message;

    friend bool operator==(const OpsHealthCheck &, const OpsHealthCheck &) = default;
};

struct OpsHealth {
    QString status;
    QDateTime checkedAt;
    QList<OpsHealthCheck> checks;
    std::optional<OpsScreenSharingOverview> screenSharing; // none: the service reports none

    friend bool operator==(const OpsHealth &, const OpsHealth &) = default;
};

struct OpsReport {
    QString id;
    QString islandName;
    QString reporterDisplayName;
    QString category;
    QString status;
    QString targetType;
    std::optional<QString> targetId;
    QString reason;

    friend bool operator==(const OpsReport &, const OpsReport &) = default;
};

struct OpsUser {
    QString id;
    QString displayName;
    QString status;
    std::optional<QString> email;
    std::optional<QString> devUserKey; // the developer sign-in handle of a seeded user

    friend bool operator==(const OpsUser &, const OpsUser &) = default;
};

struct OpsIsland {
    QString slug;
    QString name;
    QString ownerUserId;
    std::optional<QDateTime> archivedAt; // none: active

    friend bool operator==(const OpsIsland &, const OpsIsland &) = default;
};

struct OpsOperationalEvent {
    QString source;
    QString severity;
    QString code;
    QString message;
    std::optional<QString> route;
    std::optional<QString> method;
    std::optional<qint64> statusCode;
    std::optional<QString> islandId;
    QDateTime createdAt;

    friend bool operator==(const OpsOperationalEvent &, const OpsOperationalEvent &) = default;
};

struct OpsAuditLog {
    QString action;
    QString targetType;
    std::optional<QString> targetId;
    QDateTime createdAt;

    friend bool operator==(const OpsAuditLog &, const OpsAuditLog &) = default;
};

struct OpsSystemAdmin {
    QString id; // the grant's own id
    QString userId;
    QString displayName;
    std::optional<QString> email;
    QString role;
    QString status; // the grant's status
    std::optional<QDateTime> lastUsedAt;

    friend bool operator==(const OpsSystemAdmin &, const OpsSystemAdmin &) = default;
};

struct OpsVoiceBubbleModerationResult {
    QString id;

    friend bool operator==(const OpsVoiceBubbleModerationResult &, const OpsVoiceBubbleModerationResult &) = default;
};

// One page of a cursor-paged list: its entries in the service's order and the cursor of the next
// page (none on the last page).
template <typename T>
struct OpsPage {
    QList<T> items;
    std::optional<QString> nextCursor;
};

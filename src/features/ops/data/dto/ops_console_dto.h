#pragma once

// The transfer objects of the console's answers. Each fromJson takes an object the caller has
// read by the object rule and fails with a FormatError at the first field that breaks its rule,
// in the order the fields are read; toDomain keeps the fields the console shows.

#include "features/ops/domain/models/ops_console_records.h"
#include "shared/json/json_fwd.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

struct OpsAuditLogDto {
    QString id;
    QString action;
    QString targetType;
    std::optional<QString> targetId;
    QDateTime createdAt;
    std::optional<QString> requestId;

    [[nodiscard]] static OpsAuditLogDto fromJson(const Json &object);
    [[nodiscard]] OpsAuditLog toDomain() const;
};

struct OpsOperationalEventDto {
    QString id;
    QString source;
    QString severity;
    QString code;
    QString message;
    std::optional<QString> route;
    std::optional<QString> method;
    std::optional<qint64> statusCode;
    std::optional<QString> requestId;
    std::optional<QString> userId;
    std::optional<QString> islandId;
    QDateTime createdAt;

    [[nodiscard]] static OpsOperationalEventDto fromJson(const Json &object);
    [[nodiscard]] OpsOperationalEvent toDomain() const;
};

struct OpsIslandDto {
    QString id;
    QString slug;
    QString name;
    std::optional<QString> description;
    QString ownerUserId;
    std::optional<QDateTime> archivedAt;
    QDateTime createdAt;
    QDateTime updatedAt;

    [[nodiscard]] static OpsIslandDto fromJson(const Json &object);
    [[nodiscard]] OpsIsland toDomain() const;
};

struct OpsUserDto {
    QString id;
    QString displayName;
    QString status;
    std::optional<QString> email;
    std::optional<QString> devUserKey;

    [[nodiscard]] static OpsUserDto fromJson(const Json &object);
    [[nodiscard]] OpsUser toDomain() const;
};

struct OpsReportDto {
    QString id;
    QString islandName;
    QString reporterDisplayName;
    QString category;
    QString status;
    QString targetType;
    std::optional<QString> targetId;
    QString reason;
    QDateTime createdAt;

    [[nodiscard]] static OpsReportDto fromJson(const Json &object);
    [[nodiscard]] OpsReport toDomain() const;
};

struct OpsSystemAdminDto {
    QString id;
    QString userId;
    QString displayName;
    std::optional<QString> email;
    QString userStatus;
    QString role;
    QString status;
    std::optional<QString> createdByUserId;
    std::optional<QString> revokedByUserId;
    std::optional<QDateTime> revokedAt;
    std::optional<QDateTime> lastUsedAt;
    QDateTime createdAt;
    QDateTime updatedAt;

    [[nodiscard]] static OpsSystemAdminDto fromJson(const Json &object);
    [[nodiscard]] OpsSystemAdmin toDomain() const;
};

struct OpsVoiceBubbleModerationResultDto {
    QString id;
    QString status;
    std::optional<QDateTime> archivedAt;

    [[nodiscard]] static OpsVoiceBubbleModerationResultDto fromJson(const Json &object);
    [[nodiscard]] OpsVoiceBubbleModerationResult toDomain() const { return {id}; }
};

// Every entry of the object, in its order; a value that is no integer reads as 0.
struct OpsMetricGroupDto {
    OpsMetricGroup group;

    [[nodiscard]] static OpsMetricGroupDto fromJson(const Json &object);
    [[nodiscard]] OpsMetricGroup toDomain() const { return group; }
};

struct OpsOverviewDto {
    OpsOverview overview;

    [[nodiscard]] static OpsOverviewDto fromJson(const Json &object);
    [[nodiscard]] OpsOverview toDomain() const { return overview; }
};

struct OpsHealthCheckDto {
    OpsHealthCheck check;

    [[nodiscard]] static OpsHealthCheckDto fromJson(const Json &object);
    [[nodiscard]] OpsHealthCheck toDomain() const { return check; }
};

// "Expected health checks list." before anything else; a screen-sharing block that cannot be read
// gives the unreadable overview, never a failure.
struct OpsHealthDto {
    OpsHealth health;

    [[nodiscard]] static OpsHealthDto fromJson(const Json &object);
    [[nodiscard]] OpsHealth toDomain() const { return health; }
};

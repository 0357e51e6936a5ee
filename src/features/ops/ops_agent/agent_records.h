#pragma once

// The operations agent's values as read from /ops/agent/...: status, incidents, reports,
// maintenance windows and policy. Decoding is strict: every reader throws a FormatError with a
// short English text. Optional texts that were absent read as "未知", so panels show them as they
// are. Evidence entries are kept as their compact JSON text.

#include "shared/json/json_fwd.h"

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

using AgentInstant = std::optional<QDateTime>; // UTC
using AgentNumber = std::optional<double>;     // finite, not negative
using AgentFlag = std::optional<bool>;

struct AgentConnection {
    AgentFlag configured;
    AgentInstant lastSuccessAt;

    static AgentConnection read(const Json &value);
    friend bool operator==(const AgentConnection &, const AgentConnection &) = default;
};

struct AgentNotifications {
    AgentFlag configured;
    AgentNumber pending;
    AgentNumber failed;
    AgentFlag ready;
    AgentFlag cloudEvidenceFresh;
    AgentInstant lastCloudAcceptedAt;
    AgentInstant lastProviderAcceptedAt;
    AgentInstant lastFailureAt;
    AgentNumber oldestQueuedAgeSeconds;
    QString recipientReceipt;
    QString inhibitionReason;

    static AgentNotifications read(const Json &value);
    friend bool operator==(const AgentNotifications &, const AgentNotifications &) = default;
};

struct AgentBudget {
    AgentFlag configured;
    QString provider;
    QString model;
    QString keySource;
    QString credentialState;
    AgentNumber limit;
    AgentNumber spent;
    AgentNumber reserved;

    static AgentBudget read(const Json &value);
    friend bool operator==(const AgentBudget &, const AgentBudget &) = default;
};

struct AgentObservation {
    AgentFlag ready;
    AgentNumber coveragePercent;
    AgentNumber freshSamples24h;
    AgentNumber maximumGapSeconds;

    static AgentObservation read(const Json &value);
    friend bool operator==(const AgentObservation &, const AgentObservation &) = default;
};

struct AgentStatus {
    AgentInstant serverTime;
    AgentInstant observationStartedAt;
    AgentInstant automaticEligibleAt;
    QString mode;
    bool healthy = false;
    AgentConnection cloud;
    AgentNotifications notifications;
    AgentBudget ai;
    std::optional<AgentObservation> observation;

    static AgentStatus read(const Json &value);
    friend bool operator==(const AgentStatus &, const AgentStatus &) = default;
};

struct AgentIncident {
    QString id;
    QString incidentKey;
    QString title;
    QString service;
    QString severity;
    QString state;
    QString reportState;
    AgentInstant firstSeenAt;
    AgentInstant lastSeenAt;
    AgentInstant recoveredAt;
    AgentFlag requiresDevelopment;
    QStringList evidence;
    QStringList actions;

    static AgentIncident read(const Json &value);
    [[nodiscard]] Json toJson() const;
    friend bool operator==(const AgentIncident &, const AgentIncident &) = default;
};

struct AgentIncidents {
    static constexpr int maximumItems = 200;

    QList<AgentIncident> items;
    std::optional<QString> nextCursor;

    static AgentIncidents read(const Json &value);
    friend bool operator==(const AgentIncidents &, const AgentIncidents &) = default;
};

struct AgentAnalysis {
    QStringList facts;
    QStringList hypotheses;
    QStringList unknowns;
    AgentFlag requiresDevelopment;
    QString developerHandoff;

    static AgentAnalysis read(const Json &value);
    [[nodiscard]] Json toJson() const;
    friend bool operator==(const AgentAnalysis &, const AgentAnalysis &) = default;
};

struct AgentReport {
    AgentIncident incident;
    QString markdown;
    std::optional<AgentAnalysis> analysis;

    static AgentReport read(const Json &value);
    [[nodiscard]] Json toJson() const;
    // The export as JSON text: two spaces per level, ": " between key and value, non-ASCII as is.
    [[nodiscard]] QString toJsonText() const;
    friend bool operator==(const AgentReport &, const AgentReport &) = default;
};

struct AgentWebRelease {
    QString version;
    qint64 buildNumber = 0;
    QString sourceIdentity;

    static AgentWebRelease read(const Json &value);
    friend bool operator==(const AgentWebRelease &, const AgentWebRelease &) = default;
};

struct AgentMaintenance {
    QString id;
    QString releaseId;
    QString actor;
    QString state;
    QString externalSync;
    QString phase;
    QString attemptId;
    QString verificationStatus;
    std::optional<AgentWebRelease> expectedWebRelease;
    QStringList services;
    AgentInstant startedAt;
    AgentInstant expiresAt;
    AgentInstant maxExpiresAt;
    QList<std::pair<QString, QString>> expectedIdentities; // in the answer's order

    static AgentMaintenance read(const Json &value);
    // The versioned list payload {"schemaVersion": 1, "maintenance": [...]}.
    static QList<AgentMaintenance> readList(const Json &value);
    friend bool operator==(const AgentMaintenance &, const AgentMaintenance &) = default;
};

struct AgentPolicy {
    QString mode;
    AgentNumber monthlyLimitCny;
    AgentNumber observationHours;
    AgentInstant automaticEligibleAt;

    static AgentPolicy read(const Json &value);
    friend bool operator==(const AgentPolicy &, const AgentPolicy &) = default;
};

// The shared field readers (the value must be a JSON object; the key is its member).
[[nodiscard]] QString agentText(const Json &object, const char *key, bool required = false);
[[nodiscard]] AgentFlag agentBool(const Json &object, const char *key);
[[nodiscard]] AgentNumber agentNumber(const Json &object, const char *key);
[[nodiscard]] AgentInstant agentDate(const Json &object, const char *key);
[[nodiscard]] QStringList agentEvidence(const Json &value);
[[nodiscard]] const Json &agentSchema(const Json &value);

// "未知" for none; else local time as YYYY-MM-DD HH:MM:SS.mmm.
[[nodiscard]] QString agentTime(const AgentInstant &instant);
// ISO-8601 in UTC with milliseconds and a trailing Z.
[[nodiscard]] QString agentIsoUtc(const QDateTime &instant);

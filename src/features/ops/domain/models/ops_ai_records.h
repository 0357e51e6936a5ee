#pragma once

// The AI usage records of the console: the service's AI state and usage totals, users with their
// personal quota policy and usage, a user's quota buckets, change history and model calls, and
// the limits a quota change sets. Immutable values.

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

struct OpsAiServiceState {
    QString state;
    std::optional<QString> reason; // none while the service accepts work
    QDateTime checkedAt;
    bool configurationValid = false;
    bool consumerReady = false;
    bool providersReady = false;
    bool operatorEnabled = false;
    std::optional<QString> providerBlockCode;

    friend bool operator==(const OpsAiServiceState &, const OpsAiServiceState &) = default;
};

struct OpsAiLegacyQuotaRecords {
    qint64 total = 0;
    qint64 consumed = 0;
    qint64 released = 0;
    qint64 reserved = 0;

    friend bool operator==(const OpsAiLegacyQuotaRecords &, const OpsAiLegacyQuotaRecords &) = default;
};

struct OpsAiUsage {
    qint64 acceptedJobs = 0;
    qint64 readyJobs = 0;
    qint64 failedJobs = 0;
    qint64 canceledJobs = 0;
    qint64 otherJobs = 0;
    qint64 calls = 0;
    std::optional<qint64> inputTokens;
    std::optional<qint64> outputTokens;
    std::optional<qint64> totalTokens;
    qint64 unknownCalls = 0;
    OpsAiLegacyQuotaRecords legacyQuotaRecords;

    friend bool operator==(const OpsAiUsage &, const OpsAiUsage &) = default;
};

struct OpsAiOverview {
    OpsAiServiceState service;
    OpsAiUsage userUsage;
    OpsAiUsage systemUsage;
    std::optional<QDateTime> tokenCollectionStartedAt;
    QString legacyTokens; // "NOT_RECORDED" when no older token data exists

    friend bool operator==(const OpsAiOverview &, const OpsAiOverview &) = default;
};

// A user's personal quota policy; a none limit inherits the default.
struct OpsAiPolicy {
    qint64 revision = 0;
    std::optional<qint64> wholeStarterLimit;
    std::optional<qint64> wholeMonthlyLimit;
    std::optional<qint64> localDailyLimit;

    friend bool operator==(const OpsAiPolicy &, const OpsAiPolicy &) = default;
};

struct OpsAiUser {
    QString userId;
    QString displayName;
    std::optional<QString> email;
    OpsAiPolicy policy;
    OpsAiUsage usage;
    std::optional<QDateTime> lastUsedAt;

    friend bool operator==(const OpsAiUser &, const OpsAiUser &) = default;
};

// One quota bucket of the current period.
struct OpsAiBucket {
    qint64 limit = 0;
    qint64 consumed = 0;
    qint64 reserved = 0;
    qint64 remaining = 0;
    std::optional<QDateTime> resetsAt;

    friend bool operator==(const OpsAiBucket &, const OpsAiBucket &) = default;
};

struct OpsAiIsland {
    QString islandId;
    QString name;

    friend bool operator==(const OpsAiIsland &, const OpsAiIsland &) = default;
};

struct OpsAiGrantChange {
    std::optional<qint64> amount;
    std::optional<QString> islandId; // none: the account scope
    std::optional<OpsAiBucket> effectiveQuotaBefore;
    std::optional<OpsAiBucket> effectiveQuotaAfter;

    friend bool operator==(const OpsAiGrantChange &, const OpsAiGrantChange &) = default;
};

struct OpsAiChange {
    QString operationId;
    QString actorUserId;
    QString actorDisplayName;
    QString reason;
    QString kind;   // "LIMITS", "WHOLE_MONTHLY" or "LOCAL_DAILY"
    QString result; // "APPLIED" when applied
    QDateTime createdAt;
    std::optional<OpsAiPolicy> beforePolicy;
    std::optional<OpsAiPolicy> afterPolicy;
    std::optional<OpsAiGrantChange> grant;

    friend bool operator==(const OpsAiChange &, const OpsAiChange &) = default;
};

struct OpsAiUserDetail {
    OpsAiUser user;
    OpsAiBucket wholeStarter;
    OpsAiBucket wholeMonthly;
    std::optional<OpsAiBucket> localDaily; // when the read named an island
    QList<OpsAiIsland> islands;
    QList<OpsAiChange> changes;
    std::optional<QDateTime> tokenCollectionStartedAt;
    QString legacyTokens;

    friend bool operator==(const OpsAiUserDetail &, const OpsAiUserDetail &) = default;
};

struct OpsAiCall {
    QString purpose;
    QString model;
    QString status;
    QString outcome;
    std::optional<QString> jobId;
    std::optional<QString> islandId;
    std::optional<QString> mode; // none: a system call
    QDateTime startedAt;
    std::optional<qint64> totalTokens;

    friend bool operator==(const OpsAiCall &, const OpsAiCall &) = default;
};

template <typename T>
struct OpsAiPage {
    QList<T> items;
    std::optional<QString> nextCursor;
};

// The answer of a quota write; reading it only proves the answer well formed.
struct OpsAiWriteReceipt {};

// The three personal limits a limits change sets together; none inherits the default.
struct OpsAiQuotaLimits {
    std::optional<qint64> wholeStarterLimit;
    std::optional<qint64> wholeMonthlyLimit;
    std::optional<qint64> localDailyLimit;

    friend bool operator==(const OpsAiQuotaLimits &, const OpsAiQuotaLimits &) = default;
};

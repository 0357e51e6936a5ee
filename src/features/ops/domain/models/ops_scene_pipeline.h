#pragma once

// Where the service stands in moving island scene writes to the v2 scene-write contract: the
// rollout mode, baseline coverage, what still blocks the move, receipts and write-path events.

#include <QDateTime>

#include <optional>

// In this order: the mode banner picks its presentation by position.
enum class OpsScenePipelineMode { disabled, blocked, optional, required };

struct OpsScenePipelineIslands {
    qint64 total = 0;
    qint64 ready = 0;
    qint64 incomplete = 0;

    friend bool operator==(const OpsScenePipelineIslands &, const OpsScenePipelineIslands &) = default;
};

struct OpsScenePipelineBlockers {
    qint64 activeV1Patches = 0;
    qint64 unlinkedProposals = 0;

    friend bool operator==(const OpsScenePipelineBlockers &, const OpsScenePipelineBlockers &) = default;
};

struct OpsScenePipelineReceiptWindow {
    qint64 succeeded = 0;
    qint64 legacy = 0;

    friend bool operator==(const OpsScenePipelineReceiptWindow &, const OpsScenePipelineReceiptWindow &) = default;
};

struct OpsScenePipelineReceipts {
    OpsScenePipelineReceiptWindow last24Hours;
    OpsScenePipelineReceiptWindow last7Days;
    qint64 expired = 0;
    std::optional<QDateTime> latestSucceededAt;

    friend bool operator==(const OpsScenePipelineReceipts &, const OpsScenePipelineReceipts &) = default;
};

struct OpsScenePipelineEventWindow {
    qint64 replays = 0;
    qint64 versionConflicts = 0;
    qint64 idempotencyConflicts = 0;
    qint64 failures = 0;

    friend bool operator==(const OpsScenePipelineEventWindow &, const OpsScenePipelineEventWindow &) = default;
};

struct OpsScenePipelineEvents {
    OpsScenePipelineEventWindow last24Hours;
    OpsScenePipelineEventWindow last7Days;

    friend bool operator==(const OpsScenePipelineEvents &, const OpsScenePipelineEvents &) = default;
};

struct OpsScenePipelineOverview {
    OpsScenePipelineMode mode = OpsScenePipelineMode::disabled;
    OpsScenePipelineIslands islands;
    OpsScenePipelineBlockers blockers;
    OpsScenePipelineReceipts receipts;
    OpsScenePipelineEvents events;

    friend bool operator==(const OpsScenePipelineOverview &, const OpsScenePipelineOverview &) = default;
};

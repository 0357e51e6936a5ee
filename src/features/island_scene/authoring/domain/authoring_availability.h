#pragma once

#include "features/island_scene/authoring/domain/authoring_workflow_values.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <optional>

// Whether authoring is possible on an island now, and the service's evaluation of a candidate.

enum class AuthoringServiceState { ready, paused, unavailable };
enum class AuthoringAvailabilityBlock { servicePaused, serviceUnavailable, role, quota, running, candidateSlots };

struct AuthoringModeAvailability {
    bool allowed = false; // exactly when there is no block
    std::optional<AuthoringAvailabilityBlock> block;
};

struct AuthoringQuotaBucket {
    std::int64_t limit = 0;
    std::int64_t consumed = 0;
    std::int64_t reserved = 0;
    std::int64_t remaining = 0; // limit - consumed - reserved, within 0..limit
    AuthoringInstant periodStart;
    std::optional<AuthoringInstant> resetsAt;
    QString scope; // "ACCOUNT" or "ISLAND"
};

struct AuthoringAvailability {
    AuthoringServiceState state = AuthoringServiceState::ready;
    bool wholeIslandAllowed = false;
    bool localAllowed = false;
    AuthoringModeAvailability wholeIsland;
    AuthoringModeAvailability local;
    AuthoringQuotaBucket wholeStarter; // the account's
    AuthoringQuotaBucket wholeMonthly; // the account's
    AuthoringQuotaBucket localDaily;   // the island's
    bool running = false;
    // A whole-island reservation exists on the account; it blocks whole-island authoring.
    bool wholeAccountReserved = false;
    int pendingCandidates = 0; // 0..2
    int occupiedSlots = 0;     // 0..2, at least pendingCandidates

    // The service is ready, the mode is permitted and has quota left, and the mode is allowed.
    [[nodiscard]] bool allows(AuthoringMode mode) const;
};

enum class AuthoringQualityViewState { legacy, pending, noResult, result, rejected };
enum class AuthoringQualityVerdict { unknown, fail };

struct AuthoringQualityIssue {
    QString category;
    AuthoringQualityVerdict verdict = AuthoringQualityVerdict::unknown;
    // A failing issue's code, target and box (two opposite corners, each 0..1000).
    std::optional<QString> code;
    std::optional<QString> targetKind;
    std::optional<QString> targetRef;
    std::optional<std::array<int, 4>> box;
};

struct AuthoringQualityView {
    QString jobId;
    AuthoringQualityViewState state = AuthoringQualityViewState::legacy;
    std::optional<QString> rejectionCode;
    QStringList hardGateFailures;
    QList<AuthoringQualityIssue> issues; // at most 15
};

// Why a generation cannot start now, as the continuity controller derives it.
enum class AuthoringGenerationBlock {
    unavailable,
    checkingAvailability,
    availabilityFailed,
    availabilityStale,
    checkingTasks,
    tasksFailed,
    paused,
    serviceUnavailable,
    role,
    quota,
    pendingOperation,
    taskSlot,
    localScope,
};

// The availability document; its blocks must be the ones derived from the rest of it.
[[nodiscard]] AuthoringAvailability decodeAuthoringAvailability(const Json &value);
// The quality view of one job.
[[nodiscard]] AuthoringQualityView decodeAuthoringQualityView(const Json &value);

// The text shown under the generation controls for a block; none without one.
[[nodiscard]] std::optional<QString> authoringAvailabilityNotice(std::optional<AuthoringGenerationBlock> block,
                                                                 AuthoringMode mode);

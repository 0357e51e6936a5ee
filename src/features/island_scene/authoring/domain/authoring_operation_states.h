#pragma once

#include <QString>

#include <cstdint>
#include <optional>

// What the continuity controller reports of its write operations: the create of a job, the apply
// of a candidate and a decision (cancel or discard) on a job. Immutable values.

enum class AuthoringReadStatus { idle, loading, ready, failed };

// How a failure of a read or an operation is shown; the status view picks the words.
enum class AuthoringContinuityFailure { offline, forbidden, invalidData, unavailable, unsupportedCandidate };

// idle only in the state reported when there is no create operation.
enum class AuthoringCreateStatus { idle, sending, accepted, unknown, canceling, canceled, cancelUnknown, retained };

struct AuthoringCreateState {
    AuthoringCreateStatus status = AuthoringCreateStatus::idle;
    std::optional<QString> operationId; // the client request id
    std::optional<QString> jobId;
    // Unknown and the request still held: the same request may be sent again.
    bool retryAvailable = false;

    // Sending, unknown, canceling or cancel-unknown.
    [[nodiscard]] bool unresolved() const
    {
        return status == AuthoringCreateStatus::sending || status == AuthoringCreateStatus::unknown ||
               status == AuthoringCreateStatus::canceling || status == AuthoringCreateStatus::cancelUnknown;
    }
    friend bool operator==(const AuthoringCreateState &, const AuthoringCreateState &) = default;
};

// idle only in the state reported when there is no apply operation. failed: the service refused
// the apply for good, or it is known never to have arrived; nothing is pending any more and only
// an explicit retry sends it again, under the same key.
enum class AuthoringApplyStatus { idle, sending, confirmed, unknown, appliedElsewhere, failed };
// The island scene after a confirmed apply.
enum class AuthoringRefreshStatus { needed, refreshing, current, failed };

struct AuthoringApplyState {
    AuthoringApplyStatus status = AuthoringApplyStatus::idle;
    std::optional<QString> jobId;
    std::optional<QString> operationId; // the idempotency key
    std::optional<QString> versionId;
    std::optional<std::int64_t> appliedSceneVersion;
    bool retryAvailable = false;
    AuthoringRefreshStatus refreshStatus = AuthoringRefreshStatus::needed;

    // Sending or unknown: the outcome is not established.
    [[nodiscard]] bool pending() const
    {
        return status == AuthoringApplyStatus::sending || status == AuthoringApplyStatus::unknown;
    }
    friend bool operator==(const AuthoringApplyState &, const AuthoringApplyState &) = default;
};

enum class AuthoringDecisionIntent { cancel, discard };
enum class AuthoringDecisionStatus { idle, sending, confirmed, unknown, checking };

struct AuthoringDecisionState {
    AuthoringDecisionStatus status = AuthoringDecisionStatus::idle;
    std::optional<AuthoringDecisionIntent> intent;
    std::optional<QString> jobId;
    std::optional<std::int64_t> revision; // the job revision the decision was taken on

    // Sending, unknown or checking: no other decision, job or save may start.
    [[nodiscard]] bool inFlight() const
    {
        return status == AuthoringDecisionStatus::sending || status == AuthoringDecisionStatus::unknown ||
               status == AuthoringDecisionStatus::checking;
    }
    friend bool operator==(const AuthoringDecisionState &, const AuthoringDecisionState &) = default;
};

/*
 * Turns parsed JSON about authoring jobs into typed values and rejects a document as soon as its
 * fields contradict each other. The usual path is that authoringRecord checks the key set, then
 * the fields are read, then rules across fields are applied. summaryFields is the shared core: it
 * serves plain summaries and details directly, and the jobs inside recoveries and request
 * cancellations through decodeAuthoringSummary. Execution status and decision are decoded early in
 * it, because the rules for times, quota, actions, reason and progress depend on them.
 */
#include "features/island_scene/authoring/domain/authoring_job_decoders.h"

#include "features/island_scene_model/domain/scene_world/scene_world_authoring_candidate.h"
#include "shared/json/json.h"
#include "shared/text/whole_text_pattern.h"


#include <algorithm>
#include <array>
#include <utility>

namespace {

using namespace std::chrono_literals;

// Both a job summary and an accepted receipt must show exactly this distance between acceptedAt
// and deadlineAt, so a job accepted at 12:00:00 has the deadline 12:05:00.
constexpr auto deadlineSpan = 300s;
constexpr auto readyCandidateLife = std::chrono::days(7);
constexpr auto draftCandidateLife = std::chrono::days(1);
constexpr auto requestKeptAfterFinish = std::chrono::days(1);
constexpr auto applyReceiptLife = std::chrono::days(30);
// Compared for equality with maxRounds and also used as the upper limit of startedRounds, so a
// document announcing any other maximum is rejected.
constexpr int maximumRounds = 5;

// authoringWireValue gets just the enum type and this array, so a string's position is what ties
// it to an enumerator. Keep the order equal to the enum's declaration here and in the other arrays
// passed to it.
constexpr std::array<std::string_view, 7> statusWires = {"QUEUED", "RUNNING", "READY", "DRAFT",
                                                       "FAILED", "CANCELED", "DEADLINE_EXCEEDED"};
constexpr std::array<std::string_view, 5> decisionWires = {"NONE", "PENDING", "APPLIED", "DISCARDED", "EXPIRED"};
constexpr std::array<std::string_view, 3> quotaWires = {"RESERVED", "RELEASED", "CONSUMED"};
constexpr std::array<std::string_view, 5> phaseWires = {"AUTHORING", "COMPILING", "RENDERING", "EVALUATING",
                                                      "REPAIRING"};
constexpr std::array<std::string_view, 3> qualityDecisionWires = {"PASS", "REVISE", "STRUCTURAL_FAILURE"};

constexpr std::array<std::string_view, 3> actionWires = {"CANCEL", "APPLY", "DISCARD"};

// Used for a membership check alone; the matched index is dropped and the string itself becomes
// the reason.
constexpr std::array<std::string_view, 13> failureReasons = {
    "PERMISSION_REVOKED",           "AUTHORING_PROVIDER_UNAVAILABLE", "AUTHORING_PROVIDER_TIMEOUT",
    "AUTHORING_PROTOCOL_INVALID",   "CANDIDATE_INVALID",              "PREVIEW_WORKER_UNAVAILABLE",
    "PREVIEW_WORKER_TIMEOUT",       "PREVIEW_WORKER_RESPONSE_INVALID", "VISUAL_PROVIDER_UNAVAILABLE",
    "VISUAL_PROVIDER_TIMEOUT",      "VISUAL_PROVIDER_RESPONSE_INVALID", "VISUAL_EVIDENCE_INVALID",
    "INTERNAL_FAILURE"};

// Limits what hardGateFailures may contain and is also handed out by authoringHardGateCodes.
constexpr std::array<std::string_view, 16> hardGateCodes = {
    "REFERENCE_LAND_FIDELITY", "REFERENCE_FRAMING",        "REFERENCE_LANDMARKS",       "CREATIVE_FRAMING",
    "OBJECT_VISIBILITY",       "BUSINESS_OBJECT_COVERAGE", "ROUTE_CONNECTIVITY",        "SCENERY_SEMANTICS",
    "CREATIVE_NOVELTY",        "SURFACE_TOPOLOGY",         "MATERIAL_SEMANTICS",        "ENVIRONMENT_ID_INVARIANCE",
    "ENVIRONMENT_READABILITY", "WORKER_ISOLATION",         "EVIDENCE_PROVENANCE",       "REFERENCE_IMAGE_QUALITY"};

// Gives a pointer into the document, not a copy, so it is valid only while the document lives.
// Null means the key is absent; a key holding JSON null still yields a pointer, and the caller's
// decoder then judges that null.
const Json *find(const Json &object, std::string_view key)
{
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

std::optional<AuthoringInstant> optionalTime(const Json &object, std::string_view key)
{
    const Json *value = find(object, key);
    return value ? std::optional(authoringTime(*value)) : std::nullopt;
}

// An instant that is not set passes, and so does one equal to the limit.
bool notAfter(const std::optional<AuthoringInstant> &instant, AuthoringInstant limit)
{
    return !instant || *instant <= limit;
}

// The lists are initialized straight from braces at namespace scope, which gives their backing
// arrays static lifetime. An initializer_list copied from a temporary one would be left dangling.
const std::initializer_list<std::string_view> summaryKeys = {
    "schemaVersion", "jobId", "executionStatus", "decision", "revision", "mode", "expectedSceneVersion",
    "expectedPlanRevision", "acceptedAt", "deadlineAt", "quotaOutcome", "actions", "reason", "progress"};
const std::initializer_list<std::string_view> summaryOptionalKeys = {"scope", "executionFinishedAt",
                                                                          "candidateExpiresAt", "decidedAt"};
// Holds the summary's required keys plus serverTime. summaryFields reads both kinds of document,
// so a new required summary field has to be added here and in summaryKeys.
const std::initializer_list<std::string_view> detailRequiredKeys = {
    "schemaVersion", "jobId", "executionStatus", "decision", "revision", "mode", "expectedSceneVersion",
    "expectedPlanRevision", "acceptedAt", "deadlineAt", "quotaOutcome", "actions", "reason", "progress",
    "serverTime"};
const std::initializer_list<std::string_view> detailOptionalKeys = {
    "scope", "executionFinishedAt", "candidateExpiresAt", "decidedAt", "acceptedPrompt", "clientRequestId",
    "candidate", "previewToken", "diagnostics"};

// Needs the already decoded status, because a queued job is held to stricter values than the
// others.
AuthoringProgress progressOf(const Json &value, AuthoringExecutionStatus status)
{
    const Json &progress = authoringRecord(value, {"startedRounds", "maxRounds"}, {"phase"});
    requireDurableAuthoringData(authoringInteger(progress["maxRounds"]) == maximumRounds);
    AuthoringProgress result;
    // The limit of 5 is applied before the cast, so narrowing to int cannot lose a large value.
    result.startedRounds = static_cast<int>(authoringInteger(progress["startedRounds"], maximumRounds));
    if (const Json *current = find(progress, "phase")) {
        result.phase = authoringWireValue<AuthoringPhase>(*current, phaseWires);
    }
    // A queued job has not begun any round, so a count of 1 or a phase such as "COMPILING"
    // contradicts its status.
    if (status == AuthoringExecutionStatus::queued) {
        requireDurableAuthoringData(result.startedRounds == 0 && !result.phase);
    }
    return result;
}

// Ties the reason to the status: null for queued, running and ready, otherwise a string from the
// set that belongs to that status. The key itself is required in each case.
std::optional<QString> reasonOf(const Json &value, AuthoringExecutionStatus status)
{
    using S = AuthoringExecutionStatus;
    if (status == S::queued || status == S::running || status == S::ready) {
        requireDurableAuthoringData(value.is_null());
        return std::nullopt;
    }
    // Must come before get_ref, which throws the JSON library's own type error when the value is
    // not a string.
    requireDurableAuthoringData(value.is_string());
    const std::string &reason = value.get_ref<const std::string &>();
    switch (status) {
    case S::failed:
        (void)authoringWireIndex(value, failureReasons);
        break;
    case S::draft:
        requireDurableAuthoringData(reason == "VISUAL_QUALITY_NOT_MET");
        break;
    case S::canceled:
        requireDurableAuthoringData(reason == "JOB_CANCELED");
        break;
    // With queued, running and ready returned above and three statuses handled by cases, the one
    // left here is deadlineExceeded. A newly added status would also land here and be held to this
    // reason.
    default:
        requireDurableAuthoringData(reason == "JOB_DEADLINE_EXCEEDED");
        break;
    }
    return QString::fromStdString(reason);
}

// First works out which actions the job's state permits, then requires the listed ones to be a
// subset. The service may offer fewer: a ready job with a pending decision may list just
// "DISCARD", or nothing, but "CANCEL" fails. The summary must already hold its status and
// decision.
AuthoringActionSet actionsOf(const Json &value, const AuthoringSummary &summary)
{
    using S = AuthoringExecutionStatus;
    AuthoringActionSet offer;
    if (summary.isActive()) {
        offer.insert(AuthoringAction::cancel);
    } else if (summary.decision == AuthoringDecision::pending && summary.executionStatus == S::ready) {
        offer.insert(AuthoringAction::apply);
        offer.insert(AuthoringAction::discard);
    } else if (summary.decision == AuthoringDecision::pending && summary.executionStatus == S::draft) {
        offer.insert(AuthoringAction::discard);
    }
    AuthoringActionSet actions;
    // The limit 2 fits the largest possible offer, apply together with discard.
    for (const QString &wire : authoringUniqueStrings(value, actionWires, 2)) {
        // The string is wrapped in Json again because authoringWireValue decodes from a JSON
        // value.
        const auto action = authoringWireValue<AuthoringAction>(Json(wire.toStdString()), actionWires);
        requireDurableAuthoringData(offer.contains(action));
        actions.insert(action);
    }
    return actions;
}

// The summary fields of `object`, whose keys `authoringRecord` has already checked.
AuthoringSummary summaryFields(const Json &object)
{
    using S = AuthoringExecutionStatus;
    // Steps below build on earlier ones: optionals are dereferenced only after a check has
    // required them, and the helpers at the end read status and decision from the partly filled
    // summary. Reordering can break either.
    authoringSchema(object);
    AuthoringSummary summary;
    summary.jobId = authoringIdentifier(object["jobId"]);
    summary.executionStatus = authoringWireValue<AuthoringExecutionStatus>(object["executionStatus"], statusWires);
    summary.decision = authoringWireValue<AuthoringDecision>(object["decision"], decisionWires);
    summary.revision = authoringInteger(object["revision"]);
    summary.mode = decodeAuthoringMode(object["mode"]);
    // The scope is judged against the mode, so the mode has to be decoded first.
    summary.scope = decodeAuthoringScope(object, summary.mode);
    summary.expectedSceneVersion = authoringInteger(object["expectedSceneVersion"]);
    summary.expectedPlanRevision = authoringInteger(object["expectedPlanRevision"]);

    // Times.
    summary.acceptedAt = authoringTime(object["acceptedAt"]);
    summary.deadlineAt = authoringTime(object["deadlineAt"]);
    requireDurableAuthoringData(summary.deadlineAt - summary.acceptedAt == deadlineSpan);
    summary.executionFinishedAt = optionalTime(object, "executionFinishedAt");
    const bool active = summary.isActive();
    // An active job must not have a finish time, and any other job must have one no earlier than
    // its acceptance.
    if (active) {
        requireDurableAuthoringData(!summary.executionFinishedAt);
    } else {
        requireDurableAuthoringData(summary.executionFinishedAt && *summary.executionFinishedAt >= summary.acceptedAt);
        // The deadline splits the finished statuses: deadlineExceeded finishes at or after it, the
        // others at or before it. A finish exactly on the deadline is therefore valid for both.
        if (summary.executionStatus == S::deadlineExceeded) {
            requireDurableAuthoringData(*summary.executionFinishedAt >= summary.deadlineAt);
        } else {
            requireDurableAuthoringData(*summary.executionFinishedAt <= summary.deadlineAt);
        }
    }

    // The candidate and the decision on it.
    summary.candidateExpiresAt = optionalTime(object, "candidateExpiresAt");
    // A candidate's expiry is fully determined by the finish time and status. Finished on 1 March
    // at 10:00, a ready candidate expires on 8 March at 10:00 and a draft one on 2 March at 10:00;
    // even one second's difference is rejected. Without a candidate there can be neither a
    // decision nor an expiry.
    if (summary.hasCandidate()) {
        const auto life = summary.executionStatus == S::ready ? readyCandidateLife : draftCandidateLife;
        requireDurableAuthoringData(summary.decision != AuthoringDecision::none && summary.candidateExpiresAt &&
                *summary.candidateExpiresAt == *summary.executionFinishedAt + life);
    } else {
        requireDurableAuthoringData(summary.decision == AuthoringDecision::none && !summary.candidateExpiresAt);
    }
    summary.decidedAt = optionalTime(object, "decidedAt");
    // Any decision other than none got past the block above only with a candidate, so its expiry
    // and finish time are set and can be dereferenced here.
    switch (summary.decision) {
    case AuthoringDecision::none:
    case AuthoringDecision::pending:
        requireDurableAuthoringData(!summary.decidedAt);
        break;
    // The expiry instant belongs to the expired side: a decision dated exactly then must be
    // expired, while applied and discarded need a strictly earlier time.
    case AuthoringDecision::expired:
        requireDurableAuthoringData(summary.decidedAt && *summary.decidedAt >= *summary.executionFinishedAt &&
                *summary.decidedAt >= *summary.candidateExpiresAt);
        break;
    case AuthoringDecision::applied:
    case AuthoringDecision::discarded:
        requireDurableAuthoringData(summary.decidedAt && *summary.decidedAt >= *summary.executionFinishedAt &&
                *summary.decidedAt < *summary.candidateExpiresAt);
        break;
    }

    summary.quotaOutcome = authoringWireValue<AuthoringQuotaOutcome>(object["quotaOutcome"], quotaWires);
    // The quota follows from the execution status alone: reserved while active, consumed when
    // ready, released for the rest, drafts included. A later discard of a ready candidate does not
    // turn consumed into released.
    const AuthoringQuotaOutcome expectedQuota = active ? AuthoringQuotaOutcome::reserved
                                                : summary.executionStatus == S::ready ? AuthoringQuotaOutcome::consumed
                                                                                      : AuthoringQuotaOutcome::released;
    requireDurableAuthoringData(summary.quotaOutcome == expectedQuota);
    // These three come last because each is checked against the status, and the actions against
    // the decision too.
    summary.actions = actionsOf(object["actions"], summary);
    summary.reason = reasonOf(object["reason"], summary.executionStatus);
    summary.progress = progressOf(object["progress"], summary.executionStatus);
    return summary;
}

// Checks just the instants that record something that has happened. The deadline and the
// candidate's expiry are left out, since they may lie ahead of the server's clock.
bool notAfterServerTime(const AuthoringSummary &summary, AuthoringInstant serverTime)
{
    return summary.acceptedAt <= serverTime && notAfter(summary.executionFinishedAt, serverTime) &&
           notAfter(summary.decidedAt, serverTime);
}

AuthoringDiagnostics diagnosticsOf(const Json &value)
{
    // The attempts, elapsed time, score, confidence and severity are range-checked and then
    // dropped. What survives is the quality decision with its failed gates, and only if "quality"
    // is present. The elapsed limit of 300000 ms equals the 300 s of deadlineSpan.
    const Json &diagnostics = authoringRecord(value, {"executionAttempts", "elapsedMs"}, {"quality"});
    (void)authoringInteger(diagnostics["executionAttempts"], 2147483647);
    (void)authoringInteger(diagnostics["elapsedMs"], 300000);
    AuthoringDiagnostics result;
    if (const Json *quality = find(diagnostics, "quality")) {
        const Json &fields = authoringRecord(*quality, {"decision", "deterministicScore", "confidenceBasisPoints",
                                                        "highestSeverity", "hardGateFailures"});
        (void)authoringInteger(fields["deterministicScore"], 10000);
        (void)authoringInteger(fields["confidenceBasisPoints"], 10000);
        (void)authoringInteger(fields["highestSeverity"], 4);
        result.quality = AuthoringQuality{authoringWireValue<AuthoringQualityDecision>(fields["decision"], qualityDecisionWires),
                                          authoringUniqueStrings(fields["hardGateFailures"], hardGateCodes, 16)};
    }
    return result;
}

// The caller must have run authoringRecord on the receipt, because operator[] on a const Json does
// not handle a missing key.
AuthoringAcceptedReceipt acceptedFields(const Json &receipt)
{
    AuthoringAcceptedReceipt accepted;
    accepted.clientRequestId = authoringUuid(receipt["clientRequestId"]);
    accepted.jobId = authoringIdentifier(receipt["jobId"]);
    accepted.acceptedAt = authoringTime(receipt["acceptedAt"]);
    accepted.deadlineAt = authoringTime(receipt["deadlineAt"]);
    requireDurableAuthoringData(accepted.deadlineAt - accepted.acceptedAt == deadlineSpan);
    return accepted;
}

} // namespace

std::span<const std::string_view> authoringHardGateCodes()
{
    // The span points at an array with static storage, so callers may keep it.
    return hardGateCodes;
}

AuthoringSummary decodeAuthoringSummary(const Json &value)
{
    return summaryFields(authoringRecord(value, summaryKeys, summaryOptionalKeys));
}

AuthoringRecovery decodeAuthoringRecovery(const Json &value)
{
    // The two optional jobs and the candidate list are decoded one by one, then compared with the
    // server time and with each other.
    const Json &recovery =
        authoringRecord(value, {"schemaVersion", "serverTime", "pendingCandidates"}, {"runningJob", "latestOutcome"});
    authoringSchema(recovery);
    AuthoringRecovery result;
    result.serverTime = authoringTime(recovery["serverTime"]);
    const Json &candidates = recovery["pendingCandidates"];
    requireDurableAuthoringData(candidates.is_array() && candidates.size() <= 2);
    for (const Json &candidate : candidates) {
        AuthoringSummary summary = decodeAuthoringSummary(candidate);
        // Previewability is measured at the document's own serverTime, not the local clock, so
        // clock skew on this machine cannot reject a candidate.
        requireDurableAuthoringData(summary.canPreviewAt(result.serverTime));
        result.pendingCandidates.append(std::move(summary));
    }
    if (const Json *running = find(recovery, "runningJob")) {
        result.runningJob = decodeAuthoringSummary(*running);
        // A running job takes one of the two places: two pending candidates are accepted alone,
        // but with a running job at most one is.
        requireDurableAuthoringData(result.runningJob->isActive() && result.pendingCandidates.size() <= 1);
    }
    if (const Json *latest = find(recovery, "latestOutcome")) {
        result.latestOutcome = decodeAuthoringSummary(*latest);
        // A finished job whose decision is still pending does not qualify as the latest outcome.
        requireDurableAuthoringData(!result.latestOutcome->isActive() && result.latestOutcome->decision != AuthoringDecision::pending);
    }
    QStringList jobIds;
    // Runs after all parts are filled in, so a job listed in two roles is caught as a repeated id.
    for (const AuthoringSummary &summary : result.summaries()) {
        requireDurableAuthoringData(notAfterServerTime(summary, result.serverTime) && !jobIds.contains(summary.jobId));
        jobIds.append(summary.jobId);
    }
    return result;
}

AuthoringDetail decodeAuthoringDetail(const Json &value, bool metadataOnly)
{
    // Both key lists are checked here because summaryFields trusts its caller to have done so.
    const Json &detail = authoringRecord(value, detailRequiredKeys, detailOptionalKeys);
    AuthoringDetail result;
    result.summary = summaryFields(detail);
    const AuthoringSummary &summary = result.summary;
    result.serverTime = authoringTime(detail["serverTime"]);
    requireDurableAuthoringData(notAfterServerTime(summary, result.serverTime));

    const Json *prompt = find(detail, "acceptedPrompt");
    const Json *requestId = find(detail, "clientRequestId");
    const bool carriesRequest = prompt || requestId;
    if (carriesRequest) {
        // Prompt and request id come together or not at all. The id is validated but not kept in
        // the result.
        requireDurableAuthoringData(prompt && requestId);
        const QString acceptedPrompt = authoringText(*prompt, 1000, true);
        (void)authoringUuid(*requestId);
        if (!metadataOnly) {
            result.acceptedPrompt = acceptedPrompt;
        }
    }
    const bool previewable = summary.canPreviewAt(result.serverTime);
    // A job that is still active, or whose candidate can be previewed, must still show the request
    // behind it.
    if (previewable || summary.isActive()) {
        requireDurableAuthoringData(carriesRequest);
    }
    // A candidate can still be marked pending when it is no longer previewable at serverTime. The
    // request must then be gone and no action may be offered.
    if (summary.decision == AuthoringDecision::pending && !previewable) {
        requireDurableAuthoringData(!carriesRequest && summary.actions.isEmpty());
    }
    // After the finish, only a job without any decision may still carry its request, and for less
    // than one day. Finished on Monday at 10:00, it may show the prompt on Tuesday at 09:59 but
    // not at 10:00. An applied, discarded or expired job must not carry it.
    if (!summary.isActive() && summary.decision != AuthoringDecision::pending && carriesRequest) {
        requireDurableAuthoringData(summary.decision == AuthoringDecision::none &&
                result.serverTime < *summary.executionFinishedAt + requestKeptAfterFinish);
    }

    const Json *candidate = find(detail, "candidate");
    const Json *token = find(detail, "previewToken");
    // Candidate and token are tied to previewability: both required when it holds, both forbidden
    // when it does not.
    if (!previewable) {
        requireDurableAuthoringData(!candidate && !token);
    } else {
        // Being static, the pattern is built on first use and then shared by later calls.
        static const WholeTextPattern tokenPattern(u"[A-Za-z0-9_-]{32,128}");
        requireDurableAuthoringData(token && token->is_string() && candidate && candidate->is_object());
        const QString previewToken = QString::fromStdString(token->get_ref<const std::string &>());
        requireDurableAuthoringData(tokenPattern.matches(previewToken));
        if (!metadataOnly) {
            result.previewToken = previewToken;
        }
    }
    if (const Json *diagnostics = find(detail, "diagnostics")) {
        result.diagnostics = diagnosticsOf(*diagnostics);
    }
    // Last: the rest of the document is valid, so what the candidate decoder finds is about the
    // candidate alone.
    if (previewable && !metadataOnly) {
        result.candidate =
            std::make_shared<const SceneWorldAuthoringCandidate>(decodeSceneWorldAuthoringCandidate(*candidate));
    }
    return result;
}

AuthoringSummary decodeAuthoringCancellationSummary(const Json &value, const QString &jobId)
{
    // Decoding with metadataOnly means a candidate whose content this program cannot decode does
    // not make the cancellation's answer fail.
    AuthoringSummary summary = decodeAuthoringDetail(value, true).summary;
    requireDurableAuthoringData(summary.jobId == jobId);
    return summary;
}

AuthoringCreateReceipt decodeAuthoringCreateReceipt(const Json &value)
{
    // The status is looked at before the strict check because the two receipt forms have different
    // key sets. contains guards the lookup on a const value. Anything not clearly accepted, even a
    // non-object or an unknown status, goes to the second form and is rejected there.
    const bool accepted = value.is_object() && value.contains("receiptStatus") && value["receiptStatus"] == "ACCEPTED";
    if (accepted) {
        const Json &receipt = authoringRecord(
            value, {"schemaVersion", "receiptStatus", "clientRequestId", "jobId", "acceptedAt", "deadlineAt"});
        authoringSchema(receipt);
        return acceptedFields(receipt);
    }
    const Json &receipt = authoringRecord(value, {"schemaVersion", "receiptStatus", "clientRequestId", "canceledAt"});
    authoringSchema(receipt);
    requireDurableAuthoringData(receipt["receiptStatus"] == "CANCELED_BEFORE_ACCEPTANCE");
    // Only the request id is kept; the cancellation time merely has to be valid.
    AuthoringCanceledBeforeAcceptance canceled{authoringUuid(receipt["clientRequestId"])};
    (void)authoringTime(receipt["canceledAt"]);
    return canceled;
}

AuthoringRequestCancellation decodeAuthoringRequestCancellation(const Json &value)
{
    const Json &cancellation = authoringRecord(value, {"schemaVersion", "receipt"}, {"job"});
    authoringSchema(cancellation);
    AuthoringRequestCancellation result{decodeAuthoringCreateReceipt(cancellation["receipt"]), std::nullopt};
    const Json *job = find(cancellation, "job");
    // Points into result.receipt, so the receipt must not be replaced while accepted is in use. It
    // is null when the request was canceled before acceptance.
    const auto *accepted = std::get_if<AuthoringAcceptedReceipt>(&result.receipt);
    // A job must be present exactly when the receipt says it was accepted, which also makes the
    // dereference of job below valid.
    requireDurableAuthoringData(static_cast<bool>(job) == static_cast<bool>(accepted));
    if (accepted) {
        result.job = decodeAuthoringSummary(*job);
        // Receipt and summary describe the same acceptance, so id, acceptance time and deadline
        // have to match exactly.
        requireDurableAuthoringData(result.job->jobId == accepted->jobId && result.job->acceptedAt == accepted->acceptedAt &&
                result.job->deadlineAt == accepted->deadlineAt);
    }
    return result;
}

AuthoringApplyReceipt decodeAuthoringApplyReceipt(const Json &value)
{
    const Json &receipt = authoringRecord(
        value, {"schemaVersion", "receiptStatus", "jobId", "appliedAt", "receiptExpiresAt", "result"});
    authoringSchema(receipt);
    requireDurableAuthoringData(receipt["receiptStatus"] == "SUCCEEDED");
    const AuthoringInstant appliedAt = authoringTime(receipt["appliedAt"]);
    const AuthoringInstant expiresAt = authoringTime(receipt["receiptExpiresAt"]);
    // The receipt must last exactly 30 days from the apply. Both times serve this check and are
    // not returned.
    requireDurableAuthoringData(expiresAt - appliedAt == applyReceiptLife);
    return AuthoringApplyReceipt{authoringIdentifier(receipt["jobId"]), decodeAuthoringApplyResult(receipt["result"])};
}

AuthoringApplyResult decodeAuthoringApplyResult(const Json &value)
{
    // The plan revision must be a valid integer but is not passed on. This object has no
    // schemaVersion of its own; in a receipt the enclosing document carries it.
    const Json &result = authoringRecord(value, {"patchId", "versionId", "planRevision", "appliedSceneVersion"});
    AuthoringApplyResult applied;
    applied.patchId = authoringIdentifier(result["patchId"]);
    applied.versionId = authoringIdentifier(result["versionId"]);
    (void)authoringInteger(result["planRevision"]);
    applied.appliedSceneVersion = authoringInteger(result["appliedSceneVersion"]);
    return applied;
}

// The job documents of the authoring service, decoded from JSON text: a valid baseline of each,
// then one broken rule per row. Every refusal is the one format error; a candidate too large to
// preview is its own error.

#include "features/island_scene/authoring/domain/authoring_job_decoders.h"

#include "authoring_fixtures.h"
#include "features/island_scene/scene_world/scene_world_fixture.h"
#include "features/island_scene_model/domain/scene_world/scene_world_authoring_candidate.h"
#include "shared/errors/format_error.h"
#include "support/json_text.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

using authoring_test::edited;
using authoring_test::expectEdits;
using authoring_test::refusalOf;
using vantrel::test::parseJsonText;

// Checks the decoders that turn JSON documents about authoring jobs into typed values or refuse
// them. Three texts, a running, a ready and a failed job, serve as baselines: expectEdits starts
// each row afresh from a text, applies the row's edit and compares acceptance with the row's flag.
// The recovery, detail and cancellation documents embed these same texts, so changing a time, id
// or revision in a baseline shifts rows in several tests. Many rows sit one millisecond to either
// side of a limit computed from the baseline times.
const std::string kRunning = R"({"schemaVersion": 1, "jobId": "awj:run/1", "executionStatus": "RUNNING",
  "decision": "NONE", "revision": 2, "mode": "WHOLE_ISLAND", "expectedSceneVersion": 4, "expectedPlanRevision": 7,
  "acceptedAt": "2026-03-01T10:00:00.000Z", "deadlineAt": "2026-03-01T10:05:00.000Z", "quotaOutcome": "RESERVED",
  "actions": ["CANCEL"], "reason": null, "progress": {"startedRounds": 3, "maxRounds": 5, "phase": "RENDERING"}})";

const std::string kReady = R"({"schemaVersion": 1, "jobId": "awj_ready", "executionStatus": "READY",
  "decision": "PENDING", "revision": 3, "mode": "LOCAL", "scope": {"type": "RADIUS", "x": 10, "z": 12, "radius": 4},
  "expectedSceneVersion": 4, "expectedPlanRevision": 7, "acceptedAt": "2026-03-01T09:00:00.000Z",
  "deadlineAt": "2026-03-01T09:05:00.000Z", "executionFinishedAt": "2026-03-01T09:02:00.000Z",
  "candidateExpiresAt": "2026-03-08T09:02:00.000Z", "quotaOutcome": "CONSUMED", "actions": ["APPLY", "DISCARD"],
  "reason": null, "progress": {"startedRounds": 3, "maxRounds": 5}})";

// The finish lies one minute after acceptance and four minutes before the deadline, which leaves
// room for rows that move it past either end. The id differs from the other baselines because a
// recovery holds all three at once.
const std::string kFailed = R"({"schemaVersion": 1, "jobId": "awj_failed", "executionStatus": "FAILED",
  "decision": "NONE", "revision": 3, "mode": "WHOLE_ISLAND", "expectedSceneVersion": 3, "expectedPlanRevision": 6,
  "acceptedAt": "2026-03-01T08:00:00.000Z", "deadlineAt": "2026-03-01T08:05:00.000Z",
  "executionFinishedAt": "2026-03-01T08:01:00.000Z", "quotaOutcome": "RELEASED", "actions": [],
  "reason": "PREVIEW_WORKER_TIMEOUT", "progress": {"startedRounds": 2, "maxRounds": 5, "phase": "COMPILING"}})";

// The decoded value is thrown away because the rows ask whether decoding succeeds; the field
// values are checked in BaselinesDecode.
const auto summary = [](const Json &v) { (void)decodeAuthoringSummary(v); };

TEST(AuthoringSummaryDecoder, BaselinesDecode)
{
    const AuthoringSummary running = decodeAuthoringSummary(parseJsonText(kRunning));
    // The id holds a colon and a slash, so both characters must stay legal in job ids.
    EXPECT_EQ(running.jobId, QStringLiteral("awj:run/1"));
    EXPECT_TRUE(running.isActive());
    EXPECT_TRUE(running.actions.contains(AuthoringAction::cancel));
    EXPECT_EQ(running.progress.phase, AuthoringPhase::rendering);
    // The whole-island text has no scope key, and that absence decodes to an empty optional. A
    // scope key holding null is refused in a later test.
    EXPECT_FALSE(running.scope);

    const AuthoringSummary ready = decodeAuthoringSummary(parseJsonText(kReady));
    EXPECT_EQ(ready.executionStatus, AuthoringExecutionStatus::ready);
    ASSERT_TRUE(ready.scope && ready.scope->radius());
    EXPECT_EQ(ready.scope->radius()->radius(), 4.0);
    // The preview window excludes its end: with an expiry of 09:02:00.000 the candidate can be
    // previewed at 09:01:59.999 and no longer at 09:02:00.000 itself.
    EXPECT_TRUE(ready.canPreviewAt(*ready.candidateExpiresAt - std::chrono::milliseconds(1)));
    EXPECT_FALSE(ready.canPreviewAt(*ready.candidateExpiresAt));

    const AuthoringSummary failed = decodeAuthoringSummary(parseJsonText(kFailed));
    EXPECT_EQ(failed.reason, QStringLiteral("PREVIEW_WORKER_TIMEOUT"));
    EXPECT_TRUE(failed.actions.isEmpty());
}

TEST(AuthoringSummaryDecoder, TimesAndDeadline)
{
    // The deadline must lie exactly 300 s after acceptance: 10:00:00.000 gives 10:05:00.000, and
    // one millisecond either way is refused. Times must also be written with their milliseconds.
    // For a running job the finish key has to be absent, since null is refused just like a real
    // time.
    expectEdits(kRunning, summary,
                {{"deadline 299.999 s after", [](Json &v) { v["deadlineAt"] = "2026-03-01T10:04:59.999Z"; }, false},
                 {"deadline 300.001 s after", [](Json &v) { v["deadlineAt"] = "2026-03-01T10:05:00.001Z"; }, false},
                 {"an accepted time without fraction", [](Json &v) { v["acceptedAt"] = "2026-03-01T10:00:00Z"; }, false},
                 {"a running job with a finish", [](Json &v) { v["executionFinishedAt"] = "2026-03-01T10:01:00.000Z"; }, false},
                 {"a running job with a null finish", [](Json &v) { v["executionFinishedAt"] = nullptr; }, false}});
    // Builds the edit for a job stopped by its deadline. Status and reason change together because
    // a reason belongs to its status; leaving the failed job's reason would break a second rule
    // and blur the row. The inner lambda copies the pointer, which stays valid because the callers
    // pass string literals.
    const auto deadlineExceeded = [](const char *finish) {
        return [finish](Json &v) {
            v["executionStatus"] = "DEADLINE_EXCEEDED";
            v["reason"] = "JOB_DEADLINE_EXCEEDED";
            v["actions"] = Json::array();
            v["executionFinishedAt"] = finish;
        };
    };
    // With a deadline of 08:05:00.000, a deadline-exceeded job may finish at that instant but not
    // at 08:04:59.999, while a failed job may not finish at 08:05:00.001. The lower bound for a
    // failure is its acceptance at 08:00:00.000.
    expectEdits(kFailed, summary,
                {{"deadline exceeded at the deadline", deadlineExceeded("2026-03-01T08:05:00.000Z"), true},
                 {"deadline exceeded 1 ms before it", deadlineExceeded("2026-03-01T08:04:59.999Z"), false},
                 {"failed 1 ms after the deadline", [](Json &v) { v["executionFinishedAt"] = "2026-03-01T08:05:00.001Z"; }, false},
                 {"failed before acceptance", [](Json &v) { v["executionFinishedAt"] = "2026-03-01T07:59:59.999Z"; }, false},
                 {"failed without a finish", [](Json &v) { v.erase("executionFinishedAt"); }, false}});
}

TEST(AuthoringSummaryDecoder, StatusDecisionQuotaActionsAndReason)
{
    // The row with an empty edit is the control: it shows that the untouched text passes, so the
    // other refusals come from their edits. Queued rows replace the whole progress object because
    // the baseline's three rounds and phase are both illegal there. maxRounds 4 is refused
    // although three started rounds would fit, so the value is fixed and not just an upper bound.
    // Revisions stop at 9007199254740991, the last integer before doubles start to skip values.
    expectEdits(kRunning, summary,
                {{"running with quota released", [](Json &v) { v["quotaOutcome"] = "RELEASED"; }, false},
                 {"running with a decision", [](Json &v) { v["decision"] = "PENDING"; }, false},
                 {"running with startedRounds 3 and a phase", [](Json &) {}, true},
                 {"queued with startedRounds 1",
                  [](Json &v) { v["executionStatus"] = "QUEUED"; v["progress"] = parseJsonText(R"({"startedRounds": 1, "maxRounds": 5})"); }, false},
                 {"queued with a phase",
                  [](Json &v) { v["executionStatus"] = "QUEUED"; v["progress"] = parseJsonText(R"({"startedRounds": 0, "maxRounds": 5, "phase": "AUTHORING"})"); }, false},
                 {"queued at rest", [](Json &v) { v["executionStatus"] = "QUEUED"; v["progress"] = parseJsonText(R"({"startedRounds": 0, "maxRounds": 5})"); }, true},
                 {"six rounds", [](Json &v) { v["progress"]["startedRounds"] = 6; }, false},
                 {"max rounds 4", [](Json &v) { v["progress"]["maxRounds"] = 4; }, false},
                 {"an unknown phase", [](Json &v) { v["progress"]["phase"] = "DREAMING"; }, false},
                 {"running offering apply", [](Json &v) { v["actions"] = parseJsonText(R"(["APPLY"])"); }, false},
                 {"running with a reason", [](Json &v) { v["reason"] = "JOB_CANCELED"; }, false},
                 {"an unknown status", [](Json &v) { v["executionStatus"] = "PAUSED"; }, false},
                 {"revision above 2^53 - 1", [](Json &v) { v["revision"] = 9007199254740992ULL; }, false},
                 {"revision at 2^53 - 1", [](Json &v) { v["revision"] = 9007199254740991ULL; }, true},
                 {"a whole-island summary with a null scope", [](Json &v) { v["scope"] = nullptr; }, false},
                 {"an unexpected key", [](Json &v) { v["note"] = "x"; }, false},
                 {"schema 2", [](Json &v) { v["schemaVersion"] = 2; }, false}});
    // The actions of a ready job are a subset without repeats: APPLY alone or an empty list
    // passes, APPLY twice does not. A pending decision must come without a decision time, and a
    // local job must name its scope.
    expectEdits(kReady, summary,
                {{"offering apply alone", [](Json &v) { v["actions"] = parseJsonText(R"(["APPLY"])"); }, true},
                 {"offering nothing", [](Json &v) { v["actions"] = Json::array(); }, true},
                 {"offering apply twice", [](Json &v) { v["actions"] = parseJsonText(R"(["APPLY", "APPLY"])"); }, false},
                 {"expiring 7 days and 1 ms after", [](Json &v) { v["candidateExpiresAt"] = "2026-03-08T09:02:00.001Z"; }, false},
                 {"with the draft reason", [](Json &v) { v["reason"] = "VISUAL_QUALITY_NOT_MET"; }, false},
                 {"with quota released", [](Json &v) { v["quotaOutcome"] = "RELEASED"; }, false},
                 {"with decision none", [](Json &v) { v["decision"] = "NONE"; }, false},
                 {"a local summary without a scope", [](Json &v) { v.erase("scope"); }, false},
                 {"a pending decision with a decision time", [](Json &v) { v["decidedAt"] = "2026-03-02T09:00:00.000Z"; }, false},
                 {"a draft offering apply",
                  [](Json &v) {
                      // A draft differs from a ready job in reason, quota outcome and expiry as
                      // well as in status, so all of them are changed here. What is left to refuse
                      // is APPLY: the next row has the same edits with DISCARD and passes.
                      v["executionStatus"] = "DRAFT"; v["reason"] = "VISUAL_QUALITY_NOT_MET"; v["quotaOutcome"] = "RELEASED";
                      v["candidateExpiresAt"] = "2026-03-02T09:02:00.000Z"; v["actions"] = parseJsonText(R"(["APPLY"])");
                  }, false},
                 {"a draft offering discard",
                  [](Json &v) {
                      v["executionStatus"] = "DRAFT"; v["reason"] = "VISUAL_QUALITY_NOT_MET"; v["quotaOutcome"] = "RELEASED";
                      // The expiry is one day after the finish at 1 March 09:02. The baseline's
                      // seven days would be too long for a draft.
                      v["candidateExpiresAt"] = "2026-03-02T09:02:00.000Z"; v["actions"] = parseJsonText(R"(["DISCARD"])");
                  }, true},
                 {"a draft expiring after 7 days",
                  [](Json &v) {
                      // The expiry is left at the baseline's seven days, and that is what gets
                      // refused. The actions are emptied because the baseline offers APPLY, which
                      // a draft may not do and which would hide the rule under test.
                      v["executionStatus"] = "DRAFT"; v["reason"] = "VISUAL_QUALITY_NOT_MET"; v["quotaOutcome"] = "RELEASED";
                      v["actions"] = Json::array();
                  }, false}});
    // Builds the edit for a candidate that has been decided on. The three pointers are captured by
    // value and refer to string literals, so the returned lambda can outlive this call. The
    // actions come as JSON text and are parsed when the edit runs.
    const auto decided = [](const char *decision, const char *at, const char *actions) {
        return [=](Json &v) {
            v["decision"] = decision;
            v["decidedAt"] = at;
            v["revision"] = 4;
            v["actions"] = parseJsonText(actions);
        };
    };
    // The expiry at 8 March 09:02:00.000 divides the decisions: APPLIED must come before it,
    // EXPIRED is accepted at that instant and refused one millisecond earlier. A decision also
    // cannot precede the finish at 09:02 on 1 March, and a decided job offers no more actions. The
    // last row leaves decidedAt out to show that a decision needs its time.
    expectEdits(kReady, summary,
                {{"applied at the expiry", decided("APPLIED", "2026-03-08T09:02:00.000Z", "[]"), false},
                 {"expired at the expiry", decided("EXPIRED", "2026-03-08T09:02:00.000Z", "[]"), true},
                 {"expired before the expiry", decided("EXPIRED", "2026-03-08T09:01:59.999Z", "[]"), false},
                 {"applied before the expiry", decided("APPLIED", "2026-03-01T09:03:00.000Z", "[]"), true},
                 {"applied before the finish", decided("APPLIED", "2026-03-01T09:01:00.000Z", "[]"), false},
                 {"applied and offering discard", decided("APPLIED", "2026-03-01T09:03:00.000Z", R"(["DISCARD"])"), false},
                 {"discarded without a time", [](Json &v) { v["decision"] = "DISCARDED"; v["actions"] = Json::array(); }, false}});
    // Reason and status are checked as a pair: JOB_CANCELED is refused on a failed job and
    // accepted on a cancelled one, which otherwise keeps the failed job's finish and released
    // quota. A failed job must have a reason, while the running and ready baselines carry null.
    expectEdits(kFailed, summary,
                {{"failed with the cancel reason", [](Json &v) { v["reason"] = "JOB_CANCELED"; }, false},
                 {"failed with a null reason", [](Json &v) { v["reason"] = nullptr; }, false},
                 {"failed internally", [](Json &v) { v["reason"] = "INTERNAL_FAILURE"; }, true},
                 {"cancelled", [](Json &v) { v["executionStatus"] = "CANCELED"; v["reason"] = "JOB_CANCELED"; }, true},
                 {"failed with a candidate expiry", [](Json &v) { v["candidateExpiresAt"] = "2026-03-08T08:01:00.000Z"; }, false},
                 {"failed with quota consumed", [](Json &v) { v["quotaOutcome"] = "CONSUMED"; }, false},
                 {"failed offering cancel", [](Json &v) { v["actions"] = parseJsonText(R"(["CANCEL"])"); }, false}});
}

// A recovery of one running job, one pending candidate and a failed latest outcome.
std::string recoveryText()
{
    // The server time of 10:01 falls after the running job's acceptance at 10:00 and before the
    // candidate's expiry, so the three embedded summaries agree with it.
    return R"({"schemaVersion": 1, "serverTime": "2026-03-01T10:01:00.000Z", "pendingCandidates": [)" + kReady +
           R"(], "runningJob": )" + kRunning + R"(, "latestOutcome": )" + kFailed + "}";
}

TEST(AuthoringRecoveryDecoder, OrdersItsSummariesAndRefusesInconsistentOnes)
{
    const AuthoringRecovery recovery = decodeAuthoringRecovery(parseJsonText(recoveryText()));
    // The summaries come out as running job, pending candidates, latest outcome, although the text
    // lists the candidates first. The three index checks below rely on this order.
    const QList<AuthoringSummary> all = recovery.summaries();
    ASSERT_EQ(all.size(), 3);
    EXPECT_EQ(all[0].jobId, QStringLiteral("awj:run/1"));
    EXPECT_EQ(all[1].jobId, QStringLiteral("awj_ready"));
    EXPECT_EQ(all[2].jobId, QStringLiteral("awj_failed"));

    // The rows copy this parsed document before editing it, so a change made for one row does not
    // leak into the next.
    const Json ready = parseJsonText(kReady);
    const auto recovery_ = [](const Json &v) { (void)decodeAuthoringRecovery(v); };
    // The running job and the candidates share two places: one of each passes, two candidates pass
    // without a running job, two with one do not. The row that moves the server time to the
    // candidate's expiry first drops the running job, leaving the candidate to be judged. The row
    // that puts the failed job in the running place drops the latest outcome, which would
    // otherwise hold the same job twice.
    expectEdits(recoveryText(), recovery_,
                {{"nothing at all", [](Json &v) { v.erase("runningJob"); v.erase("latestOutcome"); v["pendingCandidates"] = Json::array(); }, true},
                 {"two candidates and a running job",
                  [&](Json &v) { Json other = ready; other["jobId"] = "awj_other"; v["pendingCandidates"].push_back(other); }, false},
                 {"two candidates without a running job",
                  [&](Json &v) { Json other = ready; other["jobId"] = "awj_other"; v["pendingCandidates"].push_back(other); v.erase("runningJob"); }, true},
                 {"three candidates",
                  [&](Json &v) {
                      // Without a running job, the baseline candidate and the two added here make
                      // three. The ids differ, so the refusal is due to the count and not to a
                      // duplicate.
                      v.erase("runningJob");
                      for (const char *id : {"awj_a", "awj_b"}) { Json other = ready; other["jobId"] = id; v["pendingCandidates"].push_back(other); }
                  }, false},
                 {"a latest outcome still pending", [&](Json &v) { Json other = ready; other["jobId"] = "awj_other"; v["latestOutcome"] = other; }, false},
                 {"one job as candidate and latest outcome",
                  [&](Json &v) {
                      // The edit makes a proper discarded summary but keeps the id awj_ready,
                      // which is still listed among the candidates. One job may not stand in two
                      // places of a recovery.
                      Json discarded = ready; discarded["decision"] = "DISCARDED"; discarded["decidedAt"] = "2026-03-01T09:03:00.000Z";
                      discarded["revision"] = 4; discarded["actions"] = Json::array(); v["latestOutcome"] = discarded;
                  }, false},
                 {"a discarded job of its own as latest outcome",
                  [&](Json &v) {
                      // The same discarded summary passes once it has an id of its own, which
                      // shows that the row above fails on the shared id.
                      Json discarded = ready; discarded["jobId"] = "awj_discarded"; discarded["decision"] = "DISCARDED";
                      discarded["decidedAt"] = "2026-03-01T09:03:00.000Z"; discarded["revision"] = 4;
                      discarded["actions"] = Json::array(); v["latestOutcome"] = discarded;
                  }, true},
                 {"a running job accepted 1 ms after the server time", [](Json &v) { v["serverTime"] = "2026-03-01T09:59:59.999Z"; }, false},
                 {"a candidate that expired by the server time",
                  [](Json &v) { v.erase("runningJob"); v["serverTime"] = "2026-03-08T09:02:00.000Z"; }, false},
                 {"a running job that is not active", [](Json &v) { v["runningJob"] = parseJsonText(kFailed); v.erase("latestOutcome"); }, false},
                 {"an unexpected key", [](Json &v) { v["cursor"] = 1; }, false}});
}

// Builds a detail document from a summary text. The two flags are independent of the summary's
// status on purpose of the rows: callers can combine a request or a candidate with a job that must
// not carry it, and check that the decoder refuses.
std::string detailText(const std::string &summaryText, const std::string &serverTime, bool withRequest,
                       bool withCandidate)
{
    Json detail = parseJsonText(summaryText);
    detail["serverTime"] = serverTime;
    if (withRequest) {
        // The prompt holds a real line feed and non-ASCII text, both of which must survive the
        // dump and the parse. A form feed is refused in a later row.
        detail["acceptedPrompt"] = "把广场改成夜市，\n灯笼沿着码头";
        detail["clientRequestId"] = "6F9619FF-8B86-4D11-B42D-00C04FC964FF";
    }
    if (withCandidate) {
        // Candidate and token are added together. The token has 36 characters including an
        // underscore and a hyphen; the rows below refuse 31 units and a point, and accept 128
        // units.
        detail["candidate"] = sceneWorldCandidate("projection_full");
        detail["previewToken"] = "tok_0123456789-abcdefghijklmnopqrstu";
    }
    // The diagnostics go into each detail, whatever its job. The elapsed 120000 ms match the ready
    // job's two minutes but not the failed job's one minute, and both documents decode, so the
    // decoder does not compare elapsedMs with the summary's times.
    detail["diagnostics"] = parseJsonText(R"({"executionAttempts": 1, "elapsedMs": 120000, "quality": {"decision": "PASS",
        "deterministicScore": 8600, "confidenceBasisPoints": 9100, "highestSeverity": 0, "hardGateFailures": []}})");
    return dumpJson(detail);
}

TEST(AuthoringDetailDecoder, CarriesTheCandidateWhileItCanBePreviewed)
{
    // At 09:03 the job has been finished for a minute and its candidate is far from expiring, so
    // request, candidate and token may all be present.
    const std::string previewable = detailText(kReady, "2026-03-01T09:03:00.000Z", true, true);
    const AuthoringDetail detail = decodeAuthoringDetail(parseJsonText(previewable));
    ASSERT_TRUE(detail.candidate);
    // This 42 is the revision inside the candidate's projection, unrelated to the 7 the summary
    // expects.
    EXPECT_EQ(detail.candidate->projection->planRevision(), 42);
    EXPECT_EQ(detail.previewToken, QStringLiteral("tok_0123456789-abcdefghijklmnopqrstu"));
    EXPECT_EQ(detail.acceptedPrompt, QStringLiteral("把广场改成夜市，\n灯笼沿着码头"));
    ASSERT_TRUE(detail.diagnostics && detail.diagnostics->quality);
    EXPECT_EQ(detail.diagnostics->quality->decision, AuthoringQualityDecision::pass);

    // With the second argument true the decoder reads metadata: the candidate, the token and the
    // prompt are in the document but are not handed out.
    const AuthoringDetail metadata = decodeAuthoringDetail(parseJsonText(previewable), true);
    EXPECT_FALSE(metadata.candidate);
    EXPECT_FALSE(metadata.previewToken);
    EXPECT_FALSE(metadata.acceptedPrompt);
    EXPECT_EQ(metadata.summary.jobId, detail.summary.jobId);

    // A candidate object the full decoder refuses passes the metadata decoder.
    const Json brokenCandidate = edited(previewable, [](Json &v) { v["candidate"]["projection"]["seed"] = ""; });
    // An empty text from refusalOf means that nothing was refused. The empty seed spoils the
    // candidate for the full decoder alone; the metadata decoder and the cancellation decoder do
    // not look that deep.
    EXPECT_EQ(refusalOf([&] { (void)decodeAuthoringDetail(brokenCandidate, true); }), "");
    EXPECT_EQ(refusalOf([&] { (void)decodeAuthoringDetail(brokenCandidate); }), invalidAuthoringCandidateMessage);
    EXPECT_EQ(refusalOf([&] { (void)decodeAuthoringCancellationSummary(brokenCandidate, QStringLiteral("awj_ready")); }), "");
    // The cancellation decoder also takes the id of the job that was asked about. A document of
    // another job is refused with the durable-data message, not the candidate one.
    EXPECT_EQ(refusalOf([&] { (void)decodeAuthoringCancellationSummary(brokenCandidate, QStringLiteral("awj_other")); }),
              invalidDurableAuthoringDataMessage);

    // One placement past the preview limit: unsupported, not corrupt.
    const Json large = edited(previewable, [](Json &v) {
        // The loop runs while there are at most 256 placements and so stops at 257, one past the
        // limit. The fixture must hold at least one placement, because its first is the one
        // repeated.
        Json &placements = v["candidate"]["projection"]["placements"];
        while (placements.size() <= 256) {
            placements.push_back(placements[0]);
        }
    });
    // The error type is checked here, not a message, because callers have to tell a scene that is
    // too large from a broken one. The metadata decoder accepts the same document since it does
    // not count placements.
    EXPECT_THROW((void)decodeAuthoringDetail(large), UnsupportedSceneWorldAuthoringCandidate);
    EXPECT_EQ(refusalOf([&] { (void)decodeAuthoringDetail(large, true); }), "");

    const auto metadataOnly = [](const Json &v) { (void)decodeAuthoringDetail(v, true); };
    // Metadata decoding still checks what it drops: the prompt and token must be present, the
    // token well formed and the candidate an object. In the last row the server time is 1 ms
    // before the finish at 09:02:00.000, which is refused because a job cannot have finished in
    // the server's future.
    expectEdits(previewable, metadataOnly,
                {{"without its prompt", [](Json &v) { v.erase("acceptedPrompt"); }, false},
                 {"without its preview token", [](Json &v) { v.erase("previewToken"); }, false},
                 {"a token of 31 units", [](Json &v) { v["previewToken"] = std::string(31, 't'); }, false},
                 {"a token of 128 units", [](Json &v) { v["previewToken"] = std::string(128, 't'); }, true},
                 {"a token with a point", [](Json &v) { v["previewToken"] = "tok.0123456789-abcdefghijklmnopqrstu"; }, false},
                 {"a candidate that is no object", [](Json &v) { v["candidate"] = Json::array(); }, false},
                 {"a request id that is no UUID", [](Json &v) { v["clientRequestId"] = "request-1"; }, false},
                 {"a prompt with a form feed", [](Json &v) { v["acceptedPrompt"] = "a\fb"; }, false},
                 {"elapsed beyond 300 s", [](Json &v) { v["diagnostics"]["elapsedMs"] = 300001; }, false},
                 {"17 hard gates", [](Json &v) {
                      // The list starts empty, takes all known gate codes and then one more, so it
                      // ends one entry longer than the set of codes.
                      Json &gates = v["diagnostics"]["quality"]["hardGateFailures"];
                      for (const std::string_view code : authoringHardGateCodes()) gates.push_back(std::string(code));
                      gates.push_back("OBJECT_VISIBILITY");
                  }, false},
                 {"a quality without its score", [](Json &v) { v["diagnostics"]["quality"].erase("deterministicScore"); }, false},
                 {"finished after the server time", [](Json &v) { v["serverTime"] = "2026-03-01T09:01:59.999Z"; }, false}});
}

TEST(AuthoringDetailDecoder, WhenTheRequestAndTheCandidateMayBeCarried)
{
    // Metadata mode is enough for these rows, since the rules on which parts may be present apply
    // there too.
    const auto metadata = [](const Json &v) { (void)decodeAuthoringDetail(v, true); };
    // This edit just clears the actions. The expiry itself comes from the server time given to
    // detailText.
    const auto expired = [](Json &v) { v["actions"] = Json::array(); };

    // A candidate that expired by the server time while its decision is still pending: only the
    // bare summary, with no actions.
    const std::string lapsed = "2026-03-08T09:02:00.000Z";
    // The server time equals the candidate's expiry, and that instant already counts as expired.
    // The actions must be gone by then even though the decision in the document still says
    // PENDING.
    expectEdits(detailText(kReady, lapsed, false, false), metadata,
                {{"bare, no actions", expired, true},
                 {"bare, still offering apply", [](Json &) {}, false}});
    expectEdits(detailText(kReady, lapsed, true, false), metadata, {{"with its request", expired, false}});
    expectEdits(detailText(kReady, lapsed, false, true), metadata, {{"with its candidate", expired, false}});

    // An applied candidate never carries its request.
    const auto applied = [](Json &v) {
        // The decision at 09:03 lies between the finish at 09:02 and the server time of 09:04 used
        // below, so the times give no reason to refuse.
        v["decision"] = "APPLIED"; v["decidedAt"] = "2026-03-01T09:03:00.000Z"; v["revision"] = 4; v["actions"] = Json::array();
    };
    expectEdits(detailText(kReady, "2026-03-01T09:04:00.000Z", true, false), metadata, {{"applied with its prompt", applied, false}});
    expectEdits(detailText(kReady, "2026-03-01T09:04:00.000Z", false, false), metadata, {{"applied, bare", applied, true}});

    // A failed job names its request for one day after it finished.
    expectEdits(detailText(kFailed, "2026-03-02T08:00:59.999Z", true, false), metadata, {{"within the day", [](Json &) {}, true}});
    // The job finished on 1 March at 08:01:00.000. One millisecond short of a day later the
    // request is still accepted; at exactly one day it is refused and the bare form is the valid
    // one.
    expectEdits(detailText(kFailed, "2026-03-02T08:01:00.000Z", true, false), metadata, {{"after the day", [](Json &) {}, false}});
    expectEdits(detailText(kFailed, "2026-03-02T08:01:00.000Z", false, false), metadata, {{"bare after the day", [](Json &) {}, true}});
    // An active job always does.
    expectEdits(detailText(kRunning, "2026-03-01T10:01:00.000Z", false, false), metadata, {{"running, bare", [](Json &) {}, false}});
    // The last row adds a token without a candidate object. A running job has nothing to preview,
    // so the token alone is enough for a refusal.
    expectEdits(detailText(kRunning, "2026-03-01T10:01:00.000Z", true, false), metadata,
                {{"running with its request", [](Json &) {}, true},
                 {"running with a candidate", [](Json &v) { v["previewToken"] = std::string(40, 't'); }, false}});
}

TEST(AuthoringReceiptDecoders, CreateCancellationAndApply)
{
    // The request id is written in upper case here and in lower case in the cancelled receipt. The
    // acceptance and the deadline are exactly 300 s apart, the same rule as for summaries.
    const std::string accepted = R"({"schemaVersion": 1, "receiptStatus": "ACCEPTED",
      "clientRequestId": "6F9619FF-8B86-4D11-B42D-00C04FC964FF", "jobId": "awj:run/1",
      "acceptedAt": "2026-03-01T10:00:00.000Z", "deadlineAt": "2026-03-01T10:05:00.000Z"})";
    const std::string canceled = R"({"schemaVersion": 1, "receiptStatus": "CANCELED_BEFORE_ACCEPTANCE",
      "clientRequestId": "6f9619ff-8b86-4d11-b42d-00c04fc964ff", "canceledAt": "2026-03-01T10:00:00.000Z"})";
    const AuthoringCreateReceipt receipt = decodeAuthoringCreateReceipt(parseJsonText(accepted));
    ASSERT_TRUE(std::holds_alternative<AuthoringAcceptedReceipt>(receipt));
    // The id is read from whichever receipt the variant holds. The upper-case text comes back in
    // lower case, so ids can be compared as plain strings.
    EXPECT_EQ(clientRequestIdOf(receipt), QStringLiteral("6f9619ff-8b86-4d11-b42d-00c04fc964ff"));
    EXPECT_TRUE(std::holds_alternative<AuthoringCanceledBeforeAcceptance>(decodeAuthoringCreateReceipt(parseJsonText(canceled))));
    const auto create = [](const Json &v) { (void)decodeAuthoringCreateReceipt(v); };
    // The fields of the two receipt kinds exclude each other: an accepted receipt may not have a
    // cancel time, and a cancelled one below may not have a job id.
    expectEdits(accepted, create,
                {{"accepted with a cancel time", [](Json &v) { v["canceledAt"] = "2026-03-01T10:00:00.000Z"; }, false},
                 {"accepted 299 s apart", [](Json &v) { v["deadlineAt"] = "2026-03-01T10:04:59.000Z"; }, false},
                 {"another status", [](Json &v) { v["receiptStatus"] = "QUEUED"; }, false}});
    expectEdits(canceled, create,
                {{"cancelled with a job id", [](Json &v) { v["jobId"] = "awj_1"; }, false},
                 {"cancelled at a non-canonical time", [](Json &v) { v["canceledAt"] = "2026-03-01T10:00:00Z"; }, false}});

    // The receipt and the running baseline share the id awj:run/1. Changing it in one of them
    // breaks this document.
    const std::string cancellation = R"({"schemaVersion": 1, "receipt": )" + accepted + R"(, "job": )" + kRunning + "}";
    const AuthoringRequestCancellation decoded = decodeAuthoringRequestCancellation(parseJsonText(cancellation));
    ASSERT_TRUE(decoded.job);
    EXPECT_EQ(decoded.job->jobId, QStringLiteral("awj:run/1"));
    const auto cancel = [](const Json &v) { (void)decodeAuthoringRequestCancellation(v); };
    // The receipt decides about the job: an accepted one needs the job with the same id, and one
    // cancelled before acceptance must come without a job because none was created.
    expectEdits(cancellation, cancel,
                {{"accepted without the job", [](Json &v) { v.erase("job"); }, false},
                 {"a job of another id", [](Json &v) { v["job"]["jobId"] = "awj_other"; }, false},
                 {"cancelled before acceptance with a job", [&](Json &v) { v["receipt"] = parseJsonText(canceled); }, false},
                 {"cancelled before acceptance alone", [&](Json &v) { v["receipt"] = parseJsonText(canceled); v.erase("job"); }, true}});

    // The receipt expires exactly 30 days after the save, from 1 March 09:03 to 31 March 09:03.
    // The resulting plan revision 8 and scene version 5 are one above the 7 and 4 that the ready
    // job expected.
    const std::string applyReceipt = R"({"schemaVersion": 1, "receiptStatus": "SUCCEEDED", "jobId": "awj_ready",
      "appliedAt": "2026-03-01T09:03:00.000Z", "receiptExpiresAt": "2026-03-31T09:03:00.000Z",
      "result": {"patchId": "sp_1", "versionId": "sv_1", "planRevision": 8, "appliedSceneVersion": 5}})";
    const AuthoringApplyReceipt applied = decodeAuthoringApplyReceipt(parseJsonText(applyReceipt));
    EXPECT_EQ(applied.result.versionId, QStringLiteral("sv_1"));
    EXPECT_EQ(applied.result.appliedSceneVersion, 5);
    const auto apply = [](const Json &v) { (void)decodeAuthoringApplyReceipt(v); };
    // The version 5.0 is refused although it equals 5, because a JSON number with a fraction part
    // is a real and not an integer. An id may not contain a blank.
    expectEdits(applyReceipt, apply,
                {{"expiring 30 days less 1 ms after", [](Json &v) { v["receiptExpiresAt"] = "2026-03-31T09:02:59.999Z"; }, false},
                 {"another status", [](Json &v) { v["receiptStatus"] = "PENDING"; }, false},
                 {"a result without its plan revision", [](Json &v) { v["result"].erase("planRevision"); }, false},
                 {"a result with a real version", [](Json &v) { v["result"]["appliedSceneVersion"] = 5.0; }, false},
                 {"a patch id with a blank", [](Json &v) { v["result"]["patchId"] = "sp 1"; }, false}});
}

} // namespace

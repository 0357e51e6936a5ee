// The authoring workflow repository against the local service: what goes on the wire (paths,
// queries, headers, bodies, read from the service's request log), how answers are checked, and
// that a write is never sent twice.

#include "base/async/qt_scheduler.h"
#include "core/config/app_config.h"
#include "core/config/app_config_settings.h"
#include "core/network/api_auth_request_context.h"
#include "core/network/api_failure.h"
#include "core/network/vantrel_api_client.h"
#include "features/island_scene_model/domain/scene_world/scene_world_authoring_candidate.h"
#include "features/island_scene/authoring/data/api_authoring_workflow_repository.h"
#include "features/island_scene/authoring/domain/authoring_requests.h"
#include "shared/json/json.h"
#include "support/async_wait.h"
#include "support/fakes/memory_token_storage.h"
#include "support/local_service.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using vantrel::test::awaitResult;
using vantrel::test::LocalService;
using json = nlohmann::json;

// The same id is written out again inside workflows, in the recovery paths and in the publish call
// of SetUp, so a change here has to be made in those places too.
const QString islandId = QStringLiteral("isl_tinglan_0001");
const QString workflows = QStringLiteral("/islands/isl_tinglan_0001/scene-world/authoring-workflows");
// Long enough to be accepted as an idempotency key; the refusal test uses "short" for one that is
// not.
const QString applyKey = QStringLiteral("apply-key-0123456789");
constexpr std::int64_t sceneVersion = 7; // the sample island's

// The id goes into the path as given, without escaping. The request log holds percent-encoded
// paths, so an id with reserved characters must be passed here already encoded, as job%3A7%2Fa is
// for job:7/a.
QString jobPath(const QString &jobId, const QString &tail = {})
{
    return workflows + u'/' + jobId + tail;
}

// The prompt contains a line break on purpose: the body check in the first test expects it as the
// two characters \n in the JSON text. A whole-island request has no scope, hence the nullopt.
AuthoringCreateRequest wholeIsland(const QString &clientRequestId, std::int64_t planRevision)
{
    return AuthoringCreateRequest(clientRequestId, QStringLiteral("海边加一座灯塔\n再铺一条小路"), AuthoringMode::wholeIsland,
                                  std::nullopt, sceneVersion, planRevision);
}

// Runs the task to its end and turns a thrown ApiFailure into a value; nullopt means the call
// succeeded. Other exception types are not caught here and fail the test, which is why the
// unsupported-candidate check uses EXPECT_THROW instead. The result is dropped, so T may also be
// void.
template <typename T>
std::optional<ApiFailure> failureOf(QCoro::Task<T> task)
{
    try {
        (void)awaitResult(std::move(task));
    } catch (const ApiFailure &failure) {
        return failure;
    }
    return std::nullopt;
}

// Each test gets a real client and repository talking to the local service over HTTP, with an
// editable published plan and a frozen job clock. Tests drive the repository, then read the
// service's request log to see what was sent. Sign-in has two halves that tests change separately:
// the user in the api's auth context and the token in the storage.
class AuthoringWorkflowServiceTest : public vantrel::test::LocalServiceTest {
protected:
    void SetUp() override
    {
        // The base set-up comes first because the lines below already use service(), starting with
        // its port.
        LocalServiceTest::SetUp();
        api = std::make_shared<VantrelApiClient>(
            AppConfig::fromSettings(AppConfigSettings::localService(static_cast<quint16>(service().port()))), scheduler);
        // Names the signed-in user to the client. The matching token is already in the storage,
        // filled when the fixture was constructed.
        api->updateAuthContext(QStringLiteral("user:usr_demo_0001"));
        repository = std::make_shared<ApiAuthoringWorkflowRepository>(api, tokens);
        // Publishing makes the island editable and answers with the plan's revision. Creates and
        // applies send that number as expectedPlanRevision, so it is read from the reply and not
        // fixed as sceneVersion is.
        planRevision = service().control("POST", QStringLiteral("/__control/scene-world/publish"),
                                          json{{"islandId", "isl_tinglan_0001"}, {"editable", true}})["planRevision"]
                           .get<std::int64_t>();
        // Jobs move only when a test moves the service clock.
        service().control("POST", QStringLiteral("/__control/authoring/clock"), json{{"frozen", true}});
    }

    // The job's run to a candidate on the service clock.
    void runJobs() { service().control("POST", QStringLiteral("/__control/authoring/clock"), json{{"advanceMs", 10000}}); }

    // Leaves the job queued: the clock is frozen, so a test that needs a candidate calls runJobs()
    // afterwards.
    AuthoringAcceptedReceipt createJob(const QString &clientRequestId)
    {
        return awaitResult(repository->create(islandId, wholeIsland(clientRequestId, planRevision)));
    }

    // The HTTP requests of that method and path as sent (percent-encoded), oldest first.
    json requestsTo(const char *method, const QString &path)
    {
        // The log covers the whole test so far, so calls that share a method and path add up.
        // Tests that repeat a call compare the count before and after it.
        json found = json::array();
        for (const json &request : service().requests()) {
            // Entries of another kind are passed over. value() with a default lets an entry that
            // lacks a field simply not match; operator[] on a const object requires the key to be
            // there.
            if (request.value("kind", "") == "http" && request.value("method", "") == method &&
                request.value("path", "") == path.toStdString()) {
                found.push_back(request);
            }
        }
        return found;
    }

    // The one request of that method and path, with its query and body.
    json onlyRequest(const char *method, const QString &path)
    {
        const json found = requestsTo(method, path);
        // ASSERT_EQ can't be used in a function that returns a value, so a wrong count is recorded
        // as a failure and the test goes on, with an empty object if nothing was sent.
        EXPECT_EQ(found.size(), 1u) << method << " " << path.toStdString();
        return found.empty() ? json::object() : found[0];
    }

    // The detail as the service answers it, for scripted variants.
    json serviceDetail(const QString &jobId)
    {
        // Asks the service directly and not through the repository, so the raw JSON is available
        // to alter. The token and the userDecision query therefore have to be supplied by hand.
        return service()
            .send("GET", jobPath(jobId) + QStringLiteral("?userDecision=1"), {},
                  {{"Authorization", QByteArray("Bearer ") + LocalService::sampleToken}})
            .json();
    }

    std::shared_ptr<async::Scheduler> scheduler = std::make_shared<async::QtScheduler>();
    // Shared with the repository: a test that replaces or resets tokens->token changes what later
    // calls sign in with.
    std::shared_ptr<MemoryTokenStorage> tokens = std::make_shared<MemoryTokenStorage>(QString::fromLatin1(LocalService::sampleToken));
    // The client and the repository are built in SetUp, since the client's settings need the port
    // of the running service.
    std::shared_ptr<VantrelApiClient> api;
    std::shared_ptr<ApiAuthoringWorkflowRepository> repository;
    std::int64_t planRevision = 0;
};

TEST_F(AuthoringWorkflowServiceTest, AnIdeaBecomesACandidateThatIsAppliedOnce)
{
    const AuthoringAvailability availability = awaitResult(repository->availability(islandId));
    EXPECT_TRUE(availability.wholeIsland.allowed);
    EXPECT_TRUE(availability.local.allowed);
    // Availability is asked without the userDecision query that the job and recovery reads carry.
    EXPECT_TRUE(onlyRequest("GET", workflows + QStringLiteral("/availability"))["query"].empty());

    // Upper case on purpose: the receipt, the create body and the by-request path must all show
    // the lower-case form.
    const QString requestId = QStringLiteral("6F1C6D2E-8A1B-4C3D-9E4F-0A1B2C3D4E5F");
    const AuthoringAcceptedReceipt receipt = createJob(requestId);
    EXPECT_EQ(receipt.clientRequestId, requestId.toLower());
    const json created = onlyRequest("POST", workflows);
    // Compared as raw text and not as parsed JSON, so the order of the fields, the unescaped
    // Chinese characters and the absence of a scope field are checked as well. In the raw string
    // literal, \n is a backslash and an n, which is how JSON writes the prompt's line break.
    EXPECT_EQ(created["bodyText"],
              R"({"clientRequestId":"6f1c6d2e-8a1b-4c3d-9e4f-0a1b2c3d4e5f","mode":"WHOLE_ISLAND",)"
              R"("prompt":"海边加一座灯塔\n再铺一条小路","expectedSceneVersion":7,"expectedPlanRevision":)" +
                  std::to_string(planRevision) + "}");
    // A create is identified by the clientRequestId in its body; the idempotency key belongs to
    // apply.
    EXPECT_FALSE(created["headers"].contains("idempotency-key"));

    // Looked up by the request id in any case: the lower-case path.
    const AuthoringCreateReceipt found = awaitResult(repository->byRequest(islandId, requestId));
    // Fatal, because std::get on the next line would throw if the variant held the cancelled
    // receipt.
    ASSERT_TRUE(std::holds_alternative<AuthoringAcceptedReceipt>(found));
    EXPECT_EQ(std::get<AuthoringAcceptedReceipt>(found).jobId, receipt.jobId);
    (void)onlyRequest("GET", workflows + QStringLiteral("/by-request/6f1c6d2e-8a1b-4c3d-9e4f-0a1b2c3d4e5f"));

    const AuthoringSummary queued = awaitResult(repository->checkJob(islandId, receipt.jobId));
    EXPECT_TRUE(queued.isActive());
    // This check has to come before detail() is called: both calls GET the same job path, and a
    // second one would make onlyRequest count two.
    EXPECT_EQ(onlyRequest("GET", jobPath(receipt.jobId))["query"], (json{{"userDecision", "1"}}));

    // Ten seconds of service time are enough to take the queued job to READY; no real waiting is
    // involved.
    runJobs();
    const AuthoringDetail detail = awaitResult(repository->detail(islandId, receipt.jobId));
    EXPECT_EQ(detail.summary.executionStatus, AuthoringExecutionStatus::ready);
    EXPECT_EQ(detail.summary.decision, AuthoringDecision::pending);
    // Both optionals are dereferenced further down, so the test stops here if either is empty.
    ASSERT_TRUE(detail.candidate);
    ASSERT_TRUE(detail.previewToken);
    // The candidate is a changed scene that has not been applied yet, so its content hash must
    // differ from the one the service still holds for the island.
    const json island = service().world()["islands"];
    for (const json &item : island) {
        if (item["id"] == "isl_tinglan_0001") {
            EXPECT_NE(detail.candidate->projection->contentHash().toStdString(), item["sceneWorld"]["contentHash"].get<std::string>());
        }
    }
    EXPECT_EQ(awaitResult(repository->quality(islandId, receipt.jobId)).jobId, receipt.jobId);
    const AuthoringRecovery recovery = awaitResult(repository->recovery(islandId));
    // A job that is ready but neither applied nor discarded is what recovery lists as a pending
    // candidate.
    ASSERT_EQ(recovery.pendingCandidates.size(), 1);
    EXPECT_EQ(recovery.pendingCandidates[0].jobId, receipt.jobId);
    EXPECT_EQ(onlyRequest("GET", QStringLiteral("/islands/isl_tinglan_0001/scene-world/authoring-recovery"))["query"],
              (json{{"userDecision", "1"}}));

    // The key is passed with two leading spaces, and the header check below expects it without
    // them. The false argument leaves no field in the body that is sent.
    const AuthoringApplyResult applied = awaitResult(repository->apply(
        islandId, receipt.jobId, QStringLiteral("  ") + applyKey,
        AuthoringApplyRequest(*detail.previewToken, false, sceneVersion, planRevision)));
    // Applying raises the scene version by one, here from 7 to 8.
    EXPECT_EQ(applied.appliedSceneVersion, sceneVersion + 1);
    const json apply = onlyRequest("POST", jobPath(receipt.jobId, QStringLiteral("/apply")));
    EXPECT_EQ(apply["headers"]["idempotency-key"], applyKey.toStdString());
    EXPECT_EQ(apply["bodyText"], R"({"previewToken":")" + detail.previewToken->toStdString() +
                                     R"(","expectedSceneVersion":7,"expectedPlanRevision":)" +
                                     std::to_string(planRevision) + "}");

    // The stored receipt is found with the same key, sent as a header on a GET, and must name the
    // same version and patch as the apply's own answer.
    const AuthoringApplyReceipt stored = awaitResult(repository->applyReceipt(islandId, receipt.jobId, applyKey));
    EXPECT_EQ(stored.result.versionId, applied.versionId);
    EXPECT_EQ(stored.result.patchId, applied.patchId);
    EXPECT_EQ(onlyRequest("GET", jobPath(receipt.jobId, QStringLiteral("/apply-receipt")))["headers"]["idempotency-key"],
              applyKey.toStdString());
    EXPECT_EQ(awaitResult(repository->checkJob(islandId, receipt.jobId)).decision, AuthoringDecision::applied);
}

TEST_F(AuthoringWorkflowServiceTest, CancellationsAndDiscardsCarryTheUsersDecision)
{
    // The clock has not been advanced, so this job is still active when it is cancelled. Calling
    // runJobs() first would leave a finished job.
    const AuthoringAcceptedReceipt running = createJob(QStringLiteral("00000000-0000-4000-8000-000000000001"));
    const AuthoringSummary canceled = awaitResult(repository->cancel(islandId, running.jobId));
    EXPECT_EQ(canceled.executionStatus, AuthoringExecutionStatus::canceled);
    const json cancel = onlyRequest("POST", jobPath(running.jobId, QStringLiteral("/cancel")));
    EXPECT_EQ(cancel["query"], (json{{"userDecision", "1"}}));
    // The body is an empty JSON object, not an empty body.
    EXPECT_EQ(cancel["bodyText"], "{}");

    const AuthoringAcceptedReceipt ready = createJob(QStringLiteral("00000000-0000-4000-8000-000000000002"));
    runJobs();
    // Discard sends the revision it expects the job to have, so the current one is read after the
    // job has run and passed on below.
    const AuthoringSummary before = awaitResult(repository->checkJob(islandId, ready.jobId));
    const AuthoringSummary discarded = awaitResult(repository->discard(islandId, ready.jobId, before.revision));
    EXPECT_EQ(discarded.decision, AuthoringDecision::discarded);
    const json discard = onlyRequest("POST", jobPath(ready.jobId, QStringLiteral("/discard")));
    EXPECT_EQ(discard["query"], (json{{"userDecision", "1"}}));
    EXPECT_EQ(discard["body"], (json{{"expectedRevision", before.revision}}));

    // A request cancelled before it ever arrived: its id is spent.
    const QString never = QStringLiteral("00000000-0000-4000-8000-000000000003");
    const AuthoringRequestCancellation tombstone = awaitResult(repository->cancelRequest(islandId, never));
    // No create was ever sent with this id, so the answer is the cancelled kind of receipt and
    // there is no job to go with it.
    EXPECT_TRUE(std::holds_alternative<AuthoringCanceledBeforeAcceptance>(tombstone.receipt));
    EXPECT_FALSE(tombstone.job);
    const json cancelRequest = onlyRequest("POST", workflows + QStringLiteral("/by-request/") + never + QStringLiteral("/cancel"));
    EXPECT_EQ(cancelRequest["query"], (json{{"userDecision", "1"}}));
    EXPECT_EQ(cancelRequest["bodyText"], "{}");
    // Looking up a cancelled id succeeds and yields the cancelled receipt. An id the service has
    // never seen is a failure instead, as checked below.
    EXPECT_TRUE(std::holds_alternative<AuthoringCanceledBeforeAcceptance>(awaitResult(repository->byRequest(islandId, never))));
    // The create arrives after its own cancellation and must be turned down, so a late request
    // can't start a job the user has already given up.
    const auto late = failureOf(repository->create(islandId, wholeIsland(never, planRevision)));
    ASSERT_TRUE(late);
    EXPECT_EQ(late->code(), "SCENE_WORLD_AUTHORING_REQUEST_CANCELED");

    // What the callers read as "never arrived" and "never recorded" passes through as the service said.
    const auto unknownRequest = failureOf(repository->byRequest(islandId, QStringLiteral("00000000-0000-4000-8000-000000000004")));
    ASSERT_TRUE(unknownRequest);
    EXPECT_EQ(unknownRequest->code(), "SCENE_WORLD_AUTHORING_REQUEST_NOT_FOUND");
    // This job was discarded and never applied, so no receipt exists under the key.
    const auto noReceipt = failureOf(repository->applyReceipt(islandId, ready.jobId, applyKey));
    ASSERT_TRUE(noReceipt);
    EXPECT_EQ(noReceipt->code(), "SCENE_WORLD_AUTHORING_APPLY_RECEIPT_NOT_FOUND");
}

TEST_F(AuthoringWorkflowServiceTest, IdsAreOnePathSegmentOrRefusedBeforeSending)
{
    (void)failureOf(repository->checkJob(islandId, QStringLiteral("job:7/a")));
    (void)onlyRequest("GET", jobPath(QStringLiteral("job%3A7%2Fa")));

    // Drops the request just logged by the encoded-id check; otherwise the loop at the end would
    // find an HTTP entry.
    service().reset();
    // The wrong arguments are, in order, a space in the job id, a space in the island id, a
    // request id that is no UUID, a key that is too short and a negative revision. Each lambda
    // discards its result and returns Task<void>, so calls with different result types fit one
    // array. The array also keeps the closures alive while their coroutines run, which the
    // captured references need.
    const std::function<QCoro::Task<void>()> refused[] = {
        [&]() -> QCoro::Task<void> { (void)co_await repository->checkJob(islandId, QStringLiteral("job 1")); },
        [&]() -> QCoro::Task<void> { (void)co_await repository->recovery(QStringLiteral("isl tinglan")); },
        [&]() -> QCoro::Task<void> { (void)co_await repository->byRequest(islandId, QStringLiteral("not-a-uuid")); },
        [&]() -> QCoro::Task<void> { (void)co_await repository->applyReceipt(islandId, QStringLiteral("job_1"), QStringLiteral("short")); },
        [&]() -> QCoro::Task<void> { (void)co_await repository->discard(islandId, QStringLiteral("job_1"), -1); },
    };
    for (const auto &call : refused) {
        const auto failure = failureOf(call());
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->code(), "INVALID_AUTHORING_WORKFLOW_DATA");
        // A bad argument gives the same code, kind and message as a bad answer, so callers have
        // one case to handle.
        EXPECT_EQ(failure->kind(), ApiFailureKind::invalidResponse);
        EXPECT_EQ(failure->message(), QStringLiteral("造景任务响应无效。"));
    }
    for (const json &request : service().requests()) {
        EXPECT_NE(request.value("kind", ""), "http") << request.dump();
    }
}

TEST_F(AuthoringWorkflowServiceTest, AnswersThatBreakARuleAreInvalidData)
{
    const AuthoringAcceptedReceipt receipt = createJob(QStringLiteral("00000000-0000-4000-8000-000000000001"));
    runJobs();
    // A genuine answer serves as the base for the altered ones, so each differs from a valid
    // detail in one respect. The job has to be run first, or there would be no candidate in it.
    json detail = serviceDetail(receipt.jobId);
    ASSERT_TRUE(detail["data"].contains("candidate"));

    // A well-formed acceptance in which the request id is chosen by the caller. With an id other
    // than the one asked for, that mismatch is what the repository has to notice.
    const auto accepted = [](const char *clientRequestId) {
        return json{{"data",
                     {{"schemaVersion", 1},
                      {"receiptStatus", "ACCEPTED"},
                      {"clientRequestId", clientRequestId},
                      {"jobId", "awj_other"},
                      {"acceptedAt", "2026-01-02T03:04:05.678Z"},
                      {"deadlineAt", "2026-01-02T03:09:05.678Z"}}}};
    };
    json otherJob = detail;
    otherJob["data"]["jobId"] = "awj_other";
    const QString second = QStringLiteral("00000000-0000-4000-8000-000000000002");
    // Each row names the request to intercept, the body to answer it with and the call that sends
    // it. The method and path must match what the call really sends, or the scripted answer is not
    // used.
    const struct {
        const char *name;
        QString method;
        QString path;
        json answer;
        std::function<QCoro::Task<void>()> call;
    } cases[] = {
        {"a create answered as cancelled", QStringLiteral("POST"), workflows,
         json{{"data", {{"schemaVersion", 1}, {"receiptStatus", "CANCELED_BEFORE_ACCEPTANCE"}, {"clientRequestId", second.toStdString()}}}},
         [&]() -> QCoro::Task<void> { (void)co_await repository->create(islandId, wholeIsland(second, planRevision)); }},
        {"a create accepted for another request", QStringLiteral("POST"), workflows, accepted("00000000-0000-4000-8000-000000000009"),
         [&]() -> QCoro::Task<void> { (void)co_await repository->create(islandId, wholeIsland(second, planRevision)); }},
        {"a receipt of another request", QStringLiteral("GET"), workflows + QStringLiteral("/by-request/") + second,
         accepted("00000000-0000-4000-8000-000000000009"),
         [&]() -> QCoro::Task<void> { (void)co_await repository->byRequest(islandId, second); }},
        {"the detail of another job", QStringLiteral("GET"), jobPath(receipt.jobId), otherJob,
         [&]() -> QCoro::Task<void> { (void)co_await repository->detail(islandId, receipt.jobId); }},
        {"a cancel answered for another job", QStringLiteral("POST"), jobPath(receipt.jobId, QStringLiteral("/cancel")), otherJob,
         [&]() -> QCoro::Task<void> { (void)co_await repository->cancel(islandId, receipt.jobId); }},
        {"an availability of schema 2", QStringLiteral("GET"), workflows + QStringLiteral("/availability"),
         json{{"data", {{"schemaVersion", 2}}}},
         [&]() -> QCoro::Task<void> { (void)co_await repository->availability(islandId); }},
    };
    for (const auto &item : cases) {
        SCOPED_TRACE(item.name);
        // The status is 200, so the failure can't come from the HTTP layer; it has to come from
        // checking the body.
        service().script(item.method, item.path, 200, item.answer);
        const auto failure = failureOf(item.call());
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->code(), "INVALID_AUTHORING_WORKFLOW_DATA");
        EXPECT_EQ(failure->message(), QStringLiteral("造景任务响应无效。"));
    }

    // A candidate beyond what this client previews is no corruption: it passes as unsupported.
    json large = detail;
    json &placements = large["data"]["candidate"]["projection"]["placements"];
    // Copies of the first placement are added until there are 300, more than this client previews.
    // The base candidate needs at least one placement for this.
    while (placements.size() < 300) {
        placements.push_back(placements[0]);
    }
    service().script(QStringLiteral("GET"), jobPath(receipt.jobId), 200, large);
    // The exception is a type of its own and not an ApiFailure, so a caller can tell a scene that
    // is too large from a corrupt answer.
    EXPECT_THROW(awaitResult(repository->detail(islandId, receipt.jobId)), UnsupportedSceneWorldAuthoringCandidate);

    // An apply whose scene-mutation metadata lacks its replay flag.
    service().script(QStringLiteral("POST"), jobPath(receipt.jobId, QStringLiteral("/apply")), 200,
                     json{{"data", {{"patchId", "sp_1"}, {"versionId", "swv_1"}, {"appliedSceneVersion", 8}}},
                          {"meta", {{"sceneVersion", 8}}}});
    // The scripted versions are consistent, 8 following the expected 7, which leaves the missing
    // flag as the reason for the failure. The code differs from the workflow's own because it
    // concerns the scene-mutation metadata.
    const auto apply = failureOf(repository->apply(
        islandId, receipt.jobId, applyKey,
        AuthoringApplyRequest(QString::fromStdString(detail["data"]["previewToken"].get<std::string>()), false,
                              sceneVersion, planRevision)));
    ASSERT_TRUE(apply);
    EXPECT_EQ(apply->code(), "INVALID_SCENE_MUTATION_RESPONSE");
}

// The service takes the write and the connection closes before its answer. The write went out
// once (the network stack does not send it again by itself); the repository fails and sends
// nothing more, and the lookup by its identity (the request id, the idempotency key) finds what
// was done.
TEST_F(AuthoringWorkflowServiceTest, AWriteWhoseAnswerIsLostFailsAndIsLookedUpNotSentAgain)
{
    const auto lost = [&](const QString &path) {
        // passThrough lets the service carry out the write before abort closes the connection. The
        // script covers one request, so a second send would get a normal answer and show up in the
        // log count.
        service().script({.method = QStringLiteral("POST"), .path = path, .times = 1, .abort = true, .passThrough = true});
    };
    const auto expectOneWrite = [&](const QString &path) {
        const json sent = requestsTo("POST", path);
        EXPECT_EQ(sent.size(), 1u);
    };
    lost(workflows);
    const QString requestId = QStringLiteral("00000000-0000-4000-8000-000000000001");
    // Any ApiFailure will do here; what matters is that the call neither succeeds nor hangs.
    EXPECT_TRUE(failureOf(repository->create(islandId, wholeIsland(requestId, planRevision))));
    expectOneWrite(workflows);
    // Counted again after the lookup, to show that byRequest found the job without posting another
    // create.
    const std::size_t creates = requestsTo("POST", workflows).size();
    const AuthoringCreateReceipt found = awaitResult(repository->byRequest(islandId, requestId));
    ASSERT_TRUE(std::holds_alternative<AuthoringAcceptedReceipt>(found));
    const QString jobId = std::get<AuthoringAcceptedReceipt>(found).jobId;
    EXPECT_EQ(requestsTo("POST", workflows).size(), creates);
    // The clock is still frozen, so the job is listed as running and not as a pending candidate.
    EXPECT_EQ(awaitResult(repository->recovery(islandId)).runningJob->jobId, jobId); // one job

    runJobs();
    const AuthoringDetail detail = awaitResult(repository->detail(islandId, jobId));
    ASSERT_TRUE(detail.previewToken);
    const QString applyPath = jobPath(jobId, QStringLiteral("/apply"));
    lost(applyPath);
    EXPECT_TRUE(failureOf(repository->apply(islandId, jobId, applyKey,
                                            AuthoringApplyRequest(*detail.previewToken, false, sceneVersion, planRevision))));
    expectOneWrite(applyPath);
    const AuthoringApplyReceipt receipt = awaitResult(repository->applyReceipt(islandId, jobId, applyKey));
    EXPECT_EQ(receipt.result.appliedSceneVersion, sceneVersion + 1);
    // The service's own tally of applied writes: the lost apply and the receipt lookup together
    // changed the scene once.
    EXPECT_EQ(service().world()["appliedSceneWrites"].value("isl_tinglan_0001", 0), 1);
}

TEST_F(AuthoringWorkflowServiceTest, AfterATokenRefreshReadsAreReplayedAndWritesAreNot)
{
    // The recovery handler reports success and hands back the token already in use, so a repeated
    // request is accepted. The subscription is held in a local until the test ends.
    const async::Subscription recovery = api->configureScopedAuthRecovery([](ApiAuthRecoveryContext) -> QCoro::Task<ApiAuthRecoveryResult> {
        co_return ApiAuthRecoveryResult{true, QString::fromLatin1(LocalService::sampleToken)};
    });
    const AuthoringAcceptedReceipt receipt = createJob(QStringLiteral("00000000-0000-4000-8000-000000000001"));
    runJobs();
    const json unauthenticated{{"code", "UNAUTHENTICATED"}, {"message", "expired"}};

    const struct {
        const char *name;
        const char *method;
        QString path;
        std::function<QCoro::Task<void>()> call;
        // Whether the client sends the request a second time by itself once the token has been
        // refreshed: true for the reads, false for the writes.
        bool replayed;
    } cases[] = {
        {"detail", "GET", jobPath(receipt.jobId),
         [&]() -> QCoro::Task<void> { (void)co_await repository->detail(islandId, receipt.jobId); }, true},
        {"recovery", "GET", QStringLiteral("/islands/isl_tinglan_0001/scene-world/authoring-recovery"),
         [&]() -> QCoro::Task<void> { (void)co_await repository->recovery(islandId); }, true},
        {"create", "POST", workflows,
         [&]() -> QCoro::Task<void> {
             (void)co_await repository->create(islandId, wholeIsland(QStringLiteral("00000000-0000-4000-8000-000000000002"), planRevision));
         }, false},
        {"discard", "POST", jobPath(receipt.jobId, QStringLiteral("/discard")),
         [&]() -> QCoro::Task<void> { (void)co_await repository->discard(islandId, receipt.jobId, 3); }, false},
        {"apply", "POST", jobPath(receipt.jobId, QStringLiteral("/apply")),
         [&]() -> QCoro::Task<void> {
             (void)co_await repository->apply(islandId, receipt.jobId, applyKey,
                                              AuthoringApplyRequest(QString(32, u'p'), false, sceneVersion, planRevision));
         }, false},
        {"cancel", "POST", jobPath(receipt.jobId, QStringLiteral("/cancel")),
         [&]() -> QCoro::Task<void> { (void)co_await repository->cancel(islandId, receipt.jobId); }, false},
    };
    for (const auto &item : cases) {
        SCOPED_TRACE(item.name);
        // The 401 answers the first request; the replay of a read then gets the service's real
        // answer, which is why the reads are expected to succeed.
        service().script(QString::fromLatin1(item.method), item.path, 401, unauthenticated);
        // Taken as a base because the log may already hold such requests: createJob has posted
        // once to the create path, so that row goes from 1 to 2 and the difference is 1.
        const std::size_t before = requestsTo(item.method, item.path).size();
        const auto failure = failureOf(item.call());
        EXPECT_EQ(requestsTo(item.method, item.path).size() - before, item.replayed ? 2u : 1u);
        if (item.replayed) {
            // The streamed text is evaluated only when the expectation fails, and then failure
            // holds a value, so the dereference is valid.
            EXPECT_FALSE(failure) << failure->code().toStdString();
        } else {
            ASSERT_TRUE(failure);
            // The write does not surface the service's UNAUTHENTICATED. Its own code leaves it to
            // the caller to decide on sending again.
            EXPECT_EQ(failure->code(), "AUTH_REQUEST_RETRY_REQUIRED");
        }
    }
}

TEST_F(AuthoringWorkflowServiceTest, ASignInChangeDuringACallWinsOverItsAnswer)
{
    const QString path = QStringLiteral("/islands/isl_tinglan_0001/scene-world/authoring-recovery");
    // The delay keeps the answer back long enough to change the sign-in while the call is under
    // way; passThrough means that a genuine, valid answer follows.
    service().script({.method = QStringLiteral("GET"), .path = path, .delayMs = 400, .passThrough = true});
    // A QCoro task starts running when it is created, so the request goes out although nothing
    // awaits it yet.
    QCoro::Task<AuthoringRecovery> pending = repository->recovery(islandId);
    // The sign-in may change only after the request has reached the service; earlier, the test
    // would cover a call that had not been sent.
    ASSERT_TRUE(vantrel::test::waitUntil([&] { return !service().requests(QStringLiteral("GET"), path).empty(); }));
    api->updateAuthContext(std::nullopt);
    // The answer itself would have been good, but it belongs to a user who is no longer signed in,
    // so the call fails. The task is moved because it can't be copied.
    const auto failure = failureOf(std::move(pending));
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->code(), "AUTH_CONTEXT_CHANGED");

    // The opposite state: a user is named in the auth context but the storage has no token, and
    // the call fails for want of a session.
    tokens->token.reset();
    api->updateAuthContext(QStringLiteral("user:usr_demo_0001"));
    const auto signedOut = failureOf(repository->recovery(islandId));
    ASSERT_TRUE(signedOut);
    EXPECT_EQ(signedOut->code(), "NO_STORED_SESSION");
}

TEST_F(AuthoringWorkflowServiceTest, ABuilderMayOnlyAuthorLocally)
{
    // Token and user are changed together, so that the stored session and the client's auth
    // context name the same person.
    tokens->token = QStringLiteral("vantrel-third-token");
    api->updateAuthContext(QStringLiteral("user:usr_demo_0003"));
    const AuthoringAvailability availability = awaitResult(repository->availability(islandId));
    EXPECT_FALSE(availability.wholeIslandAllowed);
    // The block gives the reason as the role, so it can be told apart from other causes of
    // unavailability.
    EXPECT_EQ(availability.wholeIsland.block, AuthoringAvailabilityBlock::role);
    EXPECT_TRUE(availability.local.allowed);

    const auto refused = failureOf(repository->create(islandId, wholeIsland(QStringLiteral("00000000-0000-4000-8000-000000000001"), planRevision)));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->kind(), ApiFailureKind::forbidden);
    // The same user may create a job limited to a circle: x 20, z 30 and radius 4.
    const AuthoringAcceptedReceipt local = awaitResult(repository->create(
        islandId, AuthoringCreateRequest(QStringLiteral("00000000-0000-4000-8000-000000000002"), QStringLiteral("码头边种一片花"),
                                         AuthoringMode::local, AuthoringScope(AuthoringRadiusScope(20, 30, 4)), sceneVersion,
                                         planRevision)));
    // The latest create is taken with back() and not with onlyRequest, so the check does not
    // depend on whether the refused one was logged too. Numbers compare by value, so 20 and 20.0
    // are equal.
    EXPECT_EQ(requestsTo("POST", workflows).back()["body"]["scope"], (json{{"type", "RADIUS"}, {"x", 20.0}, {"z", 30.0}, {"radius", 4.0}}));
    runJobs();
    const AuthoringDetail detail = awaitResult(repository->detail(islandId, local.jobId));
    // The scope is optional and radius() may be empty for it, so both are checked before the value
    // is read.
    ASSERT_TRUE(detail.summary.scope && detail.summary.scope->radius());
    // The radius comes back in the job's detail as it was sent.
    EXPECT_EQ(detail.summary.scope->radius()->radius(), 4.0);
    EXPECT_TRUE(detail.candidate);
}

} // namespace

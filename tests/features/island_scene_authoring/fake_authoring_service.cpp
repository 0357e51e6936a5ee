/*
 * Plays the authoring service in memory and in virtual time, so that client code can meet success,
 * refusal, delay and lost answers. Each endpoint packs its work into an effect closure and passes
 * it to _answer(), which records the call, waits, throws a scripted failure or runs the effect,
 * and may then lose the answer. The effects share the job list, the request table and the scene
 * and plan versions, and the JSON they build goes through the authoring decoders. Holds, failures
 * and losses are scripted per method name.
 */
#include "fake_authoring_service.h"

#include "features/island_scene/scene_world/scene_world_fixture.h"
#include "features/island_scene/authoring/domain/authoring_job_decoders.h"
#include "features/island_scene/authoring/domain/authoring_requests.h"
#include "features/island_scene/authoring/domain/authoring_workflow_values.h"
#include "shared/json/json_parse.h"
#include "support/json_text.h"

#include <algorithm>

namespace authoring_test {

namespace {

constexpr qint64 second = 1000;
constexpr qint64 day = 86400 * second;

std::string at(qint64 ms)
{
    return formatAuthoringTime(AuthoringInstant(std::chrono::milliseconds(ms))).toStdString();
}

// Work still under way. setStatus() stamps a finish time for any other status, and the cancel
// paths change only a job for which this holds.
bool isActive(const FakeJob &job)
{
    return job.status == QLatin1String("QUEUED") || job.status == QLatin1String("RUNNING");
}

bool hasCandidate(const FakeJob &job)
{
    return job.status == QLatin1String("READY") || job.status == QLatin1String("DRAFT");
}

std::optional<qint64> expiryOf(const FakeJob &job)
{
    if (!hasCandidate(job) || !job.finishedAtMs) {
        return std::nullopt;
    }
    // A READY candidate lives 7 days from its finish and a DRAFT one day, so a DRAFT finished at
    // 12:00 is gone at 12:00 the next day. The expiry is derived on each read and not stored.
    return *job.finishedAtMs + (job.status == QLatin1String("READY") ? 7 * day : day);
}

} // namespace

// Carries no HTTP status. _answer() also throws it for a lost answer, so a caller cannot tell that
// case from a request that never arrived.
ApiFailure offlineFailure()
{
    return ApiFailure(ApiFailureKind::offline, QStringLiteral("NETWORK_UNAVAILABLE"), QStringLiteral("网络不可用"));
}

ApiFailure serviceFailure(int status, const char *code)
{
    const ApiFailureKind kind = status == 401   ? ApiFailureKind::unauthenticated
                                : status == 403 ? ApiFailureKind::forbidden
                                : status == 404 ? ApiFailureKind::notFound
                                : status >= 500 ? ApiFailureKind::server
                                                : ApiFailureKind::validation;
    ApiFailure::Details details;
    details.status = status;
    return ApiFailure(kind, QString::fromLatin1(code), QStringLiteral("服务拒绝了请求"), details);
}

FakeAuthoringService::FakeAuthoringService(std::shared_ptr<async::VirtualScheduler> scheduler)
    : _scheduler(std::move(scheduler))
{
}

// The service clock can run apart from the scheduler by clockAheadMs. Acceptance, expiry and
// serverTime all use it, so a test can let a candidate expire for the service while client clocks
// stay behind.
qint64 FakeAuthoringService::nowMs() const
{
    return _scheduler->wallNowMs() + clockAheadMs;
}

// One hold stops one later call of the method, so two holds stop the next two. A call that has
// already started is not affected.
void FakeAuthoringService::hold(const QString &method)
{
    _holds[method].emplace_back();
}

// Frees the call that has waited longest. If none waits, the oldest unused hold is withdrawn
// instead; with neither, nothing happens.
void FakeAuthoringService::release(const QString &method)
{
    if (auto &waiting = _waiting[method]; !waiting.empty()) {
        // Taken out of the list before resolve(), since a resumed caller may call the service
        // again and change the same list.
        async::SharedPromise<void> promise = waiting.front();
        waiting.erase(waiting.begin());
        promise.resolve();
    } else if (auto &held = _holds[method]; !held.empty()) {
        held.erase(held.begin()); // not asked yet: no longer held
    }
}

// Failures are used up in order, one per call. The effect is skipped, so the service's jobs and
// versions stay as they were.
void FakeAuthoringService::failNext(const QString &method, ApiFailure failure)
{
    _failures[method].push_back(std::move(failure));
}

// The effect still runs and only the answer goes missing. That is how a test gets a job created or
// a candidate applied without the client knowing.
void FakeAuthoringService::loseNext(const QString &method)
{
    ++_losses[method];
}

std::vector<ServiceCall> FakeAuthoringService::calls(const QString &method) const
{
    std::vector<ServiceCall> found;
    std::copy_if(_calls.begin(), _calls.end(), std::back_inserter(found),
                 [&](const ServiceCall &call) { return method.isEmpty() || call.method == method; });
    return found;
}

FakeJob *FakeAuthoringService::_find(const QString &jobId)
{
    const auto it = std::find_if(_jobs.begin(), _jobs.end(), [&](const FakeJob &job) { return job.jobId == jobId; });
    return it == _jobs.end() ? nullptr : &*it;
}

// Throws a logic_error rather than an ApiFailure, so an unknown id shows up as a mistake in the
// test and not as a 404 from the service.
FakeJob &FakeAuthoringService::job(const QString &jobId)
{
    FakeJob *found = _find(jobId);
    if (!found) {
        throw std::logic_error("no such job");
    }
    return *found;
}

// Fills only the fields left empty; an acceptance time of 0 counts as unset. The request id is not
// entered in _requests here, as create() does that itself, so byRequest() answers 404 for a job
// added directly. The reference returned is to the stored job.
FakeJob &FakeAuthoringService::addJob(FakeJob job)
{
    if (job.jobId.isEmpty()) {
        job.jobId = QStringLiteral("awj_%1").arg(_nextJob++);
    }
    if (job.acceptedAtMs == 0) {
        job.acceptedAtMs = nowMs();
    }
    if (job.clientRequestId.isEmpty()) {
        job.clientRequestId = newAuthoringUuid(); // made on another device
    }
    if (job.prompt.isEmpty()) {
        job.prompt = QStringLiteral("别处提交的构想");
    }
    _jobs.push_back(std::move(job));
    return _jobs.back();
}

// Each move raises the revision, so one the client read earlier no longer matches. Moving to an
// end state stamps the finish time again, which restarts a candidate's lifetime, and READY and
// DRAFT also set the decision back to PENDING.
void FakeAuthoringService::setStatus(const QString &jobId, const QString &status)
{
    FakeJob &moved = job(jobId);
    moved.status = status;
    ++moved.revision;
    if (!isActive(moved)) {
        moved.finishedAtMs = nowMs();
    }
    if (hasCandidate(moved)) {
        moved.decision = QStringLiteral("PENDING");
    }
}

bool FakeAuthoringService::_previewable(const FakeJob &job) const
{
    const std::optional<qint64> expiry = expiryOf(job);
    // The end is exclusive: at the exact expiry time the candidate is already gone, in step with
    // the >= test in summaryJson().
    return job.decision == QLatin1String("PENDING") && expiry && nowMs() < *expiry;
}

Json FakeAuthoringService::summaryJson(const FakeJob &job) const
{
    const qint64 now = nowMs();
    Json s = Json::object();
    s["schemaVersion"] = 1;
    s["jobId"] = job.jobId.toStdString();
    s["executionStatus"] = job.status.toStdString();
    QString decision = job.decision;
    std::optional<qint64> decidedAt = job.decidedAtMs;
    const std::optional<qint64> expiry = expiryOf(job);
    // Expiry is worked out on reading. The answer says EXPIRED, with the expiry as the time of
    // decision, while the stored job keeps PENDING; moving the clock is enough and no timer has to
    // run.
    if (decision == QLatin1String("PENDING") && expiry && now >= *expiry) {
        decision = QStringLiteral("EXPIRED");
        decidedAt = *expiry;
    }
    s["decision"] = decision.toStdString();
    s["revision"] = job.revision;
    s["mode"] = job.mode.toStdString();
    if (job.mode == QLatin1String("LOCAL")) {
        s["scope"] = job.scope;
    }
    s["expectedSceneVersion"] = job.expectedSceneVersion;
    s["expectedPlanRevision"] = job.expectedPlanRevision;
    s["acceptedAt"] = at(job.acceptedAtMs);
    s["deadlineAt"] = at(job.acceptedAtMs + 300 * second);
    if (job.finishedAtMs) {
        s["executionFinishedAt"] = at(*job.finishedAtMs);
    }
    if (expiry) {
        s["candidateExpiresAt"] = at(*expiry);
    }
    if (decision != QLatin1String("NONE") && decision != QLatin1String("PENDING") && decidedAt) {
        s["decidedAt"] = at(*decidedAt);
    }
    Json actions = Json::array();
    Json reason = nullptr;
    const bool pending = decision == QLatin1String("PENDING");
    // Quota follows the status: reserved while the job is active, consumed by READY even if the
    // candidate is later discarded, and released for the other ends, DRAFT included.
    if (isActive(job)) {
        s["quotaOutcome"] = "RESERVED";
        actions.push_back("CANCEL");
    } else if (job.status == QLatin1String("READY")) {
        s["quotaOutcome"] = "CONSUMED";
        if (pending) {
            actions.push_back("APPLY");
            actions.push_back("DISCARD");
        }
    } else {
        s["quotaOutcome"] = "RELEASED";
        if (job.status == QLatin1String("DRAFT")) {
            reason = "VISUAL_QUALITY_NOT_MET";
            if (pending) {
                actions.push_back("DISCARD");
            }
        } else if (job.status == QLatin1String("FAILED")) {
            reason = "CANDIDATE_INVALID";
        } else if (job.status == QLatin1String("CANCELED")) {
            reason = "JOB_CANCELED";
        } else {
            reason = "JOB_DEADLINE_EXCEEDED";
        }
    }
    s["actions"] = actions;
    s["reason"] = reason;
    Json progress = {{"startedRounds", job.status == QLatin1String("QUEUED") ? 0 : 2}, {"maxRounds", 5}};
    if (job.status != QLatin1String("QUEUED")) {
        progress["phase"] = "RENDERING";
    }
    s["progress"] = progress;
    return s;
}

// Adds to the summary what depends on the moment: the prompt and request id while the job is
// active or can be previewed, the candidate and its token only while it can be previewed. After
// expiry or a decision these are left out.
Json FakeAuthoringService::detailJson(const FakeJob &job) const
{
    Json detail = summaryJson(job);
    detail["serverTime"] = at(nowMs());
    const bool previewable = _previewable(job);
    if (previewable || isActive(job)) {
        detail["acceptedPrompt"] = job.prompt.toStdString();
        detail["clientRequestId"] = job.clientRequestId.toStdString();
    }
    if (previewable) {
        detail["candidate"] = sceneWorldCandidate("projection_full");
        detail["previewToken"] = job.previewToken.toStdString();
    }
    if (job.status == QLatin1String("DRAFT")) {
        detail["diagnostics"] = vantrel::test::parseJsonText(R"({"executionAttempts": 1, "elapsedMs": 9000,
            "quality": {"decision": "REVISE", "deterministicScore": 6100, "confidenceBasisPoints": 8000,
            "highestSeverity": 2, "hardGateFailures": []}})");
    }
    return detail;
}

QCoro::Task<Json> FakeAuthoringService::_answer(ServiceCall call, std::function<Json()> effect)
{
    // Recorded before the first wait, so a test can see the call while it is still in flight.
    _calls.push_back(call);
    if (onCall) {
        // Runs before the hold, failure and loss queues are read, so onCall can still script this
        // very call.
        onCall(call);
    }
    std::optional<async::SharedFuture<void>> held;
    // The hold is claimed now and not after the latency, so holds go to calls in the order they
    // were made. A release() during the latency resolves the future early, and the wait below then
    // has nothing left to wait for.
    if (auto &holds = _holds[call.method]; !holds.empty()) {
        held = holds.front().future();
        _waiting[call.method].push_back(holds.front());
        holds.erase(holds.begin());
    }
    co_await _scheduler->sleep(async::Millis(latencyMs));
    if (held) {
        co_await *held;
    }
    // Looked up after the waits, so failNext() also reaches a call that is already being held.
    if (auto &failures = _failures[call.method]; !failures.empty()) {
        const ApiFailure failure = failures.front();
        failures.erase(failures.begin());
        throw failure;
    }
    // Runs when the waits are over and sees the state of that moment, not that of the request. If
    // it throws a refusal, a scripted loss is kept for a later call.
    const Json data = effect();
    if (int &losses = _losses[call.method]; losses > 0) {
        --losses;
        throw offlineFailure();
    }
    co_return vantrel::test::asReceived(data);
}

QCoro::Task<AuthoringAcceptedReceipt> FakeAuthoringService::create(QString islandId, AuthoringCreateRequest request)
{
    ServiceCall call{QStringLiteral("create"), islandId, request.clientRequestId(), {}, request.toJson()};
    const std::function<Json()> effect = [this, request]() -> Json {
        const QString id = request.clientRequestId();
        QString jobId;
        // A known request id gets its receipt again before the versions are checked, so a retry
        // still succeeds after the scene has moved on, and no second job is made.
        if (const auto known = _requests.find(id); known != _requests.end()) {
            // An empty job id marks a request cancelled before acceptance. cancelRequest() writes
            // it, and create() refuses the id from then on.
            if (known->second.isEmpty()) {
                throw serviceFailure(409, "SCENE_WORLD_AUTHORING_REQUEST_CANCELED");
            }
            jobId = known->second;
        } else {
            if (request.expectedSceneVersion() != sceneVersion || request.expectedPlanRevision() != planRevision) {
                throw serviceFailure(409, "SCENE_VERSION_CONFLICT");
            }
            FakeJob job;
            job.clientRequestId = id;
            job.prompt = request.prompt();
            job.mode = QString::fromLatin1(authoringModeWire(request.mode()).data());
            if (request.scope()) {
                job.scope = request.scope()->toJson();
            }
            job.expectedSceneVersion = request.expectedSceneVersion();
            job.expectedPlanRevision = request.expectedPlanRevision();
            jobId = addJob(job).jobId;
            _requests[id] = jobId;
        }
        const FakeJob &job = this->job(jobId);
        return Json{{"schemaVersion", 1}, {"receiptStatus", "ACCEPTED"}, {"clientRequestId", id.toStdString()},
                    {"jobId", jobId.toStdString()}, {"acceptedAt", at(job.acceptedAtMs)},
                    {"deadlineAt", at(job.acceptedAtMs + 300 * second)}};
    };
    const Json data = co_await _answer(call, effect);
    const AuthoringCreateReceipt receipt = decodeAuthoringCreateReceipt(data);
    co_return std::get<AuthoringAcceptedReceipt>(receipt);
}

QCoro::Task<AuthoringCreateReceipt> FakeAuthoringService::byRequest(QString islandId, QString clientRequestId)
{
    ServiceCall call{QStringLiteral("byRequest"), islandId, clientRequestId, {}, {}};
    const std::function<Json()> effect = [this, clientRequestId]() -> Json {
        const auto known = _requests.find(clientRequestId);
        if (known == _requests.end()) {
            throw serviceFailure(404, "SCENE_WORLD_AUTHORING_REQUEST_NOT_FOUND");
        }
        if (known->second.isEmpty()) {
            return Json{{"schemaVersion", 1}, {"receiptStatus", "CANCELED_BEFORE_ACCEPTANCE"},
                        {"clientRequestId", clientRequestId.toStdString()}, {"canceledAt", at(nowMs())}};
        }
        const FakeJob &job = this->job(known->second);
        return Json{{"schemaVersion", 1}, {"receiptStatus", "ACCEPTED"}, {"clientRequestId", clientRequestId.toStdString()},
                    {"jobId", job.jobId.toStdString()}, {"acceptedAt", at(job.acceptedAtMs)},
                    {"deadlineAt", at(job.acceptedAtMs + 300 * second)}};
    };
    const Json data = co_await _answer(call, effect);
    co_return decodeAuthoringCreateReceipt(data);
}

QCoro::Task<AuthoringRequestCancellation> FakeAuthoringService::cancelRequest(QString islandId, QString clientRequestId)
{
    ServiceCall call{QStringLiteral("cancelRequest"), islandId, clientRequestId, {}, Json::object()};
    const std::function<Json()> effect = [this, clientRequestId]() -> Json {
        const auto known = _requests.find(clientRequestId);
        // A request not seen yet is cancelled in advance, which covers a cancel that overtakes its
        // create. Repeating it gives the same kind of receipt.
        if (known == _requests.end() || known->second.isEmpty()) {
            _requests[clientRequestId] = QString(); // it can never be accepted now
            return Json{{"schemaVersion", 1},
                        {"receipt", {{"schemaVersion", 1}, {"receiptStatus", "CANCELED_BEFORE_ACCEPTANCE"},
                                     {"clientRequestId", clientRequestId.toStdString()}, {"canceledAt", at(nowMs())}}}};
        }
        FakeJob &job = this->job(known->second);
        if (isActive(job)) {
            setStatus(job.jobId, QStringLiteral("CANCELED"));
        }
        return Json{{"schemaVersion", 1},
                    {"receipt", {{"schemaVersion", 1}, {"receiptStatus", "ACCEPTED"},
                                 {"clientRequestId", clientRequestId.toStdString()}, {"jobId", job.jobId.toStdString()},
                                 {"acceptedAt", at(job.acceptedAtMs)}, {"deadlineAt", at(job.acceptedAtMs + 300 * second)}}},
                    {"job", summaryJson(job)}};
    };
    const Json data = co_await _answer(call, effect);
    co_return decodeAuthoringRequestCancellation(data);
}

QCoro::Task<AuthoringSummary> FakeAuthoringService::checkJob(QString islandId, QString jobId)
{
    ServiceCall call{QStringLiteral("checkJob"), islandId, jobId, {}, {}};
    const std::function<Json()> effect = [this, jobId]() -> Json { return detailJson(job(jobId)); };
    const Json data = co_await _answer(call, effect);
    co_return decodeAuthoringCancellationSummary(data, jobId);
}

QCoro::Task<AuthoringDetail> FakeAuthoringService::detail(QString islandId, QString jobId)
{
    ServiceCall call{QStringLiteral("detail"), islandId, jobId, {}, {}};
    const std::function<Json()> effect = [this, jobId]() -> Json { return detailJson(job(jobId)); };
    const Json data = co_await _answer(call, effect);
    co_return decodeAuthoringDetail(data);
}

QCoro::Task<AuthoringSummary> FakeAuthoringService::cancel(QString islandId, QString jobId)
{
    ServiceCall call{QStringLiteral("cancel"), islandId, jobId, {}, Json::object()};
    const std::function<Json()> effect = [this, jobId]() -> Json {
        // With cancelsAtOnce off, the answer shows the job still active, and the test can end it
        // later with setStatus().
        if (cancelsAtOnce && isActive(job(jobId))) {
            setStatus(jobId, QStringLiteral("CANCELED"));
        }
        return detailJson(job(jobId));
    };
    const Json data = co_await _answer(call, effect);
    co_return decodeAuthoringCancellationSummary(data, jobId);
}

QCoro::Task<AuthoringSummary> FakeAuthoringService::discard(QString islandId, QString jobId,
                                                            std::int64_t expectedRevision)
{
    ServiceCall call{QStringLiteral("discard"), islandId, jobId, {}, Json{{"expectedRevision", expectedRevision}}};
    const std::function<Json()> effect = [this, jobId, expectedRevision]() -> Json {
        FakeJob &discarded = job(jobId);
        // A repeated discard succeeds whatever revision it brings. Without this test first, a
        // retry would fail on the revision the discard itself raised: sent with 2, it leaves the
        // job at 3.
        if (discarded.decision != QLatin1String("DISCARDED")) {
            if (discarded.revision != expectedRevision) {
                throw serviceFailure(409, "SCENE_WORLD_AUTHORING_REVISION_CONFLICT");
            }
            // Expiry does not raise the revision, so a matching revision alone does not prove that
            // the candidate is still open.
            if (!_previewable(discarded)) {
                throw serviceFailure(409, "SCENE_WORLD_AUTHORING_NOT_PENDING");
            }
            discarded.decision = QStringLiteral("DISCARDED");
            discarded.decidedAtMs = nowMs();
            ++discarded.revision;
        }
        return detailJson(discarded);
    };
    const Json data = co_await _answer(call, effect);
    co_return decodeAuthoringDetail(data).summary;
}

QCoro::Task<AuthoringApplyResult> FakeAuthoringService::apply(QString islandId, QString jobId, QString idempotencyKey,
                                                              AuthoringApplyRequest request)
{
    ServiceCall call{QStringLiteral("apply"), islandId, jobId, idempotencyKey, request.toJson()};
    const std::function<Json()> effect = [this, jobId, idempotencyKey, request]() -> Json {
        FakeJob &applied = job(jobId);
        // Has to come first: a successful apply leaves the decision at APPLIED, so a retry with
        // the same key would otherwise be refused as no longer pending. A different key does get
        // that refusal.
        if (const auto known = applied.applies.find(idempotencyKey); known != applied.applies.end()) {
            return known->second; // a replay answers the first result
        }
        if (!_previewable(applied)) {
            throw serviceFailure(409, "SCENE_WORLD_AUTHORING_NOT_PENDING");
        }
        if (request.previewToken() != applied.previewToken) {
            throw serviceFailure(409, "SCENE_WORLD_AUTHORING_PREVIEW_TOKEN_INVALID");
        }
        if (applied.status == QLatin1String("DRAFT") && !request.acceptVisualWarnings()) {
            throw serviceFailure(409, "SCENE_WORLD_AUTHORING_VISUAL_WARNINGS_NOT_ACCEPTED");
        }
        // Both versions must still be those the job was made for. Applying a job made for scene 4
        // and plan 7 moves them to 5 and 8, so a second candidate made for 4 and 7 then conflicts.
        if (applied.expectedSceneVersion != sceneVersion || applied.expectedPlanRevision != planRevision) {
            throw serviceFailure(409, "SCENE_VERSION_CONFLICT");
        }
        ++sceneVersion;
        ++planRevision;
        applied.decision = QStringLiteral("APPLIED");
        applied.decidedAtMs = nowMs();
        ++applied.revision;
        const Json result = {{"patchId", "sp_" + jobId.toStdString()}, {"versionId", "sv_" + jobId.toStdString()},
                             {"planRevision", planRevision}, {"appliedSceneVersion", sceneVersion},
                             {"appliedAt", nowMs()}};
        // Kept under its key with the raw appliedAt, which applyReceipt() needs; apply() strips
        // that field before decoding its own answer.
        applied.applies[idempotencyKey] = result;
        return result;
    };
    const Json data = co_await _answer(call, effect);
    Json result = data;
    result.erase("appliedAt");
    co_return decodeAuthoringApplyResult(result);
}

QCoro::Task<AuthoringApplyReceipt> FakeAuthoringService::applyReceipt(QString islandId, QString jobId,
                                                                      QString idempotencyKey)
{
    ServiceCall call{QStringLiteral("applyReceipt"), islandId, jobId, idempotencyKey, {}};
    const std::function<Json()> effect = [this, jobId, idempotencyKey]() -> Json {
        const FakeJob &applied = job(jobId);
        const auto known = applied.applies.find(idempotencyKey);
        if (known == applied.applies.end()) {
            throw serviceFailure(404, "SCENE_WORLD_AUTHORING_APPLY_RECEIPT_NOT_FOUND");
        }
        // A copy, so that removing appliedAt leaves the stored result whole for the next request.
        // The time goes into the receipt around it instead.
        Json result = known->second;
        const qint64 appliedAt = result["appliedAt"].get<qint64>();
        result.erase("appliedAt");
        return Json{{"schemaVersion", 1}, {"receiptStatus", "SUCCEEDED"}, {"jobId", jobId.toStdString()},
                    {"appliedAt", at(appliedAt)}, {"receiptExpiresAt", at(appliedAt + 30 * day)}, {"result", result}};
    };
    const Json data = co_await _answer(call, effect);
    co_return decodeAuthoringApplyReceipt(data);
}

QCoro::Task<AuthoringRecovery> FakeAuthoringService::recovery(QString islandId)
{
    ServiceCall call{QStringLiteral("recovery"), islandId, {}, {}, {}};
    const std::function<Json()> effect = [this]() -> Json {
        Json recovery = {{"schemaVersion", 1}, {"serverTime", at(nowMs())}, {"pendingCandidates", Json::array()}};
        const FakeJob *latest = nullptr;
        for (const FakeJob &job : _jobs) {
            // An unlisted job stays out of recovery, yet availability() still counts it and
            // detail() still finds it.
            if (!job.listed) {
                continue;
            }
            if (isActive(job)) {
                recovery["runningJob"] = summaryJson(job);
            } else if (_previewable(job)) {
                recovery["pendingCandidates"].push_back(summaryJson(job));
            } else {
                // Later jobs overwrite earlier ones, so latestOutcome is the last one added and
                // not the last to finish. Expired and discarded candidates end up here too.
                latest = &job;
            }
        }
        if (latest) {
            recovery["latestOutcome"] = summaryJson(*latest);
        }
        return recovery;
    };
    const Json data = co_await _answer(call, effect);
    co_return decodeAuthoringRecovery(data);
}

QCoro::Task<AuthoringAvailability> FakeAuthoringService::availability(QString islandId)
{
    ServiceCall call{QStringLiteral("availability"), islandId, {}, {}, {}};
    const std::function<Json()> effect = [this]() -> Json {
        const qint64 now = nowMs();
        bool running = false;
        int pending = 0;
        for (const FakeJob &job : _jobs) {
            running = running || isActive(job);
            pending += _previewable(job) ? 1 : 0;
        }
        // Both counts stop at two. Three open candidates and a running job give pending 2 and
        // occupied min(2, 3) = 2; one candidate and a running job also occupy 2.
        pending = std::min(pending, 2);
        const int occupied = std::min(2, pending + (running ? 1 : 0));
        const auto bucket = [&](const char *scope, bool resets) {
            Json b = {{"limit", 5}, {"consumed", 0}, {"reserved", 0}, {"remaining", 5},
                      {"resetsAt", resets ? Json(at(now + 10 * day)) : Json(nullptr)}, {"scope", scope},
                      {"periodStart", at(now - day)}};
            return b;
        };
        // The first reason wins: missing permission, then a running job, then full slots. With
        // running ruled out by then, the last one means at least two open candidates. null means
        // that the mode is allowed.
        const auto block = [&](bool permitted) -> Json {
            if (!permitted) {
                return "ROLE";
            }
            if (running) {
                return "RUNNING";
            }
            if (occupied == 2) {
                return "CANDIDATE_SLOTS";
            }
            return nullptr;
        };
        const Json whole = block(wholeIslandAllowed);
        const Json local = block(localAllowed);
        return Json{{"schemaVersion", 1},
                    {"serverTime", at(now)},
                    {"service", {{"state", "READY"}, {"reason", nullptr}}},
                    {"permissions", {{"wholeIslandAllowed", wholeIslandAllowed}, {"localAllowed", localAllowed}}},
                    {"modes", {{"wholeIsland", {{"allowed", whole.is_null()}, {"block", whole}}},
                               {"local", {{"allowed", local.is_null()}, {"block", local}}}}},
                    {"quotas", {{"wholeStarter", bucket("ACCOUNT", false)}, {"wholeMonthly", bucket("ACCOUNT", true)},
                                {"localDaily", bucket("ISLAND", true)}}},
                    {"slots", {{"running", running}, {"pendingCandidates", pending}, {"occupiedSlots", occupied},
                               {"wholeAccountReserved", false}}}};
    };
    const Json data = co_await _answer(call, effect);
    co_return decodeAuthoringAvailability(data);
}

// Does not look the job up, so an unknown id gets the same failing result. The id is pasted into
// the JSON text and must not contain quotes or backslashes.
QCoro::Task<AuthoringQualityView> FakeAuthoringService::quality(QString islandId, QString jobId)
{
    ServiceCall call{QStringLiteral("quality"), islandId, jobId, {}, {}};
    const std::function<Json()> effect = [jobId]() -> Json {
        return vantrel::test::parseJsonText(R"({"schemaVersion": 1, "jobId": ")" + jobId.toStdString() +
                                            R"(", "state": "RESULT", "rejectionCode": null,
            "hardGateFailures": ["ROUTE_CONNECTIVITY"], "issues": [{"category": "BUILDING_READABILITY",
            "verdict": "FAIL", "code": "LANDMARK_OCCLUDED", "target": {"kind": "OBJECT", "ref": "bld_1"},
            "box": [10, 20, 300, 400]}]})");
    };
    const Json data = co_await _answer(call, effect);
    co_return decodeAuthoringQualityView(data);
}

} // namespace authoring_test

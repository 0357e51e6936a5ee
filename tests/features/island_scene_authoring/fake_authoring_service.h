#pragma once

// FakeAuthoringService: the authoring service of one island in virtual time, behind the workflow
// repository port, for the continuity controller's tests. Jobs follow the service's rules (a
// create is idempotent per client request id, a job runs until the test finishes it, a candidate
// expires, an apply is recorded under its key); every answer is written as the service would
// write it, as JSON text, and read back through the real decoders.
//
//   FakeAuthoringService service(scheduler);
//   service.hold("create");                // the next create waits until release("create")
//   service.loseNext("create");            // the next create takes effect, its answer is lost
//   service.finish(jobId, "READY");        // the job ends with a candidate
//   service.calls("create")                // what was asked, in order

#include "base/async/shared_future.h"
#include "base/async/virtual_scheduler.h"
#include "core/network/api_failure.h"
#include "features/island_scene/authoring/domain/authoring_runtime_port.h"
#include "features/island_scene/authoring/domain/authoring_workflow_repository.h"
#include "shared/json/json.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace authoring_test {

struct ServiceCall {
    QString method;  // create, byRequest, cancelRequest, checkJob, detail, cancel, discard, apply, applyReceipt,
                     // recovery, availability, quality
    QString islandId;
    QString id;      // the job id or client request id, when the call names one
    QString key;     // the idempotency key of apply and applyReceipt
    Json body;       // the body of a write
};

struct FakeJob {
    QString jobId;
    QString clientRequestId;
    QString prompt;
    QString status = QStringLiteral("QUEUED");
    QString decision = QStringLiteral("NONE");
    std::int64_t revision = 1;
    QString mode = QStringLiteral("WHOLE_ISLAND");
    Json scope;
    std::int64_t expectedSceneVersion = 0;
    std::int64_t expectedPlanRevision = 0;
    qint64 acceptedAtMs = 0;
    std::optional<qint64> finishedAtMs;
    std::optional<qint64> decidedAtMs;
    QString previewToken = QStringLiteral("tok_0123456789-abcdefghijklmnopqrstu");
    std::map<QString, Json> applies; // by idempotency key: the apply result
    bool listed = true;              // shown in the recovery overview
};

class FakeAuthoringService final : public AuthoringWorkflowRepository {
public:
    explicit FakeAuthoringService(std::shared_ptr<async::VirtualScheduler> scheduler);

    // The service clock runs this far ahead of the local one.
    qint64 clockAheadMs = 0;
    // Every answer takes this long.
    qint64 latencyMs = 10;
    // The island's current versions (what a create and an apply are checked against).
    std::int64_t sceneVersion = 4;
    std::int64_t planRevision = 7;
    bool wholeIslandAllowed = true;
    bool localAllowed = true;
    // A cancel ends the job at once; when false the job goes on running until the test ends it.
    bool cancelsAtOnce = true;
    // Called as each call arrives (before it waits or takes effect).
    std::function<void(const ServiceCall &)> onCall;

    // The next call of `method` waits until release(method); answers then as it would have.
    void hold(const QString &method);
    void release(const QString &method);
    // The next call of `method` fails with `failure` without taking effect.
    void failNext(const QString &method, ApiFailure failure);
    // The next call of `method` takes effect and its answer is lost (offline).
    void loseNext(const QString &method);

    [[nodiscard]] std::vector<ServiceCall> calls(const QString &method = {}) const;
    void clearCalls() { _calls.clear(); }
    [[nodiscard]] FakeJob &job(const QString &jobId);
    [[nodiscard]] const std::vector<FakeJob> &jobs() const { return _jobs; }
    // A job as the service holds it, without a create from this client (another device's).
    FakeJob &addJob(FakeJob job);
    // Moves a job on: "RUNNING", or an end ("READY", "DRAFT", "FAILED", "CANCELED") now.
    void setStatus(const QString &jobId, const QString &status);
    [[nodiscard]] qint64 nowMs() const;

    // AuthoringWorkflowRepository.
    QCoro::Task<AuthoringAcceptedReceipt> create(QString islandId, AuthoringCreateRequest request) override;
    QCoro::Task<AuthoringCreateReceipt> byRequest(QString islandId, QString clientRequestId) override;
    QCoro::Task<AuthoringRequestCancellation> cancelRequest(QString islandId, QString clientRequestId) override;
    QCoro::Task<AuthoringSummary> checkJob(QString islandId, QString jobId) override;
    QCoro::Task<AuthoringDetail> detail(QString islandId, QString jobId) override;
    QCoro::Task<AuthoringSummary> cancel(QString islandId, QString jobId) override;
    QCoro::Task<AuthoringSummary> discard(QString islandId, QString jobId, std::int64_t expectedRevision) override;
    QCoro::Task<AuthoringApplyResult> apply(QString islandId, QString jobId, QString idempotencyKey,
                                            AuthoringApplyRequest request) override;
    QCoro::Task<AuthoringApplyReceipt> applyReceipt(QString islandId, QString jobId, QString idempotencyKey) override;
    QCoro::Task<AuthoringRecovery> recovery(QString islandId) override;
    QCoro::Task<AuthoringAvailability> availability(QString islandId) override;
    QCoro::Task<AuthoringQualityView> quality(QString islandId, QString jobId) override;

    // The documents as the service writes them.
    [[nodiscard]] Json summaryJson(const FakeJob &job) const;
    [[nodiscard]] Json detailJson(const FakeJob &job) const;

private:
    // Logs the call, waits for a hold and the latency; then `effect` runs (unless the call fails
    // first) and its answer is read back as text. A lost answer fails after the effect.
    QCoro::Task<Json> _answer(ServiceCall call, std::function<Json()> effect);
    [[nodiscard]] FakeJob *_find(const QString &jobId);
    [[nodiscard]] bool _previewable(const FakeJob &job) const;

    std::shared_ptr<async::VirtualScheduler> _scheduler;
    std::vector<ServiceCall> _calls;
    std::vector<FakeJob> _jobs;
    std::map<QString, QString> _requests; // client request id -> job id ("" when canceled first)
    std::map<QString, std::vector<async::SharedPromise<void>>> _holds;   // not asked yet
    std::map<QString, std::vector<async::SharedPromise<void>>> _waiting; // a call waits on it
    std::map<QString, std::vector<ApiFailure>> _failures;
    std::map<QString, int> _losses;
    int _nextJob = 1;
};

// The scene runtime as the controller drives it: what is shown, and every call.
class RecordingPort final : public AuthoringRuntimePort {
public:
    explicit RecordingPort(std::shared_ptr<async::Scheduler> scheduler) : _scheduler(std::move(scheduler)) {}

    void clearCandidate() override
    {
        log.append(QStringLiteral("clear"));
        shown.reset();
    }
    QCoro::Task<void> restoreCurrent(std::int64_t minimumSceneVersion, Check current) override
    {
        log.append(QStringLiteral("restore %1").arg(minimumSceneVersion));
        co_await _scheduler->sleep(async::Millis(5));
        if (current()) {
            shown.reset();
        }
    }
    Check captureInputFence() override
    {
        const quint64 captured = input;
        return [this, captured] { return input == captured; };
    }
    QCoro::Task<void> showCandidate(AuthoringDetail detail, Check current) override
    {
        log.append(QStringLiteral("show ") + detail.summary.jobId);
        co_await _scheduler->sleep(async::Millis(5));
        if (current()) {
            shown = detail;
        }
    }
    bool validatesLocalScope(const AuthoringScope &scope) override
    {
        return scope.region() && scope.region()->regionId() == QLatin1String("region_harbor");
    }

    std::optional<AuthoringDetail> shown;
    QStringList log;
    quint64 input = 0; // the workspace input generation the fences compare

private:
    std::shared_ptr<async::Scheduler> _scheduler;
};

// A failure as the transport reports it.
[[nodiscard]] ApiFailure offlineFailure();
[[nodiscard]] ApiFailure serviceFailure(int status, const char *code);

} // namespace authoring_test

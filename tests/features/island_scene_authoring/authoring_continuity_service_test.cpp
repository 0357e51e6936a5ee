// The continuity controller against the local service, over the real preferences file: an idea
// becomes one job whose candidate is applied once, lost answers are found after a restart and
// never sent again, and jobs that ended on the service settle as it says.

#include "features/island_scene/authoring/controllers/authoring_continuity_controller.h"

#include "base/async/qt_scheduler.h"
#include "core/config/app_config.h"
#include "core/config/app_config_settings.h"
#include "core/network/vantrel_api_client.h"
#include "fake_authoring_service.h"
#include "features/island_scene/authoring/data/api_authoring_workflow_repository.h"
#include "features/island_scene/authoring/data/stored_authoring_journal.h"
#include "features/island_scene/authoring/domain/authoring_requests.h"
#include "platform/json_file_preferences_store.h"
#include "shared/json/json_parse.h"
#include "support/async_wait.h"
#include "support/fakes/memory_token_storage.h"
#include "support/local_service.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

namespace {

using json = nlohmann::json;
using vantrel::test::LocalService;
using vantrel::test::waitUntil;

const QString actor = QStringLiteral("usr_demo_0001");
const QString islandId = QStringLiteral("isl_tinglan_0001");
const QString workflows = QStringLiteral("/islands/isl_tinglan_0001/scene-world/authoring-workflows");
const QString idea = QStringLiteral("海边加一座灯塔\n再铺一条小路");

// A restart is played inside one test: the service, API client, repository, tokens and scheduler
// stay for the whole test, while start() builds a new preferences store and controller. What a
// restarted controller knows can therefore come only from the preferences file in `folder` and
// from the service.
class AuthoringContinuityServiceTest : public vantrel::test::LocalServiceTest {
protected:
    void SetUp() override
    {
        // The base setup goes first because the port of service() is read right after it. The
        // publish must also precede start(), which hands the controller the plan revision and
        // scene version it reads from the service at that moment.
        LocalServiceTest::SetUp();
        api = std::make_shared<VantrelApiClient>(
            AppConfig::fromSettings(AppConfigSettings::localService(static_cast<quint16>(service().port()))), scheduler);
        // The same user as `actor`, here with a `user:` prefix; start() gives the controller the
        // bare id. Change them together.
        api->updateAuthContext(QStringLiteral("user:usr_demo_0001"));
        repository = std::make_shared<ApiAuthoringWorkflowRepository>(api, tokens);
        // The revision that publishing returns is kept, so that a journal entry's expected
        // revision can later be compared with the service's own number.
        planRevision = service().control("POST", QStringLiteral("/__control/scene-world/publish"),
                                          json{{"islandId", "isl_tinglan_0001"}, {"editable", true}})["planRevision"]
                           .get<std::int64_t>();
        // With the clock frozen, authoring time on the service moves only when runJobs() advances
        // it, so a test decides when a job may progress.
        service().control("POST", QStringLiteral("/__control/authoring/clock"), json{{"frozen", true}});
        start();
    }

    void TearDown() override
    {
        // The controller is disposed and released while the base fixture still stands, because it
        // works against that fixture's service.
        controller->dispose();
        controller.reset();
        LocalServiceTest::TearDown();
    }

    // A client process: a controller over the device's preferences file, on the island's scene.
    void start()
    {
        // On a restart the old controller is disposed before its successor opens the same journal,
        // so the two don't both act on one entry.
        if (controller) {
            controller->dispose();
        }
        // A new store over the same folder: nothing the previous store held in memory is carried
        // across.
        preferences = std::make_shared<JsonFilePreferencesStore>(folder.path());
        AuthoringContinuityController::Dependencies dependencies;
        dependencies.journal = std::make_shared<StoredAuthoringJournal>(
            PreferencesAuthoringJournalStore(preferences),
            [this] { return IsoInstant(std::chrono::milliseconds(scheduler->wallNowMs())); });
        dependencies.repository = repository;
        dependencies.scheduler = scheduler;
        // The refresher answers with the version the service holds at that moment, so a refresh
        // after an apply reports the real new version.
        dependencies.sceneRefresher = [this](QString) -> QCoro::Task<std::int64_t> { co_return sceneVersion(); };
        controller = std::make_shared<AuthoringContinuityController>(std::move(dependencies));
        // Identity, workspace and runtime are set before recover(), so that recovery already knows
        // whose journal and which island it settles.
        controller->setIdentity(actor, islandId);
        controller->openWorkspace();
        controller->attachRuntime(port, planRevisionNow(), sceneVersion());
        (void)controller->recover();
        // A failure here returns from start() alone. During SetUp it also keeps the test body from
        // running, but a test that calls start() itself goes on to its next line.
        ASSERT_TRUE(waitUntil([&] { return controller->recoveryStatus() == AuthoringReadStatus::ready; }, 15000));
    }

    // The island as the service holds it now.
    json island()
    {
        const json world = service().world();
        for (const json &item : world["islands"]) {
            if (item["id"] == "isl_tinglan_0001") {
                return item;
            }
        }
        // The failure is recorded without stopping. With the empty object, planRevisionNow() and
        // sceneVersion() look up a missing key, get null and throw when converting it to a number.
        ADD_FAILURE() << "no such island";
        return json::object();
    }
    std::int64_t planRevisionNow() { return island()["planRevision"].get<std::int64_t>(); }
    std::int64_t sceneVersion() { return island()["sceneVersion"].get<std::int64_t>(); }

    // The journal's rows as the preferences file holds them.
    std::vector<json> journalRows()
    {
        // A separate store is opened on each call, so the rows come from the folder and not from
        // the store the controller is using.
        JsonFilePreferencesStore fresh(folder.path());
        std::optional<nlohmann::ordered_json> stored;
        bool read = false;
        // The coroutine receives its state as parameters, not captures: the lambda itself is gone
        // after this statement, while the locals it refers to live on through the wait below.
        [](JsonFilePreferencesStore &store, std::optional<nlohmann::ordered_json> &out, bool &done) -> QCoro::Task<void> {
            out = co_await store.get(QString::fromLatin1(PreferencesAuthoringJournalStore::key));
            done = true;
        }(fresh, stored, read);
        // EXPECT, not ASSERT, because the fatal macros can't be used in a function that returns a
        // value. The same holds for createAccepted() and readyJob().
        EXPECT_TRUE(waitUntil([&] { return read; }, 5000));
        std::vector<json> rows;
        if (stored) {
            // The stored value is a JSON string whose text is the journal document, so it is
            // parsed a second time. A key with no value gives no rows.
            const auto document = parseJson(stored->get<std::string>());
            for (const auto &row : document["entries"]) {
                rows.push_back(json::parse(row.dump()));
            }
        }
        return rows;
    }

    json posts(const QString &path) { return service().requests("POST", path); }

    // Moves the frozen clock on by 10 seconds. The controller isn't told; it has to notice the
    // change by polling.
    void runJobs() { service().control("POST", QStringLiteral("/__control/authoring/clock"), json{{"advanceMs", 10000}}); }

    QString createAccepted()
    {
        (void)controller->createExplicit(AuthoringMode::wholeIsland, idea, std::nullopt);
        // The outcome is read from the controller's state, not from the task createExplicit()
        // returned. After a timeout the test continues, with an empty id if the state has no job.
        EXPECT_TRUE(waitUntil([&] { return controller->createState().status == AuthoringCreateStatus::accepted; }, 15000));
        return controller->createState().jobId.value_or(QString());
    }

    QString readyJob()
    {
        const QString jobId = createAccepted();
        runJobs();
        // The summary may still be absent, so it is tested first. Whether the candidate can be
        // applied is judged by the server's time, not the local clock.
        EXPECT_TRUE(waitUntil([&] {
            const auto summary = controller->summaryFor(jobId);
            return summary && summary->canApplyAt(controller->serverNow());
        }, 20000)) << "a poll picks the candidate up";
        return jobId;
    }

    // Declared first and so destroyed last: the directory outlasts the stores and the controller
    // that use it.
    QTemporaryDir folder;
    std::shared_ptr<async::Scheduler> scheduler = std::make_shared<async::QtScheduler>();
    std::shared_ptr<MemoryTokenStorage> tokens = std::make_shared<MemoryTokenStorage>(QString::fromLatin1(LocalService::sampleToken));
    std::shared_ptr<VantrelApiClient> api;
    std::shared_ptr<ApiAuthoringWorkflowRepository> repository;
    std::shared_ptr<JsonFilePreferencesStore> preferences;
    // Its initializer uses `scheduler`, so it must stay declared below it.
    std::shared_ptr<authoring_test::RecordingPort> port = std::make_shared<authoring_test::RecordingPort>(scheduler);
    std::shared_ptr<AuthoringContinuityController> controller;
    std::int64_t planRevision = 0;
};

TEST_F(AuthoringContinuityServiceTest, AnIdeaBecomesOneJobWhoseCandidateIsAppliedOnce)
{
    // The create's answer is held back: meanwhile the device's journal holds its entry.
    service().script({.method = QStringLiteral("POST"), .path = workflows, .delayMs = 1500, .passThrough = true});
    (void)controller->createExplicit(AuthoringMode::wholeIsland, idea, std::nullopt);
    // The request has arrived but its answer is held for 1500 ms. The journal has to be read
    // inside that window, since the entry goes once the create is accepted.
    ASSERT_TRUE(waitUntil([&] { return posts(workflows).size() == 1; }, 15000));
    const json post = posts(workflows)[0];
    const std::vector<json> held = journalRows();
    ASSERT_EQ(held.size(), 1u);
    EXPECT_EQ(held[0]["kind"].get<std::string>(), "create");
    // The entry carries the same id as the request body, which is what lets a later client find
    // the job without posting again.
    EXPECT_EQ(held[0]["operationId"].get<std::string>(), post["body"]["clientRequestId"].get<std::string>());
    EXPECT_EQ(held[0]["expectedPlanRevision"].get<std::int64_t>(), planRevision);

    ASSERT_TRUE(waitUntil([&] { return controller->createState().status == AuthoringCreateStatus::accepted; }, 15000));
    // Waited for, not checked at once, because the file may be rewritten shortly after the state
    // changes.
    EXPECT_TRUE(waitUntil([&] { return journalRows().empty(); }, 5000)) << "an accepted create leaves the journal";
    const QString jobId = *controller->createState().jobId;
    runJobs();
    ASSERT_TRUE(waitUntil([&] {
        const auto summary = controller->summaryFor(jobId);
        return summary && summary->canApplyAt(controller->serverNow());
    }, 20000));

    (void)controller->viewExplicit(jobId);
    ASSERT_TRUE(waitUntil([&] { return port->shown.has_value(); }, 15000));
    ASSERT_TRUE(port->shown->candidate);
    // Taken before the apply, as the base for the expected step of one.
    const std::int64_t before = sceneVersion();
    // Kept: the apply brings the island back, and the preview shown with it goes.
    const QString previewToken = *port->shown->previewToken;
    (void)controller->applyExplicit(false, jobId, previewToken);
    // This waits beyond the apply's own answer, until the refreshed scene is current too.
    ASSERT_TRUE(waitUntil([&] { return controller->applyState().refreshStatus == AuthoringRefreshStatus::current; }, 15000));
    const json applies = posts(workflows + u'/' + jobId + QStringLiteral("/apply"));
    ASSERT_EQ(applies.size(), 1u);
    EXPECT_EQ(QString::fromStdString(applies[0]["headers"]["idempotency-key"].get<std::string>()),
              *controller->applyState().operationId);
    // The controller's record and the service must agree on a single step: if `before` were 4,
    // both would read 5.
    EXPECT_EQ(controller->applyState().appliedSceneVersion, before + 1);
    EXPECT_EQ(sceneVersion(), before + 1);
    EXPECT_TRUE(waitUntil([&] { return journalRows().empty(); }, 5000));

    (void)controller->applyExplicit(false, jobId, previewToken);
    // The repeated apply gets a chance to send whatever it would send; only then does an unchanged
    // count of one mean something.
    vantrel::test::drainEventLoop();
    EXPECT_EQ(posts(workflows + u'/' + jobId + QStringLiteral("/apply")).size(), 1u);
}

TEST_F(AuthoringContinuityServiceTest, LostAnswersAreFoundAfterARestartAndNeverSentAgain)
{
    // `abort` with `passThrough` lets the service carry out the request while the client loses the
    // answer. `times = 1` limits this to the first post.
    service().script({.method = QStringLiteral("POST"), .path = workflows, .times = 1, .abort = true, .passThrough = true});
    (void)controller->createExplicit(AuthoringMode::wholeIsland, idea, std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return controller->createState().status == AuthoringCreateStatus::unknown; }, 15000));
    // The unsettled entry stays in the file; it is all the restarted client has to go by.
    EXPECT_EQ(journalRows().size(), 1u);

    start(); // the client again, after a restart
    ASSERT_TRUE(waitUntil([&] { return controller->createState().status == AuthoringCreateStatus::accepted; }, 15000));
    EXPECT_EQ(posts(workflows).size(), 1u) << "found by its request id, not sent again";
    const QString jobId = *controller->createState().jobId;
    runJobs();
    ASSERT_TRUE(waitUntil([&] {
        const auto summary = controller->summaryFor(jobId);
        return summary && summary->canApplyAt(controller->serverNow());
    }, 20000));

    const QString applyPath = workflows + u'/' + jobId + QStringLiteral("/apply");
    service().script({.method = QStringLiteral("POST"), .path = applyPath, .times = 1, .abort = true, .passThrough = true});
    // The token is read straight from the repository, without showing a preview. The wait above
    // ensures there is a candidate, and so a token to dereference.
    const AuthoringDetail detail = vantrel::test::awaitResult(repository->detail(islandId, jobId));
    (void)controller->applyExplicit(false, jobId, *detail.previewToken);
    ASSERT_TRUE(waitUntil([&] { return controller->applyState().status == AuthoringApplyStatus::unknown; }, 15000));
    EXPECT_TRUE(controller->applyState().retryAvailable);

    start();
    ASSERT_TRUE(waitUntil([&] { return controller->applyState().status == AuthoringApplyStatus::confirmed; }, 15000));
    EXPECT_EQ(posts(applyPath).size(), 1u) << "settled by its receipt";
    EXPECT_TRUE(waitUntil([&] { return journalRows().empty(); }, 5000));
}

TEST_F(AuthoringContinuityServiceTest, JobsThatEndedOnTheServiceSettleAsItSays)
{
    // Applied from another device while this client's own apply never arrived.
    const QString applied = readyJob();
    const QString applyPath = workflows + u'/' + applied + QStringLiteral("/apply");
    const AuthoringDetail detail = vantrel::test::awaitResult(repository->detail(islandId, applied));
    // Without `passThrough` the service never carries out this apply. `times = 1` uses the script
    // up, so the second apply on the same path gets through.
    service().script({.method = QStringLiteral("POST"), .path = applyPath, .times = 1, .abort = true});
    (void)controller->applyExplicit(false, applied, *detail.previewToken);
    ASSERT_TRUE(waitUntil([&] { return controller->applyState().status == AuthoringApplyStatus::unknown; }, 15000));
    (void)vantrel::test::awaitResult(repository->apply(
        islandId, applied, QStringLiteral("another-device-0001"),
        AuthoringApplyRequest(*detail.previewToken, false, detail.summary.expectedSceneVersion,
                              detail.summary.expectedPlanRevision)));
    start();
    // The job was applied under the key `another-device-0001`, not under this client's operation
    // id, so the result is appliedElsewhere and not confirmed.
    ASSERT_TRUE(waitUntil([&] { return controller->applyState().status == AuthoringApplyStatus::appliedElsewhere; }, 15000));
    EXPECT_FALSE(controller->applyState().retryAvailable);

    // Cancelled on the service: the accepted create is followed to its end.
    controller->attachRuntime(port, planRevisionNow(), sceneVersion());
    // runJobs() isn't called for this job, so the frozen clock keeps it unfinished until the
    // cancel arrives.
    const QString canceled = createAccepted();
    (void)vantrel::test::awaitResult(repository->cancel(islandId, canceled));
    ASSERT_TRUE(waitUntil([&] {
        const auto summary = controller->summaryFor(canceled);
        return summary && summary->executionStatus == AuthoringExecutionStatus::canceled;
    }, 20000)) << "polls follow an accepted job until it ends";
    // Only pendingOperation is ruled out: the ended job must no longer hold back a new idea,
    // whatever other block may apply.
    EXPECT_FALSE(controller->generationBlock(AuthoringMode::wholeIsland, std::nullopt) ==
                 AuthoringGenerationBlock::pendingOperation);
}

} // namespace

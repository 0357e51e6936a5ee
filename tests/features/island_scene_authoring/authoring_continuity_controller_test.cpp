// The continuity controller in virtual time, over the real journal (in memory preferences) and a
// fake authoring service that answers as the service writes: every write journaled and read back
// first, lost answers looked up instead of re-sent, the poll backoff, the runtime port and the
// races between late answers and identity, lifecycle, workspace and scene changes.

#include "features/island_scene/authoring/controllers/authoring_continuity_controller.h"

#include "fake_authoring_service.h"
#include "features/island_scene/authoring/data/stored_authoring_journal.h"
#include "features/island_scene/authoring/domain/authoring_runtime_port.h"
#include "shared/json/json_parse.h"
#include "support/fakes/fake_preferences_store.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using authoring_test::FakeAuthoringService;
using authoring_test::FakeJob;
using authoring_test::RecordingPort;
using authoring_test::ServiceCall;

namespace {

const QString actor = QStringLiteral("usr_demo_0001");
// Journal rows are scoped by actor and island together, so moving the same actor to isl_other_0002
// is already a change of identity, and a row written for this island stays behind under its own
// scope.
const QString island = QStringLiteral("isl_tinglan_0001");
const QString prompt = QStringLiteral("海边加一座灯塔");

// The fixture keeps the device (preferences) and the service apart from the controller, so a test
// can throw the controller away and build another over the same stored state. Time is virtual
// throughout: a test starts an action, advances the scheduler and then looks at the controller's
// state, the calls the service recorded and the rows left in the journal.
class AuthoringContinuityTest : public ::testing::Test {
public: // the rows of tables reach in
    void SetUp() override { controller = makeController(); }
    // What still waits on the virtual clock (a poll, a refresh) ends, so nothing it holds outlives
    // the test.
    void TearDown() override
    {
        // Disposing has to come first. With a running job left over, a live controller would keep
        // scheduling polls while the clock advances. The 60 s are well beyond the longest poll
        // wait of 15 s.
        controller->dispose();
        run(60s);
    }

    // Service, preferences and the id generator are taken as they stand at this call. A test that
    // replaces one of them must build a new controller afterwards, otherwise the old controller
    // goes on talking to the old object.
    std::shared_ptr<AuthoringContinuityController> makeController()
    {
        // The journal gets its time from the scheduler's wall clock, so the age of an entry
        // follows run() and not the real clock of the machine.
        auto journal = std::make_shared<StoredAuthoringJournal>(
            PreferencesAuthoringJournalStore(preferences),
            [this] { return IsoInstant(std::chrono::milliseconds(scheduler->wallNowMs())); });
        AuthoringContinuityController::Dependencies dependencies;
        dependencies.journal = journal;
        dependencies.repository = service;
        dependencies.scheduler = scheduler;
        // The lambda captures the fixture and chooses its answer after the 20 ms sleep, so a
        // version set while a refresh is under way still counts. The sleep also gives a test a
        // window in which the refresh can be seen running.
        dependencies.sceneRefresher = [this](QString) -> QCoro::Task<std::int64_t> {
            co_await scheduler->sleep(20ms);
            co_return refreshedSceneVersion.value_or(service->sceneVersion);
        };
        // An empty function leaves the default generator of Dependencies in place. Assigning it
        // regardless would replace that default with something that cannot be called.
        if (nextOperationId) {
            dependencies.newOperationId = nextOperationId;
        }
        return std::make_shared<AuthoringContinuityController>(std::move(dependencies));
    }

    // The island's workspace open with the runtime on the island's current scene, recovered.
    void enter(AuthoringContinuityController &c)
    {
        // The recovery is asked for last, once identity, workspace and runtime are all set,
        // because its answer counts for the activity in force when it was asked. The revisions
        // come from the fake service, so the runtime starts level with the scene that candidates
        // are made for.
        c.setIdentity(actor, island);
        c.openWorkspace();
        c.attachRuntime(port, service->planRevision, service->sceneVersion);
        (void)c.recover();
        // A read takes 10 ms at the service, so 100 ms leaves room for several reads in a row,
        // while staying far below the 1 s of the first poll.
        run(100ms);
    }

    // A restart: the same device (preferences), a new controller.
    void restart()
    {
        // The old controller ends before the new one opens the same journal, so two of them never
        // work on one set of rows. Service and preferences are kept, which means that call counts
        // taken after a restart include the calls made before it.
        controller->dispose();
        controller = makeController();
        enter(*controller);
    }

    // QCoro tasks start at once and run to their first suspension, so a call cast to void has
    // already begun. Whatever waits on the scheduler goes on only while time is advanced here,
    // which lets a test stop at an exact moment between two steps.
    void run(async::Millis ms) { scheduler->advance(ms); }

    // The journal rows of the island as stored on the device.
    std::vector<Json> journalEntries(const QString &ofIsland = island)
    {
        // Reads the stored preference directly instead of going through a controller or a journal
        // object. No virtual time passes, so it can be called inside the service's onCall hook
        // without disturbing the operation being watched.
        std::vector<Json> rows;
        const std::optional<Json> stored = preferences->peek(QString::fromLatin1(PreferencesAuthoringJournalStore::key));
        if (!stored) {
            return rows;
        }
        const std::string scope = StoredAuthoringJournal::scopeDigest(actor, ofIsland).toStdString();
        // The preference holds the whole journal as one string of JSON, so the string is taken out
        // first and then parsed as a document of its own.
        const Json document = parseJson(stored->get<std::string>());
        for (const Json &row : document["entries"]) {
            // One document holds the rows of every scope. Without this filter a row of another
            // island would be counted as this island's.
            if (row["scope"].get<std::string>() == scope) {
                rows.push_back(row);
            }
        }
        return rows;
    }

    // Puts an entry into the device's journal as an earlier run of the client left it.
    void journal(AuthoringJournalKind kind, const QString &operationId, std::optional<QString> jobId,
                 std::optional<std::int64_t> expectedRevision = std::nullopt)
    {
        AuthoringJournalEntry entry;
        entry.kind = kind;
        entry.operationId = operationId;
        entry.jobId = std::move(jobId);
        entry.expectedRevision = expectedRevision;
        // Scene version 4 and plan revision 7 are the values enter() attaches the runtime with, so
        // the restored entry refers to the scene that is still on screen.
        entry.expectedSceneVersion = 4;
        entry.expectedPlanRevision = 7;
        entry.createdAt = IsoInstant(std::chrono::milliseconds(scheduler->wallNowMs()));
        // A separate journal object over the same preferences writes the row, so the controller
        // built later finds it in storage and has no memory of the operation.
        auto writer = std::make_shared<StoredAuthoringJournal>(
            PreferencesAuthoringJournalStore(preferences),
            [this] { return IsoInstant(std::chrono::milliseconds(scheduler->wallNowMs())); });
        (void)putEntry(writer, entry);
        // The put runs as a coroutine. Time has to move before the row can be relied on, and 1 ms
        // is enough while no write delay is set.
        run(1ms);
    }
    // Both parameters are taken by value, so they live in the coroutine's frame. The caller's
    // entry is a local that may be gone before the put ends, and a reference to it would dangle.
    static QCoro::Task<void> putEntry(std::shared_ptr<StoredAuthoringJournal> writer, AuthoringJournalEntry entry)
    {
        co_await writer->put(actor, island, entry);
    }

    // Returns an empty string when the create got no job id, for example because it was blocked.
    // Callers that go on to use the id depend on a create that was accepted.
    QString createOne()
    {
        (void)controller->createExplicit(AuthoringMode::wholeIsland, prompt, std::nullopt);
        run(100ms);
        return controller->createState().jobId.value_or(QString());
    }

    // A job of this client that has ended with a candidate, cached by a recovery.
    QString readyJob(const char *status = "READY")
    {
        // Three steps are needed: the create gives the job an id, setStatus changes it at the
        // service alone, and the recovery brings that status into the controller. Without the last
        // step summaryFor would have nothing current, and apply and discard work from that
        // summary. As the job has then ended, a second call can create another one.
        const QString jobId = createOne();
        service->setStatus(jobId, QString::fromLatin1(status));
        (void)controller->recover();
        run(100ms);
        return jobId;
    }

    // The scheduler is declared first because the members below are built from it. Members are
    // destroyed in reverse order, so the controller goes first and the scheduler last.
    std::shared_ptr<async::VirtualScheduler> scheduler = std::make_shared<async::VirtualScheduler>();
    std::shared_ptr<FakePreferencesStore> preferences = std::make_shared<FakePreferencesStore>(*scheduler);
    std::shared_ptr<FakeAuthoringService> service = std::make_shared<FakeAuthoringService>(scheduler);
    std::shared_ptr<RecordingPort> port = std::make_shared<RecordingPort>(scheduler);
    // Empty means that a refresh loads the service's current scene version. A value makes the
    // refresh return that version instead, as a scene that lags behind would.
    std::optional<std::int64_t> refreshedSceneVersion;
    // Has an effect only if it is set before makeController(), which copies it into the
    // dependencies.
    std::function<QString()> nextOperationId;
    std::shared_ptr<AuthoringContinuityController> controller;
};

TEST_F(AuthoringContinuityTest, AnIdeaBecomesOneAcceptedJobWrittenAheadToTheJournal)
{
    enter(*controller);
    ASSERT_TRUE(controller->canGenerate(AuthoringMode::wholeIsland, std::nullopt));
    std::vector<Json> atPost;
    // The hook runs at the moment of the call, so it catches the journal as it stood when the
    // request left. Reading the rows after the test step would show nothing, because an accepted
    // create has been removed by then.
    service->onCall = [&](const ServiceCall &call) {
        if (call.method == QLatin1String("create")) {
            atPost = journalEntries();
        }
    };
    const QString jobId = createOne();

    const auto creates = service->calls(QStringLiteral("create"));
    ASSERT_EQ(creates.size(), 1u);
    ASSERT_EQ(atPost.size(), 1u) << "the create was journaled and read back before it was sent";
    EXPECT_EQ(atPost[0]["kind"].get<std::string>(), "create");
    // The journaled operation id and the client request id are the same value. This is what allows
    // a later lookup by request to find the job of a create whose answer was lost.
    EXPECT_EQ(atPost[0]["operationId"].get<std::string>(), creates[0].id.toStdString());
    EXPECT_EQ(atPost[0]["expectedSceneVersion"].get<int>(), 4);
    EXPECT_EQ(atPost[0]["expectedPlanRevision"].get<int>(), 7);
    EXPECT_EQ(creates[0].body["prompt"].get<std::string>(), prompt.toStdString());
    EXPECT_EQ(creates[0].body["expectedSceneVersion"].get<int>(), 4);

    EXPECT_EQ(controller->createState().status, AuthoringCreateStatus::accepted);
    EXPECT_FALSE(jobId.isEmpty());
    EXPECT_TRUE(journalEntries().empty()) << "an accepted create leaves the journal";
    EXPECT_EQ(controller->generationBlock(AuthoringMode::wholeIsland, std::nullopt),
              AuthoringGenerationBlock::pendingOperation)
        << "a second click finds the job still running";
}

TEST_F(AuthoringContinuityTest, PollsWaitOneTwoFourEightThenFifteenSecondsWhileAJobRuns)
{
    enter(*controller);
    const QString jobId = createOne();
    std::vector<qint64> at;
    // Set after createOne(), so the reads that enter() caused are not among the recorded times.
    service->onCall = [&](const ServiceCall &call) {
        if (call.method == QLatin1String("recovery")) {
            at.push_back(scheduler->monotonicNow().count());
        }
    };
    const qint64 start = scheduler->monotonicNow().count();
    run(60s);
    // The seven waits add up to 60 s, and the six reads between them add 60 ms. They still fit
    // into run(60s) because the first wait began inside the 100 ms of createOne(), before start
    // was taken.
    ASSERT_GE(at.size(), 7u);
    std::vector<qint64> waits;
    qint64 previous = start;
    for (std::size_t i = 0; i < 7; ++i) {
        // Adding 500 before dividing by 1000 rounds to the nearest second. A first wait measured
        // as 950 ms becomes 1450 / 1000 = 1, so the part of the wait that passed before start does
        // no harm.
        waits.push_back((at[i] - previous + 500) / 1000);
        previous = at[i] + 10; // each read takes the service's 10 ms
    }
    EXPECT_EQ(waits, (std::vector<qint64>{1, 2, 4, 8, 15, 15, 15}));

    service->setStatus(jobId, QStringLiteral("READY"));
    // One second more than the longest wait, so at least one poll falls inside and reads the
    // finished job.
    run(16s);
    const std::size_t afterEnd = at.size();
    run(120s);
    EXPECT_EQ(at.size(), afterEnd) << "nothing unresolved: the poll stops";
    EXPECT_FALSE(controller->pollSchedule().isPending());
    // The attempt count goes back to zero when polling stops. If it stayed at its old value, the
    // next job would be looked at for the first time after 15 s instead of 1 s.
    EXPECT_EQ(controller->pollSchedule().attempt(), 0) << "and starts again at 1 s";
}

TEST_F(AuthoringContinuityTest, AJournalThatCannotConfirmSendsNothingAndTheRetrySendsTheSameRequest)
{
    enter(*controller);
    // The write takes longer than the 1 s the controller waits for a confirmation. At 1200 ms the
    // limit has passed but the write itself is still under way.
    preferences->setDelays({.write = 1500ms});
    (void)controller->createExplicit(AuthoringMode::wholeIsland, prompt, std::nullopt);
    run(1200ms);
    EXPECT_TRUE(service->calls(QStringLiteral("create")).empty()) << "a write not confirmed within 1 s";
    EXPECT_EQ(controller->createState().status, AuthoringCreateStatus::unknown);
    EXPECT_TRUE(controller->createState().retryAvailable);
    EXPECT_EQ(controller->failure(), AuthoringContinuityFailure::unavailable);
    // Kept for comparison: the retry has to reuse this id, because a new one would make it a
    // different request to the service.
    const QString id = *controller->createState().operationId;

    preferences->setDelays({});
    // The slow write has 300 ms left at this point. Waiting 2 s lets it land first, so the retry
    // does not race with it for the same row.
    run(2s);
    (void)controller->retryCreateExplicit();
    run(100ms);
    const auto creates = service->calls(QStringLiteral("create"));
    ASSERT_EQ(creates.size(), 1u);
    EXPECT_EQ(creates[0].id, id) << "the retry sends the same client request id";
    EXPECT_EQ(controller->createState().status, AuthoringCreateStatus::accepted);
}

TEST_F(AuthoringContinuityTest, ALostCreateIsLookedUpAfterARestartAndNeverSentAgain)
{
    enter(*controller);
    // loseNext lets the request reach the service, which creates the job, and drops the answer on
    // the way back. The client cannot tell this apart from a request that never arrived, so it has
    // to ask.
    service->loseNext(QStringLiteral("create"));
    (void)controller->createExplicit(AuthoringMode::wholeIsland, prompt, std::nullopt);
    run(100ms);
    EXPECT_EQ(controller->createState().status, AuthoringCreateStatus::unknown);
    EXPECT_TRUE(controller->createState().retryAvailable);
    EXPECT_EQ(controller->failure(), AuthoringContinuityFailure::offline);
    // The row stays because the outcome is open. After a restart it is the one thing that still
    // carries the request id to look up.
    ASSERT_EQ(journalEntries().size(), 1u);

    restart();
    run(5s);
    EXPECT_EQ(service->calls(QStringLiteral("create")).size(), 1u) << "the create is never sent again";
    ASSERT_FALSE(service->calls(QStringLiteral("byRequest")).empty());
    EXPECT_EQ(controller->createState().status, AuthoringCreateStatus::accepted);
    // The job id can only have come from the lookup, since the answer to the create itself was
    // lost.
    EXPECT_EQ(controller->createState().jobId, service->jobs().front().jobId);
    EXPECT_TRUE(journalEntries().empty());
}

TEST_F(AuthoringContinuityTest, ACreateThatNeverArrivedWaitsUnknownUntilItIsCancelled)
{
    enter(*controller);
    // Unlike loseNext, this failure stops the create before a job exists, so a lookup by request
    // finds nothing however often it is made.
    service->failNext(QStringLiteral("create"), authoring_test::offlineFailure());
    (void)controller->createExplicit(AuthoringMode::wholeIsland, prompt, std::nullopt);
    run(100ms);
    restart();
    // Long enough for the polls at 1, 3, 7 and 15 s, so the unresolved create is looked up
    // repeatedly.
    run(20s);
    EXPECT_EQ(controller->createState().status, AuthoringCreateStatus::unknown) << "looked up, found nothing";
    EXPECT_FALSE(controller->createState().retryAvailable) << "a restored create can only be looked up";
    EXPECT_GE(service->calls(QStringLiteral("byRequest")).size(), 2u) << "asked again at every recovery";
    EXPECT_EQ(controller->failure(), std::nullopt) << "a missing request is no failure";

    (void)controller->cancelCreateExplicit();
    run(100ms);
    EXPECT_EQ(controller->createState().status, AuthoringCreateStatus::canceled);
    EXPECT_EQ(service->calls(QStringLiteral("create")).size(), 1u) << "sent once, lost on the way, never again";
    EXPECT_TRUE(journalEntries().empty());
}

TEST_F(AuthoringContinuityTest, ACancelThatReachesAFinishedJobRetainsIt)
{
    enter(*controller);
    // hold keeps calls of one method waiting until release, which lets a test fix the order of two
    // answers. Here the user cancels at a time when the create has been sent but not answered.
    service->hold(QStringLiteral("create"));
    (void)controller->createExplicit(AuthoringMode::wholeIsland, prompt, std::nullopt);
    run(50ms);
    // The create arrives and the job finishes before the cancel does.
    service->release(QStringLiteral("create"));
    service->hold(QStringLiteral("cancelRequest"));
    (void)controller->cancelCreateExplicit();
    run(50ms);
    EXPECT_EQ(controller->createState().status, AuthoringCreateStatus::canceling);
    // The cancel is still held, so the job is finished by the time the cancel takes effect. The
    // service then has a result to report and nothing to stop.
    service->setStatus(service->jobs().front().jobId, QStringLiteral("READY"));
    service->release(QStringLiteral("cancelRequest"));
    run(100ms);
    // Retained differs from canceled: the cancel came too late, and the outcome shown follows what
    // the service says about the job, not what the user asked for.
    EXPECT_EQ(controller->createState().status, AuthoringCreateStatus::retained);
    const auto summary = controller->summaryFor(service->jobs().front().jobId);
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->executionStatus, AuthoringExecutionStatus::ready) << "its result stays available";
    EXPECT_TRUE(journalEntries().empty());
}

TEST_F(AuthoringContinuityTest, TheCandidateIsShownThroughThePortAndAppliedOnceWithItsKey)
{
    enter(*controller);
    const QString jobId = readyJob();
    (void)controller->viewExplicit(jobId);
    run(100ms);
    ASSERT_TRUE(port->shown);
    // The preview token used for the apply below comes from this shown candidate, so the view has
    // to be complete before the save is made.
    EXPECT_EQ(port->shown->summary.jobId, jobId);

    std::vector<Json> atPost;
    service->onCall = [&](const ServiceCall &call) {
        if (call.method == QLatin1String("apply")) {
            atPost = journalEntries();
        }
    };
    (void)controller->applyExplicit(false, jobId, port->shown->previewToken.value());
    run(200ms);
    const auto applies = service->calls(QStringLiteral("apply"));
    ASSERT_EQ(applies.size(), 1u);
    ASSERT_EQ(atPost.size(), 1u);
    EXPECT_EQ(atPost[0]["kind"].get<std::string>(), "apply");
    EXPECT_EQ(applies[0].key.toStdString(), atPost[0]["operationId"].get<std::string>()) << "the idempotency key is the journaled operation id";
    // A plain candidate leaves the field out altogether instead of sending false.
    EXPECT_FALSE(applies[0].body.contains("acceptVisualWarnings"));

    const AuthoringApplyState applied = controller->applyState();
    EXPECT_EQ(applied.status, AuthoringApplyStatus::confirmed);
    // The runtime was attached at scene version 4 and the apply makes version 5. The refresh then
    // loads 5 from the service, so the refresh status is current and the port is told to restore
    // that version.
    EXPECT_EQ(applied.appliedSceneVersion, 5);
    EXPECT_EQ(applied.refreshStatus, AuthoringRefreshStatus::current);
    EXPECT_TRUE(port->log.contains(QStringLiteral("restore 5"))) << port->log.join(u',').toStdString();
    EXPECT_TRUE(journalEntries().empty());

    (void)controller->applyExplicit(false, jobId, QStringLiteral("tok_0123456789-abcdefghijklmnopqrstu"));
    // This second save carries a different token, so what stops it is the confirmed apply of the
    // job and not a repeated request.
    run(200ms);
    EXPECT_EQ(service->calls(QStringLiteral("apply")).size(), 1u) << "one apply per job";
}

TEST_F(AuthoringContinuityTest, ARefreshThatLoadsAnOlderSceneLeavesTheRefreshNeeded)
{
    enter(*controller);
    const QString jobId = readyJob();
    // The apply produces version 5 while the refresh reports 4. The save itself remains confirmed
    // and only the refresh is left open, because the two are tracked separately.
    refreshedSceneVersion = 4; // the scene controller has not caught up yet
    (void)controller->applyExplicit(false, jobId, QStringLiteral("tok_0123456789-abcdefghijklmnopqrstu"));
    run(200ms);
    EXPECT_EQ(controller->applyState().status, AuthoringApplyStatus::confirmed);
    EXPECT_EQ(controller->applyState().refreshStatus, AuthoringRefreshStatus::needed);

    refreshedSceneVersion.reset();
    (void)controller->refreshAppliedExplicit();
    // Stops halfway through the 20 ms of the refresher, the one moment at which the refreshing
    // status can be observed.
    run(10ms);
    EXPECT_EQ(controller->applyState().refreshStatus, AuthoringRefreshStatus::refreshing);
    controller->detachRuntime(port);
    EXPECT_EQ(controller->applyState().refreshStatus, AuthoringRefreshStatus::needed) << "detaching abandons it at once";

    // The scene shell binds its runtime again at the version it shows.
    controller->attachRuntime(port, 42, 4);
    // Attaching alone is not enough. The runtime shows version 4 and the applied version is 5, so
    // the refresh is still needed until a runtime arrives with 5.
    EXPECT_EQ(controller->applyState().refreshStatus, AuthoringRefreshStatus::needed);
    controller->attachRuntime(port, 43, 5);
    EXPECT_EQ(controller->applyState().refreshStatus, AuthoringRefreshStatus::current)
        << "the island shows the applied version";
}

TEST_F(AuthoringContinuityTest, ALostApplyIsConfirmedByItsReceiptAfterARestart)
{
    enter(*controller);
    const QString jobId = readyJob();
    // The service carries out the apply and only its answer is lost, so a receipt exists under the
    // key of that request.
    service->loseNext(QStringLiteral("apply"));
    (void)controller->applyExplicit(false, jobId, QStringLiteral("tok_0123456789-abcdefghijklmnopqrstu"));
    run(200ms);
    EXPECT_EQ(controller->applyState().status, AuthoringApplyStatus::unknown);
    EXPECT_TRUE(controller->applyState().retryAvailable);

    restart();
    run(2s);
    EXPECT_EQ(service->calls(QStringLiteral("apply")).size(), 1u) << "nothing is sent again";
    const auto receipts = service->calls(QStringLiteral("applyReceipt"));
    ASSERT_FALSE(receipts.empty());
    // The key survives the restart in the journal as the operation id. A receipt asked for under
    // any other key would say nothing about this apply.
    EXPECT_EQ(receipts[0].key, service->calls(QStringLiteral("apply"))[0].key);
    EXPECT_EQ(controller->applyState().status, AuthoringApplyStatus::confirmed);
    // The client did not see the answer to its apply, so the version id has to come from what it
    // read back afterwards.
    EXPECT_EQ(controller->applyState().versionId, QStringLiteral("sv_") + jobId);
    EXPECT_TRUE(journalEntries().empty());
}

TEST_F(AuthoringContinuityTest, AMissingReceiptIsSettledByTheJobsDecision)
{
    struct Row {
        const char *name;
        // Changes the job at the service after the failed apply and before the restart, so the new
        // controller is the first to see the change.
        std::function<void(FakeJob &)> meanwhile;
        AuthoringApplyStatus status;
    };
    const std::vector<Row> rows = {
        {"applied from another device",
         [](FakeJob &job) {
             job.decision = QStringLiteral("APPLIED");
             // The decision is dated one second after the job finished, which keeps the order of
             // the times plausible: accepted, finished, decided.
             job.decidedAtMs = *job.finishedAtMs + 1000;
         },
         AuthoringApplyStatus::appliedElsewhere},
        // The apply is known never to have arrived: settled, so that it no longer holds the island.
        {"expired",
         [](FakeJob &job) {
             // A candidate expires seven days after it finished, so moving it back by eight leaves
             // it one day past that. Both times move together, and the job is still accepted
             // before it finishes.
             job.acceptedAtMs -= 8LL * 86400 * 1000;
             *job.finishedAtMs -= 8LL * 86400 * 1000;
         },
         AuthoringApplyStatus::failed},
        {"still pending", [](FakeJob &) {}, AuthoringApplyStatus::failed},
        {"dropped from the overview", [](FakeJob &job) { job.listed = false; }, AuthoringApplyStatus::failed},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // Service and preferences are replaced before the controller is built, because
        // makeController() binds to the current ones. Fresh preferences also mean an empty
        // journal, so no row of the table inherits an operation from the row before.
        service = std::make_shared<FakeAuthoringService>(scheduler);
        preferences = std::make_shared<FakePreferencesStore>(*scheduler);
        controller = makeController();
        enter(*controller);
        const QString jobId = readyJob();
        service->failNext(QStringLiteral("apply"), authoring_test::offlineFailure()); // it never arrived
        (void)controller->applyExplicit(false, jobId, QStringLiteral("tok_0123456789-abcdefghijklmnopqrstu"));
        run(200ms);
        row.meanwhile(service->job(jobId));
        restart();
        run(2s);
        EXPECT_EQ(controller->applyState().status, row.status);
        EXPECT_FALSE(controller->applyState().retryAvailable);
        // The fake records a call even when it is made to fail, so this one is the original apply
        // and the restart added none.
        EXPECT_EQ(service->calls(QStringLiteral("apply")).size(), 1u);
        if (row.status == AuthoringApplyStatus::failed) {
            EXPECT_TRUE(journalEntries().empty()) << "nothing is left to look up";
            EXPECT_NE(controller->generationBlock(AuthoringMode::wholeIsland, std::nullopt),
                      AuthoringGenerationBlock::pendingOperation);
            // An open operation would be polled at least every 15 s, so 60 s without another read
            // shows that the settled apply no longer counts as unresolved.
            const std::size_t polls = service->calls(QStringLiteral("recovery")).size();
            run(60s);
            EXPECT_EQ(service->calls(QStringLiteral("recovery")).size(), polls) << "and nothing keeps polling";
        }
    }

    // A candidate still pending is saved again by a new explicit save, under the same key.
    const QString key = service->calls(QStringLiteral("apply"))[0].key;
    const QString jobId = service->jobs().front().jobId;
    // The loop has left the service and controller of its last row, in which the job was taken off
    // the list. Listing it again and recovering gives the controller a current summary to save
    // from.
    service->job(jobId).listed = true;
    (void)controller->recover();
    run(100ms);
    (void)controller->applyExplicit(false, jobId, QStringLiteral("tok_0123456789-abcdefghijklmnopqrstu"));
    run(200ms);
    const auto applies = service->calls(QStringLiteral("apply"));
    ASSERT_EQ(applies.size(), 2u);
    // The same key keeps the two requests one operation for the service. Had the first apply
    // arrived after all, the second would not count as a new one.
    EXPECT_EQ(applies[1].key, key);
    EXPECT_EQ(controller->applyState().status, AuthoringApplyStatus::confirmed);
}

TEST_F(AuthoringContinuityTest, ARefusedApplyIsSettledAsFailedAndTheRetrySendsTheSameKey)
{
    enter(*controller);
    const QString jobId = readyJob();

    // A request that cannot be built (a preview token of 31 units) is a failure, and the poll
    // that settles failures goes on.
    run(60s);
    // After 60 idle seconds with nothing unresolved the poll has stopped, so any read counted
    // beyond this number was started by the failure below.
    const std::size_t polls = service->calls(QStringLiteral("recovery")).size();
    (void)controller->applyExplicit(false, jobId, QString(31, QChar(u'a')));
    run(10ms);
    EXPECT_EQ(controller->failure(), AuthoringContinuityFailure::invalidData);
    // The first poll of a new round comes after 1 s, and its successful read clears the failure.
    run(1500ms);
    EXPECT_GT(service->calls(QStringLiteral("recovery")).size(), polls);
    EXPECT_FALSE(controller->failure()) << "cleared by the poll's read";

    // A 409 is a definite answer: the service got the request and turned it down. The outcome is
    // known, so the row leaves the journal and the island is free for a new idea, while the
    // controller still holds what it needs for a retry.
    service->failNext(QStringLiteral("apply"), authoring_test::serviceFailure(409, "SCENE_VERSION_CONFLICT"));
    (void)controller->applyExplicit(false, jobId, QStringLiteral("tok_0123456789-abcdefghijklmnopqrstu"));
    run(200ms);
    EXPECT_EQ(controller->applyState().status, AuthoringApplyStatus::failed);
    EXPECT_TRUE(controller->applyState().retryAvailable);
    EXPECT_TRUE(journalEntries().empty());
    EXPECT_NE(controller->generationBlock(AuthoringMode::wholeIsland, std::nullopt),
              AuthoringGenerationBlock::pendingOperation);
    EXPECT_FALSE(controller->failure()) << "a refusal is not a failure of the service";

    (void)controller->retryApplyExplicit();
    run(200ms);
    const auto applies = service->calls(QStringLiteral("apply"));
    ASSERT_EQ(applies.size(), 2u);
    EXPECT_EQ(applies[1].key, applies[0].key);
    EXPECT_EQ(controller->applyState().status, AuthoringApplyStatus::confirmed);

    // Too many requests is no refusal: the apply stays unknown and is looked up.
    service = std::make_shared<FakeAuthoringService>(scheduler);
    controller = makeController();
    enter(*controller);
    const QString second = readyJob();
    // A 429 does not say whether the apply will take effect later, so it is treated like a lost
    // answer and not like the 409 above: the status is unknown instead of failed.
    service->failNext(QStringLiteral("apply"), authoring_test::serviceFailure(429, "RATE_LIMITED"));
    (void)controller->applyExplicit(false, second, QStringLiteral("tok_0123456789-abcdefghijklmnopqrstu"));
    run(200ms);
    EXPECT_EQ(controller->applyState().status, AuthoringApplyStatus::unknown);
}

TEST_F(AuthoringContinuityTest, AnUnknownDiscardIsDecidedAgainByANewClickUnderItsOperationId)
{
    enter(*controller);
    const QString ready = readyJob();
    // A discard names the revision it was decided on. The summary is present here because
    // readyJob() ends with a recovery.
    const std::int64_t revision = controller->summaryFor(ready)->revision;
    service->failNext(QStringLiteral("discard"), authoring_test::offlineFailure());
    (void)controller->discardExplicit(ready, revision);
    run(100ms);
    ASSERT_EQ(controller->decisionState().status, AuthoringDecisionStatus::unknown);
    // The row has to outlive the failed call, since the next click continues this operation
    // instead of starting another one.
    const std::vector<Json> journaled = journalEntries();
    ASSERT_EQ(journaled.size(), 1u);

    (void)controller->discardExplicit(ready, revision);
    run(100ms);
    EXPECT_EQ(service->calls(QStringLiteral("discard")).size(), 2u) << "sent again on the user's click";
    EXPECT_EQ(controller->decisionState().status, AuthoringDecisionStatus::confirmed);
    EXPECT_TRUE(journalEntries().empty());

    // Restored from the journal after a restart, it is decided again under the same id.
    const QString other = readyJob();
    const std::int64_t otherRevision = controller->summaryFor(other)->revision;
    service->failNext(QStringLiteral("discard"), authoring_test::offlineFailure());
    (void)controller->discardExplicit(other, otherRevision);
    run(100ms);
    // Taken before the restart, so that the id sent afterwards can be compared with one the new
    // controller knows from storage alone. at(0) throws if the row is not there, where an index
    // would read past the end.
    const std::string operationId = journalEntries().at(0)["operationId"].get<std::string>();
    restart();
    run(100ms);
    ASSERT_EQ(controller->decisionState().status, AuthoringDecisionStatus::unknown);
    std::vector<Json> atPost;
    // Captures the journal at the moment the discard is repeated. Once it is confirmed the row is
    // removed and its id could no longer be compared.
    service->onCall = [&](const ServiceCall &call) {
        if (call.method == QLatin1String("discard")) {
            atPost = journalEntries();
        }
    };
    (void)controller->discardExplicit(other, otherRevision);
    run(100ms);
    ASSERT_EQ(atPost.size(), 1u);
    EXPECT_EQ(atPost[0]["operationId"].get<std::string>(), operationId);
    EXPECT_EQ(controller->decisionState().status, AuthoringDecisionStatus::confirmed);
}

TEST_F(AuthoringContinuityTest, AnApplyStartsOnlyOnTheSceneItsCandidateWasMadeFor)
{
    struct Row {
        const char *name;
        const char *status;
        bool acceptVisualWarnings;
        // Takes the fixture as an argument because the table's lambdas capture nothing. Each one
        // brings about a single reason for refusal after the candidate is ready.
        std::function<void(AuthoringContinuityTest &)> before;
    };
    const std::vector<Row> rows = {
        {"the scene moved on", "READY", false,
         [](AuthoringContinuityTest &t) { t.controller->attachRuntime(t.port, 7, 5); }},
        {"a draft without its warnings accepted", "DRAFT", false, [](AuthoringContinuityTest &) {}},
        {"expired on the service clock though not on the local one", "READY", false,
         [](AuthoringContinuityTest &t) {
             // Cached while it could be previewed; then a recovery measures the service clock
             // 10 minutes ahead, past the expiry that is still 5 minutes off locally.
             FakeJob &job = t.service->job(t.service->jobs().front().jobId);
             // The expiry lies seven days after the finish, so now - 7 days + 5 minutes leaves a
             // candidate with five minutes to live by the local clock.
             job.finishedAtMs = t.scheduler->wallNowMs() - 7LL * 86400 * 1000 + 5 * 60 * 1000;
             job.acceptedAtMs = *job.finishedAtMs - 60 * 1000;
             (void)t.controller->recover();
             t.run(100ms);
             // Taken off the list so that the second recovery brings the new clock reading while
             // the job stays as it was cached, with its expiry still ahead locally.
             job.listed = false;
             // Ten minutes ahead is five minutes past the expiry, so the candidate is too old by
             // the service's clock and still valid by the local one. The service's clock decides.
             t.service->clockAheadMs = 10 * 60 * 1000;
             (void)t.controller->recover();
             t.run(100ms);
         }},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        service = std::make_shared<FakeAuthoringService>(scheduler);
        preferences = std::make_shared<FakePreferencesStore>(*scheduler);
        controller = makeController();
        enter(*controller);
        const QString jobId = readyJob(row.status);
        row.before(*this);
        (void)controller->applyExplicit(row.acceptVisualWarnings, jobId,
                                        QStringLiteral("tok_0123456789-abcdefghijklmnopqrstu"));
        run(200ms);
        EXPECT_TRUE(service->calls(QStringLiteral("apply")).empty());
        // Idle and not failed: the save was turned away before an operation began, so there is
        // nothing to retry or look up.
        EXPECT_EQ(controller->applyState().status, AuthoringApplyStatus::idle);
    }

    // A draft with its warnings accepted carries them.
    service = std::make_shared<FakeAuthoringService>(scheduler);
    controller = makeController();
    enter(*controller);
    const QString draft = readyJob("DRAFT");
    (void)controller->applyExplicit(true, draft, QStringLiteral("tok_0123456789-abcdefghijklmnopqrstu"));
    run(200ms);
    const auto applies = service->calls(QStringLiteral("apply"));
    ASSERT_EQ(applies.size(), 1u);
    // The flag travels with the request when the user accepted the warnings. Together with the
    // refused draft in the table, this shows that the acceptance is what lets a draft through.
    EXPECT_TRUE(applies[0].body["acceptVisualWarnings"].get<bool>());
}

TEST_F(AuthoringContinuityTest, DecisionsAreJournaledAndSettledByReadingTheJob)
{
    enter(*controller);
    // The service now answers a cancel with a job that is still running. The controller cannot
    // take that answer as the end and has to wait for a later read.
    service->cancelsAtOnce = false;
    const QString running = createOne();
    // A cancel works on a job the controller has a summary of, and an accepted create alone does
    // not supply one. The first poll, 1 s after the create, does.
    run(1500ms); // the first poll reads the new job
    ASSERT_TRUE(controller->summaryFor(running));
    (void)controller->cancelJobExplicit(running);
    run(100ms);
    ASSERT_EQ(service->calls(QStringLiteral("cancel")).size(), 1u);
    EXPECT_EQ(controller->decisionState().status, AuthoringDecisionStatus::unknown) << "answered still running";
    ASSERT_EQ(journalEntries().size(), 1u);
    EXPECT_EQ(journalEntries()[0]["kind"].get<std::string>(), "cancelJob");

    // The job ends at the service with no further request from the client. The recovery reads the
    // new status and settles the journaled cancel by it.
    service->setStatus(running, QStringLiteral("CANCELED"));
    (void)controller->recover();
    run(100ms);
    EXPECT_EQ(controller->decisionState().status, AuthoringDecisionStatus::confirmed);
    EXPECT_TRUE(journalEntries().empty());

    const QString ready = readyJob();
    const std::int64_t revision = controller->summaryFor(ready)->revision;
    (void)controller->discardExplicit(ready, revision - 1);
    run(100ms);
    EXPECT_TRUE(service->calls(QStringLiteral("discard")).empty()) << "an older revision decides nothing";

    // The discard is held so that the client can go to the background between sending it and
    // getting the answer.
    service->hold(QStringLiteral("discard"));
    (void)controller->discardExplicit(ready, revision);
    run(50ms);
    controller->setForeground(false);
    service->release(QStringLiteral("discard"));
    run(100ms);
    // The answer arrived while the client was in the background and is not taken as the outcome.
    // The operation stays unknown, which is what makes the return look it up.
    EXPECT_EQ(controller->decisionState().status, AuthoringDecisionStatus::unknown)
        << "a decision in flight when the client went to the background";
    controller->setForeground(true);
    run(100ms);
    EXPECT_EQ(controller->decisionState().status, AuthoringDecisionStatus::confirmed)
        << "the recovery on return reads the discarded job";
    // The decision was confirmed by reading the job, so one request was enough even though its
    // answer was not used.
    EXPECT_EQ(service->calls(QStringLiteral("discard")).size(), 1u);
}

TEST_F(AuthoringContinuityTest, AJournalOfACreateAnApplyAndADiscardIsRestoredAsUnknownOperations)
{
    enter(*controller);
    const QString applied = readyJob();
    const QString discarded = readyJob();
    // The controller is disposed before the rows are written, so it can neither act on them nor
    // write its own state over them.
    controller->dispose();
    // A create has no job id yet. Its operation id is all there is to look it up by, whereas the
    // apply and the discard below name their jobs.
    journal(AuthoringJournalKind::create, QStringLiteral("0b4f7d16-3a55-4e2b-8c1d-6a7e5f4b3c2a"), std::nullopt);
    journal(AuthoringJournalKind::apply, QStringLiteral("6d0e9a8b-7c6f-4e5d-9a4b-3c2d1e0f9a8b"), applied);
    journal(AuthoringJournalKind::discard, QStringLiteral("9a8b7c6d-5e4f-4a3b-8c2d-1e0f9a8b7c6d"), discarded,
            service->job(discarded).revision);
    // Forgets the creates that readyJob() sent, so the check at the end sees only what the
    // restored controller does.
    service->clearCalls();
    // With both lookups held, the restored operations stay unknown long enough to be examined.
    // Otherwise they could be settled within the 100 ms of enter().
    service->hold(QStringLiteral("byRequest"));
    service->hold(QStringLiteral("applyReceipt"));

    controller = makeController();
    enter(*controller);
    EXPECT_EQ(controller->createState().status, AuthoringCreateStatus::unknown);
    EXPECT_FALSE(controller->createState().retryAvailable);
    EXPECT_EQ(controller->applyState().status, AuthoringApplyStatus::unknown);
    EXPECT_FALSE(controller->applyState().retryAvailable);
    EXPECT_EQ(controller->decisionState().status, AuthoringDecisionStatus::unknown);
    EXPECT_EQ(controller->decisionState().intent, AuthoringDecisionIntent::discard);
    EXPECT_EQ(service->calls(QStringLiteral("byRequest")).size(), 1u) << "each outcome is looked up";
    service->release(QStringLiteral("byRequest"));
    run(100ms);
    EXPECT_EQ(service->calls(QStringLiteral("applyReceipt")).size(), 1u);
    service->release(QStringLiteral("applyReceipt"));
    run(100ms);
    // These are the calls that change something at the service. A restored journal leads to reads
    // alone; writing again takes a new click.
    for (const char *write : {"create", "apply", "discard", "cancel", "cancelRequest"}) {
        EXPECT_TRUE(service->calls(QString::fromLatin1(write)).empty()) << write << " is never sent again";
    }
}

// Late answers against everything that can change while a request waits.
TEST_F(AuthoringContinuityTest, LateAnswersMeetIdentityLifecycleWorkspaceAndSceneChanges)
{
    // Four things that can change while a request waits. They differ in what they invalidate: a
    // change of identity stops even a create, while a runtime attached again affects no more than
    // the view of a candidate.
    enum class Change { identity, background, closeWorkspace, newSceneVersion };
    const std::vector<std::pair<Change, const char *>> changes = {{Change::identity, "identity change"},
                                                                  {Change::background, "background"},
                                                                  {Change::closeWorkspace, "workspace closed"},
                                                                  {Change::newSceneVersion, "new scene version"}};
    const auto apply = [this](Change change) {
        switch (change) {
        case Change::identity:
            // The actor stays the same and the island changes, which is enough to put the
            // controller into another journal scope.
            controller->setIdentity(actor, QStringLiteral("isl_other_0002"));
            break;
        case Change::background:
            controller->setForeground(false);
            break;
        case Change::closeWorkspace:
            controller->closeWorkspace();
            break;
        case Change::newSceneVersion:
            controller->attachRuntime(port, 7, 4); // re-attached with the version on screen
            break;
        }
    };
    // Each race starts from nothing. The port is replaced too, because a candidate shown in an
    // earlier round would make the final check on shown meaningless.
    const auto fresh = [this] {
        service = std::make_shared<FakeAuthoringService>(scheduler);
        preferences = std::make_shared<FakePreferencesStore>(*scheduler);
        port = std::make_shared<RecordingPort>(scheduler);
        controller = makeController();
        enter(*controller);
    };

    for (const auto &[change, name] : changes) {
        SCOPED_TRACE(name);
        // While the journal write waits: only a changed identity keeps the create from leaving.
        fresh();
        // 300 ms is below the 1 s limit for a confirmation, so the write succeeds. The change
        // comes at 100 ms, while the create is journaled but not yet sent.
        preferences->setDelays({.write = 300ms});
        (void)controller->createExplicit(AuthoringMode::wholeIsland, prompt, std::nullopt);
        run(100ms);
        apply(change);
        preferences->setDelays({});
        run(2s);
        // Going to the background or closing the workspace does not take back an idea already
        // submitted. After a change of identity it would be sent on behalf of another island, so
        // nothing leaves.
        EXPECT_EQ(service->calls(QStringLiteral("create")).size(), change == Change::identity ? 0u : 1u);

        // While the create waits for its answer: the job is accepted for its own identity only.
        fresh();
        service->hold(QStringLiteral("create"));
        (void)controller->createExplicit(AuthoringMode::wholeIsland, prompt, std::nullopt);
        run(50ms);
        apply(change);
        service->release(QStringLiteral("create"));
        run(200ms);
        if (change == Change::identity) {
            // The controller now stands for the other island, whose create state is untouched by
            // the late answer. journalEntries() still reads the first island by default, where the
            // row is kept.
            EXPECT_EQ(controller->createState().status, AuthoringCreateStatus::idle);
            EXPECT_EQ(journalEntries().size(), 1u) << "the old island's entry waits for its next visit";
        } else {
            EXPECT_EQ(controller->createState().status, AuthoringCreateStatus::accepted);
        }

        // While the recovery read waits: its answer counts only for an unchanged activity.
        fresh();
        // The job is added at the service directly, so a running job can reach the controller
        // through the held recovery alone and the check below shows whether that answer was used.
        service->addJob(FakeJob{.status = QStringLiteral("RUNNING")});
        service->hold(QStringLiteral("recovery"));
        (void)controller->recover();
        run(50ms);
        apply(change);
        service->release(QStringLiteral("recovery"));
        run(50ms);
        // Attaching a runtime leaves the activity as it was. The other three changes end it, and
        // an answer asked for under the old one is dropped.
        const bool kept = change == Change::newSceneVersion;
        EXPECT_EQ(controller->recovery() && controller->recovery()->runningJob, kept);

        // While a candidate's detail is read: nothing is shown after any change.
        fresh();
        const QString jobId = readyJob();
        service->hold(QStringLiteral("detail"));
        (void)controller->viewExplicit(jobId);
        run(50ms);
        apply(change);
        service->release(QStringLiteral("detail"));
        run(100ms);
        // Even a runtime attached again at the same versions cancels the view: the request
        // belonged to the earlier binding, and its candidate must not appear on the new one.
        EXPECT_FALSE(port->shown);
    }
}

TEST_F(AuthoringContinuityTest, TypingWhileADetailLoadsKeepsTheCandidateOff)
{
    enter(*controller);
    const QString jobId = readyJob();
    service->hold(QStringLiteral("detail"));
    (void)controller->viewExplicit(jobId);
    run(50ms);
    // Stands for the user typing after the view was asked for. Showing the candidate now would
    // cover what is being written, so the late detail is dropped.
    ++port->input;
    service->release(QStringLiteral("detail"));
    run(100ms);
    EXPECT_FALSE(port->shown);

    // Two quick views: only the second is shown.
    const QString second = readyJob();
    service->hold(QStringLiteral("detail"));
    (void)controller->viewExplicit(jobId);
    // Five milliseconds is less than the 10 ms of a read, so the second view is asked for while
    // the first is still open, and both details come back after the release.
    run(5ms);
    (void)controller->viewExplicit(second);
    run(5ms);
    service->release(QStringLiteral("detail"));
    run(100ms);
    ASSERT_TRUE(port->shown);
    // The later request replaces the earlier one whatever order the answers arrive in, so the
    // first job's detail must neither be shown nor cover the second.
    EXPECT_EQ(port->shown->summary.jobId, second);
}

TEST_F(AuthoringContinuityTest, TheGenerationBlockNamesTheFirstReasonInOrder)
{
    // harbor is a region of the scene and nowhere is not. A local idea needs a scope that the
    // scene on screen really has.
    const AuthoringScope harbor(AuthoringRegionScope(QStringLiteral("region_harbor")));
    const AuthoringScope nowhere(AuthoringRegionScope(QStringLiteral("region_nowhere")));
    struct Row {
        const char *name;
        std::function<void(AuthoringContinuityTest &)> setUp;
        AuthoringMode mode;
        std::optional<AuthoringScope> scope;
        // Empty means that nothing blocks the generation.
        std::optional<AuthoringGenerationBlock> block;
    };
    const std::vector<Row> rows = {
        {"ready", [](auto &) {}, AuthoringMode::wholeIsland, std::nullopt, std::nullopt},
        {"a valid region", [](auto &) {}, AuthoringMode::local, harbor, std::nullopt},
        {"no runtime", [](auto &t) { t.controller->detachRuntime(t.port); }, AuthoringMode::wholeIsland,
         std::nullopt, AuthoringGenerationBlock::unavailable},
        {"in the background", [](auto &t) { t.controller->setForeground(false); }, AuthoringMode::wholeIsland,
         std::nullopt, AuthoringGenerationBlock::unavailable},
        {"availability 60 s old", [](auto &t) { t.run(60s); }, AuthoringMode::wholeIsland, std::nullopt,
         AuthoringGenerationBlock::availabilityStale},
        {"availability unreadable",
         [](auto &t) {
             // Only the availability read fails here. The block then names the failed read, which
             // is a different reason from an availability that was read and has grown old.
             t.service->failNext(QStringLiteral("availability"), authoring_test::serviceFailure(503, "SERVICE_UNAVAILABLE"));
             (void)t.controller->recover();
             t.run(100ms);
         },
         AuthoringMode::wholeIsland, std::nullopt, AuthoringGenerationBlock::availabilityFailed},
        {"no whole-island permission",
         [](auto &t) {
             t.service->wholeIslandAllowed = false;
             (void)t.controller->recover();
             t.run(100ms);
         },
         AuthoringMode::wholeIsland, std::nullopt, AuthoringGenerationBlock::role},
        {"a job running elsewhere",
         [](auto &t) {
             // This job was not started by this controller, so the reason is the occupied task
             // slot. A job of its own would be reported as a pending operation.
             t.service->addJob(FakeJob{.status = QStringLiteral("RUNNING")});
             (void)t.controller->recover();
             t.run(100ms);
         },
         AuthoringMode::wholeIsland, std::nullopt, AuthoringGenerationBlock::taskSlot},
        {"a local idea without a scope", [](auto &) {}, AuthoringMode::local, std::nullopt,
         AuthoringGenerationBlock::localScope},
        {"a region the scene lacks", [](auto &) {}, AuthoringMode::local, nowhere, AuthoringGenerationBlock::localScope},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        service = std::make_shared<FakeAuthoringService>(scheduler);
        controller = makeController();
        enter(*controller);
        // enter() read the availability up to 100 ms earlier, so after a further 60 s it is just
        // past the limit and counts as stale.
        row.setUp(*this);
        EXPECT_EQ(controller->generationBlock(row.mode, row.scope), row.block);
    }
}

TEST_F(AuthoringContinuityTest, RecoveriesShareOneReadAndReadAvailabilityWhenItIsDue)
{
    enter(*controller);
    // Removes the reads made by enter(), so the counts below belong to the two recoveries alone.
    service->clearCalls();
    (void)controller->recover();
    (void)controller->recover();
    run(100ms);
    EXPECT_EQ(service->calls(QStringLiteral("recovery")).size(), 1u) << "two recoveries asked together share one";
    EXPECT_EQ(service->calls(QStringLiteral("availability")).size(), 1u) << "an explicit recovery always reads it";

    // Polls, kept going by a running job, re-read availability only once it is 60 s old.
    service->addJob(FakeJob{.status = QStringLiteral("RUNNING")});
    (void)controller->recover();
    run(100ms);
    service->clearCalls();
    // The recovery was 100 ms ago, so the availability is 59.1 s old at the end of this step and
    // no poll has had a reason to read it again.
    run(59s);
    EXPECT_TRUE(service->calls(QStringLiteral("availability")).empty());
    EXPECT_FALSE(service->calls(QStringLiteral("recovery")).empty());
    // Polls are at most 15 s apart, so this step includes one after the 60 s mark. That poll reads
    // the availability and its age starts again from zero.
    run(15s);
    EXPECT_EQ(service->calls(QStringLiteral("availability")).size(), 1u);

    // An explicit read asked during a poll runs once more after it.
    service->clearCalls();
    service->hold(QStringLiteral("recovery"));
    // One second more than the longest wait, so a poll is certain to have started and now hangs in
    // the held read.
    run(16s);
    ASSERT_EQ(service->calls(QStringLiteral("recovery")).size(), 1u);
    (void)controller->recover();
    service->release(QStringLiteral("recovery"));
    run(100ms);
    // Two explicit recoveries share a read, but an explicit one does not settle for a poll already
    // under way: a poll may leave out the availability, and its answer may be older than the
    // request. Hence one read for the poll and one after it.
    EXPECT_EQ(service->calls(QStringLiteral("recovery")).size(), 2u);
}

TEST_F(AuthoringContinuityTest, ARefusedSessionRevokesAccessAndStopsPolling)
{
    enter(*controller);
    // A running job would normally keep the poll going, so the silence afterwards is due to the
    // refused session and not to a lack of work.
    service->addJob(FakeJob{.status = QStringLiteral("RUNNING")});
    service->failNext(QStringLiteral("recovery"), authoring_test::serviceFailure(401, "AUTH_SESSION_EXPIRED"));
    (void)controller->recover();
    run(100ms);
    EXPECT_FALSE(controller->canRead());
    EXPECT_TRUE(controller->accessRevoked());
    EXPECT_EQ(controller->failure(), AuthoringContinuityFailure::forbidden);
    service->clearCalls();
    run(120s);
    // Checks calls of every method, not just the recovery: with access revoked the controller
    // sends nothing at all on its own.
    EXPECT_TRUE(service->calls().empty());

    controller->setIdentity(actor, QStringLiteral("isl_other_0002"));
    EXPECT_FALSE(controller->accessRevoked()) << "only an identity change ends it";
}

TEST_F(AuthoringContinuityTest, AnOperationIdAlreadyUsedStartsNothing)
{
    // Every operation now gets the same id. The function has to be set before the controller is
    // rebuilt, as the one from SetUp() was made with the default generator.
    nextOperationId = [] { return QStringLiteral("2f1c2d36-8a44-4c52-9f4e-0d6f0c6a1b7e"); };
    controller = makeController();
    enter(*controller);
    const QString first = createOne();
    // The first job has to end, otherwise the second create would be blocked by the pending
    // operation and the test would say nothing about the id.
    service->setStatus(first, QStringLiteral("FAILED"));
    (void)controller->recover();
    run(100ms);
    // Confirms that nothing else stands in the way, so the repeated id is the one reason left for
    // the second create not to be sent.
    ASSERT_TRUE(controller->canGenerate(AuthoringMode::wholeIsland, std::nullopt));
    (void)controller->createExplicit(AuthoringMode::wholeIsland, prompt, std::nullopt);
    run(100ms);
    EXPECT_EQ(service->calls(QStringLiteral("create")).size(), 1u);
}

} // namespace

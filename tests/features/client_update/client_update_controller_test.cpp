/*
 * Drives the update controller through its phases with the fakes of a Harness and checks state,
 * call counts and notifications. A check stays open until the test answers its fetch, and a launch
 * until its promise is settled, so each test picks the order in which events overlap. Expectations
 * follow directly after an answer, with no event loop turn in between. The snooze tests share one
 * preferences store between several harnesses to imitate restarts, and run on virtual time.
 */
#include "client_update_test_support.h"

#include "shared/errors/format_error.h"
#include "support/async_wait.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace std::chrono_literals;
using updatetest::Harness;
using updatetest::policyOf;

namespace {

TEST(ClientUpdateControllerTest, DevelopmentBuildIsAllowedWithoutARequest)
{
    AppConfig config = updatetest::stagingConfig();
    // The environment is the only difference from stagingConfig(), and it alone makes the
    // controller skip the fetch: the phase is allowed with no policy behind it.
    config.environment = QStringLiteral("local");
    Harness h(config);
    h.controller->check();
    EXPECT_EQ(h.phase(), ClientUpdatePhase::allowed);
    EXPECT_FALSE(h.controller->state().policy);
    EXPECT_EQ(h.repository->fetches, 0);
}

TEST(ClientUpdateControllerTest, EachPolicyAnswerGivesItsPhase)
{
    // An empty failureCode means that the answer is a policy; the loop then expects a policy and
    // no failure, and the reverse for the other rows.
    struct Row {
        const char *name;
        std::function<void(updatetest::FakeRepository &)> answer;
        ClientUpdatePhase phase;
        QString failureCode;
    };
    // The two failing rows take different paths. A FormatError has no code of its own, so the
    // controller turns it into an ApiFailure with CLIENT_RELEASE_POLICY_INVALID, while an
    // ApiFailure keeps the code it came with.
    const std::vector<Row> rows{
        {"allowed", [](auto &r) { r.answer(policyOf(ClientReleaseDecision::allowed)); }, ClientUpdatePhase::allowed, {}},
        {"update available", [](auto &r) { r.answer(policyOf(ClientReleaseDecision::updateAvailable)); },
         ClientUpdatePhase::recommended, {}},
        {"update required", [](auto &r) { r.answer(policyOf(ClientReleaseDecision::updateRequired)); },
         ClientUpdatePhase::required, {}},
        {"malformed", [](auto &r) { r.fail(FormatError("Client release policy is invalid.")); }, ClientUpdatePhase::error,
         QStringLiteral("CLIENT_RELEASE_POLICY_INVALID")},
        {"offline",
         [](auto &r) {
             r.fail(ApiFailure(ApiFailureKind::offline, QStringLiteral("NETWORK_OFFLINE"), QStringLiteral("网络不可用")));
         },
         ClientUpdatePhase::error, QStringLiteral("NETWORK_OFFLINE")},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        Harness h;
        // The task is not awaited, since it cannot finish before the answer below. The coroutine
        // starts running at once and stops at the pending fetch, which is why the checking phase
        // can be seen on the next line.
        h.controller->check();
        EXPECT_EQ(h.phase(), ClientUpdatePhase::checking);
        row.answer(*h.repository);
        EXPECT_EQ(h.phase(), row.phase);
        const auto &state = h.controller->state();
        EXPECT_EQ(state.failure ? state.failure->code() : QString(), row.failureCode);
        // Policy and failure exclude each other after a plain check: a row without a failure code
        // must have a policy, and a row with one must have none.
        EXPECT_EQ(state.policy.has_value(), row.failureCode.isEmpty());
        EXPECT_FALSE(state.recommendationDismissed);
        if (row.phase == ClientUpdatePhase::error && row.failureCode == QLatin1String("CLIENT_RELEASE_POLICY_INVALID")) {
            EXPECT_EQ(state.failure->kind(), ApiFailureKind::invalidResponse);
            EXPECT_EQ(state.failure->message(), QStringLiteral("版本信息暂时无法读取，请重试。"));
        }
    }
}

TEST(ClientUpdateControllerTest, UpgradeHookOvertakesARunningCheckAndPreparesOnce)
{
    Harness h;
    // Keeps the preparation hook suspended, so that the preparing state can be observed and a
    // second request arrives while the first is still at work.
    h.holdPreparation = true;
    h.controller->check();
    // An ordinary server error must leave the running check alone; the code of the failure
    // decides, not the fact that something failed.
    h.controller->requireUpdate(ApiFailure(ApiFailureKind::server, QStringLiteral("SERVER_ERROR"), QStringLiteral("x")));
    EXPECT_EQ(h.phase(), ClientUpdatePhase::checking) << "only CLIENT_UPGRADE_REQUIRED switches the gate";

    h.controller->requireUpdate(updatetest::upgradeRequired());
    // Repeats the request while the first preparation is still held. The count of 1 below shows
    // that it joins or is ignored instead of starting the hook again.
    h.controller->requireUpdate(updatetest::upgradeRequired());
    EXPECT_EQ(h.phase(), ClientUpdatePhase::required);
    // No fetched policy has arrived yet, so the controller has to use the fallback made from the
    // client's own identity.
    EXPECT_EQ(h.controller->state().policy, ClientReleasePolicy::requiredFallback(updatetest::stagingConfig().clientIdentity()));
    EXPECT_EQ(h.controller->state().failure->code(), QStringLiteral("CLIENT_UPGRADE_REQUIRED"));
    EXPECT_EQ(h.preparations, 1);
    EXPECT_TRUE(h.controller->isPreparingRequiredUpdate());

    // Answers the fetch opened by check() above, which was overtaken in the meantime. Were this
    // late "allowed" applied, it would open the gate that the upgrade failure had just closed.
    h.repository->answer(policyOf(ClientReleaseDecision::allowed));
    EXPECT_EQ(h.phase(), ClientUpdatePhase::required) << "the overtaken check's answer is dropped";
    h.preparation.resolve();
    EXPECT_FALSE(h.controller->isPreparingRequiredUpdate());
    EXPECT_FALSE(h.controller->requiredPreparationFailed());
}

TEST(ClientUpdateControllerTest, FailedPreparationIsRepeatedOnlyByTheRetry)
{
    Harness h;
    // The hook now throws as soon as it is called, so the failure is already visible when
    // requireUpdate() returns.
    h.failPreparation = true;
    h.controller->requireUpdate(updatetest::upgradeRequired());
    EXPECT_EQ(h.preparations, 1);
    EXPECT_TRUE(h.controller->requiredPreparationFailed());

    // With the preparation failed, the update action neither repeats it nor reaches the launcher.
    // Both counters stay where they were until the explicit retry.
    h.controller->performUpdateAction();
    EXPECT_EQ(h.preparations, 1);
    EXPECT_EQ(h.launcher->launches, 0);

    h.failPreparation = false;
    h.controller->retryRequiredPreparation();
    EXPECT_EQ(h.preparations, 2);
    EXPECT_FALSE(h.controller->requiredPreparationFailed());

    // The same call as before now gets through, because the retry has succeeded. The fake launcher
    // does not finish by itself, so the action is still running for the checks that follow.
    h.controller->performUpdateAction();
    EXPECT_EQ(h.launcher->launches, 1);
    EXPECT_TRUE(h.controller->isUpdating());
    h.controller->check();
    EXPECT_EQ(h.repository->fetches, 0) << "check() while an update action runs does nothing";

    // The launcher asks for readiness right before the installer starts: already prepared.
    bool ready = false;
    // The callback and the flag are passed as parameters, not captured: a coroutine keeps its
    // parameters in its frame, but the temporary lambda that would hold the captures is gone after
    // this statement.
    [](auto prepare, bool &out) -> QCoro::Task<void> {
        co_await prepare();
        out = true;
    }(h.launcher->prepareInstallation, ready);
    EXPECT_TRUE(ready);
    // Still 2, the failed run and the retry. The launcher's question is answered from the finished
    // preparation without a third run.
    EXPECT_EQ(h.preparations, 2);
}

TEST(ClientUpdateControllerTest, ProgressNotifiesOnStageChangesAndWholePercents)
{
    Harness h;
    h.controller->check();
    h.repository->answer(policyOf(ClientReleaseDecision::updateAvailable));
    bool failed = false;
    // Takes its references as parameters for the same lifetime reason as any coroutine lambda, and
    // records a failure of the action in a flag, because nobody awaits this task.
    [](ClientUpdateController &c, bool &failedOut) -> QCoro::Task<void> {
        try {
            co_await c.performUpdateAction();
        } catch (...) {
            failedOut = true;
        }
    }(*h.controller, failed);
    // Has to hold before going on: the progress callback used below is only filled in by launch().
    ASSERT_EQ(h.launcher->launches, 1);

    // Leaves out the notifications already caused by the check, its answer and the start of the
    // action.
    const int before = h.notifications;
    // Percentages are cut to whole numbers: 4 of 1000 is 0 %, 9 of 1000 is still 0 %, and 12 of
    // 1000 is 1 %. Only the first and the third report notify.
    for (const qint64 received : {4, 9, 12}) {
        h.launcher->progress({ClientUpdateStage::downloading, received, 1000});
    }
    EXPECT_EQ(h.notifications - before, 2) << "0.4 % and 1.2 %; 0.9 % is still 0 %";
    // A total of 0 means the size is unknown. Losing the percentage notifies once and moving on to
    // verifying once more, while 10 bytes in the same stage change nothing: 2 + 2 = 4.
    h.launcher->progress({ClientUpdateStage::downloading, 50, 0});
    h.launcher->progress({ClientUpdateStage::verifying, 0, 0});
    h.launcher->progress({ClientUpdateStage::verifying, 10, 0});
    EXPECT_EQ(h.notifications - before, 4) << "unknown totals notify once per stage";

    // The last reported stage decides whether cancelling is possible, so installing must be
    // reported before cancelUpdate() is called.
    h.launcher->progress({ClientUpdateStage::installing, 0, 0});
    h.controller->cancelUpdate();
    EXPECT_FALSE(h.launcher->cancelToken.isCancelled()) << "the installer stage cannot be cancelled";

    // Ends the launch with an error. It has to pass through the controller to the awaiting caller,
    // and the running state and the progress must be cleared on the way.
    h.launcher->finish.reject(std::make_exception_ptr(ClientUpdateActionException(QStringLiteral("安装包校验失败，请重新下载。"))));
    EXPECT_TRUE(failed);
    EXPECT_FALSE(h.controller->isUpdating());
    EXPECT_FALSE(h.controller->progress());
}

TEST(ClientUpdateControllerTest, CancelDuringDownloadCancelsTheToken)
{
    Harness h;
    h.controller->check();
    h.repository->answer(policyOf(ClientReleaseDecision::updateAvailable));
    h.controller->performUpdateAction();
    // Puts the action into the downloading stage, in which cancelUpdate() does reach the token
    // given to the launcher.
    h.launcher->progress({ClientUpdateStage::downloading, 1, 10});
    h.controller->cancelUpdate();
    EXPECT_TRUE(h.launcher->cancelToken.isCancelled());
}

TEST(ClientUpdateControllerTest, RecommendedInstallPreparesOnlyWhenTheLauncherAsks)
{
    Harness h;
    h.controller->check();
    h.repository->answer(policyOf(ClientReleaseDecision::updateAvailable));
    h.controller->performUpdateAction();
    // Unlike a required update, a recommended one starts without saving anything first. The hook
    // travels to the launcher, which calls it once it is ready to install.
    EXPECT_EQ(h.preparations, 0);
    h.launcher->prepareInstallation();
    EXPECT_EQ(h.preparations, 1);
}

// The snooze survives a restart for 24 hours of (virtual) wall time, per target release.
TEST(ClientUpdateControllerTest, DismissalSnoozesTheReleaseForADay)
{
    // The store outlives each harness below, so a new harness on it behaves like the app after a
    // restart.
    auto prefs = std::make_shared<FakePreferencesStore>();
    // Checks, answers and returns the dismissed flag. The phase is recommended in either case: a
    // snooze only sets the flag and does not turn the policy into "allowed".
    const auto recommendedAfterRestart = [&](Harness &h, int targetBuild) {
        h.controller->check();
        h.repository->answer(policyOf(ClientReleaseDecision::updateAvailable, targetBuild));
        EXPECT_EQ(h.phase(), ClientUpdatePhase::recommended);
        return h.controller->state().recommendationDismissed;
    };

    QDateTime start = QDateTime::fromMSecsSinceEpoch(1800000000000LL, Qt::UTC);
    {
        Harness h(updatetest::stagingConfig(), prefs);
        h.scheduler.setWallNow(start);
        EXPECT_FALSE(recommendedAfterRestart(h, 150));
        h.controller->dismissRecommendation();
        EXPECT_TRUE(h.controller->state().recommendationDismissed);
        EXPECT_TRUE(h.controller->state().policy);
    }
    // The entry is a JSON text kept inside a string value, hence the second parse. Its key joins
    // environment, platform, target version, build and scene contract, and untilMs is the start
    // plus 86400000 ms. Comparing parsed values makes the member order irrelevant.
    const std::string stored = prefs->peek(QStringLiteral("vantrel.ui.updateSnooze.v1"))->get<std::string>();
    EXPECT_EQ(nlohmann::json::parse(stored),
              nlohmann::json::parse(R"({"releaseKey": "staging:windows:1.5.150:150:3", "untilMs": 1800086400000})"));

    struct Row {
        const char *name;
        std::chrono::milliseconds later;
        int targetBuild;
        bool dismissed;
    };
    // The end is exclusive: one second short of 24 hours still counts as snoozed, exactly 24 hours
    // does not. Build 151 gives another release key, so the stored entry does not apply to it.
    for (const Row &row : {Row{"an hour later", 1h, 150, true}, Row{"just before a day", 24h - 1s, 150, true},
                           Row{"a day later", 24h, 150, false}, Row{"a later release", 1h, 151, false}}) {
        SCOPED_TRACE(row.name);
        Harness h(updatetest::stagingConfig(), prefs);
        h.scheduler.setWallNow(start);
        h.scheduler.advance(row.later);
        EXPECT_EQ(recommendedAfterRestart(h, row.targetBuild), row.dismissed);
    }

    // A snooze 25 hours ahead comes from a changed clock.
    prefs->seed(QStringLiteral("vantrel.ui.updateSnooze.v1"),
                nlohmann::ordered_json(R"({"releaseKey":"staging:windows:1.5.150:150:3","untilMs":1800090000000})"));
    // 1800090000000 is 90000000 ms after the start, more than a dismissal can ever store. The
    // entry is ignored although its key matches and its end lies ahead.
    Harness h(updatetest::stagingConfig(), prefs);
    h.scheduler.setWallNow(start);
    EXPECT_FALSE(recommendedAfterRestart(h, 150));
}

TEST(ClientUpdateControllerTest, UnreadableSnoozeEntriesCountAsNotSnoozed)
{
    const QDateTime start = QDateTime::fromMSecsSinceEpoch(1800000000000LL, Qt::UTC);
    const char *key = "staging:windows:1.5.150:150:3";
    // The key fits the policy used below, so only the form of the entry can make it fail.
    // 1800003600000 would be a valid end one hour ahead, yet it is refused as text, in
    // floating-point form, and inside an entry padded beyond 4096 characters. The integer
    // 99999999999999999 parses, but lies far past the 24-hour limit.
    const std::vector<nlohmann::ordered_json> entries{
        nlohmann::ordered_json("not json"),
        nlohmann::ordered_json(R"([1, 2])"),
        nlohmann::ordered_json(std::string(R"({"releaseKey":")") + key + R"(","untilMs":"1800003600000"})"),
        nlohmann::ordered_json(std::string(R"({"releaseKey":")") + key + R"(","untilMs":1.8000036e12})"),
        nlohmann::ordered_json(std::string(R"({"releaseKey":")") + key + R"(","untilMs":1e300})"),
        nlohmann::ordered_json(std::string(R"({"releaseKey":")") + key + R"(","untilMs":99999999999999999})"),
        nlohmann::ordered_json(std::string(R"({"releaseKey":")") + key + R"(","untilMs":1800003600000,"pad":")"
                               + std::string(4096, 'x') + "\"}"),
    };
    for (const auto &entry : entries) {
        // Cut to 80 characters so that the padded entry does not flood the failure output.
        SCOPED_TRACE(entry.dump().substr(0, 80));
        auto prefs = std::make_shared<FakePreferencesStore>();
        prefs->seed(QStringLiteral("vantrel.ui.updateSnooze.v1"), entry);
        Harness h(updatetest::stagingConfig(), prefs);
        h.scheduler.setWallNow(start);
        h.controller->check();
        h.repository->answer(policyOf(ClientReleaseDecision::updateAvailable));
        EXPECT_EQ(h.phase(), ClientUpdatePhase::recommended);
        EXPECT_FALSE(h.controller->state().recommendationDismissed);
    }
}

// A store that cannot be opened, read or written never fails the snooze: it reads as none and a
// lost write is dropped.
TEST(ClientUpdateControllerTest, AFailingSnoozeStoreReadsAsNoSnoozeAndDropsWrites)
{
    const QString key = QStringLiteral("staging:windows:1.5.150:150:3");
    const QDateTime until = QDateTime::fromMSecsSinceEpoch(1800086400000LL, Qt::UTC);

    // The store gets its preferences through a callable, so a failure to open shows up inside
    // readUntil() and saveUntil() and has to be absorbed there.
    PreferencesClientUpdateSnoozeStore unopenable(
        []() -> std::shared_ptr<PreferencesStore> { throw std::runtime_error("no preferences"); });
    EXPECT_EQ(vantrel::test::awaitResult(unopenable.readUntil(key)), std::nullopt);
    EXPECT_NO_THROW(vantrel::test::awaitResult(unopenable.saveUntil(key, until)));

    auto prefs = std::make_shared<FakePreferencesStore>();
    PreferencesClientUpdateSnoozeStore store([prefs] { return prefs; });
    vantrel::test::awaitResult(store.saveUntil(key, until));
    // Proves that a normal round trip works first; otherwise the empty result below could have
    // another cause than the failing read.
    ASSERT_EQ(vantrel::test::awaitResult(store.readUntil(key)), until);

    prefs->failAlways(fakes::StoreOp::Read);
    EXPECT_EQ(vantrel::test::awaitResult(store.readUntil(key)), std::nullopt);
    // Only writes may fail in the next step, and the final read has to work to show what is
    // stored.
    prefs->clearFailures();
    prefs->failAlways(fakes::StoreOp::Write);
    // Tries to store an end one minute later. The old value read back afterwards shows that the
    // write was lost without harming the entry.
    EXPECT_NO_THROW(vantrel::test::awaitResult(store.saveUntil(key, until.addSecs(60))));
    prefs->clearFailures();
    EXPECT_EQ(vantrel::test::awaitResult(store.readUntil(key)), until);
}

TEST(ClientUpdateControllerTest, ReleaseManifestOffersANewerBuild)
{
    {
        Harness h;
        // The policy answer says "allowed" with target build 150, but the launcher knows of build
        // 160. The controller then recommends 160 and takes over the rest of the policy, such as
        // the minimum of 100.
        h.launcher->newer = ClientReleaseVersion{QStringLiteral("1.5.160"), 160, 3};
        h.controller->check();
        h.repository->answer(policyOf(ClientReleaseDecision::allowed));
        EXPECT_EQ(h.phase(), ClientUpdatePhase::recommended);
        EXPECT_EQ(h.controller->state().policy->target, (ClientReleaseVersion{QStringLiteral("1.5.160"), 160, 3}));
        EXPECT_EQ(h.controller->state().policy->minimum.buildNumber, 100);
    }
    {
        Harness h;
        h.launcher->newer = ClientReleaseVersion{QStringLiteral("1.5.160"), 160, 3};
        h.controller->check();
        h.repository->answer(policyOf(ClientReleaseDecision::updateAvailable, 160));
        EXPECT_EQ(h.controller->state().policy->target.version, QStringLiteral("1.5.160"));
        // The policy already names build 160, so the launcher's equal version must leave it
        // unchanged in every field.
        EXPECT_EQ(h.controller->state().policy, policyOf(ClientReleaseDecision::updateAvailable, 160));
    }
}

TEST(ClientUpdateControllerTest, NothingIsStoredOrNotifiedAfterDisposal)
{
    Harness h;
    h.controller->check();
    // Disposes with the fetch still open. The answer and the upgrade request that follow both
    // reach a disposed controller, which must keep its last phase, stay silent and not call the
    // preparation hook.
    h.controller->dispose();
    const int before = h.notifications;
    h.repository->answer(policyOf(ClientReleaseDecision::updateRequired));
    h.controller->requireUpdate(updatetest::upgradeRequired());
    EXPECT_EQ(h.phase(), ClientUpdatePhase::checking);
    EXPECT_EQ(h.notifications, before);
    EXPECT_EQ(h.preparations, 0);
}

} // namespace

/*
 * Checks how a heartbeat reply is decoded and when the host beats. The host tests run on one
 * virtual scheduler, so minutes pass as soon as a test advances it. A beat goes from the host
 * through a controller per island to the fake repository, and its outcome comes back as controller
 * state plus a refresh or resolve callback. Scripted answers must be set before makeHost(),
 * because the first beat starts there and takes its answer at once.
 */
#include "base/async/virtual_scheduler.h"
#include "features/island_presence/heartbeat/presence_controller.h"
#include "features/island_presence/heartbeat/presence_heartbeat_host.h"
#include "shared/errors/format_error.h"
#include "support/json_text.h"

#include <gtest/gtest.h>

#include <deque>

using namespace std::chrono_literals;
using vantrel::test::parseJsonText;
using Status = PresenceHeartbeatStatus;

namespace {

// Unknown keys such as extra are ignored, while each broken text must throw: no presence object, a
// list in its place, an empty memberId, or a date that does not parse.
TEST(PresenceHeartbeatDto, ReadsTheReplyStrictly)
{
    const auto dto = PresenceHeartbeatDto::fromJson(parseJsonText(
        R"({"presence": {"islandId": "isl_1", "memberId": "mem_1", "userId": "usr_1", "lastActiveAt": "2027-01-01T00:00:00.000Z", "presence": "online", "extra": 1}})"));
    EXPECT_EQ(dto.toDomain().islandId, QStringLiteral("isl_1"));
    EXPECT_EQ(dto.memberId, QStringLiteral("mem_1"));
    for (const char *broken : {
             R"({})",
             R"({"presence": []})",
             R"({"presence": {"islandId": "isl_1", "memberId": "", "userId": "usr_1", "lastActiveAt": "2027-01-01T00:00:00Z", "presence": "online"}})",
             R"({"presence": {"islandId": "isl_1", "memberId": "m", "userId": "usr_1", "lastActiveAt": "soon", "presence": "online"}})",
         }) {
        EXPECT_THROW(PresenceHeartbeatDto::fromJson(parseJsonText(broken)), FormatError) << broken;
    }
}

// Answers scripted per call; each heartbeat takes 100 ms.
class FakePresenceRepository final : public PresenceRepository {
public:
    explicit FakePresenceRepository(async::Scheduler &scheduler) : _scheduler(scheduler) {}
    QCoro::Task<PresenceHeartbeat> heartbeat(QString islandId) override
    {
        // Recorded before the first suspension, so a test can count a beat while it is still in
        // flight.
        calls << islandId;
        // An empty optional means success, whether it was scripted or the queue has run dry. The
        // answer is taken before the sleep, so overlapping beats get theirs in the order they were
        // started.
        const auto answer = answers.empty() ? std::optional<ApiFailure>() : answers.front();
        if (!answers.empty()) {
            answers.pop_front();
        }
        co_await _scheduler.sleep(100ms);
        if (answer) {
            throw *answer;
        }
        co_return PresenceHeartbeat{islandId};
    }

    QStringList calls;
    std::deque<std::optional<ApiFailure>> answers;

private:
    async::Scheduler &_scheduler;
};

ApiFailure failure(ApiFailureKind kind, const char *code)
{
    return ApiFailure(kind, QString::fromLatin1(code), QStringLiteral("失败"));
}

class PresenceHeartbeatHostTest : public ::testing::Test {
protected:
    PresenceHeartbeatHostTest()
    {
        repository = std::make_shared<FakePresenceRepository>(scheduler);
    }
    // Without the host no beat starts; the ones under way end in virtual time.
    ~PresenceHeartbeatHostTest() override
    {
        host.reset();
        scheduler.runAll();
    }
    // The slot starts out null and is filled on first use, so an island keeps one controller and
    // its state for the whole test. The host asks through here, and the tests read the same object
    // from controllers.
    std::shared_ptr<PresenceController> controllerFor(const QString &islandId)
    {
        auto &controller = controllers[islandId];
        if (!controller) {
            controller = std::make_shared<PresenceController>(
                islandId, repository,
                [this, islandId]() -> QCoro::Task<void> {
                    refreshes << islandId;
                    co_return;
                },
                [this]() -> QCoro::Task<void> {
                    ++resolves;
                    co_return;
                });
        }
        return controller;
    }
    // A frame callback becomes a microtask here, so running the microtasks counts as the first
    // frame and starts the first beat before makeHost returns.
    void makeHost(QString islandId = QStringLiteral("isl_a"))
    {
        host = std::make_unique<PresenceHeartbeatHost>(
            std::move(islandId), 30s,
            PresenceHeartbeatHost::Dependencies{
                .scheduler = scheduler,
                .readController = [this](const QString &id) { return controllerFor(id); },
                .afterNextFrame = [this](std::function<void()> callback) { scheduler.microtask(std::move(callback)); },
            });
        scheduler.runMicrotasks();
    }

    // Declared first and so destroyed last: the repository keeps a reference to it.
    async::VirtualScheduler scheduler;
    std::shared_ptr<FakePresenceRepository> repository;
    QHash<QString, std::shared_ptr<PresenceController>> controllers;
    std::unique_ptr<PresenceHeartbeatHost> host;
    QStringList refreshes;
    int resolves = 0;
};

TEST_F(PresenceHeartbeatHostTest, BeatsAtOnceThenEveryThirtySecondsWhileCoPresenceIsOffline)
{
    makeHost();
    EXPECT_EQ(repository->calls.size(), 1);
    scheduler.advance(100ms);
    EXPECT_EQ(controllers[QStringLiteral("isl_a")]->state().status, Status::sent);
    EXPECT_EQ(refreshes, QStringList{"isl_a"});
    // Now at 60.1 s: beats started at 0, 30 and 60 s, which makes three.
    scheduler.advance(60s);
    EXPECT_EQ(repository->calls.size(), 3);

    host->setCoPresenceOnline(true);
    scheduler.runMicrotasks();
    EXPECT_FALSE(host->isTimerRunning());
    scheduler.advance(120s);
    EXPECT_EQ(repository->calls.size(), 3);

    host->setCoPresenceOnline(false);
    scheduler.runMicrotasks();
    EXPECT_EQ(repository->calls.size(), 4);

    host->setApplicationResumed(false);
    scheduler.advance(120s);
    EXPECT_EQ(repository->calls.size(), 4);
    // Resuming restarts the host within the call, as the count is read with no microtasks run in
    // between.
    host->setApplicationResumed(true);
    EXPECT_EQ(repository->calls.size(), 5);
}

// A notFound answer ends in the forbidden state, calls the resolve callback once and stops the
// timer, so 120 s add no beat. Pausing and resuming is a restart, which beats again.
TEST_F(PresenceHeartbeatHostTest, ARefusalStopsTheTimerUntilTheNextRestart)
{
    repository->answers = {failure(ApiFailureKind::notFound, "ISLAND_NOT_FOUND")};
    makeHost();
    scheduler.advance(100ms);
    EXPECT_EQ(controllers[QStringLiteral("isl_a")]->state().status, Status::forbidden);
    EXPECT_EQ(resolves, 1);
    EXPECT_FALSE(host->isTimerRunning());
    scheduler.advance(120s);
    EXPECT_EQ(repository->calls.size(), 1);
    host->setApplicationResumed(false);
    host->setApplicationResumed(true);
    EXPECT_EQ(repository->calls.size(), 2);
}

TEST_F(PresenceHeartbeatHostTest, OtherFailuresKeepTheRhythm)
{
    repository->answers = {failure(ApiFailureKind::offline, "NETWORK_OFFLINE"),
                           failure(ApiFailureKind::invalidResponse, "INVALID_API_DATA")};
    makeHost();
    scheduler.advance(100ms);
    EXPECT_EQ(controllers[QStringLiteral("isl_a")]->state().status, Status::offline);
    // The second beat starts at 30 s and takes 100 ms, so it ends exactly at 30.1 s, where this
    // advance stops.
    scheduler.advance(30s);
    EXPECT_EQ(controllers[QStringLiteral("isl_a")]->state().status, Status::error);
    EXPECT_EQ(controllers[QStringLiteral("isl_a")]->state().failure->code(), QStringLiteral("INVALID_API_DATA"));
    EXPECT_TRUE(host->isTimerRunning());
    EXPECT_EQ(resolves, 0);
    EXPECT_TRUE(refreshes.isEmpty());
}

TEST_F(PresenceHeartbeatHostTest, AnIslandSwitchIgnoresTheOldResult)
{
    makeHost();
    scheduler.advance(50ms); // isl_a in flight
    host->setIslandId(QStringLiteral("isl_b"));
    scheduler.runMicrotasks();
    EXPECT_EQ(repository->calls, (QStringList{"isl_a", "isl_b"}));
    // isl_b began at 0.05 s, so this stops at 30.049 s. That is past 30 s, when isl_a's timer
    // would have fired, and 1 ms short of isl_b's own tick at 30.05 s.
    scheduler.advance(30s - 1ms);
    EXPECT_EQ(repository->calls.size(), 2); // the tick of isl_a's timer is gone
    scheduler.advance(1ms);
    EXPECT_EQ(repository->calls.last(), QStringLiteral("isl_b"));

    host->dispose();
    scheduler.advance(120s);
    EXPECT_EQ(repository->calls.size(), 3);
}

} // namespace

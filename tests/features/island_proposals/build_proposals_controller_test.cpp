/*
 * Tests the controller behind an island's build proposals: loading the list, running one action at
 * a time and calling the hooks that follow a write. The fake repository keeps a call open until
 * the test answers or fails it, so the state can be checked while a request is under way. A result
 * goes into the controller's list, and the hooks leave their names in hookLog. Actions need loaded
 * content, so tests that expect one to run call load() first.
 */
#include "features/island_proposals/controllers/build_proposals_controller.h"
#include "features/island_proposals/domain/build_proposals_repository.h"
#include "features/islands/held_calls.h"
#include "shared/json/json.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

const QString kIsland = QStringLiteral("isl_1");

BuildProposal proposal(const QString &id, BuildProposalStatus status = BuildProposalStatus::open, qint64 up = 0)
{
    BuildProposal p;
    p.id = id;
    p.islandId = kIsland;
    p.status = status;
    p.votes.up = up;
    p.createdAt = QDateTime(QDate(2025, 3, 1), QTime(8, 0), Qt::UTC);
    return p;
}

// The legacy writes are held; without a coordinator the scene-mutation forms are never used.
class FakeProposalsRepository final : public BuildProposalsRepository {
public:
    HeldCalls<BuildProposalList> lists;
    // Create, vote, approve and reject share this queue; the label kept with a call tells them
    // apart.
    HeldCalls<BuildProposal, QString> writes; // the action name
    HeldCalls<BuildProposalApplyResponse> applies;

    QCoro::Task<BuildProposalList> fetchProposals(QString) override { return lists.call(); }
    QCoro::Task<BuildProposal> createProposal(BuildProposalDraft, QString) override { return writes.call("create"); }
    QCoro::Task<BuildProposal> vote(QString, QString id, BuildProposalVoteValue value) override
    {
        return writes.call("vote:" + id + ":" + valueName(value));
    }
    QCoro::Task<BuildProposal> approve(QString, QString id) override { return writes.call("approve:" + id); }
    QCoro::Task<BuildProposal> reject(QString, QString id) override { return writes.call("reject:" + id); }
    QCoro::Task<BuildProposalApplyResponse> apply(QString, QString) override { return applies.call(); }

    QCoro::Task<BuildProposal> createProposalV2(BuildProposalDraft, QString, Context) override { return unused<BuildProposal>(); }
    QCoro::Task<BuildProposal> voteV2(QString, Context, QString, BuildProposalVoteValue) override { return unused<BuildProposal>(); }
    QCoro::Task<BuildProposal> approveV2(QString, Context, QString) override { return unused<BuildProposal>(); }
    QCoro::Task<BuildProposal> rejectV2(QString, Context, QString) override { return unused<BuildProposal>(); }
    QCoro::Task<BuildProposalApplyResponse> applyV2(QString, Context, QString) override
    {
        return unused<BuildProposalApplyResponse>();
    }

private:
    template <typename T>
    static QCoro::Task<T> unused()
    {
        // The co_return after it makes this a coroutine, so the exception is stored in the task
        // and surfaces when the task is awaited, not at the call.
        throw std::logic_error("scene-mutation form without a coordinator");
        co_return T{};
    }
};

class BuildProposalsControllerTest : public ::testing::Test {
protected:
    // Starts the read before answering it, as there is no call to answer until refresh() has run.
    // The future must be ready straight afterwards, with no event loop involved.
    void load(QList<BuildProposal> proposals)
    {
        auto done = controller->refresh();
        repository->lists.answer({std::move(proposals)});
        ASSERT_TRUE(done.isReady());
    }

    std::shared_ptr<FakeProposalsRepository> repository = std::make_shared<FakeProposalsRepository>();
    QStringList hookLog;
    std::function<QCoro::Task<void>()> sceneHook = [this]() -> QCoro::Task<void> {
        hookLog << "scene";
        co_return;
    };
    std::function<QCoro::Task<void>()> activityHook = [this]() -> QCoro::Task<void> {
        hookLog << "activity";
        co_return;
    };
    // The null is the absent coordinator, so the legacy writes are used. The hooks look up
    // sceneHook and activityHook when they are called, which lets a test replace either one after
    // the controller has been built.
    std::unique_ptr<BuildProposalsController> controller = std::make_unique<BuildProposalsController>(
        kIsland, repository, nullptr,
        BuildProposalsController::Hooks{[this] { return sceneHook(); }, [this] { return activityHook(); }});
};

// Neither loading nor a failed first read accepts an action: submit ends with false and no write
// reaches the repository.
TEST_F(BuildProposalsControllerTest, ActionsWaitForContent)
{
    EXPECT_FALSE(started(controller->submit({})).result()); // loading
    auto failed = controller->refresh();
    repository->lists.fail(apiFailure(ApiFailureKind::server, "SERVER_ERROR"));
    EXPECT_EQ(controller->state().status, BuildProposalsStatus::error);
    EXPECT_FALSE(started(controller->submit({})).result());
    EXPECT_EQ(repository->writes.count(), 0);
}

TEST_F(BuildProposalsControllerTest, SubmitOnAnEmptyListEndsReady)
{
    load({});
    EXPECT_EQ(controller->state().status, BuildProposalsStatus::empty);
    auto submitted = started(controller->submit({}));
    EXPECT_TRUE(controller->state().submitting);
    repository->writes.answer(proposal("new"));
    EXPECT_TRUE(submitted.result());
    // The added proposal turns the empty state into ready. Submitting runs the activity hook but
    // not the scene hook.
    EXPECT_EQ(controller->state().status, BuildProposalsStatus::ready);
    ASSERT_EQ(controller->state().proposals.size(), 1);
    EXPECT_FALSE(controller->state().submitting);
    EXPECT_EQ(hookLog, QStringList{"activity"});
}

TEST_F(BuildProposalsControllerTest, OneActionAtATimeAndUnknownResultsGoFirst)
{
    load({proposal("a"), proposal("b")});
    auto first = started(controller->vote(QStringLiteral("b"), BuildProposalVoteValue::up));
    EXPECT_EQ(controller->state().mutatingProposalId, QStringLiteral("b"));
    EXPECT_EQ(repository->writes.lastArgs(), "vote:b:up");
    // Refused because the vote on b is still open, even though it concerns another proposal; the
    // count below stays at 1.
    EXPECT_FALSE(started(controller->vote(QStringLiteral("a"), BuildProposalVoteValue::down)).result());
    EXPECT_EQ(repository->writes.count(), 1);
    // The vote was on b but the answer carries the id c. With no entry to replace, it goes to the
    // front and b stays.
    repository->writes.answer(proposal("c", BuildProposalStatus::open, 1));
    EXPECT_TRUE(first.result());
    QStringList ids;
    for (const BuildProposal &p : controller->state().proposals)
        ids << p.id;
    EXPECT_EQ(ids, (QStringList{"c", "a", "b"}));
    EXPECT_EQ(controller->state().mutatingProposalId, std::nullopt);
}

// The failure is held in actionFailure and the list stays, with no hook run. mutatingProposalId is
// cleared along with it, and the next successful refresh drops the old failure.
TEST_F(BuildProposalsControllerTest, FailedApproveKeepsTheListUntilARefresh)
{
    load({proposal("a")});
    auto approve = started(controller->approve(QStringLiteral("a")));
    repository->writes.fail(apiFailure(ApiFailureKind::forbidden, "SCENE_PERMISSION_REQUIRED"));
    EXPECT_FALSE(approve.result());
    EXPECT_EQ(controller->state().proposals.size(), 1);
    EXPECT_EQ(controller->state().mutatingProposalId, std::nullopt);
    EXPECT_EQ(controller->state().actionFailure->code(), "SCENE_PERMISSION_REQUIRED");
    EXPECT_TRUE(hookLog.isEmpty());

    auto refreshed = controller->refresh();
    repository->lists.answer({{proposal("a")}});
    EXPECT_EQ(controller->state().actionFailure, std::nullopt);
}

TEST_F(BuildProposalsControllerTest, ApplyRefreshesTheSceneBeforeTheActivities)
{
    load({proposal("a", BuildProposalStatus::approved)});
    auto apply = started(controller->apply(QStringLiteral("a")));
    repository->applies.answer({proposal("a", BuildProposalStatus::applied)});
    EXPECT_TRUE(apply.result());
    EXPECT_EQ(hookLog, (QStringList{"scene", "activity"}));
    EXPECT_EQ(controller->state().proposals.first().status, BuildProposalStatus::applied);
}

TEST_F(BuildProposalsControllerTest, ASessionChangeDuringTheSceneRefreshEndsTheApply)
{
    load({proposal("a", BuildProposalStatus::approved)});
    async::SharedPromise<void> sceneDone;
    // The coroutine reaches its captures through the lambda object, which lives in sceneHook, so
    // do not assign a new hook while this one is suspended. The captured promise shares its state
    // with the one resolved below.
    sceneHook = [this, sceneDone]() -> QCoro::Task<void> {
        hookLog << "scene";
        co_await sceneDone.future();
    };
    auto apply = started(controller->apply(QStringLiteral("a")));
    repository->applies.answer({proposal("a", BuildProposalStatus::applied)});
    // The reset falls between the repository's answer and the end of the scene hook. Once the hook
    // resumes, apply ends with false, skips the activity hook and leaves the fresh loading state
    // alone.
    controller->resetForSession();
    sceneDone.resolve();
    ASSERT_TRUE(apply.isReady());
    EXPECT_FALSE(apply.result());
    EXPECT_EQ(hookLog, QStringList{"scene"});
    EXPECT_EQ(controller->state().status, BuildProposalsStatus::loading);
}

TEST_F(BuildProposalsControllerTest, AFailingHookIsLoggedNotReported)
{
    load({proposal("a")});
    // A coroutine as well, so the error comes out when the hook is awaited. The rejection has
    // already succeeded by then, so the result stays true.
    activityHook = []() -> QCoro::Task<void> {
        throw std::runtime_error("activity feed gone");
        co_return;
    };
    auto reject = started(controller->reject(QStringLiteral("a")));
    repository->writes.answer(proposal("a", BuildProposalStatus::rejected));
    EXPECT_TRUE(reject.result());
    EXPECT_EQ(controller->state().proposals.first().status, BuildProposalStatus::rejected);
}

TEST_F(BuildProposalsControllerTest, RefreshFailureBesideContentAndSharedReads)
{
    load({proposal("a")});
    auto first = controller->refresh();
    // A plain refresh joins the read under way; the forced one below starts its own and takes over
    // from it.
    auto joined = controller->refresh();
    EXPECT_TRUE(first.sameAs(joined));
    auto forced = controller->refresh(true);
    EXPECT_FALSE(forced.sameAs(first));
    repository->lists.answer({{proposal("stale")}}); // the superseded read
    EXPECT_EQ(controller->state().proposals.first().id, "a");
    // This fails the forced read. Content is already loaded, so the status stays ready and the
    // failure is kept aside in refreshFailure.
    repository->lists.fail(apiFailure(ApiFailureKind::offline, "NETWORK_OFFLINE"));
    EXPECT_EQ(controller->state().status, BuildProposalsStatus::ready);
    EXPECT_EQ(controller->state().refreshFailure->code(), "NETWORK_OFFLINE");
    EXPECT_FALSE(forced.result());
}

// Two patches that differ just in key order give one id, so the order in which a patch was built
// has no effect. The reason is part of the id: r and other give different ones.
TEST(BuildProposalActionIds, SubmitIdsIgnoreKeyOrder)
{
    BuildProposalDraft one{BuildProposalType::addBuilding, BuildProposalTargetType::building, std::nullopt,
                           JsonObjectValue(Json::parse(R"({"a":1,"b":2})")), QStringLiteral("r")};
    BuildProposalDraft two = one;
    two.patch = JsonObjectValue(Json::parse(R"({"b":2,"a":1})"));
    EXPECT_EQ(BuildProposalsController::submitActionId(kIsland, one), BuildProposalsController::submitActionId(kIsland, two));
    EXPECT_TRUE(BuildProposalsController::submitActionId(kIsland, one).startsWith("build-proposal:create:isl_1:"));
    two.reason = QStringLiteral("other");
    EXPECT_NE(BuildProposalsController::submitActionId(kIsland, one), BuildProposalsController::submitActionId(kIsland, two));
}

} // namespace

// Build proposals against the local service: the request shapes of both write forms, and the
// five actions driven through the panel a person sees.

#include "base/async/qt_scheduler.h"
#include "core/config/app_config.h"
#include "core/config/app_config_settings.h"
#include "core/network/vantrel_api_client.h"
#include "features/island_members/fixed_token_storage.h"
#include "features/island_proposals/controllers/build_proposals_controller.h"
#include "features/island_proposals/data/api_build_proposals_repository.h"
#include "features/island_proposals/data/http_build_proposals_remote_data_source.h"
#include "features/island_proposals/presentation/build_proposals_panel.h"
#include "features/island_scene_model/domain/scene_mutation/scene_mutation_context.h"
#include "support/async_wait.h"
#include "support/local_service.h"
#include "support/test_paths.h"

#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>

#include "design/widgets/vantrel_text.h"

#include <gtest/gtest.h>

#include <QAbstractButton>

namespace {

using vantrel::test::awaitResult;
using vantrel::test::LocalService;
using nlohmann::json;

// The fixture wires an API client, a remote data source and a repository to a local service, so
// each write is checked twice: by what comes back or is thrown, and by the request log and world
// state the service keeps. The first tests call the repository directly, while the last two go
// through a controller that panels share. They lean on the sample data, where bp_sample_02 is
// still open and bp_sample_01 is already approved. Steps within a test build on the service state
// left by the earlier ones, so their order matters.
const QString kTinglan = QStringLiteral("isl_tinglan_0001"); // owned by the sample user, scene version 7

// Turns a shared future into a task that awaitResult can wait on. The bool is dropped, so a caller
// learns that the work ended, not whether it succeeded. The future is taken by value because the
// coroutine must keep its own copy while suspended.
QCoro::Task<void> settled(async::SharedFuture<bool> future)
{
    co_await future.whenSettled();
}

class BuildProposalsServiceTest : public vantrel::test::LocalServiceTest {
protected:
    void SetUp() override
    {
        // The base set-up goes first, since the client below is built from the port of service().
        LocalServiceTest::SetUp();
        api = std::make_shared<VantrelApiClient>(
            AppConfig::fromSettings(AppConfigSettings::localService(static_cast<quint16>(service().port()))), scheduler);
        // Each layer holds the one below it. The token storage goes to the repository and not to
        // the client.
        remote = std::make_shared<HttpBuildProposalsRemoteDataSource>(api);
        repository = std::make_shared<ApiBuildProposalsRepository>(remote, tokens);
    }

    // Each call makes a new context. A test that wants resultingSceneVersion() afterwards must
    // keep the pointer it passed, and a replay is made by building a second context with the same
    // key.
    static SceneMutationContextPtr context(std::int64_t sceneVersion, const char *key)
    {
        return std::make_shared<SceneMutationContext>(QString::fromLatin1(key), sceneVersion, std::nullopt,
                                                      QDateTime::currentDateTimeUtc());
    }

    // Gives the body of the last POST logged for the path. With no such request it gives a null
    // json, so the comparison fails instead of back() being called on an empty array.
    json lastBody(const QString &path)
    {
        const json log = service().requests(QStringLiteral("POST"), path);
        return log.empty() ? json() : log.back()["body"];
    }

    std::unique_ptr<BuildProposalsController> controller()
    {
        auto made = std::make_unique<BuildProposalsController>(kTinglan, repository, nullptr, BuildProposalsController::Hooks{});
        // Waits for the first load, so a test can read state().proposals as soon as it has the
        // controller.
        awaitResult(settled(made->refresh()));
        return made;
    }

    std::shared_ptr<async::Scheduler> scheduler = std::make_shared<async::QtScheduler>();
    std::shared_ptr<FixedTokenStorage> tokens = std::make_shared<FixedTokenStorage>(QString::fromLatin1(LocalService::sampleToken));
    // These three stay empty until SetUp, because the client needs the service's port.
    std::shared_ptr<VantrelApiClient> api;
    std::shared_ptr<HttpBuildProposalsRemoteDataSource> remote;
    std::shared_ptr<ApiBuildProposalsRepository> repository;
};

TEST_F(BuildProposalsServiceTest, ListAsksForTwentyNewestFirst)
{
    const BuildProposalList list = awaitResult(repository->fetchProposals(kTinglan));
    ASSERT_EQ(list.proposals.size(), 2);
    EXPECT_EQ(list.proposals.first().id, "bp_sample_02");
    EXPECT_EQ(list.proposals.first().votes, (BuildProposalVotes{1, 0}));
    const json log = service().requests(QStringLiteral("GET"), QStringLiteral("/islands/isl_tinglan_0001/build-proposals"));
    ASSERT_EQ(log.size(), 1u);
    // The whole query object is compared, so an extra parameter would fail here too. The limit is
    // text in the log, hence "20" and not 20.
    EXPECT_EQ(log[0]["query"], json({{"limit", "20"}}));
}

TEST_F(BuildProposalsServiceTest, SceneMutationFormsSendTheirBodiesAndKeys)
{
    const QString base = QStringLiteral("/islands/isl_tinglan_0001/build-proposals/");
    (void)awaitResult(repository->voteV2(kTinglan, context(7, "key-vote"), QStringLiteral("bp_sample_02"),
                                         BuildProposalVoteValue::down));
    // The context carries version 7, yet a vote sends only its value. The vote comes before the
    // approval because it needs a proposal that is still open.
    EXPECT_EQ(lastBody(base + "bp_sample_02/votes"), json({{"value", "DOWN"}}));

    // Kept in a variable because the repository's result version is read from it after the call.
    auto approveContext = context(7, "key-approve");
    const BuildProposal approved = awaitResult(repository->approveV2(kTinglan, approveContext, QStringLiteral("bp_sample_02")));
    EXPECT_EQ(approved.status, BuildProposalStatus::approved);
    // The context is split in two on the wire: its version becomes expectedSceneVersion in the
    // body, and its key travels in a header.
    EXPECT_EQ(lastBody(base + "bp_sample_02/approve"), json({{"expectedSceneVersion", 7}}));
    const json approveLog = service().requests(QStringLiteral("POST"), base + "bp_sample_02/approve");
    EXPECT_EQ(approveLog.back()["headers"]["idempotency-key"], "key-approve");
    // Approval alone leaves the scene at 7. Only applying changes it, which is why the next write
    // can expect 7 again and ends at 8.
    EXPECT_EQ(approveContext->resultingSceneVersion(), 7);

    auto applyContext = context(7, "key-apply");
    const BuildProposalApplyResponse applied =
        awaitResult(repository->applyV2(kTinglan, applyContext, QStringLiteral("bp_sample_02")));
    EXPECT_EQ(applied.proposal.status, BuildProposalStatus::applied);
    EXPECT_EQ(applyContext->resultingSceneVersion(), 8);
    // A copy taken before the replay. The buildings reference below points into it, so its size
    // stays the earlier count that the replay's result is compared with.
    const json world = service().world();
    const json &buildings = world["islandVisuals"]["isl_tinglan_0001"]["buildings"];
    EXPECT_EQ(buildings.back()["name"], "茶话屋");

    // A replay of the same key answers the first result and changes nothing more.
    const BuildProposalApplyResponse replay =
        awaitResult(repository->applyV2(kTinglan, context(7, "key-apply"), QStringLiteral("bp_sample_02")));
    // The replay still expects version 7 although the scene is now at 8, so it is the repeated key
    // that lets it through.
    EXPECT_EQ(replay.proposal.id, applied.proposal.id);
    EXPECT_EQ(service().world()["islandVisuals"]["isl_tinglan_0001"]["buildings"].size(), buildings.size());

    // The approved sample proposal is decided already: refused, but the body went out.
    EXPECT_THROW((void)awaitResult(repository->rejectV2(kTinglan, context(8, "key-reject"), QStringLiteral("bp_sample_01"))),
                 ApiFailure);
    // An empty object differs from the null json that lastBody gives when nothing was logged, so
    // this also proves that the request was sent.
    EXPECT_EQ(lastBody(base + "bp_sample_01/reject"), json::object());
}

// The sample scene is at version 7 and the approval expects 6.
TEST_F(BuildProposalsServiceTest, AStaleSceneVersionIsAConflict)
{
    try {
        (void)awaitResult(repository->approveV2(kTinglan, context(6, "key-stale"), QStringLiteral("bp_sample_02")));
        // Without this line an approval that went through would let the test pass, as the only
        // other check sits in the catch block.
        ADD_FAILURE() << "approved";
    } catch (const ApiFailure &failure) {
        EXPECT_EQ(failure.sceneMutationType(), SceneMutationFailureType::sceneVersionConflict);
    }
}

TEST_F(BuildProposalsServiceTest, BrokenDataIsAnInvalidResponse)
{
    // The status is 200 and the entry has nothing but an id, so the failure can only come from
    // decoding the body, not from the HTTP status.
    service().script(QStringLiteral("GET"), QStringLiteral("/islands/isl_tinglan_0001/build-proposals"), 200,
                     json::parse(R"({"data":{"proposals":[{"id":"x"}]}})"));
    try {
        (void)awaitResult(repository->fetchProposals(kTinglan));
        ADD_FAILURE() << "decoded";
    } catch (const ApiFailure &failure) {
        EXPECT_EQ(failure.code(), "INVALID_BUILD_PROPOSAL_DATA");
        EXPECT_EQ(failure.message(), "Missing required string: islandId");
    }
}

// The newly created proposal takes the vote, the approval and the application in that order. The
// rejection needs one that is still undecided, so it uses bp_sample_02.
TEST_F(BuildProposalsServiceTest, ThePanelDrivesAllFiveActions)
{
    auto proposals = controller();
    // The panel wants a shared pointer while the test owns the controller, so the deleter does
    // nothing. The controller is declared first and therefore outlives the panel.
    BuildProposalsPanel panel({.islandId = kTinglan, .canCreate = true, .canManage = true}, std::shared_ptr<BuildProposalsController>(proposals.get(), [](auto *) {}));
    panel.resize(420, 900);
    panel.show();
    // Searches the panel on every call instead of keeping a pointer, so a check made after an
    // action reads the line as it is then. Gives null when no line carries the id.
    const auto lineOf = [&](const QString &id) -> QWidget * {
        for (QWidget *line : panel.findChildren<QWidget *>(QStringLiteral("proposalLine")))
            if (line->property("proposalId") == id)
                return line;
        return nullptr;
    };
    const auto button = [&](const QString &id, const char *name) {
        QWidget *line = lineOf(id);
        return line ? line->findChild<QAbstractButton *>(QString::fromLatin1(name)) : nullptr;
    };
    ASSERT_NE(lineOf("bp_sample_01"), nullptr);
    // Approved: only "应用提案" is enabled.
    EXPECT_FALSE(button("bp_sample_01", "voteUp")->isEnabled());
    EXPECT_FALSE(button("bp_sample_01", "approve")->isEnabled());
    EXPECT_TRUE(button("bp_sample_01", "apply")->isEnabled());
    EXPECT_EQ(lineOf("bp_sample_01")->findChild<VantrelText *>("proposalPosition")->text(), "位置 3.0, 2.5");

    panel.findChild<QAbstractButton *>(QStringLiteral("submitDecoration"))->click();
    // Checked straight after the click, before the wait below, while the submission is still
    // running: sending one draft disables the button for the other.
    EXPECT_FALSE(panel.findChild<QAbstractButton *>(QStringLiteral("submitBuilding"))->isEnabled());
    ASSERT_TRUE(vantrel::test::waitUntil([&] { return !proposals->state().submitting; }));
    ASSERT_EQ(proposals->state().proposals.size(), 3);
    // The service assigns the id. The list is newest first, so the new proposal is at the front.
    const QString created = proposals->state().proposals.first().id;
    // The comparison covers the whole body, so targetId has to go out as an explicit null and may
    // not be left out.
    EXPECT_EQ(lastBody("/islands/isl_tinglan_0001/build-proposals"),
              json::parse(R"({"type":"ADD_DECORATION","targetType":"DECORATION","targetId":null,
                  "patch":{"type":"SIGN","assetKey":"seed/korvane/sign","position":{"x":1,"y":0},"rotation":0,"scale":1,"layer":1},
                  "reason":"提议添加一个小队标识。"})"));

    button(created, "voteUp")->click();
    // mutatingProposalId is set while a write runs and empty once it has ended, so each action is
    // waited for before the next click.
    ASSERT_TRUE(vantrel::test::waitUntil([&] { return !proposals->state().mutatingProposalId; }));
    EXPECT_EQ(lineOf(created)->findChild<VantrelText *>("proposalVotes")->text(), "赞成 1 · 反对 0");

    button(created, "approve")->click();
    ASSERT_TRUE(vantrel::test::waitUntil([&] { return !proposals->state().mutatingProposalId; }));
    EXPECT_EQ(lineOf(created)->findChild<QWidget *>("proposalStatus")->accessibleName(), "已通过");
    button(created, "apply")->click();
    ASSERT_TRUE(vantrel::test::waitUntil([&] { return !proposals->state().mutatingProposalId; }));
    EXPECT_EQ(lineOf(created)->findChild<QWidget *>("proposalStatus")->accessibleName(), "已应用");
    EXPECT_FALSE(button(created, "apply")->isEnabled());
    // The status text alone would not show that the scene changed, so the new decoration is looked
    // up in the service's own world.
    EXPECT_EQ(service().world()["islandVisuals"]["isl_tinglan_0001"]["decorations"].back()["assetKey"], "seed/korvane/sign");

    button("bp_sample_02", "reject")->click();
    ASSERT_TRUE(vantrel::test::waitUntil([&] { return !proposals->state().mutatingProposalId; }));
    EXPECT_EQ(lineOf("bp_sample_02")->findChild<QWidget *>("proposalStatus")->accessibleName(), "已拒绝");
    EXPECT_EQ(proposals->state().actionFailure, std::nullopt);
    // The picture is for a person to look at. The test checks that it could be saved, not what it
    // shows.
    EXPECT_TRUE(panel.grab().save(QDir(vantrel::test::outputDir("screenshots")).filePath("build_proposals_panel.png")));
}

TEST_F(BuildProposalsServiceTest, RolesDecideTheControlsAndFiveLinesAreListed)
{
    auto proposals = controller();
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(awaitResult(proposals->submit(BuildProposalsPanel::buildingDraft())));
    // Two sample proposals and five submitted ones make seven. A panel lists five lines, which
    // leaves the 2 named by the "moreProposals" text below.
    ASSERT_EQ(proposals->state().proposals.size(), 7);
    const std::shared_ptr<BuildProposalsController> shared(proposals.get(), [](auto *) {});

    BuildProposalsPanel visitor({.islandId = kTinglan, .canCreate = false, .canManage = false}, shared);
    EXPECT_EQ(visitor.findChildren<QWidget *>(QStringLiteral("proposalLine")).size(), 5);
    EXPECT_EQ(visitor.findChild<VantrelText *>(QStringLiteral("moreProposals"))->text(), "还有 2 个提案");
    // Without the right, the control is absent and not merely disabled, so the lookup gives null.
    EXPECT_EQ(visitor.findChild<QAbstractButton *>(QStringLiteral("submitBuilding")), nullptr);
    EXPECT_TRUE(visitor.findChildren<QAbstractButton *>(QStringLiteral("approve")).isEmpty());

    BuildProposalsPanel member({.islandId = kTinglan, .canCreate = true, .canManage = false}, shared);
    EXPECT_NE(member.findChild<QAbstractButton *>(QStringLiteral("submitBuilding")), nullptr);
    // One vote button for each listed line. A member who may create but not manage gets these,
    // while "apply" needs canManage.
    EXPECT_EQ(member.findChildren<QAbstractButton *>(QStringLiteral("voteUp")).size(), 5);
    EXPECT_TRUE(member.findChildren<QAbstractButton *>(QStringLiteral("apply")).isEmpty());
}

} // namespace

// The patches controller of the app's provider container against the local service: every write
// goes through the island's scene-mutation coordinator, a retry after a lost answer reuses its
// key, and conflicts read the lists again before they are shown.

#include "features/island_scene/scene_data/scene_service_client.h"
#include "features/island_scene/scene_patches/controllers/scene_patches_controller.h"
#include "features/island_scene/scene_patches/scene_patches_providers.h"

#include <gtest/gtest.h>

namespace {

using nlohmann::json;
using scene_test::awaitRefresh;
using scene_test::kIsland;
using vantrel::test::awaitResult;

// Gives each test a client on the local service and a controller for one island whose lists have
// been read once, so the tests start from a settled state.
class ScenePatchesControllerServiceTest : public vantrel::test::LocalServiceTest {
protected:
    // The base class comes first because the client is built on service(). The first refresh is
    // asserted: a fatal failure in SetUp keeps googletest from running the test body on a
    // controller without lists.
    void SetUp() override
    {
        LocalServiceTest::SetUp();
        client = std::make_unique<scene_test::SceneServiceClient>(service());
        keepAlive = std::make_unique<providers::KeepAliveLink>(
            client->container().keepAlive(scenePatchesControllerProvider(kIsland)));
        controller = client->container().read(scenePatchesControllerProvider(kIsland));
        ASSERT_TRUE(awaitRefresh(controller->refresh()));
    }
    // Undoes SetUp from the end: the link and the controller come from the client's container, and
    // the client was built on the service, so the service is taken down last.
    void TearDown() override
    {
        keepAlive.reset();
        controller.reset();
        client.reset();
        LocalServiceTest::TearDown();
    }

    // Waits for an action and returns its own verdict. False means that the action was refused or
    // failed; the tests then find the reason in the state's actionFailure().
    bool run(QCoro::Task<bool> task) { return awaitResult(std::move(task)); }

    // Creates the built-in draft and takes the first patch of the list as the new one, so it
    // relies on the newest patch being listed first. The check is an EXPECT because googletest's
    // ASSERT macros need a function that returns void.
    QString createdPatch()
    {
        EXPECT_TRUE(run(controller->createRainyHarborDraft()));
        return controller->state().patches().first().id;
    }

    // The requests the service has received for this method and path, in order of arrival. The
    // tests read "body" and "headers" from an entry, with header names in lower case.
    json requests(const QString &method, const QString &path) { return service().requests(method, path); }

    std::unique_ptr<scene_test::SceneServiceClient> client;
    std::unique_ptr<providers::KeepAliveLink> keepAlive;
    std::shared_ptr<ScenePatchesController> controller;
};

// Follows one patch through create, approve, a commit whose answer is lost, and the retry. Create
// and commit both expect scene version 7, so neither creating nor approving moves the scene; the
// commit takes it to 8.
TEST_F(ScenePatchesControllerServiceTest, AppliesAPatchOnceThroughALostAnswerAndItsRetry)
{
    EXPECT_EQ(controller->state().status(), ScenePatchesStatus::empty);
    const QString id = createdPatch();
    EXPECT_EQ(controller->state().status(), ScenePatchesStatus::ready);
    EXPECT_EQ(requests(QStringLiteral("POST"), QStringLiteral("/islands/isl_tinglan_0001/scene-patches"))[0]["body"]["expectedSceneVersion"], 7);
    ASSERT_TRUE(run(controller->approve(id)));
    EXPECT_TRUE(controller->state().patch(id)->canCommit());

    const QString commitPath = QStringLiteral("/scene-patches/") + id + QStringLiteral("/commit");
    // passThrough lets the service carry out the commit while abort drops the answer, so the
    // client sees a failure for a write that took effect. With times = 1 the retry is answered
    // normally.
    service().script({.method = QStringLiteral("POST"), .path = commitPath, .times = 1, .abort = true, .passThrough = true});
    EXPECT_FALSE(run(controller->commit(id)));
    ASSERT_TRUE(controller->state().actionFailure());
    // A failed action has to release the patch, or it would go on counting as the one being
    // changed.
    EXPECT_FALSE(controller->state().mutatingPatchId());

    const auto bundleReads = [&] {
        return requests(QStringLiteral("GET"), QStringLiteral("/islands/isl_tinglan_0001/scene-bundle")).size();
    };
    // Counted after the failed commit, so the comparison at the end sees just the reads that the
    // retry caused.
    const std::size_t readsBefore = bundleReads();
    ASSERT_TRUE(run(controller->commit(id))) << controller->state().actionFailure()->toString().toStdString();
    const json commits = requests(QStringLiteral("POST"), commitPath);
    ASSERT_EQ(commits.size(), 2u);
    // The repeated key is what lets the service recognise the second request as the same write. A
    // new key would make it a second commit of a patch that is already applied.
    EXPECT_EQ(commits[1]["headers"]["idempotency-key"], commits[0]["headers"]["idempotency-key"]);
    EXPECT_EQ(commits[1]["body"]["expectedSceneVersion"], 7);
    // Four writes were sent but three were applied: the retry added nothing.
    EXPECT_EQ(service().world()["appliedSceneWrites"]["isl_tinglan_0001"], 3); // create, approve, commit
    EXPECT_EQ(controller->state().patch(id)->normalizedStatus(), "COMMITTED");
    // Fatal, because first() on an empty list is not allowed.
    ASSERT_FALSE(controller->state().versions().isEmpty());
    EXPECT_EQ(controller->state().versions().first().patchId, id);
    // The lost answer could not tell the coordinator the new version; it learns 8 through the
    // retry.
    EXPECT_EQ(client->coordinator()->acknowledgedSceneVersion(), 8);
    // The scene was read again after the commit.
    EXPECT_GT(bundleReads(), readsBefore);
}

// Provokes two kinds of conflict on the same approved patch: one scripted as an answer, the other
// set up in the service's own state. Both must cause a new read of the list before the commit
// returns.
TEST_F(ScenePatchesControllerServiceTest, ConflictsReadTheListsAgainBeforeTheyAreShown)
{
    const QString id = createdPatch();
    ASSERT_TRUE(run(controller->approve(id)));
    const QString list = QStringLiteral("/islands/isl_tinglan_0001/scene-patches");
    const auto listReads = [&] { return requests(QStringLiteral("GET"), list).size(); };

    // Another editor's write lands between the coordinator's read of the scene and the commit.
    const QString commitPath = QStringLiteral("/scene-patches/") + id + QStringLiteral("/commit");
    // The scripted answer stands in for the service's, so the patch stays approved and can be
    // committed again in the second half.
    service().script(QStringLiteral("POST"), commitPath, 409,
                     json{{"code", "SCENE_VERSION_CONFLICT"}, {"message", "The scene changed."}, {"requestId", "r1"}});
    // Taken right before the commit and compared with "greater than", so the number of extra reads
    // is left open while a missing one fails.
    std::size_t before = listReads();
    EXPECT_FALSE(run(controller->commit(id)));
    // The text shown is the client's own wording for a version conflict, not the "The scene
    // changed." of the answer.
    EXPECT_EQ(controller->state().actionFailure()->message(), QStringLiteral("场景已变化并刷新，请重新预览后再操作。"));
    EXPECT_GT(listReads(), before);

    // From here the refusal comes from the service itself, which has been told that the target of
    // this patch conflicts. The failure keeps the service's code, so the two conflicts stay
    // distinguishable.
    service().control("POST", QStringLiteral("/__control/scene-patches/target-conflict"), json{{"patchId", id.toStdString()}});
    before = listReads();
    EXPECT_FALSE(run(controller->commit(id)));
    EXPECT_EQ(controller->state().actionFailure()->code(), "SCENE_PATCH_TARGET_CONFLICT");
    EXPECT_GT(listReads(), before);
    // Neither refused commit may leave a mark on the patch: after the new read it is still
    // approved.
    EXPECT_EQ(controller->state().patch(id)->normalizedStatus(), "APPROVED");
}

// An operation the review cannot show in full closes both approve and commit in the client, while
// reject stays open.
TEST_F(ScenePatchesControllerServiceTest, ApproveAndCommitNeedACleanReviewAndSendNothingOtherwise)
{
    // A patch the stylist sent with an operation this client cannot show.
    const json draft = json::parse(R"({"source":"STYLE","title":"区域草案","operations":[{"op":"upsert_scene_zone","zoneId":"z"}]})");
    json versioned = draft;
    versioned["expectedSceneVersion"] = 7;
    // Sent straight to the service, as another client would. The controller knows nothing of this
    // patch until its lists are read again, and the request has to bring its own token,
    // idempotency key and expected scene version.
    ASSERT_EQ(service()
                  .send("POST", QStringLiteral("/islands/isl_tinglan_0001/scene-patches"),
                        QByteArray::fromStdString(versioned.dump()),
                        {{"Authorization", QByteArray("Bearer ") + vantrel::test::LocalService::sampleToken},
                         {"Content-Type", "application/json"}, {"Idempotency-Key", "zone-draft"}})
                  .status,
              201);
    ASSERT_TRUE(awaitRefresh(controller->refresh(true)));
    const QString id = controller->state().patches().first().id;
    EXPECT_FALSE(controller->state().patch(id)->canApprove());

    EXPECT_FALSE(run(controller->approve(id)));
    EXPECT_EQ(controller->state().actionFailure()->code(), "SCENE_PATCH_REVIEW_REQUIRED");
    EXPECT_FALSE(run(controller->commit(id)));
    // The failure code alone would not show where the refusal came from. With no POST recorded on
    // either path, it was made before anything was sent.
    EXPECT_TRUE(requests(QStringLiteral("POST"), QStringLiteral("/scene-patches/") + id + QStringLiteral("/approve")).empty());
    EXPECT_TRUE(requests(QStringLiteral("POST"), QStringLiteral("/scene-patches/") + id + QStringLiteral("/commit")).empty());
    // Rejecting it is offered.
    EXPECT_TRUE(run(controller->reject(id)));
    EXPECT_EQ(controller->state().patch(id)->normalizedStatus(), "REJECTED");
}

// A stylist's preview is a patch the service made after the lists were read: a plain commit
// refuses it as unreviewed, the commit after listing reads the lists first and applies it.
TEST_F(ScenePatchesControllerServiceTest, APatchMadeSinceTheLastReadIsCommittedAfterListing)
{
    // Asks the service for a styled preview without going through the controller, and returns the
    // id of the patch that the answer carries. The controller's lists do not change by this.
    const auto preview = [&] {
        const auto sent = service().send(
            "POST", QStringLiteral("/islands/isl_tinglan_0001/ai-style/preview"),
            R"({"planId":"plan_rain_harbor","options":{"allowLayoutAdjustments":true,"performancePriority":true,"styleIntensity":"standard"}})",
            {{"Authorization", QByteArray("Bearer ") + vantrel::test::LocalService::sampleToken}, {"Content-Type", "application/json"}});
        EXPECT_EQ(sent.status, 200) << sent.body.toStdString();
        return QString::fromStdString(sent.json()["data"]["patch"]["id"].get<std::string>());
    };
    const QString unlisted = preview();
    // The id is in none of the lists the controller has read, so there is no review that could
    // allow the commit.
    EXPECT_FALSE(run(controller->commit(unlisted)));
    EXPECT_EQ(controller->state().actionFailure()->code(), "SCENE_PATCH_REVIEW_REQUIRED");

    // A second preview, because the first id might have been listed in the meantime; this one was
    // made after the refused commit and is certain to be new to the controller.
    const QString next = preview();
    ASSERT_TRUE(run(controller->commitAfterListing(next)));
    EXPECT_EQ(controller->state().patch(next)->normalizedStatus(), "COMMITTED");
    // Listing first must not lead to a second attempt: one commit request is sent for the patch.
    EXPECT_EQ(requests(QStringLiteral("POST"), QStringLiteral("/scene-patches/") + next + QStringLiteral("/commit")).size(), 1u);
}

// The id is computed from the island and the draft alone: the same pair gives the same id twice,
// and another island gives a different one. The readable prefix names the island, and exactly 64
// characters follow it.
TEST_F(ScenePatchesControllerServiceTest, TheDraftHasOneActionIdPerIsland)
{
    const ScenePatchDraft &draft = rainyHarbourScenePatchDraft();
    const QString id = ScenePatchesController::draftActionId(kIsland, draft);
    EXPECT_EQ(id, ScenePatchesController::draftActionId(kIsland, draft));
    EXPECT_NE(id, ScenePatchesController::draftActionId(QStringLiteral("isl_other"), draft));
    EXPECT_TRUE(id.startsWith(QStringLiteral("scene-patch:create:isl_tinglan_0001:")));
    EXPECT_EQ(id.size(), QStringLiteral("scene-patch:create:isl_tinglan_0001:").size() + 64);
}

} // namespace

// Assisted authoring on the shell's scene world, in virtual time: the page is a C++ stand-in
// behind a real page session, the continuity controller runs over the fake authoring service.
// A candidate is shown in place of the current island and brought back through fenced
// projection switches; a publication waits for the preview to close; failed restores end in the
// scene world's failure; the lifecycle, voice priority and newer scene versions re-bind it.

#include "../../island_scene_authoring/fake_authoring_service.h"
#include "../game/scene_game_fixture.h"
#include "../scene_world/scene_world_fixture.h"
#include "scene_world_page_shell_host.h"
#include "features/scene_world/scene_world_fake_page.h"

#include "features/island_scene_model/domain/scene_world/scene_world_projection.h"
#include "features/island_scene/shell/island_scene_shell_host.h"
#include "features/island_scene/shell/island_scene_shell_session.h"
#include "features/island_scene/shell/island_scene_world_authoring.h"
#include "features/island_scene/shell/island_scene_world_mount.h"
#include "features/island_scene/authoring/controllers/authoring_continuity_controller.h"
#include "features/island_scene/authoring/controllers/authoring_workspace.h"
#include "features/island_scene/authoring/data/stored_authoring_journal.h"
#include "features/island_scene/authoring/runtime/durable_authoring_runtime_adapter.h"
#include "features/island_scene/authoring/runtime/scene_world_llm_preview_bindings.h"
#include "features/island_scene/scene_patches/domain/island_scene_saved_versions_repository.h"
#include "features/island_scene/scene_world/assets/scene_world_renderer_digests.h"
#include "features/island_scene/scene_world/host/scene_world_native_session.h"
#include "support/fakes/fake_preferences_store.h"
#include "support/json_text.h"
#include "shared/errors/state_error.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using authoring_test::FakeAuthoringService;

// The workspace's identity and the shell's current user are both set from this id, so the two
// sides of the preview agree on whose jobs they handle.
const QString actor = QStringLiteral("u-1");

// The sample island on the full projection (with its visual surface), at a scene version.
IslandSceneViewModelPtr islandAt(std::int64_t sceneVersion)
{
    // The scene version varies with the argument while the projection comes from the same fixture
    // every time. islandAt(5) after islandAt(4) is therefore a newer scene version with the same
    // world content and plan revision.
    IslandSceneViewModel model = sampleIsland();
    model.sceneVersion = sceneVersion;
    model.sceneWorld = decodeSceneWorldProjection(vantrel::test::asReceived(sceneWorldFixture("projection_full")));
    return share(std::move(model));
}

// The island's saved versions: what was kept or asked for, and a failure on request.
class KeptVersions final : public IslandSceneSavedVersionsRepository {
public:
    QCoro::Task<QList<IslandSceneSavedVersion>> savedVersions(QString) override { co_return {}; }
    QCoro::Task<QList<IslandSceneSavedVersionRequest>> savedVersionRequests(QString) override { co_return {}; }
    QCoro::Task<IslandSceneSavedVersion> saveVersion(QString islandId, QString sceneVersionId, QString title) override
    {
        // The call is recorded before the failure is raised, so a refused save still shows in the
        // list. The failing parameter case relies on that when it compares the calls.
        calls.append(QStringLiteral("save %1 %2 %3").arg(islandId, sceneVersionId, title));
        if (fail) {
            // Thrown inside a coroutine, this reaches whoever awaits the task, which is how a
            // refusal from a real repository would arrive.
            throw StateError("refused");
        }
        co_return IslandSceneSavedVersion{QStringLiteral("ssv-1"), title, QDateTime::currentDateTimeUtc()};
    }
    QCoro::Task<IslandSceneSavedVersionRequest> requestSavedVersion(QString islandId, QString sceneVersionId) override
    {
        calls.append(QStringLiteral("request %1 %2").arg(islandId, sceneVersionId));
        if (fail) {
            throw StateError("refused");
        }
        co_return IslandSceneSavedVersionRequest{QStringLiteral("svr-1"), sceneVersionId};
    }
    QCoro::Task<IslandSceneSavedVersionRequest> decideSavedVersionRequest(bool, QString, QString) override
    {
        throw StateError("unused");
        // The statement is not reached, but a co_return is what makes the function a coroutine.
        // Without it the throw would leave the call itself instead of travelling through the
        // returned task.
        co_return {};
    }
    QCoro::Task<void> removeSavedVersion(QString, QString) override { co_return; }
    QCoro::Task<void> restoreSavedVersion(std::int64_t, std::int64_t, QString, QString, QString) override { co_return; }

    // One line per call in the order made, with the verb first ("save" or "request"), so a single
    // list comparison proves which path was taken and how often.
    QStringList calls;
    bool fail = false;
};

class SceneWorldAuthoringShell : public testing::Test {
protected:
    // Builds from the inside out: controller and workspace, then the bindings that carry them,
    // then the shell, and last the page handshake answered by hand. The bindings must exist before
    // configWith runs, because it copies the pointer into the config.
    void SetUp() override
    {
        AuthoringContinuityController::Dependencies dependencies;
        // The journal takes its timestamps from the virtual clock's wall time, so advancing the
        // scheduler also ages the stored entries and no test depends on real time.
        dependencies.journal = std::make_shared<StoredAuthoringJournal>(
            PreferencesAuthoringJournalStore(preferences),
            [this] { return IsoInstant(std::chrono::milliseconds(clock->wallNowMs())); });
        dependencies.repository = service;
        dependencies.scheduler = clock;
        // A refresh reports version 4 whatever island is asked for, the same version that the
        // model and the service start with.
        dependencies.sceneRefresher = [](QString) -> QCoro::Task<std::int64_t> { co_return 4; };
        controller = std::make_shared<AuthoringContinuityController>(std::move(dependencies));
        workspace = std::make_shared<AuthoringWorkspace>(controller, nullptr, clock);
        const IslandSceneViewModelPtr model = islandAt(4);
        workspace->setIdentity(actor, model->islandId);
        // The service is given the model's own scene version and plan revision. Jobs from readyJob
        // copy these values, so they match the island on screen; a mismatch would make the job one
        // for another state of the island.
        service->sceneVersion = 4;
        service->planRevision = model->sceneWorld->planRevision();

        auto bindings = std::make_shared<SceneWorldLlmPreviewBindings>();
        bindings->enabled = true;
        bindings->version = SceneWorldLlmPreviewVersion::v3;
        bindings->workspace = workspace;
        // Closes the workspace at once and completes without suspending, so a caller that awaits
        // it is not held up by virtual time.
        bindings->closeAuthoring = [this]() -> QCoro::Task<void> {
            workspace->close(false);
            co_return;
        };
        // The callback is dropped and an empty subscription returned, so no test here runs a
        // client shutdown through the bindings.
        bindings->registerShutdown = [](ClientRuntimeShutdownCoordinator::Callback) { return async::Subscription(); };
        bindings->loadReferenceProjection = []() -> QCoro::Task<SceneWorldProjectionPtr> { co_return SceneWorldProjectionPtr(); };
        bindings->savedVersions = kept;
        // The fixture keeps the bindings as const and hands the same object to every config, so an
        // update in a test changes the model or the mode flags and never the preview's bindings.
        previewBindings = bindings;

        IslandSceneShellSession::Dependencies deps;
        // The shell gets plain pointers to the clock and the host. Both are fixture members
        // declared before the shell, so they are still alive when the shell is destroyed.
        deps.scheduler = clock.get();
        deps.host = &host;
        deps.sceneWorldPlatform = SceneWorldTargetPlatform::windows;
        shell = IslandSceneShellSession::create(configWith(model), std::move(deps));
        shell->setRouteVisible(true);
        // The assertion below needs the host to have a session, and the mount that creates it may
        // still be queued after the route becomes visible, so pending microtasks are run first.
        clock->runMicrotasks();
        ASSERT_TRUE(host.session);
        // The task is held in a local and not awaited: SetUp is no coroutine, and the page's side
        // of the conversation is played step by step below.
        auto attaching = host.session->attach(host.page->transport, nullptr, nullptr);
        (void)attaching;
        // The handshake goes in order: ready, the load reply, then the capabilities reply. Each
        // reply dereferences the last command of its name, so the command must already have been
        // sent; the microtask runs between the steps make that so.
        host.page->ready();
        clock->runMicrotasks();
        host.page->reply(*host.page->last("load"),
                         vantrel::test::parseJsonText(R"({"renderCount":2,"assetReadiness":"ready","contextState":"ready"})"));
        clock->runMicrotasks();
        // Both digests come from the functions that supply the expected values, not from literals,
        // so the reply keeps matching when the bundled renderer or compiler changes. The three
        // flags announce what the preview uses later: switching, cancelling and release receipts.
        host.page->reply(*host.page->last("authoringCapabilities"),
                         Json{{"protocolVersion", 1}, {"rendererSha256", sceneWorldExpectedRendererSha256()},
                              {"compilerSha256", sceneWorldExpectedCompilerSha256()}, {"switchProjection", true},
                              {"cancelProjection", true}, {"releaseReceipts", true}});
        clock->runMicrotasks();
        settle();
        ASSERT_TRUE(shell->isSceneWorldReady());
        ASSERT_TRUE(shell->worldAuthoring().adapter()) << "bound to the page once it can switch projections";
    }
    void TearDown() override
    {
        // The shell is disposed while the page is still open, and three virtual seconds pass so
        // that its timed closing work can run. The page closes after that, and the last minute
        // drains remaining timers before the members are destroyed. The page check covers a SetUp
        // that stopped before a mount.
        shell->dispose();
        clock->advance(3000ms);
        if (host.page) {
            host.page->close();
        }
        clock->advance(60s);
    }

    // The mode flags are read when this is called. A test must set voicePriority or buildMode
    // first and then pass a fresh config to update; changing the flag alone tells the shell
    // nothing.
    IslandSceneShellConfig configWith(IslandSceneViewModelPtr model)
    {
        IslandSceneShellConfig config;
        config.viewModel = std::move(model);
        config.currentUserId = actor;
        config.previewBindings = previewBindings;
        config.voicePriorityMode = voicePriority;
        config.buildMode = buildMode;
        config.onSceneWorldPreviewActiveChanged = [this](const void *owner, bool active) {
            // The shell member is assigned once create has returned, so a notification sent from
            // within create would fail this comparison as well as one from a foreign owner.
            EXPECT_EQ(owner, shell.get());
            previewActivity.push_back(active);
        };
        return config;
    }
    // One round of waiting: 200 ms for short timers, a frame for work tied to drawing, then the
    // microtasks that the frame queued. It is short enough that a notice lasting seconds is still
    // up afterwards.
    void settle()
    {
        clock->advance(200ms);
        host.drawFrame();
        clock->runMicrotasks();
    }
    // A job of the island with a candidate, read by a recovery.
    QString readyJob()
    {
        // The job expects exactly the version and plan revision the service reports, so its
        // candidate counts as made for the current island. Marking it READY before the recovery
        // lets one read find it finished.
        authoring_test::FakeJob job;
        job.expectedSceneVersion = 4;
        job.expectedPlanRevision = service->planRevision;
        const QString jobId = service->addJob(job).jobId;
        service->setStatus(jobId, QStringLiteral("READY"));
        (void)controller->recover();
        // The recovery's task is not awaited, so its result is known to the controller only after
        // this round. The candidate has been read by then but is not yet shown.
        settle();
        return jobId;
    }
    // Answers the last projection switch (or cancel) of the page.
    void answerSwitch(bool converged = true)
    {
        // The reply echoes generation, mode and both content hashes from the command itself, so it
        // answers exactly that switch. The swap is always reported as done; a false argument means
        // that the new projection is up while the previous one's resources are still held.
        const Json &command = *host.page->last("switchProjection");
        const Json &payload = command["payload"];
        Json projection = payload["projection"];
        Json reply = {{"generation", payload["generation"]}, {"mode", payload["mode"]},
                      {"contentHash", projection["contentHash"]},
                      {"surfaceContentHash", projection["visualSurface"]["contentHash"]},
                      {"swapped", true}, {"previousResourcesReleased", converged}};
        host.page->reply(command, reply);
        clock->runMicrotasks();
    }
    void answerCancel()
    {
        // Needs a cancel to have been sent, since the command is dereferenced unchecked. The
        // echoed generation ties the receipt to the switch being withdrawn.
        const Json &command = *host.page->last("cancelProjection");
        host.page->reply(command, Json{{"generation", command["payload"]["generation"]}, {"canceled", true},
                                       {"resourcesReleased", true}});
        clock->runMicrotasks();
    }
    // Opens the preview and shows the job's candidate.
    void showCandidate(const QString &jobId)
    {
        // The preview is opened before the job is chosen, then the page's switch is answered as
        // converged. A failed assertion here leaves only this helper, and the test body goes on.
        shell->worldAuthoring().openPreview();
        settle();
        (void)controller->viewExplicit(jobId);
        settle();
        // The count covers the page's whole life, so this helper fits once into a test, before any
        // other switch.
        ASSERT_EQ(host.page->count("switchProjection"), 1);
        answerSwitch();
        settle();
    }

    // Members are destroyed in reverse order, so the clock, which the host and the service use,
    // goes last and the shell goes first. Keep the shell at the end when adding members.
    std::shared_ptr<async::VirtualScheduler> clock = std::make_shared<async::VirtualScheduler>();
    SceneWorldPageShellHost host{*clock};
    std::shared_ptr<FakePreferencesStore> preferences = std::make_shared<FakePreferencesStore>();
    std::shared_ptr<FakeAuthoringService> service = std::make_shared<FakeAuthoringService>(clock);
    std::shared_ptr<AuthoringContinuityController> controller;
    std::shared_ptr<AuthoringWorkspace> workspace;
    std::shared_ptr<const SceneWorldLlmPreviewBindings> previewBindings;
    std::shared_ptr<KeptVersions> kept = std::make_shared<KeptVersions>();
    bool voicePriority = false;
    bool buildMode = false;
    std::vector<bool> previewActivity; // what build mode was told
    std::shared_ptr<IslandSceneShellSession> shell;
};

TEST_F(SceneWorldAuthoringShell, ACandidateIsShownInPlaceAndTheCurrentIslandComesBack)
{
    // Checked before any job exists: the binding takes version 4 from the model and plan revision
    // 42 from the projection fixture as soon as the shell is bound.
    EXPECT_EQ(controller->binding().sceneVersion(), 4);
    EXPECT_EQ(controller->binding().planRevision(), 42);
    const QString jobId = readyJob();
    showCandidate(jobId);
    const Json &shown = *host.page->last("switchProjection");
    EXPECT_EQ(shown["payload"]["mode"].get<std::string>(), "candidate");
    // This is the page's first switch, so its generation is 1. The later restore is compared with
    // this number.
    EXPECT_EQ(shown["payload"]["generation"].get<int>(), 1);
    IslandSceneWorldAuthoring &authoring = shell->worldAuthoring();
    ASSERT_TRUE(authoring.adapter()->shownDetail());
    EXPECT_EQ(authoring.activeProjectionMode(), SceneWorldProjectionMode::candidate);
    EXPECT_EQ(authoring.view().kind, SceneWorldAuthoringView::Kind::panel);
    EXPECT_EQ(authoring.view().facts.previewJobId, jobId);
    // The last two ids show the order. The emoji is stored as a surrogate pair starting with
    // 0xD83D, which is below 0xFF21, the fullwidth letter, so it sorts first. Ordering by code
    // point would compare 0x1F600 with 0xFF21 and reverse them.
    EXPECT_EQ(authoring.view().facts.regionIds,
              (QStringList{QStringLiteral("harbor-south"), QStringLiteral("plaza-core"), QStringLiteral("zone-😀"),
                           QStringLiteral("zone-Ａ")}))
        << "sorted by UTF-16 code units";

    (void)controller->selectCurrentExplicit();
    settle();
    // Coming back takes two receipts: the candidate's generation is cancelled, then the page
    // switches to the current projection. Leaving either unanswered would leave the restore
    // unfinished.
    answerCancel();
    settle();
    ASSERT_EQ(host.page->count("switchProjection"), 2);
    EXPECT_EQ((*host.page->last("switchProjection"))["payload"]["mode"].get<std::string>(), "current");
    // Growth past the candidate's 1 is what matters, not an exact number: a late reply to the
    // first switch can then not be taken for the restore's.
    EXPECT_GT((*host.page->last("switchProjection"))["payload"]["generation"].get<int>(), 1);
    answerSwitch();
    settle();
    // The candidate counts as gone only after a converged reply: no shown detail, no restore under
    // way, and the mode back to current.
    EXPECT_FALSE(authoring.adapter()->shownDetail());
    EXPECT_FALSE(authoring.adapter()->isRestoring());
    EXPECT_EQ(authoring.activeProjectionMode(), SceneWorldProjectionMode::current);
}

TEST_F(SceneWorldAuthoringShell, APublicationWaitsUntilThePreviewClosed)
{
    showCandidate(readyJob());
    // Version 5 arrives while a candidate of version 4 is on screen, so the shell has to take the
    // preview down before it may publish.
    shell->update(configWith(islandAt(5)));
    settle();
    answerCancel();
    settle();
    answerSwitch(/*converged=*/false); // the renderer keeps the candidate's resources
    settle();
    // The page did swap back, but without releasing the candidate's resources the preview does not
    // count as closed. The person is told to close it and retry, and no publication command goes
    // out.
    EXPECT_EQ(shell->sceneWorldPublicationNotice(), QStringLiteral("请先关闭预览后重试岛屿更新"));
    EXPECT_EQ(host.page->count("publication"), 0);
}

TEST_F(SceneWorldAuthoringShell, RestoresThatKeepFailingFailTheSceneWorld)
{
    showCandidate(readyJob());
    IslandSceneWorldAuthoring &authoring = shell->worldAuthoring();
    // The first failed restore is offered for retry, and the second ends in the scene world's
    // failure. Both go through the same steps, so the loop checks the milder outcome inside and
    // the final one after it.
    for (int attempt = 1; attempt <= 2; ++attempt) {
        authoring.restoreThenDisposeCurrent();
        settle();
        if (host.page->last("cancelProjection")) {
            answerCancel();
            settle();
        }
        // The restore's switch back is refused by the page.
        const Json &command = *host.page->last("switchProjection");
        // The false argument turns the reply into a refusal, which is why an empty body is enough.
        host.page->reply(command, Json::object(), false);
        clock->runMicrotasks();
        settle();
        if (attempt == 1) {
            EXPECT_EQ(authoring.view().kind, SceneWorldAuthoringView::Kind::restoreRetry);
            EXPECT_FALSE(host.unavailable);
        }
    }
    EXPECT_EQ(host.unavailable, QStringLiteral("SCENE_NATIVE_RESOURCES_UNRELEASED"));
}

TEST_F(SceneWorldAuthoringShell, LocalScopesFitTheGridAndTheProjectionsRegions)
{
    // The scopes are checked by the adapter itself, without a page command, so the rows need no
    // replies and no virtual time.
    const std::shared_ptr<DurableAuthoringRuntimeAdapter> adapter = shell->worldAuthoring().adapter();
    struct Row {
        const char *name;
        AuthoringScope scope;
        bool valid;
    };
    // A circle fits when centre minus radius is at least 0 and centre plus radius stays below 64.
    // So 60 + 3 = 63 passes and 61 + 3 = 64 fails; 59.5 + 4.25 = 63.75 passes and 59.75 + 4.25 =
    // 64 fails. Region ids must match in full: "plaza" is refused although "plaza-core" exists.
    const std::vector<Row> rows = {
        {"a circle touching the low edges", AuthoringScope(AuthoringRadiusScope(3, 60, 3)), true},
        {"one cell too far", AuthoringScope(AuthoringRadiusScope(3, 61, 3)), false},
        {"a centre between cells", AuthoringScope(AuthoringRadiusScope(10.5, 10, 3)), true},
        {"a radius between whole numbers", AuthoringScope(AuthoringRadiusScope(10, 10, 3.5)), true},
        {"a fractional circle just inside the far edges", AuthoringScope(AuthoringRadiusScope(59.5, 59.5, 4.25)), true},
        {"a fractional circle reaching the far edge", AuthoringScope(AuthoringRadiusScope(59.75, 10, 4.25)), false},
        {"a region of the projection", AuthoringScope(AuthoringRegionScope(QStringLiteral("plaza-core"))), true},
        {"a region it lacks", AuthoringScope(AuthoringRegionScope(QStringLiteral("plaza"))), false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(adapter->validatesLocalScope(row.scope), row.valid);
    }
}

TEST_F(SceneWorldAuthoringShell, VoicePriorityRetiresThePreviewAndItsEndBindsANewAdapter)
{
    showCandidate(readyJob());
    ASSERT_FALSE(previewActivity.empty());
    EXPECT_TRUE(previewActivity.back()) << "the open workspace keeps build mode off";
    // Holding the pointer keeps the retired adapter alive, so it can still be asked whether it was
    // disposed. It also means that the new adapter cannot reuse its address, which gives the final
    // inequality its meaning.
    const std::shared_ptr<DurableAuthoringRuntimeAdapter> first = shell->worldAuthoring().adapter();
    voicePriority = true;
    // The version stays at 4, so the flag is the reason for the retirement and no publication is
    // mixed in.
    shell->update(configWith(islandAt(4)));
    settle();
    // A candidate is on screen, so the adapter is released only after the island has been
    // restored: the cancel and the switch back both need their receipts first.
    answerCancel();
    settle();
    answerSwitch();
    settle();
    EXPECT_FALSE(shell->worldAuthoring().adapter()) << "restored, then released without a new one";
    EXPECT_TRUE(first->isDisposed());
    EXPECT_FALSE(previewActivity.back()) << "a disposed preview lets build mode back";
    voicePriority = false;
    shell->update(configWith(islandAt(4)));
    settle();
    ASSERT_TRUE(shell->worldAuthoring().adapter());
    EXPECT_NE(shell->worldAuthoring().adapter(), first);
}

// Build mode retires the preview, and its end binds a new adapter, so "AI 构想" is offered again.
TEST_F(SceneWorldAuthoringShell, BuildModeRetiresThePreviewAndItsEndBindsANewAdapter)
{
    const std::shared_ptr<DurableAuthoringRuntimeAdapter> first = shell->worldAuthoring().adapter();
    ASSERT_TRUE(first);
    ASSERT_TRUE(shell->worldAuthoring().canUsePreview());
    buildMode = true;
    // No candidate is shown in this test, so retiring the preview needs no cancel or switch
    // receipt, unlike the voice priority case.
    shell->update(configWith(islandAt(4)));
    settle();
    EXPECT_FALSE(shell->worldAuthoring().adapter());
    EXPECT_FALSE(shell->worldAuthoring().canUsePreview());
    buildMode = false;
    shell->update(configWith(islandAt(4)));
    settle();
    ASSERT_TRUE(shell->worldAuthoring().adapter()) << "the end of build mode binds the preview again";
    EXPECT_NE(shell->worldAuthoring().adapter(), first);
    EXPECT_TRUE(shell->worldAuthoring().canUsePreview());
}

TEST_F(SceneWorldAuthoringShell, LeavingTheForegroundTakesTheCandidateDown)
{
    showCandidate(readyJob());
    const std::shared_ptr<DurableAuthoringRuntimeAdapter> adapter = shell->worldAuthoring().adapter();
    shell->setApplicationState(IslandSceneApplicationState::paused);
    settle();
    // The page has answered neither a cancel nor a switch at this point: the candidate stops
    // counting as shown without waiting for the page.
    EXPECT_FALSE(adapter->shownDetail());
}

// The applied version is kept once: saved with whole-island authoring, asked for with local
// authoring only; a failed save says so for 4 s and offers the action again.
struct KeepCase {
    bool whole;
    bool fail;
    const char *label;
    // A template for the expected record: %1 is the island's id and %2 the job's id. The applied
    // scene version is named "sv_" followed by the job id.
    const char *call;
};

class KeepingTheAppliedVersion : public SceneWorldAuthoringShell, public testing::WithParamInterface<KeepCase> {};

TEST_P(KeepingTheAppliedVersion, IsOfferedAsThePermissionAllowsAndDoneOnce)
{
    const KeepCase &c = GetParam();
    // Both switches are set before the job is recovered and applied, so the permission is in place
    // whenever the controller reads it.
    kept->fail = c.fail;
    service->wholeIslandAllowed = c.whole;
    const QString jobId = readyJob();
    showCandidate(jobId);
    IslandSceneWorldAuthoring &authoring = shell->worldAuthoring();
    // Showing a candidate is not enough for the offer; it appears once the apply is confirmed.
    EXPECT_FALSE(authoring.view().saveVersionLabel) << "nothing applied yet";
    (void)authoring.apply(false);
    settle();
    ASSERT_EQ(controller->applyState().status, AuthoringApplyStatus::confirmed);
    // A copy of the view, so the version id used for saving is the one that was offered, whatever
    // the view turns into while the save runs.
    const SceneWorldAuthoringView offered = authoring.view();
    ASSERT_EQ(offered.saveVersionLabel, QString::fromUtf8(c.label));
    ASSERT_TRUE(offered.saveVersionAvailable);
    const QString islandId = shell->sceneModel()->islandId;
    (void)authoring.saveAppliedVersion(*offered.saveVersionId);
    settle();
    // Comparing the whole list proves one call of the right kind, and no second attempt after a
    // failure.
    EXPECT_EQ(kept->calls, QStringList{QString::fromUtf8(c.call).arg(islandId, jobId)});
    if (c.fail) {
        EXPECT_EQ(authoring.view().saveVersionNotice, QString::fromUtf8(IslandSceneWorldAuthoring::saveVersionFailedText));
        EXPECT_TRUE(authoring.view().saveVersionAvailable) << "the action stays";
        // The settle above has used 200 ms of the notice's 4 s; another 4100 ms brings it to 4.3
        // s, past the end.
        clock->advance(4100ms);
        EXPECT_FALSE(authoring.view().saveVersionNotice);
    } else {
        EXPECT_FALSE(authoring.view().saveVersionLabel) << "kept: not offered again";
        EXPECT_FALSE(authoring.view().saveVersionNotice);
    }
}

// The rows cover a save, a request and a refused save. The third repeats the first row's
// permission and texts, so the failure is the one difference between them.
INSTANTIATE_TEST_SUITE_P(Permissions, KeepingTheAppliedVersion,
                         testing::Values(KeepCase{true, false, "收藏这个版本", "save %1 sv_%2 AI 岛屿版本"},
                                         KeepCase{false, false, "申请收藏这个版本", "request %1 sv_%2"},
                                         KeepCase{true, true, "收藏这个版本", "save %1 sv_%2 AI 岛屿版本"}));

} // namespace

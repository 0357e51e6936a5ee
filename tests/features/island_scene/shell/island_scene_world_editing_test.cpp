// World editing of the shell against a page session on a stand-in page, in virtual time: the
// terrain strokes it sends and the cells it refuses, the coalescing of move previews, the cleanup
// a refused discard leaves for the next clear, and a save a late gesture end does not undo.

#include "../game/scene_game_fixture.h"
#include "../scene_world/scene_world_fixture.h"
#include "features/scene_world/scene_world_fake_page.h"

#include "features/island_scene_model/domain/scene_mutation/scene_mutation_coordinator.h"
#include "features/island_scene_model/domain/scene_world/canonical_json.h"
#include "features/island_scene_model/domain/scene_world/scene_world_projection.h"
#include "features/island_scene/shell/island_scene_shell_host.h"
#include "features/island_scene/shell/island_scene_shell_session.h"
#include "features/island_scene/shell/island_scene_world_editing.h"
#include "features/island_scene/shell/island_scene_world_mount.h"
#include "features/island_scene_model/world_edit/scene_world_edit_bindings.h"
#include "features/island_scene_model/world_edit/scene_world_edit_repository.h"
#include "features/island_scene/scene_world/host/scene_world_native_session.h"
#include "features/island_scene/scene_world/host/scene_world_page_events.h"
#include "support/json_text.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

// Mounts a scripted page and a real native session for the shell. Post-frame callbacks and frame
// requests are dropped, so the tests advance through microtasks, virtual time and hand-written
// replies alone.
class PageHost final : public IslandSceneShellHost {
public:
    explicit PageHost(async::Scheduler &scheduler) : _scheduler(scheduler) {}
    void showGame(const VantrelIslandGamePtr &) override {}
    void showReleased(QColor) override {}
    void addPostFrameCallback(std::function<void()>) override {}
    void scheduleFrame() override {}
    [[nodiscard]] bool isViewMounted() const override { return true; }
    void showSceneWorld(const IslandSceneWorldMount &mount) override
    {
        // A repeated mount keeps the first page and session. Replacing them would leave the
        // commands already sent on a page that the test can no longer answer.
        if (session) {
            return;
        }
        page = std::make_unique<SceneWorldFakePage>(_scheduler);
        SceneWorldNativeSession::Callbacks callbacks;
        // Readiness and failure go straight to the shell's own callbacks, while retiring is
        // granted at once, so the shell never waits for this host to let a session go.
        callbacks.onReady = mount.onReady;
        callbacks.onFailure = mount.onFailure;
        callbacks.onRetire = []() -> QCoro::Task<bool> { co_return true; };
        session = SceneWorldNativeSession::create(_scheduler, mount.identity, callbacks,
                                                  mount.projection->toRendererJson(true), mount.screeningRoomIds);
        // The shell receives the same session that the fixture later attaches to the page. The
        // member is already set, so the host is complete if the shell reacts within this call.
        mount.onController(session);
    }
    void showSceneWorldUnavailable(const QString &, std::function<void()>) override {}

    std::unique_ptr<SceneWorldFakePage> page;
    // Declared after the page and therefore destroyed before it, as the session is attached to the
    // page's transport.
    std::shared_ptr<SceneWorldNativeSession> session;

private:
    async::Scheduler &_scheduler;
};

// Never reached by these tests: nothing here commits.
class NoRepository final : public SceneWorldEditRepository {
public:
    QCoro::Task<SceneWorldCreatedPatch> createPatch(QString, std::int64_t, SceneMutationContextPtr, Json) override
    {
        // The co_return after the throw makes this a coroutine, so an unexpected call would
        // surface as a failed task at the awaiting side.
        throw std::logic_error("not used");
        co_return {};
    }
    QCoro::Task<SceneWorldCommittedPatch> commitPatch(QString, std::int64_t, SceneMutationContextPtr) override
    {
        throw std::logic_error("not used");
        co_return {};
    }
};

IslandSceneViewModelPtr editableIsland()
{
    Json projection = sceneWorldFixture("projection_full");
    // The hash is computed from the document just before decoding, so hash and content agree even
    // when the fixture is edited. The edit fence carries a content hash that an export has to
    // repeat.
    projection["contentHash"] = canonical_json::projectionHash(projection);
    IslandSceneViewModel model = sampleIsland();
    model.sceneVersion = 4;
    model.sceneChangePipelineV2 = true;
    model.sceneWorld = decodeSceneWorldProjection(vantrel::test::asReceived(projection));
    return share(std::move(model));
}

SceneWorldSemanticEvent tapOn(SceneWorldSemanticTarget target)
{
    // Only the kind and the target are filled in; the other fields keep their defaults, which is
    // all that a tap needs in these tests.
    SceneWorldSemanticEvent event;
    event.kind = SceneWorldEventKind::tap;
    event.target = std::move(target);
    return event;
}

class WorldEditingShell : public testing::Test {
protected:
    // Leaves the shell ready to edit: mounted, attached, loaded and with editing switched on and
    // confirmed by the page. Each test thus starts with one "editing" command already counted.
    void SetUp() override
    {
        IslandSceneShellSession::Dependencies deps;
        deps.scheduler = &clock;
        deps.host = &host;
        deps.sceneWorldPlatform = SceneWorldTargetPlatform::windows;
        IslandSceneShellConfig config;
        config.viewModel = editableIsland();
        config.currentUserId = QStringLiteral("u-1");
        // No scene bundle to write against: a save that reaches its write asks for one, in vain.
        config.mutationCoordinator = std::make_shared<SceneMutationCoordinator>(
            [] { return SceneBundlePtr(); },
            [this]() -> QCoro::Task<bool> {
                // Counts how often a write asked for a scene bundle. The answer is always no, so a
                // save can get as far as its write but not succeed, and the counter is the proof
                // that it got there.
                ++bundleRequests;
                co_return false;
            },
            QStringLiteral("epoch:0"), [] { return QStringLiteral("key-1"); });
        // Editing is enabled, yet both bundle sources come back empty. Together with a repository
        // that throws, this makes sure that no test can commit anything.
        config.worldEditBindings = std::make_shared<const SceneWorldEditBindings>(
            true, std::make_shared<NoRepository>(), [] { return SceneBundlePtr(); },
            [](std::int64_t) -> QCoro::Task<bool> { co_return false; });
        shell = IslandSceneShellSession::create(std::move(config), std::move(deps));
        shell->setRouteVisible(true);
        clock.runMicrotasks();
        ASSERT_TRUE(host.session);
        // Held and not awaited, because the page's replies are given by hand in the lines below,
        // in the order ready, load, capabilities.
        auto attaching = host.session->attach(host.page->transport, nullptr, nullptr);
        (void)attaching;
        host.page->ready();
        clock.runMicrotasks();
        host.page->reply(*host.page->last("load"),
                         vantrel::test::parseJsonText(R"({"renderCount":2,"assetReadiness":"ready","contextState":"ready"})"));
        clock.runMicrotasks();
        // An empty object announces no projection switching. World editing does not depend on it,
        // as the canUse assertion right after shows.
        host.page->reply(*host.page->last("authoringCapabilities"), Json::object());
        clock.runMicrotasks();
        ASSERT_TRUE(editing().canUse());
        // The toggle sends an "editing" command to the page. The fixture confirms it before it
        // asserts that editing is active.
        editing().toggle();
        clock.runMicrotasks();
        answer("editing", true);
        ASSERT_TRUE(editing().active());
    }
    void TearDown() override
    {
        if (!shell) {
            return;
        }
        // The shell is disposed with the page still open, and three virtual seconds let its
        // closing work finish or time out.
        shell->dispose();
        clock.advance(3000ms);
        // Then the page goes, as the host destroys the view.
        if (host.page)
            host.page->close();
        clock.runMicrotasks();
    }

    IslandSceneWorldEditing &editing() { return shell->worldEditing(); }
    // Replies to the newest command of that name and runs the microtasks, so the next command of a
    // sequence has been sent when this returns. A failed assertion leaves only this helper, not
    // the test.
    void answer(const std::string &operation, Json value)
    {
        const Json *command = host.page->last(operation);
        ASSERT_NE(command, nullptr) << operation;
        host.page->reply(*command, std::move(value));
        clock.runMicrotasks();
    }

    // The clock comes first and the shell last: destruction runs backwards, and both the host and
    // the shell refer to the clock.
    async::VirtualScheduler clock;
    PageHost host{clock};
    std::shared_ptr<IslandSceneShellSession> shell;
    int bundleRequests = 0;
};

TEST_F(WorldEditingShell, TerrainTapsSendFencedStrokesAndCellsOffTheGridSendNothing)
{
    // One cell past the end on x and one before the start on z: valid coordinates run from 0 to 63
    // on both axes, and one bad axis is enough to refuse the tap.
    for (const SceneWorldGroundTarget off : {SceneWorldGroundTarget{64, 3}, SceneWorldGroundTarget{3, -1}}) {
        editing().handleSemantic(tapOn(off));
        clock.runMicrotasks();
    }
    EXPECT_EQ(host.page->count("beginStroke"), 0) << "no cell outside 0..63";

    editing().handleSemantic(tapOn(SceneWorldGroundTarget{10, 12}));
    clock.runMicrotasks();
    // No tool has been selected yet, so this also pins the default: raise, a single cell, one
    // step.
    EXPECT_EQ((*host.page->last("beginStroke"))["payload"], vantrel::test::parseJsonText(R"({"tool":"raise","radius":0,"steps":1})"));
    // A stroke is three commands in a row, begin, update and end, with the next one sent after the
    // previous reply.
    answer("beginStroke", true);
    EXPECT_EQ((*host.page->last("updateStroke"))["payload"], vantrel::test::parseJsonText(R"({"x":10,"z":12})"));
    // The page refuses the cell, yet the stroke is still ended, so no open stroke is left behind
    // on the page. The refusal is reported to the person.
    answer("updateStroke", false);
    answer("endStroke", true);
    EXPECT_EQ(editing().error(), QString::fromUtf8(IslandSceneWorldEditing::cellRefusedText));

    // Flatten keeps the touched cell's elevation, in half steps, around one cell.
    editing().selectTool(QStringLiteral("flatten"));
    editing().selectTool(QStringLiteral("dig"));
    EXPECT_EQ(editing().tool(), QStringLiteral("flatten")) << "a tool outside the set is ignored";
    editing().handleSemantic(tapOn(SceneWorldGroundTarget{20, 30}));
    clock.runMicrotasks();
    // The expected value is read from the tapped cell in the model, not written as a literal.
    // Elevation is doubled and rounded to give half steps, so a cell at 1.5 would be sent as 3.
    const double elevation = shell->sceneModel()->sceneWorld->cellAt(20, 30).elevation();
    const Json &flatten = (*host.page->last("beginStroke"))["payload"];
    EXPECT_EQ(flatten["tool"], "flatten");
    EXPECT_EQ(flatten["radius"], 1);
    EXPECT_EQ(flatten["elevationSteps"], static_cast<int>(std::round(elevation * 2)));
    EXPECT_FALSE(flatten.contains("steps"));
    // The command's identity carries the plan revision of the projection being edited, which ties
    // the stroke to that state of the world.
    EXPECT_EQ((*host.page->last("beginStroke"))["identity"]["planRevision"], shell->sceneModel()->sceneWorld->planRevision());
}

TEST_F(WorldEditingShell, MovePreviewsAreCoalescedToTheOneInFlightAndTheNewest)
{
    editing().selectTool(QStringLiteral("move"));
    // A ground tap with the move tool has nothing to move until an object is chosen, so it results
    // in a hint and no command.
    editing().handleSemantic(tapOn(SceneWorldGroundTarget{5, 5}));
    EXPECT_EQ(editing().error(), QString::fromUtf8(IslandSceneWorldEditing::pickObjectFirstText));
    editing().handleSemantic(tapOn(SceneWorldObjectTarget{QStringLiteral("VOICE_ROOM"), QStringLiteral("room-7")}));
    EXPECT_EQ(editing().error(), QString::fromUtf8(IslandSceneWorldEditing::lockedObjectText));
    // The tapped building is "b-1", but the id kept is "p-1", and that is the one sent to the page
    // as objectId. A successful choice also clears the earlier error.
    editing().handleSemantic(tapOn(SceneWorldObjectTarget{QStringLiteral("HOUSE"), QStringLiteral("b-1")}));
    ASSERT_EQ(editing().moveObjectId(), QStringLiteral("p-1"));
    EXPECT_FALSE(editing().error());

    // The targets run from x = 20 to x = 39. The first is sent at once; each later tap replaces
    // the waiting one, so eighteen positions in between are never sent.
    for (int i = 0; i < 20; ++i) {
        editing().handleSemantic(tapOn(SceneWorldGroundTarget{20 + i, 20}));
        clock.runMicrotasks();
    }
    ASSERT_EQ(host.page->count("move"), 1) << "one in flight";
    EXPECT_EQ((*host.page->last("move"))["payload"],
              vantrel::test::parseJsonText(R"({"objectId":"p-1","x":20,"z":20,"facing":"NORTH"})"));
    answer("move", true);
    // The reply frees the slot and the newest target follows, with x = 20 + 19 = 39. The count of
    // 2 shows that nothing else was queued.
    ASSERT_EQ(host.page->count("move"), 2) << "then only the newest of the twenty";
    EXPECT_EQ((*host.page->last("move"))["payload"]["x"], 39);
    answer("move", false);
    // The refused move was the last one waiting, so no further command follows and the refusal
    // stays visible as the error.
    EXPECT_EQ(host.page->count("move"), 2);
    EXPECT_EQ(editing().error(), QString::fromUtf8(IslandSceneWorldEditing::moveRefusedText));

    // Any other tool drops the chosen object.
    editing().selectTool(QStringLiteral("sand"));
    EXPECT_FALSE(editing().moveObjectId());
}

TEST_F(WorldEditingShell, ARefusedDiscardLeavesACleanupThatTheNextClearRepeats)
{
    editing().discard();
    clock.runMicrotasks();
    // Editing is off locally before the page has answered; the replies that follow decide only
    // whether the page's side is cleaned up too.
    EXPECT_FALSE(editing().active());
    EXPECT_EQ((*host.page->last("editing"))["payload"], vantrel::test::parseJsonText(R"({"active":false})"));
    // The discard is sent after the page has confirmed that editing is off, so this reply has to
    // come before the one below it.
    answer("editing", true);
    answer("discard", false);
    EXPECT_EQ(editing().error(), QString::fromUtf8(IslandSceneWorldEditing::discardRefusedText));
    EXPECT_TRUE(editing().cleanupPending());

    // With a cleanup pending, clear goes through the page again: it switches editing off a second
    // time and then repeats the discard, although the shell no longer counts as active.
    editing().clear(false);
    clock.runMicrotasks();
    EXPECT_EQ(host.page->count("editing"), 3) << "on, off, and off again";
    answer("editing", true);
    ASSERT_EQ(host.page->count("discard"), 2) << "the discard is repeated though editing is off";
    answer("discard", true);
    // Only an accepted discard settles the cleanup; the refused one before it left the flag
    // standing.
    EXPECT_FALSE(editing().cleanupPending());
    EXPECT_EQ(editing().operationCount(), 0);
}

// The page tells of a terrain gesture's end only after the person pressed save (a busy page):
// what the gesture queued went into the save, so the save goes on to its write.
TEST_F(WorldEditingShell, AGestureEndThatArrivesAfterTheSaveBeganDoesNotEndTheSave)
{
    editing().handleSemantic(tapOn(SceneWorldGroundTarget{10, 12}));
    clock.runMicrotasks();
    answer("beginStroke", true);
    answer("updateStroke", true);
    answer("endStroke", true);
    // The page's report of one valid operation gives the save something to write. The stroke
    // replies alone do not carry an operation count.
    SceneWorldSemanticEvent preview;
    preview.kind = SceneWorldEventKind::preview;
    preview.operationCount = 1;
    preview.valid = true;
    editing().handleSemantic(preview);
    // Taken before the save begins, because the export built below has to repeat these identities
    // and revisions.
    const std::optional<SceneWorldEditExportFence> fence = editing().currentFence();
    ASSERT_TRUE(fence);

    // The task is held while it waits for the page: the save stays open until the export is
    // answered, and the late gesture end is slipped into that gap.
    auto saving = editing().commit();
    clock.runMicrotasks();
    ASSERT_TRUE(editing().committing());
    ASSERT_NE(host.page->last("export"), nullptr) << "the save asks for the page's edits";
    SceneWorldSemanticEvent up;
    up.kind = SceneWorldEventKind::editPointer;
    up.phase = QStringLiteral("up");
    editing().handleSemantic(up);
    clock.runMicrotasks();
    // The export repeats the fence field by field and lists the one raise at cell 10, 12 from the
    // tap above. A differing field would make it an export of some other editing state.
    Json exported = Json::object();
    exported["schemaVersion"] = 1;
    exported["islandId"] = fence->islandId.toStdString();
    exported["planRevision"] = fence->expectedPlanRevision;
    exported["contentHash"] = fence->contentHash.toStdString();
    exported["ownerRevision"] = fence->ownerRevision;
    exported["surfaceGeneration"] = fence->surfaceGeneration;
    exported["valid"] = true;
    exported["operations"] = vantrel::test::parseJsonText(
        R"([{"op":"terrain.raise","chunkX":0,"chunkZ":0,"cellX":10,"cellZ":12,"radius":0,"steps":1}])");
    answer("export", exported);
    // A second of virtual time lets the rest of the save run through to its end, including any
    // short waits.
    clock.advance(1000ms);
    // At least one bundle request means that the save got past the export. The request is refused,
    // so the save must then end with an error and without staying in the committing state.
    EXPECT_GE(bundleRequests, 1) << "the save went on to its write";
    EXPECT_FALSE(editing().committing());
    EXPECT_TRUE(editing().error()) << "and says it failed, not nothing";
    EXPECT_GE(host.page->count("cancelInput"), 1) << "the gesture's end is taken after the save";
}

} // namespace

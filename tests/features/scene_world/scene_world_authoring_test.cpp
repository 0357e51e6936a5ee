// What the shell authors through an attached page session, against a page in C++ in virtual time:
// fenced edit commands and the edit export, projection switches and cancels that converge or keep
// input blocked, the publication handshake with each disposition and cleanup outcome, and exact
// previews where only the latest answer counts.

#include "scene_world_fake_page.h"

#include "base/async/virtual_scheduler.h"
#include "features/island_scene/scene_world/assets/scene_world_renderer_digests.h"
#include "features/island_scene/scene_world/host/scene_world_host_protocol.h"
#include "features/island_scene/scene_world/host/scene_world_native_session.h"
#include "shared/errors/format_error.h"
#include "shared/errors/state_error.h"
#include "support/json_text.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using Status = SceneWorldCommandStatus;
using Disposition = SceneWorldPublicationDisposition;
using Cleanup = SceneWorldPublicationCleanup;
using PreviewState = SceneWorldBusinessPreviewState;
using vantrel::test::parseJsonText;

namespace {

// Wraps a task so that a test can look at it while it is still running. Tests read the page's last
// command straight after this call, so the task must run up to its first wait without a turn of
// the scheduler.
template <typename T>
async::SharedFuture<T> start(QCoro::Task<T> task)
{
    return async::SharedFuture<T>::fromTask(std::move(task));
}

template <typename T>
std::string errorOf(const async::SharedFuture<T> &future)
{
    // A future that is still pending and one that succeeded both give "no error", so a comparison
    // with an error code also proves that the task has ended.
    if (!future.isReady() || !future.hasFailed()) {
        return "no error";
    }
    try {
        // Rethrowing is how the stored exception's text is reached. An exception not derived from
        // std::exception would pass through to the test.
        std::rethrow_exception(future.failure());
    } catch (const std::exception &e) {
        return e.what();
    }
}

SceneWorldHostIdentity identity()
{
    // The mounted scene: scene version 4, plan revision 3, owner revision 1 and surface generation
    // 1. The user comes before the island here, while the edit fence below takes the island first.
    // Both are strings, so a swap would still compile.
    return SceneWorldHostIdentity{QStringLiteral("user-demo"), QStringLiteral("island-sample"), 4, 3,
                                  QStringLiteral("a1b2"), std::nullopt, 1, 1};
}

SceneWorldEditExportFence fence()
{
    // Holds the same values as identity(), so commands sent with it are let through. Tests copy it
    // and change one field to get a stale one.
    return SceneWorldEditExportFence{QStringLiteral("island-sample"), QStringLiteral("user-demo"), 4, 3,
                                     QStringLiteral("a1b2"), std::nullopt, 1, 1};
}

// The fixture plays both ends. The session under test sends commands to a fake page, and the test
// answers them by hand and runs the scheduler, so a test decides in which order replies arrive and
// how much time passes.
class SceneWorldAuthoring : public ::testing::Test {
protected:
    void SetUp() override
    {
        SceneWorldNativeSession::Callbacks callbacks;
        callbacks.onFailure = [this](const QString &code) { failures.push_back(code); };
        callbacks.onRetire = []() -> QCoro::Task<bool> { co_return true; };
        // The projection's plan revision and content hash repeat those of identity(). The
        // screening room given here is the one that projection switches send later.
        session = SceneWorldNativeSession::create(scheduler, identity(), callbacks,
                                                  std::make_shared<const Json>(parseJsonText(R"({"planRevision":3,"contentHash":"a1b2"})")),
                                                  {QStringLiteral("screening-1")});
        // Attaching is a conversation: the page reports ready, the session sends "load", and after
        // that reply it asks for the authoring capabilities. The microtasks must run after each
        // step, or the next command is not there to be answered.
        const auto attaching = start(session->attach(page.transport, std::make_shared<const Json>(Json::object()),
                                                     std::make_shared<const Json>(Json::object())));
        page.ready();
        scheduler.runMicrotasks();
        page.reply(*page.last("load"), parseJsonText(R"({"renderCount":3,"assetReadiness":"ready","contextState":"ready"})"));
        scheduler.runMicrotasks();
        // The digests are read from functions and not written out, so the fixture needs no edit
        // when the expected values change.
        Json capability{{"protocolVersion", 1}, {"rendererSha256", sceneWorldExpectedRendererSha256()},
                        {"compilerSha256", sceneWorldExpectedCompilerSha256()}, {"switchProjection", true},
                        {"cancelProjection", true}, {"releaseReceipts", true}, {"retryTerrainPreview", true}};
        page.reply(*page.last("authoringCapabilities"), capability);
        scheduler.runMicrotasks();
        // A fatal assertion in the set-up that the framework runs stops the test body from running
        // against a session that never attached.
        ASSERT_TRUE(attaching.isReady() && session->isAttached());
        ASSERT_TRUE(session->supportsTerrainPreviewRetry());
    }

    // Answers the last command of the operation.
    void answer(const std::string &operation, const Json &value)
    {
        // The command must have been sent already, since the pointer is used without a check.
        // Running the microtasks lets the waiting task go on, so its result can be read straight
        // after.
        page.reply(*page.last(operation), value);
        scheduler.runMicrotasks();
    }

    // Declared before the page, which takes a reference to it when it is constructed. On teardown
    // the session goes first, then the page, then the scheduler.
    async::VirtualScheduler scheduler;
    SceneWorldFakePage page{scheduler};
    std::shared_ptr<SceneWorldNativeSession> session;
    std::vector<QString> failures;
};

// Edit commands ----------------------------------------------------------------------------------

TEST_F(SceneWorldAuthoring, EditCommandsAreFencedAndCountOnlyAnExactTrue)
{
    // A fence of another plan revision is not the session's identity: stale, nothing sent.
    SceneWorldEditExportFence other = fence();
    other.expectedPlanRevision = 9;
    const auto undo = start(session->undoEdit(other));
    ASSERT_TRUE(undo.isReady());
    EXPECT_EQ(undo.result().status, Status::stale);
    EXPECT_EQ(page.count("undo"), 0);

    // The strokes of the tools, as sent.
    const std::optional<SceneWorldTerrainStroke> flatten = sceneWorldTerrainStrokeForTool(QStringLiteral("flatten"), 1.25);
    ASSERT_TRUE(flatten);
    const auto begun = start(session->beginTerrainStroke(*flatten, fence()));
    // Payloads are compared as text, so the key order and the number format count as well as the
    // values.
    EXPECT_EQ(dumpJson((*page.last("beginStroke"))["payload"]), R"({"tool":"flatten","radius":1,"elevationSteps":3})");
    answer("beginStroke", true);
    EXPECT_TRUE(begun.result().accepted());
    // The amount passed in reaches the payload for flatten, where 1.25 gives elevationSteps 3. For
    // raise, an amount of 4 still sends a single step.
    const auto raise = start(session->beginTerrainStroke(*sceneWorldTerrainStrokeForTool(QStringLiteral("raise"), 4), fence()));
    EXPECT_EQ(dumpJson((*page.last("beginStroke"))["payload"]), R"({"tool":"raise","radius":0,"steps":1})");
    answer("beginStroke", "yes");
    // The status says that the page answered, and accepted() says that it agreed. The text "yes"
    // gives the first without the second.
    EXPECT_EQ(raise.result().status, Status::completed);
    EXPECT_FALSE(raise.result().accepted()) << "only an exact true counts";
    // "move" is not a terrain tool, so there is no stroke for it.
    EXPECT_FALSE(sceneWorldTerrainStrokeForTool(QStringLiteral("move"), 0));

    // Two stroke updates in flight: the first is stale even when the page did it.
    const auto first = start(session->updateTerrainStroke(fence(), 3, 4));
    // Copied by value, because after the second update the page's last "updateStroke" is the
    // second one.
    const Json firstCommand = *page.last("updateStroke");
    const auto second = start(session->updateTerrainStroke(fence(), 3, 5));
    // Only queued here. Both replies are handled when answer() runs the microtasks, and by then
    // the second update has already overtaken the first.
    page.reply(firstCommand, true);
    answer("updateStroke", true);
    EXPECT_EQ(first.result().status, Status::stale);
    EXPECT_TRUE(second.result().accepted());

    const auto moved = start(session->previewPlacementMove(fence(), QStringLiteral("flowers-2"), 52, 38, QStringLiteral("NORTH")));
    EXPECT_EQ(dumpJson((*page.last("move"))["payload"]), R"({"objectId":"flowers-2","x":52,"z":38,"facing":"NORTH"})");
    answer("move", true);
    EXPECT_TRUE(moved.result().accepted());
    // The payload names the plan now committed, revision 4 with its new hash, while the identity
    // stays at revision 3.
    const auto acknowledged = start(session->acknowledgeCommittedPlan(QStringLiteral("c0ffee"), fence(), 4));
    EXPECT_EQ(dumpJson((*page.last("acknowledge"))["payload"]), R"({"planRevision":4,"contentHash":"c0ffee"})");
    EXPECT_EQ((*page.last("acknowledge"))["identity"]["planRevision"], 3) << "sent under the fence's identity";
    answer("acknowledge", true);
    EXPECT_TRUE(acknowledged.result().accepted());

    // An input invalidation makes an edit command in flight stale at once.
    const auto editing = start(session->setEditingActive(true, fence()));
    session->commands()->invalidateInput();
    ASSERT_TRUE(editing.isReady());
    EXPECT_EQ(editing.result().status, Status::stale);
}

// Each identity field here equals its counterpart in fence(). Tests parse it and then spoil one
// field, so a refusal has a single cause.
const char *const validExport = R"({"schemaVersion":1,"islandId":"island-sample","planRevision":3,"contentHash":"a1b2",
    "ownerRevision":1,"surfaceGeneration":1,"valid":true,
    "operations":[{"op":"terrain.raise","chunkX":2,"chunkZ":2,"cellX":8,"cellZ":1,"radius":0,"steps":1}]})";

TEST_F(SceneWorldAuthoring, TheExportDecodesAgainstTheFenceOrFails)
{
    const char *valid = validExport;
    const auto exported = start(session->exportEditPreview(fence()));
    answer("export", parseJsonText(valid));
    ASSERT_TRUE(exported.isReady() && !exported.hasFailed()) << errorOf(exported);
    EXPECT_TRUE(exported.result().canCommit());
    EXPECT_EQ(exported.result().operations().size(), 1);

    // Either change is enough for a refusal: one unknown key, or an island other than the fence's.
    // Both give the same code as an export that never arrives.
    Json extra = parseJsonText(valid);
    extra["note"] = "x";
    Json otherIsland = parseJsonText(valid);
    otherIsland["islandId"] = "island-else";
    for (const Json &reply : {extra, otherIsland}) {
        const auto refused = start(session->exportEditPreview(fence()));
        answer("export", reply);
        EXPECT_EQ(errorOf(refused), "SCENE_NATIVE_EXPORT_UNAVAILABLE") << dumpJson(reply);
    }
    // Counted after the refused exports, so that the comparison below covers the stale attempt
    // alone.
    const int sent = page.count("export");
    SceneWorldEditExportFence other = fence();
    other.ownerRevision = 2;
    // A stale fence has a code of its own and fails at once, before any microtask runs. The caller
    // can thus tell an outdated request from a page that gave no usable answer.
    EXPECT_EQ(errorOf(start(session->exportEditPreview(other))), "SCENE_NATIVE_EXPORT_STALE");
    EXPECT_EQ(page.count("export"), sent) << "a stale fence sends nothing";
}

TEST_F(SceneWorldAuthoring, AnExportThatComesTooLateEndsUnavailableAskedOnce)
{
    const auto late = start(session->exportEditPreview(fence()));
    // One second past the limit, in virtual time, so the test does not really wait.
    scheduler.advance(SceneWorldHostProtocol::defaultTimeout + 1s);
    EXPECT_EQ(errorOf(late), "SCENE_NATIVE_EXPORT_UNAVAILABLE");
    // A second full period gives a repeated request the chance to show up, which makes the count
    // of 1 below meaningful.
    scheduler.advance(SceneWorldHostProtocol::defaultTimeout + 1s);
    EXPECT_EQ(page.count("export"), 1) << "not asked twice";

    // A reply that does not decode is not asked for again either.
    const auto refused = start(session->exportEditPreview(fence()));
    answer("export", parseJsonText(R"({"schemaVersion":1})"));
    EXPECT_EQ(errorOf(refused), "SCENE_NATIVE_EXPORT_UNAVAILABLE");
    // One export from the timeout above and one from the undecodable reply.
    EXPECT_EQ(page.count("export"), 2);
}

// Projection transitions -------------------------------------------------------------------------

SceneWorldProjectionTransitionFence transitionFence(std::int64_t generation)
{
    // Carries the mounted scene's values, so only the generation differs between calls. Each
    // transition needs a generation above the last one used.
    return SceneWorldProjectionTransitionFence{QStringLiteral("island-sample"), QStringLiteral("a1b2"), std::nullopt,
                                               QStringLiteral("user-demo"), 4, 1, 1, generation};
}

TEST_F(SceneWorldAuthoring, ASwitchConvergesOnlyWhenSwappedAndReleasedAndOtherwiseKeepsInputBlocked)
{
    // Kept as one shared object because the check on the displayed projection compares pointers
    // and not contents.
    const auto candidate = std::make_shared<const Json>(parseJsonText(R"({"planRevision":9,"contentHash":"cand"})"));
    // The text given must start with the generation's number, since it is joined straight after
    // that key.
    const auto reply = [](const char *fields) {
        return parseJsonText(std::string(R"({"generation":)") + fields + "}");
    };
    // A row has either a receipt or an error. The two flags tell whether input stays blocked after
    // the answer and whether this answer puts the candidate on display.
    struct Row {
        const char *fields; // after "generation":
        std::optional<SceneWorldProjectionSwapReceipt> receipt;
        const char *error;
        bool blocked;
        bool displayed;
    };
    // Row 1 swaps but keeps the old resources, so the candidate shows and input stays blocked. Row
    // 2 did not swap and may leave out the release field, which then reads as false. Row 3 answers
    // with the wrong mode. Row 4 lacks surfaceContentHash, which must be present even when null.
    // Row 5 swaps and releases, and is the only one that unblocks input.
    const Row rows[] = {
        {R"(1,"mode":"candidate","contentHash":"cand","surfaceContentHash":null,"swapped":true,"previousResourcesReleased":false)",
         SceneWorldProjectionSwapReceipt{true, false}, nullptr, true, true},
        {R"(2,"mode":"candidate","contentHash":"cand","surfaceContentHash":null,"swapped":false)",
         SceneWorldProjectionSwapReceipt{false, false}, nullptr, true, false},
        {R"(3,"mode":"current","contentHash":"cand","surfaceContentHash":null,"swapped":true,"previousResourcesReleased":true)",
         std::nullopt, "SCENE_NATIVE_TRANSITION_RECEIPT", true, false},
        {R"(4,"mode":"candidate","contentHash":"cand","swapped":true,"previousResourcesReleased":true)", std::nullopt,
         "SCENE_NATIVE_TRANSITION_RECEIPT", true, false},
        {R"(5,"mode":"candidate","contentHash":"cand","surfaceContentHash":null,"swapped":true,"previousResourcesReleased":true)",
         SceneWorldProjectionSwapReceipt{true, true}, nullptr, false, true},
    };
    std::int64_t generation = 0;
    for (const Row &row : rows) {
        // Raised before use, so the rows run with generations 1 to 5, the numbers written at the
        // start of their texts.
        ++generation;
        const auto before = session->displayedProjection();
        const auto switching = start(session->switchProjection(transitionFence(generation), SceneWorldProjectionMode::candidate, candidate));
        // Checked before the page has answered: blocking begins with the request and not with the
        // receipt.
        EXPECT_TRUE(session->inputBlocked()) << "blocked while the switch is out";
        EXPECT_FALSE(session->anchorsAvailable());
        const Json &sent = (*page.last("switchProjection"))["payload"];
        EXPECT_EQ(sent["mode"], "candidate");
        EXPECT_EQ(sent["generation"], generation);
        // The switch takes no room list, so this one comes from the session's creation.
        EXPECT_EQ(sent["screeningRoomIds"], Json::array({"screening-1"}));
        answer("switchProjection", reply(row.fields));
        ASSERT_TRUE(switching.isReady()) << row.fields;
        if (row.receipt) {
            ASSERT_FALSE(switching.hasFailed()) << errorOf(switching);
            EXPECT_EQ(switching.result(), *row.receipt) << row.fields;
        } else {
            EXPECT_EQ(errorOf(switching), row.error) << row.fields;
        }
        EXPECT_EQ(session->inputBlocked(), row.blocked) << row.fields;
        // Row 1 puts the candidate on display and nothing takes it away again. In rows 2 to 4 the
        // flag is false but the candidate was already showing, so the expected value is still
        // true. They prove that a failed switch leaves the display as it was.
        EXPECT_EQ(session->displayedProjection() == candidate, row.displayed || before == candidate) << row.fields;
    }
    // Row 5 unblocks input but does not clear this flag, which row 1 set.
    EXPECT_TRUE(session->transitionResourcesRetained()) << "the first swap kept the left projection's resources";
    EXPECT_FALSE(session->showingCurrentProjection());

    // A generation not above the last sends nothing.
    const int sent = page.count("switchProjection");
    // Generation 5 equals the last one used, and equal is not enough, even though the mode is a
    // different one.
    const auto again = start(session->switchProjection(transitionFence(5), SceneWorldProjectionMode::current, candidate));
    EXPECT_EQ(errorOf(again), "SCENE_NATIVE_TRANSITION_STALE");
    EXPECT_EQ(page.count("switchProjection"), sent);
}

TEST_F(SceneWorldAuthoring, AnAcceptedCancelUnblocksAndACancelOfAnotherOwnerSendsNothing)
{
    SceneWorldProjectionTransitionFence older = transitionFence(7);
    // The session's surface generation is 1, so 0 names another owner. The refusal does not use up
    // generation 7 either: the cancels with 2 and 3 below are still sent.
    older.surfaceGeneration = 0;
    const auto refused = start(session->cancelProjectionTransition(older));
    ASSERT_TRUE(refused.isReady());
    // The refusal counts as completed but not accepted, unlike an edit command with a wrong fence,
    // which ends as stale.
    EXPECT_EQ(refused.result().status, Status::completed);
    EXPECT_FALSE(refused.result().accepted());
    EXPECT_EQ(page.count("cancelProjection"), 0);
    EXPECT_FALSE(session->inputBlocked());

    // No switch is running, yet the cancel is sent. The page confirms the cancel but not the
    // release of resources, and that is not enough to unblock.
    const auto unconfirmed = start(session->cancelProjectionTransition(transitionFence(2)));
    answer("cancelProjection", parseJsonText(R"({"generation":2,"canceled":true,"resourcesReleased":false,"cleanupFailed":false})"));
    EXPECT_FALSE(unconfirmed.result().accepted());
    EXPECT_TRUE(session->inputBlocked()) << "an unconfirmed cancel keeps input blocked";

    const auto cancelling = start(session->cancelProjectionTransition(transitionFence(3)));
    // The release decides whether the cancel is accepted. The failed cleanup does not hold input
    // back, but it leaves the resources marked as retained.
    answer("cancelProjection", parseJsonText(R"({"generation":3,"canceled":true,"resourcesReleased":true,"cleanupFailed":true})"));
    EXPECT_TRUE(cancelling.result().accepted());
    EXPECT_FALSE(session->inputBlocked());
    EXPECT_TRUE(session->transitionResourcesRetained());

    // Switches and cancels share one generation count, so after a cancel with 3 the next switch
    // needs at least 4.
    const auto switching = start(session->switchProjection(transitionFence(3), SceneWorldProjectionMode::candidate,
                                                           session->projection()));
    EXPECT_EQ(errorOf(switching), "SCENE_NATIVE_TRANSITION_STALE") << "a switch after a cancel of the same generation";
}

// Publication ------------------------------------------------------------------------------------

SceneWorldHostIdentity target(std::int64_t sceneVersion = 5, std::int64_t planRevision = 4, const char *hash = "b2c3")
{
    // Starts from the mounted identity, so user, island, owner revision and surface generation
    // stay the same. The defaults are one scene version and one plan revision ahead of it: 5 after
    // 4, and 4 after 3.
    SceneWorldHostIdentity t = identity();
    t.sceneVersion = sceneVersion;
    t.planRevision = planRevision;
    t.contentHash = QString::fromLatin1(hash);
    return t;
}

std::shared_ptr<const Json> newer()
{
    // Plan revision and hash must equal the defaults of target(), because a publication is refused
    // when the projection and its target disagree.
    return std::make_shared<const Json>(parseJsonText(R"({"planRevision":4,"contentHash":"b2c3"})"));
}

Json answerFor(const Json &command, const char *fields)
{
    // The fields are a list of JSON pairs without the outer braces. The id and the target are then
    // copied from the command, which makes the answer belong to it. A test that needs a foreign
    // answer changes them afterwards.
    Json value = parseJsonText(std::string("{") + fields + "}");
    value["publicationId"] = command["payload"]["publicationId"];
    value["target"] = command["payload"]["target"];
    return value;
}

TEST_F(SceneWorldAuthoring, APublicationMustBeThePreparedOneForANewerVersionOfTheSameOwner)
{
    // Publishes and tells whether the identity check refused. A publication that went out would
    // still be pending, read as "no error" and give false.
    const auto refuses = [&](const SceneWorldPublicationRequestPtr &request, std::shared_ptr<const Json> projection) {
        const auto published = start(session->publish({}, std::move(projection), request, {}));
        return errorOf(published) == "SCENE_NATIVE_PUBLICATION_IDENTITY";
    };
    // The second preparation replaces the first, so only the latest request can be published.
    const SceneWorldPublicationRequestPtr earlier = session->preparePublication(target());
    const SceneWorldPublicationRequestPtr prepared = session->preparePublication(target());
    EXPECT_TRUE(refuses(earlier, newer())) << "an earlier preparation can no longer be published";
    EXPECT_TRUE(refuses(session->preparePublication(target(4)), newer())) << "the same scene version";
    SceneWorldHostIdentity surfaced = target();
    surfaced.surfaceContentHash = QStringLiteral("surface-1");
    EXPECT_TRUE(refuses(session->preparePublication(surfaced), newer())) << "the projection has no visual surface";
    // The target says plan revision 7 while the projection says 4.
    EXPECT_TRUE(refuses(session->preparePublication(target(5, 7)), newer())) << "another plan revision than the projection's";
    SceneWorldHostIdentity otherOwner = target();
    otherOwner.ownerRevision = 2;
    EXPECT_TRUE(refuses(session->preparePublication(otherOwner), newer()));
    // None of the five refusals reached the page or left a publication open, so another request
    // can be prepared below.
    EXPECT_EQ(page.count("publication"), 0);
    EXPECT_FALSE(session->publicationPending());

    // The publication id: the input epoch and the sequence the request was minted with.
    const SceneWorldPublicationRequestPtr request = session->preparePublication(target());
    EXPECT_EQ(sceneWorldPublicationId(*request),
              QStringLiteral("%1:%2").arg(request->hostRequest.inputEpoch).arg(request->hostRequest.sequence));
    EXPECT_EQ(request->hostRequest.operation, SceneWorldHostOperation::publication);
    // The request carries the mounted identity and not the target, since that is what the page
    // still shows when it arrives.
    EXPECT_TRUE(request->hostRequest.identity.matches(identity()));
}

// Each answer of the page, as the reply to "publication", and what it leaves.
TEST_F(SceneWorldAuthoring, EachDispositionAndCleanupOfAPublication)
{
    // The switched flag tells whether the session has taken over the target as its own identity.
    // The blocked flag tells whether input stays closed once the answer is in.
    struct Row {
        const char *answer;
        Disposition disposition;
        Cleanup cleanup;
        bool switched;
        bool blocked;
    };
    // Input opens again in two cases: committed with both releases confirmed, and canceled with
    // the new resources released. A commit with no word on the previous resources is pending, and
    // one that says false is failed; both switch the identity but keep input blocked. The spelling
    // "cancelled" is not a known disposition, so it counts as indeterminate, as does a missing
    // one.
    const Row rows[] = {
        {R"("disposition":"committed","resourcesReleased":true,"previousResourcesReleased":true)", Disposition::committed,
         Cleanup::released, true, false},
        {R"("disposition":"committed","resourcesReleased":true)", Disposition::committed, Cleanup::pending, true, true},
        {R"("disposition":"canceled","resourcesReleased":true)", Disposition::canceled, Cleanup::released, false, false},
        {R"("disposition":"cancelled","resourcesReleased":true,"previousResourcesReleased":true)", Disposition::indeterminate,
         Cleanup::released, false, true},
        {R"("resourcesReleased":false)", Disposition::indeterminate, Cleanup::pending, false, true},
        {R"("disposition":"committed","resourcesReleased":true,"previousResourcesReleased":false)", Disposition::committed,
         Cleanup::failed, true, true},
    };
    for (const Row &row : rows) {
        // Each row needs a newly attached session, because the row before may have switched the
        // identity or left input blocked.
        SetUp();
        std::vector<SceneWorldPublicationReceipt> heard;
        const SceneWorldPublicationRequestPtr request = session->preparePublication(target());
        const auto publishing = start(session->publish([&](const SceneWorldPublicationReceipt &r) { heard.push_back(r); },
                                                       newer(), request, {QStringLiteral("screening-2")}));
        // Both hold as soon as the publication is sent, before the page answers.
        EXPECT_TRUE(session->inputBlocked() && session->publicationPending()) << row.answer;
        const Json &command = *page.last("publication");
        EXPECT_EQ(command["payload"]["target"], nativeSceneIdentity(target()));
        // The room differs from the one given at creation, which shows that the list passed to
        // publish is the one sent.
        EXPECT_EQ(command["payload"]["screeningRoomIds"], Json::array({"screening-2"}));
        EXPECT_EQ(command["identity"], nativeSceneIdentity(identity())) << "sent under the mounted identity";
        answer("publication", answerFor(command, row.answer));
        ASSERT_TRUE(publishing.isReady() && !publishing.hasFailed()) << row.answer;
        const SceneWorldPublicationReceipt receipt = publishing.result();
        EXPECT_EQ(receipt.disposition, row.disposition) << row.answer;
        EXPECT_EQ(receipt.cleanup, row.cleanup) << row.answer;
        EXPECT_TRUE(receipt.answers(*request));
        // The listener hears the outcome once. The assertion also guards the access to the first
        // element.
        ASSERT_EQ(heard.size(), 1u) << row.answer;
        EXPECT_EQ(heard.front().disposition, row.disposition);
        EXPECT_EQ(session->identity().matches(target()), row.switched) << row.answer;
        // A publication moves both together: after a commit both are the new projection, and
        // otherwise both are the old one.
        EXPECT_EQ(session->projection() == session->displayedProjection(), true);
        EXPECT_EQ(session->inputBlocked(), row.blocked) << row.answer;
        if (row.cleanup == Cleanup::failed) {
            // Sticky: a later released answer is still failed, and nothing more can be prepared.
            const auto again = start(session->reconcilePublication(request));
            answer("reconcilePublication",
                   answerFor(command, R"("disposition":"committed","resourcesReleased":true,"previousResourcesReleased":true)"));
            // The late answer reports both releases as done, yet the cleanup result stays failed.
            EXPECT_EQ(again.result()->cleanup, Cleanup::failed);
            EXPECT_THROW((void)session->preparePublication(target(6)), StateError);
        }
    }
}

TEST_F(SceneWorldAuthoring, ThePageMayAnswerLaterAndOnlyItsFirstFinalAnswerStands)
{
    std::vector<SceneWorldPublicationReceipt> heard;
    const SceneWorldPublicationRequestPtr request = session->preparePublication(target());
    const auto publishing = start(session->publish([&](const SceneWorldPublicationReceipt &r) { heard.push_back(r); }, newer(),
                                                   request, {}));
    // Copied, because the answers and messages below are all built from this one command.
    const Json command = *page.last("publication");
    // The send fails: one reconcile follows, still undetermined.
    page.reply(command, nullptr, false);
    scheduler.runMicrotasks();
    // The assertion stops the test before the next check uses a command that was not sent.
    ASSERT_EQ(page.count("reconcilePublication"), 1);
    EXPECT_EQ(dumpJson((*page.last("reconcilePublication"))["payload"]),
              dumpJson(Json{{"target", nativeSceneIdentity(target())}, {"publicationId", sceneWorldPublicationId(*request).toStdString()}}));
    // With no disposition the outcome is still unknown. The publish task ends with that, but the
    // publication stays open, so no other can be prepared.
    answer("reconcilePublication", answerFor(command, R"("resourcesReleased":false)"));
    ASSERT_TRUE(publishing.isReady());
    EXPECT_EQ(publishing.result().disposition, Disposition::indeterminate);
    EXPECT_THROW((void)session->preparePublication(target(6)), StateError) << "a publication is open";

    // An answer for another target, one with an extra target key, and one with another id are dropped.
    Json extraKey = answerFor(command, R"("type":"publication","disposition":"canceled","resourcesReleased":true)");
    // The message carries the page's own birth value, so the altered target or id is the only
    // difference that can cause it to be dropped.
    extraKey["birth"] = page.birth.toStdString();
    // The known target fields still match. One key too many is enough, because the target has to
    // be exactly the one sent.
    extraKey["target"]["extra"] = 1;
    Json otherId = answerFor(command, R"("type":"publication","disposition":"canceled","resourcesReleased":true)");
    otherId["birth"] = page.birth.toStdString();
    otherId["publicationId"] = "0:1";
    // Counted first, since the listener may already have heard the undetermined outcome.
    const size_t before = heard.size();
    session->receiveMessage(extraKey);
    session->receiveMessage(otherId);
    EXPECT_EQ(heard.size(), before);

    // The page's own message commits it; a contradicting cancel after that is ignored.
    Json committed = answerFor(command, R"("type":"publication","disposition":"committed","resourcesReleased":true,"previousResourcesReleased":true)");
    committed["birth"] = page.birth.toStdString();
    // Nothing was asked here. A message sent by the page on its own can close an open publication,
    // and it switches the identity and unblocks input as a direct reply would.
    session->receiveMessage(committed);
    ASSERT_TRUE(session->publicationReceipt());
    EXPECT_EQ(session->publicationReceipt()->disposition, Disposition::committed);
    EXPECT_TRUE(session->identity().matches(target()));
    EXPECT_FALSE(session->inputBlocked());
    const auto cancelling = start(session->cancelPublication(request));
    EXPECT_EQ((*page.last("cancelPublication"))["identity"], nativeSceneIdentity(target())) << "now under the new identity";
    answer("cancelPublication", answerFor(command, R"("disposition":"canceled","resourcesReleased":true)"));
    // The page now says canceled, but the caller gets the stored commit back, so the identity
    // switch is not undone.
    EXPECT_EQ(cancelling.result()->disposition, Disposition::committed) << "the first final answer stands";
    // A new version can be prepared on top of it.
    EXPECT_NO_THROW((void)session->preparePublication(target(6, 5, "c3d4")));
}

TEST_F(SceneWorldAuthoring, EditsAndPreviewsAreRefusedWhileAPublicationIsOpen)
{
    // Left without an answer until the end of the test, which keeps the publication open during
    // the attempts below.
    const auto publishing = start(session->publish({}, newer(), session->preparePublication(target()), {}));
    const auto editing = start(session->setEditingActive(true, fence()));
    ASSERT_TRUE(editing.isReady());
    // Both attempts end without a turn of the scheduler, but in different ways: the edit command
    // is completed and not accepted, the preview is stale.
    EXPECT_EQ(editing.result().status, Status::completed);
    EXPECT_FALSE(editing.result().accepted());
    EXPECT_EQ(page.count("editing"), 0);
    // The fence is current and the sequence is valid, so the open publication is the only ground
    // for turning it down.
    SceneWorldBusinessPreviewRequest request{fence(), 1, QStringLiteral("HOUSE"), std::nullopt, {}};
    const auto previewing = start(session->previewBusinessTransform(request));
    ASSERT_TRUE(previewing.isReady());
    EXPECT_EQ(previewing.result().state, PreviewState::stale);
    EXPECT_EQ(page.count("preview"), 0);
    // A cancel with its resources released is a final answer, so the publish task can end before
    // the fixture is torn down.
    answer("publication", answerFor(*page.last("publication"), R"("disposition":"canceled","resourcesReleased":true)"));
    EXPECT_TRUE(publishing.isReady());
}

// Exact previews ---------------------------------------------------------------------------------

TEST(SceneWorldPreviewReceipt, IsReadStrictly)
{
    // The scope equals fence(), and each receipt carries input sequence 7, the number the parser
    // is told to expect. A row can therefore fail only by its state, reason or geometry.
    const std::string scope = R"("scope":{"islandId":"island-sample","planRevision":3,"contentHash":"a1b2","ownerRevision":1,"surfaceGeneration":1})";
    const auto receipt = [&](const std::string &rest) { return parseJsonText("{" + scope + R"(,"inputSequence":7,)" + rest + "}"); };
    const auto geometry = [](const char *g) {
        return std::string(R"("state":"READY","reason":null,"geometry":{)") + g + "}";
    };
    // At the right edge, x 59 with width 5 reaches 64 and is accepted, while x 60 reaches 65 and
    // is not. A whole number written as 3.0 passes and 3.5 does not. An elevation of 12.5 fails as
    // geometry and not as an integer.
    const struct {
        // State, reason and geometry depend on each other: a rejection needs a reason, a ready
        // receipt must have none, and a stale one may not carry geometry. The geometry key must be
        // written even when it is null.
        std::string text;
        const char *error; // none: parses
    } rows[] = {
        {geometry(R"("x":59,"z":0,"width":5,"depth":4,"elevation":12)"), nullptr},
        {geometry(R"("x":60,"z":0,"width":5,"depth":4,"elevation":1)"), "Invalid preview geometry."},
        {geometry(R"("x":3.0,"z":0,"width":5,"depth":4,"elevation":1)"), nullptr},
        {geometry(R"("x":3.5,"z":0,"width":5,"depth":4,"elevation":1)"), "Invalid preview integer."},
        {geometry(R"("x":3,"z":0,"width":5,"depth":4,"elevation":12.5)"), "Invalid preview geometry."},
        {geometry(R"("x":3,"z":0,"width":5,"depth":4)"), "Invalid exact preview fields."},
        {R"("state":"REJECTED","reason":null,"geometry":null)", "Invalid preview failure."},
        {R"("state":"REJECTED","reason":"INVALID_GEOMETRY","geometry":null)", nullptr},
        {R"("state":"READY","reason":"UNAVAILABLE","geometry":{"x":1,"z":1,"width":1,"depth":1,"elevation":0})", "Invalid preview failure."},
        {R"("state":"STALE","reason":null,"geometry":{"x":1,"z":1,"width":1,"depth":1,"elevation":0})", "Unexpected preview geometry."},
        {R"("state":"CANCELLED","reason":null)", "Invalid exact preview fields."},
        {R"("state":"DONE","reason":null,"geometry":null)", "Invalid preview state."},
    };
    for (const auto &row : rows) {
        const Json value = receipt(row.text);
        if (row.error) {
            try {
                (void)SceneWorldBusinessPreviewReceipt::parse(value, fence(), 7);
                // Reached only when the parser accepted a row that should fail.
                ADD_FAILURE() << "parsed: " << row.text;
            } catch (const FormatError &error) {
                // The exact text is compared, so a row that fails for some other reason than its
                // own is noticed.
                EXPECT_STREQ(error.what(), row.error) << row.text;
            }
        } else {
            EXPECT_NO_THROW((void)SceneWorldBusinessPreviewReceipt::parse(value, fence(), 7)) << row.text;
        }
    }
    SceneWorldEditExportFence otherGeneration = fence();
    // The receipt is well formed, but its scope has generation 1 and the fence now asks for 2.
    otherGeneration.surfaceGeneration = 2;
    EXPECT_THROW((void)SceneWorldBusinessPreviewReceipt::parse(receipt(R"("state":"CANCELLED","reason":null,"geometry":null)"),
                                                               otherGeneration, 7),
                 FormatError);

    // One request is spoiled in one place at a time and repaired before the next check: sequence
    // 0, then a kind of 65 characters, then an empty object id.
    SceneWorldBusinessPreviewRequest request{fence(), 0, QStringLiteral("HOUSE"), std::nullopt, {}};
    EXPECT_THROW((void)request.toJson(), FormatError) << "input sequence 0";
    request.inputSequence = 1;
    request.objectKind = QString(65, u'K');
    EXPECT_THROW((void)request.toJson(), FormatError);
    request.objectKind = QStringLiteral("HOUSE");
    // An optional that holds an empty id is not the same as no id. Having none is valid and means
    // a new object.
    request.objectId = QString();
    EXPECT_THROW((void)request.toJson(), FormatError);
    // For its geometry, the screening skin of a voice room is looked up under the basic skin's
    // key.
    EXPECT_EQ(sceneWorldPreviewGeometrySkinKey(QStringLiteral("VOICE_ROOM"), QStringLiteral("voice-room-screening")),
              QStringLiteral("voice-room-basic"));
}

Json previewReply(const Json &command, const char *state)
{
    // Builds a reply that keeps the receipt rules for the given state: REJECTED gets a reason,
    // READY gets geometry, and whatever does not apply is written as null. Scope and sequence are
    // copied from the command, so it answers exactly that one.
    Json reply = Json::object();
    reply["scope"] = command["payload"]["scope"];
    reply["inputSequence"] = command["payload"]["inputSequence"];
    reply["state"] = state;
    reply["reason"] = std::string(state) == "REJECTED" ? Json("INVALID_GEOMETRY") : Json(nullptr);
    reply["geometry"] = std::string(state) == "READY" ? parseJsonText(R"({"x":46,"z":18,"width":4,"depth":4,"elevation":1})")
                                                      : Json(nullptr);
    return reply;
}

TEST_F(SceneWorldAuthoring, OnlyTheLatestPreviewCountsAndACommitWritesOnlyOnAReadyCurrentOne)
{
    // The coordinator asks for this through a function each time, so changing the variable at the
    // end affects the same coordinator.
    bool active = true;
    // Fence, session and activity are handed over as functions and not as values, which lets the
    // coordinator see their current state.
    auto previews = SceneWorldConstructionPreviewCoordinator::create([] { return std::optional(fence()); },
                                                                     [this] { return session; }, [&] { return active; });
    // The coordinator supplies the fence and the sequence number, and the builder only describes
    // the object. It has no object id, so the command goes out in the mode "new".
    const auto house = [](const SceneWorldEditExportFence &f, std::int64_t n) {
        SceneWorldObjectTransform t;
        t.centerX = 48;
        t.centerZ = 20;
        t.rotationDegrees = 180;
        t.skinKey = QStringLiteral("building/HOUSE");
        return std::optional(SceneWorldBusinessPreviewRequest{f, n, QStringLiteral("HOUSE"), std::nullopt, t});
    };
    const auto first = start(previews->preview(house));
    // Copied, because the second preview is about to become the page's last one.
    const Json firstCommand = *page.last("preview");
    EXPECT_EQ(firstCommand["payload"]["preview"]["mode"], "new");
    // Scale and draw layer were not set by the builder, so this also pins their defaults: 1.0 on
    // each axis and 0.
    EXPECT_EQ(dumpJson(firstCommand["payload"]["preview"]["transform"]),
              R"({"center":{"x":48.0,"z":20.0},"rotationDegrees":180.0,"scale":{"x":1.0,"y":1.0,"z":1.0},"skinKey":"building/HOUSE","drawLayer":0})");
    const auto second = start(previews->preview(house));
    page.reply(firstCommand, previewReply(firstCommand, "READY"));
    answer("preview", previewReply(*page.last("preview"), "READY"));
    EXPECT_EQ(first.result()->state, PreviewState::stale) << "overtaken, though the page said ready";
    EXPECT_EQ(second.result()->state, PreviewState::ready);
    // The coordinator counts the previews itself, starting at 1.
    EXPECT_EQ(second.result()->inputSequence, 2);

    // A reply that breaks the receipt rules: rejected while still current.
    const auto broken = start(previews->preview(house));
    Json wrong = previewReply(*page.last("preview"), "READY");
    // The session's surface generation is 1. The faulty receipt ends as a rejected result and not
    // as an exception.
    wrong["scope"]["surfaceGeneration"] = 2;
    answer("preview", wrong);
    EXPECT_EQ(broken.result()->state, PreviewState::rejected);

    // A commit writes on its ready preview, previews meanwhile get none, and it ends in a cancel.
    std::vector<std::int64_t> written;
    // A commit runs in order: it asks for an exact preview, calls the writer only with a ready
    // receipt, then sends a cancel for the preview. Its result is true here because the writer
    // returned true.
    const auto committing = start(previews->commit(house, [&](SceneWorldBusinessPreviewReceipt r) -> QCoro::Task<bool> {
        written.push_back(r.inputSequence);
        co_return true;
    }));
    const auto during = start(previews->preview(house));
    ASSERT_TRUE(during.isReady());
    EXPECT_FALSE(during.result()) << "no preview while a commit runs";
    // The empty writer is never called, because a commit that comes while another runs is turned
    // down at once.
    const auto second_commit = start(previews->commit(house, {}));
    ASSERT_TRUE(second_commit.isReady());
    EXPECT_FALSE(second_commit.result());
    // The preview refused above sent nothing, so the page's last preview is still the commit's
    // own.
    answer("preview", previewReply(*page.last("preview"), "READY"));
    ASSERT_EQ(written.size(), 1u);
    const Json &cancel = *page.last("cancelPreview");
    // The cancel has a higher number than the preview that was written, which places it after that
    // preview in the same count.
    EXPECT_GT(cancel["payload"]["inputSequence"].get<std::int64_t>(), written.front());
    answer("cancelPreview", previewReply(cancel, "CANCELLED"));
    ASSERT_TRUE(committing.isReady());
    EXPECT_TRUE(committing.result());

    // A rejected preview is never written.
    written.clear();
    const auto refused = start(previews->commit(house, [&](SceneWorldBusinessPreviewReceipt r) -> QCoro::Task<bool> {
        written.push_back(r.inputSequence);
        co_return true;
    }));
    answer("preview", previewReply(*page.last("preview"), "REJECTED"));
    answer("cancelPreview", previewReply(*page.last("cancelPreview"), "CANCELLED"));
    EXPECT_FALSE(refused.result());
    EXPECT_TRUE(written.empty());

    // Fence and session are still valid, so only the activity function can stop this preview. It
    // ends at once with no receipt.
    active = false;
    EXPECT_FALSE(start(previews->preview(house)).result()) << "no preview while construction input is inactive";
}

} // namespace

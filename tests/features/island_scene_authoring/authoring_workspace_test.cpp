// The authoring workspace in virtual time: the input draft on the device (its store, limits and
// age), saving while typing, restoring, checkpoints, generating from the input, the prompt handed
// over from island creation, and what a previewed job may put back into the input.

#include "features/island_scene/authoring/controllers/authoring_workspace.h"

#include "fake_authoring_service.h"
#include "features/island_scene/authoring/controllers/authoring_continuity_controller.h"
#include "features/island_scene/authoring/data/preferences_authoring_input_draft_store.h"
#include "features/island_scene/authoring/data/stored_authoring_journal.h"
#include "features/island_scene/authoring/domain/pending_island_scene_authoring_prompts.h"
#include "shared/json/json_parse.h"
#include "support/fakes/fake_preferences_store.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using authoring_test::FakeAuthoringService;
using authoring_test::FakeJob;
using authoring_test::RecordingPort;

namespace {

const QString actor = QStringLiteral("usr_demo_0001");
const QString island = QStringLiteral("isl_tinglan_0001");
const QString otherIsland = QStringLiteral("isl_other_0002");
// Taken from the store class, so that seeding, peeking and erasing in the tests reach the same
// entry the real store uses.
const QString draftKey = QString::fromLatin1(PreferencesAuthoringInputDraftStore::key);

AuthoringInstant instant(qint64 ms)
{
    return AuthoringInstant(std::chrono::milliseconds(ms));
}

// The scheduler, preferences, service and port last for the whole test, while build() replaces the
// controller, store and workspace. Calling build() again therefore acts like a restart of the
// client on the same device, with whatever the preferences hold still in place.
class AuthoringWorkspaceTest : public ::testing::Test {
public:
    void SetUp() override { build(); }

    // Without a store the workspace gets a null pointer, which is the case of a device that cannot
    // keep drafts. The controller takes the service as it is at this moment, so a test that swaps
    // the service has to build again.
    void build(bool withStore = true)
    {
        // The journal's clock is the scheduler's wall time, so the ages it sees move only when a
        // test advances the scheduler.
        auto journal = std::make_shared<StoredAuthoringJournal>(
            PreferencesAuthoringJournalStore(preferences),
            [this] { return IsoInstant(std::chrono::milliseconds(scheduler->wallNowMs())); });
        AuthoringContinuityController::Dependencies dependencies;
        dependencies.journal = journal;
        dependencies.repository = service;
        dependencies.scheduler = scheduler;
        // Answers 4, the same number enterAndOpen() passes last to attachRuntime().
        dependencies.sceneRefresher = [](QString) -> QCoro::Task<std::int64_t> { co_return 4; };
        controller = std::make_shared<AuthoringContinuityController>(std::move(dependencies));
        store = withStore ? std::make_shared<PreferencesAuthoringInputDraftStore>(
                                preferences, [this] { return instant(scheduler->wallNowMs()); })
                          : nullptr;
        workspace = std::make_shared<AuthoringWorkspace>(controller, store, scheduler);
    }

    // The island entered and the panel open over an attached runtime.
    void enterAndOpen(const QString &onIsland = island)
    {
        workspace->setIdentity(actor, onIsland);
        controller->attachRuntime(port, 7, 4);
        workspace->open();
        (void)controller->recover();
        // recover() was started without being awaited; advancing virtual time lets its delayed
        // steps, and the reading of a stored draft, finish before the test looks at the workspace.
        run(100ms);
    }

    void run(async::Millis ms) { scheduler->advance(ms); }

    // The stored draft's JSON, or none.
    std::optional<Json> storedDraft() const
    {
        const std::optional<Json> stored = preferences->peek(draftKey);
        if (!stored) {
            return std::nullopt;
        }
        // The entry is a JSON string whose content is itself JSON text, so it is parsed a second
        // time here. seedDraft() wraps its object in the same way.
        return parseJson(stored->get<std::string>());
    }

    // Writes into the preferences past the draft store, so a test can choose the owner, the island
    // and the time of saving freely. A scope makes the draft LOCAL; without one it is WHOLE_ISLAND
    // and has no scope key, since a whole-island draft with a scope would not decode.
    void seedDraft(const QString &ofActor, const QString &ofIsland, const QString &prompt, qint64 savedAtMs,
                   const char *scope = nullptr)
    {
        Json draft = {{"schemaVersion", 1}, {"actorId", ofActor.toStdString()}, {"islandId", ofIsland.toStdString()},
                      {"prompt", prompt.toStdString()}, {"mode", scope ? "LOCAL" : "WHOLE_ISLAND"},
                      {"savedAt", formatAuthoringTime(instant(savedAtMs)).toStdString()}};
        if (scope) {
            draft["scope"] = parseJson(scope);
        }
        preferences->seed(draftKey, Json(dumpJson(draft)));
    }

    // Declared first because members are initialised in this order and the fakes below take the
    // scheduler in their initialisers.
    std::shared_ptr<async::VirtualScheduler> scheduler = std::make_shared<async::VirtualScheduler>();
    std::shared_ptr<FakePreferencesStore> preferences = std::make_shared<FakePreferencesStore>(*scheduler);
    std::shared_ptr<FakeAuthoringService> service = std::make_shared<FakeAuthoringService>(scheduler);
    std::shared_ptr<RecordingPort> port = std::make_shared<RecordingPort>(scheduler);
    std::shared_ptr<AuthoringContinuityController> controller;
    std::shared_ptr<PreferencesAuthoringInputDraftStore> store;
    std::shared_ptr<AuthoringWorkspace> workspace;
};

TEST_F(AuthoringWorkspaceTest, ADraftIsRestoredOnlyForItsUserAndIslandWithinItsAge)
{
    struct Row {
        const char *name;
        // Subtracted from the present to get the time of saving, so a negative age is a draft
        // dated in the future.
        qint64 ageMs;
        QString island;
        bool restored;
    };
    // Seven days are 604,800,000 ms and still restored; one second more is not. A date slightly
    // ahead is tolerated, as a device clock may have been set back: 4 minutes pass and 6 do not.
    const std::vector<Row> rows = {
        {"saved a minute ago", 60'000, island, true},
        {"saved 7 days ago", 7LL * 86400'000, island, true},
        {"saved 7 days and 1 s ago", 7LL * 86400'000 + 1000, island, false},
        {"dated 4 minutes ahead", -4 * 60'000, island, true},
        {"dated 6 minutes ahead", -6 * 60'000, island, false},
        {"of another island", 60'000, otherIsland, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // Each row needs a workspace that has not read anything yet, and the draft has to be
        // stored before the island is entered, because that is when it is looked for.
        build();
        seedDraft(actor, row.island, QStringLiteral("松林小径"), scheduler->wallNowMs() - row.ageMs);
        enterAndOpen();
        EXPECT_EQ(workspace->prompt(), row.restored ? QStringLiteral("松林小径") : QString());
        EXPECT_EQ(workspace->inputRestored(), row.restored);
        // A restored draft counts as unsaved input: it was typed once but no job has been made
        // from it.
        EXPECT_EQ(workspace->hasUnsavedInput(), row.restored);
        EXPECT_TRUE(storedDraft()) << "reading never removes a draft";
        workspace->close(false);
        // The preferences outlive build(), so the draft has to be removed or it would still be
        // there for the next row.
        preferences->erase(draftKey);
    }
}

TEST_F(AuthoringWorkspaceTest, StoredDraftsThatBreakARuleReadAsNone)
{
    // The same instant serves as the time of saving and as the clock for decoding, so the age is
    // zero and cannot be the reason for a refusal.
    const qint64 now = scheduler->wallNowMs();
    const std::string saved = formatAuthoringTime(instant(now)).toStdString();
    // Each row breaks one rule and keeps the rest valid. In the last one the raw string leaves \f
    // to the JSON parser, so the text is well formed and it is the decoded form feed in the prompt
    // that is refused.
    const std::vector<std::pair<const char *, std::string>> rows = {
        {"not JSON", "{\"schemaVersion\": 1,"},
        {"another version", R"({"schemaVersion": 2, "actorId": "usr_demo_0001", "islandId": "isl_tinglan_0001",
            "prompt": "灯塔", "mode": "WHOLE_ISLAND", "savedAt": ")" + saved + "\"}"},
        {"a whole-island idea with a scope", R"({"schemaVersion": 1, "actorId": "usr_demo_0001",
            "islandId": "isl_tinglan_0001", "prompt": "灯塔", "mode": "WHOLE_ISLAND", "savedAt": ")" + saved +
             R"(", "scope": {"type": "REGION", "regionId": "region_harbor"}})"},
        {"a null scope", R"({"schemaVersion": 1, "actorId": "usr_demo_0001", "islandId": "isl_tinglan_0001",
            "prompt": "灯塔", "mode": "LOCAL", "savedAt": ")" + saved + R"(", "scope": null})"},
        {"a form feed in the prompt", R"({"schemaVersion": 1, "actorId": "usr_demo_0001",
            "islandId": "isl_tinglan_0001", "prompt": "灯\f塔", "mode": "WHOLE_ISLAND", "savedAt": ")" + saved + "\"}"},
    };
    for (const auto &[name, text] : rows) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(AuthoringInputDraft::decode(QString::fromStdString(text), instant(now)));
    }
    const std::string local = R"({"schemaVersion": 1, "actorId": "usr_demo_0001", "islandId": "isl_tinglan_0001",
        "prompt": "灯塔\t码头", "mode": "LOCAL", "savedAt": ")" + saved + R"("})";
    // Here the scope key is missing, while the row above with an explicit null is refused. The tab
    // in the prompt is also allowed.
    const auto waiting = AuthoringInputDraft::decode(QString::fromStdString(local), instant(now));
    ASSERT_TRUE(waiting) << "a local idea may still wait for its scope";
    EXPECT_FALSE(waiting->scope);
}

TEST_F(AuthoringWorkspaceTest, AStoredDraftOfMoreThan8192BytesReadsAsNone)
{
    // A prompt of 1000 code units takes at most 3000 bytes, so only a stored text padded beyond
    // what the client writes reaches the cap.
    AuthoringInputDraft draft;
    draft.actorId = actor;
    draft.islandId = island;
    // U+6D77 takes one UTF-16 unit but three bytes in UTF-8, so this is the longest allowed prompt
    // at 3000 bytes; the bound of 3200 below leaves 200 for the other fields.
    draft.prompt = QString(1000, QChar(0x6D77));
    draft.savedAt = instant(scheduler->wallNowMs());
    const QString encoded = draft.encode();
    EXPECT_LE(encoded.toUtf8().size(), 3200);
    // Blanks after a JSON value do not change it and take one byte each, so the two texts differ
    // only in their size: 8192 bytes are read and 8193 are not.
    const auto padded = [&](qsizetype bytes) {
        return encoded + QString(bytes - encoded.toUtf8().size(), u' ');
    };
    EXPECT_TRUE(AuthoringInputDraft::decode(padded(8192), draft.savedAt));
    EXPECT_FALSE(AuthoringInputDraft::decode(padded(8193), draft.savedAt));
}

TEST_F(AuthoringWorkspaceTest, TypingDuringAWriteEndsInOneMoreWriteOfTheLastInput)
{
    enterAndOpen();
    // Set after entering, so that only the writes caused by typing are slow.
    preferences->setDelays({.write = 200ms});
    workspace->setPrompt(QStringLiteral("第1稿"));
    // Enough for the first write to start, but far less than the 200 ms it needs to end.
    run(10ms);
    // Ten more inputs arrive while that write is running and no virtual time passes between them.
    // They must not queue up as ten writes.
    for (int i = 2; i <= 11; ++i) {
        workspace->setPrompt(QStringLiteral("第%1稿").arg(i));
    }
    // Covers both writes one after the other, 2 x 200 ms, with time to spare.
    run(1s);
    EXPECT_EQ(preferences->count(fakes::StoreOp::Write, draftKey), 2) << "the running write, then the last input";
    ASSERT_TRUE(storedDraft());
    EXPECT_EQ((*storedDraft())["prompt"].get<std::string>(), "第11稿");
}

TEST_F(AuthoringWorkspaceTest, CheckpointsConfirmWhatTheDeviceHolds)
{
    enterAndOpen();
    workspace->setPrompt(QStringLiteral("码头上挂灯笼"));
    run(10ms);
    bool answer = false;
    const auto checkpoint = [&] {
        // The workspace and the result are parameters, not captures: a coroutine copies its
        // parameters into its own frame, whereas the captures of this temporary lambda would be
        // gone once the call expression ends. The outer lambda reads the workspace member at each
        // call, so it also works on the one made by build(false) further down.
        [](std::shared_ptr<AuthoringWorkspace> w, bool &out) -> QCoro::Task<void> {
            out = co_await w->checkpointInputDraft();
        }(workspace, answer);
        run(3s);
        return answer;
    };
    EXPECT_TRUE(checkpoint()) << "the typed idea is on the device";

    // A checkpoint is not only about writing: for an empty prompt it confirms the removal of the
    // earlier draft.
    workspace->setPrompt(QString());
    EXPECT_TRUE(checkpoint()) << "an emptied prompt: nothing is left stored";
    EXPECT_FALSE(storedDraft());

    // One unit over the 1000 a durable prompt may have, so it is not stored in any form, not even
    // cut short.
    workspace->setPrompt(QString(1001, u'x'));
    EXPECT_FALSE(checkpoint()) << "a prompt too long to keep";
    EXPECT_TRUE(workspace->draftUnavailable());
    EXPECT_FALSE(storedDraft()) << "what was stored before is removed, not left stale";

    // No checkpoint is asked for here; the ordinary save while typing is enough to reset the flag.
    workspace->setPrompt(QStringLiteral("短一点的描述"));
    run(10ms);
    EXPECT_FALSE(workspace->draftUnavailable()) << "the next good write clears it";

    // Without a store the answer depends on the input alone: true while there is nothing to lose,
    // false as soon as something is typed.
    build(false);
    enterAndOpen();
    EXPECT_TRUE(checkpoint()) << "without a store and without edits";
    workspace->setPrompt(QStringLiteral("无处保存"));
    EXPECT_FALSE(checkpoint()) << "without a store, unsaved input cannot be kept";
}

TEST_F(AuthoringWorkspaceTest, DiscardingAUsersDraftRemovesItWhateverItsIslandAndAge)
{
    // Too old and on another island, so this draft would not be restored on the first island, yet
    // its owner matches and that is enough to discard it. No identity is set in this test, so
    // discarding does not depend on an island being entered.
    seedDraft(actor, otherIsland, QStringLiteral("旧的想法"), scheduler->wallNowMs() - 30LL * 86400'000);
    workspace->discardActorInputDraft(actor);
    // The discard works asynchronously; the entry is gone only after the scheduler has moved on.
    run(10ms);
    EXPECT_FALSE(storedDraft());

    seedDraft(QStringLiteral("usr_other_0009"), island, QStringLiteral("别人的想法"), scheduler->wallNowMs());
    workspace->discardActorInputDraft(actor);
    run(10ms);
    EXPECT_TRUE(storedDraft()) << "another user's draft stays";
}

TEST_F(AuthoringWorkspaceTest, TheInputFollowsTheIslandOpeningAndClosing)
{
    enterAndOpen();
    workspace->setPrompt(QStringLiteral("夜市"));
    run(10ms);
    // Taken before the repeated call, to show that setting the same user and island does not start
    // the input anew.
    const quint64 generation = workspace->inputGeneration();
    workspace->setIdentity(actor, island);
    EXPECT_EQ(workspace->inputGeneration(), generation) << "the same island again changes nothing";

    // The argument decides what happens to the draft: false keeps it, true, at the end of this
    // test, removes it from the device.
    workspace->close(false);
    EXPECT_FALSE(workspace->isOpen());
    EXPECT_EQ(workspace->prompt(), QStringLiteral("夜市")) << "kept in memory";
    EXPECT_TRUE(storedDraft()) << "and on the device";
    workspace->open();
    EXPECT_EQ(workspace->prompt(), QStringLiteral("夜市"));

    // Changing the island closes the panel, empties the input and moves the controller along, but
    // the stored draft stays under the first island.
    workspace->setIdentity(actor, otherIsland);
    EXPECT_FALSE(workspace->isOpen());
    EXPECT_TRUE(workspace->prompt().isEmpty());
    EXPECT_EQ(controller->islandId(), otherIsland);
    EXPECT_TRUE(storedDraft()) << "restored at the next visit of the first island";

    workspace->setIdentity(actor, island);
    workspace->open();
    // The text was dropped from memory when the island changed, so it now has to come back from
    // the device, which takes a turn of the scheduler.
    run(10ms);
    EXPECT_EQ(workspace->prompt(), QStringLiteral("夜市"));
    workspace->close(true);
    run(10ms);
    EXPECT_FALSE(storedDraft()) << "discarded";
}

TEST_F(AuthoringWorkspaceTest, GeneratingRemovesTheDraftOnlyOnceTheJobIsSubmitted)
{
    // Stored before entering, so the job is generated from restored input and not from fresh
    // typing.
    seedDraft(actor, island, QStringLiteral("灯塔和小路"), scheduler->wallNowMs());
    enterAndOpen();
    ASSERT_TRUE(workspace->inputRestored());
    (void)workspace->generateExplicit();
    run(100ms);
    // The single creation counted here is the baseline for the second half, where the count must
    // still be 1.
    EXPECT_EQ(service->calls(QStringLiteral("create")).size(), 1u);
    EXPECT_FALSE(workspace->inputRestored());
    EXPECT_FALSE(workspace->hasUnsavedInput());
    EXPECT_FALSE(storedDraft());
    EXPECT_EQ(workspace->prompt(), QStringLiteral("灯塔和小路")) << "the input stays on screen";

    // With availability 60 s old it is read again first: the input stays unsaved and kept.
    service->setStatus(service->jobs().front().jobId, QStringLiteral("FAILED"));
    (void)controller->recover();
    // One second past the 60 s. The first job was set to failed and recovered before this, so a
    // running job is not what holds the next one back.
    run(61s);
    workspace->setPrompt(QStringLiteral("再试一次"));
    run(10ms);
    (void)workspace->generateExplicit();
    // Checked before time moves on: the click alone must not clear the mark, as nothing has been
    // submitted yet.
    EXPECT_TRUE(workspace->hasUnsavedInput());
    run(200ms);
    EXPECT_EQ(service->calls(QStringLiteral("create")).size(), 1u) << "nothing was submitted by this click";
    EXPECT_TRUE(storedDraft());
}

TEST_F(AuthoringWorkspaceTest, APromptFromIslandCreationStartsAJobOnlyWhenAllAllows)
{
    // The slot runs on the same virtual clock. It is a local of the test and not rebuilt, so the
    // prompt left by the first half is the one used in the second.
    auto pending = std::make_shared<PendingIslandSceneAuthoringPrompts>(
        [this] { return std::chrono::system_clock::time_point(std::chrono::milliseconds(scheduler->wallNowMs())); });

    // A job already running: the prompt is filled in, nothing is sent, it keeps waiting.
    service->addJob(FakeJob{.status = QStringLiteral("RUNNING")});
    pending->put(actor, island, QStringLiteral("把岛变成港口小镇"));
    workspace->setIdentity(actor, island);
    controller->attachRuntime(port, 7, 4);
    (void)workspace->recoverAndConsume(pending);
    run(200ms);
    EXPECT_TRUE(workspace->isOpen());
    EXPECT_EQ(workspace->prompt(), QStringLiteral("把岛变成港口小镇"));
    EXPECT_TRUE(service->calls(QStringLiteral("create")).empty());
    EXPECT_TRUE(pending->hasFor(actor, island));

    // Everything allows it: the job is created without a click and the prompt leaves the slot.
    service = std::make_shared<FakeAuthoringService>(scheduler);
    // Needed after the service is replaced, as the old controller still holds the former service
    // with its running job.
    build();
    workspace->setIdentity(actor, island);
    controller->attachRuntime(port, 7, 4);
    (void)workspace->recoverAndConsume(pending);
    run(200ms);
    ASSERT_EQ(service->calls(QStringLiteral("create")).size(), 1u);
    // Read from the request the service received, to show that the text arrives unchanged.
    EXPECT_EQ(service->calls(QStringLiteral("create"))[0].body["prompt"].get<std::string>(), "把岛变成港口小镇");
    EXPECT_FALSE(pending->isHolding());
}

TEST_F(AuthoringWorkspaceTest, APreviewedJobPutsItsPromptBackButNeverOverUnsentTyping)
{
    enterAndOpen();
    // Input put back from a job is not unsaved: it did not come from the user's typing, so a later
    // restore may replace it.
    workspace->restoreInput(QStringLiteral("服务端保存的构想"), AuthoringMode::local,
                            AuthoringScope(AuthoringRegionScope(QStringLiteral("region_harbor"))));
    EXPECT_EQ(workspace->prompt(), QStringLiteral("服务端保存的构想"));
    EXPECT_EQ(workspace->mode(), AuthoringMode::local);
    EXPECT_FALSE(workspace->hasUnsavedInput());

    workspace->setPrompt(QStringLiteral("我正在写的新想法"));
    // Lets the typed text reach the device first, so the check at the end would notice if the
    // refused restore had touched the draft.
    run(10ms);
    // The text typed since then is unsaved, so this call leaves both the prompt and its stored
    // draft alone.
    workspace->restoreInput(QStringLiteral("另一个方案"), AuthoringMode::wholeIsland, std::nullopt);
    EXPECT_EQ(workspace->prompt(), QStringLiteral("我正在写的新想法"));
    ASSERT_TRUE(storedDraft()) << "its device draft is kept";
    EXPECT_EQ((*storedDraft())["prompt"].get<std::string>(), "我正在写的新想法");
}

TEST(PendingIslandSceneAuthoringPrompts, OnePromptWaitsForItsUserAndIslandFor24Hours)
{
    // The clock is captured by reference, so moving this variable ages the prompt without any
    // waiting.
    std::chrono::system_clock::time_point now{std::chrono::hours(1000)};
    PendingIslandSceneAuthoringPrompts pending([&now] { return now; });
    pending.put(QStringLiteral("u1"), QStringLiteral("i1"), QStringLiteral("港口"));
    // A put that cannot be kept still empties the slot, so an older prompt cannot be taken for the
    // newer one.
    pending.put(QStringLiteral("u1"), QString(), QStringLiteral("港口"));
    EXPECT_FALSE(pending.isHolding()) << "an empty island id leaves nothing, not even the earlier prompt";

    // Filled again because the refused put emptied it. From here the two mismatches differ: asking
    // for another island finds nothing and keeps the prompt, asking as another user clears it.
    pending.put(QStringLiteral("u1"), QStringLiteral("i1"), QStringLiteral("港口"));
    EXPECT_FALSE(pending.hasFor(QStringLiteral("u1"), QStringLiteral("i2")));
    EXPECT_EQ(pending.peek(QStringLiteral("u1"), QStringLiteral("i1")), QStringLiteral("港口")) << "another island leaves it";
    EXPECT_FALSE(pending.hasFor(QStringLiteral("u2"), QStringLiteral("i1")));
    EXPECT_FALSE(pending.isHolding()) << "another user's look empties it";

    pending.put(QStringLiteral("u1"), QStringLiteral("i1"), QStringLiteral("港口"));
    // Exactly 24 hours are already too long, so the limit itself is excluded; the expired prompt
    // is not handed out and the slot is empty afterwards.
    now += std::chrono::hours(24);
    EXPECT_FALSE(pending.take(QStringLiteral("u1"), QStringLiteral("i1")));
    EXPECT_FALSE(pending.isHolding());

    // The length rule of the durable prompt applies here as well: 1001 units are one too many.
    pending.put(QStringLiteral("u1"), QStringLiteral("i1"), QString(1001, u'x'));
    EXPECT_FALSE(pending.isHolding()) << "a prompt that is not durable is not kept";
}

} // namespace

// What the authoring panel says, from a controller driven in virtual time over the fake service:
// the status lines and their buttons, the quota summary, the job cards, the preview bar and its
// save rule, the idea form and the picture advice.

#include "features/island_scene/authoring/views/authoring_panel_view.h"

#include "fake_authoring_service.h"
#include "features/island_scene/authoring/controllers/authoring_continuity_controller.h"
#include "features/island_scene/authoring/controllers/authoring_workspace.h"
#include "features/island_scene/authoring/data/stored_authoring_journal.h"
#include "features/island_scene/authoring/domain/authoring_job_decoders.h"
#include "features/island_scene/authoring/views/authoring_status_view.h"
#include "support/fakes/fake_preferences_store.h"
#include "support/json_text.h"

#include <gtest/gtest.h>

#include <QTimeZone>

using namespace std::chrono_literals;
using authoring_test::FakeAuthoringService;
using authoring_test::FakeJob;
using authoring_test::RecordingPort;

namespace {

// Checks the texts and button states that the view functions derive from the authoring controller
// and workspace. The fixture wires a real controller to a fake service, fake preferences and a
// virtual clock, so nothing started in a test moves on until run() advances the time. A test
// brings the controller into a state through calls such as createExplicit, recover or
// applyExplicit, lets some time pass, and then reads the view as plain values. Delays and held
// service calls make the states in between visible.
const QString actor = QStringLiteral("usr_demo_0001");
const QString island = QStringLiteral("isl_tinglan_0001");

// Flattens the blocks into one list for comparison. A block with buttons contributes its button
// labels in brackets and not its text, and a disabled button gets " off" inside the brackets. A
// text on a block with buttons therefore goes unnoticed in these comparisons.
QStringList texts(const QList<AuthoringStatusBlock> &blocks)
{
    QStringList out;
    for (const AuthoringStatusBlock &block : blocks) {
        if (block.buttons.isEmpty()) {
            out.append(block.text);
        }
        for (const AuthoringStatusButton &button : block.buttons) {
            out.append(QStringLiteral("[") + button.text + (button.enabled ? QString() : QStringLiteral(" off")) +
                       QStringLiteral("]"));
        }
    }
    return out;
}

// Owns the fakes and the controller under test. SetUp builds a new controller and workspace but
// keeps the clock, preferences, service and port, so calling it again in a test acts like a
// restart with the stored journal still there.
class AuthoringPanelViewTest : public ::testing::Test {
public:
    void SetUp() override
    {
        AuthoringContinuityController::Dependencies dependencies;
        // The journal lives in the fake preferences and takes its time from the virtual clock. An
        // entry written by one controller can so be read by the next one, with times that agree
        // with the scheduler.
        dependencies.journal = std::make_shared<StoredAuthoringJournal>(
            PreferencesAuthoringJournalStore(preferences),
            [this] { return IsoInstant(std::chrono::milliseconds(scheduler->wallNowMs())); });
        dependencies.repository = service;
        dependencies.scheduler = scheduler;
        // The refresh takes 200 ms of virtual time. This opens a gap in which a save is already
        // confirmed while the picture is still old, and one test looks into that gap.
        dependencies.sceneRefresher = [this](QString) -> QCoro::Task<std::int64_t> {
            co_await scheduler->sleep(200ms);
            co_return service->sceneVersion;
        };
        controller = std::make_shared<AuthoringContinuityController>(std::move(dependencies));
        workspace = std::make_shared<AuthoringWorkspace>(controller, nullptr, scheduler);
        workspace->setIdentity(actor, island);
        // The island is shown at plan revision 7 and scene version 4. The jobs added by hand in
        // the card test expect the same pair.
        controller->attachRuntime(port, 7, 4);
        workspace->open();
        (void)controller->recover();
        // The recovery started above runs on the virtual clock, and its result reaches the
        // controller during these 100 ms.
        run(100ms);
    }

    // What still waits on the virtual clock (a poll, a refresh) ends, so nothing it holds outlives
    // the test.
    void TearDown() override
    {
        controller->dispose();
        run(60s);
    }
    void run(async::Millis ms) { scheduler->advance(ms); }

    // Takes a job through the real path: create it, change its status in the service, then recover
    // so that the controller learns of the change. Without the second recovery the controller
    // would still hold the job as it was created.
    QString readyJob(const char *status = "READY")
    {
        (void)controller->createExplicit(AuthoringMode::wholeIsland, QStringLiteral("灯塔"), std::nullopt);
        run(100ms);
        // The id is known once the create has been answered, hence the run before it.
        // Dereferencing the optional earlier would be undefined behaviour.
        const QString jobId = *controller->createState().jobId;
        service->setStatus(jobId, QString::fromLatin1(status));
        (void)controller->recover();
        run(100ms);
        return jobId;
    }

    // Describes a panel that is previewing the given job. The permission to save a draft keeps its
    // default, and the draft check sets it separately.
    AuthoringPanelFacts previewing(const QString &jobId)
    {
        AuthoringPanelFacts facts;
        facts.previewJobId = jobId;
        facts.previewing = true;
        return facts;
    }

    // The scheduler has to stay the first member: members are initialised in the order of
    // declaration, and the three fakes below take it in their initialisers.
    std::shared_ptr<async::VirtualScheduler> scheduler = std::make_shared<async::VirtualScheduler>();
    std::shared_ptr<FakePreferencesStore> preferences = std::make_shared<FakePreferencesStore>(*scheduler);
    std::shared_ptr<FakeAuthoringService> service = std::make_shared<FakeAuthoringService>(scheduler);
    std::shared_ptr<RecordingPort> port = std::make_shared<RecordingPort>(scheduler);
    // Filled by SetUp and replaced when it runs again. A test must not keep the old controller in
    // a reference across such a call.
    std::shared_ptr<AuthoringContinuityController> controller;
    std::shared_ptr<AuthoringWorkspace> workspace;
};

TEST_F(AuthoringPanelViewTest, TheStatusLinesOfferWhatSettlesEachOutcome)
{
    EXPECT_TRUE(authoringOperationStatus(*controller, std::nullopt, false).isEmpty());

    // A create lost on the way: its request is held, so the same one may be sent again.
    service->failNext(QStringLiteral("create"), authoring_test::offlineFailure());
    (void)controller->createExplicit(AuthoringMode::wholeIsland, QStringLiteral("灯塔"), std::nullopt);
    // The create fails as offline, which does not tell whether the service received it. The panel
    // therefore offers to ask, to resend the same request or to cancel it, and adds the offline
    // line.
    run(100ms);
    EXPECT_EQ(texts(authoringOperationStatus(*controller, std::nullopt, false)),
              (QStringList{QStringLiteral("提交结果尚未确认；不会自动重发。"), QStringLiteral("[查询提交结果]"),
                           QStringLiteral("[重试原请求]"), QStringLiteral("[取消这次请求]"),
                           QStringLiteral("网络已断开，方案已保留。恢复连接后可继续。")}));

    // Restored after a restart there is no request left to send: no retry.
    TearDown();
    // The preferences survive, so the new controller finds the unconfirmed request in the journal.
    // It does not have the request itself any more, and the retry button is gone.
    SetUp();
    // The held lookup keeps the outcome open. If it were answered, the unconfirmed state would be
    // settled before the lines are read.
    service->hold(QStringLiteral("byRequest"));
    (void)controller->recover();
    run(50ms);
    EXPECT_EQ(texts(authoringOperationStatus(*controller, std::nullopt, false)),
              (QStringList{QStringLiteral("提交结果尚未确认；不会自动重发。"), QStringLiteral("[查询提交结果]"),
                           QStringLiteral("[取消这次请求]")}));
    // Lets the held call finish before the fixture is taken down.
    service->release(QStringLiteral("byRequest"));
}

TEST_F(AuthoringPanelViewTest, AConfirmedSaveSaysWhetherThePictureStillNeedsARefresh)
{
    const QString jobId = readyJob();
    (void)controller->applyExplicit(false, jobId, QStringLiteral("tok_0123456789-abcdefghijklmnopqrstu"));
    // After 100 ms the apply has been answered while the 200 ms refresh is still going. The save
    // is reported as done, and the refresh button is shown but disabled.
    run(100ms);
    EXPECT_EQ(texts(authoringOperationStatus(*controller, QStringLiteral("收藏这个版本"), true)),
              (QStringList{QStringLiteral("[收藏这个版本]"), QStringLiteral("已保存到岛屿；画面还需刷新，无需重复保存。"),
                           QStringLiteral("[刷新岛屿画面 off]")}))
        << "the refresh runs";
    // Another 500 ms cover the rest of the refresh, after which the plain confirmation remains.
    run(500ms);
    EXPECT_EQ(texts(authoringOperationStatus(*controller, std::nullopt, false)),
              (QStringList{QStringLiteral("已保存到岛屿。")}));
}

TEST_F(AuthoringPanelViewTest, RevokedAccessShowsBothTheSessionAndThePermissionLines)
{
    // A single 403 answer to the recovery yields two lines, one on the session and one on the
    // permission.
    service->failNext(QStringLiteral("recovery"), authoring_test::serviceFailure(403, "FORBIDDEN"));
    (void)controller->recover();
    run(100ms);
    EXPECT_EQ(texts(authoringOperationStatus(*controller, std::nullopt, false)),
              (QStringList{QStringLiteral("网络或会话暂不可用；方案已保留，恢复后可以继续保存。"),
                           QStringLiteral("岛屿权限已变化，暂时不能保存；已有方案仍保留。")}));
}

TEST_F(AuthoringPanelViewTest, TheQuotaSummaryWritesEachBucket)
{
    // The numbers of each bucket add up to its limit: 7 + 0 + 3 = 10 for the starter and 2 + 1 + 2
    // = 5 for the local one, where one unit is reserved. A null resetsAt stands for a bucket that
    // does not reset.
    const AuthoringAvailability availability = decodeAuthoringAvailability(vantrel::test::parseJsonText(R"({
        "schemaVersion": 1, "serverTime": "2026-01-15T08:00:00.000Z",
        "service": {"state": "READY", "reason": null},
        "permissions": {"wholeIslandAllowed": true, "localAllowed": true},
        "modes": {"wholeIsland": {"allowed": true, "block": null}, "local": {"allowed": true, "block": null}},
        "quotas": {
          "wholeStarter": {"limit": 10, "consumed": 7, "reserved": 0, "remaining": 3, "resetsAt": null,
                           "scope": "ACCOUNT", "periodStart": "2025-01-01T00:00:00.000Z"},
          "wholeMonthly": {"limit": 20, "consumed": 0, "reserved": 0, "remaining": 20,
                           "resetsAt": "2026-02-01T00:00:00.000Z", "scope": "ACCOUNT",
                           "periodStart": "2026-01-01T00:00:00.000Z"},
          "localDaily": {"limit": 5, "consumed": 2, "reserved": 1, "remaining": 2,
                         "resetsAt": "2026-01-16T00:00:00.000Z", "scope": "ISLAND",
                         "periodStart": "2026-01-15T00:00:00.000Z"}},
        "slots": {"running": false, "pendingCandidates": 0, "occupiedSlots": 0, "wholeAccountReserved": false}})"));
    // The short form shows what remains over the limit, not what was used: 7 of 10 consumed reads
    // 3/10.
    EXPECT_EQ(authoringQuotaCollapsed(availability),
              (QStringList{QStringLiteral("整岛入门 3/10"), QStringLiteral("本月 20/20"), QStringLiteral("局部今日 2/5")}));
    const QStringList lines = authoringQuotaExpanded(availability);
    // One line for each of the three buckets and a closing note on how the periods are settled.
    ASSERT_EQ(lines.size(), 4);
    EXPECT_EQ(lines[0], QStringLiteral("整岛入门：总 10，已消耗 7，处理中占用 0，剩余 3；长期有效"));
    // The panel shows the reset in local time, so the expected text is converted the same way and
    // the test does not depend on the machine's time zone. Midnight UTC reads 08:00 on a machine
    // at UTC+8, for instance.
    const QString localReset = QDateTime(QDate(2026, 1, 16), QTime(0, 0), Qt::UTC)
                                   .toLocalTime()
                                   .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
    EXPECT_EQ(lines[2], QStringLiteral("当前岛今日局部：总 5，已消耗 2，处理中占用 1，剩余 2；重置于 ") + localReset);
    EXPECT_EQ(lines[3], QStringLiteral("整岛月度与局部日额度按 UTC 周期结算。"));
}

TEST_F(AuthoringPanelViewTest, JobCardsNameEachStateAndItsActions)
{
    // One state of a job and the card expected for it. The function edits a job that already has
    // its times and revisions.
    struct Row {
        const char *name;
        std::function<void(FakeJob &)> state;
        const char *statusLine;
        bool cancel;
        bool previewEnabled;
        bool discardEnabled;
    };
    const std::vector<Row> rows = {
        {"queued", [](FakeJob &) {}, "构想进行中 · 等待执行", true, false, false},
        {"running", [](FakeJob &job) { job.status = QStringLiteral("RUNNING"); }, "构想进行中 · 渲染预览 · 第 2 轮",
         true, false, false},
        {"ready",
         [](FakeJob &job) {
             job.status = QStringLiteral("READY");
             job.decision = QStringLiteral("PENDING");
             job.finishedAtMs = job.acceptedAtMs + 60'000;
         },
         "方案已生成", false, true, true},
        {"draft",
         [](FakeJob &job) {
             job.status = QStringLiteral("DRAFT");
             job.decision = QStringLiteral("PENDING");
             job.finishedAtMs = job.acceptedAtMs + 60'000;
         },
         "有画面建议 · 可预览后自行保存", false, true, true},
        {"pending but past its expiry",
         [](FakeJob &job) {
             // Status and decision still say ready and pending; the job is merely eight days old.
             // The card has to notice the expiry from the times. The finish is computed after the
             // acceptance was moved back, otherwise it would stay recent.
             job.status = QStringLiteral("READY");
             job.decision = QStringLiteral("PENDING");
             job.acceptedAtMs -= 8LL * 86400'000;
             job.finishedAtMs = job.acceptedAtMs + 60'000;
         },
         "方案已过期", false, false, false},
        {"failed",
         [](FakeJob &job) {
             job.status = QStringLiteral("FAILED");
             job.finishedAtMs = job.acceptedAtMs + 60'000;
         },
         "这次生成未完成；其他方案仍保留", false, false, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // The controller keeps the service it was built with, so a new service takes effect
        // through the SetUp that follows. This way no job from an earlier row shows up in the
        // next.
        service = std::make_shared<FakeAuthoringService>(scheduler);
        SetUp();
        FakeJob job;
        job.expectedSceneVersion = 4;
        job.expectedPlanRevision = 7;
        // Accepted two minutes ago, so a finish 60 s after acceptance lies one minute in the past
        // and the five-minute deadline has not passed yet.
        job.acceptedAtMs = service->nowMs() - 120'000;
        // Runs after the defaults are set, because some states compute their finish from the
        // acceptance time.
        row.state(job);
        const QString jobId = service->addJob(job).jobId;
        (void)controller->recover();
        run(100ms);
        const auto summary = controller->summaryFor(jobId);
        ASSERT_TRUE(summary);
        const AuthoringJobCard card = authoringJobCard(*summary, *controller);
        EXPECT_EQ(card.statusLine, QString::fromUtf8(row.statusLine));
        EXPECT_TRUE(card.header.startsWith(QStringLiteral("整岛构想 · ")));
        EXPECT_EQ(card.cancel, row.cancel);
        EXPECT_EQ(card.previewEnabled, row.previewEnabled);
        EXPECT_EQ(card.discardEnabled, row.discardEnabled);
        // The expiry line appears exactly when the candidate can be previewed, so the row's
        // preview flag serves as the expectation for both.
        EXPECT_EQ(card.expiryLine.has_value(), row.previewEnabled);
        // Quality details belong to drafts and to jobs refused for an invalid candidate. None of
        // the rows sets that reason, but the expression keeps the rule complete.
        EXPECT_EQ(card.qualityDetails, summary->executionStatus == AuthoringExecutionStatus::draft ||
                                           summary->reason == QLatin1String("CANDIDATE_INVALID"));
    }
}

TEST_F(AuthoringPanelViewTest, SavingIsOfferedOnlyForThePreviewedCurrentUnsettledCandidate)
{
    const QString jobId = readyJob();
    // A copy, not a reference: it keeps the state before the save, and the later checks show that
    // the controller's newer knowledge wins over it.
    const AuthoringSummary shown = *controller->summaryFor(jobId);
    EXPECT_TRUE(authoringCanSave(shown, previewing(jobId), *controller));
    EXPECT_EQ(authoringPanelTitle(true, previewing(jobId), *controller), QStringLiteral("预览方案 · 尚未保存"));
    EXPECT_EQ(authoringPanelTitle(false, previewing(jobId), *controller), QStringLiteral("AI 构想"));

    AuthoringPanelFacts other = previewing(QStringLiteral("awj_other"));
    EXPECT_FALSE(authoringCanSave(shown, other, *controller)) << "another job is previewed";
    AuthoringSummary older = shown;
    // The job is the right one, but its revision is one behind what the controller knows, and that
    // alone blocks the save.
    --older.revision;
    EXPECT_FALSE(authoringCanSave(older, previewing(jobId), *controller)) << "the summary shown is older";

    const AuthoringPreviewBar bar = authoringPreviewBar(std::nullopt, previewing(jobId), *controller, false);
    EXPECT_TRUE(bar.actionRow);
    EXPECT_TRUE(bar.showCurrentEnabled);
    EXPECT_FALSE(bar.viewEnabled);
    EXPECT_TRUE(bar.saveEnabled);

    // Holding the apply freezes the moment between the click and the answer, in which a second
    // save must not be offered.
    service->hold(QStringLiteral("apply"));
    (void)controller->applyExplicit(false, jobId, QStringLiteral("tok_0123456789-abcdefghijklmnopqrstu"));
    run(50ms);
    EXPECT_FALSE(authoringCanSave(shown, previewing(jobId), *controller)) << "while the apply is on its way";
    service->release(QStringLiteral("apply"));
    // Long enough for the released apply and the 200 ms refresh behind it.
    run(600ms);
    EXPECT_FALSE(authoringCanSave(shown, previewing(jobId), *controller)) << "saved";
    EXPECT_EQ(authoringPreviewBar(std::nullopt, previewing(jobId), *controller, false).info, QString())
        << "an applied save leaves a plain gap";

    // A draft needs the shell's permission to be saved with its advice.
    controller->attachRuntime(port, service->planRevision, service->sceneVersion); // the applied scene
    // The draft is created after the runtime was attached again with the service's present
    // revisions, so it is based on the saved scene and not on the outdated 7 and 4.
    const QString draft = readyJob("DRAFT");
    const AuthoringSummary draftShown = *controller->summaryFor(draft);
    EXPECT_FALSE(authoringCanSave(draftShown, previewing(draft), *controller));
    // The two checks differ in this one flag, so the permission alone turns the refusal into an
    // offer.
    AuthoringPanelFacts allowed = previewing(draft);
    allowed.canSaveDraft = true;
    EXPECT_TRUE(authoringCanSave(draftShown, allowed, *controller));
}

TEST_F(AuthoringPanelViewTest, TheIdeaFormFollowsTheWorkspace)
{
    const QStringList regions{QStringLiteral("region_harbor"), QStringLiteral("region_pines")};
    AuthoringFormView view = authoringFormView(*workspace, regions);
    EXPECT_TRUE(view.promptError.isEmpty()) << "an empty prompt shows no error";
    // An empty prompt blocks generation without an error text, so the button state cannot be
    // derived from the error line.
    EXPECT_FALSE(view.generateEnabled);

    workspace->setPrompt(QString(1001, u'x'));
    view = authoringFormView(*workspace, regions);
    EXPECT_EQ(view.promptError, QStringLiteral("描述过长或包含不允许的控制字符。"));
    EXPECT_FALSE(view.generateEnabled);

    // The hex escape ends at the Chinese character because that is no hex digit. A letter from a
    // to f or a digit in its place would be read as part of the escape.
    workspace->setPrompt(QStringLiteral("港口\x0B灯塔"));
    EXPECT_FALSE(authoringFormView(*workspace, regions).promptError.isEmpty()) << "a vertical tab";

    workspace->setPrompt(QStringLiteral("港口灯塔"));
    EXPECT_TRUE(authoringFormView(*workspace, regions).generateEnabled);

    // Local mode without a scope is a valid state of the form: the regions are shown with a hint,
    // and generation stays blocked until one is chosen.
    workspace->setMode(AuthoringMode::local, std::nullopt);
    view = authoringFormView(*workspace, regions);
    EXPECT_TRUE(view.regions);
    EXPECT_EQ(view.regionHint, QStringLiteral("请选择局部区域"));
    EXPECT_FALSE(view.generateEnabled);
    EXPECT_EQ(authoringAvailabilityNotice(controller->generationBlock(workspace->mode(), workspace->scope()),
                                          workspace->mode()),
              QStringLiteral("请选择有效的局部区域。"));

    // A radius scope matches none of the listed regions, so the form says that the old range was
    // restored. A region scope from the list below becomes the selection and allows generation.
    workspace->setMode(AuthoringMode::local, AuthoringScope(AuthoringRadiusScope(10, 10, 4)));
    EXPECT_EQ(authoringFormView(*workspace, regions).regionHint, QStringLiteral("已恢复原半径范围；可明确改选区域"));
    workspace->setMode(AuthoringMode::local, AuthoringScope(AuthoringRegionScope(QStringLiteral("region_harbor"))));
    view = authoringFormView(*workspace, regions);
    EXPECT_EQ(view.selectedRegion, QStringLiteral("region_harbor"));
    EXPECT_TRUE(view.generateEnabled);
}

TEST_F(AuthoringPanelViewTest, PictureAdviceReadsGatesAndIssues)
{
    // Goes through the decoder first, so the lines are checked from the JSON text on and not from
    // a view built by hand.
    const auto lines = [](const std::string &text) {
        return authoringQualityLines(decodeAuthoringQualityView(vantrel::test::parseJsonText(text)));
    };
    // ROUTE_CONNECTIVITY has a sentence of its own. CREATIVE_NOVELTY has none and falls back to
    // the general line with the code in brackets, so an untranslated gate is still named.
    EXPECT_EQ(lines(R"({"schemaVersion": 1, "jobId": "j", "state": "REJECTED", "rejectionCode": "HARD_GATE",
                       "hardGateFailures": ["ROUTE_CONNECTIVITY", "CREATIVE_NOVELTY"], "issues": []})"),
              (QStringList{QStringLiteral("场景结构约束未通过，未生成可应用备选；原岛屿没有改变。"),
                           QStringLiteral("数据检查：道路没有完整连通"),
                           QStringLiteral("数据检查：场景约束未通过（CREATIVE_NOVELTY）")}));
    EXPECT_EQ(lines(R"({"schemaVersion": 1, "jobId": "j", "state": "RESULT", "rejectionCode": null,
                       "hardGateFailures": [], "issues": []})"),
              (QStringList{QStringLiteral("没有额外画面建议，保存前请自行查看预览。")}));
    // The image area target is shown as a general word for the picture, and its box does not
    // appear. An UNKNOWN verdict comes with null code, target and box and must still give a line.
    EXPECT_EQ(lines(R"({"schemaVersion": 1, "jobId": "j", "state": "RESULT", "rejectionCode": null,
                       "hardGateFailures": [], "issues": [
                         {"category": "TERRAIN_SHORE_COHERENCE", "verdict": "FAIL", "code": "SHORE_DISCONNECTED",
                          "target": {"kind": "IMAGE_AREA", "ref": "a1"}, "box": [1, 2, 30, 40]},
                         {"category": "INTENT_FIDELITY", "verdict": "UNKNOWN", "code": null, "target": null,
                          "box": null}]})"),
              (QStringList{QStringLiteral("地形与岸线：岸线衔接不自然（画面）"),
                           QStringLiteral("构想符合度：当前画面无法判断")}));
    // The first flag selects the loading text, the second the refresh text for advice that was
    // read before.
    EXPECT_EQ(authoringQualityButtonText(true, false), QStringLiteral("正在读取画面建议…"));
    EXPECT_EQ(authoringQualityButtonText(false, true), QStringLiteral("刷新画面建议"));
}

} // namespace

// Feedback and content reports against the local service, through the dialogs a person uses.

#include "base/async/qt_scheduler.h"
#include "base/async/shared_future.h"
#include "core/config/app_config.h"
#include "core/config/app_config_settings.h"
#include "core/network/vantrel_api_client.h"
#include "features/island_members/fixed_token_storage.h"
#include "features/reports/controllers/report_feedback_controller.h"
#include "features/reports/data/api_reports_repository.h"
#include "features/reports/data/http_reports_remote_data_source.h"
#include "features/reports/presentation/report_dialogs.h"
#include "support/async_wait.h"
#include "support/local_service.h"
#include "support/test_paths.h"

#include <QDir>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace {

using nlohmann::json;
using vantrel::test::awaitResult;
using vantrel::test::LocalService;

// Drives reports from the dialogs or the controller through the repository and the HTTP client to
// a local service, then compares what the service received with what the person entered. One
// controller serves both dialog kinds, so its state carries over from one submission to the next
// unless something resets it. Tests start a submission, wait for its result, and then read the
// controller state, the dialog and the service's request log, in that order of cause and effect.
const QString kIsland = QStringLiteral("isl_tinglan_0001");

class ReportsServiceTest : public vantrel::test::LocalServiceTest {
protected:
    void SetUp() override
    {
        // The base SetUp goes first, because the client's configuration below is built from the
        // port of its service.
        LocalServiceTest::SetUp();
        api = std::make_shared<VantrelApiClient>(
            AppConfig::fromSettings(AppConfigSettings::localService(static_cast<quint16>(service().port()))), scheduler);
        controller = std::make_shared<ReportFeedbackController>(std::make_shared<ApiReportsRepository>(
            std::make_shared<HttpReportsRemoteDataSource>(api),
            std::make_shared<FixedTokenStorage>(QString::fromLatin1(LocalService::sampleToken))));
    }

    // The POSTs to /reports that the service has logged; an empty result proves that a submission
    // was stopped before the network.
    json reports() { return service().requests(QStringLiteral("POST"), QStringLiteral("/reports")); }

    std::shared_ptr<async::Scheduler> scheduler = std::make_shared<async::QtScheduler>();
    std::shared_ptr<VantrelApiClient> api;
    std::shared_ptr<ReportFeedbackController> controller;
};

TEST_F(ReportsServiceTest, ValidationFailuresSendNothing)
{
    struct Case {
        const char *name;
        // Holds the call, not a started task, so each submission begins inside its own turn of the
        // loop and the state read after it belongs to that case.
        std::function<QCoro::Task<bool>()> submit;
        const char *code;
        // Blank feedback and a blank reason share one code, so only the message tells them apart.
        const char *message;
    };
    const Case cases[] = {
        {"blank feedback", [&] { return controller->submitIslandFeedback(kIsland, QStringLiteral("   ")); },
         "REPORT_REASON_REQUIRED", "请输入反馈内容。"},
        {"no target", [&] {
             // The reason is valid here and the target is a single space, so whitespace counts as
             // no target.
             return controller->submitTargetReport(ReportCategory::spam, kIsland, QStringLiteral("广告"), QStringLiteral(" "),
                                                   ReportTargetType::textChatMessage);
         }, "REPORT_TARGET_REQUIRED", "暂时无法识别要举报的内容。"},
        {"no reason", [&] {
             return controller->submitTargetReport(ReportCategory::spam, kIsland, QStringLiteral("\n"), QStringLiteral("msg1"),
                                                   ReportTargetType::textChatMessage);
         }, "REPORT_REASON_REQUIRED", "请简要说明问题。"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(awaitResult(c.submit()));
        EXPECT_EQ(controller->state().status, ReportFeedbackStatus::failure);
        EXPECT_EQ(controller->state().failure->kind(), ApiFailureKind::validation);
        EXPECT_EQ(controller->state().failure->code(), c.code);
        EXPECT_EQ(controller->state().failure->message(), c.message);
    }
    // Checked once after the loop, which covers all the cases together.
    EXPECT_TRUE(reports().empty());
}

TEST_F(ReportsServiceTest, FeedbackDialogSendsOtherFeedbackWithoutATarget)
{
    QWidget window;
    window.resize(800, 600);
    ReportFeedbackButton button(kIsland, controller, &window);
    window.show();
    button.click();
    // The dialog may be deleted once it closes. QPointer turns null then, which is why the wait
    // further down tests it before calling isVisible.
    QPointer<ReportFeedbackDialog> dialog = button.dialog();
    ASSERT_TRUE(dialog);
    auto *text = dialog->findChild<QPlainTextEdit *>(QStringLiteral("feedbackText"));
    text->setPlainText(QStringLiteral("   "));
    awaitResult(dialog->submit());
    EXPECT_EQ(dialog->error(), "请输入反馈内容。");
    EXPECT_TRUE(reports().empty());

    // The character is one UTF-16 unit, so 1200 units are put in and the field must cut them to
    // its maximum.
    text->setPlainText(QString(1200, QChar(u'岚')));
    EXPECT_EQ(text->toPlainText().size(), ReportFeedbackDialog::maximumLength);
    text->setPlainText(QStringLiteral("  码头的灯太暗了  "));
    awaitResult(dialog->submit());
    // Closing is waited for separately, since the result of submit can arrive before the dialog
    // has gone.
    ASSERT_TRUE(vantrel::test::waitUntil([&] { return !dialog || !dialog->isVisible(); }));
    const json sent = reports();
    ASSERT_EQ(sent.size(), 1u);
    // Compares the raw text, so key order and spacing count too. The reason has lost its outer
    // spaces, and there is no targetId because feedback names no target.
    EXPECT_EQ(sent[0]["bodyText"], R"({"islandId":"isl_tinglan_0001","targetType":"FEEDBACK","category":"OTHER","reason":"码头的灯太暗了"})");
    EXPECT_EQ(controller->state().status, ReportFeedbackStatus::submitted);
    EXPECT_NE(window.findChild<QWidget *>(QStringLiteral("vantrelMessageBar")), nullptr);
}

TEST_F(ReportsServiceTest, ContentReportCarriesCategoryAndTargetOnly)
{
    QWidget window;
    window.resize(800, 600);
    window.show();
    // The task ends only when the dialog does, so it is kept as a future and not awaited here. The
    // dialog already exists when this statement returns, as the lookup below relies on.
    auto shown = async::SharedFuture<void>::fromTask(showReportTargetDialog(
        &window, {kIsland, ReportTargetType::musicRoomTrack, QStringLiteral("trk_7"), QStringLiteral("这首音乐")}, controller));
    auto *dialog = window.findChild<ReportTargetDialog *>();
    ASSERT_NE(dialog, nullptr);
    // The title is 举报 followed by the label passed in the target.
    EXPECT_EQ(dialog->windowTitle(), "举报这首音乐");
    // The preselected category differs from the one clicked next, so HARASSMENT in the body proves
    // that the click was taken up.
    EXPECT_EQ(reportCategoryLabel(dialog->category()), "安全风险");
    QTest::mouseClick(dialog->findChild<QWidget *>(QStringLiteral("report-category-HARASSMENT")), Qt::LeftButton);
    dialog->findChild<QPlainTextEdit *>(QStringLiteral("report-target-reason"))->setPlainText(QStringLiteral("歌词辱骂他人"));
    // A fixed size keeps the saved picture the same shape from run to run; save returns false if
    // the file cannot be written, which fails the test.
    dialog->resize(480, 560);
    EXPECT_TRUE(dialog->grab().save(QDir(vantrel::test::outputDir("screenshots")).filePath("report_target_dialog.png")));
    awaitResult(dialog->submit());
    ASSERT_TRUE(vantrel::test::waitUntil([&] { return shown.isReady(); }));
    const json sent = reports();
    ASSERT_EQ(sent.size(), 1u);
    // Compared as parsed JSON, so key order is free, but a missing or additional key still fails.
    EXPECT_EQ(sent[0]["body"], json::parse(R"({"islandId":"isl_tinglan_0001","targetType":"MUSIC_ROOM_TRACK",
        "category":"HARASSMENT","reason":"歌词辱骂他人","targetId":"trk_7"})"));
    EXPECT_EQ(service().world()["reports"].size(), 1u);
}

// The window under an open report dialog goes (a sign-out with it open): the wait for it ends.
TEST_F(ReportsServiceTest, TheWaitForAnOpenDialogEndsWhenItsWindowGoes)
{
    auto window = std::make_unique<QWidget>();
    window->show();
    auto shown = async::SharedFuture<void>::fromTask(showReportTargetDialog(
        window.get(), {kIsland, ReportTargetType::textChatMessage, QStringLiteral("msg_1"), QStringLiteral("这条消息")},
        controller));
    // The dialog must be a child of the window, because Qt deletes children with their parent and
    // the next step depends on that.
    ASSERT_NE(window->findChild<ReportTargetDialog *>(), nullptr);
    window.reset();
    // Checked without running the event loop, so the wait has to end while the window is being
    // destroyed.
    EXPECT_TRUE(shown.isReady());
}

TEST_F(ReportsServiceTest, FailuresStayInTheDialogUntilCorrected)
{
    // Scripts one answer with status 200 whose report lacks a status. The request succeeds and
    // reading the answer fails, which must also count as a failed submission.
    service().script(QStringLiteral("POST"), QStringLiteral("/reports"), 200, json::parse(R"({"data":{"report":{"id":"r1"}}})"));
    QWidget window;
    window.show();
    (void)async::SharedFuture<void>::fromTask(showReportTargetDialog(
        &window, {kIsland, ReportTargetType::textChatMessage, QStringLiteral("msg_1"), QStringLiteral("这条消息")}, controller));
    QPointer<ReportTargetDialog> dialog = window.findChild<ReportTargetDialog *>();
    dialog->findChild<QPlainTextEdit *>(QStringLiteral("report-target-reason"))->setPlainText(QStringLiteral("刷屏"));
    awaitResult(dialog->submit());
    // The dialog is still open with its text, so the second submit needs no new input.
    ASSERT_TRUE(dialog && dialog->isVisible());
    EXPECT_EQ(controller->state().failure->code(), "INVALID_API_DATA");
    EXPECT_EQ(dialog->error(), "Missing required string: status");

    awaitResult(dialog->submit()); // the script is used up: the service's own answer
    ASSERT_TRUE(vantrel::test::waitUntil([&] { return !dialog || !dialog->isVisible(); }));
    EXPECT_EQ(controller->state().status, ReportFeedbackStatus::submitted);

    // A later feedback dialog starts clean.
    ASSERT_FALSE(awaitResult(controller->submitTargetReport(ReportCategory::spam, kIsland, {}, QStringLiteral("m"),
                                                            ReportTargetType::textChatMessage)));
    ReportFeedbackButton button(kIsland, controller, &window);
    button.click();
    // The submission above left the shared controller in failure through its empty reason. Opening
    // the feedback dialog must return it to idle, or that old error would appear in the new
    // dialog.
    EXPECT_EQ(controller->state().status, ReportFeedbackStatus::idle);
    EXPECT_TRUE(button.dialog()->error().isEmpty());
    button.dialog()->close();
}

} // namespace

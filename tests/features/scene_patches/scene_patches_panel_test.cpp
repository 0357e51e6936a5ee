// The scene patches panel over a controller whose reads and writes the test answers: what each
// status shows, which controls a patch line offers for its status, verdict and review, and that
// a running action disables only its own line.

#include "design/controls/vantrel_button.h"
#include "design/shell/manual_refresh_button.h"
#include "design/widgets/vantrel_text.h"
#include "features/islands/held_calls.h"
#include "features/island_scene/scene_patches/controllers/scene_patches_controller.h"
#include "features/island_scene/scene_patches/data/scene_patches_dto.h"
#include "features/island_scene/scene_patches/domain/scene_patches_repository.h"
#include "features/island_scene/scene_patches/presentation/scene_patches_panel.h"
#include "support/json_text.h"

#include <QApplication>
#include <QLabel>
#include <QProgressBar>

#include <gtest/gtest.h>

namespace {

using vantrel::test::parseJsonText;

// One island's patches as the service lists them: one line for each case of the controls.
constexpr const char *kPatches = R"({"nextCursor":null,"patches":[
  {"id":"pending_clean","status":"PENDING_APPROVAL","operations":[{"op":"set_weather","value":"light_rain"}],
   "validation":{"valid":true,"riskLevel":"low","warnings":["雾气较浓"],"blockedReasons":[]}},
  {"id":"pending_unreadable","status":"pending_approval","operations":[{"op":"upsert_scene_zone"}],
   "validation":{"valid":true,"riskLevel":"low","warnings":[],"blockedReasons":[]}},
  {"id":"draft_clean","status":"DRAFT","operations":[{"op":"set_time_of_day","value":"night"}],
   "validation":{"valid":true,"riskLevel":"low","warnings":[],"blockedReasons":[]}},
  {"id":"committed","status":"COMMITTED","operations":[{"op":"set_time_of_day","value":"night"}],
   "validation":{"valid":true,"riskLevel":"low","warnings":[],"blockedReasons":[]}},
  {"id":"refused_silently","status":"DRAFT","operations":[{"op":"set_time_of_day","value":"night"}],
   "validation":{"valid":false,"riskLevel":"high","warnings":[],"blockedReasons":[]}},
  {"id":"refused_with_reason","status":"DRAFT","operations":[{"op":"set_time_of_day","value":"night"}],
   "validation":{"valid":false,"riskLevel":"blocked","warnings":[],"blockedReasons":["目标已变化"]}}
]})";

// Completes the short entries of the table and reads them with the real reader, which refuses a
// patch that lacks a required field.
ScenePatchList patchList(const char *text)
{
    Json list = parseJsonText(text);
    // The fields every patch carries but the panel does not look at.
    for (Json &patch : list["patches"]) {
        patch["islandId"] = "isl_1";
        patch["creatorMemberId"] = "m1";
        patch["source"] = "LLM";
        // The reader requires a title that is not empty; the id serves and tells the lines apart.
        patch["title"] = patch["id"];
        patch["createdAt"] = "2026-12-01T08:00:00Z";
        patch["updatedAt"] = "2026-12-01T08:00:00Z";
    }
    return ScenePatchListDto::fromJson(list).toDomain();
}

// Has a next cursor where the patches have null, so one test can see a "load more" button for the
// versions and none for the patches.
SceneVersionList versionList()
{
    return SceneVersionListDto::fromJson(parseJsonText(R"({"versions":[{"id":"sv_2","islandId":"isl_1","versionNumber":2,
        "source":"LLM","title":"t","createdAt":"2026-12-01T08:00:00Z"}],"nextCursor":"c_1"})"))
        .toDomain();
}

// Reads and commits wait for the test; the other writes are not used here.
class FakeRepository final : public ScenePatchesRepository {
public:
    // Each queue holds the calls made to it until the test answers, fails or abandons them. They
    // are public because the tests decide when a read ends, which makes the states in between
    // observable.
    HeldCalls<ScenePatchList> patches;
    HeldCalls<SceneVersionList> versions;
    HeldCalls<ScenePatchCommitResult> commits;

    // The island and the cursor are ignored, so a first read and a read of the next page land in
    // the same queue.
    QCoro::Task<ScenePatchList> fetchPatches(QString, std::optional<QString>) override { return patches.call(); }
    QCoro::Task<SceneVersionList> fetchVersions(QString, std::optional<QString>) override { return versions.call(); }
    // The controller in these tests is built with a null third argument and then commits through
    // this method, not through commitPatchV2. That is why this one is held and the other is
    // unused.
    QCoro::Task<ScenePatchCommitResult> commitPatch(QString) override { return commits.call(); }
    QCoro::Task<ScenePatch> createPatch(ScenePatchDraft, QString) override { return unused<ScenePatch>(); }
    QCoro::Task<ScenePatch> createPatchV2(ScenePatchDraft, QString, Context) override { return unused<ScenePatch>(); }
    QCoro::Task<ScenePatchValidationResult> validatePatch(QString) override { return unused<ScenePatchValidationResult>(); }
    QCoro::Task<ScenePatchValidationResult> validatePatchV2(QString, Context) override
    {
        return unused<ScenePatchValidationResult>();
    }
    QCoro::Task<ScenePatch> approvePatch(QString) override { return unused<ScenePatch>(); }
    QCoro::Task<ScenePatch> approvePatchV2(QString, Context) override { return unused<ScenePatch>(); }
    QCoro::Task<ScenePatch> rejectPatch(QString) override { return unused<ScenePatch>(); }
    QCoro::Task<ScenePatch> rejectPatchV2(QString, Context) override { return unused<ScenePatch>(); }
    QCoro::Task<ScenePatchCommitResult> commitPatchV2(QString, Context) override { return unused<ScenePatchCommitResult>(); }
    QCoro::Task<ScenePatchCommitResult> rollbackPatch(QString) override { return unused<ScenePatchCommitResult>(); }
    QCoro::Task<ScenePatchCommitResult> rollbackPatchV2(QString, Context) override
    {
        return unused<ScenePatchCommitResult>();
    }
    QCoro::Task<SceneVersionRestoreResult> restoreVersion(QString, QString) override
    {
        return unused<SceneVersionRestoreResult>();
    }
    QCoro::Task<SceneVersionRestoreResult> restoreVersionV2(QString, Context, QString) override
    {
        return unused<SceneVersionRestoreResult>();
    }

private:
    template <typename T>
    static QCoro::Task<T> unused()
    {
        // Thrown inside a coroutine, so the error is kept in the task and reaches whoever awaits
        // it, not the code that makes the call.
        throw std::logic_error("not used by these tests");
        // Not reached, but it makes the function a coroutine. Without it the exception would leave
        // the call directly.
        co_return T{};
    }
};

class ScenePatchesPanelTest : public ::testing::Test {
protected:
    // The panel goes first, so that it no longer reacts while the waiting calls are abandoned. The
    // controller is disposed of last, when no read or commit is held for it.
    void TearDown() override
    {
        panel.reset();
        repository->patches.abandon();
        repository->versions.abandon();
        repository->commits.abandon();
        controller->dispose();
    }

    // Builds the panel before the refresh starts, so it sees the loading state from the beginning.
    // The task is not awaited: the reads wait for answers the test gives later, and waiting here
    // would not end. A test may call this again; the new panel replaces the old one over the same
    // controller.
    void open()
    {
        panel = std::make_unique<ScenePatchesPanel>(controller, ScenePatchesPanel::Options{});
        (void)controller->refresh();
    }

    // Collects what a user could read. The panel is not shown on screen, so isVisible() would be
    // false throughout; isVisibleTo(panel) asks whether a widget would appear if the panel did.
    // The VantrelText entries come before the QLabel ones, so the order is not that of the layout.
    QStringList texts() const
    {
        QStringList out;
        for (VantrelText *text : panel->findChildren<VantrelText *>()) {
            if (text->isVisibleTo(panel.get()))
                out << text->text();
        }
        for (QLabel *label : panel->findChildren<QLabel *>()) {
            if (label->isVisibleTo(panel.get()))
                out << label->text();
        }
        return out;
    }

    // Lists the visible buttons of a patch line and its "not applicable" marker in the order of
    // the child widgets, which the expected lists must follow. Disabled buttons are included.
    QStringList controlsOf(const QString &id) const
    {
        QStringList out;
        QWidget *line = panel->patchLine(id);
        // A missing line returns a text of its own, so the mismatch names the cause and is not
        // mistaken for a line without controls.
        if (!line)
            return {QStringLiteral("<no line>")};
        for (QWidget *child : line->findChildren<QWidget *>()) {
            if (!child->isVisibleTo(line))
                continue;
            // The marker is recognised by its object name and written as a fixed text, so this
            // list proves that it is present, not how it is worded.
            if (auto *button = qobject_cast<VantrelButton *>(child))
                out << button->text();
            else if (child->objectName() == QLatin1String("patchNotApplicable"))
                out << QStringLiteral("[已阻止，不能应用]");
        }
        return out;
    }

    // Declared before the controller, whose initialiser uses it. The panel comes last and is
    // therefore destroyed first.
    std::shared_ptr<FakeRepository> repository = std::make_shared<FakeRepository>();
    std::shared_ptr<ScenePatchesController> controller =
        std::make_shared<ScenePatchesController>(QStringLiteral("isl_1"), repository, nullptr, ScenePatchesController::Hooks{});
    std::unique_ptr<ScenePatchesPanel> panel;
};

// Stops between the request and the answers to look at the loading state, then answers both reads
// with empty lists.
TEST_F(ScenePatchesPanelTest, LoadsWithItsControlsOffAndOffersTheDraftOnceEmpty)
{
    open();
    EXPECT_NE(panel->findChild<QProgressBar *>(QStringLiteral("busy")), nullptr);
    EXPECT_FALSE(panel->refreshButton()->isEnabled());
    EXPECT_FALSE(panel->draftButton()->isEnabled());
    // Both reads are answered before the checks, as the refresh asks for patches and versions
    // alike.
    repository->patches.answer({});
    repository->versions.answer({});
    EXPECT_TRUE(texts().contains(QStringLiteral("还没有场景草案")));
    EXPECT_TRUE(panel->draftButton()->isEnabled());
    EXPECT_TRUE(panel->refreshButton()->isEnabled());
    EXPECT_TRUE(texts().contains(QStringLiteral("场景版本"))) << "outside the HUD the panel carries its title";
}

// Each row pairs a patch of the table with its controls. "pending_unreadable" has a clean verdict
// but an operation the review cannot show, so it loses the approve button and gets the marker; the
// two refused drafts lose apply the same way. A committed patch offers nothing but rollback.
TEST_F(ScenePatchesPanelTest, EachLineOffersWhatItsStatusVerdictAndReviewAllow)
{
    open();
    repository->patches.answer(patchList(kPatches));
    repository->versions.answer(versionList());
    const struct {
        const char *id;
        QStringList controls;
    } cases[] = {
        {"pending_clean", {"校验", "批准", "拒绝"}},
        {"pending_unreadable", {"校验", "拒绝", "[已阻止，不能应用]"}},
        {"draft_clean", {"校验", "拒绝", "应用"}},
        {"committed", {"回滚"}},
        {"refused_silently", {"校验", "拒绝", "[已阻止，不能应用]"}},
        {"refused_with_reason", {"校验", "拒绝", "[已阻止，不能应用]"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(controlsOf(QString::fromLatin1(c.id)), c.controls);
    }
    const QStringList shown = texts();
    EXPECT_TRUE(shown.contains(QStringLiteral("提示：雾气较浓")));
    EXPECT_TRUE(shown.contains(QStringLiteral("阻止原因：目标已变化")));
    // Exactly one: "refused_with_reason" shows its own reason, and "pending_unreadable" is stopped
    // by the client's review, not by the service, so neither gets this sentence.
    EXPECT_EQ(shown.count(QStringLiteral("服务已阻止此草案，但尚未返回详细原因；请重新校验。")), 1)
        << "only the line the service refused without a reason";
    EXPECT_TRUE(shown.contains(QStringLiteral("版本 2 · LLM")));
    EXPECT_NE(panel->findChild<VantrelButton *>(QStringLiteral("loadMoreVersions")), nullptr);
    EXPECT_EQ(panel->findChild<VantrelButton *>(QStringLiteral("loadMorePatches")), nullptr);
}

// Holds a commit open to see the panel while it runs, then fails it to see the line come back.
TEST_F(ScenePatchesPanelTest, ARunningCommitDisablesOnlyItsOwnLine)
{
    open();
    repository->patches.answer(patchList(kPatches));
    repository->versions.answer(versionList());
    panel->patchAction(QStringLiteral("draft_clean"), QStringLiteral("应用"))->click();
    // Fatal, because the checks below describe a running commit and mean nothing if the click did
    // not start one.
    ASSERT_EQ(repository->commits.pending(), 1u);
    // Looked up again after the click, so the test does not depend on the panel keeping the same
    // button through a change of state.
    VantrelButton *apply = panel->patchAction(QStringLiteral("draft_clean"), QStringLiteral("应用"));
    ASSERT_NE(apply, nullptr);
    EXPECT_TRUE(apply->isBusy());
    // The other actions of the same line are off too, so no second action can start on a patch
    // while its commit runs. The line of another patch, checked next, stays usable.
    EXPECT_FALSE(panel->patchAction(QStringLiteral("draft_clean"), QStringLiteral("校验"))->isEnabled());
    EXPECT_TRUE(panel->patchAction(QStringLiteral("pending_clean"), QStringLiteral("批准"))->isEnabled());
    // The failed commit must do two things: show the message of the failure and enable the line
    // again for another try.
    repository->commits.fail(ApiFailure(ApiFailureKind::server, QStringLiteral("SERVER_ERROR"), QStringLiteral("服务暂时不可用。")));
    EXPECT_TRUE(texts().contains(QStringLiteral("服务暂时不可用。")));
    EXPECT_TRUE(panel->patchAction(QStringLiteral("draft_clean"), QStringLiteral("应用"))->isEnabled());
}

// A read that fails before there are lists replaces the content with a state of its own, with a
// title that depends on the kind of failure and the request id for support.
TEST_F(ScenePatchesPanelTest, AFailedFirstReadShowsItsStateWithTheRequestId)
{
    const struct {
        ApiFailureKind kind;
        const char *message;
        // An offline failure hides its technical text, here "socket closed", behind a general
        // sentence, while a forbidden one passes on the message it carries.
        QStringList expected;
    } cases[] = {
        {ApiFailureKind::offline, "socket closed", {"暂时无法读取场景版本", "暂时无法连接，请检查网络后重试。", "req_9"}},
        {ApiFailureKind::forbidden, "只有岛主可以查看。", {"暂无场景版本权限", "只有岛主可以查看。", "req_9"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.message);
        // The second case reuses the controller of the first. It still counts as a first read,
        // because no patches were delivered in the meantime.
        open();
        repository->patches.fail(ApiFailure(c.kind, QStringLiteral("READ_FAILED"), QString::fromUtf8(c.message),
                                            {.requestId = QStringLiteral("req_9"), .status = 500}));
        // The versions arrive normally, so a failure of the patches alone is enough for the
        // failure state.
        repository->versions.answer({});
        // Joined into one text so that a part can be found inside a longer line; the request id
        // need not stand alone.
        const QString all = texts().join('|');
        for (const QString &line : c.expected)
            EXPECT_TRUE(all.contains(line)) << all.toStdString();
        // The failure must not be shown twice: the notices for a failed action and for a failed
        // refresh of existing lists stay away.
        EXPECT_EQ(panel->findChild<VantrelText *>(QStringLiteral("actionFailure")), nullptr);
        EXPECT_EQ(panel->findChild<VantrelText *>(QStringLiteral("syncFailure")), nullptr);
    }
}

} // namespace

// The stylist's controller over a repository whose answers the test gives: each operation
// supersedes the one before, a failed plan request brings back what was shown, a preview asks
// with the prompt of the last plan request, and clearing a preview drops one still running.

#include "features/ai_stylist/controllers/ai_stylist_controller.h"
#include "features/ai_stylist/domain/ai_stylist_repository.h"
#include "features/islands/held_calls.h"
#include "support/async_wait.h"

#include <gtest/gtest.h>

namespace {

// The arguments of a preview request that the tests look at; the island id and the options are not
// recorded.
struct PreviewCall {
    QString planId;
    std::optional<QString> prompt;
};

// Each request stays open until the test answers or fails it through `plans` or `previews`. That
// lets a test look at the controller while a request runs and choose when its answer arrives, even
// after a newer operation has begun.
class FakeStylist final : public AiStylistRepository {
public:
    HeldCalls<QList<AiStylePlan>, std::optional<QString>> plans;
    HeldCalls<AiStylePreviewResult, PreviewCall> previews;

    QCoro::Task<QList<AiStylePlan>> plan(QString, AiStyleOptions, std::optional<QString> prompt) override
    {
        return plans.call(prompt);
    }
    QCoro::Task<AiStylePreviewResult> preview(QString, AiStyleOptions, QString planId, std::optional<QString> prompt) override
    {
        return previews.call({planId, prompt});
    }
};

// Only the id differs between plans, so the tests tell them apart by it.
AiStylePlan plan(const char *id)
{
    return {QString::fromLatin1(id), QStringLiteral("雨夜港口"), QStringLiteral("细雨"), QStringLiteral("低")};
}

AiStylePreviewResult previewOf(const char *patchId)
{
    AiStylePreviewResult result;
    result.patch.id = QString::fromLatin1(patchId);
    result.patch.status = QStringLiteral("DRAFT");
    result.validation.valid = true;
    return result;
}

const ApiFailure kDown(ApiFailureKind::server, QStringLiteral("AI_STYLE_UNAVAILABLE"), QStringLiteral("down"));

class AiStylistControllerTest : public ::testing::Test {
protected:
    // A test may end with requests still unanswered, for instance when an ASSERT stops it early;
    // they are abandoned before the members are destroyed.
    void TearDown() override
    {
        repository->plans.abandon();
        repository->previews.abandon();
    }

    // Must stay above `controller`, whose initialiser uses it.
    std::shared_ptr<FakeStylist> repository = std::make_shared<FakeStylist>();
    AiStylistController controller{QStringLiteral("isl_1"), repository};
};

// Puts plans and a preview on show, then fails a second plan request. While that request runs the
// plans stay and the preview goes; after the failure the state has the error together with the
// earlier preview and prompt.
TEST_F(AiStylistControllerTest, AFailedPlanRequestBringsBackWhatWasShown)
{
    auto first = controller.loadPlans({}, QStringLiteral("雨夜"));
    EXPECT_EQ(controller.state().status, AiStylistStatus::loading);
    repository->plans.answer({plan("p1")});
    // The answer resumes the controller directly, so the task is complete here without running an
    // event loop.
    ASSERT_TRUE(first.isReady());
    EXPECT_EQ(controller.state().status, AiStylistStatus::ready);
    auto previewing = controller.previewPlan(plan("p1"), {});
    repository->previews.answer(previewOf("sp_1"));

    auto second = controller.loadPlans({}, QStringLiteral("晨雾"));
    EXPECT_FALSE(controller.state().preview) << "a new plan request drops the preview";
    EXPECT_EQ(controller.state().plans.size(), 1) << "and keeps the plans in view";
    repository->plans.fail(kDown);
    const AiStylistState &state = controller.state();
    EXPECT_EQ(state.status, AiStylistStatus::error);
    EXPECT_EQ(state.failure->code(), "AI_STYLE_UNAVAILABLE");
    ASSERT_TRUE(state.preview);
    EXPECT_EQ(state.preview->patch.id, QStringLiteral("sp_1"));
    // The prompt of the request that succeeded, not "晨雾" from the one that failed, so a later
    // preview would ask with words that match the plans shown.
    EXPECT_EQ(state.prompt, QStringLiteral("雨夜"));
}

// `previewPlan` is given no prompt, so the one recorded by the fake can only come from the earlier
// `loadPlans`. A failed preview leaves the status at ready with the failure beside it, whereas a
// failed plan request ends in error.
TEST_F(AiStylistControllerTest, APreviewAsksWithTheLastPlanRequestsPromptAndKeepsTheOldPreviewOnFailure)
{
    auto loaded = controller.loadPlans({}, QStringLiteral("雨夜港口"));
    repository->plans.answer({plan("p1"), plan("p2")});
    auto first = controller.previewPlan(plan("p1"), {});
    EXPECT_EQ(controller.state().status, AiStylistStatus::previewing);
    EXPECT_EQ(repository->previews.lastArgs().prompt, QStringLiteral("雨夜港口"));
    repository->previews.answer(previewOf("sp_1"));

    auto second = controller.previewPlan(plan("p2"), {});
    repository->previews.fail(kDown);
    EXPECT_EQ(controller.state().status, AiStylistStatus::ready);
    EXPECT_TRUE(controller.state().failure);
    EXPECT_EQ(controller.state().preview->patch.id, QStringLiteral("sp_1"));
}

TEST_F(AiStylistControllerTest, ANewerOperationDropsTheAnswerOfAnOlderOne)
{
    auto loaded = controller.loadPlans({}, std::nullopt);
    repository->plans.answer({plan("p1")});

    // Cancelling a running preview: its answer, when it comes, changes nothing.
    auto cancelled = controller.previewPlan(plan("p1"), {});
    controller.clearPreview();
    // Ready again at once, while the repository's preview request is still open.
    EXPECT_EQ(controller.state().status, AiStylistStatus::ready);
    repository->previews.answer(previewOf("sp_late"));
    ASSERT_TRUE(cancelled.isReady());
    // A dropped operation still finishes, with a false result, so whoever awaits it is not left
    // waiting.
    EXPECT_FALSE(vantrel::test::awaitResult(std::move(cancelled)));
    EXPECT_FALSE(controller.state().preview);

    // A preview started while plans load drops the plan request.
    auto reloading = controller.loadPlans({}, QStringLiteral("x"));
    auto preview = controller.previewPlan(plan("p1"), {});
    repository->plans.answer({plan("p9")});
    EXPECT_FALSE(vantrel::test::awaitResult(std::move(reloading)));
    repository->previews.answer(previewOf("sp_2"));
    EXPECT_TRUE(vantrel::test::awaitResult(std::move(preview)));
    // "p9" came from the dropped plan request, so the list must still hold "p1" from the first
    // load.
    EXPECT_EQ(controller.state().plans.first().id, QStringLiteral("p1"));
    EXPECT_EQ(controller.state().preview->patch.id, QStringLiteral("sp_2"));
}

} // namespace

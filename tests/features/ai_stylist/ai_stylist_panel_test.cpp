// The stylist's preview card for each kind of answer: a patch waiting for approval offers no
// apply, a draft the verdict blocks offers it disabled with its first reason, a failure is the one
// fixed text; and "生成方案" cannot be pressed while plans load.

#include "design/controls/vantrel_button.h"
#include "design/widgets/vantrel_text.h"
#include "features/ai_stylist/controllers/ai_stylist_controller.h"
#include "features/ai_stylist/data/ai_stylist_dto.h"
#include "features/ai_stylist/domain/ai_stylist_repository.h"
#include "features/ai_stylist/presentation/ai_stylist_panel.h"
#include "features/islands/held_calls.h"
#include "support/json_text.h"

#include <gtest/gtest.h>

namespace {

using vantrel::test::parseJsonText;

// Holds both kinds of request open without recording arguments, as these tests look only at what
// the panel shows once an answer arrives.
class FakeStylist final : public AiStylistRepository {
public:
    HeldCalls<QList<AiStylePlan>> plans;
    HeldCalls<AiStylePreviewResult> previews;

    QCoro::Task<QList<AiStylePlan>> plan(QString, AiStyleOptions, std::optional<QString>) override { return plans.call(); }
    QCoro::Task<AiStylePreviewResult> preview(QString, AiStyleOptions, QString, std::optional<QString>) override
    {
        return previews.call();
    }
};

// A preview answer as the service sends it, with the patch's status and verdict given.
AiStylePreviewResult previewAnswer(const char *status, const char *validation)
{
    Json data = parseJsonText(R"({"patch":{"id":"sp_1","islandId":"isl_1","creatorMemberId":"m1","source":"AI_STYLE",
      "title":"雨夜港口","operations":[{"op":"set_weather","value":"light_rain"}],
      "createdAt":"2026-12-01T08:00:00Z","updatedAt":"2026-12-01T08:00:00Z"}})");
    // The status and the verdict are filled in after parsing. The verdict goes both inside the
    // patch and beside it, so the two places agree, and the whole answer then passes through the
    // DTO as a real one would.
    data["patch"]["status"] = status;
    data["patch"]["validation"] = parseJsonText(validation);
    data["validation"] = parseJsonText(validation);
    return AiStylePreviewResponseDto::fromJson(data).toDomain();
}

// Collects the texts that would be seen if `root` were shown. The tests never show the panel, so
// `isVisible` would be false throughout; `isVisibleTo` leaves out just the children hidden within
// the panel itself.
QStringList texts(QWidget *root)
{
    QStringList out;
    for (VantrelText *text : root->findChildren<VantrelText *>()) {
        if (text->isVisibleTo(root))
            out << text->text();
    }
    return out;
}

class AiStylistPanelTest : public ::testing::Test {
protected:
    // Leaves the panel with one loaded plan, "p1", whose preview button the tests press. The
    // generate button is checked on both sides of the answer, so it must follow the controller's
    // state as that changes.
    void SetUp() override
    {
        auto loading = controller->loadPlans({}, std::nullopt);
        EXPECT_FALSE(panel.generateButton()->isEnabled()) << "no second request while plans load";
        repository->plans.answer({{QStringLiteral("p1"), QStringLiteral("雨夜港口"), QStringLiteral("细雨"), QStringLiteral("低")}});
        EXPECT_TRUE(panel.generateButton()->isEnabled());
    }
    void TearDown() override
    {
        repository->plans.abandon();
        repository->previews.abandon();
    }

    // The click must come first, since it makes the request that the next line answers. The plan
    // "p1" has to be in the list, or there is no button to press.
    void previewWith(AiStylePreviewResult answer)
    {
        panel.previewButton(QStringLiteral("p1"))->click();
        repository->previews.answer(std::move(answer));
    }

    // The order of these members matters: the controller is built from the repository and the
    // panel from the controller. `committed` stands before the panel because the commit action
    // writes to it, and so it is destroyed after the panel.
    std::shared_ptr<FakeStylist> repository = std::make_shared<FakeStylist>();
    std::shared_ptr<AiStylistController> controller = std::make_shared<AiStylistController>(QStringLiteral("isl_1"), repository);
    QStringList committed;
    // Stands in for the real commit: it records the patch id and reports success without
    // suspending, so applying is over by the time `click` returns.
    AiStylistPanel panel{controller, [this](QString id) -> QCoro::Task<bool> {
                             committed << id;
                             co_return true;
                         }};
};

// The verdict is valid here, so the status alone must hold the button back. `applyButton` gives
// null when none is offered, which is different from a disabled one.
TEST_F(AiStylistPanelTest, APatchWaitingForApprovalOffersNoApply)
{
    previewWith(previewAnswer("PENDING_APPROVAL", R"({"valid":true,"riskLevel":"low","warnings":[],"blockedReasons":[]})"));
    EXPECT_TRUE(texts(&panel).contains(QStringLiteral("提案已提交，等待岛主或管理员审批。")));
    EXPECT_EQ(panel.applyButton(), nullptr);
}

// Two reasons are sent so that the test can tell showing the first from showing them all.
TEST_F(AiStylistPanelTest, ABlockedDraftShowsItsFirstReasonAndADisabledApply)
{
    previewWith(previewAnswer("DRAFT", R"({"valid":false,"riskLevel":"high","warnings":[],"blockedReasons":["目标已变化","第二条"]})"));
    EXPECT_TRUE(texts(&panel).contains(QStringLiteral("目标已变化")));
    EXPECT_FALSE(texts(&panel).contains(QStringLiteral("第二条")));
    ASSERT_NE(panel.applyButton(), nullptr);
    EXPECT_FALSE(panel.applyButton()->isEnabled());
}

// Applies a draft, then asks for another preview that fails. The failure carries its own message,
// "服务说明", which must not reach the panel.
TEST_F(AiStylistPanelTest, ACleanDraftIsAppliedByTheCommitActionAndAFailureIsOneText)
{
    previewWith(previewAnswer("DRAFT", R"({"valid":true,"riskLevel":"low","warnings":[],"blockedReasons":[]})"));
    ASSERT_NE(panel.applyButton(), nullptr);
    panel.applyButton()->click();
    EXPECT_EQ(committed, QStringList{QStringLiteral("sp_1")});
    EXPECT_FALSE(panel.isApplying());

    panel.previewButton(QStringLiteral("p1"))->click();
    repository->previews.fail(ApiFailure(ApiFailureKind::server, QStringLiteral("AI_DOWN"), QStringLiteral("服务说明")));
    EXPECT_TRUE(texts(&panel).contains(QStringLiteral("AI 造景暂时不可用。")));
    EXPECT_FALSE(texts(&panel).contains(QStringLiteral("服务说明")));
    EXPECT_NE(panel.applyButton(), nullptr) << "the earlier preview stays";
}

} // namespace

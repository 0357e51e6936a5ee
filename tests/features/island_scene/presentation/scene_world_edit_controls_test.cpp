// The terrain edit card's height follows its content over 260 ms on the scheduler's clock, held
// at the top left and clipped meanwhile, and at once under reduced motion; the card appears at its
// size when editing starts.

#include "features/island_scene/presentation/canvas/scene_world_edit_controls.h"

#include "base/async/virtual_scheduler.h"
#include "design/motion/reduced_motion_source.h"
#include "design/motion/vantrel_motion.h"

#include <QAbstractButton>

#include <gtest/gtest.h>

namespace {

SceneWorldEditControls::Inputs editing(int operations, std::optional<QString> error = std::nullopt)
{
    SceneWorldEditControls::Inputs inputs;
    inputs.active = true;
    inputs.operationCount = operations;
    inputs.selectedTool = QStringLiteral("raise");
    inputs.errorText = std::move(error);
    inputs.previewValid = !inputs.errorText;
    inputs.onRetryPreview = [] {};
    return inputs;
}

class SceneWorldEditControlsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        VantrelMotion::attachSource(&host, std::make_shared<FixedReducedMotionSource>(false));
        host.resize(800, 600);
        host.show();
        card = new SceneWorldEditControls(&host, &scheduler);
        card->setOnResized([this] {
            ++resizes;
            card->resize(card->width(), card->heightForWidth(card->width()));
        });
        card->setInputs(editing(0));
        card->setGeometry(0, 0, 360, card->heightForWidth(360));
    }

    void advance(int ms) { scheduler.advance(async::Millis(ms)); }
    QWidget *panel() const { return card->findChild<QWidget *>(QStringLiteral("scene-world-edit-panel")); }

    async::VirtualScheduler scheduler;
    QWidget host;
    SceneWorldEditControls *card = nullptr;
    int resizes = 0;
};

TEST_F(SceneWorldEditControlsTest, TheCardsHeightFollowsItsContentOver260Milliseconds)
{
    const int plain = card->displayedHeight();
    ASSERT_GT(plain, 0);
    EXPECT_FALSE(card->isResizing()) << "the card appears at its size";
    EXPECT_EQ(panel()->geometry().topLeft(), QPoint(0, 0));

    // An error with its retry makes the content taller: the card grows from where it stood.
    card->setInputs(editing(2, QStringLiteral("当前预览无效，可重试预览或放弃编辑。")));
    const int taller = card->contentHeight();
    ASSERT_GT(taller, plain);
    EXPECT_EQ(card->displayedHeight(), plain);
    EXPECT_EQ(panel()->height(), taller) << "the content is laid at its own height and clipped";
    advance(64);
    const int early = card->displayedHeight();
    EXPECT_GT(early, plain);
    EXPECT_LT(early, taller);
    EXPECT_EQ(card->height(), early) << "the owner placed the card on the step";
    advance(64);
    EXPECT_GT(card->displayedHeight(), early);
    EXPECT_LT(card->displayedHeight(), taller);
    advance(132);
    EXPECT_EQ(card->displayedHeight(), taller) << "there after 260 ms";
    advance(16);
    EXPECT_FALSE(card->isResizing());
    EXPECT_EQ(panel()->geometry().topLeft(), QPoint(0, 0)) << "held at the top left";

    // Collapsing shrinks it the same way; expanding half way turns back from where it stands.
    card->findChild<QAbstractButton *>(QStringLiteral("scene-world-edit-collapse"))->click();
    const int collapsed = card->contentHeight();
    ASSERT_TRUE(card->collapsed());
    ASSERT_LT(collapsed, taller);
    advance(96);
    const int between = card->displayedHeight();
    EXPECT_LT(between, taller);
    EXPECT_GT(between, collapsed);
    card->findChild<QAbstractButton *>(QStringLiteral("scene-world-edit-collapse"))->click();
    EXPECT_EQ(card->displayedHeight(), between);
    EXPECT_EQ(card->contentHeight(), taller);
    advance(276);
    EXPECT_EQ(card->displayedHeight(), taller);
    EXPECT_FALSE(card->isResizing());
    EXPECT_GT(resizes, 10);

    // Editing ends and starts again: the card appears expanded at its size, without motion.
    card->setInputs({});
    EXPECT_TRUE(card->isHidden());
    card->setInputs(editing(0));
    EXPECT_FALSE(card->isResizing());
    EXPECT_EQ(card->displayedHeight(), card->contentHeight());
}

TEST_F(SceneWorldEditControlsTest, UnderReducedMotionTheHeightChangesAtOnce)
{
    VantrelMotion::attachSource(&host, std::make_shared<FixedReducedMotionSource>(true));
    const int plain = card->displayedHeight();
    card->setInputs(editing(1, QStringLiteral("当前预览无效，可重试预览或放弃编辑。")));
    EXPECT_GT(card->displayedHeight(), plain);
    EXPECT_EQ(card->displayedHeight(), card->contentHeight());
    EXPECT_FALSE(card->isResizing());
    EXPECT_EQ(scheduler.pendingTimers(), 0u);
}

} // namespace

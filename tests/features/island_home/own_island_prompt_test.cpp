// The own-island offer of the notice lane and the create dialog, offscreen, over a prompt
// controller whose service calls the test answers.

#include "core/network/api_failure.h"
#include "design/motion/reduced_motion_source.h"
#include "design/motion/vantrel_motion.h"
#include "design/theme/vantrel_theme.h"
#include "features/island_home/domain/own_island_failure_message.h"
#include "features/island_home/presentation/create_own_island_dialog.h"
#include "features/island_home/presentation/island_home_hud.h"
#include "features/island_home/presentation/post_share_own_island_prompt.h"
#include "features/island_sharing/controllers/post_share_own_island_prompt_controller.h"
#include "features/islands/held_calls.h"
#include "support/async_wait.h"
#include "support/test_paths.h"

#include "design/controls/vantrel_button.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

namespace {

// Runs the create dialog, the offer card and the notice lane against a controller whose create and
// set-default calls wait until a test settles them. The fixture opens the offer for this island
// id, so a card built for the same id is shown and one for another is not. Creation takes two
// steps, creating the island and then making it the default, and each can be failed on its own to
// see what the widgets do. Clicks in the dialog and direct controller calls change the same
// controller state, which the widgets follow.
const QString kFriendIsland = QStringLiteral("isl_friend");

// Grabs the widget without running the event loop first, so a caller that has just changed the
// layout lets it settle beforehand.
void shoot(QWidget &widget, const QString &name)
{
    widget.grab().save(vantrel::test::outputDir(QStringLiteral("screens")) + QLatin1Char('/') + name + QStringLiteral(".png"));
}

TEST(OwnIslandFailureMessageTest, FirstMatchingRowGivesTheMessage)
{
    struct Case {
        ApiFailureKind kind;
        const char *code;
        const char *message;
    };
    // The rows vary code and kind separately: ISLAND_NAME_REQUIRED gives the same message under
    // validation and offline, while its lower-case spelling under validation falls to the general
    // message, so codes are compared with case.
    const Case cases[] = {
        {ApiFailureKind::validation, "ISLAND_NAME_REQUIRED", "请输入岛名。"},
        // The code row comes before the kind row.
        {ApiFailureKind::offline, "ISLAND_NAME_REQUIRED", "请输入岛名。"},
        {ApiFailureKind::offline, "NETWORK_UNAVAILABLE", "网络连接不稳定，重试时不会重复创建岛。"},
        {ApiFailureKind::server, "INTERNAL_ERROR", "创建岛暂时没有完成，请稍后重试。"},
        {ApiFailureKind::invalidResponse, "CREATE_OWN_ISLAND_FAILED", "创建岛暂时没有完成，请稍后重试。"},
        {ApiFailureKind::validation, "island_name_required", "创建岛暂时没有完成，请稍后重试。"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(postShareOwnIslandFailureMessage(apiFailure(c.kind, c.code)), QString::fromUtf8(c.message)) << c.code;
    }
}

class OwnIslandPromptTest : public ::testing::Test {
protected:
    // Theme and motion source are put on root before a test builds a dialog or card beneath it.
    // The offer is opened from a state that is ready and has nothing else filled in.
    OwnIslandPromptTest()
    {
        VantrelTheme::install(&root, std::make_shared<const VantrelTheme>(VantrelTheme::light()));
        VantrelMotion::attachSource(&root, std::make_shared<FixedReducedMotionSource>(true));
        root.resize(900, 600);
        MyIslandsState visitorOnly;
        visitorOnly.status = MyIslandsStatus::ready;
        controller->openPersistentEntry(visitorOnly, kFriendIsland);
    }

    // The session and refresh steps finish at once, which leaves creates and defaults as the two
    // places where a creation can stop. Both user ids are usr_1, so the account does not change
    // under a running creation. The held bool is awaited and dropped because this step returns
    // nothing: it either completes or throws.
    PostShareOwnIslandPromptController::Dependencies dependencies()
    {
        return {.createIsland = [this](IslandCreateRequest request) { return creates.call(std::move(request)); },
                .setDefaultIsland = [this](QString id) -> QCoro::Task<void> { (void)co_await defaults.call(id); },
                .resolveSession = []() -> QCoro::Task<void> { co_return; },
                .refreshMyIslands = []() -> QCoro::Task<void> { co_return; },
                .creationUserId = QStringLiteral("usr_1"),
                .currentUserId = [] { return std::optional<QString>(QStringLiteral("usr_1")); },
                .keySource = {}};
    }

    static IslandWriteResult created(const char *id)
    {
        IslandWriteResult result;
        result.island.id = QString::fromLatin1(id);
        return result;
    }

    QWidget root;
    HeldCalls<IslandWriteResult, IslandCreateRequest> creates;
    HeldCalls<bool, QString> defaults;
    // Declared last because its dependencies hold this and reach creates and defaults, which must
    // exist before a call can arrive and are destroyed after the fixture lets go of the
    // controller.
    std::shared_ptr<PostShareOwnIslandPromptController> controller =
        std::make_shared<PostShareOwnIslandPromptController>(dependencies());
};

TEST_F(OwnIslandPromptTest, TheDialogIsLockedWhileCreatingAndAFailureKeepsItOpenWithItsMessage)
{
    // On the stack with root as its parent: it is destroyed before root and leaves root's list of
    // children then, so it is not deleted twice.
    CreateOwnIslandDialog dialog(controller, &root);
    dialog.show();
    EXPECT_TRUE(dialog.isModal());
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("创建我的岛"));
    EXPECT_EQ(dialog.createButton()->text(), QStringLiteral("创建并设为常驻岛"));
    EXPECT_EQ(dialog.cancelButton()->text(), QStringLiteral("取消"));
    EXPECT_FALSE(dialog.failureMessage());

    // A name of blanks: the message, and no request.
    dialog.nameField()->setText(QStringLiteral("   "));
    dialog.createButton()->click();
    EXPECT_EQ(dialog.failureMessage(), QStringLiteral("请输入岛名。"));
    EXPECT_EQ(creates.count(), 0);

    dialog.nameField()->setText(QStringLiteral(" 晨雾岛 "));
    dialog.descriptionField()->setPlainText(QStringLiteral("  "));
    dialog.createButton()->click();
    // An assertion rather than an expectation, because lastArgs below needs a call to have been
    // made. pending counts the calls still waiting, count those made so far.
    ASSERT_EQ(creates.pending(), 1u);
    EXPECT_EQ(creates.lastArgs().name, QStringLiteral("晨雾岛"));
    EXPECT_EQ(creates.lastArgs().description, std::nullopt) << "a description of blanks is sent as none";
    EXPECT_TRUE(dialog.isCreating());
    for (QWidget *input : std::initializer_list<QWidget *>{dialog.nameField(), dialog.descriptionField(),
                                                            dialog.cancelButton(), dialog.createButton()}) {
        EXPECT_FALSE(input->isEnabled()) << input->objectName().toStdString();
    }
    EXPECT_TRUE(dialog.createButton()->isBusy()) << "the spinner stands in for the label";
    EXPECT_FALSE(dialog.failureMessage()) << "a new attempt replaces the failure";
    shoot(dialog, QStringLiteral("create_own_island_creating"));
    // QDialog turns Escape into reject, so this key would close the dialog if nothing held it open
    // during a creation.
    QTest::keyClick(&dialog, Qt::Key_Escape);
    EXPECT_TRUE(dialog.isVisible()) << "a running creation cannot be closed away";

    // The island was created, making it the default failed while offline: still open, editable,
    // with the offline message.
    creates.answer(created("isl_own"));
    // No wait is needed here: answering resumes the creation on the spot, and it reaches the
    // default step before answer returns.
    ASSERT_EQ(defaults.pending(), 1u);
    defaults.fail(apiFailure(ApiFailureKind::offline, "NETWORK_UNAVAILABLE"));
    EXPECT_TRUE(dialog.isVisible());
    // 0 is QDialog's starting result and also Rejected, so with the visibility check above it
    // shows that the dialog has not been accepted.
    EXPECT_EQ(dialog.result(), 0);
    EXPECT_EQ(dialog.failureMessage(), QStringLiteral("网络连接不稳定，重试时不会重复创建岛。"));
    EXPECT_TRUE(dialog.nameField()->isEnabled());
    EXPECT_TRUE(dialog.createButton()->isEnabled());
    EXPECT_EQ(dialog.createButton()->text(), QStringLiteral("创建并设为常驻岛"));
    EXPECT_FALSE(dialog.createButton()->isBusy());
    shoot(dialog, QStringLiteral("create_own_island_offline"));

    // The retry reuses the created island and closes with its id.
    dialog.createButton()->click();
    ASSERT_EQ(defaults.pending(), 1u);
    EXPECT_EQ(defaults.lastArgs(), QStringLiteral("isl_own"));
    defaults.answer(true);
    EXPECT_EQ(creates.count(), 1) << "one island, whatever the retries";
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.createdIslandId(), QStringLiteral("isl_own"));
    EXPECT_FALSE(dialog.isVisible());
}

TEST_F(OwnIslandPromptTest, EnterInTheNameMovesToTheDescriptionAndCancelClosesWithoutAnId)
{
    root.show();
    QPointer<QWidget> context(&root);
    auto shown = started(showCreateOwnIslandDialog(context, controller));
    CreateOwnIslandDialog *dialog = nullptr;
    // The lambda assigns dialog and tests it in one condition, so once the wait succeeds the
    // pointer is set and the dialog is visible.
    ASSERT_TRUE(vantrel::test::waitUntil([&] { return (dialog = root.findChild<CreateOwnIslandDialog *>()) && dialog->isVisible(); }));
    // Keyboard focus belongs to the active window, so the dialog is made active before hasFocus is
    // asked.
    QApplication::setActiveWindow(dialog);
    ASSERT_TRUE(vantrel::test::waitUntil([&] { return dialog->nameField()->hasFocus(); })) << "the name is focused on opening";
    QTest::keyClick(dialog->nameField(), Qt::Key_Return);
    EXPECT_TRUE(dialog->descriptionField()->hasFocus())
        << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString() : std::string("none"));
    // A QDialog can pass Return in a line edit on to its default button; the count of 0 shows that
    // the key did not press the create button.
    EXPECT_EQ(creates.count(), 0) << "Enter does not create";
    EXPECT_TRUE(dialog->isVisible());
    shoot(*dialog, QStringLiteral("create_own_island_dialog"));
    dialog->cancelButton()->click();
    ASSERT_TRUE(vantrel::test::waitUntil([&] { return shown.isReady(); }));
    EXPECT_EQ(shown.result(), std::nullopt);
}

TEST_F(OwnIslandPromptTest, TheCardShowsOnlyOnItsIslandAndWrapsItsButtonsBelow500)
{
    int navigated = 0;
    PostShareOwnIslandPrompt other({.islandId = QStringLiteral("isl_other"), .controller = controller}, &root);
    EXPECT_TRUE(other.isHidden()) << "another island shows nothing";

    PostShareOwnIslandPrompt card({.islandId = kFriendIsland,
                                   .controller = controller,
                                   .showCreateDialog = {},
                                   .onCreated = [&](const QString &) { ++navigated; }},
                                  &root);
    root.show();
    EXPECT_TRUE(card.isVisible());
    // 499 and 500 stand on either side of the switch, with 500 itself already wide; 760 repeats
    // the wide checks with room to spare.
    for (const auto &[width, wide] : {std::pair{499, false}, std::pair{500, true}, std::pair{760, true}}) {
        card.resize(width, card.heightForWidth(width));
        EXPECT_EQ(card.isWideLayout(), wide) << width;
        QApplication::processEvents();
        // The height is asked for again after the events have run, because the first one may have
        // been measured with the arrangement of the previous width.
        card.resize(width, card.heightForWidth(width));
        QApplication::processEvents();
        const QRect dismiss = card.dismissButton()->geometry();
        const QRect create = card.createButton()->geometry();
        // The title's edges are mapped into the card's coordinates below, since geometry() would
        // be relative to its direct parent, which need not be the card.
        auto *title = card.findChild<QWidget *>(QStringLiteral("island-own-island-prompt-title"));
        if (wide) {
            EXPECT_EQ(dismiss.top(), create.top()) << width;
            EXPECT_LT(dismiss.right(), create.left()) << width;
            EXPECT_GT(dismiss.left(), title->mapTo(&card, QPoint(title->width(), 0)).x()) << width;
        } else {
            EXPECT_LT(dismiss.bottom(), create.top()) << width;
            // For the narrow width of 499 this is 467, the other 32 pixels being left beside the
            // button.
            EXPECT_EQ(create.width(), width - 32) << "stretched to the card's inner width";
            EXPECT_GT(dismiss.top(), title->mapTo(&card, QPoint(0, title->height())).y()) << width;
        }
        shoot(card, QStringLiteral("own_island_prompt_%1").arg(width));
    }

    // While creating both buttons wait; "以后再说" then hides the card.
    auto creating = started(controller->createOwnIsland(QString(), QStringLiteral("晨雾岛")));
    // The creation was started on the controller and not by a click on the card, so the buttons
    // can only be locked by following the controller's state.
    EXPECT_FALSE(card.dismissButton()->isEnabled());
    EXPECT_FALSE(card.createButton()->isEnabled());
    creates.fail(apiFailure(ApiFailureKind::server, "INTERNAL_ERROR"));
    EXPECT_TRUE(card.dismissButton()->isEnabled());
    EXPECT_TRUE(card.isVisible()) << "a failure keeps the offer";
    card.dismissButton()->click();
    EXPECT_TRUE(card.isHidden());
    EXPECT_EQ(navigated, 0);
}

TEST_F(OwnIslandPromptTest, TheCardStandsInTheNoticeLaneAndTheLaneFollowsItsVisibility)
{
    IslandHomeHud hud({.island = IslandSummary{.id = kFriendIsland, .name = QStringLiteral("朋友的岛")}}, {}, {}, {},
                      &root);
    hud.resize(root.size());
    root.show();
    hud.setVoicePriorityNotice([] {});
    auto *card = new PostShareOwnIslandPrompt({.islandId = kFriendIsland, .controller = controller}, hud.noticeLane());
    hud.setOwnIslandPrompt(card);
    // The reminder was set first, then the card, then this notice, the reverse of the order
    // expected below, so the lane places them by kind and not by arrival.
    hud.setNotice(QStringLiteral("connection"), QStringLiteral("岛上内容同步失败"), QStringLiteral("暂时无法读取内容"));
    QWidget *lane = hud.noticeLane();
    ASSERT_TRUE(vantrel::test::waitUntil([&] { return lane->isVisible() && lane->height() > 100; }));
    QWidget *connection = lane->findChild<QWidget *>(QStringLiteral("island-hud-notice-connection"));
    QWidget *reminder = lane->findChild<QWidget *>(QStringLiteral("island-hud-notice-voice-priority"));
    ASSERT_NE(connection, nullptr);
    ASSERT_NE(reminder, nullptr);
    // A second wait, because a visible lane may not have placed its children yet, and comparing
    // tops means little while the card still sits at 0.
    ASSERT_TRUE(vantrel::test::waitUntil([&] { return connection->isVisible() && card->geometry().top() > 0; }));
    EXPECT_LT(connection->geometry().top(), card->geometry().top()) << "connection notice, then the offer";
    EXPECT_LT(card->geometry().top(), reminder->geometry().top()) << "the voice-priority reminder stays last";
    shoot(root, QStringLiteral("own_island_prompt_lane"));

    // Empty texts take the connection notice away and an empty callback the reminder, so the card
    // is all that still keeps the lane open when the offer is dismissed.
    hud.setNotice(QStringLiteral("connection"), QString(), QString());
    hud.setVoicePriorityNotice({});
    const int withCard = lane->height();
    controller->dismiss();
    ASSERT_TRUE(vantrel::test::waitUntil([&] { return !lane->isVisible(); })) << "an empty lane measures nothing";
    EXPECT_GT(withCard, 0);
}

} // namespace

// The idea form over a real workspace: the prompt's error stays while what is typed is still
// too long or holds a control character, and goes once it is valid again.

#include "features/island_scene/authoring/presentation/authoring_generation_form.h"

#include "design/controls/vantrel_text_field.h"
#include "fake_authoring_service.h"
#include "features/island_scene/authoring/controllers/authoring_continuity_controller.h"
#include "features/island_scene/authoring/controllers/authoring_workspace.h"
#include "features/island_scene/authoring/data/preferences_authoring_input_draft_store.h"
#include "features/island_scene/authoring/data/stored_authoring_journal.h"
#include "support/fakes/fake_preferences_store.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPlainTextEdit>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

const QString kTooLongOrControl = QStringLiteral("描述过长或包含不允许的控制字符。");

class AuthoringGenerationFormTest : public ::testing::Test {
protected:
    AuthoringGenerationFormTest()
    {
        // Journal and draft times both come from the virtual scheduler, so they move only when a
        // test advances it.
        const auto now = [this] { return IsoInstant(std::chrono::milliseconds(scheduler->wallNowMs())); };
        AuthoringContinuityController::Dependencies dependencies;
        dependencies.journal = std::make_shared<StoredAuthoringJournal>(PreferencesAuthoringJournalStore(preferences), now);
        dependencies.repository = service;
        dependencies.scheduler = scheduler;
        // No scene is involved here, so a constant version is enough.
        dependencies.sceneRefresher = [](QString) -> QCoro::Task<std::int64_t> { co_return 4; };
        controller = std::make_shared<AuthoringContinuityController>(std::move(dependencies));
        workspace = std::make_shared<AuthoringWorkspace>(
            controller,
            std::make_shared<PreferencesAuthoringInputDraftStore>(
                preferences, [this] { return AuthoringInstant(std::chrono::milliseconds(scheduler->wallNowMs())); }),
            scheduler);
        // The workspace has its identity and is open before the form is built over it.
        workspace->setIdentity(QStringLiteral("usr_demo_0001"), QStringLiteral("isl_tinglan_0001"));
        workspace->open();
        form = std::make_unique<AuthoringGenerationForm>(workspace, QStringList{QStringLiteral("plaza")});
        form->resize(360, 400);
        form->show();
        field = form->findChild<QPlainTextEdit *>(QStringLiteral("scene-world-authoring-prompt"));
        // Focus is requested explicitly and the events are processed, because the test relies on
        // the field having focus when the keys arrive.
        form->activateWindow();
        QApplication::setActiveWindow(form.get());
        field->setFocus(Qt::OtherFocusReason);
        QApplication::processEvents();
    }
    ~AuthoringGenerationFormTest() override
    {
        // Torn down from the outside in: the form uses the workspace, which uses the controller.
        // The final advance lets work that is still scheduled run while the fixture's members
        // exist.
        form.reset();
        workspace->dispose();
        controller->dispose();
        scheduler->advance(10s);
    }

    // One key press with its character, into the focused field.
    void type(const QString &text)
    {
        // One press is sent per UTF-16 unit, the unit in which the limit is counted. The character
        // travels as the event's text; the key code stays unknown, so no shortcut is triggered.
        for (const QChar c : text) {
            QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
            QApplication::sendEvent(field, &press);
        }
        // Lets work the keystrokes scheduled run before the test looks at the error.
        scheduler->advance(1ms);
    }

    std::shared_ptr<async::VirtualScheduler> scheduler = std::make_shared<async::VirtualScheduler>();
    std::shared_ptr<FakePreferencesStore> preferences = std::make_shared<FakePreferencesStore>(*scheduler);
    std::shared_ptr<authoring_test::FakeAuthoringService> service =
        std::make_shared<authoring_test::FakeAuthoringService>(scheduler);
    std::shared_ptr<AuthoringContinuityController> controller;
    std::shared_ptr<AuthoringWorkspace> workspace;
    std::unique_ptr<AuthoringGenerationForm> form;
    // Owned by the form, so it is valid only until the form is reset.
    QPlainTextEdit *field = nullptr;
};

TEST_F(AuthoringGenerationFormTest, TheErrorStaysWhileThePromptIsStillInvalid)
{
    ASSERT_NE(field, nullptr);
    ASSERT_TRUE(field->hasFocus());
    // Exactly at the limit: 1000 units pass, and the next two keystrokes make 1001 and 1002, both
    // refused.
    type(QString(1000, QChar(u'岛')));
    EXPECT_TRUE(form->promptField()->error().isEmpty()) << "1000 units are allowed";
    type(QStringLiteral("海"));
    EXPECT_EQ(form->promptField()->error(), kTooLongOrControl);
    type(QStringLiteral("边"));
    EXPECT_EQ(form->promptField()->error(), kTooLongOrControl) << "the next keystroke leaves it";
    // The workspace keeps the overlong text whole instead of cutting it at 1000.
    EXPECT_EQ(workspace->prompt().size(), 1002);

    // Back to 1000 units: valid, and the error goes.
    for (int n = 0; n < 2; ++n) {
        // Two backspaces take the 1002 units back to 1000, the longest valid prompt.
        QKeyEvent backspace(QEvent::KeyPress, Qt::Key_Backspace, Qt::NoModifier);
        QApplication::sendEvent(field, &backspace);
    }
    scheduler->advance(1ms);
    EXPECT_TRUE(form->promptField()->error().isEmpty());

    // A control character is refused the same way, keystroke after keystroke.
    field->clear();
    // Starting again from two valid characters keeps length out of it: even at the end the text
    // has only six units, so the error can come only from the control character.
    type(QStringLiteral("灯塔"));
    field->insertPlainText(QString(QChar(u'\u0007'))); // pasted: a key press carries no such character
    scheduler->advance(1ms);
    EXPECT_EQ(form->promptField()->error(), kTooLongOrControl);
    // Valid characters typed after the control character don't clear the error, because the whole
    // text is judged and not just the latest key.
    type(QStringLiteral("与小径"));
    EXPECT_EQ(form->promptField()->error(), kTooLongOrControl);
}

} // namespace

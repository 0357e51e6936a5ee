/*
 * Drives the voice room dialogs through their child widgets, with clicks and keys, and checks the
 * settings they answer and the errors they show. The config and edit dialogs work at once: the
 * fields are filled, place() or save() is triggered and config() is read. The password dialog is
 * asynchronous: a submit hands the trimmed password to a callback whose outcome the tests hold
 * back in a promise, so that they can look at the dialog while the entry is still running. The
 * last test joins entry, prompt and dialog into one retried attempt to enter a room.
 */
#include "features/island_scene/presentation/interaction/voice_room_config_dialog.h"
#include "features/island_scene/presentation/interaction/voice_room_edit_dialog.h"
#include "features/voice_rooms/presentation/voice_room_password_dialog.h"

#include "base/async/shared_future.h"
#include "core/network/api_failure.h"
#include "support/async_wait.h"
#include "support/test_paths.h"

#include <gtest/gtest.h>

#include "design/controls/vantrel_slider.h"
#include "design/controls/vantrel_switch.h"
#include "design/widgets/vantrel_text.h"

#include <QLineEdit>
#include <QPointer>
#include <QTest>
#include <QTimer>

namespace {

// Looks the widget up by type and object name. It uses EXPECT because ASSERT needs a function
// returning void, and the message names the widget that was not found.
template <typename T>
T *child(QWidget &parent, const char *name)
{
    T *found = parent.findChild<T *>(QString::fromLatin1(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
}

// Space on the focused switch: quick clicks on one spot would pair up as a double click.
void flip(VantrelSwitch *toggle)
{
    toggle->setFocus();
    QTest::keyClick(toggle, Qt::Key_Space);
}

TEST(VoiceRoomConfigDialog, PlacesWithTrimmedValues)
{
    // A password of nullopt leaves the switch alone, while an empty string turns it on and types
    // nothing. An expected value of nullopt means that the dialog must refuse to place.
    struct Case {
        const char *what;
        bool screening;
        QString name;
        std::optional<QString> password; // typed with the switch on
        int capacity;
        std::optional<IslandSceneVoiceRoomConfig> expected;
    } cases[] = {
        {"defaults", false, "语音房", std::nullopt, 8, IslandSceneVoiceRoomConfig{"语音房", 8, std::nullopt}},
        {"screening defaults", true, "放映厅", std::nullopt, 8, IslandSceneVoiceRoomConfig{"放映厅", 8, std::nullopt}},
        {"blank name", false, "   ", std::nullopt, 8, IslandSceneVoiceRoomConfig{"语音房", 8, std::nullopt}},
        {"blank name, screening", true, " \t", std::nullopt, 2, IslandSceneVoiceRoomConfig{"放映厅", 2, std::nullopt}},
        {"trimmed name and password", false, "  夜谈  ", QStringLiteral(" moon 7 "), 23,
         IslandSceneVoiceRoomConfig{"夜谈", 23, QStringLiteral("moon 7")}},
        // Required but blank: refused, the dialog stays open.
        {"empty password", false, "夜谈", QString(), 8, std::nullopt},
        {"spaces password", false, "夜谈", QStringLiteral("   "), 8, std::nullopt},
    };
    for (const Case &c : cases) {
        VoiceRoomConfigDialog dialog(c.screening);
        dialog.show();
        child<QLineEdit>(dialog, "nameField")->setText(c.name);
        child<VantrelSlider>(dialog, "capacitySlider")->choose(c.capacity);
        if (c.password) {
            flip(child<VantrelSwitch>(dialog, "passwordRequired"));
            QTest::keyClicks(child<QLineEdit>(dialog, "passwordField"), *c.password);
        }
        // Placing trims the ends only, so " moon 7 " becomes "moon 7" with its inner space. A name
        // that is blank after trimming is replaced by the default for the kind of room.
        QTest::mouseClick(child<QAbstractButton>(dialog, "placeButton"), Qt::LeftButton);
        EXPECT_EQ(dialog.config(), c.expected) << c.what;
        // Closing and answering go together: the dialog stays visible exactly when it has no
        // config to give.
        EXPECT_EQ(dialog.isVisible(), !c.expected) << c.what;
        if (!c.expected) {
            EXPECT_EQ(dialog.error(), "请输入房间密码。");
        }
    }
}

TEST(VoiceRoomConfigDialog, LabelsAndPasswordSwitch)
{
    VoiceRoomConfigDialog screening(true);
    screening.show();
    EXPECT_EQ(screening.windowTitle(), "放映厅设置");
    EXPECT_EQ(child<VantrelText>(screening, "capacityText")->text(), "语音人数 8 人");
    // The number of viewers is a limit of its own, 4 beside a voice capacity of 8, and is shown
    // for a screening room only.
    EXPECT_EQ(child<VantrelText>(screening, "viewerLimit")->text(), "屏幕最多供 4 位观众同时观看");
    // Writes a screenshot to the test output folder. Only the saving is checked, not what the
    // picture looks like.
    EXPECT_TRUE(screening.grab().save(vantrel::test::outputDir("screenshots") + "/voice_room_config_screening.png"));

    VoiceRoomConfigDialog room(false);
    room.show();
    EXPECT_EQ(room.windowTitle(), "语音房设置");
    // Uses findChild() directly, because child() would record a failure for the very absence that
    // is expected here.
    EXPECT_EQ(room.findChild<VantrelText *>("viewerLimit"), nullptr);
    auto *slider = child<VantrelSlider>(room, "capacitySlider");
    slider->choose(31);
    EXPECT_EQ(child<VantrelText>(room, "capacityText")->text(), "上限 31 人");
    auto *password = child<QLineEdit>(room, "passwordField");
    EXPECT_FALSE(password->isVisible());
    auto *toggle = child<VantrelSwitch>(room, "passwordRequired");
    // The switch is flipped four times in all, on, off, on and off, so it is off when place() is
    // called.
    flip(toggle);
    EXPECT_TRUE(password->isVisible());
    EXPECT_EQ(password->echoMode(), QLineEdit::Password);
    QTest::keyClicks(password, "secret");
    flip(toggle); // off: no password, whatever was typed
    flip(toggle);
    EXPECT_EQ(password->text(), "secret"); // kept while off
    flip(toggle);
    room.place();
    ASSERT_TRUE(room.config());
    // The field still holds "secret" at this point. The switch alone decides whether a password is
    // part of the answer.
    EXPECT_EQ(room.config()->password, std::nullopt);
    EXPECT_EQ(room.config()->capacity, 31);
}

// What the shell calls: the modal dialog answers the placed settings, and nothing on Escape.
TEST(VoiceRoomConfigDialog, AskAnswersThePlacedSettingsAndNothingOnEscape)
{
    QWidget window;
    window.resize(800, 600);
    window.show();
    const auto answer = [&window](std::function<void(VoiceRoomConfigDialog *)> act) {
        // ask() does not return before the dialog is closed, so the action has to be queued
        // beforehand. The zero timer fires inside the dialog's own event loop, when the dialog
        // already exists as a child of the window.
        QTimer::singleShot(0, &window, [&window, act] {
            auto *dialog = window.findChild<VoiceRoomConfigDialog *>();
            ASSERT_NE(dialog, nullptr);
            act(dialog);
        });
        return VoiceRoomConfigDialog::ask(false, &window);
    };
    EXPECT_EQ(answer([](VoiceRoomConfigDialog *d) { QTest::mouseClick(child<QAbstractButton>(*d, "placeButton"), Qt::LeftButton); }),
              (IslandSceneVoiceRoomConfig{"语音房", 8, std::nullopt}));
    // Escape rejects a QDialog, which ask() turns into an empty answer instead of the default
    // settings.
    EXPECT_EQ(answer([](VoiceRoomConfigDialog *d) { QTest::keyClick(d, Qt::Key_Escape); }), std::nullopt);
}

TEST(VoiceRoomEditDialog, ClampsCapacityAndKeepsTheNameWhenBlank)
{
    // The capacity is brought into the range 2 to 50 when the dialog opens: 80 is shown as 50, 1
    // as 2, and 12 stays.
    struct Case {
        int current;
        int shown;
    } cases[] = {{80, 50}, {1, 2}, {12, 12}};
    for (const Case &c : cases) {
        VoiceRoomEditDialog dialog(QStringLiteral(" 旧名 "), c.current);
        EXPECT_EQ(child<VantrelText>(dialog, "capacityText")->text(), QStringLiteral("上限 %1 人").arg(c.shown));
        child<QLineEdit>(dialog, "nameField")->setText("  ");
        dialog.save();
        // A blank field gives back the former name exactly as it was passed in, outer spaces
        // included. Only a newly typed name is trimmed, as the renamed dialog shows.
        EXPECT_EQ(dialog.config(), (VoiceRoomEditConfig{" 旧名 ", c.shown}));
    }
    VoiceRoomEditDialog renamed(QStringLiteral("旧名"), 8);
    child<QLineEdit>(renamed, "nameField")->setText(" 新名 ");
    renamed.save();
    EXPECT_EQ(renamed.config()->name, "新名");
    // An update made from an edit leaves the position empty, so renaming a room does not state a
    // place for it.
    EXPECT_EQ(IslandSceneVoiceRoomUpdateConfig::fromEdit(*renamed.config()).position, std::nullopt);
}

// Stands in for entering a room: it notes each password it receives and then waits until the test
// settles the outcome. The callback captures this, so the probe is declared before the dialog that
// uses it.
struct EnterProbe {
    QStringList passwords;
    async::SharedPromise<bool> outcome;

    VoiceRoomPasswordDialog::Enter enter()
    {
        return [this](QString password) -> QCoro::Task<bool> {
            passwords << password;
            const auto future = outcome.future();
            auto ok = co_await future;
            co_return ok;
        };
    }
};

TEST(VoiceRoomPasswordDialog, TrimsRefusesBlankAndSubmitsOnce)
{
    EnterProbe probe;
    VoiceRoomPasswordDialog dialog(QStringLiteral("夜谈"), probe.enter());
    dialog.show();
    auto *field = child<QLineEdit>(dialog, "passwordField");
    QTest::keyClicks(field, "   ");
    QTest::keyClick(field, Qt::Key_Return);
    // A blank password is refused before the callback is reached, so nothing was noted.
    EXPECT_TRUE(probe.passwords.isEmpty());
    EXPECT_EQ(dialog.error(), "请输入房间密码。");

    field->setText(QStringLiteral("  moon  "));
    // The outcome is not settled yet, so the dialog stays in its submitting state for the checks
    // that follow. The error of the blank attempt is cleared as soon as a new one starts.
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_TRUE(dialog.isSubmitting());
    EXPECT_EQ(dialog.error(), std::nullopt);
    QTest::keyClick(field, Qt::Key_Return); // disabled while submitting
    (void)dialog.submit();
    // Return and the direct call to submit() both came during a running entry. A single noted
    // password shows that neither of them reached the callback.
    EXPECT_EQ(probe.passwords, QStringList{"moon"});
    probe.outcome.resolve(true);
    // Resolving the promise does not close the dialog on the spot. The waiting coroutines have to
    // resume first, so the test waits for it.
    ASSERT_TRUE(vantrel::test::waitUntil([&] { return !dialog.isVisible(); }));
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

TEST(VoiceRoomPasswordDialog, FailureMessages)
{
    // The rows fix the precedence of the messages: the text of an API failure comes first, then
    // the opener's, then the general one. An opener that returns nothing counts as none, and the
    // text of another exception, here "boom", is not shown.
    struct Case {
        const char *what;
        std::function<void(async::SharedPromise<bool> &)> settle;
        VoiceRoomPasswordDialog::FailureMessage opener;
        QString expected;
    } cases[] = {
        {"refused, no message", [](auto &p) { p.resolve(false); }, {}, "无法进入，请检查密码后重试。"},
        {"refused, opener says nothing", [](auto &p) { p.resolve(false); }, [] { return std::optional<QString>(); },
         "无法进入，请检查密码后重试。"},
        {"refused, opener's message", [](auto &p) { p.resolve(false); },
         [] { return std::optional<QString>(QStringLiteral("房间已满。")); }, "房间已满。"},
        {"api failure wins",
         [](auto &p) {
             p.reject(std::make_exception_ptr(ApiFailure(ApiFailureKind::validation, QStringLiteral("VOICE_ROOM_PASSWORD_INVALID"),
                                                         QStringLiteral("密码不正确。"))));
         },
         [] { return std::optional<QString>(QStringLiteral("房间已满。")); }, "密码不正确。"},
        {"other error", [](auto &p) { p.reject(std::make_exception_ptr(std::runtime_error("boom"))); }, {},
         "无法进入，请检查密码后重试。"},
    };
    for (const Case &c : cases) {
        // A new probe for each row, because a promise can be settled only once.
        EnterProbe probe;
        VoiceRoomPasswordDialog dialog(QStringLiteral("夜谈"), probe.enter(), c.opener);
        dialog.show();
        child<QLineEdit>(dialog, "passwordField")->setText("moon");
        auto task = dialog.submit();
        c.settle(probe.outcome);
        // The task ends normally even where the promise was rejected, since the dialog turns the
        // exception into its error text. The typed password stays in the field for another try.
        vantrel::test::awaitResult(std::move(task));
        EXPECT_TRUE(dialog.isVisible()) << c.what;
        EXPECT_FALSE(dialog.isSubmitting()) << c.what;
        EXPECT_EQ(dialog.error(), c.expected) << c.what;
        EXPECT_EQ(child<QLineEdit>(dialog, "passwordField")->text(), "moon") << c.what;
    }
}

TEST(VoiceRoomPasswordDialog, ClosingDuringEntryLeavesNoError)
{
    EnterProbe probe;
    VoiceRoomPasswordDialog dialog(QStringLiteral("夜谈"), probe.enter());
    dialog.show();
    child<QLineEdit>(dialog, "passwordField")->setText("moon");
    auto task = dialog.submit();
    // The dialog is closed while the entry is still waiting, and the failure arrives afterwards.
    // The late exception must neither write an error into the closed dialog nor change its result.
    dialog.reject();
    probe.outcome.reject(std::make_exception_ptr(std::runtime_error("late")));
    vantrel::test::awaitResult(std::move(task));
    EXPECT_EQ(dialog.error(), std::nullopt);
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
}

} // namespace

#include "features/island_scene/presentation/interaction/voice_room_password_prompt.h"

#include <QApplication>

namespace {

// Refused for want of a password, the scene opens the dialog with the room's name; the typed
// password (trimmed) enters the room and the dialog closes.
TEST(VoiceRoomPasswordPrompt, RetriesEntryThroughTheDialog)
{
    QWidget view;
    view.show();
    QStringList attempts;
    // Throws the "password required" failure when called without a password and otherwise accepts
    // only "moon". Each call is noted as room and password, with "-" for none, so the list at the
    // end shows the whole course.
    VoiceRoomSceneActionCoordinator::EnterRoom enter = [&](QString roomId,
                                                           std::optional<QString> password) -> QCoro::Task<bool> {
        attempts << roomId + u'/' + password.value_or(QStringLiteral("-"));
        if (!password) {
            throw ApiFailure(ApiFailureKind::validation, QStringLiteral("VOICE_ROOM_PASSWORD_REQUIRED"),
                             QStringLiteral("需要密码。"));
        }
        co_return *password == u"moon";
    };
    IslandSceneVoiceRoom room;
    room.id = QStringLiteral("room-1");
    room.name = QStringLiteral("夜谈");
    // The task covers the whole exchange and stays unfinished while the dialog is open, so it is
    // kept here and awaited only at the end.
    auto task = VoiceRoomSceneActionCoordinator::enter(false, [] { return true; }, enter, voiceRoomPasswordPrompt(&view),
                                                       room);
    VoiceRoomPasswordDialog *dialog = nullptr;
    ASSERT_TRUE(vantrel::test::waitUntil([&] {
        dialog = view.findChild<VoiceRoomPasswordDialog *>();
        return dialog && dialog->isVisible();
    }));
    EXPECT_EQ(dialog->windowTitle(), "夜谈");
    auto *field = dialog->findChild<QLineEdit *>("passwordField");
    // Typed with spaces around it but noted as "sun", so the trimming happens before the room is
    // asked.
    QTest::keyClicks(field, " sun ");
    QTest::keyClick(field, Qt::Key_Return);
    // The wrong password is answered with false, not with an exception, so the general message
    // appears. The same dialog stays open for the next try.
    ASSERT_TRUE(vantrel::test::waitUntil([&] { return !dialog->isSubmitting(); }));
    EXPECT_EQ(dialog->error(), "无法进入，请检查密码后重试。");
    field->setText(QStringLiteral(" moon "));
    QTest::keyClick(field, Qt::Key_Return);
    vantrel::test::awaitResult(std::move(task));
    // One failed entry without a password opened the dialog, and both typed passwords then went
    // through the same callback.
    EXPECT_EQ(attempts, (QStringList{"room-1/-", "room-1/sun", "room-1/moon"}));
}

} // namespace

/*
 * Drives the avatar crop dialog the way a user would and checks the crop it hands back. The
 * fixture shows a window, starts a coroutine that opens the dialog and waits until the dialog is
 * on screen; tests then send mouse, wheel, touch and key events to the viewport and read the
 * editor's geometry after each. Confirming or leaving the dialog resumes the coroutine, which
 * stores the answer in `result` and then sets `finished`. Positions assume a viewport 360 px wide,
 * whose middle is (180, 180), and a source of 64 by 48 pixels.
 */
#include "features/account_profile/data/avatar_image_processor.h"
#include "features/account_profile/presentation/avatar_crop_editor.h"

#include "support/async_wait.h"
#include "support/test_paths.h"

#include <gtest/gtest.h>

#include "design/controls/vantrel_slider.h"
#include "design/widgets/vantrel_text.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QTest>
#include <QWheelEvent>

namespace {

using vantrel::test::waitUntil;

// Runs for each test, as the initialiser of `source`. A fixture that cannot be opened is reported
// but does not stop the test, which then goes on with the empty bytes that `readAll` gives.
AvatarEditableSource quadrantSource()
{
    QFile file(vantrel::test::sourcePath(QStringLiteral("tests/features/account_profile/fixtures/avatar/upright.png")));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return AvatarImageProcessor().prepareEditable(file.readAll(), QStringLiteral("upright.png"));
}

// `angle` is in Qt's eighths of a degree, so 120 is one notch of an ordinary wheel, positive for
// up. The pixel delta stays empty, which leaves the widget only the angle to go by. `sendEvent`
// returns after the widget has handled the event, so callers can check the geometry at once.
void wheel(QWidget *target, QPoint at, int angle)
{
    QWheelEvent event(at, target->mapToGlobal(at), QPoint(), QPoint(0, angle), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(target, &event);
}

// Press, four moves with the button held, release: delivered to the widget as they would come
// from the display, without warping the shared X pointer.
void drag(QWidget *target, QPoint from, QPoint to)
{
    // `button` is the one that caused the event and `held` the ones down after it. A move
    // therefore has no button but the left one held, and a release names the left button with none
    // held.
    const auto send = [target](QEvent::Type type, QPointF at, Qt::MouseButton button, Qt::MouseButtons held) {
        QMouseEvent event(type, at, target->mapToGlobal(at), button, held, Qt::NoModifier);
        QApplication::sendEvent(target, &event);
    };
    send(QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
    // Divided as floating point so that no part of the distance is lost to rounding: (180, 180) to
    // (240, 120) gives steps of (15, -15), and the fourth move lands exactly on `to`.
    const QPointF step = QPointF(to - from) / 4;
    for (int i = 1; i <= 4; ++i) {
        send(QEvent::MouseMove, QPointF(from) + step * i, Qt::NoButton, Qt::LeftButton);
    }
    send(QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
}

// Each colour channel is compared by itself and alpha is ignored, so a large difference in one
// channel fails even if the others match.
bool near(QRgb a, QRgb b, int tolerance)
{
    return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance
        && std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

// A window with the editor open on it; the editor's answer lands in `result`.
class AvatarCropEditorTest : public ::testing::Test {
protected:
    // The ASSERTs here end only this helper, not the test that called it. `editor` and `viewport`
    // are plain pointers into the dialog, so they may be used only while it is open, and are set
    // anew by each call.
    void open(const AvatarCropSpec &initial)
    {
        window.resize(1000, 760);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        run(initial);
        ASSERT_TRUE(waitUntil([this] { return dialog != nullptr; }));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
        editor = dialog->editor();
        viewport = editor->viewport();
    }

    // `open` drops the returned task and the coroutine carries on by itself until the dialog
    // answers. `initial` is taken by value because the coroutine outlives the reference passed to
    // `open`.
    QCoro::Task<void> run(AvatarCropSpec initial)
    {
        QWidget *context = &window;
        auto chosen = co_await showAvatarCropEditor(context, initial, source,
                                                    [this](AvatarCropDialog *shown) { dialog = shown; });
        // Stored before `finished` is set, so a test that has waited for `finished` can read the
        // answer.
        result = chosen;
        finished = true;
    }

    // Looks the child up by object name and type, and gives null if either does not match.
    template <typename T>
    T *find(const char *name) const
    {
        return dialog->findChild<T *>(QString::fromLatin1(name));
    }

    AvatarEditableSource source = quadrantSource();
    QWidget window;
    // A QPointer, so it turns null when the dialog is destroyed instead of dangling.
    QPointer<AvatarCropDialog> dialog;
    AvatarCropEditor *editor = nullptr;
    AvatarCropViewport *viewport = nullptr;
    std::optional<AvatarCropSpec> result;
    bool finished = false;
};

TEST_F(AvatarCropEditorTest, ConfirmingUntouchedReturnsTheInitialCrop)
{
    open(source.initialCrop);
    // The drag distances and pointer offsets in these tests are worked out for this side; another
    // value would break their numbers.
    EXPECT_EQ(viewport->side(), 360);
    EXPECT_EQ(find<VantrelText>("avatar-crop-zoom-value")->text(), QStringLiteral("1.0×"));
    QTest::mouseClick(find<QAbstractButton>("avatar-crop-confirm"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([this] { return finished; }));
    // In source pixels this is a 48 px square starting 8 px from the left (0.125 × 64), the
    // largest square centred in a 64 by 48 picture.
    EXPECT_EQ(result, std::optional<AvatarCropSpec>(AvatarCropSpec{0.125, 0, 0.75, 1, 1}));
}

TEST_F(AvatarCropEditorTest, MouseAndWheelMoveTheCropAndSliderAndResetFollow)
{
    open(source.initialCrop);
    // At zoom 1 on a landscape source the square moves only sideways, with the picture.
    drag(viewport, {180, 180}, {240, 120});
    // The scale at zoom 1 is 360 / 48 = 7.5 viewport pixels per source pixel, so 60 px to the
    // right moves the centre 8 source pixels left, from 32 to 24. That is half the square's side,
    // the least it can be.
    EXPECT_NEAR(editor->geometry().center().x(), 24, 1e-9) << "dragged right: the crop moved left to the edge";
    EXPECT_NEAR(editor->geometry().center().y(), 24, 1e-9);

    // One notch down from zoom 1 changes nothing; two notches up zoom about the pointer.
    wheel(viewport, {90, 90}, -120);
    EXPECT_EQ(editor->geometry().zoom(), 1);
    const QPointF pointer(200, 200);
    // Turns the pointer's offset from the viewport's middle into source pixels and adds the crop's
    // centre, giving the source point under the pointer. Zooming about the pointer must leave this
    // point unchanged while centre and scale both change.
    const auto underPointer = [this, pointer] {
        return editor->geometry().center() + (pointer - QPointF(180, 180)) / editor->geometry().scale(360);
    };
    const QPointF before = underPointer();
    wheel(viewport, pointer.toPoint(), 120);
    wheel(viewport, pointer.toPoint(), 120);
    // Each notch multiplies the zoom by 1.1, and 1.1 × 1.1 = 1.21. The geometry keeps that value,
    // while the slider and the label show it rounded to a tenth.
    EXPECT_NEAR(editor->geometry().zoom(), 1.21, 1e-12);
    EXPECT_NEAR(underPointer().x(), before.x(), 1e-9);
    EXPECT_NEAR(underPointer().y(), before.y(), 1e-9);
    auto *slider = find<VantrelSlider>("avatar-crop-zoom");
    EXPECT_NEAR(slider->value(), 1.2, 1e-9);
    EXPECT_EQ(find<VantrelText>("avatar-crop-zoom-value")->text(), QStringLiteral("1.2×"));

    // The slider zooms in steps of 0.1 about the current centre.
    const QPointF centre = editor->geometry().center();
    slider->choose(2.5);
    EXPECT_DOUBLE_EQ(editor->geometry().zoom(), 2.5);
    EXPECT_NEAR(editor->geometry().center().x(), centre.x(), 1e-9);
    EXPECT_EQ(find<VantrelText>("avatar-crop-zoom-value")->text(), QStringLiteral("2.5×"));

    QTest::mouseClick(find<QAbstractButton>("avatar-crop-reset"), Qt::LeftButton);
    EXPECT_EQ(editor->geometry().cropSpec(), source.initialCrop);
    EXPECT_EQ(slider->value(), 1);
}

// The avatar processed from the returned crop shows what the circle showed.
TEST_F(AvatarCropEditorTest, TheProcessedAvatarIsTheCropTheViewportShowed)
{
    open({0, 0, 0.375, 0.5, 2}); // zoom 2: a 24 px square in the top-left (red) quadrant
    drag(viewport, {180, 180}, {0, 0}); // to the middle of the picture: all four quadrants
    const QImage shown = viewport->grab().toImage();
    QTest::mouseClick(find<QAbstractButton>("avatar-crop-confirm"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([this] { return finished; }));
    ASSERT_TRUE(result);
    const QImage avatar = QImage::fromData(AvatarImageProcessor().processEditable(source, *result).bytes);
    ASSERT_EQ(avatar.size(), QSize(512, 512));
    shown.save(vantrel::test::outputDir(QStringLiteral("screenshots")) + QStringLiteral("/avatar-crop-viewport.png"));
    // The viewport and the avatar show the same square at different sizes, so a position is scaled
    // by 512 / 360. The half added below aims at the pixel's middle: 110 becomes 110.5 × 1.422,
    // which is column 157.
    const double ratio = 512.0 / viewport->side();
    int compared = 0;
    // The outer four points are 70 px from the middle on both axes, about 99 px away, and so well
    // within a circle of radius 180.
    for (const QPoint at : {QPoint(110, 110), QPoint(250, 110), QPoint(110, 250), QPoint(250, 250), QPoint(180, 180)}) {
        const QPoint inAvatar((at.x() + 0.5) * ratio, (at.y() + 0.5) * ratio);
        EXPECT_TRUE(near(shown.pixel(at * shown.devicePixelRatio()), avatar.pixel(inAvatar), 40))
            << "viewport (" << at.x() << "," << at.y() << ")";
        ++compared;
    }
    EXPECT_EQ(compared, 5);
    EXPECT_NEAR(result->left, 12.0 / 64, 1e-9) << "the drag moved the crop by 180 / 15 source pixels";
    EXPECT_NEAR(result->top, 12.0 / 48, 1e-9);
}

TEST_F(AvatarCropEditorTest, TwoFingersPinchAboutTheirCentreAndPan)
{
    open(source.initialCrop);
    // Static, so that the touch device is created once however often the test is repeated in the
    // process.
    static QPointingDevice *screen = QTest::createTouchDevice();
    const QPointF middle(180, 180);
    const auto underMiddle = [this, middle] {
        return editor->geometry().center() + (middle - QPointF(180, 180)) / editor->geometry().scale(360);
    };
    const QPointF before = underMiddle();
    // Each `touchEvent` statement sends its points as one event when the temporary is destroyed at
    // the semicolon, so both fingers move together. The distances between them are 60, 120 and 240
    // px, which give zoom 1, 2 and 4.
    QTest::touchEvent(viewport, screen).press(0, {150, 180}).press(1, {210, 180});
    QTest::touchEvent(viewport, screen).move(0, {120, 180}).move(1, {240, 180}); // spread doubled
    EXPECT_NEAR(editor->geometry().zoom(), 2, 1e-9);
    EXPECT_NEAR(underMiddle().x(), before.x(), 1e-9) << "the point between the fingers stays";
    QTest::touchEvent(viewport, screen).move(0, {60, 180}).move(1, {300, 180}); // and again: beyond 4
    EXPECT_EQ(editor->geometry().zoom(), 4);
    const QPointF centre = editor->geometry().center();
    QTest::touchEvent(viewport, screen).move(0, {90, 180}).move(1, {330, 180}); // both 30 px right
    EXPECT_EQ(editor->geometry().zoom(), 4) << "the clamped zoom stays";
    // At zoom 4 the square is 12 source pixels wide and the scale is 30, so moving the fingers 30
    // px right shifts the centre one source pixel left.
    EXPECT_NEAR(editor->geometry().center().x(), centre.x() - 30 / editor->geometry().scale(360), 1e-9)
        << "and the pinch still pans";
    QTest::touchEvent(viewport, screen).release(0, {90, 180}).release(1, {330, 180});
    EXPECT_EQ(find<VantrelText>("avatar-crop-zoom-value")->text(), QStringLiteral("4.0×"));
}

TEST_F(AvatarCropEditorTest, CancelCloseAndEscapeReturnNothing)
{
    for (const char *how : {"avatar-crop-cancel", "avatar-crop-close", "escape"}) {
        // Both are cleared before the dialog is opened again: `open` waits for a non-null `dialog`
        // and the end of the loop waits for `finished`, so values from the previous round would
        // end those waits too early.
        finished = false;
        dialog = nullptr;
        open(source.initialCrop);
        drag(viewport, {180, 180}, {100, 180});
        if (QString::fromLatin1(how) == QStringLiteral("escape")) {
            QTest::keyClick(dialog, Qt::Key_Escape);
        } else if (auto *button = find<QAbstractButton>(how)) {
            QTest::mouseClick(button, Qt::LeftButton);
        }
        ASSERT_TRUE(waitUntil([this] { return finished; })) << how;
        EXPECT_EQ(result, std::nullopt) << how;
    }
}

// The first three rows lower only the screen height and the side falls from 360 to 240 to 180. The
// last two narrow the screen and the second argument, and in the last row the side equals that
// argument.
TEST(AvatarCropEditorLayoutTest, ViewportSideFollowsTheScreen)
{
    EXPECT_EQ(AvatarCropEditor::viewportSideFor({1280, 800}, 472), 360);
    EXPECT_EQ(AvatarCropEditor::viewportSideFor({1280, 600}, 472), 240);
    EXPECT_EQ(AvatarCropEditor::viewportSideFor({1280, 400}, 472), 180);
    EXPECT_EQ(AvatarCropEditor::viewportSideFor({500, 900}, 452), 340);
    EXPECT_EQ(AvatarCropEditor::viewportSideFor({320, 900}, 272), 272);
}

} // namespace

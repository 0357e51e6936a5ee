/*
 * Checks how motion reacts to the reduced-motion setting, from plain durations up to the widgets
 * that animate. The Motion fixture attaches a fixed setting to a root widget, and its tests run
 * once with motion allowed and once reduced, reading the expected values from the parameter. Most
 * checks come directly after a call, before the event loop turns, so they see an animation at its
 * start or a reduced change already finished. The remaining tests need no fixture and cover
 * painting, the environment variable and the pure press and hover rules.
 */
#include "design/motion/vantrel_motion.h"
#include "design/motion/vantrel_press_feedback.h"
#include "design/motion/vantrel_transition_switcher.h"
#include "support/async_wait.h"

#include <gtest/gtest.h>

#include <QGraphicsDropShadowEffect>
#include <QLabel>
#include <QPointer>
#include <QVariantAnimation>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

namespace {

struct MotionCase {
    const char *name;
    bool reduced;
};

class Motion : public testing::TestWithParam<MotionCase> {
protected:
    // Members are built before the constructor body runs, so root is ready here although it is
    // declared below. Widgets placed under root find the source through their parents.
    Motion() { VantrelMotion::attachSource(&root, std::make_shared<FixedReducedMotionSource>(GetParam().reduced)); }
    // Owns the widgets the tests create under it, which are deleted along with the fixture.
    QWidget root;
};

TEST_P(Motion, DurationsAndMenuStyles)
{
    const bool reduced = GetParam().reduced;
    auto *child = new QWidget(&root);
    EXPECT_EQ(VantrelMotion::isReduced(child), reduced);
    EXPECT_EQ(VantrelMotion::duration(child), reduced ? 0 : 260);
    // A caller's own duration gives way to the setting as well: 420 becomes 0 when reduced.
    EXPECT_EQ(VantrelMotion::duration(child, 420), reduced ? 0 : 420);
    const auto menu = VantrelMotion::menuAnimationStyle(child);
    EXPECT_EQ(menu.open.durationMs, reduced ? 0 : 260);
    EXPECT_EQ(menu.close.durationMs, reduced ? 0 : 160);
    // Reducing motion sets the time to 0 but leaves the curve in place.
    EXPECT_EQ(menu.open.curve.type(), QEasingCurve::BezierSpline);
    const auto hud = VantrelMotion::hudMenuAnimationStyle(child);
    EXPECT_EQ(hud.open.durationMs, menu.open.durationMs);
    // The two menu styles open in the same time and differ here by their curve.
    EXPECT_NE(hud.open.curve, menu.open.curve);
    const auto route = VantrelMotion::routeTransitionStyle(child);
    EXPECT_EQ(route.open.durationMs, reduced ? 0 : 260);
    EXPECT_EQ(route.close.durationMs, reduced ? 0 : 160);
}

TEST_P(Motion, SwitcherFadesAndSlidesUnlessReduced)
{
    auto *switcher = new VantrelTransitionSwitcher({.axis = VantrelMotionAxis::vertical}, &root);
    switcher->resize(200, 100);
    switcher->setChild(new QLabel("a"), "a");
    // A QPointer turns null when its widget is deleted, which lets the checks below tell a removed
    // child from one that is still leaving.
    QPointer<QWidget> first = switcher->currentChild();
    EXPECT_EQ(first->graphicsEffect(), nullptr) << "the first child is shown at once";
    // The key decides, not the widget: with "a" already shown, a new label under "a" does not
    // become the current child.
    switcher->setChild(new QLabel("a again"), "a");
    EXPECT_EQ(switcher->currentChild(), first.data());
    switcher->setChild(new QLabel("b"), "b");
    if (GetParam().reduced) {
        // When reduced, the old child is gone by the time setChild returns.
        EXPECT_TRUE(first.isNull());
        EXPECT_EQ(switcher->outgoingCount(), 0);
        EXPECT_EQ(switcher->currentChild()->graphicsEffect(), nullptr);
    } else {
        EXPECT_FALSE(first.isNull());
        EXPECT_EQ(switcher->outgoingCount(), 1);
        EXPECT_NE(switcher->currentChild()->graphicsEffect(), nullptr);
    }
}

// A child replaced while its entrance still runs leaves with one animation only, and nothing
// goes on writing to the effect that the exit replaced.
TEST_P(Motion, AChildReplacedDuringItsEntranceLeavesCleanly)
{
    auto *switcher = new VantrelTransitionSwitcher({.axis = VantrelMotionAxis::vertical}, &root);
    switcher->resize(200, 100);
    root.show();
    switcher->setChild(new QLabel("start"), "start");
    // Follows a first child because that one appears without an entrance; "a" is the one that gets
    // an entrance to interrupt.
    switcher->setChild(new QLabel("a"), "a");
    QPointer<QWidget> first = switcher->currentChild();
    // No event loop turn lies between the two calls, so the entrance of "a" cannot have finished
    // yet.
    switcher->setChild(new QLabel("b"), "b");
    if (GetParam().reduced) {
        EXPECT_TRUE(first.isNull());
        return;
    }
    ASSERT_FALSE(first.isNull());
    int running = 0;
    // Counts running animations among the child's descendants; an entrance left running beside the
    // exit would make it 2.
    for (const auto *animation : first->findChildren<QVariantAnimation *>()) {
        running += animation->state() == QAbstractAnimation::Running ? 1 : 0;
    }
    EXPECT_EQ(running, 1) << "only the exit runs";
    EXPECT_TRUE(vantrel::test::waitUntil([&] { return first.isNull(); }, 3000)) << "the exit ends and deletes it";
}

TEST_P(Motion, PressFeedbackScalesOnlyWhenMotionAllowed)
{
    auto *button = new QPushButton("go");
    auto *feedback = new VantrelPressFeedback(button, {.pressedScale = 0.98, .hoverScale = 1.025}, &root);
    root.resize(200, 100);
    root.show();
    QTest::mousePress(button, Qt::LeftButton);
    EXPECT_TRUE(feedback->state().pressed());
    if (GetParam().reduced) {
        EXPECT_EQ(feedback->currentScale(), 1.0);
        // Opacity still shows the press when scaling is off.
        EXPECT_DOUBLE_EQ(feedback->currentOpacity(), 0.94); // switched at once
    }
    // The state takes the setting as an argument, so the target can be read without waiting for
    // the animation to reach it.
    EXPECT_DOUBLE_EQ(feedback->state().targetScale(GetParam().reduced), GetParam().reduced ? 1.0 : 0.98);
    // Disabling drops a press that is still held; no release is sent before the state is checked.
    feedback->setFeedbackEnabled(false);
    EXPECT_FALSE(feedback->state().pressed());
    EXPECT_DOUBLE_EQ(feedback->state().targetScale(false), 1.0);
}

// The generator turns the case name into the test's suffix, so names must be unique and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(, Motion, testing::Values(MotionCase{"allowed", false}, MotionCase{"reduced", true}),
                         [](const auto &info) { return std::string(info.param.name); });

// A resting press feedback inside a shadowed surface, grabbed as the router grabs the page it
// leaves: the picture shows the button, and Qt warns of no second painter on the grab's pixmap.
TEST(VantrelPressFeedbackGrab, AGrabOfARestingFeedbackPaintsWithOnePainter)
{
    // Static because a message handler is a plain function pointer, so the lambda cannot capture a
    // local list. It outlives the test and must be cleared for a repeated run.
    static QStringList warnings;
    warnings.clear();
    const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &text) {
        if (text.contains(QLatin1String("QPainter")) || text.contains(QLatin1String("Painter not active"))) {
            warnings << text;
        }
    });
    QWidget root;
    auto *surface = new QWidget(&root);
    auto *shadow = new QGraphicsDropShadowEffect(surface);
    shadow->setBlurRadius(12);
    // The effect makes Qt draw the surface and its children through a pixmap, nesting the
    // feedback's painting inside the shadow's.
    surface->setGraphicsEffect(shadow);
    auto *button = new QPushButton("go");
    auto *feedback = new VantrelPressFeedback(button, {.pressedScale = 0.98, .hoverScale = 1.0}, surface);
    auto *layout = new QVBoxLayout(surface);
    layout->addWidget(feedback);
    surface->setGeometry(10, 10, 160, 60);
    root.resize(200, 100);
    root.show();
    const QImage picture = root.grab().toImage();
    // The handler applies to the whole process, so it is put back before the checks report
    // anything.
    qInstallMessageHandler(previous);
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join(QLatin1Char('\n')).toStdString();
    // Compares the pixel at the button's centre, mapped to root coordinates, with the bare window
    // colour; an unpainted button would leave the two equal.
    EXPECT_NE(picture.pixel(button->mapTo(&root, button->rect().center())), root.palette().window().color().rgb())
        << "the button is in the picture";
}

TEST(VantrelMotion, NullContextIsNeverReducedAndEnvironmentOverrides)
{
    EXPECT_FALSE(VantrelMotion::isReduced(nullptr));
    EXPECT_EQ(VantrelMotion::duration(nullptr), 260);
    qputenv("VANTREL_REDUCE_MOTION", "1");
    EXPECT_TRUE(SystemReducedMotionSource().reducesMotion());
    // Has no source attached, so the answer comes from the environment.
    QWidget plain;
    EXPECT_TRUE(VantrelMotion::isReduced(&plain));
    qputenv("VANTREL_REDUCE_MOTION", "0");
    EXPECT_FALSE(SystemReducedMotionSource().reducesMotion());
    // The variable belongs to the process and would otherwise carry over into later tests.
    qunsetenv("VANTREL_REDUCE_MOTION");
}

TEST(VantrelMotion, SlideOffsetsByAxis)
{
    EXPECT_EQ(VantrelTransitionSwitcher::slideOffset(VantrelMotionAxis::vertical), QPointF(0, 0.025));
    EXPECT_EQ(VantrelTransitionSwitcher::slideOffset(VantrelMotionAxis::horizontal), QPointF(0.035, 0));
    EXPECT_EQ(VantrelTransitionSwitcher::slideOffset(VantrelMotionAxis::none), QPointF());
}

TEST(VantrelPressFeedbackState, PointerRules)
{
    // The calls return whether the state changed, so a refused or repeated event gives false.
    VantrelPressFeedbackState state({.enabled = true, .pressedScale = 0.96, .hoverScale = 1.0});
    EXPECT_FALSE(state.pointerDown(Qt::RightButton));
    // Left must be the only button down; a combination is refused.
    EXPECT_FALSE(state.pointerDown(Qt::LeftButton | Qt::RightButton));
    EXPECT_TRUE(state.pointerDown(Qt::LeftButton));
    EXPECT_FALSE(state.pointerDown(Qt::LeftButton)); // unchanged
    EXPECT_DOUBLE_EQ(state.targetOpacity(), 0.94);
    EXPECT_TRUE(state.pointerUp());
    // A hover scale of 1.0 would change nothing, so entering is not recorded.
    EXPECT_FALSE(state.tracksHover());
    EXPECT_FALSE(state.enter());
    EXPECT_FALSE(state.hovered());

    VantrelPressFeedbackState hover({.enabled = false, .pressedScale = 0.98, .hoverScale = 1.025});
    EXPECT_FALSE(hover.enter()); // only while enabled
    EXPECT_FALSE(hover.pointerDown(Qt::LeftButton));
    hover.setEnabled(true);
    // The entry refused while disabled was not remembered, so enabling alone gives no hover and
    // the pointer has to enter again.
    EXPECT_TRUE(hover.enter());
    EXPECT_DOUBLE_EQ(hover.targetScale(false), 1.025);
    hover.setEnabled(false);
    EXPECT_TRUE(hover.hovered()); // kept, without effect
    EXPECT_DOUBLE_EQ(hover.targetScale(false), 1.0);
    EXPECT_TRUE(hover.leave()); // always clears
}

} // namespace

#include "design/motion/vantrel_animated_size.h"

namespace {

// Also runs for both cases although it stands below the instantiation, because gtest expands the
// parameters when it starts.
TEST_P(Motion, PresenceReplaysOnlyForANewKeyAndSizeFollowsTheChild)
{
    const bool reduced = GetParam().reduced;
    auto *presence = new VantrelAnimatedPresence(&root);
    root.resize(300, 300);
    root.show();
    auto *first = new QLabel("first");
    presence->setChild(first, "a");
    // An entrance is counted even when reduced, where it is over at once.
    EXPECT_EQ(presence->entrances(), 1);
    EXPECT_EQ(presence->isEntering(), !reduced);
    presence->setChild(new QLabel("same key"), "a");
    EXPECT_EQ(presence->entrances(), 1);
    EXPECT_EQ(presence->child(), first);
    presence->setChild(new QLabel("second"), "b");
    EXPECT_EQ(presence->entrances(), 2);
    EXPECT_NE(presence->child(), first);

    auto *box = new VantrelAnimatedSize(200, &root);
    // Qt does not show a child added to a parent that is already visible.
    box->show();
    auto *tall = new QWidget;
    tall->setMinimumHeight(120);
    box->setChild(tall);
    // The target follows the child at once in both modes; only the actual height may lag behind.
    EXPECT_EQ(box->targetHeight(), 120);
    auto *taller = new QWidget;
    taller->setFixedHeight(180);
    box->setChild(taller);
    EXPECT_EQ(box->targetHeight(), 180);
    if (reduced) {
        EXPECT_EQ(box->height(), 180); // at once
    } else {
        EXPECT_LT(box->height(), 180); // on its way
    }
}

} // namespace

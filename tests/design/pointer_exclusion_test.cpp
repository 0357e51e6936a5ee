/*
 * Checks which mouse events a listener gets when some of its children are marked as excluded. Each
 * test builds a fresh scene, sends it events and compares the recorded event types in order. The
 * verdict is taken at the press and holds for the moves and the release after it; a listener drag
 * that is interrupted ends with a cancel, and the next press is judged anew.
 */
#include "design/pointer/pointer_input_exclusion.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTest>

namespace {

struct Recorder {
    QList<QEvent::Type> events;
    ExclusionAwareListener::Options options(PointerHitBehavior behavior)
    {
        // One lambda serves the five callbacks, so the list keeps the order in which they fired.
        // It holds this, so the recorder must stay in place for as long as the listener can call
        // it.
        const auto record = [this](const PointerEventInfo &e) { events.append(e.type); };
        return {.behavior = behavior, .onDown = record, .onMove = record, .onUp = record, .onCancel = record,
                .onSignal = record};
    }
};

// A listener of 400 × 300 with an excluded button row at (10, 10) and a plain label at (10, 200).
struct Surface {
    explicit Surface(PointerHitBehavior behavior)
    {
        root.resize(600, 400);
        listener = new ExclusionAwareListener(recorder.options(behavior), &root);
        listener->setGeometry(0, 0, 400, 300);
        button = new QPushButton("出发");
        exclusion = new PointerInputExclusion(button, listener);
        exclusion->setGeometry(10, 10, 120, 40);
        connect(button);
        label = new QLabel("海面", listener);
        label->setGeometry(10, 200, 100, 30);
        // Created after the listener with the same parent, so it is stacked on top of it. The two
        // overlap from (300, 250) to the listener's corner at (400, 300).
        sibling = new PointerInputExclusion(nullptr, &root);
        sibling->setGeometry(300, 250, 200, 100); // above the listener's corner, not inside it
        root.show();
    }
    void connect(QPushButton *b)
    {
        QObject::connect(b, &QPushButton::clicked, b, [this] { ++clicks; });
    }
    // Declared before root, so that root and the listener in it are destroyed first, while the
    // callbacks' target still exists.
    Recorder recorder;
    QWidget root;
    ExclusionAwareListener *listener;
    PointerInputExclusion *exclusion;
    PointerInputExclusion *sibling;
    QPushButton *button;
    QLabel *label;
    int clicks = 0;
};

TEST(PointerInputExclusion, PressOnAnExcludedButtonReachesOnlyTheButton)
{
    Surface s(PointerHitBehavior::translucent);
    QTest::mouseClick(s.button, Qt::LeftButton);
    EXPECT_EQ(s.clicks, 1);
    EXPECT_TRUE(s.recorder.events.isEmpty());
    EXPECT_TRUE(s.listener->isExcluded(s.button));
    EXPECT_FALSE(s.listener->isExcluded(s.label));
}

TEST(PointerInputExclusion, HitsBesideExclusionsReachTheListenerOnce)
{
    struct Case {
        const char *name;
        PointerHitBehavior behavior;
        bool onLabel;
        bool expected;
    };
    // Of these modes, deferToChild is the one in which the empty area takes no hit. A QLabel
    // ignores mouse events and Qt passes them on to its parent, so the exact lists also show that
    // a press on the label is not counted twice.
    const Case cases[] = {
        {"translucent, empty area", PointerHitBehavior::translucent, false, true},
        {"opaque, empty area", PointerHitBehavior::opaque, false, true},
        {"defer to child, empty area", PointerHitBehavior::deferToChild, false, false},
        {"defer to child, on a child", PointerHitBehavior::deferToChild, true, true},
        {"translucent, on a child", PointerHitBehavior::translucent, true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Surface s(c.behavior);
        if (c.onLabel) {
            QTest::mouseClick(s.label, Qt::LeftButton);
        } else {
            QTest::mouseClick(s.listener, Qt::LeftButton, {}, QPoint(200, 120));
        }
        const QList<QEvent::Type> expected = c.expected ? QList<QEvent::Type>{QEvent::MouseButtonPress, QEvent::MouseButtonRelease}
                                                        : QList<QEvent::Type>{};
        EXPECT_EQ(s.recorder.events, expected);
    }
}

TEST(PointerInputExclusion, SiblingExclusionAboveOnlyBlocksWhatIsBehindIt)
{
    Surface s(PointerHitBehavior::translucent);
    // (20, 20) in the sibling is (320, 270) in the listener, inside its 400 × 300. The sibling is
    // no descendant of the listener, so it blocks the click without counting as excluded.
    QTest::mouseClick(s.sibling, Qt::LeftButton, {}, QPoint(20, 20)); // over the listener's corner
    EXPECT_TRUE(s.recorder.events.isEmpty());
    EXPECT_FALSE(s.listener->isExcluded(s.sibling));
}

TEST(PointerInputExclusion, DragStartedInsideAnExclusionStaysExcluded)
{
    Surface s(PointerHitBehavior::translucent);
    QTest::mousePress(s.button, Qt::LeftButton);
    // Moves and the release go to the widget that took the press.
    QMouseEvent move(QEvent::MouseMove, QPointF(250, 150), s.button->mapToGlobal(QPointF(250, 150)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    // The position lies far outside the 120 × 40 exclusion, over plain listener area; judging each
    // event by its place would record it.
    QApplication::sendEvent(s.button, &move);
    QTest::mouseRelease(s.button, Qt::LeftButton, {}, QPoint(250, 150));
    EXPECT_TRUE(s.recorder.events.isEmpty());

    QTest::mousePress(s.listener, Qt::LeftButton, {}, QPoint(200, 120));
    QMouseEvent drag(QEvent::MouseMove, QPointF(210, 130), s.listener->mapToGlobal(QPointF(210, 130)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(s.listener, &drag);
    QTest::mouseRelease(s.listener, Qt::LeftButton, {}, QPoint(210, 130));
    EXPECT_EQ(s.recorder.events,
              (QList<QEvent::Type>{QEvent::MouseButtonPress, QEvent::MouseMove, QEvent::MouseButtonRelease}));
}

TEST(PointerInputExclusion, ADragThatEndsElsewhereIsCancelledAndLeavesNoStaleVerdict)
{
    struct Case {
        const char *name;
        std::function<void(Surface &, QWidget &elsewhere)> interrupt;
    };
    const Case cases[] = {
        {"release delivered to a modal",
         [](Surface &, QWidget &elsewhere) { QTest::mouseRelease(&elsewhere, Qt::LeftButton, {}, QPoint(5, 5)); }},
        {"window blocked by a modal",
         [](Surface &s, QWidget &) {
             // A hand-made event: the window is not really blocked, so the clicks that follow
             // still get through.
             QEvent blocked(QEvent::WindowBlocked);
             QApplication::sendEvent(&s.root, &blocked);
         }},
        {"window deactivated",
         [](Surface &s, QWidget &) {
             QEvent deactivated(QEvent::WindowDeactivate);
             QApplication::sendEvent(&s.root, &deactivated);
         }},
        {"listener hidden", [](Surface &s, QWidget &) { s.listener->hide(); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QWidget elsewhere; // another window, outside the listener's subtree
        elsewhere.resize(50, 50);
        elsewhere.show();
        {
            Surface s(PointerHitBehavior::translucent);
            QTest::mousePress(s.listener, Qt::LeftButton, {}, QPoint(200, 120));
            c.interrupt(s, elsewhere);
            // A cancel arrives in the recorder as QEvent::TouchCancel, though the drag was made
            // with the mouse, and it stands where the release would be.
            EXPECT_EQ(s.recorder.events, (QList<QEvent::Type>{QEvent::MouseButtonPress, QEvent::TouchCancel}));
        }
        {
            Surface s(PointerHitBehavior::translucent);
            QTest::mousePress(s.button, Qt::LeftButton); // an excluded drag: nothing to cancel
            c.interrupt(s, elsewhere);
            // Needed after the case that hides the listener; for the others it changes nothing.
            s.listener->show();
            QTest::mouseClick(s.label, Qt::LeftButton);
            // An exclusion left over from the interrupted press would leave this list empty; a
            // cancel sent for it would stand in front.
            EXPECT_EQ(s.recorder.events, (QList<QEvent::Type>{QEvent::MouseButtonPress, QEvent::MouseButtonRelease}))
                << "the next press takes its own verdict";
        }
    }
}

} // namespace

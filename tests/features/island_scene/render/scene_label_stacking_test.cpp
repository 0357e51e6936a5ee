// Name labels of people standing together: each keeps its place unless it meets one laid out
// before it, and then moves past it, up or down, until it meets none.

#include "features/island_scene_model/render/scene_label_stacking.h"

#include <gtest/gtest.h>

namespace {

// The expected rectangles are in the order of the wanted ones, since earlier labels have priority
// over later ones.
struct Case {
    const char *name;
    QList<QRectF> wanted;
    SceneLabelStacking direction;
    QList<QRectF> expected;
};

TEST(SceneLabelStacking, LabelsThatMeetAreMovedPastEachOtherInTheirOrder)
{
    // The label spans y from 100 to 120, and moved labels keep a gap of 2. One pushed up past it
    // starts at 100 - 20 - 2 = 78, one pushed down at 120 + 2 = 122; x does not change. The next
    // place up is 78 - 22 = 56. In the last case the second label starts at 121, only 1 below the
    // first, so it moves on to 122.
    const QRectF a(100, 100, 80, 20);
    const Case cases[] = {
        {"apart labels keep their places", {a, a.translated(100, 0)}, SceneLabelStacking::upward, {a, a.translated(100, 0)}},
        {"one on another rises above it", {a, a.translated(10, 5)}, SceneLabelStacking::upward, {a, QRectF(110, 78, 80, 20)}},
        {"or goes below it", {a, a.translated(10, -5)}, SceneLabelStacking::downward, {a, QRectF(110, 122, 80, 20)}},
        {"three on one spot stack in a column",
         {a, a, a},
         SceneLabelStacking::upward,
         {a, QRectF(100, 78, 80, 20), QRectF(100, 56, 80, 20)}},
        {"a label moved up past one that meets another goes past that one too",
         {a, QRectF(100, 78, 80, 20), a.translated(20, 0)},
         SceneLabelStacking::upward,
         {a, QRectF(100, 78, 80, 20), QRectF(120, 56, 80, 20)}},
        {"labels that only touch within the gap are moved", {a, a.translated(0, 21)}, SceneLabelStacking::downward,
         {a, QRectF(100, 122, 80, 20)}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QList<QRectF> shown = stackSceneLabels(c.wanted, c.direction);
        ASSERT_EQ(shown.size(), c.expected.size());
        for (qsizetype i = 0; i < shown.size(); ++i) {
            EXPECT_EQ(shown[i], c.expected[i]) << i << ": " << shown[i].x() << "," << shown[i].y();
        }
    }
}

} // namespace

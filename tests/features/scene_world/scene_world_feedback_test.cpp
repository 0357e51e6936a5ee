// The overlay over the scene world against a session and a page in C++: people's badges are
// anchored by index, so a user id far longer than an anchor id may be still gets its badge, and
// nothing is shown for a view the page did not answer for.

#include "scene_world_session_fixture.h"

#include "features/island_scene/presentation/shell/island_scene_world_feedback.h"

#include <QWidget>

using vantrel::test::parseJsonText;

namespace {

class SceneWorldFeedbackTest : public SceneWorldSessionFixture {
protected:
    // Answers the last projection with every point on screen at (100 + x, 200 + z).
    void answerProjection()
    {
        const Json &command = *page.last("projectPoints");
        Json value = Json::array();
        for (const Json &p : command["payload"]["points"]) {
            value.push_back(Json{{"id", p["id"]}, {"visible", true}, {"world", {{"x", p["x"]}, {"y", 0.0}, {"z", p["z"]}}},
                                 {"screen", {{"x", 100 + p["x"].get<double>()}, {"y", 200 + p["z"].get<double>()}}}});
        }
        page.reply(command, Json{{"actualViewport", command["payload"]["viewport"]}, {"value", value}});
        scheduler.runMicrotasks();
    }
};

TEST_F(SceneWorldFeedbackTest, ALongUserIdGetsItsBadgeAndAnchorsFollowTheAnsweredView)
{
    attachWithViewport();
    ASSERT_TRUE(session->anchorsAvailable());
    QWidget host;
    auto *feedback = new IslandSceneWorldFeedback(&host);
    IslandSceneCharacter person;
    person.userId = QString(300, u'u') + QStringLiteral(" with blanks");
    person.displayName = QStringLiteral("长名字的人");
    person.position = {0.5, 0.25};
    feedback->setAnchors({{QStringLiteral("VOICE_ROOM/vr_night_talk"), 47, 27}}, {person});
    feedback->setSession(session);
    answerProjection(); // the business anchors
    answerProjection(); // the people
    EXPECT_EQ(feedback->anchor(QStringLiteral("VOICE_ROOM/vr_night_talk")), QPointF(147, 227));
    ASSERT_TRUE(feedback->badges().contains(person.userId)) << "the badge of a user id no anchor id could carry";
    EXPECT_EQ(feedback->badges().value(person.userId).topLeft(), QPointF(132 - 56, 216 - 47));

    // The view moves: positions for the old view go, the new answer brings them back.
    pageEvent(parseJsonText(R"({"type":"camera","azimuth":45,"zoom":2})"));
    const Json moved = *page.last("projectPoints");
    session->updateViewport(viewport(640));
    page.reply(moved, Json{{"actualViewport", moved["payload"]["viewport"]}, {"value", Json::array()}});
    scheduler.runMicrotasks();
    EXPECT_FALSE(feedback->anchor(QStringLiteral("VOICE_ROOM/vr_night_talk"))) << "no anchors while the viewport is on its way";
    EXPECT_TRUE(feedback->badges().isEmpty());
}

} // namespace

// The overlay over the scene world against a session and a page in C++: people's badges are
// anchored by index, so a user id far longer than an anchor id may be still gets its badge, and
// nothing is shown for a view the page did not answer for; people glide to where they want to be
// in virtual time (at once with reduced motion), projected again on every frame; each person is a
// badge of their own, labelled with what they do and stacked back to front.

#include "scene_world_session_fixture.h"

#include "features/island_scene/presentation/shell/island_scene_world_feedback.h"
#include "features/island_scene/presentation/shell/island_scene_world_person.h"
#include "features/media/presentation/vantrel_user_avatar.h"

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
    // Answers every projection asked for since the last call, as answerProjection does.
    void answerAllProjections()
    {
        while (answered < page.commands.size()) {
            const Json command = page.commands[answered++];
            if (command["operation"] != "projectPoints") {
                continue;
            }
            Json value = Json::array();
            for (const Json &p : command["payload"]["points"]) {
                value.push_back(Json{{"id", p["id"]}, {"visible", true}, {"world", {{"x", p["x"]}, {"y", 0.0}, {"z", p["z"]}}},
                                     {"screen", {{"x", 100 + p["x"].get<double>()}, {"y", 200 + p["z"].get<double>()}}}});
            }
            page.reply(command, Json{{"actualViewport", command["payload"]["viewport"]}, {"value", value}});
            scheduler.runMicrotasks();
        }
    }
    // Moves virtual time on by frames, answering the page's projections after each.
    void runFrames(int frames)
    {
        for (int i = 0; i < frames; ++i) {
            scheduler.advance(IslandSceneWorldFeedback::frameInterval);
            scheduler.runMicrotasks();
            answerAllProjections();
        }
    }
    std::size_t answered = 0;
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

// The business anchors stand where the page's displayed projection puts its bound placements
// (during a preview the candidate's), not where the shell's own model would.
TEST_F(SceneWorldFeedbackTest, BusinessAnchorsAreThoseOfTheProjectionThePageDisplays)
{
    const Json shown = parseJsonText(R"({"planRevision":3,"placements":[
        {"binding":{"targetType":"BUILDING","targetId":"bld_cafe"},"gridPoint":{"x":10,"z":20},"footprint":{"width":2,"height":4}},
        {"binding":{"targetType":"VOICE_ROOM","targetId":"vr_1"},"transform":{"center":{"x":30.5,"z":12.25}},
         "gridPoint":{"x":30,"z":12},"footprint":{"width":1,"height":1}},
        {"gridPoint":{"x":1,"z":1},"footprint":{"width":1,"height":1}}]})");
    session = SceneWorldNativeSession::create(scheduler, identity(), {}, std::make_shared<const Json>(shown), {});
    attachWithViewport();
    QWidget host;
    auto *feedback = new IslandSceneWorldFeedback(&host);
    feedback->setAnchors({{QStringLiteral("BUILDING/from_the_shells_model"), 5, 5}}, {});
    feedback->setSession(session);
    answerProjection();
    EXPECT_EQ(feedback->anchor(QStringLiteral("BUILDING/bld_cafe")), QPointF(111, 222));
    EXPECT_EQ(feedback->anchor(QStringLiteral("VOICE_ROOM/vr_1")), QPointF(130.5, 212.25));
    EXPECT_FALSE(feedback->anchor(QStringLiteral("BUILDING/from_the_shells_model")));
}

TEST_F(SceneWorldFeedbackTest, PeopleGlideToWhereTheyWantToBeFrameByFrame)
{
    attachWithViewport();
    QWidget host;
    auto *feedback = new IslandSceneWorldFeedback(&host, &scheduler);
    IslandSceneCharacter person;
    person.userId = QStringLiteral("user-demo");
    person.displayName = QStringLiteral("汀兰");
    person.isSelf = true;
    person.position = {0.25, 0.5};
    feedback->setAnchors({}, {person});
    feedback->setSession(session);
    answerAllProjections();
    // Someone new appears where they are, with an avatar in the badge's ring.
    ASSERT_TRUE(feedback->badges().contains(person.userId));
    EXPECT_EQ(feedback->badges().value(person.userId).topLeft(), QPointF(116 - 56, 232 - 47));
    EXPECT_FALSE(feedback->isMoving());
    const VantrelUserAvatar *avatar = feedback->avatarOf(person.userId);
    ASSERT_NE(avatar, nullptr);
    EXPECT_NEAR(avatar->mapTo(feedback, avatar->rect().center()).x(), 116, 1);

    // A walk to the other side: 0.55 of the island a second, projected where they are each frame.
    person.position = {0.75, 0.5};
    feedback->setAnchors({}, {person});
    answerAllProjections();
    EXPECT_TRUE(feedback->isMoving());
    runFrames(31); // about half a second
    const auto halfway = feedback->displayedPosition(person.userId);
    ASSERT_TRUE(halfway);
    EXPECT_NEAR(halfway->x, 0.25 + 0.55 * 31 * 0.016, 0.01);
    EXPECT_NEAR(feedback->badges().value(person.userId).left(), 100 + halfway->x * 64 - 56, 0.01)
        << "the badge is where the person is now";
    EXPECT_TRUE(feedback->isMoving());
    runFrames(40);
    EXPECT_EQ(feedback->displayedPosition(person.userId)->x, 0.75);
    EXPECT_EQ(feedback->badges().value(person.userId).left(), 148 - 56);
    EXPECT_FALSE(feedback->isMoving()) << "the clock stops once no one moves";
    const std::size_t asked = page.commands.size();
    runFrames(5);
    EXPECT_EQ(page.commands.size(), asked) << "no projections while everyone stands";

    // With reduced motion the next walk is done at once.
    feedback->setReducedMotion(true);
    person.position = {0.5, 0.25};
    feedback->setAnchors({}, {person});
    answerAllProjections();
    EXPECT_FALSE(feedback->isMoving());
    EXPECT_EQ(feedback->badges().value(person.userId).topLeft(), QPointF(132 - 56, 216 - 47));
}

// Each person's badge says what they do, to the eye and to assistive technology, and a nearer
// person's badge (lower on the screen) lies over a farther one's, whoever joined first.
TEST_F(SceneWorldFeedbackTest, BadgesAreLabelledWithWhatPeopleDoAndStackedBackToFront)
{
    attachWithViewport();
    QWidget host;
    auto *feedback = new IslandSceneWorldFeedback(&host, &scheduler);
    IslandSceneCharacter near;
    near.userId = QStringLiteral("user-near");
    near.displayName = QStringLiteral("汀兰");
    near.isSelf = true;
    near.position = {0.3, 0.6};
    IslandSceneCharacter far;
    far.userId = QStringLiteral("user-far");
    far.displayName = QStringLiteral("海雾");
    far.position = {0.32, 0.5};
    far.isSpeaking = true;
    far.isMuted = true;
    far.voiceRoomName = QStringLiteral("夜谈小屋");
    feedback->setReducedMotion(true);
    feedback->setAnchors({}, {near, far}); // the nearer one joined first
    feedback->setSession(session);
    answerAllProjections();
    IslandSceneWorldPerson *nearBadge = feedback->personOf(near.userId);
    IslandSceneWorldPerson *farBadge = feedback->personOf(far.userId);
    ASSERT_TRUE(nearBadge && farBadge);
    EXPECT_EQ(farBadge->accessibleName(), QStringLiteral("海雾，正在说话，语音房：夜谈小屋，已静音"));
    EXPECT_EQ(nearBadge->accessibleName(), QStringLiteral("汀兰，你"));
    EXPECT_NE(farBadge->findChild<QWidget *>(QStringLiteral("scene-world-speaking-user-far")), nullptr)
        << "the speaking mark";
    EXPECT_EQ(nearBadge->findChild<QWidget *>(QStringLiteral("scene-world-speaking-user-near")), nullptr);
    EXPECT_EQ(nearBadge->geometry().size(), IslandSceneWorldPerson::size);
    EXPECT_GT(feedback->children().indexOf(nearBadge), feedback->children().indexOf(farBadge))
        << "the nearer badge is drawn over the farther one";

    // The farther one walks in front: the stacking follows.
    far.position = {0.32, 0.7};
    far.isSpeaking = false;
    feedback->setAnchors({}, {near, far});
    answerAllProjections();
    EXPECT_GT(feedback->children().indexOf(feedback->personOf(far.userId)),
              feedback->children().indexOf(feedback->personOf(near.userId)));
    EXPECT_EQ(feedback->personOf(far.userId)->findChild<QWidget *>(QStringLiteral("scene-world-speaking-user-far")), nullptr)
        << "the mark goes when they stop speaking";
    EXPECT_EQ(feedback->personOf(far.userId)->accessibleName(), QStringLiteral("海雾，语音房：夜谈小屋，已静音"));
}

} // namespace

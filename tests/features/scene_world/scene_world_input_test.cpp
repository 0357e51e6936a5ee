// The session's page events, input, picking and point projection against the page in C++, in
// virtual time, and the shell's forwarding queue over a live session: strict event validation
// (an invalid event fails the session), what needs stable coordinates, stale picks and
// projections, the pointer input's page pixels, and coalescing, overflow and terminal cancels.

#include "scene_world_session_fixture.h"

#include "features/island_scene/shell/island_scene_surface_input.h"
#include "features/island_scene/scene_world/host/scene_world_host_protocol.h"
#include "shared/errors/format_error.h"

using Status = SceneWorldCommandStatus;
using vantrel::test::parseJsonText;

namespace {

// Each test starts with an attached session whose viewport has been answered, so its anchors are
// available and input, picks and projections can be sent straight away.
class SceneWorldInputTest : public SceneWorldSessionFixture {
protected:
    void SetUp() override
    {
        SceneWorldSessionFixture::SetUp();
        attachWithViewport();
        // A fatal failure in SetUp() makes gtest skip the test body, so no test runs on a session
        // without anchors.
        ASSERT_TRUE(session->anchorsAvailable());
    }

    // A page that draws the 800 x 600 surface at half its size.
    void SetUpHalfWidthPage()
    {
        // The base class's SetUp() is called by name to replace the session this class has already
        // attached. The override would attach the page at full size again.
        SceneWorldSessionFixture::SetUp();
        // The page reports 400 x 300 for a surface of 800 x 600, so a surface coordinate is halved
        // on its way to the page and a page coordinate doubled on its way back.
        attachWithViewport(Json{{"width", 400}, {"height", 300}, {"devicePixelRatio", 1}});
        ASSERT_TRUE(session->anchorsAvailable());
    }

    // The position is in surface pixels, as the shell would give it; the session turns it into
    // page pixels. The type is passed on unchecked, so that a test can also try one the session
    // refuses.
    static SceneWorldPointerInput pointer(const char *type, double x = 300, double y = 200,
                                          SceneWorldPointerKind kind = SceneWorldPointerKind::mouse)
    {
        SceneWorldPointerInput input;
        input.type = QString::fromLatin1(type);
        input.pointerId = 1;
        input.kind = kind;
        input.x = x;
        input.y = y;
        input.buttons = 1;
        return input;
    }

    // Answers the last raycast or projection for the viewport it was sent with (or another).
    void answerView(const std::string &operation, Json value, std::optional<Json> actual = std::nullopt)
    {
        // Without actual, the reply repeats the viewport the command was sent with, which is what
        // makes the answer count. A test passes another viewport to have the same value judged
        // stale.
        const Json &command = *page.last(operation);
        page.reply(command, Json{{"actualViewport", actual ? *actual : command["payload"]["viewport"]}, {"value", value}});
        scheduler.runMicrotasks();
    }
};

// Page events.

TEST_F(SceneWorldInputTest, EventsAreValidatedStrictlyAndAnInvalidOneFailsTheSession)
{
    struct Row {
        const char *name;
        const char *event;
        bool fails;
    };
    // Several rows stand on both sides of a limit: a ground x of 63 passes and 64 fails, 16
    // operations pass and 17 fail. For the camera, 315 at 0.25 passes, while azimuth 90 and zoom
    // 8.5 are refused in rows of their own, so that each is the one thing wrong with its event.
    const Row rows[] = {
        {"view revision 0", R"({"type":"view","revision":0})", true},
        {"view revision 3", R"({"type":"view","revision":3})", false},
        {"camera azimuth 90", R"({"type":"camera","azimuth":90,"zoom":1})", true},
        {"camera zoom 8.5", R"({"type":"camera","azimuth":45,"zoom":8.5})", true},
        {"camera 315 at 0.25", R"({"type":"camera","azimuth":315,"zoom":0.25})", false},
        {"preview of 17", R"({"type":"preview","state":"changed","operationCount":17,"placementGhost":true,"valid":true})", true},
        {"preview of 16", R"({"type":"preview","state":"changed","operationCount":16,"placementGhost":true,"valid":true})", false},
        {"ground x 64", R"({"type":"hover","target":{"x":64,"z":0}})", true},
        {"ground x 63", R"({"type":"hover","target":{"x":63,"z":0}})", false},
        {"tree without id", R"({"type":"hover","target":{"kind":"TREE","objectId":""}})", true},
        {"unknown kind", R"({"type":"hover","target":{"kind":"CASTLE","objectId":"c1"}})", true},
        {"tree t1", R"({"type":"hover","target":{"kind":"TREE","objectId":"t1"}})", false},
        {"edit pointer phase", R"({"type":"editPointer","phase":"drag","target":null})", true},
        {"context gone", R"({"type":"context","state":"gone"})", true},
        {"unknown type", R"({"type":"wobble"})", true},
    };
    nativeReleases = false; // each failed session keeps the page for the next row
    for (const Row &row : rows) {
        failures.clear();
        forwarded.clear();
        // Every row needs a session of its own, since a failed one forwards nothing more and would
        // make the valid rows after it fail as well.
        SceneWorldSessionFixture::SetUp();
        attachWithViewport();
        ASSERT_TRUE(session->anchorsAvailable()) << row.name;
        pageEvent(parseJsonText(row.event));
        if (row.fails) {
            ASSERT_EQ(failures.size(), 1u) << row.name;
            EXPECT_EQ(failures.front(), QStringLiteral("SCENE_NATIVE_EVENT_INVALID")) << row.name;
            // The check comes before the forwarding: the owner does not see an invalid event, it
            // just hears of the failure.
            EXPECT_TRUE(forwarded.empty()) << row.name;
        } else {
            EXPECT_TRUE(failures.empty()) << row.name;
            EXPECT_EQ(forwarded.size(), 1u) << row.name;
        }
    }
}

// An event the rules accept but the owner's handler finds malformed fails the session the same way.
TEST_F(SceneWorldInputTest, AnEventTheOwnerRefusesAsMalformedFailsTheSession)
{
    ownerRefuses = true;
    pageEvent(parseJsonText(R"({"type":"hover","target":{"kind":"TREE","objectId":"t1"}})"));
    // Here the order is the other way round: the event passes the rules and reaches the owner, and
    // it is the owner's refusal that fails the session. So there is one forwarded event as well as
    // one failure.
    ASSERT_EQ(forwarded.size(), 1u);
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures.front(), QStringLiteral("SCENE_NATIVE_EVENT_INVALID"));
    pageEvent(parseJsonText(R"({"type":"hover","target":{"kind":"TREE","objectId":"t2"}})"));
    EXPECT_EQ(forwarded.size(), 1u) << "a failed session forwards nothing more";
    EXPECT_EQ(failures.size(), 1u);
}

TEST_F(SceneWorldInputTest, TargetsGesturesAndWhatIsForwarded)
{
    // The six events are sent in a row and looked up by position below, so an event added before
    // the last one moves the indexes that follow it.
    pageEvent(parseJsonText(R"({"type":"hover","target":{"x":63,"z":2}})"));
    pageEvent(parseJsonText(R"({"type":"hover","target":{"kind":"VOICE_ROOM","objectId":"room-1"}})"));
    pageEvent(parseJsonText(R"({"type":"tap","target":null,"localX":16384,"localY":10,"pointerKind":"mouse"})"));
    pageEvent(parseJsonText(R"({"type":"tap","target":null,"localX":16384.5,"localY":10,"pointerKind":"mouse"})"));
    pageEvent(parseJsonText(R"({"type":"tap","target":null,"localX":5,"localY":10,"pointerKind":"stylus"})"));
    pageEvent(parseJsonText(R"({"type":"quality","level":"low"})"), std::nullopt, parseJsonText(R"({"contextState":"ready","drawCalls":7})"));
    ASSERT_TRUE(failures.empty());
    // Five of the six are forwarded. The quality event is valid too, but it is used up by the
    // session, which takes over the diagnostics that came with it.
    ASSERT_EQ(forwarded.size(), 5u) << "a quality report is not forwarded";
    EXPECT_EQ(forwarded[0].target, (std::optional<SceneWorldSemanticTarget>(SceneWorldGroundTarget{63, 2})));
    EXPECT_EQ(forwarded[1].target,
              (std::optional<SceneWorldSemanticTarget>(SceneWorldObjectTarget{QStringLiteral("VOICE_ROOM"), QStringLiteral("room-1")})));
    ASSERT_TRUE(forwarded[2].gesture) << "16384 is still on the surface";
    EXPECT_EQ(forwarded[2].gesture->position, QPointF(16384, 10));
    // A position or pointer kind outside the rules costs a tap its gesture, not its validity. The
    // tap is still forwarded and the session does not fail, unlike with a bad target.
    EXPECT_FALSE(forwarded[3].gesture) << "past 16384 the tap goes on without a gesture";
    EXPECT_FALSE(forwarded[4].gesture) << "only \"pen\" is a stylus";
    EXPECT_EQ(session->diagnostics()->drawCalls, 7) << "the quality report's diagnostics are kept";

    // Hover counts as changed by value: two empty targets are equal, and so are two separate
    // targets for cell 1, 2. Going from a cell to an object is a change.
    EXPECT_FALSE(SceneWorldSemanticArbiter::hoverChanged(std::nullopt, std::nullopt));
    EXPECT_FALSE(SceneWorldSemanticArbiter::hoverChanged(SceneWorldGroundTarget{1, 2}, SceneWorldGroundTarget{1, 2}));
    EXPECT_TRUE(SceneWorldSemanticArbiter::hoverChanged(SceneWorldGroundTarget{1, 2},
                                                        SceneWorldObjectTarget{QStringLiteral("TREE"), QStringLiteral("t1")}));
}

TEST_F(SceneWorldInputTest, AnotherGenerationsEventIsIgnoredEntirely)
{
    SceneWorldHostIdentity other = session->identity();
    other.surfaceGeneration += 1;
    // The event type is unknown and would fail the session if it were validated, so the empty
    // failures show that the identity is compared first. The diagnostics sent with it are dropped
    // as well.
    pageEvent(parseJsonText(R"({"type":"wobble"})"), nativeSceneIdentity(other), parseJsonText(R"({"drawCalls":99})"));
    EXPECT_TRUE(failures.empty());
    EXPECT_TRUE(forwarded.empty());
    EXPECT_NE(session->diagnostics()->drawCalls, 99);
}

TEST_F(SceneWorldInputTest, AContextLossMakesInputInFlightStaleUntilTheNextView)
{
    const auto moving = start(session->dispatchPointerInput(pointer("move")));
    ASSERT_EQ(page.count("input"), 1);
    // Taken before the loss, as the loss has to raise the revision: point batches carry the
    // revision they were made for, and one made before the loss must no longer match.
    const int before = session->revision();
    pageEvent(parseJsonText(R"({"type":"context","state":"lost"})"));
    ASSERT_TRUE(moving.isReady()) << "stale at once, whatever the page still does";
    EXPECT_EQ(moving.result().status, Status::stale);
    EXPECT_FALSE(session->anchorsAvailable());
    EXPECT_GT(session->revision(), before);
    pageEvent(parseJsonText(R"({"type":"context","state":"restored"})"));
    EXPECT_FALSE(session->anchorsAvailable()) << "a restore waits for a drawn view too";
    // The hover is settled as stale inside the call. The page's input count stays at the 1 from
    // the move above.
    const auto hover = start(session->dispatchPointerInput(pointer("hover")));
    EXPECT_EQ(hover.result().status, Status::stale);
    EXPECT_EQ(page.count("input"), 1) << "nothing sent while anchors are unavailable";
    // It is the view event that brings the anchors back, because it tells that the page has drawn
    // again; neither the loss nor the restore says so.
    pageEvent(parseJsonText(R"({"type":"view","revision":4})"));
    EXPECT_TRUE(session->anchorsAvailable());
}

// Input.

TEST_F(SceneWorldInputTest, PointerInputIsSentInPagePixelsOnlyWhileAnchorsAreAvailable)
{
    SetUpHalfWidthPage();
    // An inverted stylus is a kind of its own in the shell, but the page is told "pen" for it.
    const auto moving = start(session->dispatchPointerInput(pointer("move", 300, 200, SceneWorldPointerKind::invertedStylus)));
    const Json &sent = (*page.last("input"))["payload"];
    // The factor is the page's size over the surface's: 300 * 400 / 800 is 150, and 200 * 300 /
    // 600 is 100.
    EXPECT_EQ(sent["x"], 150.0) << "an 800-wide surface over a 400-wide page";
    EXPECT_EQ(sent["y"], 100.0);
    EXPECT_EQ(sent["pointerType"], "pen");
    EXPECT_EQ(sent["viewport"]["width"], 400);
    page.reply(*page.last("input"), true);
    scheduler.runMicrotasks();
    EXPECT_TRUE(moving.result().accepted());

    // A type outside the known ones is an error of the caller, so it throws instead of coming back
    // as a stale or unavailable receipt.
    EXPECT_THROW(start(session->dispatchPointerInput(pointer("enter"))).result(), FormatError);
    // A viewport on its way: a move is stale unsent, an up still ends the page's gesture.
    session->updateViewport(viewport(640));
    const int inputs = page.count("input");
    // The viewport command sent above is unanswered, so the anchors are gone. A lost move does no
    // harm, as a later one can take its place.
    EXPECT_EQ(start(session->dispatchPointerInput(pointer("move"))).result().status, Status::stale);
    // An up cannot be dropped like a move, or the page would go on with a gesture that has ended.
    // Its position is no longer of use, so the page gets cancelInput instead of an input.
    const auto up = start(session->dispatchPointerInput(pointer("up")));
    EXPECT_EQ(page.count("input"), inputs);
    EXPECT_EQ(page.count("cancelInput"), 1);
}

// Picking.

TEST_F(SceneWorldInputTest, APickCountsOnlyForTheViewportItWasAnsweredFor)
{
    const auto picking = start(session->raycastAtNdc(0.25, -0.5));
    const Json &sent = (*page.last("raycast"))["payload"];
    EXPECT_EQ(sent["x"], 0.25);
    EXPECT_EQ(sent["viewport"]["width"], 800);
    // A value with x and z and no kind decodes as a ground cell; an object target needs both a
    // kind and an id.
    answerView("raycast", parseJsonText(R"({"x":12,"z":40})"));
    ASSERT_EQ(picking.result().status, Status::completed);
    EXPECT_EQ(picking.result().value, (std::optional<SceneWorldSemanticTarget>(SceneWorldGroundTarget{12, 40})));

    const auto other = start(session->raycastAtNdc(0, 0));
    // One pixel of width is enough to make this another viewport. The value itself is good, so it
    // is the viewport alone that makes the pick stale.
    answerView("raycast", parseJsonText(R"({"x":12,"z":40})"), parseJsonText(R"({"width":801,"height":600,"devicePixelRatio":1})"));
    EXPECT_EQ(other.result().status, Status::stale) << "answered for another viewport";

    const auto first = start(session->raycastAtNdc(0, 0));
    // Copied before the second pick is issued, because from then on page.last("raycast") gives the
    // newer command.
    const Json firstCommand = *page.last("raycast");
    const auto second = start(session->raycastAtNdc(0.1, 0));
    page.reply(firstCommand, Json{{"actualViewport", firstCommand["payload"]["viewport"]}, {"value", nullptr}});
    scheduler.runMicrotasks();
    EXPECT_EQ(first.result().status, Status::stale) << "a newer pick was issued";

    // The object has a kind but no id. The pick is still the newest and its viewport matches, so
    // the result is unavailable and not stale: the fault lies in the answer, not in its age.
    answerView("raycast", parseJsonText(R"({"kind":"TREE"})"));
    EXPECT_EQ(second.result().status, Status::unavailable) << "an answer that does not decode";

    const auto moved = start(session->raycastAtNdc(0, 0));
    // A camera event arrives between the question and its answer. The viewport still matches
    // afterwards, so the pick has to notice the moved camera separately.
    pageEvent(parseJsonText(R"({"type":"camera","azimuth":45,"zoom":2})"));
    answerView("raycast", Json());
    EXPECT_EQ(moved.result().status, Status::stale) << "the camera moved meanwhile";
}

// Point projection.

TEST_F(SceneWorldInputTest, BatchesAndPointAnswersAreStrict)
{
    const auto batchOf = [](double x, const char *id = "business/0") {
        return SceneWorldPointBatch({{QString::fromLatin1(id), x, 10, 0}}, 0);
    };
    // Points may lie on the far edge, so 64 is allowed and 64.0001 is not. This differs from
    // ground targets, which name whole cells and end at 63.
    EXPECT_NO_THROW(batchOf(64));
    EXPECT_THROW(batchOf(64.0001), FormatError);
    // The ids come back in the page's answers and are matched there, so a batch refuses an id with
    // a blank, and below it two points with the same id.
    EXPECT_THROW(batchOf(1, "person/a b"), FormatError);
    EXPECT_THROW(SceneWorldPointBatch({{QStringLiteral("a"), 1, 1, 0}, {QStringLiteral("a"), 2, 2, 0}}, 0), FormatError);
    QList<SceneWorldAnchorPoint> many;
    // One more than a batch may hold. The projection queue gets round the limit of 256 by cutting
    // larger sets into slices.
    for (int i = 0; i < 257; ++i) {
        many.append({QStringLiteral("p%1").arg(i), 1, 1, 0});
    }
    EXPECT_THROW(SceneWorldPointBatch(many, 0), FormatError);

    // The answers below are decoded against this batch, which asked for x 20 and z 10. That is why
    // a world x of 21 is refused: the answer would belong to some other point.
    const SceneWorldPointBatch batch = batchOf(20);
    struct Row {
        const char *name;
        const char *answer;
        bool decodes;
    };
    // Position and visibility depend on each other: a hidden point may have null for both
    // positions, a visible one may not. An answer with an extra key or too few entries is refused
    // as a whole, so that no point is taken from a malformed reply.
    const Row rows[] = {
        {"hidden without position", R"([{"id":"business/0","visible":false,"world":null,"screen":null}])", true},
        {"visible without position", R"([{"id":"business/0","visible":true,"world":null,"screen":null}])", false},
        {"placed", R"([{"id":"business/0","visible":true,"world":{"x":20,"y":3,"z":10},"screen":{"x":5,"y":6}}])", true},
        {"world x of another point", R"([{"id":"business/0","visible":true,"world":{"x":21,"y":3,"z":10},"screen":{"x":5,"y":6}}])", false},
        {"a fifth key", R"([{"id":"business/0","visible":false,"world":null,"screen":null,"extra":1}])", false},
        {"another id", R"([{"id":"business/1","visible":false,"world":null,"screen":null}])", false},
        {"one answer short", R"([])", false},
    };
    for (const Row &row : rows) {
        const Json answer = parseJsonText(row.answer);
        if (row.decodes) {
            EXPECT_NO_THROW((void)SceneWorldPointResult::decode(answer, batch)) << row.name;
        } else {
            EXPECT_THROW((void)SceneWorldPointResult::decode(answer, batch), FormatError) << row.name;
        }
    }
}

TEST_F(SceneWorldInputTest, ProjectedPointsAreScaledToTheSurfaceAndStaleForAnotherView)
{
    SetUpHalfWidthPage();
    // The batch is stamped with the revision it was made for, which projectPoints compares with
    // the session's own before sending.
    const SceneWorldPointBatch batch({{QStringLiteral("edit/current"), 20, 10, 0}}, session->revision());
    const auto projecting = start(session->projectPoints(batch));
    answerView("projectPoints",
               parseJsonText(R"([{"id":"edit/current","visible":true,"world":{"x":20,"y":1,"z":10},"screen":{"x":100,"y":50}}])"));
    ASSERT_EQ(projecting.result().status, Status::completed);
    // The page answered 100, 50 in its own pixels. It is half the size of the surface, so both are
    // doubled.
    EXPECT_EQ(projecting.result().value->points.front().screen, QPointF(200, 100)) << "page pixels to surface pixels";

    const SceneWorldPointBatch old({{QStringLiteral("edit/current"), 20, 10, 0}}, session->revision() - 1);
    const int sent = page.count("projectPoints");
    EXPECT_EQ(start(session->projectPoints(old)).result().status, Status::stale);
    EXPECT_EQ(page.count("projectPoints"), sent) << "made for another view: never sent";
}

TEST_F(SceneWorldInputTest, TheQueueProjectsTheLatestSetInSlicesAndShowsOnlyWholeSets)
{
    // The queue gets its projections through this function and does not know the session. Here it
    // is joined to the live one, so staleness and decoding work as they do outside the queue.
    SceneWorldProjectionQueue queue([this](SceneWorldPointBatch b) { return session->projectPoints(std::move(b)); });
    int notifications = 0;
    QObject::connect(&queue, &SceneWorldProjectionQueue::changed, &queue, [&] { ++notifications; });
    // Answers whatever slice was sent last by repeating each point's id, x and z, which the
    // decoder compares with the batch. The screen position is the same for all points, as these
    // tests only look at which ids arrive.
    const auto answerAll = [this] {
        const Json &command = *page.last("projectPoints");
        Json value = Json::array();
        for (const Json &p : command["payload"]["points"]) {
            value.push_back(Json{{"id", p["id"]}, {"visible", true}, {"world", {{"x", p["x"]}, {"y", 0.0}, {"z", p["z"]}}},
                                 {"screen", {{"x", 1.0}, {"y", 2.0}}}});
        }
        answerView("projectPoints", value);
    };
    QList<SceneWorldAnchorPoint> anchors;
    for (int i = 0; i < 257; ++i) {
        anchors.append({QStringLiteral("person/%1").arg(i, 3, 10, QLatin1Char('0')), 1, 1, 0});
    }
    queue.request(anchors, session->identity(), session->revision());
    // Counted after the request, which has already sent the first slice of 256. The first answer
    // then brings out the second slice, holding the one point left of 257.
    const int before = page.count("projectPoints");
    answerAll();
    EXPECT_EQ(page.count("projectPoints"), before + 1) << "the second slice";
    EXPECT_EQ((*page.last("projectPoints"))["payload"]["points"].size(), 1u);
    EXPECT_EQ(notifications, 0) << "nothing until the whole set is there";
    answerAll();
    // One notification for the whole set, not one for each slice, so a listener does not see 256
    // of 257 points.
    EXPECT_EQ(notifications, 1);
    EXPECT_EQ(queue.points().size(), 257);

    // Two requests during one drain: the running one's outcome is dropped, only the last is sent.
    queue.request({{QStringLiteral("a"), 1, 1, 0}}, session->identity(), session->revision());
    queue.request({{QStringLiteral("b"), 2, 2, 0}}, session->identity(), session->revision());
    // The request for a is in flight, and c takes the place of b, which was still waiting. The
    // next answer is the one for a: it is dropped, and c goes out.
    queue.request({{QStringLiteral("c"), 3, 3, 0}}, session->identity(), session->revision());
    answerAll();
    EXPECT_EQ((*page.last("projectPoints"))["payload"]["points"][0]["id"], "c");
    answerAll();
    ASSERT_EQ(queue.points().size(), 1);
    EXPECT_TRUE(queue.points().contains(QStringLiteral("c")));

    // A clear during a drain empties the points and its answer is never shown.
    queue.request({{QStringLiteral("d"), 3, 3, 0}}, session->identity(), session->revision());
    // Clearing cannot take back the command for d, which is already with the page. The points are
    // emptied at once, and the late answer must not fill them again.
    queue.clear();
    EXPECT_TRUE(queue.points().isEmpty());
    answerAll();
    EXPECT_TRUE(queue.points().isEmpty());

    // An invalid set empties the points.
    queue.request({{QStringLiteral("c"), 3, 3, 0}}, session->identity(), session->revision());
    answerAll();
    ASSERT_FALSE(queue.points().isEmpty());
    // The blank in the id makes the batch invalid. The points of the set before it are removed
    // too, since they would otherwise stay on show for anchors no longer asked for.
    queue.request({{QStringLiteral("has blank"), 3, 3, 0}}, session->identity(), session->revision());
    scheduler.runMicrotasks();
    EXPECT_TRUE(queue.points().isEmpty());
}

// Coordinates.

TEST(SceneWorldCoordinates, NdcAndCellCentres)
{
    // The y axis is turned over: the surface counts down from the top, normalised coordinates
    // count up. The top left corner 0, 0 becomes -1, 1 and the bottom right corner becomes 1, -1.
    EXPECT_EQ(sceneWorldNdc({0, 0}, {200, 100}), QPointF(-1, 1));
    EXPECT_EQ(sceneWorldNdc({200, 100}, {200, 100}), QPointF(1, -1));
    EXPECT_FALSE(sceneWorldNdc({200.5, 50}, {200, 100}));
    // A surface with no width has no result, which also keeps the division by its size from taking
    // place.
    EXPECT_FALSE(sceneWorldNdc({0, 0}, {0, 100}));
    // The centre lies half a cell in and is given as a fraction of the 64 cells: cell 63 gives
    // 63.5 / 64, just under 1.
    EXPECT_EQ(sceneWorldCellCenter(SceneWorldGroundTarget{0, 63}), QPointF(0.5 / 64, 63.5 / 64));
    EXPECT_FALSE(sceneWorldCellCenter(SceneWorldGroundTarget{64, 0}));
    // Only a ground target names a cell to build on, so an object target has no build point.
    EXPECT_FALSE(sceneWorldBuildPoint(SceneWorldObjectTarget{QStringLiteral("TREE"), QStringLiteral("t1")}));
}

// The shell's forwarding queue.

class SurfaceInputTest : public SceneWorldInputTest {
protected:
    // The functions read buildMode and session when they are called, so a test can change either
    // at any time. buildMode is declared after this member, so owns must not be called while the
    // input is being constructed.
    IslandSceneSurfaceInput input{{.owns = [this] { return !buildMode; },
                                   .accepts = [] { return true; },
                                   .session = [this] { return session; }}};
    bool buildMode = false;

    bool send(const char *type, double x, int id = 1, std::optional<SceneWorldPointerKind> kind = SceneWorldPointerKind::mouse,
              int buttons = 1)
    {
        // The result tells whether the queue took the input, not whether it was sent: a pointer
        // from an unknown device is taken and dropped.
        return input.forward(IslandSceneSurfacePointer{id, kind, QPointF(x, 10), buttons}, QString::fromLatin1(type));
    }
    void replyInput(bool value = true)
    {
        page.reply(*page.last("input"), value);
        scheduler.runMicrotasks();
    }
};

TEST_F(SurfaceInputTest, MovesOfOnePointerCoalesceAndReachThePageInOrder)
{
    ASSERT_TRUE(send("down", 1));
    for (int i = 2; i <= 11; ++i) {
        send("move", i);
    }
    // The down went out at once and is unanswered, so the moves have to wait. Each replaces the
    // one before it from the same pointer, which leaves a single entry with the last position, 11.
    ASSERT_EQ(input.queued().size(), 1) << "ten moves while the down is in flight";
    EXPECT_EQ(input.queued().front().x, 11);
    send("move", 12, 2); // another pointer: appended
    // A down is not merged with the move before it, although both come from pointer 2. Only moves
    // may replace each other; a lost down would leave the page with a gesture that has no start.
    send("down", 13, 2, SceneWorldPointerKind::mouse, 2);
    ASSERT_EQ(input.queued().size(), 3);
    EXPECT_FALSE(input.queued()[1].isPrimary) << "a second pointer during a gesture";
    EXPECT_EQ(input.queued()[2].button, 2) << "the secondary button";
    std::vector<double> sent;
    // One input is in flight at a time, and each reply lets the next one out, so the last command
    // is read before it is answered. The page draws at full size here, so x arrives unscaled.
    for (int i = 0; i < 4; ++i) {
        sent.push_back((*page.last("input"))["payload"]["x"].get<double>());
        replyInput();
    }
    EXPECT_EQ(sent, (std::vector<double>{1, 11, 12, 13}));
    EXPECT_TRUE(input.queued().isEmpty());
}

TEST_F(SurfaceInputTest, AnOverflowOrAnUndeliveredEndCancelsTheGesture)
{
    send("down", 1);
    // Hover and move take turns, so no two neighbours can be merged and all eight take a place of
    // their own behind the down.
    for (int i = 0; i < 8; ++i) {
        send(i % 2 ? "move" : "hover", i);
    }
    ASSERT_EQ(input.queued().size(), 8);
    // The ninth is taken but not stored: the queue is emptied, the primary pointer let go and the
    // page told once to cancel. Dropping just one input could lose the end of the gesture and
    // leave the page holding it.
    EXPECT_TRUE(send("hover", 99)) << "the ninth input";
    EXPECT_TRUE(input.queued().isEmpty());
    EXPECT_FALSE(input.primaryPointer());
    EXPECT_EQ(page.count("cancelInput"), 1);
    scheduler.runMicrotasks();

    // The page cannot take an up (a viewport is on its way): the page's input is cancelled.
    const int cancels = page.count("cancelInput");
    session->updateViewport(viewport(640));
    send("up", 5);
    scheduler.runMicrotasks();
    // A minimum, not an exact count: the session already sends cancelInput for an up it cannot
    // pass on, and the queue may add its own. What matters is that the page's gesture ends.
    EXPECT_GE(page.count("cancelInput"), cancels + 1);
    EXPECT_FALSE(input.primaryPointer());
}

TEST_F(SurfaceInputTest, BuildModeAndUnknownDevicesAreNotForwarded)
{
    // True keeps the shell from handling the event itself, although nothing reaches the page for
    // it.
    EXPECT_TRUE(send("move", 1, 1, std::nullopt)) << "a trackpad: taken, never sent";
    EXPECT_TRUE(input.queued().isEmpty());
    buildMode = true;
    // False hands the input back to the shell. It is checked with a down from a known mouse, which
    // would be sent at once outside build mode.
    EXPECT_FALSE(send("down", 1)) << "build mode: the shell's own";
    EXPECT_EQ(page.count("input"), 0);
}

} // namespace

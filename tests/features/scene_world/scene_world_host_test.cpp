// The page protocol, the session and the retirement queue against a page in C++, in virtual time:
// fencing (completed, stale, timedOut, unavailable), the transport's limits and what it ignores,
// attach only on first content, the viewport queue, one failure code, and confirmed releases.

#include "scene_world_session_fixture.h"

#include "base/async/timeout.h"
#include "base/async/virtual_scheduler.h"
#include "features/island_scene/scene_world/host/scene_world_host_protocol.h"
#include "features/island_scene/scene_world/host/scene_world_native_session.h"
#include "features/island_scene/scene_world/host/scene_world_retirement_queue.h"
#include "shared/errors/format_error.h"
#include "shared/errors/state_error.h"
#include "support/json_text.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using Status = SceneWorldCommandStatus;
using Operation = SceneWorldHostOperation;

namespace {

// A fenced command whose body is one transport call.
SceneWorldHostProtocol::Run through(const std::shared_ptr<SceneWorldNativeTransport> &transport, QString operation,
                                    SceneWorldHostIdentity id)
{
    // A coroutine lambda reads its captures from the closure object, not from its own frame, so
    // the returned Run has to stay alive until the call has finished. A transport error is not
    // caught here: it leaves through the co_await, and turning it into a status is left to whoever
    // runs the body.
    return [transport, operation, id](SceneWorldHostRequest request) -> QCoro::Task<SceneWorldCommandReceipt> {
        Json value = co_await transport->call(operation, id, Json::object());
        co_return SceneWorldCommandReceipt{request, Status::completed, std::make_shared<const Json>(std::move(value))};
    };
}

// The tests here drive the protocol directly, without a session. Members are initialised in the
// order they are declared, so the scheduler has to stay first: the page and the protocol are both
// built from it.
class SceneWorldHost : public ::testing::Test {
protected:
    async::VirtualScheduler scheduler;
    SceneWorldFakePage page{scheduler};
    // The protocol reads this through its lambda, so a test changes what counts as the current
    // identity by assigning here, without building a new protocol.
    std::optional<SceneWorldHostIdentity> current = identity();
    std::shared_ptr<SceneWorldHostProtocol> protocol =
        SceneWorldHostProtocol::create(scheduler, [this] { return current; });

    // The operation given to the protocol and the one sent to the page are separate: whatever op
    // is, the page sees "raycast". The command reaches the page before pick() returns, which is
    // why tests look at page.commands without running the scheduler first.
    async::SharedFuture<SceneWorldCommandReceipt> pick(SceneWorldHostIdentity id = identity(), Operation op = Operation::pick)
    {
        return start(protocol->execute(id, op, through(page.transport, QStringLiteral("raycast"), id)));
    }
};

TEST_F(SceneWorldHost, ARepliedCommandCompletesAndTheNewerOfTwoWins)
{
    const auto first = pick();
    const auto second = pick();
    ASSERT_EQ(page.commands.size(), 2u);
    EXPECT_EQ(page.commands[0]["id"], 1);
    // The identity is compared as text, so the order of its eight keys counts, and so does
    // surfaceContentHash being sent as null rather than left out.
    EXPECT_EQ(dumpJson(page.commands[0]["identity"]),
              R"({"actorId":"user-demo","islandId":"island-sample","sceneVersion":4,"planRevision":3,"contentHash":"a1b2","surfaceContentHash":null,"ownerRevision":1,"surfaceGeneration":1})");
    // The newer command is answered first and the older one after it, both successfully. The older
    // is stale because a second pick was issued, not because its reply failed or was missing.
    page.reply(page.commands[1], Json{{"value", nullptr}});
    page.reply(page.commands[0], Json{{"value", nullptr}});
    scheduler.runMicrotasks();
    ASSERT_TRUE(first.isReady() && second.isReady());
    EXPECT_EQ(second.result().status, Status::completed);
    EXPECT_EQ(first.result().status, Status::stale) << "a newer command of the same operation was issued";
}

// What the transport ignores leaves the command to its time-out.
TEST_F(SceneWorldHost, RepliesOfAnotherIdentityOperationOrBirthAreIgnored)
{
    const std::vector<std::function<void(const Json &)>> wrong{
        [&](const Json &c) {
            // The identity has eight keys. A ninth makes it another identity even though the eight
            // expected values are all right.
            Json ninth = c["identity"];
            ninth["extra"] = 1;
            page.reply(c, true, true, ninth);
        },
        [&](const Json &c) {
            Json other = c;
            // The page was sent "raycast", so "pick", which is the protocol's own name for the
            // command, is a foreign operation to the transport.
            other["operation"] = "pick";
            page.reply(other, true);
        },
        [&](const Json &c) {
            // The stranger has its own birth but borrows the real transport, so its reply arrives
            // at the right receiver and differs from a good one in the birth.
            SceneWorldFakePage stranger(scheduler, QStringLiteral("9999"));
            stranger.transport = page.transport;
            stranger.reply(c, true);
        },
        [&](const Json &c) { page.reply(c, true, Json(Json::value_t::discarded)); }, // "ok" missing
        [&](const Json &) { page.transport->receive(QStringLiteral("{not json")); },
    };
    // Each round issues a new pick and spoils its reply in one way. As the reply is ignored rather
    // than treated as a failure, the receipt has to end as timedOut, not as unavailable.
    for (size_t i = 0; i < wrong.size(); ++i) {
        const auto receipt = pick();
        wrong[i](page.commands.back());
        // No time-out was passed to execute, so the default of 5 s applies: at 4999 ms the receipt
        // is still open, and one more millisecond settles it.
        scheduler.advance(4999ms);
        EXPECT_FALSE(receipt.isReady()) << "case " << i;
        scheduler.advance(1ms);
        ASSERT_TRUE(receipt.isReady()) << "case " << i;
        EXPECT_EQ(receipt.result().status, Status::timedOut) << "case " << i;
        // A reply after the time-out changes nothing.
        page.reply(page.commands.back(), true);
    }
    // Neither the time-outs nor the late replies may leave an entry behind; a leftover would go on
    // counting as an outstanding command.
    EXPECT_EQ(page.transport->pendingCount(), 0);
}

TEST_F(SceneWorldHost, APageFailureIsUnavailableAndASecondReplyIsIgnored)
{
    const auto failed = pick();
    // The third argument is the reply's "ok". Both replies arrive before the scheduler runs, so it
    // is the first one that settles the command, and the later success cannot turn the failure
    // round.
    page.reply(page.commands.back(), nullptr, false);
    page.reply(page.commands.back(), true, true);
    scheduler.runMicrotasks();
    ASSERT_TRUE(failed.isReady());
    EXPECT_EQ(failed.result().status, Status::unavailable);
}

TEST_F(SceneWorldHost, AtMostSixtyFourCommandsAreOutstanding)
{
    std::vector<async::SharedFuture<Json>> calls;
    for (int i = 0; i < 64; ++i) {
        calls.push_back(start(page.transport->call(QStringLiteral("raycast"), identity(), Json::object())));
    }
    // The refusal is there as soon as the call is started: it comes from the count of outstanding
    // calls and needs no answer and no passing of time.
    const auto refused = start(page.transport->call(QStringLiteral("raycast"), identity(), Json::object()));
    ASSERT_TRUE(refused.isReady() && refused.hasFailed());
    EXPECT_EQ(errorOf(refused.failure()), "SCENE_NATIVE_TRANSPORT_UNAVAILABLE");
    EXPECT_EQ(page.commands.size(), 64u) << "the 65th is not sent";
    // One answer frees one place. The next call is then the 65th message sent, but again just the
    // 64th outstanding.
    page.reply(page.commands.front(), 7);
    scheduler.runMicrotasks();
    ASSERT_TRUE(calls.front().isReady());
    EXPECT_EQ(calls.front().result(), 7);
    const auto next = start(page.transport->call(QStringLiteral("raycast"), identity(), Json::object()));
    EXPECT_FALSE(next.isReady());
    EXPECT_EQ(page.commands.size(), 65u);
    // Closing fails every command still pending and releases a waiting ready.
    const auto ready = start(page.transport->ready());
    // The two kinds of waiting end differently: ready() returns normally, while the open calls
    // fail with the retired code. Code that waits for ready therefore cannot take its return as
    // proof that the page is there.
    page.transport->close();
    scheduler.runMicrotasks();
    EXPECT_TRUE(ready.isReady() && !ready.hasFailed());
    ASSERT_TRUE(next.isReady());
    EXPECT_EQ(errorOf(next.failure()), "SCENE_NATIVE_TRANSPORT_RETIRED");
    EXPECT_EQ(errorOf(calls.back().failure()), "SCENE_NATIVE_TRANSPORT_RETIRED");
}

TEST_F(SceneWorldHost, AnEnvelopeOfSixteenMebibytesIsSentAndOneByteMoreIsRefused)
{
    // Builds the envelope the transport is expected to send and measures it. The budget applies to
    // the whole serialised envelope, so birth, id, identity and key names use up part of it, not
    // just the payload.
    const auto envelopeOf = [&](const std::string &text) {
        Json payload{{"text", text}};
        Json envelope = Json::object();
        envelope["birth"] = page.birth.toStdString();
        // The next call takes the id after lastId(). The id belongs to the measured text, so one
        // with more digits would shift the size by a byte.
        envelope["id"] = page.transport->lastId() + 1;
        envelope["identity"] = nativeSceneIdentity(identity());
        envelope["operation"] = "preview";
        envelope["payload"] = payload;
        return dumpJson(envelope).size();
    };
    // Each 'x' is one byte in JSON with no escaping, so the free space left by an envelope with
    // empty text is exactly the number of characters that fits.
    const std::string fill(SceneWorldNativeTransport::messageBudget - envelopeOf(""), 'x');
    ASSERT_EQ(envelopeOf(fill), SceneWorldNativeTransport::messageBudget);
    const auto exact = start(page.transport->call(QStringLiteral("preview"), identity(), Json{{"text", fill}}));
    EXPECT_FALSE(exact.isReady()) << "sent, waiting for its reply";
    EXPECT_EQ(page.commands.size(), 1u);
    // This envelope is exactly one byte over: the text grew by one, and the id after the first
    // call still has one digit. It is refused before sending, so the page's count stays at 1.
    const auto over = start(page.transport->call(QStringLiteral("preview"), identity(), Json{{"text", fill + "x"}}));
    ASSERT_TRUE(over.isReady() && over.hasFailed());
    EXPECT_EQ(errorOf(over.failure()), "SCENE_NATIVE_MESSAGE_BUDGET");
    EXPECT_EQ(page.commands.size(), 1u);
}

TEST_F(SceneWorldHost, InvalidationRetirementAndIdentityMakeCommandsStale)
{
    // An input invalidation: the pointer command is stale at once, the load goes on.
    const auto pointer = pick(identity(), Operation::pointerInput);
    // The load goes through the same protocol as the pointer command but is given 15 s. It is left
    // unanswered on purpose, so that it is still open when the invalidation and then the
    // retirement come.
    const auto load = start(protocol->execute(identity(), Operation::load,
                                              through(page.transport, QStringLiteral("load"), identity()), 15s));
    protocol->invalidateInput();
    // Checked without running the scheduler: the pointer receipt has to be settled by the time
    // invalidateInput() returns.
    EXPECT_TRUE(pointer.isReady() && pointer.result().status == Status::stale);
    EXPECT_FALSE(load.isReady());
    // Retirement: the load too, and every later command without being sent.
    protocol->retire();
    ASSERT_TRUE(load.isReady());
    EXPECT_EQ(load.result().status, Status::stale);
    const size_t sent = page.commands.size();
    // After the retirement a pick is answered inside the call itself. The unchanged number of
    // commands shows that its body did not reach the page.
    EXPECT_EQ(pick().result().status, Status::stale);
    EXPECT_EQ(page.commands.size(), sent);
    // The identity is still the current one, so it is the retirement alone that leaves the event
    // without a request.
    EXPECT_FALSE(protocol->eventRequest(identity()));

    // An empty actor or a scene version of 0 is stale without being sent; an event request for
    // the current identity with version 0 is still given.
    auto live = SceneWorldHostProtocol::create(scheduler, [this] { return current; });
    // The current identity is changed along with the argument. Otherwise the command would be
    // stale for not matching the current identity, and the rule on version 0 would go untested.
    current = identity(0);
    EXPECT_EQ(start(live->execute(identity(0), Operation::pick, through(page.transport, QStringLiteral("raycast"), identity(0))))
                  .result().status, Status::stale);
    // The version rule holds for commands, not for events: the same identity that execute has just
    // refused still gets an event request.
    EXPECT_TRUE(live->eventRequest(identity(0)));
    // A default QString is empty, so version 4 is valid and the empty actor is the one reason left
    // for the stale result.
    current = identity(4, QString());
    EXPECT_EQ(start(live->execute(identity(4, QString()), Operation::pick, through(page.transport, QStringLiteral("raycast"), identity())))
                  .result().status, Status::stale);
    // Compared with the count taken after the retirement: none of the three stale commands since
    // then was sent.
    EXPECT_EQ(page.commands.size(), sent);
}

// The session: first content, the viewport queue, one failure code, release.
using SceneWorldSessionTest = SceneWorldSessionFixture;

TEST_F(SceneWorldSessionTest, LoadsOnReadyAndBecomesAttachedOnlyOnFirstContent)
{
    // The session has no page yet, so these calls can only be remembered. Each replaces the one
    // before, and 800 is the width that survives.
    for (double width : {640.0, 700.0, 800.0}) {
        session->updateViewport(viewport(width, 12, 10));
    }
    const auto attaching = attach();
    EXPECT_EQ(page.count("load"), 0) << "the load waits for ready";
    load();
    ASSERT_TRUE(attaching.isReady());
    ASSERT_TRUE(ready) << (failures.empty() ? "" : failures.front().toStdString());
    EXPECT_TRUE(session->isAttached());
    ASSERT_TRUE(ready->loadRequest);
    // The load's request is handed to the owner with the ready notice, so the owner can tell which
    // load made the scene ready.
    EXPECT_EQ(ready->loadRequest->operation, Operation::load);
    const Json &sent = (*page.last("load"))["payload"];
    EXPECT_EQ(sent["screeningRoomIds"], Json::array({"screening-1"}));
    EXPECT_EQ(sent["assetUrls"]["tree"], "/models/tree.glb");
    EXPECT_EQ(sent["ambient"], false);
    // Of the three viewports given before attach, one command with the last, composed.
    ASSERT_EQ(page.count("viewport"), 1);
    const Json &composed = (*page.last("viewport"))["payload"];
    EXPECT_EQ(composed["width"], 800.0);
    // The viewport was given as 12 and 10, yet the page is told zoom 8.0: the command carries the
    // composed view, not the raw arguments.
    EXPECT_EQ(composed["zoom"], 8.0);
    EXPECT_EQ(composed["azimuth"], 45);
    EXPECT_EQ(composed["immediate"], true);
    // Being attached is not enough for anchors. While a viewport command is unanswered the page
    // may still draw the old view, so positions taken from it cannot be relied on until the reply.
    EXPECT_FALSE(session->anchorsAvailable()) << "a viewport command is in flight";
    page.reply(*page.last("viewport"), firstContent());
    scheduler.runMicrotasks();
    EXPECT_TRUE(session->anchorsAvailable());
    // An equal viewport sends nothing.
    session->updateViewport(viewport(800, 12, 10));
    // The viewport equals the last one sent, so the count stays at 1 and the anchors do not go
    // away for a resize that changes nothing.
    EXPECT_EQ(page.count("viewport"), 1);
    ASSERT_TRUE(session->authoringCapability());
    EXPECT_FALSE(session->authoringCapability()->projectionTransitions);
    EXPECT_TRUE(session->authoringCapability()->terrainPreviewRetry);
    EXPECT_TRUE(failures.empty());
}

TEST_F(SceneWorldSessionTest, NoReadyOrNoFirstContentFailsTheAttachOnce)
{
    const auto attaching = attach();
    // The wait for the page's ready lasts 5 s: nothing is reported at 4999 ms, and the next
    // millisecond fails the attach. The load was not sent by then, so nothing is left to be
    // answered.
    scheduler.advance(4999ms);
    EXPECT_TRUE(failures.empty());
    scheduler.advance(1ms);
    ASSERT_TRUE(attaching.isReady());
    EXPECT_EQ(failures, std::vector<QString>{QStringLiteral("SCENE_NATIVE_ATTACH_UNAVAILABLE")});
    EXPECT_EQ(page.count("load"), 0);
    // A different code is used here, so a second report would show up both in the number of
    // failures and in their text. The first code stays.
    session->fail(QStringLiteral("SCENE_NATIVE_VIEWPORT_UNAVAILABLE"));
    EXPECT_EQ(failures.size(), 1u) << "a session fails once";
    EXPECT_EQ(session->diagnostics()->assetReadiness, QStringLiteral("failed"));
    EXPECT_EQ(session->diagnostics()->contextState, QStringLiteral("unavailable"));

    // Two answers that complete the load command but do not count as first content: one made with
    // 0, and one that still says "loading". Both have to fail the attach at once, with no time-out
    // needed.
    for (const Json &diagnostics : {firstContent(0), firstContent(3, "loading")}) {
        page.transport->close(); // the last view goes before the next session starts
        // Calling SetUp() by hand gives the round a new session, as the last one has failed for
        // good. The recorded failures and ready notice belong to the fixture and have to be
        // emptied separately.
        SetUp();
        failures.clear();
        ready.reset();
        SceneWorldFakePage second(scheduler);
        // second is gone at the end of the round. Keeping its transport here lets the next round's
        // close() reach it.
        page.transport = second.transport;
        const auto again = start(session->attach(second.transport, nullptr, nullptr));
        second.ready();
        scheduler.runMicrotasks();
        second.reply(*second.last("load"), diagnostics);
        scheduler.runMicrotasks();
        EXPECT_FALSE(ready) << dumpJson(diagnostics);
        EXPECT_EQ(failures, std::vector<QString>{QStringLiteral("SCENE_NATIVE_ATTACH_UNAVAILABLE")});
    }
}

TEST_F(SceneWorldSessionTest, TheAspectOfThePagesViewportMatchesWithinOneCssPixel)
{
    // The sent viewport is 800 x 600. With the height kept at 600, a width of 799 is off by one
    // pixel and matches, while 798 is off by two and does not. The pixel ratio has no such
    // tolerance in these cases: 1.5 for 1.25 is refused although the shape is the same.
    const Json sent = vantrel::test::parseJsonText(R"({"width":800,"height":600,"devicePixelRatio":1.25})");
    const std::vector<std::pair<const char *, bool>> cases{
        {R"({"width":800.4,"height":600,"devicePixelRatio":1.25})", true},
        {R"({"width":799,"height":600,"devicePixelRatio":1.25})", true},
        {R"({"width":798,"height":600,"devicePixelRatio":1.25})", false},
        {R"({"width":800,"height":600,"devicePixelRatio":1.5})", false},
    };
    for (const auto &[actual, matches] : cases) {
        const Json a = vantrel::test::parseJsonText(actual);
        EXPECT_EQ(SceneWorldNativeSession::coordinateAspectMatches(&sent, &a), matches) << actual;
    }
}

TEST_F(SceneWorldSessionTest, AReleaseIsConfirmedOnlyByTheNativeReleaseAndAnUnconfirmedOneIsRetried)
{
    const auto attaching = attach();
    load();
    ASSERT_TRUE(session->isAttached());
    auto queue = SceneWorldRetirementQueue::create();
    // The native side will now refuse to confirm, whatever the page answers. This separates the
    // two confirmations: the page's reply below is complete, and the retirement still ends as
    // unconfirmed.
    nativeReleases = false;
    const auto first = start(queue->retire(session, identity()));
    ASSERT_TRUE(page.last("release"));
    // A second retire of a session already being retired joins the running one, even with another
    // identity. Both calls get the same outcome, and the page is asked for a release just once.
    const auto joined = start(queue->retire(session, identity(9)));
    page.reply(*page.last("release"), Json{{"detached", true}, {"resourcesReleased", true}});
    scheduler.runMicrotasks();
    ASSERT_TRUE(first.isReady() && joined.isReady());
    EXPECT_FALSE(first.result());
    EXPECT_TRUE(queue->blocked()) << "the unconfirmed session stays in the queue";
    // An unconfirmed release does not bring the session back: it is neither mounted nor attached,
    // and stays in the queue just so that its release can be tried again.
    EXPECT_FALSE(session->isMounted());
    EXPECT_FALSE(session->isAttached());
    // A later reconcile whose native release confirms empties the queue; the page is not asked
    // again once it confirmed.
    nativeReleases = true;
    const auto reconciled = start(queue->reconcile());
    scheduler.runMicrotasks();
    ASSERT_TRUE(reconciled.isReady());
    EXPECT_TRUE(reconciled.result());
    EXPECT_FALSE(queue->blocked());
    EXPECT_EQ(page.count("release"), 1);
    // The first retirement, shared by both callers, made one native attempt, and the reconcile
    // made the second. The joined call added none.
    EXPECT_EQ(retires, 2);
    EXPECT_TRUE(page.transport->isClosed()) << "closed once the native view was released";
    // disposeSurface() on a released session returns the kept receipt at once, so calling it again
    // is harmless and starts no third native attempt.
    const auto again = start(session->disposeSurface());
    ASSERT_TRUE(again.isReady());
    EXPECT_TRUE(again.result().confirmed());
    EXPECT_EQ(retires, 2) << "a confirmed release is kept and answered again";
    EXPECT_TRUE(start(queue->reconcile()).result()) << "an empty queue reconciles";
}

TEST_F(SceneWorldSessionTest, APageThatNeverAnswersTheReleaseDelaysItByTheTimeOutOnly)
{
    const auto attaching = attach();
    load();
    const auto release = start(session->disposeSurface());
    EXPECT_FALSE(release.isReady());
    // The page stays silent for the full 5 s. The release then goes on to the native view, whose
    // confirmation is enough for a confirmed receipt without any word from the page.
    scheduler.advance(5000ms);
    ASSERT_TRUE(release.isReady());
    EXPECT_TRUE(release.result().confirmed());
    EXPECT_EQ(release.result().request->operation, Operation::release);
}

} // namespace

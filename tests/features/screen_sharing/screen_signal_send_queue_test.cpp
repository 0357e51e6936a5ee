// The signal send queue in virtual time over a wire whose acknowledgements the test gives by
// hand: refusals, ICE batching (with reflexive candidates pulled forward and the dependency on an
// offer), the control lane's keys and barriers, epoch fencing by route assignments, revocations,
// departures and errors, the probe slot, the readiness report, the three wire slots, the bounded
// epoch tables and reset.

#include "base/async/virtual_scheduler.h"
#include "features/screen_sharing/data/screen_signal_send_queue.h"
#include "features/screen_sharing/domain/screen_signaling_exception.h"
#include "shared/json/json.h"
#include "shared/json/json_parse.h"

#include "screen_signaling_outcome.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

Json j(const std::string &text)
{
    return parseJson(text);
}


// One request as the wire received it. Its promise stays open until a test answers it by index, so
// an unanswered call keeps occupying its key, its ICE scope and one of the wire slots.
struct WireCall {
    QString event;
    Json body;
    async::SharedPromise<Json> ack;
};

// A signal to watch session `watch` of share "s1" with the given epochs and fields.
std::string signalText(const std::string &kind, const std::string &watch, int routeEpoch, const std::string &payload,
                       int keyEpoch = 1)
{
    // The payload is spliced in as raw JSON, so callers pass an object text and not a quoted
    // string. Share and target device are fixed, which leaves the watch session and the two epochs
    // to tell messages apart.
    return R"({"shareId":"s1","watchSessionId":")" + watch + R"(","routeEpoch":)" + std::to_string(routeEpoch)
        + R"(,"keyEpoch":)" + std::to_string(keyEpoch) + R"(,"targetDeviceId":"dev-v","kind":")" + kind
        + R"(","payload":)" + payload + "}";
}

// Ids are the prefix plus an index: prefix "a" with three types gives a0, a1 and a2. Tests use
// distinct prefixes so that candidateIds() can show which messages were merged and in what order.
std::string candidates(const std::vector<std::string> &types, const std::string &prefix)
{
    std::string out = R"({"candidates":[)";
    for (std::size_t i = 0; i < types.size(); ++i) {
        // The word after "typ" is the candidate's type in the ICE line syntax. It is the one part
        // that differs between the host and srflx messages, so the queue's reordering has to come
        // from it.
        out += (i ? "," : "") + std::string(R"({"candidate":"candidate:)") + prefix + std::to_string(i)
            + R"( 1 udp 1 10.0.0.1 5000 typ )" + types[i] + R"("})";
    }
    return out + "]}";
}

// The route epoch is fixed at 1, so once a session is known to be at a higher epoch, a message
// built here for it is stale.
std::string ice(const std::string &watch, int count, const std::string &prefix, const std::string &type = "host")
{
    return signalText("ice", watch, 1, candidates(std::vector<std::string>(count, type), prefix));
}

class ScreenSignalSendQueueTest : public ::testing::Test {
protected:
    // The reset() below belongs to the unique_ptr and destroys the queue. It is not
    // queue->reset(), which the tests use to start a new generation on a living queue.
    void TearDown() override
    {
        // Closing supersedes everything; the wire's late answers then let every lane loop end.
        queue.reset();
        scheduler->runMicrotasks();
        // This also reaches calls that a test has already answered, so it relies on a second
        // settlement of a promise being harmless.
        for (const auto &call : wire) {
            call->ack.reject(std::make_exception_ptr(ScreenSignalingException(kScreenShareConnectFailed)));
        }
        scheduler->runMicrotasks();
    }

    // Draining the microtasks before returning means that a message free to go is already in
    // `wire` when the test looks. A test that needs the message still queued calls queue->send()
    // directly.
    async::SharedFuture<Json> send(const std::string &event, const std::string &payload)
    {
        auto future = queue->send(QString::fromStdString(event), j(payload));
        scheduler->runMicrotasks();
        return future;
    }
    void observe(const std::string &event, const std::string &data)
    {
        queue->observeContext(QString::fromStdString(event), j(data));
        scheduler->runMicrotasks();
    }
    // The index counts requests in the order they reached the wire during the whole test, not the
    // order of send() calls; at() throws if the request was not made. Answering also drains
    // microtasks, so messages released by the answer are on the wire afterwards.
    void ack(std::size_t call, const std::string &data = "{}")
    {
        wire.at(call)->ack.resolve(j(data));
        scheduler->runMicrotasks();
    }
    void fail(std::size_t call, const char *code)
    {
        wire.at(call)->ack.reject(std::make_exception_ptr(ScreenSignalingException(code)));
        scheduler->runMicrotasks();
    }
    // The candidate lines of one wire call, by their "candidate:<id>" prefix.
    std::vector<std::string> candidateIds(std::size_t call) const
    {
        std::vector<std::string> ids;
        for (const Json &c : wire.at(call)->body["payload"]["candidates"]) {
            const std::string line = c["candidate"].get<std::string>();
            // "candidate:" is 10 characters long. In "candidate:a0 1 udp ..." the first space is
            // at 12, so 12 - 10 = 2 characters are taken, which gives "a0".
            ids.push_back(line.substr(10, line.find(' ') - 10));
        }
        return ids;
    }

    // The declaration order matters: the queue's initializer uses the scheduler and its callback
    // appends to `wire`, so both must be built before the queue and destroyed after it.
    std::shared_ptr<async::VirtualScheduler> scheduler = std::make_shared<async::VirtualScheduler>();
    std::vector<std::shared_ptr<WireCall>> wire;
    std::unique_ptr<ScreenSignalSendQueue> queue = std::make_unique<ScreenSignalSendQueue>(
        scheduler, [this](const QString &event, const Json &body) {
            // The call is shared between `wire` and this callback, and the returned future stays
            // pending until the test settles the promise. Nothing is acknowledged automatically.
            auto call = std::make_shared<WireCall>(WireCall{event, body, {}});
            wire.push_back(call);
            return call->ack.future();
        });
};

TEST_F(ScreenSignalSendQueueTest, RefusesWhatCannotBeSentWithTheCodeOfEachRefusal)
{
    // The 65536 characters alone are 64 KiB, so the JSON around them takes the payload over the
    // limit.
    const std::string bigSdp = R"({"sdp":")" + std::string(65536, 'x') + R"("})";
    struct Case {
        const char *name;
        std::string event;
        std::string payload;
        const char *code;
    };
    const std::vector<Case> cases{
        {"nine candidates", "screen.signal", ice("w1", 9, "a"), kScreenShareSignalInvalid},
        {"no candidates", "screen.signal", signalText("ice", "w1", 1, R"({"candidates":[]})"), kScreenShareSignalInvalid},
        {"candidates not a list", "screen.signal", signalText("ice", "w1", 1, R"({"candidates":{}})"),
         kScreenShareSignalInvalid},
        {"over 64 KiB", "screen.signal", signalText("offer", "w1", 1, bigSdp), kScreenShareSignalInvalid},
    };
    // A refusal arrives through the returned future and not as an exception from send(), which is
    // why screenOutcome() can read the code.
    for (const Case &c : cases) {
        EXPECT_EQ(screenOutcome(send(c.event, c.payload)), c.code) << c.name;
    }
    // A local context only with an empty media-ready payload and exactly its four keys.
    const Json context = j(R"({"shareId":"s1","watchSessionId":"w1","routeEpoch":1,"keyEpoch":1})");
    const Json extra = j(R"({"shareId":"s1","watchSessionId":"w1","routeEpoch":1,"keyEpoch":1,"deviceId":"d"})");
    const auto proof = [] { return true; };
    // Each of the three calls breaks one condition: the wrong event, a payload with a key, a
    // context with a fifth key. The proof returns true, so it cannot be the cause of the refusal.
    EXPECT_EQ(screenOutcome(queue->send("screen.renew", Json::object(), proof, context)), kScreenShareSignalInvalid);
    EXPECT_EQ(screenOutcome(queue->send("screen.media-ready", j(R"({"x":1})"), proof, context)), kScreenShareSignalInvalid);
    EXPECT_EQ(screenOutcome(queue->send("screen.media-ready", Json::object(), proof, extra)), kScreenShareSignalInvalid);
    EXPECT_TRUE(wire.empty());

    // 56 ICE candidates wait (7 messages of 8; the first is on the wire): a 57th is refused.
    std::vector<async::SharedFuture<Json>> queued;
    // Eight candidates fill a batch, so no two of these messages can be merged. The first is on
    // the wire and unanswered, yet it still counts: 7 * 8 = 56.
    for (int i = 0; i < 7; ++i) {
        queued.push_back(send("screen.signal", ice("w1", 8, "m" + std::to_string(i))));
    }
    EXPECT_EQ(queue->pendingWeight(), 56);
    EXPECT_EQ(screenOutcome(send("screen.signal", ice("w1", 1, "late"))), kScreenShareSignalInvalid);
    // "pending" means the message was accepted. The limit of 56 applies to ICE, so reaching it
    // does not shut out other events.
    EXPECT_EQ(screenOutcome(send("screen.renew", "{}")), "pending"); // other messages still fit under 64

    // Unlike reset(), after which new messages are accepted again, close() is final: what is
    // queued fails, and so does each later send.
    queue->close();
    scheduler->runMicrotasks();
    EXPECT_EQ(screenOutcome(send("screen.renew", "{}")), kScreenShareSessionSuperseded);
    for (const auto &future : queued) {
        EXPECT_EQ(screenOutcome(future), kScreenShareSessionSuperseded);
    }
}

TEST_F(ScreenSignalSendQueueTest, BatchesIceOfOneScopeAndPullsReflexiveCandidatesForward)
{
    auto first = send("screen.signal", ice("w1", 1, "f"));
    ASSERT_EQ(wire.size(), 1U); // the scope's batch is on the wire; the next ones wait for it
    auto a = send("screen.signal", ice("w1", 3, "a"));
    auto b = send("screen.signal", ice("w1", 3, "b"));
    auto c = send("screen.signal", ice("w1", 3, "c"));
    auto other = send("screen.signal", ice("w2", 2, "o")); // another scope is not held back
    ASSERT_EQ(wire.size(), 2U);
    EXPECT_EQ(candidateIds(1), (std::vector<std::string>{"o0", "o1"}));

    ack(0, R"({"ok":true})");
    EXPECT_EQ(screenOutcome(first), "ok");
    ASSERT_EQ(wire.size(), 3U);
    // Whole messages are merged up to eight candidates: a and b make 3 + 3 = 6, and c would make
    // 9. A message is not split to fill the remaining two places, so c waits for the next batch.
    EXPECT_EQ(candidateIds(2), (std::vector<std::string>{"a0", "a1", "a2", "b0", "b1", "b2"}));
    // a and b travelled in one request, so this single acknowledgement settles both of their
    // futures.
    ack(2);
    EXPECT_EQ(screenOutcome(a), "ok");
    EXPECT_EQ(screenOutcome(b), "ok");
    ASSERT_EQ(wire.size(), 4U);
    EXPECT_EQ(candidateIds(3), (std::vector<std::string>{"c0", "c1", "c2"}));
    ack(3);
    ack(1);
    EXPECT_EQ(screenOutcome(c), "ok");
    EXPECT_EQ(screenOutcome(other), "ok");

    // Host-only messages ahead of a server-reflexive one: the reflexive one joins first.
    auto busy = send("screen.signal", ice("w1", 1, "z"));
    // The futures of these three are dropped because the order inside the merged request is what
    // counts here. They stay queued while "z" occupies the scope.
    send("screen.signal", ice("w1", 3, "h"));
    send("screen.signal", ice("w1", 3, "i"));
    send("screen.signal", ice("w1", 2, "r", "srflx"));
    ack(4);
    ASSERT_EQ(wire.size(), 6U);
    // The message at the head keeps its place (3), the srflx message is taken next (3 + 2 = 5),
    // and the overtaken host message still fits exactly (5 + 3 = 8).
    EXPECT_EQ(candidateIds(5), (std::vector<std::string>{"h0", "h1", "h2", "r0", "r1", "i0", "i1", "i2"}));
    EXPECT_EQ(wire[5]->body["kind"], "ice");
    EXPECT_EQ(screenOutcome(busy), "ok");
}

TEST_F(ScreenSignalSendQueueTest, IceAfterAnOfferWaitsForItAndSharesItsFailure)
{
    auto offer = send("screen.signal", signalText("offer", "w1", 1, R"({"sdp":"v=0"})"));
    auto candidatesAfter = send("screen.signal", ice("w1", 2, "x"));
    // Two wire slots are free at this point, so it is the unanswered offer of the same scope that
    // holds the candidates back.
    ASSERT_EQ(wire.size(), 1U);
    EXPECT_EQ(wire[0]->body["kind"], "offer");
    fail(0, kScreenRateLimited);
    EXPECT_EQ(screenOutcome(offer), kScreenRateLimited);
    EXPECT_EQ(screenOutcome(candidatesAfter), kScreenRateLimited);
    // The candidates took over the offer's error without a request of their own; without their
    // offer they are not sent.
    EXPECT_EQ(wire.size(), 1U);

    // An answer of the same scope but another route epoch is no dependency.
    auto answer = send("screen.signal", signalText("answer", "w1", 2, R"({"sdp":"v=0"})"));
    // No assignment was observed here. Sending the answer with route epoch 2 is enough for the
    // queue to treat epoch 1 of w1 as old.
    auto unrelated = send("screen.signal", ice("w1", 1, "y")); // route epoch 1 < 2: stale
    EXPECT_EQ(screenOutcome(unrelated), kScreenShareSessionSuperseded);
    ack(1);
    EXPECT_EQ(screenOutcome(answer), "ok");
}

TEST_F(ScreenSignalSendQueueTest, OneKeyAtATimeOtherKeysOvertakeAndKeylessMessagesWaitForAllBefore)
{
    auto offer1 = send("screen.signal", signalText("offer", "w1", 1, R"({"sdp":"1"})"));
    auto offer2 = send("screen.signal", signalText("offer", "w1", 1, R"({"sdp":"2"})"));
    auto other = send("screen.signal", signalText("offer", "w2", 1, R"({"sdp":"3"})"));
    auto renew = send("screen.renew", "{}");
    // Of the three offers, offer2 shares w1's key with offer1 and waits, while the one for w2
    // overtakes it. The renewal has no key and stays behind all of them although a third wire slot
    // is free.
    ASSERT_EQ(wire.size(), 2U);
    EXPECT_EQ(wire[0]->body["payload"]["sdp"], "1");
    EXPECT_EQ(wire[1]->body["payload"]["sdp"], "3");
    ack(1);
    EXPECT_EQ(wire.size(), 2U); // the barrier waits for offer1 and offer2
    ack(0);
    ASSERT_EQ(wire.size(), 3U);
    // Answering offer1 frees the w1 key for offer2, not the barrier: the renewal still has offer2
    // in front of it.
    EXPECT_EQ(wire[2]->body["payload"]["sdp"], "2");
    ack(2);
    ASSERT_EQ(wire.size(), 4U);
    EXPECT_EQ(wire[3]->event, "screen.renew");
    ack(3, R"({"expiresAt":"2030-01-01T00:00:00Z"})");
    // The body of the acknowledgement reaches the sender's future unchanged, so callers can read
    // fields such as the expiry from it.
    EXPECT_EQ(renew.result()["expiresAt"], "2030-01-01T00:00:00Z");
    EXPECT_EQ(screenOutcome(offer2), "ok");
}

TEST_F(ScreenSignalSendQueueTest, RouteAssignmentsRevocationsAndDeparturesFenceTheirScopes)
{
    observe("screen.route-assigned", R"({"shareId":"s1","watchSessionId":"w1","routeEpoch":5,"keyEpoch":1})");
    EXPECT_EQ(screenOutcome(send("screen.signal", signalText("offer", "w1", 4, R"({"sdp":"v=0"})"))),
              kScreenShareSessionSuperseded);
    EXPECT_TRUE(wire.empty());

    // An assignment of epoch 5 rejects what is below 5; revoking epoch 5 rejects 5 as well. Epoch
    // 6 passes without a new assignment being observed first.
    observe("screen.route-revoked", R"({"shareId":"s1","watchSessionId":"w1","routeEpoch":5})");
    EXPECT_EQ(screenOutcome(send("screen.signal", signalText("offer", "w1", 5, R"({"sdp":"v=0"})"))),
              kScreenShareSessionSuperseded);
    auto six = send("screen.signal", signalText("offer", "w1", 6, R"({"sdp":"v=0"})"));
    ASSERT_EQ(wire.size(), 1U);
    ack(0);
    EXPECT_EQ(screenOutcome(six), "ok");

    // A key envelope queued under route epoch 6 is stale once epoch 7 arrives before it is sent.
    const std::string envelope = R"({"shareId":"s1","watchSessionId":"w1","keyEpoch":1,"recipientDeviceId":"dev-v","envelope":{}})";
    // The queue is called directly because the helper would drain the microtasks and put the
    // envelope on the wire before epoch 7 arrives. The envelope names no route epoch itself, so it
    // is judged by the one known when it was queued.
    auto stale = queue->send("screen.key-envelope", j(envelope));
    queue->observeContext("screen.route-assigned", j(R"({"shareId":"s1","watchSessionId":"w1","routeEpoch":7,"keyEpoch":1})"));
    scheduler->runMicrotasks();
    EXPECT_EQ(screenOutcome(stale), kScreenShareSessionSuperseded);

    // A departure supersedes the session's queued messages and every later key envelope for it.
    auto busy = send("screen.signal", signalText("offer", "w1", 7, R"({"sdp":"v=0"})"));
    auto waiting = send("screen.signal", signalText("answer", "w1", 7, R"({"sdp":"v=0"})"));
    auto kept = send("screen.signal", signalText("offer", "w2", 1, R"({"sdp":"v=0"})"));
    observe("screen.viewer-left", R"({"watchSessionId":"w1","shareId":"s1"})");
    // The offer's future fails at once although its wire request is still unanswered. That request
    // keeps the key occupied until it ends, which is what the late envelope below runs into.
    EXPECT_EQ(screenOutcome(busy), kScreenShareSessionSuperseded);
    EXPECT_EQ(screenOutcome(waiting), kScreenShareSessionSuperseded);
    // The departure names w1, so the offer of w2 on the same share goes on.
    EXPECT_EQ(screenOutcome(kept), "pending");
    const std::size_t sent = wire.size();
    // Even a newer route epoch does not bring the departed session back for key envelopes.
    observe("screen.route-assigned", R"({"shareId":"s1","watchSessionId":"w1","routeEpoch":9,"keyEpoch":1})");
    auto late = send("screen.key-envelope", envelope);
    ack(1); // the superseded offer's wire request ends: the envelope's turn comes, and it is not sent
    EXPECT_EQ(screenOutcome(late), kScreenShareSessionSuperseded);
    EXPECT_EQ(wire.size(), sent);
}

TEST_F(ScreenSignalSendQueueTest, OnlyErrorsOtherThanRateLimitingHaltKeysAndScopesUntilReset)
{
    const std::string assigned = R"({"shareId":"s1","watchSessionId":"w1","routeEpoch":1,"keyEpoch":1})";
    const std::string envelope = R"({"shareId":"s1","watchSessionId":"w1","keyEpoch":1,"recipientDeviceId":"dev-v","envelope":{}})";
    observe("screen.route-assigned", assigned);
    const auto scope = queue->captureRouteScope(1, 1, "s1", "w1");
    // The captured scope is live: isCurrent() is asked again on the same object after each event
    // and follows the queue's state instead of a result fixed at capture.
    EXPECT_TRUE(scope.isCurrent());
    observe("screen.error", R"({"code":"RATE_LIMITED"})");
    EXPECT_TRUE(scope.isCurrent());
    auto delivered = send("screen.key-envelope", envelope);
    ack(0);
    EXPECT_EQ(screenOutcome(delivered), "ok");

    observe("screen.error", R"({"code":"SCREEN_SHARE_FORBIDDEN"})");
    EXPECT_FALSE(scope.isCurrent());
    EXPECT_EQ(screenOutcome(send("screen.key-envelope", envelope)), kScreenShareSessionSuperseded);
    // The one request is the envelope delivered before the error; the second envelope was refused
    // without reaching the wire.
    EXPECT_EQ(wire.size(), 1U);

    queue->reset();
    EXPECT_FALSE(scope.isCurrent()); // another generation
    EXPECT_FALSE(scope.currentRouteEpoch().has_value());
    // reset() lifts the halt but also drops the epochs, so the assignment is observed again and a
    // new scope captured. The scope from before the reset belongs to the old generation.
    observe("screen.route-assigned", assigned);
    EXPECT_TRUE(queue->captureRouteScope(1, 1, "s1", "w1").isCurrent());
}

TEST_F(ScreenSignalSendQueueTest, ASecondProbeSharesTheFirstsResultOrIsRateLimited)
{
    const std::string probe = R"({"watchSessionId":"w1","routeEpoch":1,"route":"DIRECT","failed":true,"initialProbe":true,"meshReady":false})";
    auto first = send("screen.route-state", probe);
    auto same = send("screen.route-state", probe);
    auto other = send("screen.route-state",
                      R"({"watchSessionId":"w2","routeEpoch":1,"route":"DIRECT","failed":true,"initialProbe":true,"meshReady":false})");
    // The repeated probe gets the very same future, so one acknowledgement answers both callers
    // and a single request is made.
    EXPECT_TRUE(first.sameAs(same));
    // The slot is shared by all sessions: a probe for w2 is turned away locally while w1's is
    // unanswered, as the single wire call below confirms.
    EXPECT_EQ(screenOutcome(other), kScreenRateLimited);
    ASSERT_EQ(wire.size(), 1U);
    ack(0, R"({"assignment":{"shareId":"s1","watchSessionId":"w1","routeEpoch":2,"keyEpoch":1}})");
    EXPECT_EQ(screenOutcome(same), "ok");
    // The acknowledgement's assignment taught the queue route epoch 2.
    EXPECT_EQ(queue->captureRouteScope(1, 2, "s1", "w1").currentRouteEpoch(), 2);
    auto next = send("screen.route-state", probe); // the slot is free again
    EXPECT_EQ(wire.size(), 1U);                     // epoch 1 of w1 is behind the known epoch 2
    // The code tells the two refusals apart: with the slot still taken a differing probe is rate
    // limited, while this one got past the slot and failed on its epoch.
    EXPECT_EQ(screenOutcome(next), kScreenShareSessionSuperseded);
}

TEST_F(ScreenSignalSendQueueTest, AReadinessReportGoesOnlyWhileItsProofAndEpochsHold)
{
    observe("screen.route-assigned", R"({"shareId":"s1","watchSessionId":"w1","routeEpoch":2,"keyEpoch":3})");
    const Json context = j(R"({"shareId":"s1","watchSessionId":"w1","routeEpoch":2,"keyEpoch":3})");
    bool proven = false;
    // The context matches the assigned epochs, so the false proof is the sole reason for the
    // refusal. The lambda reads `proven` by reference, so the flag has to outlive the queued
    // report.
    auto refused = queue->send("screen.media-ready", Json::object(), [&] { return proven; }, context);
    scheduler->runMicrotasks();
    ASSERT_TRUE(refused.hasFailed());
    // This refusal has its own exception type, so the test rethrows and checks the type instead of
    // comparing an outcome code.
    EXPECT_THROW(std::rethrow_exception(refused.failure()), ScreenMediaReadySuperseded);

    proven = true;
    auto accepted = queue->send("screen.media-ready", Json::object(), [&] { return proven; }, context);
    scheduler->runMicrotasks();
    // A count of one also shows that the refused report made no request.
    ASSERT_EQ(wire.size(), 1U);
    EXPECT_EQ(wire[0]->body, Json::object()); // the context never leaves the client
    ack(0, R"({"viewerSession":{"id":"w1"}})");
    EXPECT_EQ(screenOutcome(accepted), "ok");
}

TEST_F(ScreenSignalSendQueueTest, AFourthMessageWaitsForAWireSlotAndFailsIfItsScopeGoesStaleMeanwhile)
{
    for (const char *watch : {"w1", "w2", "w3"}) {
        // Each offer has its own watch session, so no key holds another back and the number of
        // wire slots is the one limit at work.
        send("screen.signal", signalText("offer", watch, 1, R"({"sdp":"v=0"})"));
    }
    auto fourth = send("screen.signal", signalText("offer", "w4", 1, R"({"sdp":"v=0"})"));
    auto fifth = send("screen.signal", signalText("offer", "w5", 1, R"({"sdp":"v=0"})"));
    EXPECT_EQ(queue->wireRequestsInFlight(), 3);
    ASSERT_EQ(wire.size(), 3U);
    // The fourth offer carries route epoch 1 and has been accepted but not sent; this assignment
    // makes it stale while it waits for a slot.
    observe("screen.route-assigned", R"({"shareId":"s1","watchSessionId":"w4","routeEpoch":2,"keyEpoch":1})");
    ack(0);
    EXPECT_EQ(screenOutcome(fourth), kScreenShareSessionSuperseded);
    ASSERT_EQ(wire.size(), 4U); // the freed slot went to the fifth
    EXPECT_EQ(wire[3]->body["watchSessionId"], "w5");
    ack(3);
    EXPECT_EQ(screenOutcome(fifth), "ok");
}

TEST_F(ScreenSignalSendQueueTest, AResetSupersedesEverythingQueuedAndForgetsEveryEpoch)
{
    observe("screen.route-assigned", R"({"shareId":"s1","watchSessionId":"w1","routeEpoch":3,"keyEpoch":2})");
    auto onWire = send("screen.signal", signalText("offer", "w1", 3, R"({"sdp":"v=0"})", 2));
    auto queued = send("screen.signal", signalText("answer", "w1", 3, R"({"sdp":"v=0"})", 2));
    auto candidatesQueued = send("screen.signal", ice("w1", 2, "k"));
    queue->reset();
    scheduler->runMicrotasks();
    EXPECT_EQ(screenOutcome(onWire), kScreenShareSessionSuperseded);
    EXPECT_EQ(screenOutcome(queued), kScreenShareSessionSuperseded);
    EXPECT_EQ(screenOutcome(candidatesQueued), kScreenShareSessionSuperseded);
    // The weight drops to zero although the offer's wire request has not been answered, so a new
    // generation does not start with its capacity partly used up.
    EXPECT_EQ(queue->pendingWeight(), 0);
    const auto scope = queue->captureRouteScope(2, 3, "s1", "w1");
    EXPECT_FALSE(scope.currentRouteEpoch().has_value());
    EXPECT_FALSE(scope.currentKeyEpoch().has_value());
    // A late acknowledgement of the old generation changes nothing.
    ack(0);
    EXPECT_EQ(screenOutcome(onWire), kScreenShareSessionSuperseded);
    // Epoch 1 would have been stale against the epoch 3 assigned earlier; it goes out because the
    // reset forgot that epoch.
    auto fresh = send("screen.signal", signalText("offer", "w1", 1, R"({"sdp":"v=0"})"));
    ASSERT_EQ(wire.size(), 2U);
    ack(1);
    EXPECT_EQ(screenOutcome(fresh), "ok");
}

TEST_F(ScreenSignalSendQueueTest, EpochTablesKeep64KeysAndRefuseAFullTableOfKeysInUse)
{
    for (int i = 0; i < 65; ++i) {
        observe("screen.route-assigned", R"({"shareId":"s)" + std::to_string(i)
                                             + R"(","watchSessionId":"w","routeEpoch":1,"keyEpoch":1})");
    }
    // Shares s0 to s64 are 65 keys for 64 places, so the last one pushes out s0, the first
    // observed.
    EXPECT_FALSE(queue->captureRouteScope(1, 1, "s0", "w").currentRouteEpoch().has_value());
    EXPECT_EQ(queue->captureRouteScope(1, 1, "s64", "w").currentRouteEpoch(), 1);

    queue->reset();
    for (int i = 0; i < 64; ++i) {
        const std::string share = "t" + std::to_string(i);
        auto future = send("screen.signal", R"({"shareId":")" + share + R"(","watchSessionId":"w","routeEpoch":1,)"
                                                R"("keyEpoch":1,"targetDeviceId":"d","kind":"offer","payload":{"sdp":"v"}})");
        // All 64 offers stay unanswered, three at most on the wire and the rest queued, so each
        // share's key remains in use.
        EXPECT_EQ(screenOutcome(future), "pending");
    }
    // With each key needed by a waiting message there is none to push out. The queue throws rather
    // than forget an epoch that a message still has to be checked against.
    EXPECT_THROW(queue->observeContext("screen.route-assigned",
                                       j(R"({"shareId":"t64","watchSessionId":"w","routeEpoch":1,"keyEpoch":1})")),
                 ScreenSignalingException);
}

} // namespace

/*
 * Drives the realtime service without a network. A fake transport logs the calls the service makes
 * and lets a test send back connection, subscription and event messages, while a token source
 * decides what the token read yields and when. The tests follow channel counting, resubscription,
 * dropping of repeated events, token outcomes, overtaken starts and changes of session. Messages
 * carry a connection id and count only if it is the current one, so most tests take it from the
 * transport's counter after start().
 */
#include "base/async/shared_future.h"
#include "base/async/virtual_scheduler.h"
#include "core/config/app_config_settings.h"
#include "core/network/api_auth_transition.h"
#include "core/network/api_failure.h"
#include "core/network/vantrel_api_client.h"
#include "core/realtime/realtime_service.h"
#include "core/realtime/realtime_session_binding.h"
#include "support/async_wait.h"

#include <gtest/gtest.h>

using vantrel::test::awaitResult;

// Readable failure output.
inline void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace {

using Status = RealtimeConnectionStatus;
using Sub = RealtimeSubscriptionStatus;

// Stands in for the socket. Calls are logged as "verb:argument" in order, so a test can check
// sequence as well as content. Nothing is answered by itself: a connection stays in progress until
// the test sends the matching message.
class FakeTransport final : public RealtimeTransport {
public:
    quint64 connect(const QString &token, const QString &) override
    {
        // The counter doubles as the connection id handed to the service. disconnect() raises it
        // too, so connect, disconnect, connect gives ids 1 and 3, and an id is not used twice.
        ++counter;
        calls << QStringLiteral("connect:") + token;
        return counter;
    }
    void subscribe(const QString &channel) override { calls << QStringLiteral("subscribe:") + channel; }
    void unsubscribe(const QString &channel) override { calls << QStringLiteral("unsubscribe:") + channel; }
    void disconnect() override
    {
        ++counter;
        calls << QStringLiteral("disconnect");
    }
    // Plays the part of the socket reporting something; the service has handled the message by the
    // time this returns, as the checks right after it rely on.
    void send(const RealtimeTransportMessage &message) { publish(message); }
    // Calls since the last take, then forgets them.
    QStringList take() { return std::exchange(calls, {}); }

    quint64 counter = 0;
    QStringList calls;
};

// What the token reader answers; `gate` holds the answer back until the test settles it.
struct TokenSource {
    std::optional<QString> token = QStringLiteral("tok-1");
    std::optional<ApiFailure> failure;
    std::optional<async::SharedPromise<void>> gate;
    // Counts reads when they begin, including one still held at the gate.
    int reads = 0;

    RealtimeService::TokenReader reader()
    {
        // The coroutine is a static function taking the pointer as a parameter because parameters
        // are copied into the coroutine frame, while captures live in the lambda object and could
        // be gone after a suspension. The TokenSource itself must still outlive the read and stay
        // in place.
        return [this]() -> QCoro::Task<std::optional<QString>> { return read(this); };
    }
    static QCoro::Task<std::optional<QString>> read(TokenSource *self)
    {
        ++self->reads;
        // The token and failure are looked at after the gate opens, so a test may change them
        // while the read is waiting.
        if (self->gate) {
            co_await self->gate->future();
        }
        if (self->failure) {
            throw *self->failure;
        }
        co_return std::optional<QString>(self->token); // a copy: co_return of an lvalue moves from it
    }
};

// The smallest message that decodes: name, id and date. Only the id varies, since that is what
// repeats are recognised by.
Json envelope(const std::string &eventId)
{
    return {{"event", "island.updated"}, {"eventId", eventId}, {"occurredAt", "2025-03-01T08:00:00Z"}};
}

class RealtimeServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        transport = std::make_shared<FakeTransport>();
        // The service gets no API client here, so no auth transitions reach it. The reader points
        // into `tokens`, which is declared before the service and so is destroyed after it.
        service = std::make_unique<RealtimeService>(nullptr, config, tokens.reader(), transport);
        // The service is both sender and context object, so these connections end with it when
        // SetUp() runs again and replaces it.
        QObject::connect(service.get(), &RealtimeService::eventReceived, service.get(),
                         [this](const RealtimeEvent &event) { delivered << event.meta.eventId; });
        QObject::connect(service.get(), &RealtimeService::changed, service.get(), [this] { ++notifications; });
    }

    // Starts and lets the transport report the connection.
    void connectNow()
    {
        awaitResult(service->start());
        // start() only gets as far as connecting; this message completes the connection, and it
        // must carry the id that start() obtained.
        transport->send(RealtimeTransportConnected{transport->counter});
        ASSERT_EQ(service->status(), Status::connected);
    }
    void deliver(const std::string &eventId, quint64 id = 0)
    {
        // An id of 0 means the current connection; another value lets a test pose as a different
        // one.
        transport->send(RealtimeTransportEvent{id ? id : transport->counter, RealtimeEvent::fromJson(envelope(eventId))});
    }

    // The fake transport opens no connection, so nothing has to listen on this port.
    AppConfig config = AppConfig::fromSettings(AppConfigSettings::localService(40001));
    TokenSource tokens;
    std::shared_ptr<FakeTransport> transport;
    std::unique_ptr<RealtimeService> service;
    QStringList delivered;
    int notifications = 0;
};

TEST_F(RealtimeServiceTest, ChannelsAreReferenceCounted)
{
    service->subscribe(QStringLiteral("island:a"));
    service->subscribe(QStringLiteral("island:a"));
    service->subscribe(QString()); // ignored
    connectNow();
    // Two references to one channel lead to a single subscribe on the wire, sent once connected,
    // and the empty name leads to none.
    EXPECT_EQ(transport->take(), (QStringList{"connect:tok-1", "subscribe:island:a"}));
    EXPECT_EQ(service->referenceCount(QStringLiteral("island:a")), 2);

    // The count goes from 2 to 1, so the channel is still wanted and nothing is sent.
    service->unsubscribe(QStringLiteral("island:a"));
    EXPECT_TRUE(transport->take().isEmpty());
    EXPECT_EQ(service->status(), Status::connected);

    service->unsubscribe(QStringLiteral("island:a"));
    // The last reference ends the channel, and the last channel ends the connection, in that
    // order.
    EXPECT_EQ(transport->take(), (QStringList{"unsubscribe:island:a", "disconnect"}));
    EXPECT_EQ(service->status(), Status::disconnected);
    EXPECT_TRUE(service->channels().isEmpty());

    service->unsubscribe(QStringLiteral("island:a")); // no count left: nothing
    EXPECT_TRUE(transport->take().isEmpty());
}

TEST_F(RealtimeServiceTest, ChannelsAreSubscribedOnConnectAndAgainAfterReconnect)
{
    service->subscribe(QStringLiteral("user:u1"));
    awaitResult(service->start());
    EXPECT_EQ(service->status(), Status::connecting);
    service->subscribe(QStringLiteral("island:a")); // while connecting: waits for the connection
    transport->take();

    // Kept aside because the reports that follow, including the reconnection, all belong to this
    // one connection.
    const quint64 id = transport->counter;
    transport->send(RealtimeTransportConnected{id});
    EXPECT_EQ(transport->take(), (QStringList{"subscribe:user:u1", "subscribe:island:a"}));
    transport->send(RealtimeTransportSubscribed{id, QStringLiteral("user:u1")});
    EXPECT_EQ(service->channelStatus(QStringLiteral("user:u1")), Sub::subscribed);
    // Sending a subscribe leaves a channel pending; only the confirmation for that very channel
    // makes it subscribed.
    EXPECT_EQ(service->channelStatus(QStringLiteral("island:a")), Sub::pending);

    service->subscribe(QStringLiteral("island:b")); // while connected: at once
    EXPECT_EQ(transport->take(), QStringList{"subscribe:island:b"});

    // The socket reconnects by itself with the same connection id.
    transport->send(RealtimeTransportDisconnected{id});
    EXPECT_EQ(service->status(), Status::disconnected);
    transport->send(RealtimeTransportConnected{id});
    EXPECT_EQ(service->status(), Status::connected);
    EXPECT_EQ(transport->take(), (QStringList{"subscribe:user:u1", "subscribe:island:a", "subscribe:island:b"}));
    // The earlier confirmation belonged to the lost connection, so the channel has to be confirmed
    // anew.
    EXPECT_EQ(service->channelStatus(QStringLiteral("user:u1")), Sub::pending);
}

TEST_F(RealtimeServiceTest, MessagesOfOtherConnectionsAndUnwantedChannelsChangeNothing)
{
    service->subscribe(QStringLiteral("island:a"));
    awaitResult(service->start());
    const quint64 id = transport->counter;
    // An id the service did not get from connect() is ignored, even though a connection is
    // awaited.
    transport->send(RealtimeTransportConnected{id + 1});
    EXPECT_EQ(service->status(), Status::connecting);
    transport->send(RealtimeTransportConnectError{id});
    EXPECT_EQ(service->status(), Status::error);
    // A connect error is not final: a later success under the same id still leads to connected.
    transport->send(RealtimeTransportConnected{id});
    EXPECT_EQ(service->status(), Status::connected);

    const int before = notifications;
    // Three messages that must be ignored: a confirmation for a channel nobody holds, one under a
    // foreign connection id, and an event under that foreign id. The unchanged count shows that
    // listeners were not even notified.
    transport->send(RealtimeTransportSubscribed{id, QStringLiteral("island:gone")});
    transport->send(RealtimeTransportSubscribed{id + 1, QStringLiteral("island:a")});
    deliver("ev-other", id + 1);
    EXPECT_EQ(notifications, before);
    EXPECT_EQ(service->channelStatus(QStringLiteral("island:a")), Sub::pending);
    EXPECT_TRUE(delivered.isEmpty());

    // The message names no channel, so the held channel is marked as failed while the connection
    // itself stays up.
    transport->send(RealtimeTransportServerError{id});
    EXPECT_EQ(service->channelStatus(QStringLiteral("island:a")), Sub::error);
    EXPECT_EQ(service->status(), Status::connected);
}

TEST_F(RealtimeServiceTest, DuplicateEventIdsAreDroppedWithinTheWindow)
{
    service->subscribe(QStringLiteral("island:a"));
    connectNow();
    deliver("ev-0");
    deliver("ev-0");
    EXPECT_EQ(delivered, QStringList{"ev-0"});

    // Seen ids survive a reconnection and a stop.
    service->stop();
    service->subscribe(QStringLiteral("island:a"));
    connectNow();
    deliver("ev-0");
    EXPECT_EQ(delivered.size(), 1);

    // Adds the 511 ids ev-1 to ev-511, which together with ev-0 fill the window of 512 exactly.
    for (int i = 1; i < RealtimeService::kSeenEventCapacity; ++i) {
        deliver("ev-" + std::to_string(i));
    }
    deliver("ev-0"); // still one of the last 512
    EXPECT_EQ(delivered.size(), 512);
    // The refused repeat of ev-0 did not renew its place: it is still the oldest id, so it is the
    // one to go when ev-512 arrives. The next ev-0 then counts as new, giving 512 + 2 = 514
    // deliveries.
    deliver("ev-512"); // pushes ev-0 out
    deliver("ev-0");
    EXPECT_EQ(delivered.size(), 514);
    EXPECT_EQ(delivered.last(), "ev-0");
}

TEST_F(RealtimeServiceTest, TokenOutcomes)
{
    // One token result and what should follow from it. Without a token the channels are dropped as
    // well; after a failure they are kept.
    struct Case {
        const char *name;
        std::optional<QString> token;
        std::optional<QString> failureCode;
        Status status;
        bool channelsKept;
    };
    const std::vector<Case> cases = {
        {"no token", std::nullopt, std::nullopt, Status::unauthenticated, false},
        {"empty token", QString(), std::nullopt, Status::unauthenticated, false},
        {"context changed", std::nullopt, QStringLiteral("AUTH_CONTEXT_CHANGED"), Status::disconnected, true},
        {"other failure", std::nullopt, QStringLiteral("NETWORK_UNAVAILABLE"), Status::error, true},
    };
    for (const Case &testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // Replaces the transport and the service for each case, so no status or channels carry
        // over. `tokens` is not rebuilt, which is why the failure is cleared at the end of the
        // loop.
        SetUp();
        tokens.token = testCase.token;
        if (testCase.failureCode) {
            // The kind is the same in both failing cases, so the differing status can only come
            // from the code.
            tokens.failure = ApiFailure(ApiFailureKind::unknown, *testCase.failureCode, QStringLiteral("x"));
        }
        service->subscribe(QStringLiteral("island:a"));
        awaitResult(service->start());
        EXPECT_EQ(service->status(), testCase.status);
        EXPECT_EQ(service->channels().isEmpty(), !testCase.channelsKept);
        EXPECT_FALSE(transport->take().contains(QStringLiteral("connect:")));
        tokens.failure.reset();
    }
}

TEST_F(RealtimeServiceTest, AStartOvertakenByStopOrSuspensionDoesNothing)
{
    // With the gate closed, start() stops in the middle of reading the token, which leaves room to
    // overtake it.
    tokens.gate.emplace();
    service->subscribe(QStringLiteral("island:a"));
    auto pending = service->start();
    EXPECT_EQ(service->status(), Status::connecting);
    service->stop();
    // The token arrives after the stop. The resumed start has to notice that it is out of date, or
    // it would connect a service that was told to stop.
    tokens.gate->resolve();
    awaitResult(std::move(pending));
    EXPECT_EQ(service->status(), Status::disconnected);
    EXPECT_FALSE(transport->take().join(',').contains(QStringLiteral("connect:")));

    // A second start while one is in flight does not read the token again.
    tokens.gate.emplace();
    service->subscribe(QStringLiteral("island:a"));
    auto first = service->start();
    // Returns although the gate is still closed; if it waited for its own token, this line would
    // not finish.
    awaitResult(service->start());
    // One read belongs to the stopped start above and one to `first`; the overlapping call added
    // none.
    EXPECT_EQ(tokens.reads, 2);
    tokens.gate->resolve();
    awaitResult(std::move(first));
    EXPECT_TRUE(transport->take().contains(QStringLiteral("connect:tok-1")));
}

TEST_F(RealtimeServiceTest, SessionBindingSuspendsResumesAndClearsOnANewUser)
{
    // The binding starts out knowing u1, so a later u1 counts as the same user and u2 as a new
    // one.
    RealtimeSessionBinding binding(*service, QStringLiteral("u1"));
    service->subscribe(QStringLiteral("user:u1"));
    connectNow();
    transport->send(RealtimeTransportSubscribed{transport->counter, QStringLiteral("user:u1")});
    transport->take();

    binding.handle(std::nullopt, false); // resolving again: suspended
    EXPECT_EQ(service->status(), Status::disconnected);
    EXPECT_EQ(service->channels(), QStringList{"user:u1"});
    // Suspension keeps the channel but drops its confirmation, which belonged to the closed
    // connection.
    EXPECT_EQ(service->channelStatus(QStringLiteral("user:u1")), Sub::pending);
    EXPECT_EQ(transport->take(), QStringList{"disconnect"});
    // The old socket's late messages fall silent.
    transport->send(RealtimeTransportConnected{transport->counter});
    EXPECT_EQ(service->status(), Status::disconnected);

    // The binding restarts the service by itself; the test makes no call to start().
    binding.handle(QStringLiteral("u1"), false); // the same user is back
    EXPECT_EQ(service->status(), Status::connecting);
    transport->send(RealtimeTransportConnected{transport->counter});
    EXPECT_EQ(transport->take(), (QStringList{"connect:tok-1", "subscribe:user:u1"}));

    binding.handle(QStringLiteral("u2"), false); // another user: the channels of u1 are gone
    EXPECT_TRUE(service->channels().isEmpty());
    EXPECT_EQ(service->status(), Status::disconnected);
    EXPECT_EQ(binding.userId(), "u2");

    // Gives the sign-out something to clear. A missing user with `true` empties the channels,
    // whereas with `false` above they were kept.
    service->subscribe(QStringLiteral("user:u2"));
    binding.handle(std::nullopt, true); // signed out
    EXPECT_TRUE(service->channels().isEmpty());
    EXPECT_FALSE(binding.userId().has_value());
}

TEST_F(RealtimeServiceTest, DisposeEndsEverything)
{
    service->subscribe(QStringLiteral("island:a"));
    connectNow();
    transport->take();
    const int before = notifications;
    service->dispose();
    EXPECT_EQ(transport->take(), QStringList{"disconnect"});
    // After dispose() each entry point is tried once: an incoming event, a new channel and a
    // start. None may deliver, notify or touch the transport, and start() must still complete.
    deliver("ev-late");
    service->subscribe(QStringLiteral("island:b"));
    awaitResult(service->start());
    EXPECT_TRUE(delivered.isEmpty());
    EXPECT_EQ(notifications, before);
    EXPECT_TRUE(transport->take().isEmpty());
}

TEST(RealtimeServiceAuthTransitionTest, ATransitionSuspendsAndARestoredContextReconnects)
{
    auto scheduler = std::make_shared<async::VirtualScheduler>();
    const AppConfig config = AppConfig::fromSettings(AppConfigSettings::localService(40001));
    // Unlike the fixture, this test passes the service a real API client, whose auth transitions
    // it follows. The shared virtual scheduler lets the test decide when queued work runs.
    auto client = std::make_shared<VantrelApiClient>(config, scheduler);
    auto transport = std::make_shared<FakeTransport>();
    TokenSource tokens;
    RealtimeService service(client, config, tokens.reader(), transport);

    service.subscribe(QStringLiteral("island:a"));
    awaitResult(service.start());
    transport->send(RealtimeTransportConnected{transport->counter});
    ASSERT_EQ(service.status(), Status::connected);
    transport->take();

    auto transition = client->beginAuthTransition();
    // The suspension takes effect within the call: no queued work has been run before this check.
    EXPECT_EQ(service.status(), Status::disconnected);
    EXPECT_EQ(service.channels(), QStringList{"island:a"});
    EXPECT_EQ(transport->take(), QStringList{"disconnect"});

    transition->restorePreviousContext();
    // The reconnection is checked only after queued work has run. It needs no new start(), and the
    // kept channel is subscribed again on connecting.
    scheduler->runMicrotasks();
    EXPECT_EQ(service.status(), Status::connecting);
    transport->send(RealtimeTransportConnected{transport->counter});
    EXPECT_EQ(transport->take(), (QStringList{"connect:tok-1", "subscribe:island:a"}));

    // Ended without a session: the service waits for the session binding.
    auto signOut = client->beginAuthTransition();
    signOut->finishWithoutSession();
    scheduler->runMicrotasks();
    EXPECT_EQ(service.status(), Status::disconnected);
}

} // namespace

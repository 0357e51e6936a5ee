/*
 * Tests a runtime that passes token reads to the reader of its current binding and shows the
 * identity which that binding publishes. A new bind, a revoke or a dispose ends the old binding's
 * say: its open reads answer nullopt and its later publishes have no effect. The fixture counts
 * the changed signal, and tests reset the count just before the step they measure. The last test
 * covers the handoff, which counts certain routes and reads revisions through an installed
 * function.
 */
#include "base/async/shared_future.h"
#include "core/session/callback_session_credential_reader.h"
#include "core/session/initial_island_entry_handoff.h"
#include "core/session/session_runtime.h"
#include "support/async_wait.h"

#include <gtest/gtest.h>

using vantrel::test::awaitResult;

namespace {

// Holds a read open until the test resolves the promise. The reader it hands out keeps a pointer
// to this object, so the object has to outlive every call of that reader.
struct PendingReader {
    int calls = 0;
    async::SharedPromise<std::optional<QString>> promise;

    std::shared_ptr<CallbackSessionCredentialReader> reader()
    {
        return std::make_shared<CallbackSessionCredentialReader>([this]() -> QCoro::Task<std::optional<QString>> {
            ++calls;
            // The future is a local of the coroutine, so nothing after the suspension goes through
            // the captured pointer.
            const auto future = promise.future();
            co_return co_await future;
        });
    }
};

struct RuntimeTest : ::testing::Test {
    SessionRuntime runtime;
    int notifications = 0;
    void SetUp() override
    {
        QObject::connect(&runtime, &SessionRuntime::changed, [this] { ++notifications; });
    }
};

TEST_F(RuntimeTest, AnUnboundRuntimeAnswersNothingWithoutCallingAnything)
{
    EXPECT_EQ(awaitResult(runtime.readAccessToken()), std::nullopt);
    EXPECT_EQ(runtime.identity(), SessionIdentity::suspended());
}

TEST_F(RuntimeTest, ReadsOfTheBoundReaderAndEqualIdentitiesNotifyNobody)
{
    PendingReader source;
    auto binding = runtime.bind(source.reader());
    // Binding alone leaves the identity suspended, so there is no change to announce.
    EXPECT_EQ(notifications, 0);
    auto read = runtime.readAccessToken();
    source.promise.resolve(QStringLiteral("t1"));
    EXPECT_EQ(awaitResult(std::move(read)), QStringLiteral("t1"));

    binding->publish(SessionIdentity::active(QStringLiteral("u1")));
    binding->publish(SessionIdentity::active(QStringLiteral("u1")));
    EXPECT_EQ(notifications, 1);
    EXPECT_EQ(runtime.identity().userId, QStringLiteral("u1"));
}

TEST_F(RuntimeTest, AReadOvertakenByARebindOrRevokeAnswersNothing)
{
    for (const bool rebind : {true, false}) {
        SCOPED_TRACE(rebind ? "rebind" : "revoke");
        PendingReader source;
        auto binding = runtime.bind(source.reader());
        auto read = runtime.readAccessToken();
        PendingReader other;
        // Declared outside the branch so that the new binding is still alive when the old read
        // completes.
        std::shared_ptr<SessionRuntimeBinding> next;
        if (rebind) {
            next = runtime.bind(other.reader());
        } else {
            (void)binding->revokeForOwnerDisposal();
        }
        // The token arrives only after the binding was replaced or revoked, so the runtime has to
        // check the binding again when the read completes, not just when it starts.
        source.promise.resolve(QStringLiteral("stale"));
        EXPECT_EQ(awaitResult(std::move(read)), std::nullopt);
    }
}

TEST_F(RuntimeTest, DeferredNotificationOfARevokeIsDroppedOnceANewOwnerBinds)
{
    PendingReader source;
    auto binding = runtime.bind(source.reader());
    binding->publish(SessionIdentity::active(QStringLiteral("u1")));
    notifications = 0;

    // The revoke suspends the identity at once but returns the notification for the owner to run
    // later. A second revoke returns an empty function.
    auto notify = binding->revokeForOwnerDisposal();
    ASSERT_TRUE(notify);
    EXPECT_EQ(runtime.identity(), SessionIdentity::suspended());
    EXPECT_EQ(notifications, 0);
    EXPECT_FALSE(binding->revokeForOwnerDisposal());
    binding->dispose();

    PendingReader next;
    auto newBinding = runtime.bind(next.reader());
    notify();
    EXPECT_EQ(notifications, 0);
    // Without a new owner the deferred callback tells the listeners.
    newBinding->publish(SessionIdentity::signedOut());
    auto notifyAgain = newBinding->revokeForOwnerDisposal();
    notifications = 0;
    notifyAgain();
    EXPECT_EQ(notifications, 1);
}

TEST_F(RuntimeTest, DisposingABindingNotifiesAtOnceAndOnlyOnce)
{
    PendingReader source;
    auto binding = runtime.bind(source.reader());
    binding->publish(SessionIdentity::signedOut());
    // The publish above has already notified once, so the count starts again for the dispose.
    notifications = 0;
    binding->dispose();
    binding->dispose();
    EXPECT_EQ(notifications, 1);
    EXPECT_EQ(runtime.identity(), SessionIdentity::suspended());
    binding->publish(SessionIdentity::active(QStringLiteral("u2"))); // revoked: inert
    EXPECT_EQ(runtime.identity(), SessionIdentity::suspended());
}

TEST(InitialIslandEntryHandoffTest, SignInRoutesKeepTheHandoffOthersGiveItUp)
{
    InitialIslandEntryHandoff handoff;
    // Neither the sign-in route nor the root raises the counter; the island route does.
    handoff.retainRoute(QUrl(QStringLiteral("/login/account")));
    handoff.retainRoute(QUrl(QStringLiteral("/")));
    EXPECT_EQ(handoff.routeCounter(), 0u);
    handoff.retainRoute(QUrl(QStringLiteral("/islands/isl_1")));
    EXPECT_EQ(handoff.routeCounter(), 1u);

    const quint64 first = handoff.installRevisionReader([](const QString &) -> std::optional<qint64> { return 7; });
    EXPECT_EQ(handoff.read(QStringLiteral("isl_1")), 7);
    // Installing replaces the earlier reader. This one throws, and read() answers nullopt instead
    // of passing the exception on.
    const quint64 second = handoff.installRevisionReader([](const QString &) -> std::optional<qint64> { throw std::runtime_error("x"); });
    // Removal goes by the number that install returned, so a late removal by an earlier owner
    // leaves the present reader in place.
    handoff.removeRevisionReader(first); // not the installed one any more
    EXPECT_EQ(handoff.read(QStringLiteral("isl_1")), std::nullopt);
    handoff.removeRevisionReader(second);
    EXPECT_EQ(handoff.read(QStringLiteral("isl_1")), std::nullopt);
}

} // namespace

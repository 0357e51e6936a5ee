/*
 * Checks a store that keeps one in-app path with an expiry, written as JSON into a persistence
 * slot. The fixture holds that slot beside the store, so tests can compare the raw text, plant
 * damaged text, and see whether a peek cleared it. A virtual clock with a fixed start makes each
 * expiry exact. The cases without the fixture cover the target filter on its own and the wiring
 * through provider containers.
 */
#include "base/async/virtual_scheduler.h"
#include "features/session/data/services/in_memory_pending_auth_destination_persistence.h"
#include "features/session/data/services/pending_auth_destination_startup_capture.h"
#include "features/session/session_composition.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace std::chrono_literals;

namespace {

class PendingAuthDestinationStoreTest : public ::testing::Test {
protected:
    // The fixed start turns the default lifetime into a literal that can be compared: 08:00 plus
    // 30 minutes is stored as 08:30:00.000Z. It is declared ahead of store, which is constructed
    // with it.
    async::VirtualScheduler scheduler{QDateTime(QDate(2027, 1, 15), QTime(8, 0), Qt::UTC)};
    std::shared_ptr<InMemoryPendingAuthDestinationPersistence> slot =
        std::make_shared<InMemoryPendingAuthDestinationPersistence>();
    PendingAuthDestinationStore store{slot, PendingAuthDestinationStore::defaultTimeToLive, scheduler};
};

// Only read throws, so an exception seen by a test can only have come from the store reading its
// slot.
class FailingPersistence final : public PendingAuthDestinationPersistence {
public:
    std::optional<QString> read() override { throw std::runtime_error("read failed"); }
    void write(const QString &) override {}
    void clear() override {}
};

} // namespace

TEST(PendingAuthDestinationTargets, OnlyTheListedInAppPathsAreAccepted)
{
    // The longest identifier accepted: the same text with one more letter, 129 in all, is refused
    // below.
    const QString id128(128, 'a');
    // Each row pairs an input with the path it is reduced to, or with none when refused. An empty
    // query or fragment is dropped, so "/ops?" becomes "/ops". In "/ops#?" the fragment is "?",
    // which is not empty, so the whole target is refused.
    const std::pair<QString, std::optional<QString>> cases[] = {
        {"/onboarding/default-island", "/onboarding/default-island"},
        {"/account/profile", "/account/profile"},
        {"/island-map", "/island-map"},
        {"/diagnostics", "/diagnostics"},
        {"/ops", "/ops"},
        {"/join/Ab_1-z", "/join/Ab_1-z"},
        {"/join/Ab_1-z/preview", "/join/Ab_1-z/preview"},
        {"/islands/" + id128, "/islands/" + id128},
        {"/ops?", "/ops"},
        {"/ops#", "/ops"},
        {"/islands/abc?#", "/islands/abc"},
        {"/islands/" + id128 + "a", std::nullopt},
        {"/islands/a.b", std::nullopt},
        {"/islands/", std::nullopt},
        {"/islands/abc/extra", std::nullopt},
        {"/islands/%41bc", std::nullopt},
        {QStringLiteral("/islands/岛"), std::nullopt},
        {"/join/abc/preview/", std::nullopt},
        {"/join/abc/members", std::nullopt},
        {"/account/profile/", std::nullopt},
        {"/account/profile?tab=avatar", std::nullopt},
        {"/ops#section", std::nullopt},
        {"/ops#?", std::nullopt},
        {"/", std::nullopt},
        {"", std::nullopt},
        {"ops", std::nullopt},
        {"/OPS", std::nullopt},
        {" /ops", std::nullopt},
        {"/ops\n", std::nullopt},
        {"/update-required", std::nullopt},
        {"https://vantrel.example/islands/abc", std::nullopt},
        {"//evil.example/islands/abc", std::nullopt},
        {"javascript:alert(1)", std::nullopt},
        {"vantrel:/islands/abc", std::nullopt},
    };
    for (const auto &[target, accepted] : cases) {
        EXPECT_EQ(PendingAuthDestinationStore::sanitizeTarget(target), accepted) << target.toStdString();
    }
}

TEST_F(PendingAuthDestinationStoreTest, SaveWritesThePathWithItsExpiryAndRefusalsKeepTheEarlierOne)
{
    EXPECT_TRUE(store.save("/islands/abc?"));
    EXPECT_EQ(slot->read(), QStringLiteral(R"({"target":"/islands/abc","expiresAt":"2027-01-15T08:30:00.000Z"})"));

    // Tried one after another against the stored "/islands/abc"; the single peek after the loop
    // then shows that no refusal overwrote or cleared it.
    const QString refusals[] = {"https://vantrel.example/ops", "/ops?x=1", "/ops#top", "/", "/settings",
                                "/islands/a.b", "/islands/" + QString(129, 'a')};
    for (const QString &refused : refusals) {
        EXPECT_FALSE(store.save(refused)) << refused.toStdString();
    }
    EXPECT_EQ(store.peek(), QStringLiteral("/islands/abc"));

    EXPECT_TRUE(store.save("/island-map"));
    EXPECT_EQ(store.peek(), QStringLiteral("/island-map")) << "a save replaces the earlier destination";
}

TEST_F(PendingAuthDestinationStoreTest, ADestinationIsAnsweredForThirtyMinutesInVirtualTime)
{
    ASSERT_TRUE(store.save("/islands/abc"));
    // The lifetime ends exactly at its expiry: at 08:29:59.999 the path is still answered, and one
    // millisecond later, at 08:30:00.000, it is gone.
    scheduler.advance(1800s - 1ms);
    EXPECT_EQ(store.peek(), QStringLiteral("/islands/abc"));
    EXPECT_EQ(store.peek(), QStringLiteral("/islands/abc")) << "peeking does not consume";
    scheduler.advance(1ms);
    EXPECT_EQ(store.peek(), std::nullopt);
    EXPECT_EQ(slot->read(), std::nullopt) << "an expired destination is cleared";
}

TEST_F(PendingAuthDestinationStoreTest, SlotsThatCannotBeReadAreClearedAtTheNextPeek)
{
    // The rows go from text of the wrong shape, through missing or mistyped fields and an
    // impossible date, to well-formed entries whose target the filter refuses. The last two expire
    // at 09:00, an hour after the clock's 08:00, so it is the target and not the time that rules
    // them out.
    const QString cases[] = {
        "not json",
        "[\"/ops\"]",
        R"("/ops")",
        R"({"target":"/ops"})",
        R"({"target":7,"expiresAt":"2027-01-15T09:00:00.000Z"})",
        R"({"target":"/ops","expiresAt":1800000000000})",
        R"({"target":"/ops","expiresAt":"tomorrow"})",
        R"({"target":"/ops","expiresAt":"2027-02-30T09:00:00.000Z"})",
        R"({"target":"/settings","expiresAt":"2027-01-15T09:00:00.000Z"})",
        R"({"target":"https://evil.example/ops","expiresAt":"2027-01-15T09:00:00.000Z"})",
    };
    for (const auto &stored : cases) {
        slot->write(stored);
        EXPECT_EQ(store.peek(), std::nullopt) << stored.toStdString();
        EXPECT_EQ(slot->read(), std::nullopt) << stored.toStdString();
    }

    slot->write("");
    EXPECT_EQ(store.peek(), std::nullopt);

    // 17:00 at +08:00 is 09:00 UTC, still an hour ahead of the clock.
    slot->write(R"({"target":"/ops","expiresAt":"2027-01-15T17:00:00+08:00"})");
    EXPECT_EQ(store.peek(), QStringLiteral("/ops")) << "an expiry in another zone is compared as UTC";
}

TEST_F(PendingAuthDestinationStoreTest, FailuresOfThePersistenceArePassedOn)
{
    PendingAuthDestinationStore failing{std::make_shared<FailingPersistence>(),
                                        PendingAuthDestinationStore::defaultTimeToLive, scheduler};
    EXPECT_THROW((void)failing.peek(), std::runtime_error);
}

TEST_F(PendingAuthDestinationStoreTest, ArrivalAtThePendingPageConsumesIt)
{
    ASSERT_TRUE(store.save("/islands/one"));
    EXPECT_FALSE(store.clearIfMatches("/islands/two"));
    EXPECT_FALSE(store.arrivedAt("/islands/two"));
    EXPECT_FALSE(store.clearIfMatches("https://vantrel.example/islands/one"));
    EXPECT_EQ(store.peek(), QStringLiteral("/islands/one")) << "another island leaves it in place";
    EXPECT_TRUE(store.clearIfMatches("/islands/one"));
    EXPECT_EQ(store.peek(), std::nullopt);
    EXPECT_FALSE(store.clearIfMatches("/islands/one"));

    ASSERT_TRUE(store.save("/account/profile"));
    // clearIfMatches takes its argument as given, so the query prevents a match; arrivedAt then
    // succeeds with the same text because it looks at the path.
    EXPECT_FALSE(store.clearIfMatches("/account/profile?tab=avatar"));
    EXPECT_TRUE(store.arrivedAt("/account/profile?tab=avatar")) << "the arrival works on the path";
    EXPECT_EQ(slot->read(), std::nullopt);

    ASSERT_TRUE(store.save("/ops"));
    scheduler.advance(1800s);
    EXPECT_FALSE(store.arrivedAt("/ops")) << "an expired destination is no longer pending";
}

TEST(PendingAuthDestinationComposition, TheProviderCreatesOneInMemoryStoreForTheRun)
{
    async::VirtualScheduler scheduler;
    providers::ProviderContainer container(scheduler);
    const auto store = container.read(pendingAuthDestinationStoreProvider.handle());
    ASSERT_TRUE(store);
    EXPECT_EQ(store->peek(), std::nullopt) << "nothing is captured from the launch";
    EXPECT_TRUE(store->save("/diagnostics"));
    // Gives any work the container scheduled a chance to run, so the second read shows that the
    // store and its saved path outlast it.
    scheduler.runAll();
    EXPECT_EQ(container.read(pendingAuthDestinationStoreProvider.handle()), store);
    EXPECT_EQ(store->peek(), QStringLiteral("/diagnostics"));

    InMemoryPendingAuthDestinationPersistence persistence;
    // The deleter does nothing because persistence lives on the stack; it is declared before other
    // and so is destroyed after it.
    PendingAuthDestinationStore other{std::shared_ptr<PendingAuthDestinationPersistence>(
                                          &persistence, [](PendingAuthDestinationPersistence *) {}),
                                      PendingAuthDestinationStore::defaultTimeToLive, scheduler};
    const auto capture = container.read(pendingAuthDestinationStartupCaptureProvider.handle());
    EXPECT_FALSE(capture->applyTo(other));
    providers::ProviderContainer second(scheduler);
    EXPECT_NE(second.read(pendingAuthDestinationStartupCaptureProvider.handle()), capture)
        << "each container holds its own capture";
}

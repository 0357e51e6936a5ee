/*
 * Drives the management, accept and connection status controllers against a repository fake whose
 * calls stay pending until the test settles them. A test starts an operation, checks the state
 * while the call is held, then answers or fails the call and checks the state again. Settling
 * resumes the waiting coroutine inline, so the new state can be read on the very next line without
 * an event loop. Answering when no call is held throws, so an answer also proves that the
 * controller made the request.
 */
#include "base/async/virtual_scheduler.h"
#include "features/island_sharing/controllers/share_connection_status_controller.h"
#include "features/island_sharing/controllers/share_link_accept_controller.h"
#include "features/island_sharing/controllers/share_link_management_controller.h"
#include "features/island_sharing/domain/island_sharing_repository.h"
#include "features/islands/held_calls.h"

#include <gtest/gtest.h>

namespace {

IslandShareLink link(const char *code, bool connect = false)
{
    // The visitor mode comes first and connect is appended after it, so two links built from the
    // same arguments hold the same values and can be compared whole.
    IslandShareLink l{QStringLiteral("isl_1"), QString::fromLatin1(code), {IslandShareMode::visitor}};
    if (connect)
        l.allowedModes.append(IslandShareMode::connect);
    return l;
}

class FakeSharingRepository final : public IslandSharingRepository {
public:
    HeldCalls<std::optional<IslandShareLink>> reads;
    HeldCalls<IslandShareLink, bool> ensures; // allowConnection
    HeldCalls<IslandShareLink, bool> rotations;
    HeldCalls<bool> disables;
    HeldCalls<IslandShareLinkPreview> previews;
    HeldCalls<IslandShareAcceptResult> accepts;
    HeldCalls<bool, QString> statuses; // source island

    QCoro::Task<std::optional<IslandShareLink>> fetchCurrentShareLink(QString) override { return reads.call(); }
    QCoro::Task<IslandShareLink> ensureCurrentShareLink(bool allow, QString) override { return ensures.call(allow); }
    QCoro::Task<IslandShareLink> rotateCurrentShareLink(bool allow, QString) override { return rotations.call(allow); }
    // A held call needs a value type to resolve with, so a bool stands in for void. Its value is
    // discarded: answer(true) just means the request finished, while a failure still leaves
    // through the co_await.
    QCoro::Task<void> disableCurrentShareLink(QString) override
    {
        (void)co_await disables.call();
    }
    QCoro::Task<IslandShareLinkPreview> fetchShareLinkPreview(QString) override { return previews.call(); }
    QCoro::Task<IslandShareAcceptResult> acceptShareLink(QString, IslandShareMode, std::optional<QString>) override
    {
        return accepts.call();
    }
    QCoro::Task<bool> fetchShareConnectionStatus(QString, QString source) override { return statuses.call(source); }
};

class ShareLinkControllersTest : public ::testing::Test {
protected:
    // The body runs before the members are destroyed, so coroutines still waiting on a held call
    // finish while the controller and repository exist. StaleReadsAfterThirtySeconds, for example,
    // ends with its second read unanswered.
    ~ShareLinkControllersTest() override
    {
        vantrel::test::abandonHeld(repository->reads, repository->ensures, repository->rotations, repository->disables,
                         repository->previews, repository->accepts, repository->statuses);
    }
    std::shared_ptr<async::VirtualScheduler> scheduler = std::make_shared<async::VirtualScheduler>();
    std::shared_ptr<FakeSharingRepository> repository = std::make_shared<FakeSharingRepository>();
    // Built from the two members above, so it must stay declared after them.
    ShareLinkManagementController management{repository, QStringLiteral("isl_1"), scheduler};
};

TEST_F(ShareLinkControllersTest, NoLinkThenEnsureShowsTheNewOne)
{
    auto read = management.refresh();
    EXPECT_EQ(management.state().status, ShareLinkManagementStatus::loading);
    // A successful read that finds no link: the state becomes ready with an empty link, which is
    // different from an error.
    repository->reads.answer(std::nullopt);
    EXPECT_EQ(management.state().status, ShareLinkManagementStatus::ready);
    EXPECT_FALSE(management.state().link);
    auto ensure = started(management.ensure(false));
    EXPECT_TRUE(management.state().isMutating);
    // Arguments have to be read before the call is answered, because answering removes it from the
    // pending queue that lastArgs() looks at.
    EXPECT_FALSE(repository->ensures.lastArgs());
    repository->ensures.answer(link("VANT-AAAAAAAA"));
    EXPECT_EQ(management.state().link, link("VANT-AAAAAAAA"));
    EXPECT_FALSE(management.state().isMutating);
}

TEST_F(ShareLinkControllersTest, AReadOlderThanAChangeIsDropped)
{
    auto first = management.refresh();
    repository->reads.answer(link("VANT-OLD00000"));
    auto stale = management.refresh(); // in flight while the owner rotates
    // Reads and rotations wait in separate queues, which lets the rotation below be settled before
    // the read that started earlier.
    auto rotate = started(management.rotate());
    repository->rotations.answer(link("VANT-NEW00000"));
    repository->reads.answer(link("VANT-OLD00000")); // the read answers after the rotation
    // The late read carried the old code, so seeing the new one shows its answer was ignored.
    // Being overtaken is not reported as a failure either.
    EXPECT_EQ(management.state().link->code, "VANT-NEW00000");
    EXPECT_EQ(management.state().failure, std::nullopt);
}

TEST_F(ShareLinkControllersTest, FailedRotationKeepsTheLinkAndRotationKeepsTheSetting)
{
    auto first = management.refresh();
    repository->reads.answer(link("VANT-AAAAAAAA", true));
    auto rotate = started(management.rotate());
    // rotate() takes no argument. The true seen here comes from the loaded link, whose modes
    // include connect, so rotating does not switch connections off.
    EXPECT_TRUE(repository->rotations.lastArgs());
    repository->rotations.fail(apiFailure(ApiFailureKind::server, "SERVER_ERROR"));
    // A failed change leaves the link as it was, records the failure beside it and releases
    // isMutating so that another change can start.
    EXPECT_EQ(management.state().link, link("VANT-AAAAAAAA", true));
    EXPECT_EQ(management.state().failure->code(), "SERVER_ERROR");
    EXPECT_FALSE(management.state().isMutating);

    auto disable = started(management.disable());
    repository->disables.answer(true);
    // No read is answered after the disable, so the link is cleared by the disable itself, and
    // having no link is again the ready state.
    EXPECT_FALSE(management.state().link);
    EXPECT_EQ(management.state().status, ShareLinkManagementStatus::ready);
}

TEST_F(ShareLinkControllersTest, StaleReadsAfterThirtySeconds)
{
    auto first = management.refresh();
    EXPECT_TRUE(management.refreshIfStale().sameAs(first)); // joins the read in flight
    repository->reads.answer(link("VANT-AAAAAAAA"));
    // Virtual time moves only through advance(). The read was answered at time zero, so it is 29 s
    // old here and still counts as fresh.
    scheduler->advance(async::Millis(29'000));
    (void)management.refreshIfStale();
    EXPECT_EQ(repository->reads.count(), 1);
    // 29 s + 2 s = 31 s, past the thirty second limit, so the next call starts a second read.
    scheduler->advance(async::Millis(2'000));
    (void)management.refreshIfStale();
    EXPECT_EQ(repository->reads.count(), 2);
}

TEST_F(ShareLinkControllersTest, AFirstReadFailureIsAnErrorLaterOnesKeepTheLink)
{
    auto first = management.refresh();
    repository->reads.fail(apiFailure(ApiFailureKind::offline, "NETWORK_OFFLINE"));
    // With no earlier result to show, a failed read decides the status.
    EXPECT_EQ(management.state().status, ShareLinkManagementStatus::error);
    auto second = management.refresh();
    repository->reads.answer(link("VANT-AAAAAAAA"));
    auto third = management.refresh();
    repository->reads.fail(apiFailure(ApiFailureKind::offline, "NETWORK_OFFLINE"));
    // Now a link is loaded, so the same failure leaves the status ready and is reported next to
    // the link.
    EXPECT_EQ(management.state().status, ShareLinkManagementStatus::ready);
    EXPECT_TRUE(management.state().link);
    EXPECT_TRUE(management.state().failure);
}

TEST_F(ShareLinkControllersTest, AcceptNeedsAPreviewAndFailuresDropIt)
{
    ShareLinkAcceptController accept(QStringLiteral("VANT-AAAAAAAA"), repository);
    // Without a preview the accept finishes at once with no result and sends nothing to the
    // repository.
    EXPECT_EQ(started(accept.acceptVisitor()).result(), std::nullopt);
    EXPECT_EQ(repository->accepts.count(), 0);
    auto load = started(accept.load());
    repository->previews.answer({{IslandShareMode::visitor}, {}});
    EXPECT_EQ(accept.state().status, ShareLinkAcceptStatus::ready);
    auto visit = started(accept.acceptVisitor());
    EXPECT_EQ(accept.state().status, ShareLinkAcceptStatus::accepting);
    repository->accepts.fail(apiFailure(ApiFailureKind::validation, "ISLAND_SHARE_LINK_MODE_NOT_ALLOWED"));
    // The failure is not thrown to the caller: the operation ends with an empty result, and the
    // reason is found in the state, here the validation status for a validation failure.
    EXPECT_EQ(visit.result(), std::nullopt);
    EXPECT_EQ(accept.state().status, ShareLinkAcceptStatus::validation);
    EXPECT_FALSE(accept.state().preview);
    // The failed accept dropped the preview, so a new load has to fetch one again before another
    // accept can go ahead.
    auto reload = started(accept.load());
    repository->previews.answer({{IslandShareMode::visitor}, {}});
    EXPECT_TRUE(accept.state().preview);
}

TEST_F(ShareLinkControllersTest, ConnectionStatusCachesByTrimmedIdAndKeepsTheLatest)
{
    ShareConnectionStatusController status(repository, QStringLiteral("VANT-AAAAAAAA"));
    auto a = started(status.load(QStringLiteral("isl_a")));
    auto b = started(status.load(QStringLiteral("isl_b")));
    // Index 0 is the oldest held call. Once it is taken, B's call moves to index 0, which is why
    // the next answer needs no index.
    repository->statuses.answer(true, 0);  // A's answer, dropped
    EXPECT_EQ(status.state().sourceIslandId, QStringLiteral("isl_b"));
    EXPECT_EQ(status.state().status, ShareConnectionStatus::loading);
    repository->statuses.answer(false);
    EXPECT_EQ(status.state().connected, false);

    // The id is trimmed before the lookup, so this finds the result stored for isl_b: the call
    // count stays at 2 and the state is ready with nothing left to answer.
    auto cached = started(status.load(QStringLiteral("  isl_b ")));
    EXPECT_EQ(repository->statuses.count(), 2);
    EXPECT_EQ(status.state().status, ShareConnectionStatus::ready);
    // The second argument bypasses the cached result and sends a third request. When that one
    // fails, the status becomes failure even though an earlier answer existed.
    auto forced = started(status.load(QStringLiteral("isl_b"), true));
    EXPECT_EQ(repository->statuses.count(), 3);
    repository->statuses.fail(apiFailure(ApiFailureKind::server, "SERVER_ERROR"));
    EXPECT_EQ(status.state().status, ShareConnectionStatus::failure);

    // Records the island as connected without a request, also under its trimmed id, so the load
    // that follows is served from the cache and the count stays at 3.
    status.markConnected(QStringLiteral(" isl_c "));
    auto connected = started(status.load(QStringLiteral("isl_c")));
    EXPECT_EQ(status.state().connected, true);
    EXPECT_EQ(repository->statuses.count(), 3);
}

} // namespace

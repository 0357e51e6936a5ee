/*
 * Checks how one render surface passes between holders that each own a lease. An acquire asks the
 * current holder to detach, and the receipt it returns decides whether the lease is cleared and
 * the next one granted, or stays where it is. During that detach a holder may park its game with
 * the coordinator, and the next holder claims it with its new lease. The generation number rises
 * on release and on grant, so an old lease can be told from the current one. The last test checks
 * that the providers expose one coordinator and dispose it with the container.
 */
#include "features/island_scene_model/game/surface/island_render_surface_coordinator.h"

#include "scene_game_fixture.h"
#include "shared/errors/state_error.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using Phase = IslandRenderSurfacePhase;
using Receipt = IslandRenderReleaseReceipt;
using Lease = IslandRenderSurfaceLease;

// A task run to its end by the test: everything here resumes inline, unless a detach is pending.
template <typename T>
struct Pending {
    std::optional<T> value;
    bool done = false;
    std::exception_ptr error;
};

// QCoro tasks start eagerly, so a task with nothing to wait for has finished by the time this
// returns. The result is shared because a suspended wrapper still writes to it later.
template <typename T>
std::shared_ptr<Pending<T>> run(QCoro::Task<T> task)
{
    auto result = std::make_shared<Pending<T>>();
    // Task and result go in as parameters, not captures: parameters are kept in the coroutine
    // frame, whereas captures would die with this temporary lambda at the first suspension.
    [](QCoro::Task<T> t, std::shared_ptr<Pending<T>> out) -> QCoro::Task<void> {
        try {
            out->value = co_await std::move(t);
        } catch (...) {
            out->error = std::current_exception();
        }
        // Set after a failure too, so done alone does not mean there is a value; after a throw,
        // value stays empty and error is filled.
        out->done = true;
    }(std::move(task), result);
    return result;
}

// A holder whose detach answers what the test says, counting its calls.
struct Holder {
    IslandRenderSurfaceOwner owner = makeIslandRenderSurfaceOwner();
    int detaches = 0;
    // By default the holder reports the surface released, no pictures left and no game kept, the
    // shape that the clean_and_empty case shows to be accepted.
    std::function<std::optional<Receipt>(const Lease &)> answer = [](const Lease &lease) {
        return Receipt{lease, true, true, 0, 0, false};
    };
    // When set, a detach stays suspended until the test resolves it, which lets further operations
    // queue up behind it.
    std::optional<async::SharedPromise<void>> gate;

    // The callback captures this, so the holder must stay alive and in place while the coordinator
    // can still call it.
    IslandRenderDetachCallback callback()
    {
        return [this](const Lease &lease) -> QCoro::Task<std::optional<Receipt>> {
            // Counted before the gate, so a detach that is still suspended already shows up in the
            // count.
            ++detaches;
            if (gate) {
                const auto future = gate->future();
                co_await future;
            }
            // The answer is looked up at detach time, so a test can replace it after the lease was
            // granted.
            co_return answer(lease);
        };
    }
};

class RenderSurface : public testing::Test {
protected:
    IslandRenderSurfaceCoordinator coordinator;

    // Fits acquires that finish at once. The value is an optional inside an optional: the outer
    // one says the task returned, the inner one whether a lease was granted. On failure an empty
    // lease comes back, so the test goes on after the recorded failure.
    Lease acquired(Holder &holder)
    {
        auto result = run(coordinator.acquire(holder.callback(), holder.owner));
        EXPECT_TRUE(result->done && result->value && *result->value);
        return result->value && *result->value ? **result->value : Lease{};
    }
};

// Acquiring again with the same owner is not a hand-over: the equal lease comes back, with the
// same generation, and the holder is not asked to detach.
TEST_F(RenderSurface, SameOwnerKeepsItsLeaseWithoutDetaching)
{
    Holder a;
    const Lease lease = acquired(a);
    coordinator.markAttached(lease);
    EXPECT_EQ(coordinator.phase(), Phase::attached);
    EXPECT_EQ(acquired(a), lease);
    EXPECT_EQ(a.detaches, 0);
}

TEST_F(RenderSurface, TheLaterOfTwoQueuedAcquiresWins)
{
    Holder a, b, c;
    // The gate must be in place before b asks, otherwise a would detach inline and nothing would
    // be queued when c arrives.
    a.gate.emplace();
    const Lease first = acquired(a);
    auto forB = run(coordinator.acquire(b.callback(), b.owner));
    auto forC = run(coordinator.acquire(c.callback(), c.owner));
    EXPECT_FALSE(coordinator.acquireIfDetached(c.callback(), c.owner)) << "operations are queued";
    // Resolving lets a's single detach finish, and both waiting acquires complete from it. If a
    // held generation 1, the release makes it 2 and c gets 3; b ends without a lease and uses up
    // no generation.
    a.gate->resolve();
    ASSERT_TRUE(forB->done && forC->done);
    EXPECT_FALSE(*forB->value) << "superseded";
    ASSERT_TRUE(*forC->value);
    EXPECT_EQ((*forC->value)->owner, c.owner);
    EXPECT_EQ((*forC->value)->generation, first.generation + 2) << "one for the release, one for the grant";
    EXPECT_EQ(a.detaches, 1);
}

// One row of the receipt table. The builder gets both the held lease and an older one of the same
// owner, so a row can answer with the wrong lease; accepted says whether the release should go
// through.
struct ReceiptCase {
    const char *name;
    std::function<Receipt(const Lease &held, const Lease &older)> receipt;
    bool parkGame;
    bool accepted;
};

class ReleaseReceipts : public RenderSurface, public testing::WithParamInterface<ReceiptCase> {};

TEST_P(ReleaseReceipts, AreJudgedByShapeSlotAndLease)
{
    SceneGameHarness harness;
    Holder a;
    // Acquire, release and acquire again give the same owner two leases: older has generation 1,
    // the release moves to 2, and held has 3.
    const Lease older = acquired(a);
    (void)run(coordinator.release(older));
    const Lease held = acquired(a);
    if (GetParam().parkGame) {
        std::shared_ptr<VantrelIslandGame> game = harness.makeGame(share(sampleIsland()));
        // The game is parked inside the detach, before the receipt is returned, because a receipt
        // claiming a retained game is refused when nothing is parked.
        a.answer = [&, game](const Lease &lease) {
            EXPECT_TRUE(coordinator.retainDetachedGame(lease, game));
            return GetParam().receipt(held, older);
        };
    } else {
        a.answer = [&](const Lease &) { return GetParam().receipt(held, older); };
    }
    auto receipt = run(coordinator.release(held));
    // The release hands back the holder's receipt even when it is refused, so a non-null result
    // does not prove that the surface is free.
    ASSERT_TRUE(receipt->done && *receipt->value);
    // A refused receipt leaves the lease with its holder and the phase at detaching; the
    // coordinator does not fall back to attached.
    EXPECT_EQ(coordinator.hasLease(), !GetParam().accepted);
    EXPECT_EQ(coordinator.phase(), GetParam().accepted ? Phase::detached : Phase::detaching);
}

// Kept at namespace scope so that the captureless lambda in the table can use it.
const auto otherOwner = makeIslandRenderSurfaceOwner();

// A receipt that keeps nothing must report zero pictures. One that keeps a game may report up to
// 12: 12 pictures with 67108864 bytes pass, while 13 are refused even at zero bytes. The last two
// rows show that generation and owner must both match the held lease.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReleaseReceipts,
    testing::Values(
        ReceiptCase{"clean_and_empty", [](const Lease &h, const Lease &) { return Receipt{h, true, true, 0, 0, false}; },
                    false, true},
        ReceiptCase{"clean_with_a_picture", [](const Lease &h, const Lease &) { return Receipt{h, true, true, 1, 0, false}; },
                    false, false},
        ReceiptCase{"not_released", [](const Lease &h, const Lease &) { return Receipt{h, false, true, 0, 0, false}; },
                    false, false},
        ReceiptCase{"retained_within_budget",
                    [](const Lease &h, const Lease &) { return Receipt{h, true, false, 12, 67108864, true}; }, true, true},
        ReceiptCase{"retained_without_parked_game",
                    [](const Lease &h, const Lease &) { return Receipt{h, true, false, 12, 67108864, true}; }, false, false},
        ReceiptCase{"retained_over_budget",
                    [](const Lease &h, const Lease &) { return Receipt{h, true, false, 13, 0, true}; }, true, false},
        ReceiptCase{"older_generation_same_owner",
                    [](const Lease &, const Lease &o) { return Receipt{o, true, true, 0, 0, false}; }, false, false},
        ReceiptCase{"current_generation_other_owner",
                    [](const Lease &h, const Lease &) { return Receipt{Lease{otherOwner, h.generation}, true, true, 0, 0, false}; },
                    false, false}),
    [](const testing::TestParamInfo<ReceiptCase> &info) { return std::string(info.param.name); });

TEST_F(RenderSurface, ImmediateAcquireOnlyWhenFreeAndListenersSeeEveryPhase)
{
    Holder a, b;
    QList<Phase> phases;
    // The subscription has to be held in a variable, since letting it go would end the listening.
    auto subscription = coordinator.listen([&] { phases.append(coordinator.phase()); });
    const auto lease = coordinator.acquireIfDetached(a.callback(), a.owner);
    ASSERT_TRUE(lease);
    EXPECT_EQ(lease->generation, 1);
    EXPECT_FALSE(coordinator.acquireIfDetached(b.callback(), b.owner)) << "held";
    auto receipt = run(coordinator.releaseCurrent());
    ASSERT_TRUE(*receipt->value);
    // The refused request by b adds no entry: the grant gives one notification and the release
    // three.
    EXPECT_EQ(phases, (QList<Phase>{Phase::activating, Phase::quiescing, Phase::detaching, Phase::detached}));
    // The first grant made the generation 1 and the release 2, so the next grant gets 3. Counting
    // releases as well keeps a lease from matching once it has been given up.
    EXPECT_EQ(coordinator.generation(), 2);
    const auto next = coordinator.acquireIfDetached(b.callback(), b.owner);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->generation, 3);
}

// After the first release and a new grant, the old lease carries generation 1 and the current one
// 3. Releasing with the old one yields an empty result at once and leaves the current holder
// alone.
TEST_F(RenderSurface, StaleOrMissingLeasesReleaseNothing)
{
    Holder a;
    const Lease first = acquired(a);
    (void)run(coordinator.release(first));
    const Lease second = acquired(a);
    // The first release already cost one detach, so the count is compared with this snapshot and
    // not with zero.
    const int detaches = a.detaches;
    auto stale = run(coordinator.release(first));
    EXPECT_TRUE(stale->done && !*stale->value);
    EXPECT_EQ(a.detaches, detaches);
    EXPECT_EQ(coordinator.currentLease(), second);
    EXPECT_FALSE(*run(coordinator.release(std::nullopt))->value);
}

// An exception from the holder does not reach the one who is waiting: b's acquire ends normally
// with no lease. Since nothing confirmed that the surface was let go, a remains the owner, the
// phase stays at detaching and immediate acquires are refused too.
TEST_F(RenderSurface, AThrowingHolderKeepsItsLease)
{
    Holder a, b;
    (void)acquired(a);
    a.answer = [](const Lease &) -> std::optional<Receipt> { throw std::runtime_error("gone"); };
    auto forB = run(coordinator.acquire(b.callback(), b.owner));
    EXPECT_FALSE(*forB->value);
    EXPECT_EQ(coordinator.currentLease()->owner, a.owner);
    EXPECT_EQ(coordinator.phase(), Phase::detaching);
    EXPECT_FALSE(coordinator.acquireIfDetached(b.callback(), b.owner));
}

TEST_F(RenderSurface, ParksOneGameForTheNextHolder)
{
    SceneGameHarness harness;
    std::shared_ptr<VantrelIslandGame> first = harness.makeGame(share(sampleIsland()));
    std::shared_ptr<VantrelIslandGame> second = harness.makeGame(share(sampleIsland()));
    Holder a, b;
    const Lease lease = acquired(a);
    // This game was not put on a view, so the call does not move the phase on to attached.
    coordinator.markGameAttached(lease, first);
    EXPECT_EQ(coordinator.phase(), Phase::activating) << "a detached game is not attached";
    EXPECT_FALSE(coordinator.retainDetachedGame(lease, first)) << "not while activating";

    a.answer = [&](const Lease &l) {
        EXPECT_TRUE(coordinator.retainDetachedGame(l, first));
        // There is room for one parked game, so parking the second disposes the first instead of
        // queueing it.
        EXPECT_TRUE(coordinator.retainDetachedGame(l, second)) << "replaces and disposes the first";
        return Receipt{l, true, false, 0, 0, true};
    };
    const Lease next = acquired(b);
    EXPECT_TRUE(first->isDisposed());
    EXPECT_EQ(coordinator.parkedGame(), second);
    // Claiming empties the slot and passes the game on undisposed, which is why it can still be
    // reactivated below.
    EXPECT_EQ(coordinator.claimDetachedGame(next), second);
    EXPECT_FALSE(coordinator.parkedGame());
    EXPECT_TRUE(second->reactivateTransferredRuntime({}));
}

// Two shells in turn: the first parks its mounted game when asked to let go, the second takes it
// over on its own view without composing it again.
TEST_F(RenderSurface, TheNextShellTakesOverTheParkedGame)
{
    SceneGameHarness harness;
    harness.layers->pictureBytes = 256;
    std::shared_ptr<VantrelIslandGame> game = harness.makeGame(share(sampleIsland()));
    HeadlessSceneSurface firstView(QSizeF(800, 600));
    HeadlessSceneSurface secondView(QSizeF(1280, 800));
    Holder first, second;
    first.answer = [&](const Lease &lease) {
        // The order matters: the view lets go, the game is prepared for transfer, then it is
        // parked. The receipt is built last, so its figures and the parked flag describe the final
        // state.
        firstView.detach();
        game->retainForRenderSurfaceTransfer();
        const bool parked = coordinator.retainDetachedGame(lease, game);
        const ScenePictureRegistry &pictures = game->pictureRegistry();
        return Receipt{lease, true, false, pictures.pictureCount(), pictures.approximateBytes(), parked};
    };

    const Lease firstLease = acquired(first);
    firstView.attach(*game);
    coordinator.markGameAttached(firstLease, game);
    EXPECT_EQ(coordinator.phase(), Phase::attached);
    // One frame makes the game record its pictures: 11 at 256 bytes, 2816 bytes in total, which is
    // within the limit of 12 pictures and so may be parked.
    game->stepScheduledFrame(0.016);
    EXPECT_EQ(coordinator.currentPictureCount(), 11);
    EXPECT_EQ(coordinator.currentApproximatePictureBytes(), 11 * 256);

    const Lease secondLease = acquired(second);
    EXPECT_EQ(first.detaches, 1);
    EXPECT_TRUE(game->isQuiesced());
    EXPECT_EQ(coordinator.currentPictureCount(), 11) << "the parked game still counts";
    // Claimed after the new lease is granted but before anything is marked attached; once the
    // holder is attached the claim would be refused.
    VantrelIslandGamePtr claimed = coordinator.claimDetachedGame(secondLease);
    ASSERT_EQ(claimed, game);
    int frames = 0;
    VantrelIslandGameCallbacks callbacks;
    callbacks.onRuntimeActivity = [&] { ++frames; };
    // The parked game is quiesced, so it is reactivated with the new shell's callbacks before it
    // goes on the second view.
    ASSERT_TRUE(claimed->reactivateTransferredRuntime(callbacks));
    secondView.attach(*claimed);
    coordinator.markGameAttached(secondLease, claimed);
    claimed->stepScheduledFrame(0.016);
    EXPECT_EQ(secondView.paintedFrames(), 1);
    // The activity callback fired twice while the second view painted once, so it is not a count
    // of painted frames.
    EXPECT_EQ(frames, 2);
    EXPECT_EQ(harness.log->created.size(), 11) << "composed once, by the first shell";
    secondView.detach();
}

TEST_F(RenderSurface, ClaimWhileAttachedKeepsTheParkedGame)
{
    SceneGameHarness harness;
    std::shared_ptr<VantrelIslandGame> game = harness.makeGame(share(sampleIsland()));
    Holder a, b;
    (void)acquired(a);
    a.answer = [&](const Lease &l) {
        EXPECT_TRUE(coordinator.retainDetachedGame(l, game));
        return Receipt{l, true, false, 0, 0, true};
    };
    const Lease next = acquired(b);
    // Marking the new lease attached closes the chance to claim. The game is not lost by the
    // refusal: it stays parked until it is discarded, and discarding disposes it.
    coordinator.markAttached(next);
    EXPECT_FALSE(coordinator.claimDetachedGame(next));
    EXPECT_EQ(coordinator.parkedGame(), game);
    EXPECT_TRUE(coordinator.discardDetachedGame());
    EXPECT_TRUE(game->isDisposed());
}

// The awaited form of discarding. Its result means that no game is left parked, so a second call
// with an empty slot also yields true.
TEST_F(RenderSurface, FinishDiscardDisposesTheParkedGame)
{
    SceneGameHarness harness;
    std::shared_ptr<VantrelIslandGame> game = harness.makeGame(share(sampleIsland()));
    Holder a, b;
    (void)acquired(a);
    a.answer = [&](const Lease &l) {
        EXPECT_TRUE(coordinator.retainDetachedGame(l, game));
        return Receipt{l, true, false, 0, 0, true};
    };
    (void)acquired(b);
    auto discarded = run(coordinator.finishDiscardDetachedGame());
    ASSERT_TRUE(discarded->done);
    EXPECT_TRUE(*discarded->value);
    EXPECT_TRUE(game->isDisposed());
    EXPECT_FALSE(coordinator.parkedGame());
    EXPECT_TRUE(*run(coordinator.finishDiscardDetachedGame())->value) << "nothing parked";
}

TEST_F(RenderSurface, RetainRefusesGamesOverBudget)
{
    SceneGameHarness harness;
    harness.layers->pictureBytes = 1;
    std::shared_ptr<VantrelIslandGame> game = harness.makeGame(share(sampleIsland()));
    // One picture per cache, registered with the game's own registry, brings it to 13, one above
    // the limit. The vector keeps the caches alive while the game is offered for parking.
    std::vector<std::unique_ptr<ScenePictureCache>> extra;
    for (int i = 0; i < 13; ++i) {
        extra.push_back(std::make_unique<ScenePictureCache>(game->pictureRegistry()));
        (void)extra.back()->resolve(1, [](QPainter &) {});
    }
    Holder a, b;
    (void)acquired(a);
    // Starts as true so that the test also fails if the detach does not run at all.
    bool retained = true;
    a.answer = [&](const Lease &l) {
        retained = coordinator.retainDetachedGame(l, game);
        // Parking was refused, so the receipt reports a plain release with nothing kept, and b can
        // still be granted the surface.
        return Receipt{l, true, true, 0, 0, false};
    };
    (void)acquired(b);
    EXPECT_FALSE(retained) << "13 pictures";
}

TEST_F(RenderSurface, DisposeDetachesTheHolderOnceAndEndsIdle)
{
    Holder a;
    const Lease lease = acquired(a);
    coordinator.markAttached(lease);
    int notifications = 0;
    auto subscription = coordinator.listen([&] { ++notifications; });
    // Dispose detaches the holder like a release but ends at idle instead of detached, and
    // listeners are not told. A second call does nothing.
    coordinator.dispose();
    EXPECT_EQ(a.detaches, 1);
    EXPECT_EQ(coordinator.phase(), Phase::idle);
    EXPECT_FALSE(coordinator.hasLease());
    EXPECT_EQ(notifications, 0);
    coordinator.dispose();
    EXPECT_EQ(a.detaches, 1);
    auto late = run(coordinator.acquire(a.callback(), a.owner));
    // After disposal acquire fails through its task with a StateError, not at the call itself,
    // while the immediate acquire and the release just return nothing.
    ASSERT_TRUE(late->error);
    EXPECT_THROW(std::rethrow_exception(late->error), StateError);
    EXPECT_FALSE(coordinator.acquireIfDetached(a.callback(), a.owner));
    EXPECT_FALSE(*run(coordinator.releaseCurrent())->value);
}

} // namespace

#include "base/providers/provider_container.h"
#include "features/island_scene_model/game/surface/island_render_surface_providers.h"

namespace {

TEST(RenderSurfaceProviders, OneCoordinatorBehindBothFacesDisposedWithTheContainer)
{
    async::VirtualScheduler scheduler;
    // Declared outside the container's scope, so this reference keeps the object alive and its
    // disposed state can still be read after the container is gone.
    std::shared_ptr<IslandRenderSurfaceCoordinator> coordinator;
    {
        providers::ProviderContainer container(scheduler);
        coordinator = container.read<std::shared_ptr<IslandRenderSurfaceCoordinator>>(islandRenderSurfaceCoordinatorProvider);
        const auto gateway = container.read<std::shared_ptr<IslandRenderSurfaceGateway>>(islandRenderSurfaceGatewayProvider);
        // The pointers are compared as the base type, because a base subobject may sit at another
        // address than the whole object.
        EXPECT_EQ(gateway.get(), static_cast<IslandRenderSurfaceGateway *>(coordinator.get()));
        EXPECT_FALSE(coordinator->isDisposed());
    }
    EXPECT_TRUE(coordinator->isDisposed());
}

} // namespace

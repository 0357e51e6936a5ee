// The departure to the map after its permit was granted: the island's render surface is given up
// first, and the route changes only when nothing moved meanwhile (the permit, the island shown,
// the user, the travel on record); the receipts of the release it accepts.

#include "base/async/outcome.h"
#include "base/async/shared_future.h"
#include "base/async/virtual_scheduler.h"
#include "features/island_home/controllers/island_map_departure.h"
#include "shared/errors/state_error.h"

#include <gtest/gtest.h>

namespace {

// A surface whose release waits for the test.
class HeldSurface final : public IslandRenderSurfaceGateway {
public:
    // The subscription is empty and the callback is dropped, so code under test learns the phase
    // and the lease by asking for them.
    async::Subscription listen(std::function<void()>) override { return {}; }
    IslandRenderSurfacePhase phase() const override { return phaseAfter; }
    bool hasLease() const override { return leaseAfter; }
    // The call is counted before the first suspension, so `releases` already shows it while the
    // answer is still pending. The coroutine then stays suspended until the test resolves
    // `release`.
    QCoro::Task<std::optional<IslandRenderReleaseReceipt>> releaseCurrent() override
    {
        ++releases;
        const auto answer = release.future();
        co_return co_await answer;
    }

    async::SharedPromise<std::optional<IslandRenderReleaseReceipt>> release;
    int releases = 0;
    // These two are what `hasLease()` and `phaseAfter` is what `phase()` answers at any moment,
    // not only after the release; the defaults describe a surface that has let go.
    bool leaseAfter = false;
    IslandRenderSurfacePhase phaseAfter = IslandRenderSurfacePhase::detached;
};

// The callbacks and the running coroutine hold a pointer to this object, so it must stay in place
// and outlive the departure it starts.
struct Departure {
    Departure()
    {
        // The fields are read when a step is called, not when it is built, so a test can change
        // `shown` after `start()` and the departure sees the new value.
        steps = {.travel = travel,
                 .surface = surface,
                 .palette = {},
                 .stillShown = [this] { return shown; },
                 .replaceWithMap = [this](const IslandMapEntryIntent &entry) { routed = entry; }};
    }

    // Starts the departure; its outcome lands in `result` or `failure`.
    void start()
    {
        // The lambda captures nothing and takes the object as a parameter: parameters are copied
        // into the coroutine frame, while captures would die with the temporary lambda at the
        // first suspension.
        async::spawn([](Departure *self) -> QCoro::Task<void> {
            // `attempt` turns a thrown error into an outcome, so a test can tell a refusal
            // (`result` is false) from an error (`failure` is set).
            const auto outcome = co_await async::attempt(
                departToIslandMap(self->steps, IslandMapEntryIntent{.sourceIslandId = QStringLiteral("isl_a")},
                                  [self] { return self->permit; }));
            if (outcome.succeeded()) {
                self->result = outcome.value();
            } else {
                self->failure = outcome.error();
            }
        }(this));
    }

    // An empty receipt means there was nothing to release. The tests run the scheduler's
    // microtasks afterwards, before they read the outcome.
    void released() { surface->release.resolve(std::nullopt); }

    std::shared_ptr<async::VirtualScheduler> scheduler = std::make_shared<async::VirtualScheduler>();
    // Built from `scheduler`, which therefore has to be declared above it.
    std::shared_ptr<IslandTravelController> travel =
        std::make_shared<IslandTravelController>(scheduler, QStringLiteral("windows"), IslandTravelReport{});
    std::shared_ptr<HeldSurface> surface = std::make_shared<HeldSurface>();
    IslandMapDepartureSteps steps;
    bool permit = true;
    bool shown = true;
    std::optional<IslandMapEntryIntent> routed;
    // Empty while the departure is pending and also when it throws, so it has to be checked before
    // it is read.
    std::optional<bool> result;
    std::exception_ptr failure;
};

// Each row changes one thing between the request for the release and its answer, the window in
// which a departure can become outdated.
TEST(IslandMapDeparture, RoutesOnlyWhenStillCurrentAfterTheReleaseWait)
{
    struct Case {
        const char *name;
        std::function<void(Departure &)> meanwhile;
        bool routes;
    };
    const Case cases[] = {
        {"nothing moved", [](Departure &) {}, true},
        {"the permit was given back", [](Departure &d) { d.permit = false; }, false},
        {"another island or user is shown, or the page went", [](Departure &d) { d.shown = false; }, false},
        {"a newer travel began",
         [](Departure &d) { (void)d.travel->beginTravel(QStringLiteral("isl_a"), QStringLiteral("isl_b")); }, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new departure per row keeps a cleared flag or a begun travel from reaching the next
        // row.
        Departure d;
        d.start();
        // No scheduler run is needed before this check: the coroutine runs straight on from
        // `start()` to its wait for the surface.
        ASSERT_EQ(d.surface->releases, 1) << "the surface is given up before the route changes";
        EXPECT_FALSE(d.routed);
        c.meanwhile(d);
        d.released();
        d.scheduler->runMicrotasks();
        // An outdated departure ends normally with false; it does not throw.
        ASSERT_TRUE(d.result);
        EXPECT_EQ(*d.result, c.routes);
        EXPECT_EQ(d.routed.has_value(), c.routes);
    }
}

TEST(IslandMapDeparture, AStoppedTravelIsResetAndASurfaceStillHeldFails)
{
    Departure d;
    (void)d.travel->beginTravel(QStringLiteral("isl_b"), QStringLiteral("isl_a"));
    d.travel->handleLifecycleState(QStringLiteral("paused")); // the travel stops in recovery
    ASSERT_EQ(d.travel->state().phase, IslandTravelPhase::recovery);
    // The lease outlives the release, so the empty receipt that passes in the test above is now an
    // error.
    d.surface->leaseAfter = true;
    d.start();
    // Checked before `released()`, which places the reset ahead of the end of the release wait.
    EXPECT_EQ(d.travel->state().phase, IslandTravelPhase::idle) << "the travel on record is reset first";
    d.released();
    d.scheduler->runMicrotasks();
    ASSERT_TRUE(d.failure);
    EXPECT_THROW(std::rethrow_exception(d.failure), StateError);
    EXPECT_FALSE(d.routed);

    Departure refused;
    refused.permit = false;
    refused.start();
    EXPECT_EQ(refused.surface->releases, 0) << "without a current permit nothing is given up";
    // The comparison needs a stored false; a departure still waiting would have an empty `result`
    // and fail here.
    EXPECT_EQ(refused.result, false);
}

TEST(IslandMapDeparture, ReleaseReceiptsWithinTwelvePicturesAnd64MiBAreAccepted)
{
    const IslandRenderSurfaceLease lease;
    // Only the picture and byte counts vary between these receipts, so a rejected row can be
    // traced to the one limit it passes.
    auto retained = [&](int pictures, std::int64_t bytes) {
        return IslandRenderReleaseReceipt{lease, true, false, pictures, bytes, true};
    };
    struct Case {
        const char *name;
        std::optional<IslandRenderReleaseReceipt> receipt;
        bool leaseAfter;
        IslandRenderSurfacePhase phase;
        bool accepted;
    };
    // The byte limit is inclusive: 64 * 1024 * 1024 = 67108864 passes and 67108865 does not. The
    // row with 13 pictures holds a single byte, so the count alone rejects it. The last row is
    // within both limits and has no lease, which leaves the attached phase as the reason.
    const Case cases[] = {
        {"nothing held", std::nullopt, false, IslandRenderSurfacePhase::idle, true},
        {"clean", IslandRenderReleaseReceipt{lease, true, true, 0, 0, false}, false, IslandRenderSurfacePhase::detached,
         true},
        {"12 pictures, 64 MiB", retained(12, 67108864), false, IslandRenderSurfacePhase::detached, true},
        {"13 pictures", retained(13, 1), false, IslandRenderSurfacePhase::detached, false},
        {"one byte more", retained(12, 67108865), false, IslandRenderSurfacePhase::detached, false},
        {"not released", IslandRenderReleaseReceipt::failed(lease), false, IslandRenderSurfacePhase::idle, false},
        {"still leased", std::nullopt, true, IslandRenderSurfacePhase::attached, false},
        {"still attached", retained(1, 1), false, IslandRenderSurfacePhase::attached, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(islandMapDepartureReleaseAccepted(c.receipt, c.leaseAfter, c.phase), c.accepted);
    }
}

} // namespace

#pragma once

// IslandRenderSurfaceCoordinator: grants the application's one render surface to one island view
// at a time. A new holder's acquire asks the current one to detach and accepts the release only
// against a receipt proving a clean release or a parked game within the picture budget. Acquire
// and release run one at a time through a serial queue; a superseded acquire answers none.
//
//   auto lease = co_await coordinator.acquire(detach, owner);   // none when refused
//   coordinator.markGameAttached(*lease, game);
//   ...
//   auto parked = coordinator.claimDetachedGame(*lease);        // a game parked by the last shell

#include "base/async/listener_list.h"
#include "base/async/serial_queue.h"
#include "features/island_scene_model/game/surface/island_render_surface_contract.h"
#include "features/island_scene_model/game/surface/island_render_surface_game_slot.h"

#include <cstdint>

class IslandRenderSurfaceCoordinator final : public IslandRenderSurfaceGateway {
public:
    IslandRenderSurfaceCoordinator();
    ~IslandRenderSurfaceCoordinator() override;

    // StateError "Island render surface coordinator is disposed." once disposed.
    QCoro::Task<std::optional<IslandRenderSurfaceLease>> acquire(IslandRenderDetachCallback detach,
                                                                 IslandRenderSurfaceOwner owner);
    // A lease at once, only while nothing is held or queued.
    std::optional<IslandRenderSurfaceLease> acquireIfDetached(IslandRenderDetachCallback detach,
                                                              IslandRenderSurfaceOwner owner);
    QCoro::Task<std::optional<IslandRenderReleaseReceipt>> release(std::optional<IslandRenderSurfaceLease> lease);
    QCoro::Task<std::optional<IslandRenderReleaseReceipt>> releaseCurrent() override;

    void markAttached(const IslandRenderSurfaceLease &lease);
    void markGameAttached(const IslandRenderSurfaceLease &lease, const VantrelIslandGamePtr &game);
    bool retainDetachedGame(const IslandRenderSurfaceLease &lease, const VantrelIslandGamePtr &game);
    VantrelIslandGamePtr claimDetachedGame(const IslandRenderSurfaceLease &lease);
    bool discardDetachedGame();
    QCoro::Task<bool> finishDiscardDetachedGame();

    [[nodiscard]] int currentPictureCount() const;
    [[nodiscard]] std::int64_t currentApproximatePictureBytes() const;

    void dispose();
    [[nodiscard]] bool isDisposed() const { return _disposed; }

    async::Subscription listen(std::function<void()> listener) override { return _listeners.add(std::move(listener)); }
    [[nodiscard]] IslandRenderSurfacePhase phase() const override { return _phase; }
    [[nodiscard]] bool hasLease() const override { return _lease.has_value(); }
    [[nodiscard]] const std::optional<IslandRenderSurfaceLease> &currentLease() const { return _lease; }
    [[nodiscard]] std::int64_t generation() const { return _generation; }
    [[nodiscard]] const VantrelIslandGamePtr &parkedGame() const { return _slot.parked; }
    [[nodiscard]] const VantrelIslandGamePtr &attachedGame() const { return _slot.attached; }

private:
    [[nodiscard]] bool isCurrent(const IslandRenderSurfaceLease &lease) const;
    void setPhase(IslandRenderSurfacePhase phase);
    void forgetHolder();
    QCoro::Task<std::optional<IslandRenderReleaseReceipt>> releaseHeld();
    QCoro::Task<std::optional<IslandRenderSurfaceLease>> runAcquire(std::int64_t ticket, IslandRenderDetachCallback detach,
                                                                    IslandRenderSurfaceOwner owner);

    IslandRenderSurfaceGameSlot _slot;
    std::optional<IslandRenderSurfaceLease> _lease;
    IslandRenderDetachCallback _detach;
    IslandRenderSurfacePhase _phase = IslandRenderSurfacePhase::idle;
    async::SerialQueue _queue;
    std::int64_t _generation = 0;
    std::int64_t _acquireTicket = 0;
    bool _disposed = false;
    async::ListenerList<> _listeners{"island-render-surface"};
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

#pragma once

#include "base/async/scheduler.h"
#include "base/async/shared_future.h"

#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class IslandSceneController;

// The one travel prefetch of the signed-in account: keeps the destination's scene controller alive
// for up to 2 s, watches that the prefetched refresh stays good, and hands it to the island screen
// when the screen attaches. A prefetch that failed, was overtaken by another refresh, belongs to a
// travel that no longer runs or was not taken in time is dropped as invalidated, so that the
// screen refreshes on attach instead of trusting it.
class ScenePrefetchHandoff final : public std::enable_shared_from_this<ScenePrefetchHandoff> {
public:
    // Takes a keep-alive on the controller's provider and returns its release.
    using KeepAlive = std::function<std::function<void()>()>;
    static constexpr std::chrono::milliseconds holdTime{2000};

    explicit ScenePrefetchHandoff(std::shared_ptr<async::Scheduler> scheduler);
    ~ScenePrefetchHandoff();

    async::SharedFuture<bool> start(const std::shared_ptr<IslandSceneController> &controller, qint64 epoch,
                                    quint64 travelSequence, const KeepAlive &keepAlive,
                                    std::function<void()> onInvalidated);
    // Whether the held prefetch of this controller was still good; it is released either way.
    bool consume(const IslandSceneController *controller);
    void invalidate(const IslandSceneController *controller);
    void cancel();
    // The travel flow's state: the destination while a travel runs, none otherwise.
    void retainTravel(quint64 travelSequence, const std::optional<QString> &islandId);
    void dispose();

    [[nodiscard]] bool isHolding() const { return static_cast<bool>(_owner); }

private:
    struct Owner;
    void drop(std::shared_ptr<Owner> owner, bool invalidated = true);
    static bool stillLatest(const Owner &owner);

    std::shared_ptr<async::Scheduler> _scheduler;
    std::shared_ptr<Owner> _owner;
    bool _disposed = false;
};

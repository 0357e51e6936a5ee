/*
 * Feeds a heartbeat host from the provider container: co-presence status, lifecycle state and the
 * enabled flag go in, and the host decides when to send. The constructor creates the host before
 * it connects the lifecycle signal and calls _watchIsland(), since both use _host. A change of
 * island goes to the host first and then moves the subscriptions to the new island's providers.
 */
#include "features/island_presence/heartbeat/presence_heartbeat_binding.h"

#include "base/async/scheduler_provider.h"
#include "core/lifecycle/app_lifecycle.h"
#include "features/island_presence/controllers/island_co_presence_controller_provider.h"
#include "features/island_presence/heartbeat/presence_providers.h"


PresenceHeartbeatBinding::PresenceHeartbeatBinding(providers::ProviderContainer &container, QString islandId,
                                                   std::chrono::milliseconds interval,
                                                   std::function<void(std::function<void()>)> afterNextFrame,
                                                   QObject *parent)
    : QObject(parent), _container(container), _islandId(std::move(islandId))
{
    async::Scheduler &scheduler = container.scheduler();
    if (!afterNextFrame) {
        // Holds the scheduler by reference, so the callback is usable only while the scheduler
        // lives.
        afterNextFrame = [&scheduler](std::function<void()> callback) { scheduler.microtask(std::move(callback)); };
    }
    auto *lifecycle = new AppLifecycleWatch(this);
    const bool resumed = lifecycle->resumed();
    _host = std::make_unique<PresenceHeartbeatHost>(
        _islandId, interval,
        PresenceHeartbeatHost::Dependencies{
            .scheduler = scheduler,
            .readController =
                [this](const QString &id) { return _container.read(presenceControllerProvider(id)); },
            .afterNextFrame = std::move(afterNextFrame),
            .enabled = container.read(presenceHeartbeatEnabledProvider.handle()),
            .resumed = resumed,
        });
    connect(lifecycle, &AppLifecycleWatch::changed, this,
            [this](AppLifecycleState state) { _host->setApplicationResumed(state == AppLifecycleState::resumed); });
    _watchIsland();
}

PresenceHeartbeatBinding::~PresenceHeartbeatBinding()
{
    // Stops the timer before the members are destroyed; the keep-alive link, declared after _host,
    // would otherwise be released while the timer still runs.
    _host->dispose();
}

void PresenceHeartbeatBinding::setIslandId(QString islandId)
{
    if (islandId == _islandId) {
        return;
    }
    _islandId = std::move(islandId);
    // The host defers its restart to the next frame, by which time _watchIsland() has given it the
    // new island's co-presence status.
    _host->setIslandId(_islandId);
    _watchIsland();
}

void PresenceHeartbeatBinding::setApplicationResumed(bool resumed)
{
    _host->setApplicationResumed(resumed);
}

void PresenceHeartbeatBinding::_watchIsland()
{
    // Both links to the previous island go first, so its status can no longer reach the host.
    _coPresence.reset();
    _controllerAlive.reset();
    if (_container.read(presenceHeartbeatEnabledProvider.handle())) {
        _controllerAlive.emplace(_container.keepAlive(presenceControllerProvider(_islandId)));
    }
    // A null controller counts as not online, so it doesn't hold heartbeats back.
    const auto follow = [this](std::shared_ptr<IslandCoPresenceController> &controller) {
        _host->setCoPresenceOnline(controller && controller->state().status == IslandCoPresenceStatus::online);
    };
    _coPresence.emplace(_container.listen(islandCoPresenceControllerProvider(_islandId),
                                          std::function<void(std::shared_ptr<IslandCoPresenceController> &)>(follow)));
    // Applies the current status at once instead of waiting for a notification. Should the same
    // value arrive twice, the host ignores the repeat.
    follow(_container.read(islandCoPresenceControllerProvider(_islandId)));
}

/*
 * Keeps at most one prefetched refresh, as an Owner record, and ends each one through drop().
 * start() replaces whatever was held and attaches three watchers: the controller's change signal,
 * a hold timer and the refresh's own completion. Each watcher drops the record once it finds it
 * bad, while consume() takes it over if it is still good. The watchers hold weak pointers, so none
 * of them prolongs the life of the handoff or of the record.
 */
#include "features/island_scene_model/prefetch/scene_prefetch_handoff.h"

#include "features/island_scene_model/controllers/island_scene_controller.h"

#include <QObject>

struct ScenePrefetchHandoff::Owner {
    std::shared_ptr<IslandSceneController> controller;
    qint64 epoch = 0;
    quint64 travelSequence = 0;
    async::SharedFuture<bool> future = async::SharedFuture<bool>::ready(false);
    std::function<void()> releaseKeepAlive;
    std::function<void()> onInvalidated;
    std::unique_ptr<QObject> listenerContext; // the change listener dies with it
    std::optional<async::ScopedTimer> timer;
};

ScenePrefetchHandoff::ScenePrefetchHandoff(std::shared_ptr<async::Scheduler> scheduler) : _scheduler(std::move(scheduler))
{
}

ScenePrefetchHandoff::~ScenePrefetchHandoff()
{
    dispose();
}

// Good means that the controller's latest refresh is still the very one prefetched: once a refresh
// B follows the prefetched A, A no longer speaks for the scene.
bool ScenePrefetchHandoff::stillLatest(const Owner &owner)
{
    const auto &latest = owner.controller->latestRefresh();
    return !owner.controller->isDisposed() && latest && latest->sameAs(owner.future);
}

async::SharedFuture<bool> ScenePrefetchHandoff::start(const std::shared_ptr<IslandSceneController> &controller,
                                                      qint64 epoch, quint64 travelSequence, const KeepAlive &keepAlive,
                                                      std::function<void()> onInvalidated)
{
    if (_disposed || !controller)
        return async::SharedFuture<bool>::ready(false);
    // A repeated call for the same travel shares the running future, and its own keepAlive and
    // onInvalidated go unused.
    if (_owner && _owner->controller == controller && _owner->epoch == epoch
        && _owner->travelSequence == travelSequence && stillLatest(*_owner)) {
        return _owner->future; // already prefetching for this travel
    }
    cancel();

    auto owner = std::make_shared<Owner>();
    owner->controller = controller;
    owner->epoch = epoch;
    owner->travelSequence = travelSequence;
    owner->onInvalidated = std::move(onInvalidated);
    // Taken before refresh(), so that the controller is already held when its load starts.
    owner->releaseKeepAlive = keepAlive ? keepAlive() : std::function<void()>();
    owner->future = controller->refresh(); // joins a refresh in flight
    _owner = owner;

    std::weak_ptr<ScenePrefetchHandoff> weakSelf = weak_from_this();
    std::weak_ptr<Owner> weakOwner = owner;
    // The identity check keeps a late callback of a replaced prefetch from dropping its successor.
    auto dropIf = [weakSelf, weakOwner](const std::function<bool(const Owner &)> &bad) {
        auto self = weakSelf.lock();
        auto held = weakOwner.lock();
        if (self && held && self->_owner == held && bad(*held))
            self->drop(held);
    };
    owner->listenerContext = std::make_unique<QObject>();
    QObject::connect(controller.get(), &IslandSceneController::changed, owner->listenerContext.get(), [dropIf] {
        dropIf([](const Owner &held) {
            const IslandSceneState &state = held.controller->state();
            return !stillLatest(held) || state.failure || state.refreshFailure;
        });
    });
    owner->timer = _scheduler->after(holdTime, [dropIf] { dropIf([](const Owner &) { return true; }); });
    const async::SharedFuture<bool> future = owner->future;
    // Only a refresh that ended with true and covers the required scene version stays held;
    // hasFailed() is asked before result() is read.
    future.onSettled([dropIf, future] {
        dropIf([future](const Owner &held) {
            const bool good = !future.hasFailed() && future.result();
            return !(good && stillLatest(held) && held.controller->coversRequiredSceneVersion());
        });
    });
    return future;
}

// Takes the pointer by value, because callers pass _owner itself and the record must outlive the
// reset below.
void ScenePrefetchHandoff::drop(std::shared_ptr<Owner> owner, bool invalidated)
{
    if (!owner || owner != _owner)
        return;
    // Cleared before the callbacks run, so that one calling back into this object finds nothing
    // held.
    _owner.reset();
    owner->timer.reset();
    owner->listenerContext.reset();
    if (invalidated && owner->onInvalidated)
        owner->onInvalidated();
    if (owner->releaseKeepAlive)
        owner->releaseKeepAlive();
}

// A refresh still in flight counts as good and is handed over running. Another controller's
// prefetch is left untouched.
bool ScenePrefetchHandoff::consume(const IslandSceneController *controller)
{
    if (!_owner || _owner->controller.get() != controller)
        return false;
    const bool good = stillLatest(*_owner);
    drop(_owner, !good);
    return good;
}

void ScenePrefetchHandoff::invalidate(const IslandSceneController *controller)
{
    if (_owner && _owner->controller.get() == controller)
        drop(_owner);
}

void ScenePrefetchHandoff::cancel()
{
    if (_owner)
        drop(_owner);
}

// With travel 7 to island "a" held, (7, "a") keeps it, while (8, "a") or (7, none) cancels it.
void ScenePrefetchHandoff::retainTravel(quint64 travelSequence, const std::optional<QString> &islandId)
{
    if (!_owner)
        return;
    if (travelSequence == _owner->travelSequence && islandId && *islandId == _owner->controller->islandId())
        return;
    cancel();
}

void ScenePrefetchHandoff::dispose()
{
    // Set before cancel(), so that a start() from the invalidation callback is refused.
    _disposed = true;
    cancel();
}

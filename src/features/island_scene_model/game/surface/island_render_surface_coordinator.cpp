/*
 * Hands a single lease from holder to holder: a queued acquire first runs the current holder's
 * detach callback, judges its receipt, and only then grants a lease with a new generation. The
 * holder reports progress through the mark, retain and claim methods, which act only for the
 * current lease and, in part, only in a certain phase. A game can outlive its holder by being
 * parked during detach and claimed by the next holder before it attaches. Tasks that wait on a
 * callback recheck the shared state afterwards, since the lease, the parked game or the
 * coordinator itself may have changed.
 */
#include "features/island_scene_model/game/surface/island_render_surface_coordinator.h"

#include "base/async/outcome.h"
#include "features/island_scene_model/game/vantrel_island_game.h"
#include "shared/errors/state_error.h"

namespace {

using Lease = IslandRenderSurfaceLease;
using Receipt = IslandRenderReleaseReceipt;

bool withinPictureBudget(const VantrelIslandGame &game)
{
    const ScenePictureRegistry &pictures = game.pictureRegistry();
    return pictures.pictureCount() <= ScenePictureRegistry::budgetPictureCount
           && pictures.retainedBytes() <= ScenePictureRegistry::budgetApproximateBytes; // rasters too
}

// Gives the first reason to refuse a release, or none to accept it. A receipt claiming a retained
// runtime with 5 pictures can pass isAcceptable and still be refused here, because a game must
// really be in the parked slot.
std::optional<IslandRenderReleaseRejection> classify(bool callbackFailed, const Receipt &receipt, const Lease &lease,
                                                     bool gameParked)
{
    if (callbackFailed) return IslandRenderReleaseRejection::callbackException;
    if (!receipt.released || !receipt.isAcceptable()) return IslandRenderReleaseRejection::receiptNotClean;
    if (receipt.runtimeRetained && !gameParked) return IslandRenderReleaseRejection::retainedRuntimeMissing;
    if (receipt.lease.generation != lease.generation) return IslandRenderReleaseRejection::leaseGenerationMismatch;
    if (receipt.lease.owner != lease.owner) return IslandRenderReleaseRejection::leaseOwnerMismatch;
    return std::nullopt;
}

} // namespace

IslandRenderSurfaceCoordinator::IslandRenderSurfaceCoordinator() = default;

// Suspended tasks hold weak pointers to _alive, which expire with this object and tell them not to
// touch its members.
IslandRenderSurfaceCoordinator::~IslandRenderSurfaceCoordinator()
{
    *_alive = false;
}

// Both owner and generation must match, so an earlier lease of the same owner no longer counts
// after a new grant.
bool IslandRenderSurfaceCoordinator::isCurrent(const Lease &lease) const
{
    return !_disposed && _lease && *_lease == lease && _lease->generation == _generation;
}

void IslandRenderSurfaceCoordinator::setPhase(IslandRenderSurfacePhase phase)
{
    if (phase == _phase) {
        return;
    }
    // Stored before the notice, so a listener that reads phase() sees the new value. Once
    // disposed, changes stay silent.
    _phase = phase;
    if (!_disposed) {
        _listeners.notify();
    }
}

void IslandRenderSurfaceCoordinator::forgetHolder()
{
    _lease.reset();
    _detach = {};
    _slot.attached.reset();
}

QCoro::Task<std::optional<Lease>> IslandRenderSurfaceCoordinator::acquire(IslandRenderDetachCallback detach,
                                                                         IslandRenderSurfaceOwner owner)
{
    if (_disposed) {
        throw StateError("Island render surface coordinator is disposed.");
    }
    // The ticket is drawn at the call, not when the queue reaches it, so the latest request wins:
    // with tickets 1 and 2 waiting, the first finds 1 != 2 and answers none, the second goes on.
    const std::int64_t ticket = ++_acquireTicket;
    std::function<QCoro::Task<std::optional<Lease>>()> operation = [this, ticket, detach, owner] {
        return runAcquire(ticket, detach, owner);
    };
    auto future = _queue.enqueue<std::optional<Lease>>(std::move(operation));
    std::optional<Lease> lease = co_await future;
    co_return lease;
}

QCoro::Task<std::optional<Lease>> IslandRenderSurfaceCoordinator::runAcquire(std::int64_t ticket,
                                                                            IslandRenderDetachCallback detach,
                                                                            IslandRenderSurfaceOwner owner)
{
    if (_disposed || ticket != _acquireTicket) {
        co_return std::nullopt;
    }
    // A holder asking again keeps its lease and generation and merely swaps its callback. During a
    // detach this shortcut is closed, and the owner has to go through a release like anyone else.
    if (_lease && _lease->owner == owner
        && (_phase == IslandRenderSurfacePhase::activating || _phase == IslandRenderSurfacePhase::attached)) {
        _detach = std::move(detach);
        co_return _lease;
    }
    if (_lease) {
        std::weak_ptr<bool> alive = _alive;
        const std::optional<Receipt> receipt = co_await releaseHeld();
        // An acceptable receipt is not enough: releaseHeld keeps _lease when it refuses the
        // release, for instance over a wrong generation, and then nothing may be granted.
        if (alive.expired() || !receipt || !receipt->isAcceptable() || _lease) {
            co_return std::nullopt;
        }
    }
    // A newer acquire or dispose may have come in while the old holder detached. The surface then
    // stays detached for whoever is next.
    if (_disposed || ticket != _acquireTicket) {
        co_return std::nullopt;
    }
    ++_generation;
    _lease = Lease{owner, _generation};
    _detach = std::move(detach);
    setPhase(IslandRenderSurfacePhase::activating);
    const std::optional<Lease> granted = _lease;
    co_return granted;
}

std::optional<Lease> IslandRenderSurfaceCoordinator::acquireIfDetached(IslandRenderDetachCallback detach,
                                                                      IslandRenderSurfaceOwner owner)
{
    const bool free = _phase == IslandRenderSurfacePhase::idle || _phase == IslandRenderSurfacePhase::detached;
    // A busy queue also refuses, since granting at once would overtake an acquire or release
    // already under way.
    if (_disposed || _lease || !free || _queue.isBusy()) {
        return std::nullopt;
    }
    ++_acquireTicket;
    ++_generation;
    _lease = Lease{std::move(owner), _generation};
    _detach = std::move(detach);
    setPhase(IslandRenderSurfacePhase::activating);
    return _lease;
}

QCoro::Task<std::optional<Receipt>> IslandRenderSurfaceCoordinator::release(std::optional<Lease> lease)
{
    if (!lease || _disposed) {
        co_return std::nullopt;
    }
    std::function<QCoro::Task<std::optional<Receipt>>()> operation = [this, lease]() -> QCoro::Task<std::optional<Receipt>> {
        // Checked when the operation runs, not when it is queued: by then the lease may belong to
        // someone else, whom a late release must not detach.
        if (!isCurrent(*lease)) {
            co_return std::nullopt;
        }
        const std::optional<Receipt> receipt = co_await releaseHeld();
        co_return receipt;
    };
    auto future = _queue.enqueue<std::optional<Receipt>>(std::move(operation));
    std::optional<Receipt> receipt = co_await future;
    co_return receipt;
}

QCoro::Task<std::optional<Receipt>> IslandRenderSurfaceCoordinator::releaseCurrent()
{
    if (_disposed) {
        co_return std::nullopt;
    }
    std::function<QCoro::Task<std::optional<Receipt>>()> operation = [this] { return releaseHeld(); };
    auto future = _queue.enqueue<std::optional<Receipt>>(std::move(operation));
    std::optional<Receipt> receipt = co_await future;
    co_return receipt;
}

// Runs the holder's callback and frees the surface only if classify finds no objection. Otherwise
// lease and callback stay in place and the phase remains detaching, so a later release can ask
// again. The caller gets the holder's own answer either way, or a failed receipt if the callback
// threw.
QCoro::Task<std::optional<Receipt>> IslandRenderSurfaceCoordinator::releaseHeld()
{
    if (!_lease) {
        setPhase(IslandRenderSurfacePhase::detached);
        co_return std::nullopt;
    }
    const Lease lease = *_lease;
    if (!_detach) {
        co_return Receipt::failed(lease);
    }
    setPhase(IslandRenderSurfacePhase::quiescing);
    // Must precede the callback, because retainDetachedGame accepts a game only in this phase.
    setPhase(IslandRenderSurfacePhase::detaching);
    // Copied, since the members can be replaced or cleared while the callback is suspended.
    const IslandRenderDetachCallback detach = _detach;
    std::weak_ptr<bool> alive = _alive;
    // Named first: GCC 12 mishandles temporaries built inside a co_await expression.
    auto detaching = async::invokeTask(detach, lease);
    auto outcome = co_await async::attempt(std::move(detaching));
    if (alive.expired()) {
        co_return std::nullopt;
    }
    const bool callbackFailed = outcome.failed();
    const std::optional<Receipt> answer = callbackFailed ? std::optional<Receipt>(Receipt::failed(lease)) : outcome.value();
    if (!_lease || !(*_lease == lease)) {
        co_return answer; // another operation replaced the lease meanwhile
    }
    // No receipt proves nothing: refused like an unclean one.
    const Receipt judged = answer.value_or(Receipt::failed(lease));
    // The parked slot is read only now, after the callback had its chance to fill it.
    if (!classify(callbackFailed, judged, lease, _slot.parked != nullptr)) {
        forgetHolder();
        // Grant and release each advance the counter: a first lease has generation 1, its release
        // moves to 2, and the next lease gets 3.
        ++_generation;
        setPhase(IslandRenderSurfacePhase::detached);
    } else {
        setPhase(IslandRenderSurfacePhase::detaching);
    }
    co_return answer;
}

// For a holder without a game to register: any attached game is dropped from the slot.
void IslandRenderSurfaceCoordinator::markAttached(const Lease &lease)
{
    if (!isCurrent(lease)) {
        return;
    }
    _slot.attached.reset();
    setPhase(IslandRenderSurfacePhase::attached);
}

void IslandRenderSurfaceCoordinator::markGameAttached(const Lease &lease, const VantrelIslandGamePtr &game)
{
    // A parked game blocks attaching, so the holder has to claim or discard it first.
    if (!isCurrent(lease) || !game || game->isDisposing() || !game->hasRenderSurfaceAttachment() || _slot.parked) {
        return;
    }
    _slot.attached = game;
    setPhase(IslandRenderSurfacePhase::attached);
}

// Parks a game for the next holder; to be called from within the detach callback, before the
// receipt is answered. The game must already have left its render surface and fit the picture
// budget, else false and the slot is unchanged.
bool IslandRenderSurfaceCoordinator::retainDetachedGame(const Lease &lease, const VantrelIslandGamePtr &game)
{
    if (!isCurrent(lease) || _phase != IslandRenderSurfacePhase::detaching || !game
        || game->hasRenderSurfaceAttachment() || game->isDisposing() || !withinPictureBudget(*game)) {
        return false;
    }
    // A different game parked earlier would lose its place here, so its runtime is disposed of
    // first; parking the same game twice leaves it running.
    if (_slot.parked && _slot.parked != game) {
        (void)_slot.parked->disposeRuntime();
    }
    _slot.parked = game;
    return true;
}

// Moves ownership to the new holder, leaving the slot empty. Works only between the grant and the
// attach call; null means a stale lease, a wrong phase or nothing parked.
VantrelIslandGamePtr IslandRenderSurfaceCoordinator::claimDetachedGame(const Lease &lease)
{
    if (!isCurrent(lease) || _phase != IslandRenderSurfacePhase::activating) {
        return nullptr;
    }
    return std::exchange(_slot.parked, nullptr);
}

bool IslandRenderSurfaceCoordinator::discardDetachedGame()
{
    if (!_slot.parked) {
        return true;
    }
    // On failure the game stays parked, so finishDiscardDetachedGame can still wait for its
    // disposal.
    if (!_slot.parked->disposeRuntime()) {
        return false;
    }
    const VantrelIslandGamePtr game = std::exchange(_slot.parked, nullptr);
    return game->pictureRegistry().isEmpty();
}

QCoro::Task<bool> IslandRenderSurfaceCoordinator::finishDiscardDetachedGame()
{
    if (!_slot.parked) {
        co_return true;
    }
    const VantrelIslandGamePtr game = _slot.parked;
    std::weak_ptr<bool> alive = _alive;
    const bool disposed = co_await game->disposeRuntimeAsync();
    // The slot may have been claimed or refilled during the wait; only the game disposed of here
    // may be removed from it.
    if (alive.expired() || _slot.parked != game || !disposed) {
        co_return false;
    }
    _slot.parked.reset();
    co_return game->pictureRegistry().isEmpty();
}

int IslandRenderSurfaceCoordinator::currentPictureCount() const
{
    // The attached game comes first and the two are never summed: during a detach both slots can
    // hold the same game.
    if (_slot.attached) return _slot.attached->pictureRegistry().pictureCount();
    if (_slot.parked) return _slot.parked->pictureRegistry().pictureCount();
    return 0;
}

std::int64_t IslandRenderSurfaceCoordinator::currentApproximatePictureBytes() const
{
    if (_slot.attached) return _slot.attached->pictureRegistry().retainedBytes();
    if (_slot.parked) return _slot.parked->pictureRegistry().retainedBytes();
    return 0;
}

void IslandRenderSurfaceCoordinator::dispose()
{
    if (_disposed) {
        return;
    }
    // Set before anything else, so the callback below can no longer park a game and no listener is
    // notified. The new ticket makes queued acquires answer none.
    _disposed = true;
    ++_acquireTicket;
    (void)discardDetachedGame();
    if (!_lease || !_detach) {
        forgetHolder();
        _phase = IslandRenderSurfacePhase::idle;
        return;
    }
    const Lease lease = *_lease;
    const IslandRenderDetachCallback detach = _detach;
    // Directly, not through the queue: the holder lets go whatever is queued.
    [](IslandRenderSurfaceCoordinator *self, std::weak_ptr<bool> alive, IslandRenderDetachCallback detach,
       Lease lease) -> QCoro::Task<void> {
        // The coroutine works on its parameters, which live in its frame, rather than on captures
        // that would vanish with the temporary lambda.
        auto detaching = async::invokeTask(detach, lease);
        (void)co_await async::attempt(std::move(detaching));
        if (alive.expired()) {
            co_return;
        }
        // Whether the callback succeeded no longer matters; the holder is forgotten in either
        // case.
        if (self->_lease && *self->_lease == lease) {
            self->forgetHolder();
            self->_phase = IslandRenderSurfacePhase::idle;
        }
    }(this, _alive, detach, lease);
}

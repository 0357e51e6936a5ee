/*
 * Decides what an island's home shows in two steps. The session and, where needed, the user's
 * island list resolve to a state; once that state is ready, a snapshot read for the signed-in user
 * has its say before the result is published. Changes of the session or list run the resolution
 * again, and generation counters discard reads that have been overtaken. The shown state is
 * replaced, and listeners told, only when the combined result differs.
 */
#include "features/island_home/controllers/island_home_state_controller.h"

#include "features/island_home/domain/island_snapshot_admission.h"

#include "base/async/outcome.h"
#include "base/log/safe_debug_log.h"
#include "core/network/api_failure.h"
#include "features/islands/controllers/my_islands_controller.h"
#include "features/session/controllers/session_controller.h"

namespace {

std::optional<QString> signedInUserId(const SessionController *session)
{
    if (!session || !session->state().currentUser) {
        return std::nullopt;
    }
    return session->state().currentUser->id;
}

// Being listed is not enough: a membership with another status does not count.
bool holdsActiveIsland(const MyIslandsState &state, const QString &islandId)
{
    for (const IslandMembershipSummary &item : state.islands) {
        if (item.island.id == islandId && item.membership.status == QLatin1String("ACTIVE")) {
            return true;
        }
    }
    return false;
}

} // namespace

IslandHomeStateController::IslandHomeStateController(QString islandId, Dependencies dependencies)
    : _islandId(std::move(islandId)), _dependencies(std::move(dependencies))
{
    if (_dependencies.session) {
        connect(_dependencies.session.get(), &SessionController::changed, this, [this] { recompute(); });
    }
    if (_dependencies.myIslands) {
        connect(_dependencies.myIslands.get(), &MyIslandsController::changed, this, [this] { recompute(); });
    }
    // Resolves once right away, since the sources may already hold their data and need not signal
    // again.
    recompute();
}

IslandHomeStateController::~IslandHomeStateController() = default;

void IslandHomeStateController::recompute()
{
    if (!_dependencies.session) {
        _resolved = IslandHomeState::unavailable(QStringLiteral("默认岛状态暂时不可用。"));
        publish();
        return;
    }
    const SessionState &session = _dependencies.session->state();
    const MyIslandsState *myIslands = nullptr;
    if (islandHomeNeedsMyIslands(_islandId, session) && _dependencies.myIslands) {
        if (!_myIslandsRequested) {
            // Set before the read starts, because a change signalled by the list comes straight
            // back into this method and must not start another read.
            _myIslandsRequested = true;
            // A list read before the user joined this island (a share link, a member code) may
            // lack it: it is read again before it can turn the user away.
            if (holdsActiveIsland(_dependencies.myIslands->state(), _islandId)) {
                // The island is already in the list, so no full refresh has to be awaited before a
                // verdict counts.
                _sharedListConfirmed = true;
                (void)_dependencies.myIslands->refreshIfStale();
            } else {
                confirmSharedList();
            }
        }
        myIslands = &_dependencies.myIslands->state();
    } else if (islandHomeNeedsMyIslands(_islandId, session) && _dependencies.loadMemberships) {
        // Used only without a shared list controller; the list is then read and kept here.
        if (!_memberships) {
            startMemberships();
        }
        myIslands = &*_memberships;
    }
    IslandHomeState resolved = resolveIslandHomeState(_islandId, session, myIslands);
    // A list lacking the island first resolves to forbidden, which is shown as loading until the
    // refresh has ended. If the island is still missing then, forbidden stands.
    if (resolved.status == IslandHomeStatus::forbidden && _dependencies.myIslands && myIslands &&
        !_sharedListConfirmed) {
        resolved = IslandHomeState::loading();
    }
    // Compared before the resolved state is replaced below, as both the old and the new one are
    // needed.
    const bool wasReady = _resolved.status == IslandHomeStatus::ready;
    const bool sameIsland = wasReady && resolved.status == IslandHomeStatus::ready && _resolved.island &&
                            resolved.island && _resolved.island->id == resolved.island->id;
    // Another user signed in meanwhile: the snapshot read for the previous one admits nobody.
    const bool sameUser = signedInUserId(_dependencies.session.get()) == _snapshotUserId;
    _resolved = std::move(resolved);
    // Losing the ready state forgets the snapshot and its user, so becoming ready again starts a
    // new read.
    if (_resolved.status != IslandHomeStatus::ready) {
        ++_generation; // a read in flight no longer matters
        _snapshotStarted = false;
        _snapshotUserId.reset();
        _snapshot = {};
        _snapshotMembership.reset();
    } else if (!sameIsland || !_snapshotStarted || !sameUser) {
        // Publishes by itself, hence the return. While the same island stays ready for the same
        // user, a change of session or list does not repeat the read.
        startSnapshot();
        return;
    }
    publish();
}

QCoro::Task<void> IslandHomeStateController::confirmSharedList()
{
    QPointer<IslandHomeStateController> self(this);
    // A copy of the pointer keeps the list controller alive during the refresh even if this object
    // goes away.
    const std::shared_ptr<MyIslandsController> myIslands = _dependencies.myIslands;
    // Wraps the shared future in a task, the form that attempt takes; the future is a by-value
    // parameter and so lives in the coroutine frame.
    const auto read = [](async::SharedFuture<void> refreshed) -> QCoro::Task<void> { co_await refreshed; };
    auto refreshed = myIslands->refresh();
    const auto outcome = co_await async::attempt(read(std::move(refreshed)));
    if (!self) {
        co_return;
    }
    if (outcome.failed()) {
        safeDebugLog("island-home:my-islands", outcome.error());
    }
    // Set after a failed refresh too, otherwise a forbidden result would stay shown as loading for
    // good.
    _sharedListConfirmed = true;
    recompute();
}

std::optional<QString> IslandHomeStateController::roleOnIsland() const
{
    // The admitted snapshot's role comes first; the list only fills in while there is none, and
    // only with an active membership.
    if (_snapshotMembership) {
        return _snapshotMembership->member.role;
    }
    const MyIslandsState *list = _dependencies.myIslands ? &_dependencies.myIslands->state()
                                                         : (_memberships ? &*_memberships : nullptr);
    if (!list) {
        return std::nullopt;
    }
    for (const IslandMembershipSummary &item : list->islands) {
        if (item.island.id == _islandId && item.membership.status == QLatin1String("ACTIVE")) {
            return item.membership.role;
        }
    }
    return std::nullopt;
}

void IslandHomeStateController::startMemberships()
{
    _memberships = MyIslandsState{};
    // A retry raises the generation from 1 to 2, so the answer to read 1 is dropped even if it
    // arrives last.
    readMemberships(++_membershipsGeneration);
}

QCoro::Task<void> IslandHomeStateController::readMemberships(quint64 generation)
{
    QPointer<IslandHomeStateController> self(this);
    const auto load = _dependencies.loadMemberships;
    auto outcome = co_await async::attempt(async::invokeTask(load));
    if (!self || generation != _membershipsGeneration) {
        co_return;
    }
    MyIslandsState state;
    if (outcome.succeeded()) {
        state.islands = std::move(outcome).value();
        state.status = state.islands.isEmpty() ? MyIslandsStatus::empty : MyIslandsStatus::ready;
    } else {
        try {
            // Rethrown to sort it by type: an API failure chooses its own list state, anything
            // else is logged and becomes a plain error.
            std::rethrow_exception(outcome.error());
        } catch (const ApiFailure &failure) {
            state = MyIslandsState::forFailure(failure);
        } catch (...) {
            safeDebugLogCurrentException("island-home:my-islands");
            state.status = MyIslandsStatus::error;
        }
    }
    _memberships = std::move(state);
    recompute();
}

void IslandHomeStateController::startSnapshot()
{
    _snapshotStarted = true;
    // Remembers whom the read is for; a later resolution compares it with the user signed in then.
    _snapshotUserId = signedInUserId(_dependencies.session.get());
    const quint64 generation = ++_generation;
    if (!_dependencies.loadSnapshot) {
        // With no loader there is nothing to wait for, and the resolved state is shown as it is.
        _snapshot = IslandHomeSnapshotOutcome::available();
        publish();
        return;
    }
    _snapshot = {};
    _snapshotMembership.reset();
    // Published before the read, so the emptied outcome replaces the previous one while waiting.
    publish();
    readSnapshot(generation);
}

QCoro::Task<void> IslandHomeStateController::readSnapshot(quint64 generation)
{
    QPointer<IslandHomeStateController> self(this);
    const auto load = _dependencies.loadSnapshot;
    auto outcome = co_await async::attempt(async::invokeTask(load, _islandId));
    // The user is checked as well as the generation, since the account may have changed without a
    // new read having started yet.
    if (!self || generation != _generation || signedInUserId(_dependencies.session.get()) != _snapshotUserId) {
        co_return; // a newer read, or one for the user signed in now, owns the state
    }
    std::exception_ptr error = outcome.succeeded() ? std::exception_ptr{} : outcome.error();
    std::optional<MyIslandMembership> membership;
    if (outcome.succeeded()) {
        membership = std::move(outcome).value();
        // A snapshot of another user's membership, or of one that is not active, admits no one.
        if (auto refused = islandSnapshotAdmissionFailure(*membership, signedInUserId(_dependencies.session.get()))) {
            // Dropped so that roleOnIsland cannot answer with the role of a refused membership;
            // the refusal then takes the same path as a failed read.
            membership.reset();
            error = std::make_exception_ptr(*refused);
        }
    }
    if (error) {
        safeDebugLog("island-home:snapshot", error);
    }
    _snapshotMembership = std::move(membership);
    _snapshot = error ? IslandHomeSnapshotOutcome::failed(error) : IslandHomeSnapshotOutcome::available();
    publish();
}

void IslandHomeStateController::publish()
{
    IslandHomeState shown = islandHomeInitialSnapshotState(_resolved, _snapshot);
    if (shown == _shown) {
        return;
    }
    // Only the step into forbidden calls the callback; a change between two forbidden states does
    // not repeat it.
    const bool turnsForbidden =
        shown.status == IslandHomeStatus::forbidden && _shown.status != IslandHomeStatus::forbidden;
    // Stored before the callback and the signal, so a publish made from inside them compares with
    // the new state.
    _shown = std::move(shown);
    if (turnsForbidden && _dependencies.onForbidden) {
        _dependencies.onForbidden();
    }
    emit changed();
}

void IslandHomeStateController::retry()
{
    // The resolution already succeeded, so only the snapshot is read again.
    if (_resolved.status == IslandHomeStatus::ready) {
        startSnapshot();
        return;
    }
    // A panel that the island list gave reads the list again; one that the session gave
    // resolves the session again.
    if (_dependencies.session && islandHomeNeedsMyIslands(_islandId, _dependencies.session->state())) {
        if (_dependencies.myIslands) {
            (void)_dependencies.myIslands->refresh();
            return;
        }
        if (_dependencies.loadMemberships) {
            startMemberships();
            // Resolves against the reset list at once instead of waiting for the read to end.
            recompute();
            return;
        }
    }
    if (_dependencies.session) {
        // The session is passed as a parameter, not captured: the lambda is a temporary, and
        // captures would be gone when the coroutine resumes.
        [](std::shared_ptr<SessionController> session) -> QCoro::Task<void> {
            (void)co_await session->resolve();
        }(_dependencies.session);
    }
}

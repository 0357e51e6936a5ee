/*
 * Keeps an island's members, the viewer's membership and the members' presence in one state and
 * emits changed() when it is replaced. Refreshes, page loads and edits are coroutines that
 * remember the generation they started in; a later refresh, snapshot, edit or session reset raises
 * it, so a late result is dropped instead of overwriting newer state. An edit has precedence:
 * while it runs, refreshes are queued until it ends, and page loads and presence updates are
 * refused. A timer announces when a member's presence runs out, since that happens without any new
 * data.
 */
#include "features/island_members/controllers/island_members_controller.h"

#include "base/async/outcome.h"
#include "features/island_members/domain/island_members_repository.h"

#include <QPointer>

#include <algorithm>

namespace {

// Snapshots list at most this many members; a full one leaves the rest to paging.
constexpr qsizetype snapshotPageSize = 100;

} // namespace

IslandMembersController::IslandMembersController(QString islandId, std::shared_ptr<IslandMembersRepository> repository,
                                                 std::shared_ptr<async::Scheduler> scheduler)
    : _islandId(std::move(islandId)), _repository(std::move(repository)), _scheduler(std::move(scheduler))
{
}

IslandMembersController::~IslandMembersController()
{
    // Disposing here also settles the future of a queued refresh, so no caller is left waiting on
    // a destroyed controller.
    if (!_disposed)
        dispose();
}

int IslandMembersController::activeDisplayMemberCount() const
{
    // Counted against the current time, so the result can fall while the state stays the same; the
    // presence timer emits changed() for that case.
    return _state.activeDisplayMemberCountAt(_scheduler->wallNow());
}

void IslandMembersController::setState(IslandMembersState state)
{
    if (_disposed)
        return;
    _state = std::move(state);
    // The new state may carry other presence times, so the timer is set again before listeners are
    // told.
    schedulePresenceExpiry();
    emit changed();
}

async::SharedFuture<void> IslandMembersController::refresh()
{
    if (_disposed)
        return async::SharedFuture<void>::ready();
    // The returned future settles when the refresh that follows the edit does, not when the edit
    // ends.
    if (editRunning())
        return queueRefresh();
    // The generation rises as the read starts, which makes a page load still under way stale.
    return _refreshes.run([this] { return runRefresh(++_generation); });
}

QCoro::Task<void> IslandMembersController::runRefresh(quint64 generation)
{
    // The controller can be destroyed while the coroutine is suspended, so the guard is tested
    // before any member is touched again.
    QPointer<IslandMembersController> guard(this);
    const IslandMembersState prior = _state;
    setState(prior.showsContent() ? prior.asRefreshing() : IslandMembersState{});
    // setState notifies listeners synchronously, and one of them may have disposed the controller
    // or started an edit.
    if (_disposed || generation != _generation || editRunning())
        co_return;

    const auto repository = _repository;
    const QString islandId = _islandId;
    // Both reads start before either is awaited.
    QCoro::Task<MyIslandMembership> membershipRead = repository->fetchMyMembership(islandId);
    QCoro::Task<IslandMembersPage> pageRead = repository->fetchMembersPage(islandId, std::nullopt);
    auto membership = co_await async::attempt<ApiFailure>(std::move(membershipRead));
    auto page = co_await async::attempt<ApiFailure>(std::move(pageRead));
    if (!guard || _disposed || generation != _generation)
        co_return;

    // The membership failure wins when both reads fail. If it is an ApiFailure, an unexpected
    // error of the page read is dropped in its favour.
    const ApiFailure *failure = membership.failure() ? membership.failure() : page.failure();
    if (membership.failedOtherwise())
        std::rethrow_exception(membership.error());
    if (!failure && page.failedOtherwise())
        std::rethrow_exception(page.error());
    if (failure) {
        // Content already on screen survives a passing failure. The three kinds listed mean the
        // viewer may not see this list, so it is replaced by the failure, as it is when nothing
        // had been loaded.
        const bool contentStays = prior.showsContent() && failure->kind() != ApiFailureKind::forbidden
                                  && failure->kind() != ApiFailureKind::notFound
                                  && failure->kind() != ApiFailureKind::unauthenticated;
        setState(contentStays ? prior.withRefreshFailure(*failure) : IslandMembersState::forFailure(*failure));
        co_return;
    }

    IslandMembersPage read = std::move(page).value();
    // Without a next cursor the list is complete and loadMore does nothing.
    _cursor = read.nextCursor;
    if (read.members.isEmpty())
        setState(IslandMembersState::empty(std::move(membership).value(), prior.presenceByMemberId,
                                           prior.presenceSnapshotAt));
    else
        setState(IslandMembersState::ready(std::move(read.members), std::move(membership).value(),
                                           prior.presenceByMemberId, prior.presenceSnapshotAt));
}

QCoro::Task<void> IslandMembersController::loadMore()
{
    if (_disposed || !_cursor || isLoadingMore() || editRunning() || _refreshes.isRunning()
        || _state.isRefreshing || !_state.showsContent())
        co_return;
    co_await runLoadMore();
}

QCoro::Task<void> IslandMembersController::runLoadMore()
{
    QPointer<IslandMembersController> guard(this);
    const quint64 generation = _generation;
    const QString cursor = *_cursor;
    _pageLoadGeneration = generation;
    emit changed();

    const auto repository = _repository;
    auto page = co_await async::attempt<ApiFailure>(repository->fetchMembersPage(_islandId, cursor));
    if (!guard)
        co_return;
    const bool current = !_disposed && generation == _generation;
    // The cursor must still be the one this page was requested with; otherwise the page would not
    // continue the list now held.
    if (current && !editRunning() && _cursor == cursor && page.succeeded()) {
        IslandMembersPage read = std::move(page).value();
        _cursor = read.nextCursor;
        QList<IslandMember> merged = _state.members;
        // A member can turn up on two pages. A repeated one is replaced in place and a new one
        // appended: A, B merged with B', C gives A, B', C.
        for (const IslandMember &member : read.members) {
            const auto listed = std::find_if(merged.begin(), merged.end(),
                                             [&](const IslandMember &m) { return m.id == member.id; });
            if (listed != merged.end())
                *listed = member;
            else
                merged.append(member);
        }
        if (_state.myMembership)
            setState(IslandMembersState::ready(std::move(merged), *_state.myMembership, _state.presenceByMemberId,
                                               _state.presenceSnapshotAt));
    } else if (current && page.failure()) {
        // The cursor is untouched here, so the same page can be requested again.
        setState(_state.withRefreshFailure(*page.failure()));
    }
    // An edit clears this mark and a later load sets its own, so a load removes the mark only if
    // it still carries its generation.
    if (_pageLoadGeneration == generation) {
        _pageLoadGeneration.reset();
        if (!_disposed)
            emit changed();
    }
    // Rethrown last, so the loading mark is cleared even after an unexpected error.
    if (page.failedOtherwise())
        std::rethrow_exception(page.error());
}

void IslandMembersController::replaceFromSnapshot(QList<IslandMember> members, MyIslandMembership membership,
                                                  QList<IslandMemberPresence> presence,
                                                  std::optional<QDateTime> presenceSnapshotAt)
{
    if (_disposed)
        return;
    if (editRunning()) {
        // The edit's result would be overwritten; read afresh once it ends.
        (void)refresh();
        return;
    }
    // Reads already running belong to the older generation now and will discard their results in
    // favour of the snapshot.
    ++_generation;
    _refreshes.reset();
    // With 100 members the last one's id becomes the cursor and paging continues after it; with 99
    // there is no cursor and the list counts as complete.
    _cursor = members.size() >= snapshotPageSize ? std::optional<QString>(members.last().id) : std::nullopt;

    IslandMemberPresenceMap map;
    for (const IslandMemberPresence &entry : presence) {
        if (entry.islandId != _islandId)
            continue;
        // Both the member id and the user id must agree, so presence of somebody outside the
        // snapshot is left out.
        const bool matches = std::any_of(members.cbegin(), members.cend(), [&](const IslandMember &member) {
            return member.id == entry.memberId && member.user.id == entry.userId;
        });
        if (matches)
            map.insert(entry.memberId, entry);
    }
    if (members.isEmpty())
        setState(IslandMembersState::empty(std::move(membership), std::move(map), std::move(presenceSnapshotAt)));
    else
        setState(IslandMembersState::ready(std::move(members), std::move(membership), std::move(map),
                                           std::move(presenceSnapshotAt)));
}

// True means the presence belongs to a listed active member, even if it was too old to change
// anything. False means it was refused: nobody matching is listed, its time lies in the future, or
// the controller cannot take it now.
bool IslandMembersController::applyPresence(IslandMemberPresence presence)
{
    if (_disposed || !_state.showsContent() || editRunning() || presence.islandId != _islandId)
        return false;
    const bool listed = std::any_of(_state.members.cbegin(), _state.members.cend(), [&](const IslandMember &member) {
        return member.id == presence.memberId && member.user.id == presence.userId && member.status == u"ACTIVE";
    });
    if (!listed)
        return false;
    const QDateTime now = _scheduler->wallNow();
    if (presence.lastActiveAt > now)
        return false;
    const auto stored = _state.presenceByMemberId.constFind(presence.memberId);
    // Updates can arrive out of order; one that is no newer than the stored entry is ignored.
    if (stored != _state.presenceByMemberId.constEnd() && presence.lastActiveAt <= stored->lastActiveAt)
        return true;
    if (presence.lastActiveAt.msecsTo(now) >= IslandMembersState::activeWindowMs)
        return true;
    // Expiry is counted from this local receipt time in preference to the snapshot's time.
    presence.receivedAt = now;
    IslandMemberPresenceMap map = _state.presenceByMemberId;
    map.insert(presence.memberId, std::move(presence));
    setState(_state.withPresence(std::move(map), _state.presenceSnapshotAt));
    return true;
}

// Gives true only when the change was applied. A refused, failed or superseded edit gives false,
// while an error other than ApiFailure is thrown to the caller.
QCoro::Task<bool> IslandMembersController::updateMember(QString memberId, std::optional<QString> nickname,
                                                        std::optional<QString> role)
{
    if (_disposed || !_state.showsContent() || editRunning())
        co_return false;
    const bool ok = co_await runEdit(std::move(memberId), std::move(nickname), std::move(role));
    co_return ok;
}

QCoro::Task<bool> IslandMembersController::runEdit(QString memberId, std::optional<QString> nickname,
                                                   std::optional<QString> role)
{
    QPointer<IslandMembersController> guard(this);
    // Raising the generation below discards the refresh under way, so another is queued to replace
    // it after the edit.
    if (_refreshes.isRunning() || _state.isRefreshing)
        (void)queueRefresh();
    // The pointer's identity marks this edit; the number it holds is not used.
    auto token = std::make_shared<int>(0);
    _editToken = token;
    const quint64 generation = ++_generation;
    _refreshes.reset();
    _pageLoadGeneration.reset();
    const std::optional<MyIslandMembership> ownBefore = _state.myMembership;
    setState(_state.asEditing(memberId));

    const auto repository = _repository;
    auto outcome = co_await async::attempt<ApiFailure>(repository->updateMember(_islandId, memberId, nickname, role));
    if (!guard)
        co_return false;
    // A session reset or disposal came in between, so the outcome must not reach the state.
    if (_disposed || generation != _generation || _editToken != token) {
        endEdit(token);
        if (outcome.failedOtherwise())
            std::rethrow_exception(outcome.error());
        co_return false;
    }
    if (const ApiFailure *failure = outcome.failure()) {
        // The state is set before endEdit, because endEdit may start the queued refresh, which
        // builds on the current state.
        setState(_state.withEdit(*failure, std::nullopt, std::nullopt));
        endEdit(token);
        co_return false;
    }
    if (outcome.failedOtherwise()) {
        endEdit(token);
        std::rethrow_exception(outcome.error());
    }
    const IslandMember updated = std::move(outcome).value();
    if (ownBefore && ownBefore->member.id == updated.id && ownBefore->member.role != updated.role)
        (void)queueRefresh(); // the viewer's own permissions may have changed
    setState(_state.withUpdatedMember(updated));
    endEdit(token);
    co_return true;
}

async::SharedFuture<void> IslandMembersController::queueRefresh()
{
    // Requests made during one edit share a single promise and so lead to one refresh.
    if (!_queuedRefresh)
        _queuedRefresh.emplace();
    return _queuedRefresh->future();
}

void IslandMembersController::endEdit(const std::shared_ptr<int> &token)
{
    if (_editToken != token)
        return;
    // Cleared before refresh() is called, which would otherwise see a running edit and queue
    // itself again.
    _editToken.reset();
    if (!_queuedRefresh)
        return;
    async::SharedPromise<void> promise = *std::exchange(_queuedRefresh, std::nullopt);
    const async::SharedFuture<void> following = refresh();
    // The callback holds the promise and the future but not the controller, so waiting callers are
    // answered even if the controller has gone.
    following.onSettled([promise, following]() mutable {
        if (following.hasFailed())
            promise.reject(following.failure());
        else
            promise.resolve();
    });
}

void IslandMembersController::dropPendingWork()
{
    ++_generation;
    _refreshes.reset();
    _pageLoadGeneration.reset();
    _cursor.reset();
    _editToken.reset();
    if (_queuedRefresh) {
        // Callers are resolved although no refresh ran. The promise is taken out of the member
        // first, so code resumed by it finds nothing queued.
        std::exchange(_queuedRefresh, std::nullopt)->resolve();
    }
    _presenceTimer.cancel();
    // Makes an expiry callback from the earlier timer do nothing should it still run.
    ++_presenceToken;
}

void IslandMembersController::resetForSession()
{
    if (_disposed)
        return;
    dropPendingWork();
    setState(IslandMembersState{});
}

void IslandMembersController::dispose()
{
    // Set before the pending work is dropped, so callers resumed by that cannot start new work.
    _disposed = true;
    dropPendingWork();
}

// Arms one timer for the nearest expiry and, when it fires, looks for the next. At second 100 with
// expiries at 90, 130 and 200, it waits 30 seconds, then 70.
void IslandMembersController::schedulePresenceExpiry()
{
    _presenceTimer.cancel();
    const quint64 token = ++_presenceToken;
    const QDateTime now = _scheduler->wallNow();
    std::optional<QDateTime> earliest;
    for (const IslandMemberPresence &presence : _state.presenceByMemberId) {
        const std::optional<QDateTime> seenAt = presence.receivedAt ? presence.receivedAt : _state.presenceSnapshotAt;
        if (!seenAt)
            continue;
        const QDateTime expiry = seenAt->addMSecs(IslandMembersState::activeWindowMs);
        // Strictly later than now: an expiry that has just been reached is skipped, so the timer
        // is not set again with no delay.
        if (expiry > now && (!earliest || expiry < *earliest))
            earliest = expiry;
    }
    if (!earliest)
        return;
    QPointer<IslandMembersController> guard(this);
    _presenceTimer = _scheduler->after(async::Millis(now.msecsTo(*earliest)), [guard, token] {
        if (!guard || guard->_disposed || token != guard->_presenceToken)
            return;
        // The state itself has not changed; listeners are told because the active count depends on
        // the time.
        guard->schedulePresenceExpiry();
        emit guard->changed();
    });
}

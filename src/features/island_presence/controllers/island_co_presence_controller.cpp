/*
 * Keeps a live picture of who is present on one island, built from the messages of a session
 * transport, and publishes the viewer's own moves. start() reads a token and connects; the join
 * follows once the transport reports the connection, a snapshot then sets the whole member list,
 * and later messages amend it. _startGeneration outdates awaits and timers of an earlier start,
 * and _transportGeneration outdates messages of an earlier connection. State changes notify
 * through _setState(), except that _flushRemoteMoves() can fold batched moves in silently just
 * before a change that notifies.
 */
#include "features/island_presence/controllers/island_co_presence_controller.h"

#include "base/async/outcome.h"
#include "base/log/safe_debug_log.h"
#include "features/island_presence/domain/island_co_presence_rules.h"

#include <QPointer>

namespace {

// Codes after which the connection is given up and the status becomes failed. SESSION_NOT_JOINED
// is also restartable, so it ends here only once the automatic restart has been used.
bool isTerminalCode(const QString &code)
{
    return code == QLatin1String("SESSION_NOT_JOINED") || code == QLatin1String("UNAUTHENTICATED") ||
           code == QLatin1String("FORBIDDEN") || code == QLatin1String("SESSION_AUTH_UNAVAILABLE");
}

} // namespace

IslandCoPresenceController::IslandCoPresenceController(TokenReader tokenReader,
                                                       std::shared_ptr<IslandSessionTransport> transport,
                                                       QString webSocketOrigin, async::Scheduler &scheduler,
                                                       QObject *parent)
    : QObject(parent),
      _tokenReader(std::move(tokenReader)),
      _transport(std::move(transport)),
      _webSocketOrigin(std::move(webSocketOrigin)),
      _scheduler(scheduler)
{
    // The callback captures this, so dispose() has to cancel the subscription before the
    // controller goes away.
    _messages = _transport->listen([this](const IslandSessionTransportMessage &message) { _handleMessage(message); });
}

IslandCoPresenceController::~IslandCoPresenceController()
{
    dispose();
}

// Stores the state before emitting, so listeners already read the new one. It doesn't compare old
// and new: every call emits.
void IslandCoPresenceController::_setState(IslandCoPresenceState state)
{
    _state = std::move(state);
    emit changed();
}

QCoro::Task<void> IslandCoPresenceController::start(QString islandId, QString selfUserId)
{
    // Grants one automatic restart. _handleFailure() spends it and the next snapshot grants it
    // again, so a connection that keeps failing before any snapshot is not retried endlessly.
    _automaticRestart = true;
    co_await _start(std::move(islandId), std::move(selfUserId), true);
}

// Takes the ids by value because a restart passes them from _state, which is replaced below.
QCoro::Task<void> IslandCoPresenceController::_start(QString islandId, QString selfUserId, bool visible)
{
    if (_disposed) {
        co_return;
    }
    // Raised before anything else, so a token read still pending from an earlier start gives up
    // when it resumes.
    const quint64 generation = ++_startGeneration;
    if (_transportGeneration) {
        // The old island is left only if the connection was live; before that no join has been
        // sent.
        if (_live && _state.islandId) {
            _transport->leave(*_state.islandId);
        }
        _transport->disconnect();
    }
    _cancelTimers();
    _live = false;
    _desiredVisible = visible;
    _transportGeneration.reset();

    IslandCoPresenceState connecting;
    connecting.status = IslandCoPresenceStatus::connecting;
    connecting.islandId = islandId;
    connecting.selfUserId = selfUserId;
    _setState(std::move(connecting));

    // The controller can be destroyed while the token is being read, so self is tested first after
    // the await, before any member is touched.
    QPointer<IslandCoPresenceController> self(this);
    std::optional<QString> token;
    auto read = co_await async::attempt(async::invokeTask(_tokenReader));
    // A stop(), a dispose() or a newer start() during the read makes this start void; going on
    // would connect a session nobody wants any more.
    if (!self || _disposed || generation != _startGeneration) {
        co_return;
    }
    if (read.succeeded()) {
        token = read.value(); // a failing read counts as no token
    } else {
        safeDebugLog("island-co-presence-token", read.error());
    }
    if (token && !token->isEmpty()) {
        // The status stays connecting here; it becomes online with the first snapshot, not with
        // the connection itself.
        _transportGeneration = _transport->connect(*token, _webSocketOrigin);
        co_return;
    }
    // Reached for a failed read, an absent token and an empty one alike. No transport was opened,
    // so the automatic restart isn't involved and a new start() is needed.
    IslandCoPresenceState failed = _state;
    failed.status = IslandCoPresenceStatus::failed;
    failed.failureCode = QStringLiteral("SESSION_AUTH_UNAVAILABLE");
    _setState(std::move(failed));
}

void IslandCoPresenceController::stop()
{
    if (_disposed || _state.status == IslandCoPresenceStatus::stopped) {
        return;
    }
    // Outdates a token read in progress, which would otherwise connect after the stop.
    ++_startGeneration;
    if (_live && _state.islandId) {
        _transport->leave(*_state.islandId);
    }
    _transport->disconnect();
    _transportGeneration.reset();
    _live = false;
    _cancelTimers();
    _setState(IslandCoPresenceState::stopped());
}

// Final, unlike stop(): _disposed is never cleared, so later calls do nothing. It emits no change,
// and the destructor may call it a second time without effect.
void IslandCoPresenceController::dispose()
{
    if (_disposed) {
        return;
    }
    _disposed = true;
    ++_startGeneration;
    _cancelTimers();
    // Cancelled before the transport is shut down, so the disconnect can't come back here as a
    // message.
    _messages.cancel();
    _transport->disconnect();
    _transport->dispose();
}

bool IslandCoPresenceController::_isCurrentIsland(const QString &islandId) const
{
    return _state.islandId == islandId;
}

void IslandCoPresenceController::_handleMessage(const IslandSessionTransportMessage &message)
{
    // Drops what belongs to an earlier connection. With no generation set, as after stop() or
    // before a token is read, every message is dropped.
    if (_disposed || !_transportGeneration || transportGenerationOf(message) != *_transportGeneration) {
        return;
    }
    if (std::holds_alternative<IslandSessionTransportConnected>(message)) {
        _live = true;
        if (_state.islandId) {
            // Visibility set while connecting was only stored, as setVisible() sends nothing until
            // live; the join carries it to the service.
            _transport->join(*_state.islandId, _desiredVisible);
        }
    } else if (std::holds_alternative<IslandSessionTransportDisconnected>(message)) {
        _handleOffline();
    } else if (const auto *snapshot = std::get_if<IslandSessionTransportSnapshot>(&message)) {
        if (_isCurrentIsland(snapshot->islandId)) {
            _handleSnapshot(*snapshot);
        }
    } else if (const auto *updated = std::get_if<IslandSessionTransportMemberUpdated>(&message)) {
        if (_isCurrentIsland(updated->islandId)) {
            _touchServer();
            // Waiting moves go in before the update, so they are weighed against the member they
            // were accepted for. An applied update notifies for both; if it is rejected as older,
            // the moves still need the signal below, giving one signal in either case.
            const bool flushed = _flushRemoteMoves(false);
            const bool applied = _applyMember(updated->member);
            if (!applied && flushed) {
                emit changed();
            }
        }
    } else if (const auto *moved = std::get_if<IslandSessionTransportAvatarMoved>(&message)) {
        if (_isCurrentIsland(moved->islandId)) {
            _touchServer();
            _applyRemoteMove(*moved);
        }
    } else if (const auto *control = std::get_if<IslandSessionTransportControlUpdated>(&message)) {
        if (_isCurrentIsland(control->islandId)) {
            _handleControlUpdated(*control);
        }
    } else if (const auto *failure = std::get_if<IslandSessionTransportFailure>(&message)) {
        _handleFailure(failure->code);
    }
}

// Replaces the whole member list, so anyone missing from the snapshot disappears.
void IslandCoPresenceController::_handleSnapshot(const IslandSessionTransportSnapshot &snapshot)
{
    // Empties the batch first, so the accepted moves still count in movementRevision and none is
    // left to be applied on top of the snapshot.
    _flushRemoteMoves(false);
    _automaticRestart = true;
    _touchServer();

    const QString islandId = *_state.islandId;
    IslandCoPresenceMembers members;
    std::optional<IslandCoPresencePoint> ownSpawn;
    for (IslandCoPresenceMember member : snapshot.members) {
        if (!member.position) {
            // The place is derived from the island and user ids, so a member without a position
            // gets the same one in each snapshot instead of jumping about.
            member.position = stableIslandCoPresenceSpawn(islandId, member.userId);
            if (member.userId == _state.selfUserId) {
                ownSpawn = member.position;
            }
        }
        members.put(member);
    }
    IslandCoPresenceState next = _state;
    next.status = IslandCoPresenceStatus::online;
    next.membersByUserId = std::move(members);
    // Control is held only while visible, whatever the service grants; setVisible() and control
    // updates keep the same rule.
    next.canControl = snapshot.canControl && _desiredVisible;
    next.controlRevision = snapshot.controlRevision;
    next.visibleToPeers = _desiredVisible;
    next.snapshotRevision += 1;
    next.failureCode.reset();
    _setState(std::move(next));

    if (ownSpawn && snapshot.canControl && _desiredVisible) {
        // Goes after _setState(), because a delayed send checks the control flag stored there.
        _queueMove(*ownSpawn); // the service learns where the own avatar was placed
    }
    _flushPendingDirectMove();
}

void IslandCoPresenceController::_handleControlUpdated(const IslandSessionTransportControlUpdated &update)
{
    // Updates can arrive out of order: at revision 5 one with 4 is ignored, while another 5 is
    // applied.
    if (update.controlRevision < _state.controlRevision) {
        return; // an older decision
    }
    _flushRemoteMoves(false);
    _touchServer();
    IslandCoPresenceState next = _state;
    next.canControl = update.canControl && _desiredVisible;
    next.controlRevision = update.controlRevision;
    _setState(std::move(next));
    _flushPendingDirectMove();
}

// Clears the unsent own moves first, then either restarts once or records the failure.
void IslandCoPresenceController::_handleFailure(const QString &code)
{
    _flushRemoteMoves(false);
    _trailingTimer.cancel();
    _pendingPoint.reset();
    _pendingDirectMove.reset();

    const bool restartable =
        code == QLatin1String("SESSION_CONNECT_FAILED") || code == QLatin1String("SESSION_NOT_JOINED");
    if (_automaticRestart && _state.islandId && _state.selfUserId && restartable) {
        _automaticRestart = false;
        // A QCoro task starts at once and runs on after its handle goes out of scope. The current
        // visibility is passed along, so a hidden viewer stays hidden after the restart.
        auto restart = _start(*_state.islandId, *_state.selfUserId, _desiredVisible);
        return;
    }
    const bool terminal = isTerminalCode(code);
    if (terminal) {
        // Reset before disconnecting, so messages the transport still sends for this connection
        // are ignored.
        _transportGeneration.reset();
        _transport->disconnect();
        // Listeners are told twice: first offline with the peers removed, then failed with the
        // code, as next is copied after this call.
        _handleOffline();
    }
    IslandCoPresenceState next = _state;
    if (terminal) {
        next.status = IslandCoPresenceStatus::failed;
    }
    if (terminal || code == QLatin1String("SESSION_CONTROL_NOT_HELD")) {
        next.canControl = false;
    }
    next.failureCode = code;
    _setState(std::move(next));
}

// Returns whether the state was changed and listeners told; false means the known entry is newer.
// Equal times are applied. The own entry is kept when it is reported offline, whereas peers are
// removed.
bool IslandCoPresenceController::_applyMember(const IslandCoPresenceMember &member)
{
    IslandCoPresenceState next = _state;
    if (member.status == IslandCoPresenceMemberStatus::offline && member.userId != _state.selfUserId) {
        // Removing an absent member still tells listeners, as an applied update.
        next.membersByUserId.remove(member.userId);
        _setState(std::move(next));
        return true;
    }
    if (const auto *known = _state.membersByUserId.find(member.userId); known && known->updatedAt > member.updatedAt) {
        return false;
    }
    next.membersByUserId.put(member);
    _setState(std::move(next));
    return true;
}

// Collects moves instead of applying each one, so a burst leads to one signal. Moves of unknown
// members and moves older than the known entry are dropped.
void IslandCoPresenceController::_applyRemoteMove(const IslandSessionTransportAvatarMoved &move)
{
    const auto *member = _state.membersByUserId.find(move.userId);
    if (!member || member->updatedAt > move.occurredAt) {
        return;
    }
    const auto pending = _pendingMoves.constFind(move.userId);
    if (pending != _pendingMoves.cend()) {
        if (pending->occurredAt > move.occurredAt) {
            return;
        }
    } else {
        _pendingMoveOrder.append(move.userId);
    }
    // Only the newest move per user is kept, but every accepted one is counted. Three moves by one
    // member and one by another leave two entries and a count of 4.
    _pendingMoves.insert(move.userId, move);
    ++_acceptedMoves;
    if (_batchTimer.isActive()) {
        return;
    }
    // Records what the batch belongs to, so a timer firing after a restart, a reconnect or an
    // earlier flush finds a difference and does nothing.
    BatchContext context{_startGeneration, _transportGeneration, _state.islandId, _state.selfUserId,
                         ++_batchGeneration};
    _batchTimer = _scheduler.after(kRemoteBatch, [this, context] {
        if (_disposed || context.startGeneration != _startGeneration || context.batchGeneration != _batchGeneration ||
            context.transportGeneration != _transportGeneration || context.islandId != _state.islandId ||
            context.selfUserId != _state.selfUserId || !_live) {
            return; // the pending moves wait for the next flush or retirement
        }
        _flushRemoteMoves(true);
    });
}

// Applies the waiting moves and returns whether there were any. With notify false the caller must
// emit afterwards, or listeners miss the new positions.
bool IslandCoPresenceController::_flushRemoteMoves(bool notify)
{
    if (_pendingMoveOrder.isEmpty()) {
        return false;
    }
    const QList<QString> order = std::exchange(_pendingMoveOrder, {});
    const QHash<QString, IslandSessionTransportAvatarMoved> moves = std::exchange(_pendingMoves, {});
    // Read before _retireRemoteMoves(), which sets the counter back to 0.
    const qint64 count = _acceptedMoves;
    _retireRemoteMoves();

    IslandCoPresenceState next = _state;
    for (const QString &userId : order) {
        const IslandSessionTransportAvatarMoved &move = moves[userId];
        const auto *member = next.membersByUserId.find(userId);
        // Checked again because the entry may have changed since the move was queued: move()
        // stamps the own one with the current time without flushing.
        if (!member || move.occurredAt < member->updatedAt) {
            continue;
        }
        next.membersByUserId.put(member->withPosition(move.position, move.occurredAt));
    }
    next.movementRevision += count;
    _state = std::move(next);
    if (notify) {
        emit changed();
    }
    return true;
}

void IslandCoPresenceController::_retireRemoteMoves()
{
    _batchTimer.cancel();
    ++_batchGeneration;
    _pendingMoveOrder.clear();
    _pendingMoves.clear();
    _acceptedMoves = 0;
}

// Shows the own move at once, before the service has seen it, and then queues it for sending.
// False means that nothing was changed or sent.
bool IslandCoPresenceController::move(const IslandCoPresencePoint &point)
{
    if (_disposed || !_live || !_desiredVisible || !_state.canControl || !_state.selfUserId ||
        !isValidCoPresencePoint(point)) {
        return false;
    }
    const auto *own = _state.membersByUserId.find(*_state.selfUserId);
    if (!own) {
        return false;
    }
    IslandCoPresenceState next = _state;
    next.membersByUserId.put(own->withPosition(point, _scheduler.wallNow()));
    next.movementRevision += 1;
    _setState(std::move(next));
    _queueMove(point);
    return true;
}

// Sends the first point at once and holds later ones until the throttle has passed. If the
// throttle were 100 ms, with a send at 0 and points at 30 and 60, the timer set at 30 would run
// for 70 and send the point from 60; the one from 30 is dropped.
void IslandCoPresenceController::_queueMove(const IslandCoPresencePoint &point)
{
    const async::Millis now = _scheduler.monotonicNow();
    if (!_lastSentAt || now - *_lastSentAt >= kOwnMoveThrottle) {
        _sendMove(point, now);
        return;
    }
    _pendingPoint = point;
    if (_trailingTimer.isActive()) {
        return;
    }
    const quint64 generation = _startGeneration;
    _trailingTimer = _scheduler.after(kOwnMoveThrottle - (now - *_lastSentAt), [this, generation] {
        const auto pending = std::exchange(_pendingPoint, std::nullopt);
        // Control, visibility or the connection may have been lost while the point waited, in
        // which case it is discarded.
        if (pending && _canPublish(generation)) {
            _sendMove(*pending, _scheduler.monotonicNow());
        }
    });
}

void IslandCoPresenceController::_sendMove(const IslandCoPresencePoint &point, async::Millis at)
{
    _lastSentAt = at;
    _transport->move(point);
}

bool IslandCoPresenceController::_canPublish(quint64 startGeneration) const
{
    return !_disposed && startGeneration == _startGeneration && _live && _desiredVisible && _state.canControl;
}

// True means accepted, not yet moved: without control the point is kept until control arrives or
// the deadline passes. A second request replaces the first.
bool IslandCoPresenceController::requestDirectMove(const IslandCoPresencePoint &point)
{
    if (_disposed || !_live || !_desiredVisible || _state.status != IslandCoPresenceStatus::online ||
        !_state.selfUserId || !_state.membersByUserId.find(*_state.selfUserId) || !isValidCoPresencePoint(point)) {
        return false;
    }
    if (_state.canControl) {
        return move(point);
    }
    _pendingDirectMove =
        PendingDirectMove{point, _state.controlRevision, _scheduler.monotonicNow() + kDirectMoveDeadline};
    reassertVisibleControlInterest();
    return true;
}

void IslandCoPresenceController::_flushPendingDirectMove()
{
    if (!_pendingDirectMove || !_state.canControl) {
        return;
    }
    // Taken out before the checks, so a request is used up by the first grant even if it isn't
    // carried out.
    const PendingDirectMove request = *std::exchange(_pendingDirectMove, std::nullopt);
    // The grant must be newer than the request: asked at revision 4, a grant at 5 moves, while
    // another 4 does not. A request without a revision counts as -1, below any revision from 0 up.
    const bool perform = _desiredVisible && _live && request.controlRevision.value_or(-1) < _state.controlRevision &&
                         _scheduler.monotonicNow() <= request.deadline;
    if (perform) {
        move(request.point);
    }
}

void IslandCoPresenceController::setVisible(bool visible)
{
    if (_disposed || visible == _desiredVisible) {
        return;
    }
    _flushRemoteMoves(false);
    _desiredVisible = visible;
    // Points chosen before the switch are dropped in both directions, so none is sent once the
    // viewer shows up again.
    _trailingTimer.cancel();
    _pendingPoint.reset();
    _pendingDirectMove.reset();
    if (_live) {
        _transport->setVisibility(visible);
    }
    IslandCoPresenceState next = _state;
    // Hiding gives up control at once. Showing doesn't bring it back, since the flag is already
    // false by then; a control update or snapshot has to grant it.
    next.canControl = visible && _state.canControl;
    next.visibleToPeers = _live && visible;
    _setState(std::move(next));
}

// The last claim wins. The pointer is only compared, never dereferenced, so it serves purely as an
// identity.
void IslandCoPresenceController::claimVisibility(const void *owner)
{
    _visibilityOwner = owner;
}

void IslandCoPresenceController::setVisibleAs(const void *owner, bool visible)
{
    if (owner && owner == _visibilityOwner) {
        setVisible(visible);
    }
}

// Hides only for the current owner, so an earlier owner released late can't hide the viewer on
// behalf of a newer one.
void IslandCoPresenceController::releaseVisibility(const void *owner)
{
    if (owner && owner == _visibilityOwner) {
        setVisible(false);
        _visibilityOwner = nullptr;
    }
}

// Sends the visible flag again although it hasn't changed, which setVisible() would skip as a
// repeat.
void IslandCoPresenceController::reassertVisibleControlInterest()
{
    if (!_disposed && _live && _desiredVisible && !_state.canControl) {
        _transport->setVisibility(true);
    }
}

// Called for island messages, each of which proves the connection alive and starts the silence
// period anew.
void IslandCoPresenceController::_touchServer()
{
    _live = true;
    _lastServerMessageAt = _scheduler.monotonicNow();
    const quint64 generation = _startGeneration;
    _watchdog = _scheduler.after(kSilenceWatchdog, [this, generation] {
        // The silence is measured again on firing, so a message received since the timer was set
        // prevents the switch to offline.
        if (_canPublish(generation) && _lastServerMessageAt &&
            _scheduler.monotonicNow() - *_lastServerMessageAt >= kSilenceWatchdog) {
            _handleOffline();
        }
    });
}

// Drops all peers, whose presence can't be known without a connection, and keeps the own member
// marked offline. The transport is not disconnected here; callers that want that do it themselves.
void IslandCoPresenceController::_handleOffline()
{
    _flushRemoteMoves(false);
    _live = false;
    _pendingDirectMove.reset();
    _cancelTimers();
    IslandCoPresenceMembers members;
    if (_state.selfUserId) {
        if (const auto *own = _state.membersByUserId.find(*_state.selfUserId)) {
            IslandCoPresenceMember offline = *own;
            offline.status = IslandCoPresenceMemberStatus::offline;
            offline.updatedAt = _scheduler.wallNow();
            members.put(offline);
        }
    }
    IslandCoPresenceState next = _state;
    next.status = IslandCoPresenceStatus::offline;
    next.membersByUserId = std::move(members);
    next.canControl = false;
    next.visibleToPeers = false;
    _setState(std::move(next));
}

// Also clears what the timers would have sent or applied, so nothing from before a restart leaks
// into the next session. Without _lastSentAt the first move afterwards goes out at once.
void IslandCoPresenceController::_cancelTimers()
{
    _retireRemoteMoves();
    _pendingDirectMove.reset();
    _watchdog.cancel();
    _trailingTimer.cancel();
    _pendingPoint.reset();
    _lastSentAt.reset();
}

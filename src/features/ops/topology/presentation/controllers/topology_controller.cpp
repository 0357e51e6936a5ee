/*
 * Drives the periodic reading of the topology and holds the state that views show. setAccount()
 * and setActive() supply the two conditions for polling, and start() then reads at once and arms
 * the timer. Each refresh() remembers the generation and its own token before it suspends, and
 * afterwards applies its result only if both still match. State changes are announced through
 * notify(), which is silent after dispose().
 */
#include "features/ops/topology/presentation/controllers/topology_controller.h"

#include "base/async/outcome.h"
#include "core/network/api_failure.h"
#include "features/ops/topology/domain/topology_repository.h"

#include <QPointer>

TopologyController::TopologyController(std::shared_ptr<TopologyRepository> repository,
                                       std::shared_ptr<async::Scheduler> scheduler)
    : _repository(std::move(repository)), _scheduler(std::move(scheduler))
{
}

TopologyController::~TopologyController() = default;

QDateTime TopologyController::now() const
{
    return _scheduler->wallNow();
}

bool TopologyController::stale() const
{
    // A failed refresh counts as stale even if the snapshot is recent or there is none.
    return _lastRefreshFailed || (_snapshot && _snapshot->isStale(now()));
}

void TopologyController::notify()
{
    if (!_disposed)
        emit changed();
}

bool TopologyController::pollingAllowed() const
{
    return _active && _account && !_disposed && !_accessRevoked;
}

void TopologyController::start()
{
    // While access is revoked this does nothing, so leaving and reopening the view does not retry
    // by itself.
    if (!pollingAllowed())
        return;
    (void)refresh();
    schedulePolling();
}

void TopologyController::schedulePolling()
{
    if (!pollingAllowed())
        return;
    // Each tick arms the next one before reading. notify() is needed even when refresh() returns
    // early because a read is pending: stale() changes with the clock, not only with new data.
    _pollTimer = _scheduler->after(pollInterval, [this] {
        schedulePolling();
        notify();
        (void)refresh();
    });
}

void TopologyController::setActive(bool active)
{
    if (_disposed || active == _active)
        return;
    _active = active;
    _pollTimer.cancel();
    if (active)
        start();
}

void TopologyController::setAccount(std::optional<QString> account)
{
    if (_disposed || account == _account)
        return;
    _account = std::move(account);
    // Makes a read still pending for the previous account fail its current() check. Clearing
    // _inFlight lets start() begin a new read without waiting for the old one.
    ++_generation;
    _inFlight = 0;
    _snapshot.reset();
    _selectedNodeId.reset();
    _message.reset();
    _accessRevoked = false;
    _loading = false;
    _lastRefreshFailed = false;
    _pollTimer.cancel();
    notify();
    start();
}

QCoro::Task<void> TopologyController::refresh()
{
    // Only one read runs at a time. Revoked access is deliberately not tested, as a manual refresh
    // is the way to regain it.
    if (_disposed || !_active || !_account || _inFlight != 0)
        co_return;
    const quint64 generation = _generation;
    const quint64 token = ++_nextToken;
    _inFlight = token;
    _loading = true;
    _message.reset();
    notify();
    const QPointer<TopologyController> self(this);
    // `self` is tested first: if the controller was destroyed during the wait, no member may be
    // touched.
    const auto current = [&] { return self && !_disposed && _generation == generation && _inFlight == token; };
    QCoro::Task<TopologySnapshot> fetch = _repository->fetch();
    auto outcome = co_await async::attempt<ApiFailure>(std::move(fetch));
    if (!current())
        co_return;
    if (!outcome.failed()) {
        _snapshot = std::move(outcome).value();
        _accessRevoked = false;
        _lastRefreshFailed = false;
        // Resumes polling after a refusal cancelled the timer. _accessRevoked must already be
        // cleared, as schedulePolling() does nothing while it is set.
        if (!_pollTimer.isActive())
            schedulePolling();
        // The selection survives a refresh only if the new snapshot still has that node.
        if (_selectedNodeId && !_snapshot->node(*_selectedNodeId))
            _selectedNodeId.reset();
    } else {
        const ApiFailure *failure = outcome.failure();
        const bool refused = failure
                             && (failure->status() == 401 || failure->status() == 403
                                 || failure->kind() == ApiFailureKind::unauthenticated
                                 || failure->kind() == ApiFailureKind::forbidden);
        if (refused) {
            _accessRevoked = true;
            _snapshot.reset();
            _selectedNodeId.reset();
            _pollTimer.cancel();
            _message = accessMessage;
        } else {
            _lastRefreshFailed = true;
            _message = failureMessage;
        }
    }
    if (!current())
        co_return;
    _inFlight = 0;
    _loading = false;
    notify();
}

void TopologyController::select(const QString &nodeId)
{
    if (_disposed || !_snapshot || !_snapshot->node(nodeId))
        return;
    _selectedNodeId = nodeId;
    notify();
}

void TopologyController::dispose()
{
    if (_disposed)
        return;
    _disposed = true;
    // A read that is pending now finds another generation and drops its result.
    ++_generation;
    _pollTimer.cancel();
    _snapshot.reset();
    _selectedNodeId.reset();
    _inFlight = 0;
}

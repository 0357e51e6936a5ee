/*
 * Loads the finance document for the current identity and window and publishes each step through
 * changed(). The setters drop what no longer applies and then let activity() decide whether a
 * fetch is due; load() does the work for both the timer and the operator. A generation counter
 * ties a suspended load to the state it started from, so a late result cannot overwrite newer
 * state.
 */
#include "features/ops/ai_finance/ai_finance_controller.h"

#include "base/async/outcome.h"
#include "core/network/api_failure.h"
#include "features/ops/ai_finance/ai_finance_repository.h"

#include <QPointer>

AiFinanceController::AiFinanceController(std::shared_ptr<AiFinanceRepository> repository,
                                         std::shared_ptr<async::Scheduler> scheduler)
    : _repository(std::move(repository)), _scheduler(std::move(scheduler))
{
}

AiFinanceController::~AiFinanceController() = default;

void AiFinanceController::notify()
{
    if (!_disposed)
        emit changed();
}

void AiFinanceController::reset()
{
    // Outdates a load still in flight; that load then returns without touching the state, which is
    // why loading can be cleared here.
    ++_generation;
    _state.data.reset();
    _state.error.reset();
    _state.loading = false;
}

void AiFinanceController::setIdentity(std::optional<QString> identityKey)
{
    if (_disposed || identityKey == _state.identityKey)
        return;
    // Old data goes before the new key is announced, so listeners never see one identity's figures
    // under another.
    reset();
    _state.identityKey = std::move(identityKey);
    notify();
    activity();
}

void AiFinanceController::setWindow(std::optional<QString> from, std::optional<QString> to)
{
    if (_disposed || (from == _from && to == _to))
        return;
    _from = std::move(from);
    _to = std::move(to);
    reset();
    notify();
    activity();
}

void AiFinanceController::setActive(bool active)
{
    if (_disposed || active == _active)
        return;
    // Deactivating does not stop a load already running; its result is still stored.
    _active = active;
    activity();
}

// A shown position without a document fetches once the current frame is done; one with a
// document never refetches by itself.
void AiFinanceController::activity()
{
    if (!_active || _state.data || _state.loading || !_state.identityKey)
        return;
    // Conditions may change before the timer fires, so they are tested again inside; load() also
    // rechecks the identity.
    _check = _scheduler->after(async::Millis(0), [this] {
        if (_active && !_state.loading)
            (void)load();
    });
}

QCoro::Task<void> AiFinanceController::load()
{
    if (_disposed || _state.loading || !_active || !_state.identityKey)
        co_return;
    const std::optional<QString> identity = _state.identityKey;
    const quint64 generation = ++_generation;
    _state.loading = true;
    _state.error.reset();
    notify();
    // The controller may be destroyed during the await, so self has to be tested before any member
    // is read.
    const QPointer<AiFinanceController> self(this);
    QCoro::Task<FinanceData> fetch = _repository->fetch(_from, _to);
    auto outcome = co_await async::attempt<ApiFailure>(std::move(fetch));
    if (!self || _disposed || _generation != generation)
        co_return;
    if (!outcome.failed()) {
        if (_state.identityKey == identity)
            _state.data = std::move(outcome).value();
    } else if (const ApiFailure *failure = outcome.failure(); failure && (failure->status() == 401 || failure->status() == 403)) {
        // A refused authorization removes the document already held; other failures leave it in
        // place beside the error.
        _state.data.reset();
        _state.error = accessMessage;
    } else {
        _state.error = failureMessage;
    }
    _state.loading = false;
    notify();
}

void AiFinanceController::dispose()
{
    // Silences notify() and makes a suspended load end at its generation check.
    _disposed = true;
    ++_generation;
    _check.cancel();
}

/*
 * Keeps the key catalogue in step with one identity and lets one read or write run at a time. The
 * busy flag refuses overlapping work, and a generation number, raised by setIdentity, load, change
 * and dispose, tells a resumed coroutine whether its result still counts. change ends by calling
 * load, so the slots shown after a write come from a new read.
 */
#include "features/ops/ops_keys/ops_keys_controller.h"

#include "base/async/outcome.h"
#include "core/network/api_failure.h"
#include "features/ops/ops_keys/ops_keys_repository.h"

#include <QPointer>

OpsKeysController::OpsKeysController(std::shared_ptr<OpsKeysRepository> repository,
                                     std::shared_ptr<async::Scheduler> scheduler)
    : _repository(std::move(repository)), _scheduler(std::move(scheduler))
{
}

OpsKeysController::~OpsKeysController() = default;

void OpsKeysController::notify()
{
    if (!_disposed)
        emit changed();
}

// An empty key is never current, although it would compare equal to an empty identity.
bool OpsKeysController::isCurrentIdentity(const std::optional<QString> &identityKey) const
{
    return !_disposed && identityKey && _state.identityKey == identityKey;
}

void OpsKeysController::setIdentity(std::optional<QString> identityKey)
{
    if (_disposed || identityKey == _state.identityKey)
        return;
    ++_generation;
    _state.identityKey = std::move(identityKey);
    _state.catalog.reset();
    // The superseded coroutine returns early and will not clear busy itself, so it is released
    // here.
    _state.busy = false;
    _firstLoad.cancel();
    notify();
    if (_state.identityKey)
        _firstLoad = _scheduler->after(async::Millis(0), [this] { (void)load(); });
}

// preserveMessage spares only the text present at the start; a failed read still replaces it with
// readFailure.
QCoro::Task<void> OpsKeysController::load(bool preserveMessage)
{
    if (_disposed || _state.busy || !_state.identityKey)
        co_return;
    const quint64 generation = ++_generation;
    _state.busy = true;
    if (!preserveMessage)
        _state.message.reset();
    notify();
    const QPointer<OpsKeysController> self(this);
    QCoro::Task<OpsKeyCatalog> read = _repository->catalog();
    auto outcome = co_await async::attempt(std::move(read));
    // self is tested first because the object may be gone after the wait, and then no member may
    // be touched.
    if (!self || _disposed || _generation != generation)
        co_return;
    if (!outcome.failed()) {
        _state.catalog = std::move(outcome).value();
    } else {
        _state.catalog.reset();
        _state.message = readFailure;
    }
    _state.busy = false;
    notify();
}

QCoro::Task<void> OpsKeysController::change(OpsKeyItem item, std::optional<KeyEditValue> replacement)
{
    if (_disposed || _state.busy || !_state.catalog || !_state.catalog->storageReady)
        co_return;
    const QString operationId = newOpsKeyOperation();
    const quint64 generation = ++_generation;
    _state.busy = true;
    notify();
    Json body = opsKeyWriteBody(item, replacement, operationId);
    // Drops this coroutine's copy of the key before the wait; the body now carries it.
    replacement.reset();
    const QPointer<OpsKeysController> self(this);
    QCoro::Task<void> write = _repository->write(item.scope, std::move(body));
    auto outcome = co_await async::attempt<ApiFailure>(std::move(write));
    if (!self || _disposed || _generation != generation)
        co_return;
    if (!outcome.failed()) {
        _state.message = saved;
    } else if (const ApiFailure *failure = outcome.failure(); failure && failure->status()) {
        _state.message = failure->message();
    } else {
        // No answer, a changed sign-in or anything else: the outcome is unknown and the key is
        // not sent again; the operator checks the revision and types the key anew.
        _state.message = uncertain;
    }
    // load returns at once while busy is set, so this has to come first.
    _state.busy = false;
    notify();
    QCoro::Task<void> refreshing = load(/*preserveMessage=*/true);
    co_await std::move(refreshing);
}

void OpsKeysController::dispose()
{
    _disposed = true;
    // Makes reads and writes still waiting drop their results.
    ++_generation;
    _firstLoad.cancel();
}

/*
 * Runs the update gate as a small state machine whose visible state is replaced as a whole and
 * announced through changed(). A check asks the repository, consults the stored snooze and may
 * later be refined by the launcher's own finding; an upgrade demand goes straight to the required
 * phase. A generation number makes results of overtaken checks drop out, and a QPointer guards
 * code that resumes after the controller is gone. Required updates share one preparation among all
 * waiters, and the update action launches only after it has succeeded.
 */
#include "features/client_update/domain/client_update_controller.h"

#include "base/async/outcome.h"
#include "base/async/scheduler.h"
#include "base/log/safe_debug_log.h"
#include "features/client_update/domain/client_release_policy_repository.h"
#include "features/client_update/domain/client_update_action_launcher.h"
#include "features/client_update/domain/client_update_snooze_store.h"
#include "shared/errors/format_error.h"

#include <QPointer>

#include <exception>

namespace {

ApiFailure invalidPolicyFailure()
{
    return ApiFailure(ApiFailureKind::invalidResponse, QStringLiteral("CLIENT_RELEASE_POLICY_INVALID"),
                      QStringLiteral("版本信息暂时无法读取，请重试。"));
}

// Fields that are not passed fall back to empty, so an old failure or dismissal does not leak into
// the next state.
ClientUpdateState stateOf(ClientUpdatePhase phase, std::optional<ClientReleasePolicy> policy = std::nullopt,
                          std::optional<ApiFailure> failure = std::nullopt, bool dismissed = false)
{
    return ClientUpdateState{.phase = phase,
                             .policy = std::move(policy),
                             .failure = std::move(failure),
                             .recommendationDismissed = dismissed};
}

// Whole percent of a known fraction, else none.
std::optional<int> wholePercent(const ClientUpdateProgress &progress)
{
    const std::optional<double> fraction = progress.fraction();
    if (!fraction) {
        return std::nullopt;
    }
    // The cast cuts off the remainder: 0.427 becomes 42.
    return static_cast<int>(*fraction * 100.0);
}

// Takes its arguments by value because they must live in the coroutine frame while it waits.
QCoro::Task<void> writeSnoozeAfter(async::SharedFuture<void> previous, std::shared_ptr<ClientUpdateSnoozeStore> store,
                                   QString releaseKey, QDateTime until)
{
    // Waiting for the previous write keeps writes in the order of the dismissals, so the latest
    // one is stored last.
    co_await previous;
    // A failed write is logged and swallowed; otherwise the writes queued behind it and a check
    // waiting for them would fail too.
    const auto written = co_await async::attempt(store->saveUntil(std::move(releaseKey), std::move(until)));
    if (written.failed()) {
        safeDebugLog("client-update-snooze-write", written.error());
    }
}

// Stands in for the preparation when the controller no longer exists, so the launcher gets a
// failed task and not a success.
QCoro::Task<void> refusePreparation()
{
    throw ClientUpdateActionException(QStringLiteral("更新准备尚未完成，请重试。"));
    co_return;
}

} // namespace

ClientUpdateController::ClientUpdateController(std::shared_ptr<ClientReleasePolicyRepository> repository,
                                               AppConfig config, std::shared_ptr<ClientUpdateActionLauncher> launcher,
                                               PrepareHook prepare, std::shared_ptr<ClientUpdateSnoozeStore> snoozeStore,
                                               const async::Scheduler &clock)
    : _repository(std::move(repository)),
      _config(std::move(config)),
      _launcher(std::move(launcher)),
      _prepare(std::move(prepare)),
      _snoozeStore(std::move(snoozeStore)),
      _clock(clock)
{
}

ClientUpdateController::~ClientUpdateController()
{
    dispose();
}

void ClientUpdateController::setState(ClientUpdateState state)
{
    if (_disposed) {
        return;
    }
    _state = std::move(state);
    emit changed();
}

// The target is part of the key, so a dismissal is stored for one release: moving from build 210
// to 211 gives a different key.
QString ClientUpdateController::releaseKey(const ClientReleasePolicy &policy) const
{
    return QStringList{_config.environment, wireName(policy.platform), policy.target.version,
                       QString::number(policy.target.buildNumber), QString::number(policy.target.sceneContractVersion)}
        .join(QLatin1Char(':'));
}

QCoro::Task<void> ClientUpdateController::check()
{
    if (_updating || _disposed) {
        co_return;
    }
    // Makes a check still in flight stale: if it holds 4 and this one takes 5, isCurrent(4) is
    // false and its result is dropped.
    const quint64 generation = ++_generation;
    setState(stateOf(ClientUpdatePhase::checking));
    // Outside production-like environments the service is not asked, and the allowed state carries
    // no policy.
    if (!_config.isProductionLikeEnvironment()) {
        setState(stateOf(ClientUpdatePhase::allowed));
        co_return;
    }

    QPointer<ClientUpdateController> self(this);
    // The copy in the frame keeps the repository alive during the request even if the controller
    // is destroyed.
    const auto repository = _repository;
    // An ApiFailure is shown as it came; any other error, such as a malformed policy, is logged
    // and replaced by a general failure.
    const auto fetched = co_await async::attempt<ApiFailure>(repository->fetch());
    std::optional<ApiFailure> failure;
    if (const ApiFailure *apiFailure = fetched.failure()) {
        failure = *apiFailure;
    } else if (fetched.failedOtherwise()) {
        safeDebugLog("client-release-policy", fetched.error());
        failure = invalidPolicyFailure();
    }
    // Tested before the failure is used, so an outdated error cannot overwrite the state of a
    // newer check.
    if (!self || !isCurrent(generation)) {
        co_return;
    }
    if (failure) {
        setState(stateOf(ClientUpdatePhase::error, std::nullopt, std::move(failure)));
        co_return;
    }

    const ClientReleasePolicy policy = fetched.value();
    switch (policy.decision) {
    // The preparation flags are not reset here, so a repeated "required" answer does not start the
    // preparation again.
    case ClientReleaseDecision::updateRequired:
        enterRequired(policy, std::nullopt);
        break;
    case ClientReleaseDecision::updateAvailable: {
        // Lets a dismissal that is still being written finish first, or the read below could miss
        // it. The copy is awaited because the member may be replaced meanwhile.
        co_await async::SharedFuture<void>(_snoozeWrites);
        if (!self || !isCurrent(generation)) {
            co_return;
        }
        const bool snoozed = co_await readSnooze(policy);
        if (!self || !isCurrent(generation)) {
            co_return;
        }
        // Leaving the required phase forgets the old preparation, so a later demand prepares
        // afresh.
        _preparationStarted = false;
        _preparationFailed = false;
        setState(stateOf(ClientUpdatePhase::recommended, policy, std::nullopt, snoozed));
        break;
    }
    case ClientReleaseDecision::allowed:
        _preparationStarted = false;
        _preparationFailed = false;
        setState(stateOf(ClientUpdatePhase::allowed, policy));
        break;
    }

    // Not awaited: check() does not wait for the launcher's answer, which may replace the state
    // set above later on.
    if (policy.platform == VantrelClientPlatform::windows && policy.decision != ClientReleaseDecision::updateRequired) {
        checkLatestWindows(policy, generation);
    }
}

// The policy reference is used only before the first suspension. A missing or unreadable entry
// counts as not snoozed, so the recommendation is shown.
QCoro::Task<bool> ClientUpdateController::readSnooze(const ClientReleasePolicy &policy)
{
    const auto store = _snoozeStore;
    const QString key = releaseKey(policy);
    QPointer<ClientUpdateController> self(this);
    const auto read = co_await async::attempt(store->readUntil(key));
    if (read.failed()) {
        safeDebugLog("client-update-snooze-read", read.error());
    }
    if (!self || read.failed() || !read.value()) {
        co_return false;
    }
    const std::optional<QDateTime> &until = read.value();
    // A time more than a day ahead comes from a changed clock and does not count.
    const qint64 leftMs = until->toMSecsSinceEpoch() - _clock.wallNowMs();
    // The limit is 86,400,000 ms. One hour left (3,600,000) counts as snoozed; 25 hours
    // (90,000,000) or a past time does not.
    co_return leftMs > 0 && leftMs <= snoozeSeconds * 1000;
}

QCoro::Task<void> ClientUpdateController::checkLatestWindows(ClientReleasePolicy policy, quint64 generation)
{
    QPointer<ClientUpdateController> self(this);
    const auto launcher = _launcher;
    // The closure is a named local because its coroutine reads the captures through it after each
    // suspension. Wrapping the steps puts their errors into one outcome to log.
    const auto steps = [this, self, launcher, policy, generation]() -> QCoro::Task<void> {
        const std::optional<ClientReleaseVersion> newer = co_await launcher->newerVersion(policy);
        if (!self || !isCurrent(generation) || !newer) {
            co_return;
        }
        // A recommendation at least as new stays: with target build 210 shown, a found 210 changes
        // nothing, while 211 replaces it.
        if (_state.phase == ClientUpdatePhase::recommended && _state.policy
            && _state.policy->target.buildNumber >= newer->buildNumber) {
            co_return;
        }
        if (_state.phase == ClientUpdatePhase::required || _updating) {
            co_return;
        }
        // Minimum and action stay as the service gave them; only decision and target change, and
        // with the target the snooze key.
        ClientReleasePolicy offered = policy.withDecision(ClientReleaseDecision::updateAvailable);
        offered.target = *newer;
        const bool snoozed = co_await readSnooze(offered);
        // The phase may have changed during the read, so a required state or a running action is
        // checked for once more.
        if (!self || !isCurrent(generation) || _state.phase == ClientUpdatePhase::required || _updating) {
            co_return;
        }
        setState(stateOf(ClientUpdatePhase::recommended, std::move(offered), std::nullopt, snoozed));
    };
    const auto outcome = co_await async::attempt(async::invokeTask(steps));
    if (outcome.failed()) {
        safeDebugLog("client-update-manifest-check", outcome.error());
    }
}

void ClientUpdateController::requireUpdate(const ApiFailure &failure)
{
    if (_disposed || failure.code() != QLatin1String("CLIENT_UPGRADE_REQUIRED")) {
        return;
    }
    // Retires a check in flight, whose answer could otherwise replace the required state.
    ++_generation;
    enterRequired(ClientReleasePolicy::requiredFallback(_config.clientIdentity()), failure);
}

void ClientUpdateController::enterRequired(ClientReleasePolicy policy, std::optional<ApiFailure> failure)
{
    // The state must come first, because prepareRequiredUpdate() answers false outside the
    // required phase.
    setState(stateOf(ClientUpdatePhase::required, std::move(policy), std::move(failure)));
    if (!_preparationStarted) {
        prepareRequiredUpdate(false);
    }
}

// Resolves to whether installation may go on. A running preparation is joined; a finished one
// answers from its recorded result unless a retry is asked for.
async::SharedFuture<bool> ClientUpdateController::prepareRequiredUpdate(bool retry)
{
    if (_disposed || _state.phase != ClientUpdatePhase::required) {
        return async::SharedFuture<bool>::ready(false);
    }
    if (_preparation) {
        return *_preparation;
    }
    if (_preparationStarted && !retry) {
        return async::SharedFuture<bool>::ready(!_preparationFailed);
    }
    _preparationStarted = true;
    _preparationFailed = false;
    async::SharedPromise<bool> promise;
    const async::SharedFuture<bool> future = promise.future();
    // Stored before the run starts, since a hook that finishes at once clears it within the call
    // below.
    _preparation = future;
    runRequiredPreparation(promise);
    // Still the same future means the hook is pending, so the start is announced; a run that
    // already ended has sent its own signal.
    if (!_disposed && _preparation && _preparation->sameAs(future)) {
        emit changed();
    }
    return future;
}

QCoro::Task<void> ClientUpdateController::runRequiredPreparation(async::SharedPromise<bool> promise)
{
    QPointer<ClientUpdateController> self(this);
    const PrepareHook prepare = _prepare;
    const auto prepared = co_await async::attempt(async::invokeTask(prepare));
    const bool failed = prepared.failed();
    if (failed) {
        safeDebugLog("client-update-required-preparation", prepared.error());
    }
    if (!self) {
        // Waiters must get an answer even without a controller, or they would stay suspended.
        promise.resolve(false);
        co_return;
    }
    bool ready = false;
    if (failed) {
        if (!_disposed) {
            _preparationFailed = true;
        }
    } else {
        // Success counts only while an update is still required; if a check has moved on to
        // allowed, waiters get false.
        ready = !_disposed && _state.phase == ClientUpdatePhase::required;
    }
    // Cleared before the promise resolves, so a resumed waiter no longer finds this run in
    // progress.
    if (_preparation && _preparation->sameAs(promise.future())) {
        _preparation.reset();
    }
    promise.resolve(ready);
    // Tested again because waiters resumed by the promise may have destroyed the controller.
    if (self && !_disposed) {
        emit changed();
    }
}

QCoro::Task<void> ClientUpdateController::retryRequiredPreparation()
{
    if (_state.phase != ClientUpdatePhase::required) {
        co_return;
    }
    // A preparation still running is joined; a finished one is run again, whatever its result was.
    co_await prepareRequiredUpdate(true);
}

QCoro::Task<void> ClientUpdateController::performUpdateAction()
{
    if (_updating || !_state.policy
        || (_state.phase != ClientUpdatePhase::recommended && _state.phase != ClientUpdatePhase::required)) {
        co_return;
    }
    const ClientReleasePolicy policy = *_state.policy;
    QPointer<ClientUpdateController> self(this);
    if (_state.phase == ClientUpdatePhase::required) {
        const bool ready = co_await prepareRequiredUpdate(false);
        if (!self || !ready) {
            co_return;
        }
    }
    // The wait may have changed things. The action goes on only for the very policy it began with,
    // and of two presses that waited together only the first launches.
    if (_disposed || _updating || !_state.policy || !(*_state.policy == policy)) {
        co_return;
    }
    // From here on check() and dismissals do nothing until the launcher is done.
    _updating = true;
    _cancel.emplace();
    const async::CancellationToken token = _cancel->token();
    emit changed();

    const auto launcher = _launcher;
    // Named locals, not temporaries of the co_await expression: GCC 12 destroys such temporaries
    // twice.
    ClientUpdateActionLauncher::PrepareInstallation prepare = [self]() -> QCoro::Task<void> {
        return self ? self->prepareInstallation() : refusePreparation();
    };
    ClientUpdateActionLauncher::ProgressListener onProgress = [self](const ClientUpdateProgress &progress) {
        if (self) {
            self->reportUpdateProgress(progress);
        }
    };
    // The outcome is captured so that the flags are reset first; the error is rethrown at the end,
    // even when the controller is gone.
    const auto launched = co_await async::attempt(launcher->launch(policy, std::move(prepare), token, std::move(onProgress)));
    if (self) {
        _updating = false;
        _cancel.reset();
        _progress.reset();
        if (!_disposed) {
            emit changed();
        }
    }
    launched.rethrowIfFailed();
}

QCoro::Task<void> ClientUpdateController::prepareInstallation()
{
    if (_state.phase == ClientUpdatePhase::required) {
        // Without retry, a preparation that already succeeded is not repeated and one that failed
        // keeps the installer from starting.
        const bool ready = co_await prepareRequiredUpdate(false);
        if (!ready) {
            throw ClientUpdateActionException(QStringLiteral("更新准备尚未完成，请重试。"));
        }
        co_return;
    }
    // A recommended update saves and shuts the services down only after a verified download.
    const PrepareHook prepare = _prepare;
    // The local copy keeps the hook alive while its task runs.
    co_await prepare();
}

void ClientUpdateController::reportUpdateProgress(const ClientUpdateProgress &progress)
{
    if (_disposed) {
        return;
    }
    // Within one stage only a change of the whole percent is passed on: 0.421 after 0.428 is
    // dropped as 42 both times. A new stage always gets through.
    if (_progress && _progress->stage == progress.stage) {
        const std::optional<int> before = wholePercent(*_progress);
        const std::optional<int> after = wholePercent(progress);
        if (!before && !after) {
            return;
        }
        if (before && after && *before == *after) {
            return;
        }
    }
    _progress = progress;
    emit changed();
}

void ClientUpdateController::cancelUpdate()
{
    // The stage is known only from reported progress, so cancelling is refused once the launcher
    // has reported installing.
    if (_progress && _progress->stage == ClientUpdateStage::installing) {
        return;
    }
    if (_cancel) {
        _cancel->cancel();
    }
}

QCoro::Task<void> ClientUpdateController::dismissRecommendation()
{
    if (_disposed || _state.phase != ClientUpdatePhase::recommended || _state.recommendationDismissed || _updating) {
        co_return;
    }
    const std::optional<ClientReleasePolicy> policy = _state.policy;
    // Hidden before the write, so the dismissal holds for this session even if storing it fails.
    setState(stateOf(ClientUpdatePhase::recommended, policy, std::nullopt, true));
    if (!policy) {
        co_return;
    }
    const QDateTime until = _clock.wallNow().toUTC().addSecs(snoozeSeconds);
    // Each write is chained to the one before and becomes the new tail of the queue.
    _snoozeWrites = async::SharedFuture<void>::fromTask(writeSnoozeAfter(_snoozeWrites, _snoozeStore, releaseKey(*policy), until));
    // Awaiting a local copy keeps the future valid if another dismissal replaces the member.
    const async::SharedFuture<void> written = _snoozeWrites;
    co_await written;
}

// May be called repeatedly; the destructor calls it as well. It cancels a running action, makes
// pending checks stale and silences the signals.
void ClientUpdateController::dispose()
{
    if (_disposed) {
        return;
    }
    if (_cancel) {
        _cancel->cancel();
    }
    _disposed = true;
    ++_generation;
    blockSignals(true);
}

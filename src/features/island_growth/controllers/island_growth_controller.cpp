/*
 * Loads one island's growth profile, publishes it as a view state and turns a realtime hint into a
 * notice once a loaded profile confirms it. Refreshes go through one single-flight object, and a
 * generation number lets a superseded or disposed run end without publishing. A hint waits until a
 * successful refresh matches it; the view then takes the notice through a pair of sequence
 * counters.
 */
#include "features/island_growth/controllers/island_growth_controller.h"

#include "base/async/outcome.h"

#include <QPointer>

namespace {

// "growing|coCreation|-"
QString hintKey(const IslandGrowthSignatureFormedHint &hint)
{
    return islandGrowthStageName(hint.milestoneStage) + QLatin1Char('|') + islandGrowthSignatureKindName(hint.primaryKind)
           + QLatin1Char('|')
           + (hint.secondaryKind ? islandGrowthSignatureKindName(*hint.secondaryKind) : QStringLiteral("-"));
}

bool unavailable(const ApiFailure &failure)
{
    return failure.code() == QLatin1String("ISLAND_GROWTH_NOT_ENABLED")
           || failure.code() == QLatin1String("ISLAND_GROWTH_NOT_READY") || failure.kind() == ApiFailureKind::notFound;
}

} // namespace

IslandGrowthController::IslandGrowthController(QString islandId, std::shared_ptr<IslandGrowthReader> reader,
                                               bool enabled, Clock now)
    : _islandId(std::move(islandId)), _reader(std::move(reader)), _enabled(enabled), _now(std::move(now))
{
    if (!_enabled)
        _viewState.status = IslandGrowthLoadStatus::disabled;
}

IslandGrowthController::~IslandGrowthController() = default;

void IslandGrowthController::setViewState(IslandGrowthViewState state)
{
    if (_disposed)
        return;
    _viewState = std::move(state);
    emit changed();
}

async::SharedFuture<void> IslandGrowthController::refresh()
{
    if (!_enabled || _disposed)
        return async::SharedFuture<void>::ready();
    // The generation rises as the new run starts, so an older run resuming from its wait finds a
    // different number and stops.
    return _refreshes.restart([this] { return runRefresh(++_generation); });
}

async::SharedFuture<void> IslandGrowthController::refreshIfStale()
{
    // The running check comes first so that a caller joins the current load instead of superseding
    // it, as refresh() would.
    if (auto running = _refreshes.running())
        return *running;
    // With a success at minute 0, a call at 14:59 completes at once and one at 15:00 loads again.
    // With no success yet, it loads.
    if (_lastSuccess && _now() - *_lastSuccess < staleAfter)
        return async::SharedFuture<void>::ready();
    return refresh();
}

QCoro::Task<void> IslandGrowthController::runRefresh(quint64 generation)
{
    // The controller can be destroyed during the wait, so after it the guard has to be tested
    // before members are read.
    QPointer<IslandGrowthController> guard(this);
    const std::optional<IslandGrowthProfile> shown = _viewState.profile;
    // The profile stays while loading, so that views keep drawing it.
    setViewState(IslandGrowthViewState{.status = IslandGrowthLoadStatus::loading, .profile = shown});

    // A local copy of the shared pointer keeps the reader alive for the whole fetch, even if the
    // controller goes away.
    const auto reader = _reader;
    auto fetched = co_await async::attempt<ApiFailure>(reader->fetchGrowth(_islandId));
    if (fetched.failedOtherwise())
        fetched.rethrowIfFailed();
    if (!guard || _disposed || generation != _generation)
        co_return;
    // With an older profile the state stays ready and carries the failure. Without one, a missing
    // or not yet enabled feature is unavailable and other API failures are errors.
    if (const ApiFailure *failure = fetched.failure()) {
        // The last-success time stays, so the next refreshIfStale tries again.
        if (shown)
            setViewState(IslandGrowthViewState{.status = IslandGrowthLoadStatus::ready, .profile = shown, .failure = *failure});
        else
            setViewState(IslandGrowthViewState{
                .status = unavailable(*failure) ? IslandGrowthLoadStatus::unavailable : IslandGrowthLoadStatus::error,
                .failure = *failure});
        co_return;
    }
    IslandGrowthProfile profile = std::move(fetched).value();
    _lastSuccess = _now();
    // The notice is accepted before changed() is emitted, so a listener reacting to the ready
    // state can already take it.
    acceptMatchingSignatureNotice(profile);
    setViewState(IslandGrowthViewState{.status = IslandGrowthLoadStatus::ready, .profile = std::move(profile)});
}

void IslandGrowthController::noteSignatureFormed(const IslandGrowthSignatureFormedHint &hint)
{
    if (!_enabled || _disposed || _acceptedHintKeys.contains(hintKey(hint)))
        return;
    _pendingHint = hint; // a newer hint replaces an older pending one
}

void IslandGrowthController::acceptMatchingSignatureNotice(const IslandGrowthProfile &profile)
{
    if (!_pendingHint || !profile.signature || !profile.signature->current)
        return;
    const IslandGrowthMilestoneSignature &current = *profile.signature->current;
    const bool matches = current.milestoneStage == _pendingHint->milestoneStage
                         && current.primaryKind == _pendingHint->primaryKind
                         && current.secondaryKind == _pendingHint->secondaryKind;
    // An unmatched hint stays pending, because the profile may have been computed before the
    // signature formed; a later refresh compares again.
    if (!matches)
        return;
    const QString key = hintKey(*_pendingHint);
    _pendingHint.reset();
    if (_acceptedHintKeys.contains(key))
        return;
    _acceptedHintKeys.insert(key);
    _noticeSignature = current;
    ++_noticeSequence;
}

std::optional<IslandGrowthMilestoneSignature> IslandGrowthController::takePendingSignatureNotice()
{
    // If two notices were accepted since the last take, the counters read 0 and 2: the newer
    // signature is returned, the older one is dropped, and the next call returns nothing.
    if (_consumedSequence >= _noticeSequence)
        return std::nullopt;
    _consumedSequence = _noticeSequence;
    return _noticeSignature;
}

void IslandGrowthController::dispose()
{
    _disposed = true;
    // Makes a run that is still waiting fail its generation check when it resumes.
    ++_generation;
    _refreshes.reset();
    _pendingHint.reset();
    _acceptedHintKeys.clear();
}

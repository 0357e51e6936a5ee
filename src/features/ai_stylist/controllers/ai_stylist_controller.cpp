/*
 * Holds the stylist state of one island and runs the plan and preview requests that change it.
 * Each operation takes a new number from _generation, publishes through setState() and, once its
 * answer is in, goes on only if its number is still the newest. Plans and previews share that
 * counter, so either supersedes the other. Requests are not cancelled; their answers are just
 * disregarded.
 */
#include "features/ai_stylist/controllers/ai_stylist_controller.h"

#include "base/async/outcome.h"
#include "features/ai_stylist/domain/ai_stylist_repository.h"

#include <QPointer>

AiStylistController::AiStylistController(QString islandId, std::shared_ptr<AiStylistRepository> repository)
    : _islandId(std::move(islandId)), _repository(std::move(repository))
{
}

AiStylistController::~AiStylistController()
{
    dispose();
}

void AiStylistController::setState(AiStylistState state)
{
    // After dispose() the state is frozen and changed() is no longer emitted.
    if (_disposed)
        return;
    _state = std::move(state);
    emit changed();
}

QCoro::Task<bool> AiStylistController::loadPlans(AiStyleOptions options, std::optional<QString> prompt)
{
    QPointer<AiStylistController> guard(this);
    const quint64 generation = ++_generation;
    // Taken before the loading state is published, so a failure brings back the earlier plans,
    // preview and prompt.
    const AiStylistState previous = _state;
    AiStylistState loading = previous.copyWith(AiStylistStatus::loading, {.clearFailure = true, .clearPreview = true});
    loading.prompt = prompt;
    setState(std::move(loading));
    // A local copy keeps the repository alive while the coroutine is suspended, even if the
    // controller is destroyed meanwhile.
    const auto repository = _repository;
    auto outcome = co_await async::attempt<ApiFailure>(repository->plan(_islandId, std::move(options), prompt));
    // guard must come first, as it is null once the controller is gone and the members may then
    // not be read. Example: a load takes number 1 and a preview number 2; the load's answer finds
    // 1 != 2 and returns false without touching the state.
    const bool current = guard && !_disposed && generation == _generation;
    // Comes before the check of current, so an error other than an ApiFailure reaches the caller
    // even from a superseded request.
    if (outcome.failedOtherwise())
        outcome.rethrowIfFailed();
    if (!current)
        co_return false;
    if (const ApiFailure *failure = outcome.failure()) {
        setState(previous.copyWith(AiStylistStatus::error, {.failure = *failure}));
        co_return false;
    }
    AiStylistState ready;
    ready.status = AiStylistStatus::ready;
    ready.plans = std::move(outcome).value();
    ready.prompt = prompt;
    setState(std::move(ready));
    co_return true;
}

QCoro::Task<bool> AiStylistController::previewPlan(AiStylePlan plan, AiStyleOptions options)
{
    QPointer<AiStylistController> guard(this);
    const quint64 generation = ++_generation;
    const AiStylistState previous = _state;
    // Clears just the failure: an older preview stays in the state while the new one is fetched.
    setState(previous.copyWith(AiStylistStatus::previewing, {.clearFailure = true}));
    const auto repository = _repository;
    auto outcome =
        co_await async::attempt<ApiFailure>(repository->preview(_islandId, std::move(options), plan.id, previous.prompt));
    const bool current = guard && !_disposed && generation == _generation;
    if (outcome.failedOtherwise())
        outcome.rethrowIfFailed();
    if (!current)
        co_return false;
    // Returns to ready even on failure, unlike loadPlans(), because the plans are still usable;
    // the failure is stored beside them and the older preview stays.
    AiStylistState next = previous;
    next.status = AiStylistStatus::ready;
    if (const ApiFailure *failure = outcome.failure()) {
        next.failure = *failure;
        setState(std::move(next));
        co_return false;
    }
    next.preview = std::move(outcome).value();
    next.failure.reset();
    setState(std::move(next));
    co_return true;
}

void AiStylistController::clearPreview()
{
    // Raised first so that a running request cannot bring a preview back. The status becomes ready
    // whatever it was, and a stored failure stays.
    ++_generation;
    setState(_state.copyWith(AiStylistStatus::ready, {.clearPreview = true}));
}

// Runs once; the provider's cleanup and the destructor may both call it.
void AiStylistController::dispose()
{
    if (_disposed)
        return;
    _disposed = true;
    ++_generation;
}

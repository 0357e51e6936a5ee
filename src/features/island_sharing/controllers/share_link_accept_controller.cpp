/*
 * Takes a share code from its preview to an accepted result. load must have reached ready before
 * acceptVisitor or connect sends anything, and both of these run through accept. Success and
 * failure states carry no preview, so a further accept needs a new load first. Each load and
 * accept takes a new generation, and only the holder of the latest one may write its outcome to
 * the state.
 */
#include "features/island_sharing/controllers/share_link_accept_controller.h"

#include "base/async/outcome.h"
#include "features/island_sharing/domain/island_sharing_repository.h"

#include <QPointer>

namespace {

// Four failure kinds get a status of their own, and the rest become error. The preview stays
// empty, so the state cannot be accepted from.
ShareLinkAcceptState forFailure(const ApiFailure &failure)
{
    ShareLinkAcceptState state;
    switch (failure.kind()) {
    case ApiFailureKind::offline: state.status = ShareLinkAcceptStatus::offline; break;
    case ApiFailureKind::unauthenticated: state.status = ShareLinkAcceptStatus::unauthenticated; break;
    case ApiFailureKind::forbidden: state.status = ShareLinkAcceptStatus::forbidden; break;
    case ApiFailureKind::validation: state.status = ShareLinkAcceptStatus::validation; break;
    default: state.status = ShareLinkAcceptStatus::error; break;
    }
    state.failure = failure;
    return state;
}

} // namespace

ShareLinkAcceptController::ShareLinkAcceptController(QString code, std::shared_ptr<IslandSharingRepository> repository)
    : _code(std::move(code)), _repository(std::move(repository))
{
}

void ShareLinkAcceptController::setState(ShareLinkAcceptState state)
{
    if (_disposed)
        return;
    _state = std::move(state);
    emit changed();
}

QCoro::Task<void> ShareLinkAcceptController::load()
{
    QPointer<ShareLinkAcceptController> guard(this);
    const quint64 generation = ++_generation;
    // The default state is loading without a preview, which blocks accept until the answer is in.
    setState({});
    const auto repository = _repository;
    auto outcome = co_await async::attempt<ApiFailure>(repository->fetchShareLinkPreview(_code));
    // A second load or a dispose during the wait makes this answer stale.
    if (!guard || generation != _generation)
        co_return;
    if (const ApiFailure *failure = outcome.failure()) {
        setState(forFailure(*failure));
        co_return;
    }
    if (outcome.failed())
        std::rethrow_exception(outcome.error());
    setState({ShareLinkAcceptStatus::ready, std::move(outcome).value(), std::nullopt, std::nullopt});
}

QCoro::Task<std::optional<IslandShareAcceptResult>> ShareLinkAcceptController::acceptVisitor()
{
    // A visitor brings no island of their own, so no source id is passed.
    auto result = co_await accept(IslandShareMode::visitor, std::nullopt);
    co_return result;
}

QCoro::Task<std::optional<IslandShareAcceptResult>> ShareLinkAcceptController::connect(QString sourceIslandId)
{
    auto result = co_await accept(IslandShareMode::connect, std::move(sourceIslandId));
    co_return result;
}

QCoro::Task<std::optional<IslandShareAcceptResult>> ShareLinkAcceptController::accept(IslandShareMode mode,
                                                                                     std::optional<QString> sourceIslandId)
{
    // The status is tested as well because the accepting state keeps its preview. Without that
    // test a second tap would send another accept.
    if (!_state.preview || _state.status != ShareLinkAcceptStatus::ready)
        co_return std::nullopt;
    QPointer<ShareLinkAcceptController> guard(this);
    const quint64 generation = ++_generation;
    setState({ShareLinkAcceptStatus::accepting, _state.preview, std::nullopt, std::nullopt});
    const auto repository = _repository;
    auto outcome = co_await async::attempt<ApiFailure>(repository->acceptShareLink(_code, mode, sourceIslandId));
    // Unlike load, this does not stop on a stale generation: the share was accepted all the same,
    // so the caller must still get the result.
    if (!guard)
        co_return std::nullopt;
    if (const ApiFailure *failure = outcome.failure()) {
        // A load started during the accept owns the state now, so the failure shows only as the
        // empty return value.
        if (generation == _generation)
            setState(forFailure(*failure));
        co_return std::nullopt;
    }
    if (outcome.failed())
        std::rethrow_exception(outcome.error());
    IslandShareAcceptResult result = std::move(outcome).value();
    // The state receives a copy, as the same result is returned below.
    if (generation == _generation)
        setState({ShareLinkAcceptStatus::success, std::nullopt, result, std::nullopt});
    co_return result;
}

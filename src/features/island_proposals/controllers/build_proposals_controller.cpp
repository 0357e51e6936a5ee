/*
 * Keeps the proposal list of one island and runs the actions on it. A public action packs two
 * forms of its repository call into closures and hands them to runAction(), which claims the
 * action frame, marks the state as busy, awaits the write, merges the returned proposal and then
 * runs the follow-up hooks. Reads go through a single-flight holder and carry a generation number.
 * Both paths suspend, so after each write or fetch they check that the controller still exists and
 * that their generation is current before they touch the state.
 */
#include "features/island_proposals/controllers/build_proposals_controller.h"

#include "base/async/outcome.h"
#include "features/island_proposals/domain/build_proposals_repository.h"
#include "features/island_scene_model/domain/scene_mutation/scene_mutation_action_id.h"
#include "features/island_scene_model/domain/scene_mutation/scene_mutation_coordinator.h"
#include "shared/json/json.h"

#include <QPointer>

namespace {

// This overload pair lets runAction() take the proposal out of either result type. A further
// result type needs its own overload.
const BuildProposal &proposalOf(const BuildProposal &proposal)
{
    return proposal;
}

const BuildProposal &proposalOf(const BuildProposalApplyResponse &response)
{
    return response.proposal;
}

} // namespace

BuildProposalsController::BuildProposalsController(QString islandId, std::shared_ptr<BuildProposalsRepository> repository,
                                                   std::shared_ptr<SceneMutationCoordinator> coordinator, Hooks hooks)
    : _islandId(std::move(islandId)), _repository(std::move(repository)), _hooks(std::move(hooks)),
      _frame(std::move(coordinator))
{
}

BuildProposalsController::~BuildProposalsController()
{
    if (!_disposed)
        dispose();
}

// The id depends on the draft's content, so submitting an equal draft for the same island passes
// identical input to the digest. A missing target id or reason is written as null rather than left
// out.
QString BuildProposalsController::submitActionId(const QString &islandId, const BuildProposalDraft &draft)
{
    const Json identity{{"type", valueName(draft.type).toStdString()},
                        {"targetType", valueName(draft.targetType).toStdString()},
                        {"targetId", draft.targetId ? Json(draft.targetId->toStdString()) : Json(nullptr)},
                        {"patch", draft.patch.json()},
                        {"reason", draft.reason ? Json(draft.reason->toStdString()) : Json(nullptr)}};
    return sceneMutationActionId(QStringLiteral("build-proposal:create:") + islandId, identity);
}

void BuildProposalsController::setState(BuildProposalsState state)
{
    // After disposal the state is frozen and no signal goes out.
    if (_disposed)
        return;
    _state = std::move(state);
    emit changed();
}

async::SharedFuture<bool> BuildProposalsController::refresh(bool force)
{
    // The generation rises inside the closure, so it changes when a run starts and not when a
    // caller joins one. Raising it for a joiner would make the running refresh discard its own
    // result.
    const auto start = [this] { return runRefresh(++_refreshGeneration); };
    return force ? _refreshes.restart(start) : _refreshes.run(start);
}

// A run counts while its number matches the latest one. If run 4 is waiting and a forced refresh
// starts run 5, run 4 finds 4 != 5, returns false and leaves the state to run 5.
QCoro::Task<bool> BuildProposalsController::runRefresh(quint64 generation)
{
    QPointer<BuildProposalsController> guard(this);
    // Taken before the state turns to refreshing, so a failure can be shown over the content that
    // was there at the start.
    const BuildProposalsState base = _state;
    setState(base.showsContent() ? base.asRefreshing() : BuildProposalsState{});
    // The local pointer keeps the repository alive during the await even if the controller is
    // destroyed.
    const auto repository = _repository;
    auto outcome = co_await async::attempt<ApiFailure>(repository->fetchProposals(_islandId));
    // `guard` must be tested first: once the controller is gone, the other two members may not be
    // read.
    if (!guard || _disposed || generation != _refreshGeneration)
        co_return false;
    if (const ApiFailure *failure = outcome.failure()) {
        setState(base.showsContent() ? base.withRefreshFailure(*failure) : BuildProposalsState::forFailure(*failure));
        co_return false;
    }
    // Errors other than ApiFailure go on to whoever awaits the refresh. A superseded run has
    // already returned above and so does not throw.
    if (outcome.failed())
        std::rethrow_exception(outcome.error());
    setState(BuildProposalsState::withList(std::move(outcome).value().proposals));
    co_return true;
}

// Shared body of the five actions. Parameters are taken by value so that they live in the
// coroutine frame across the awaits. `proposalId` is empty for a submit, and `isApply` adds the
// scene refresh.
template <typename T>
QCoro::Task<bool> BuildProposalsController::runAction(QString actionId, std::optional<QString> proposalId,
                                                      std::function<QCoro::Task<T>()> legacy,
                                                      std::function<QCoro::Task<T>(SceneMutationContextPtr)> write,
                                                      bool isApply)
{
    if (!_state.showsContent() || _disposed)
        co_return false;
    // An empty result means the frame did not admit the action. Nothing has been claimed then, so
    // complete() is not due.
    const std::optional<quint64> began = _frame.begin();
    if (!began)
        co_return false;
    const quint64 generation = *began;
    QPointer<BuildProposalsController> guard(this);
    const auto current = [guard, generation] {
        return guard && !guard->_disposed && guard->_frame.isCurrent(generation);
    };
    // Gives the frame back. Each return below and the rethrow call it first, and a new exit must
    // do the same or the frame stays claimed.
    const auto complete = [guard, generation] {
        if (guard)
            guard->_frame.end(generation);
    };

    const BuildProposalsState base = _state;
    // Both forms clear the previous action failure. An action on a listed proposal marks that id,
    // while a submit has no id yet and sets the submitting flag.
    setState(proposalId ? base.withAction(std::nullopt, proposalId) : base.asSubmitting());

    // The refresh is forced because joining a read already in flight could bring a list fetched
    // before the conflict.
    std::function<QCoro::Task<bool>()> reconcile = [guard]() -> QCoro::Task<bool> {
        if (!guard)
            co_return false;
        const auto refreshed = guard->refresh(true);
        const bool applied = co_await refreshed;
        co_return applied;
    };
    QCoro::Task<T> running = _frame.write<T>(actionId, legacy, std::move(reconcile), write);
    auto outcome = co_await async::attempt<ApiFailure>(std::move(running));

    if (const ApiFailure *failure = outcome.failure()) {
        if (current()) {
            // After a version conflict the coordinator already refreshed: keep what it brought.
            const bool conflict = failure->sceneMutationType() == SceneMutationFailureType::sceneVersionConflict;
            // withAction() is called without an id or flag, so the busy marker goes away in either
            // case.
            setState((conflict ? _state : base).withAction(*failure));
        }
        complete();
        co_return false;
    }
    if (outcome.failed()) {
        complete();
        std::rethrow_exception(outcome.error());
    }
    // The write succeeded, but its result no longer belongs to the current state, so it is dropped
    // and the caller gets false.
    if (!current()) {
        complete();
        co_return false;
    }
    // Builds on the present `_state`, not on `base`, to keep a list that a refresh brought in
    // meanwhile. This also clears the busy marker, although the frame stays claimed until the
    // hooks have finished.
    setState(_state.withProposal(proposalOf(outcome.value())));
    SceneActionHooks hooks;
    if (isApply) {
        hooks.sceneRefresh = _hooks.appliedSceneRefresh;
        hooks.sceneRefreshTag = "build-proposal-refresh-hook";
    }
    hooks.changed = _hooks.activityRefresh;
    hooks.changedTag = "build-proposal-refresh-hook";
    // The outcome of the hooks, not of the write alone, becomes the action's result.
    const bool succeeded = co_await finishSceneAction(std::move(hooks), current);
    complete();
    co_return succeeded;
}

QCoro::Task<bool> BuildProposalsController::submit(BuildProposalDraft draft)
{
    // The closures capture copies instead of `this`, so they do not depend on the controller's
    // lifetime. The other actions follow the same pattern.
    const auto repository = _repository;
    const QString islandId = _islandId;
    std::function<QCoro::Task<BuildProposal>()> legacy = [repository, draft, islandId] {
        return repository->createProposal(draft, islandId);
    };
    std::function<QCoro::Task<BuildProposal>(SceneMutationContextPtr)> write = [repository, draft,
                                                                                 islandId](SceneMutationContextPtr c) {
        return repository->createProposalV2(draft, islandId, std::move(c));
    };
    const bool ok = co_await runAction<BuildProposal>(submitActionId(islandId, draft), std::nullopt, legacy, write, false);
    co_return ok;
}

QCoro::Task<bool> BuildProposalsController::vote(QString proposalId, BuildProposalVoteValue value)
{
    const auto repository = _repository;
    const QString islandId = _islandId;
    std::function<QCoro::Task<BuildProposal>()> legacy = [repository, islandId, proposalId, value] {
        return repository->vote(islandId, proposalId, value);
    };
    std::function<QCoro::Task<BuildProposal>(SceneMutationContextPtr)> write =
        [repository, islandId, proposalId, value](SceneMutationContextPtr c) {
            return repository->voteV2(islandId, std::move(c), proposalId, value);
        };
    // The value is part of the id, so for proposal p1 two different votes give two different ids,
    // while repeating a vote gives the same one.
    const QString actionId = QStringLiteral("build-proposal:vote:") + proposalId + QLatin1Char(':') + valueName(value);
    const bool ok = co_await runAction<BuildProposal>(actionId, proposalId, legacy, write, false);
    co_return ok;
}

QCoro::Task<bool> BuildProposalsController::approve(QString proposalId)
{
    const auto repository = _repository;
    const QString islandId = _islandId;
    std::function<QCoro::Task<BuildProposal>()> legacy = [repository, islandId, proposalId] {
        return repository->approve(islandId, proposalId);
    };
    std::function<QCoro::Task<BuildProposal>(SceneMutationContextPtr)> write = [repository, islandId,
                                                                                 proposalId](SceneMutationContextPtr c) {
        return repository->approveV2(islandId, std::move(c), proposalId);
    };
    const bool ok = co_await runAction<BuildProposal>(QStringLiteral("build-proposal:approve:") + proposalId, proposalId,
                                                      legacy, write, false);
    co_return ok;
}

QCoro::Task<bool> BuildProposalsController::reject(QString proposalId)
{
    const auto repository = _repository;
    const QString islandId = _islandId;
    std::function<QCoro::Task<BuildProposal>()> legacy = [repository, islandId, proposalId] {
        return repository->reject(islandId, proposalId);
    };
    std::function<QCoro::Task<BuildProposal>(SceneMutationContextPtr)> write = [repository, islandId,
                                                                                 proposalId](SceneMutationContextPtr c) {
        return repository->rejectV2(islandId, std::move(c), proposalId);
    };
    const bool ok = co_await runAction<BuildProposal>(QStringLiteral("build-proposal:reject:") + proposalId, proposalId,
                                                      legacy, write, false);
    co_return ok;
}

// Differs from the other actions in its result type, from which proposalOf() takes the proposal,
// and in the final `true`, which makes the scene refresh hook run.
QCoro::Task<bool> BuildProposalsController::apply(QString proposalId)
{
    const auto repository = _repository;
    const QString islandId = _islandId;
    std::function<QCoro::Task<BuildProposalApplyResponse>()> legacy = [repository, islandId, proposalId] {
        return repository->apply(islandId, proposalId);
    };
    std::function<QCoro::Task<BuildProposalApplyResponse>(SceneMutationContextPtr)> write =
        [repository, islandId, proposalId](SceneMutationContextPtr c) {
            return repository->applyV2(islandId, std::move(c), proposalId);
        };
    const bool ok = co_await runAction<BuildProposalApplyResponse>(QStringLiteral("build-proposal:apply:") + proposalId,
                                                                   proposalId, legacy, write, true);
    co_return ok;
}

void BuildProposalsController::resetForSession()
{
    if (_disposed)
        return;
    _frame.resetForSession();
    // Makes a suspended refresh stale: a run holding 3 finds 4 and ends without writing the former
    // session's list.
    ++_refreshGeneration;
    _refreshes.reset();
    // Back to loading, where runAction() refuses actions until a list has arrived. No read is
    // started here, so the caller has to ask for one.
    setState(BuildProposalsState{});
}

// Can be called repeatedly; later calls, including the destructor's, do nothing. No change signal
// is sent.
void BuildProposalsController::dispose()
{
    if (_disposed)
        return;
    ++_refreshGeneration;
    _refreshes.reset();
    // The ids of all five actions start with this prefix, and a new action's id should too.
    _frame.dispose({QStringLiteral("build-proposal:")});
    _disposed = true;
}

/*
 * Keeps an island's patch and version lists and runs the actions that change them. Each action
 * hands runAction a legacy and a context-taking form of its request; runAction claims the shared
 * action frame, marks the state as busy, awaits the write, merges the result into the lists and
 * runs the hooks. Refreshes and further pages replace or extend the same state. Since the
 * controller may be destroyed, reset or overtaken during an await, code that resumes checks a
 * QPointer and generation numbers before it touches members. State changes go through setState,
 * which emits changed.
 */
#include "features/island_scene/scene_patches/controllers/scene_patches_controller.h"

#include "base/async/outcome.h"
#include "features/island_scene_model/domain/scene_mutation/scene_mutation_action_id.h"
#include "features/island_scene_model/domain/scene_mutation/scene_mutation_coordinator.h"
#include "features/island_scene/scene_patches/data/scene_patches_dto.h"
#include "features/island_scene/scene_patches/domain/scene_patch_review.h"
#include "features/island_scene/scene_patches/domain/scene_patches_repository.h"
#include "shared/json/json.h"

#include <QPointer>

namespace {

// Made locally, without a request, yet stored as the same actionFailure as a failed write, so a
// refusal by the review gate reaches listeners the same way.
const ApiFailure &reviewRequired()
{
    static const ApiFailure failure(ApiFailureKind::validation, QStringLiteral("SCENE_PATCH_REVIEW_REQUIRED"),
                                    QStringLiteral("请先核对完整变更和提示；无法完整预览或已阻止的草案不能批准或应用。"));
    return failure;
}

// The listed items keep their order; a page item with a listed id replaces it, the rest follow.
template <typename T>
QList<T> merged(QList<T> listed, const QList<T> &page)
{
    // Listed [a, b] with page [b2, c], where b2 shares b's id, gives [a, b2, c]. Appended items
    // are searched too, so an id repeated within the page still ends up once, with its last value.
    for (const T &item : page) {
        bool replaced = false;
        for (T &old : listed) {
            if (old.id == item.id) {
                old = item;
                replaced = true;
                break;
            }
        }
        if (!replaced)
            listed.append(item);
    }
    return listed;
}

} // namespace

ScenePatchesController::ScenePatchesController(QString islandId, std::shared_ptr<ScenePatchesRepository> repository,
                                               std::shared_ptr<SceneMutationCoordinator> coordinator, Hooks hooks)
    : _islandId(std::move(islandId)), _repository(std::move(repository)), _hooks(std::move(hooks)),
      _frame(std::move(coordinator))
{
}

ScenePatchesController::~ScenePatchesController()
{
    if (!_disposed)
        dispose();
}

// Depends only on the island and the draft's content, not on the controller, so creating the same
// draft on the same island again carries the same id.
QString ScenePatchesController::draftActionId(const QString &islandId, const ScenePatchDraft &draft)
{
    return sceneMutationActionId(QStringLiteral("scene-patch:create:") + islandId, scenePatchDraftToJson(draft));
}

void ScenePatchesController::setState(ScenePatchesState state)
{
    // After dispose the last state stays readable but frozen, and late results cause no signal.
    if (_disposed)
        return;
    _state = std::move(state);
    emit changed();
}

async::SharedFuture<bool> ScenePatchesController::refresh(bool force)
{
    // The generation rises inside the starter, so it moves only when a run really begins. Raised
    // outside, a call that merely joins would make the flight it joined discard its own result.
    const auto start = [this] { return runRefresh(++_refreshGeneration); };
    return force ? _refreshes.restart(start) : _refreshes.run(start);
}

QCoro::Task<bool> ScenePatchesController::runRefresh(quint64 generation)
{
    QPointer<ScenePatchesController> guard(this);
    // Kept from before the refreshing mark: a failure puts these lists back with the error beside
    // them, and only a controller that had no data shows a bare failure.
    const ScenePatchesState prior = _state;
    setState(prior.hasData() ? prior.asRefreshing() : ScenePatchesState{});
    // A local copy keeps the repository alive for the requests even if the controller is destroyed
    // while they run.
    const auto repository = _repository;
    // Both first pages at once.
    auto patchesTask = repository->fetchPatches(_islandId, std::nullopt);
    // QCoro tasks start when called, so this request is already under way while the patches are
    // awaited; awaiting the first call directly would run them one after the other.
    auto versionsTask = repository->fetchVersions(_islandId, std::nullopt);
    auto patches = co_await async::attempt<ApiFailure>(std::move(patchesTask));
    auto versions = co_await async::attempt<ApiFailure>(std::move(versionsTask));
    // The guard comes first, as the members may be gone. A changed generation means that a newer
    // refresh or a reset took over, so this result is dropped without touching the state.
    if (!guard || _disposed || generation != _refreshGeneration)
        co_return false;
    // Either failure fails the whole refresh, so the two lists are replaced together or not at
    // all; when both fail, the patches' failure is the one shown.
    const ApiFailure *failure = patches.failure() ? patches.failure() : versions.failure();
    if (failure) {
        setState(prior.hasData() ? prior.withRefreshFailure(*failure) : ScenePatchesState::forFailure(*failure));
        co_return false;
    }
    patches.rethrowIfFailed();
    versions.rethrowIfFailed();
    ScenePatchList patchList = std::move(patches).value();
    SceneVersionList versionList = std::move(versions).value();
    // Cursors and the cleared page failure are set before setState, because its signal lets
    // listeners read them at once and they must match the new lists.
    _patchesCursor = patchList.nextCursor;
    _versionsCursor = versionList.nextCursor;
    _loadMoreFailure.reset();
    setState(ScenePatchesState::withData(std::move(patchList.items), std::move(versionList.items)));
    co_return true;
}

QCoro::Task<void> ScenePatchesController::loadMore(bool versions)
{
    // An empty cursor means there is no further page. A page is also not requested while an action
    // runs, since both write the same lists.
    const std::optional<QString> cursor = versions ? _versionsCursor : _patchesCursor;
    if (_disposed || _loadingMore || !cursor || _frame.running())
        co_return;
    QPointer<ScenePatchesController> guard(this);
    const quint64 actionGeneration = _frame.generation();
    const quint64 refreshGeneration = _refreshGeneration;
    // A page may be merged only into the lists it continues. If a refresh or an action overtook
    // it, the page is dropped and the cursor stays unmoved, so the same page can be asked for
    // again.
    const auto current = [&] {
        return guard && !_disposed && _frame.isCurrent(actionGeneration) && _refreshGeneration == refreshGeneration;
    };
    _loadingMore = true;
    _loadMoreFailure.reset();
    emit changed();
    const auto repository = _repository;
    std::exception_ptr otherError;
    if (versions) {
        auto page = co_await async::attempt<ApiFailure>(repository->fetchVersions(_islandId, cursor));
        if (current() && page.succeeded()) {
            SceneVersionList list = std::move(page).value();
            _versionsCursor = list.nextCursor;
            // Takes the other list from the present state, so a page of versions leaves the
            // patches as they are.
            setState(ScenePatchesState::withData(_state.patches(), merged(_state.versions(), list.items)));
        } else if (guard && page.failure() && !_disposed && _refreshGeneration == refreshGeneration) {
            // Looser than the check for success: a failure changes no list, so it is kept even
            // when an action has overtaken the page, but not when a refresh has.
            _loadMoreFailure = *page.failure();
        } else if (page.failedOtherwise()) {
            otherError = page.error();
        }
    } else {
        auto page = co_await async::attempt<ApiFailure>(repository->fetchPatches(_islandId, cursor));
        if (current() && page.succeeded()) {
            ScenePatchList list = std::move(page).value();
            _patchesCursor = list.nextCursor;
            setState(ScenePatchesState::withData(merged(_state.patches(), list.items), _state.versions()));
        } else if (guard && page.failure() && !_disposed && _refreshGeneration == refreshGeneration) {
            _loadMoreFailure = *page.failure();
        } else if (page.failedOtherwise()) {
            otherError = page.error();
        }
    }
    if (!guard)
        co_return;
    // Cleared before any other error is rethrown; otherwise the flag would stay set and block
    // every later page.
    _loadingMore = false;
    if (!_disposed)
        emit changed();
    if (otherError)
        std::rethrow_exception(otherError);
}

// Judges the listed copy, without a request. With no lists loaded it refuses silently; an
// unlisted, blocked or not fully reviewable patch also leaves the review failure in the state and
// so emits changed.
bool ScenePatchesController::passesReviewGate(const QString &patchId)
{
    if (!_state.hasData())
        return false;
    const ScenePatch *patch = _state.patch(patchId);
    if (patch && !patch->isBlocked() && patch->canReviewChanges())
        return true;
    setState(_state.withAction({.actionFailure = reviewRequired()}));
    return false;
}

void ScenePatchesController::applyResult(const ScenePatch &patch)
{
    setState(_state.withPatch(patch));
}

void ScenePatchesController::applyResult(const ScenePatchValidationResult &result)
{
    setState(_state.withPatch(result.patch));
}

void ScenePatchesController::applyResult(const ScenePatchCommitResult &result)
{
    // Patch and version go in with a single setState, so listeners do not see the committed patch
    // without its version.
    setState(_state.withPatch(result.patch).withVersion(result.version));
}

void ScenePatchesController::applyResult(const SceneVersionRestoreResult &result)
{
    setState(_state.withVersion(result.version));
}

// T selects the applyResult overload, so an action with a new result type needs an overload of its
// own. A call without loaded lists, or while the frame refuses to begin, returns false and leaves
// the state untouched.
template <typename T>
QCoro::Task<bool> ScenePatchesController::runAction(QString actionId, Mark mark, std::function<QCoro::Task<T>()> legacy,
                                                    std::function<QCoro::Task<T>(SceneMutationContextPtr)> write,
                                                    Refresh sceneRefresh, bool isCommit)
{
    if (!_state.hasData() || _disposed)
        co_return false;
    const std::optional<quint64> began = _frame.begin();
    if (!began)
        co_return false;
    const quint64 generation = *began;
    QPointer<ScenePatchesController> guard(this);
    // Both helpers capture by value and go through the guard, so they can still be called after
    // the controller is gone. Once begin has succeeded, each return path below calls complete to
    // release the frame.
    const auto current = [guard, generation] {
        return guard && !guard->_disposed && guard->_frame.isCurrent(generation);
    };
    const auto complete = [guard, generation] {
        if (guard)
            guard->_frame.end(generation);
    };

    // The state before the busy mark; restoring it after an ordinary failure removes the mark and
    // keeps the lists.
    const ScenePatchesState base = _state;
    setState(mark.submitting ? base.asSubmitting()
                             : base.withAction({.mutatingPatchId = mark.patchId, .mutatingVersionId = mark.versionId}));

    // Forced, because a refresh already in flight may have read the lists before the conflict
    // arose.
    std::function<QCoro::Task<bool>()> reconcile = [guard]() -> QCoro::Task<bool> {
        if (!guard)
            co_return false;
        const bool applied = co_await guard->refresh(true);
        co_return applied;
    };
    QCoro::Task<T> running = _frame.write<T>(actionId, legacy, std::move(reconcile), write);
    auto outcome = co_await async::attempt<ApiFailure>(std::move(running));

    if (const ApiFailure *failure = outcome.failure()) {
        const ApiFailure kept = *failure;
        if (current() && isCommit
            && (kept.code() == QLatin1String("SCENE_PATCH_TARGET_CONFLICT")
                || kept.code() == QLatin1String("SCENE_PATCH_VALIDATION_BLOCKED"))) {
            // The service has a newer view of the patch: show it with the failure.
            (void)co_await guard->refresh(true);
            // Checked again since the refresh was another suspension. The failure is added
            // afterwards, to the refreshed state, as setting it earlier would let the new lists
            // overwrite it.
            if (current())
                setState(_state.withAction({.actionFailure = kept}));
        } else if (current()) {
            // After a version conflict the coordinator already refreshed: keep what it brought.
            const bool conflict = kept.sceneMutationType() == SceneMutationFailureType::sceneVersionConflict;
            setState((conflict ? _state : base).withAction({.actionFailure = kept}));
        }
        complete();
        co_return false;
    }
    if (outcome.failed()) {
        // Errors other than ApiFailure go on to the caller, but the frame is released first so
        // that later actions can begin.
        complete();
        std::rethrow_exception(outcome.error());
    }
    // The write may have succeeded, but its result belongs to a controller that was reset or
    // disposed meanwhile, so neither the lists nor the hooks see it.
    if (!current()) {
        complete();
        co_return false;
    }
    applyResult(outcome.value());
    SceneActionHooks hooks;
    // Commit, rollback and restore ask for this; creating, validating, approving and rejecting
    // change only the patch entry and skip the scene reload.
    if (sceneRefresh == Refresh::scene) {
        hooks.sceneRefresh = _hooks.sceneRefresh;
        hooks.sceneRefreshTag = "scene-patch-scene-refresh-hook";
    }
    hooks.changed = _hooks.changed;
    hooks.changedTag = "scene-patch-changed-hook";
    const bool succeeded = co_await finishSceneAction(std::move(hooks), current);
    complete();
    co_return succeeded;
}

QCoro::Task<bool> ScenePatchesController::createRainyHarborDraft()
{
    const auto repository = _repository;
    const QString islandId = _islandId;
    const ScenePatchDraft draft = rainyHarbourScenePatchDraft();
    std::function<QCoro::Task<ScenePatch>()> legacy = [repository, draft, islandId] {
        return repository->createPatch(draft, islandId);
    };
    std::function<QCoro::Task<ScenePatch>(SceneMutationContextPtr)> write = [repository, draft,
                                                                             islandId](SceneMutationContextPtr c) {
        return repository->createPatchV2(draft, islandId, std::move(c));
    };
    const QString actionId = draftActionId(islandId, draft);
    Mark mark;
    // A new draft has no patch id to mark as busy, so the whole state is shown as submitting
    // instead.
    mark.submitting = true;
    const bool ok = co_await runAction<ScenePatch>(actionId, mark, legacy, write, Refresh::none);
    co_return ok;
}

// Not gated, so a blocked patch can be validated again. The returned patch replaces the listed
// one, which is what the gate for approve and commit reads next.
QCoro::Task<bool> ScenePatchesController::validate(QString patchId)
{
    const auto repository = _repository;
    std::function<QCoro::Task<ScenePatchValidationResult>()> legacy = [repository, patchId] {
        return repository->validatePatch(patchId);
    };
    std::function<QCoro::Task<ScenePatchValidationResult>(SceneMutationContextPtr)> write =
        [repository, patchId](SceneMutationContextPtr c) { return repository->validatePatchV2(patchId, std::move(c)); };
    const QString actionId = QStringLiteral("scene-patch:validate:") + patchId;
    Mark mark;
    mark.patchId = patchId;
    const bool ok = co_await runAction<ScenePatchValidationResult>(actionId, mark, legacy, write, Refresh::none);
    co_return ok;
}

QCoro::Task<bool> ScenePatchesController::approve(QString patchId)
{
    // Refused before runAction, so the frame is not claimed and nothing is sent.
    if (!passesReviewGate(patchId))
        co_return false;
    const auto repository = _repository;
    std::function<QCoro::Task<ScenePatch>()> legacy = [repository, patchId] { return repository->approvePatch(patchId); };
    std::function<QCoro::Task<ScenePatch>(SceneMutationContextPtr)> write = [repository,
                                                                             patchId](SceneMutationContextPtr c) {
        return repository->approvePatchV2(patchId, std::move(c));
    };
    const QString actionId = QStringLiteral("scene-patch:approve:") + patchId;
    Mark mark;
    mark.patchId = patchId;
    const bool ok = co_await runAction<ScenePatch>(actionId, mark, legacy, write, Refresh::none);
    co_return ok;
}

// Needs no review: a blocked or only partly readable draft can still be rejected.
QCoro::Task<bool> ScenePatchesController::reject(QString patchId)
{
    const auto repository = _repository;
    std::function<QCoro::Task<ScenePatch>()> legacy = [repository, patchId] { return repository->rejectPatch(patchId); };
    std::function<QCoro::Task<ScenePatch>(SceneMutationContextPtr)> write = [repository,
                                                                             patchId](SceneMutationContextPtr c) {
        return repository->rejectPatchV2(patchId, std::move(c));
    };
    const QString actionId = QStringLiteral("scene-patch:reject:") + patchId;
    Mark mark;
    mark.patchId = patchId;
    const bool ok = co_await runAction<ScenePatch>(actionId, mark, legacy, write, Refresh::none);
    co_return ok;
}

QCoro::Task<bool> ScenePatchesController::commit(QString patchId)
{
    QPointer<ScenePatchesController> guard(this);
    // During the first load the gate would find no lists and refuse silently, so the commit waits
    // for them. The controller may vanish in that wait, hence the guard before the gate.
    if (_state.status() == ScenePatchesStatus::loading && !_disposed)
        (void)co_await refresh();
    if (!guard || !passesReviewGate(patchId))
        co_return false;
    const auto repository = _repository;
    std::function<QCoro::Task<ScenePatchCommitResult>()> legacy = [repository, patchId] {
        return repository->commitPatch(patchId);
    };
    std::function<QCoro::Task<ScenePatchCommitResult>(SceneMutationContextPtr)> write =
        [repository, patchId](SceneMutationContextPtr c) { return repository->commitPatchV2(patchId, std::move(c)); };
    const QString actionId = QStringLiteral("scene-patch:commit:") + patchId;
    Mark mark;
    mark.patchId = patchId;
    const bool ok = co_await runAction<ScenePatchCommitResult>(actionId, mark, legacy, write, Refresh::scene, true);
    co_return ok;
}

QCoro::Task<bool> ScenePatchesController::commitAfterListing(QString patchId)
{
    QPointer<ScenePatchesController> guard(this);
    // Listed p1 and p2 with a request for p3 reads the lists again. Without any data this step is
    // skipped, as commit itself waits for a first load; if p3 is still missing afterwards, the
    // gate refuses it.
    if (_state.hasData() && !_state.patch(patchId) && !_disposed) {
        const async::SharedFuture<bool> refreshed = refresh(true);
        (void)co_await refreshed;
        if (!guard)
            co_return false;
    }
    const bool committed = co_await commit(std::move(patchId));
    co_return committed;
}

QCoro::Task<bool> ScenePatchesController::rollback(QString patchId)
{
    const auto repository = _repository;
    std::function<QCoro::Task<ScenePatchCommitResult>()> legacy = [repository, patchId] {
        return repository->rollbackPatch(patchId);
    };
    std::function<QCoro::Task<ScenePatchCommitResult>(SceneMutationContextPtr)> write =
        [repository, patchId](SceneMutationContextPtr c) { return repository->rollbackPatchV2(patchId, std::move(c)); };
    const QString actionId = QStringLiteral("scene-patch:rollback:") + patchId;
    Mark mark;
    mark.patchId = patchId;
    // Shares the commit's result type but not its isCommit flag, so the two patch codes that make
    // a commit reload the lists are treated here as ordinary failures.
    const bool ok = co_await runAction<ScenePatchCommitResult>(actionId, mark, legacy, write, Refresh::scene);
    co_return ok;
}

// Marks a version rather than a patch as busy, and its result carries only a version, so the patch
// list stays as it was.
QCoro::Task<bool> ScenePatchesController::restore(QString versionId)
{
    const auto repository = _repository;
    const QString islandId = _islandId;
    std::function<QCoro::Task<SceneVersionRestoreResult>()> legacy = [repository, islandId, versionId] {
        return repository->restoreVersion(islandId, versionId);
    };
    std::function<QCoro::Task<SceneVersionRestoreResult>(SceneMutationContextPtr)> write =
        [repository, islandId, versionId](SceneMutationContextPtr c) {
            return repository->restoreVersionV2(islandId, std::move(c), versionId);
        };
    const QString actionId = QStringLiteral("scene-version:restore:") + versionId;
    Mark mark;
    mark.versionId = versionId;
    const bool ok = co_await runAction<SceneVersionRestoreResult>(actionId, mark, legacy, write, Refresh::scene);
    co_return ok;
}

// The controller stays usable. The raised generation makes a refresh still in flight drop its
// result, so lists of the former session cannot replace the blank state.
void ScenePatchesController::resetForSession()
{
    if (_disposed)
        return;
    _frame.resetForSession();
    ++_refreshGeneration;
    _refreshes.reset();
    setState(ScenePatchesState{});
}

void ScenePatchesController::dispose()
{
    if (_disposed)
        return;
    ++_refreshGeneration;
    _refreshes.reset();
    // The two prefixes cover the action ids built in this class; an action with another prefix has
    // to be added here.
    _frame.dispose({QStringLiteral("scene-patch:"), QStringLiteral("scene-version:")});
    _disposed = true;
}

/*
 * Builds the successive values of a panel state without touching the current one. Some transitions
 * copy the current value and alter the copy; others go through forFailure or withData, which start
 * from a default state and so drop whatever was held before. Transitions that only make sense over
 * lists check hasData() first and fall back when none were read.
 */
#include "features/island_scene/scene_patches/controllers/scene_patches_state.h"

namespace {

// The item replaces the listed one with its id in place, or goes first.
template <typename T>
QList<T> upserted(QList<T> list, const T &item)
{
    // Ids [a, b] with a new b stay [a, b]; with c they become [c, a, b]. The non-const loop
    // detaches the by-value list from the shared QList data, so the state it came from keeps its
    // old items.
    for (T &listed : list) {
        if (listed.id == item.id) {
            listed = item;
            return list;
        }
    }
    list.prepend(item);
    return list;
}

} // namespace

// The pointer goes into this state's own list, so it holds only while this object lives and is not
// assigned to.
const ScenePatch *ScenePatchesState::patch(const QString &id) const
{
    for (const ScenePatch &p : _patches) {
        if (p.id == id)
            return &p;
    }
    return nullptr;
}

ScenePatchesState ScenePatchesState::forFailure(const ApiFailure &failure)
{
    ScenePatchesState state;
    switch (failure.kind()) {
    case ApiFailureKind::offline:
        state._status = ScenePatchesStatus::offline;
        break;
    case ApiFailureKind::forbidden:
        state._status = ScenePatchesStatus::forbidden;
        break;
    case ApiFailureKind::notFound:
        state._status = ScenePatchesStatus::notFound;
        break;
    // Kinds without a case of their own share one status; the failure stored below still tells
    // them apart.
    default:
        state._status = ScenePatchesStatus::error;
        break;
    }
    state._failure = failure;
    return state;
}

ScenePatchesState ScenePatchesState::withData(QList<ScenePatch> patches, QList<SceneVersion> versions)
{
    ScenePatchesState state;
    state._status = patches.isEmpty() && versions.isEmpty() ? ScenePatchesStatus::empty : ScenePatchesStatus::ready;
    if (state._status == ScenePatchesStatus::ready)
        state._patches = std::move(patches);
    state._versions = std::move(versions);
    return state;
}

ScenePatchesState ScenePatchesState::asRefreshing() const
{
    // There are no lists to keep, so an offline or error state starts over as loading, its failure
    // gone.
    if (!hasData())
        return {};
    ScenePatchesState next = *this;
    next._failure.reset();
    next._refreshFailure.reset();
    next._isRefreshing = true;
    return next;
}

ScenePatchesState ScenePatchesState::withRefreshFailure(const ApiFailure &failure) const
{
    // Without lists the failure becomes the whole state; with them the lists stay and the failure
    // goes beside them.
    if (!hasData())
        return forFailure(failure);
    ScenePatchesState next = *this;
    next._refreshFailure = failure;
    next._isRefreshing = false;
    if (_status == ScenePatchesStatus::ready) {
        next._mutatingPatchId.reset();
        next._mutatingVersionId.reset();
        next._submitting = false;
    }
    return next;
}

ScenePatchesState ScenePatchesState::withAction(Action action) const
{
    if (!hasData())
        return *this;
    ScenePatchesState next = *this;
    // Overwrites rather than merges: an actionFailure left out of `action` clears the earlier one.
    next._actionFailure = std::move(action.actionFailure);
    next._submitting = action.submitting;
    if (_status == ScenePatchesStatus::ready) {
        next._mutatingPatchId = std::move(action.mutatingPatchId);
        next._mutatingVersionId = std::move(action.mutatingVersionId);
    }
    return next;
}

ScenePatchesState ScenePatchesState::asSubmitting() const
{
    // The fields not named default to none, so an earlier action failure goes too.
    return withAction({.submitting = true});
}

ScenePatchesState ScenePatchesState::withPatch(const ScenePatch &patch) const
{
    // Going through withData makes an empty or loading state ready and clears failures, the
    // refreshing flag and the action fields.
    return withData(upserted(_patches, patch), _versions);
}

ScenePatchesState ScenePatchesState::withVersion(const SceneVersion &version) const
{
    return withData(_patches, upserted(_versions, version));
}

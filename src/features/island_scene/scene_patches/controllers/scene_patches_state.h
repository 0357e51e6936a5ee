/*
 * Holds one value of a panel's state: a status, two lists, and the failures and flags around them.
 * A state starts as loading; withData or forFailure turns the outcome of a read into a state, and
 * the const transitions derive the next state from the present one. The fields have only const
 * accessors, so outside code changes a state by assigning another over it.
 */
#pragma once

#include "core/network/api_failure.h"
#include "features/island_scene/scene_patches/domain/scene_patch_models.h"

#include <optional>

// ready and empty go with lists that were read, the last four with a failure, and loading with
// neither.
enum class ScenePatchesStatus { loading, ready, empty, offline, forbidden, notFound, error };

// What the scene patches panel shows of one island. Every transition returns a new value.
class ScenePatchesState {
public:
    ScenePatchesState() = default;

    [[nodiscard]] ScenePatchesStatus status() const { return _status; }
    [[nodiscard]] const QList<ScenePatch> &patches() const { return _patches; }
    [[nodiscard]] const QList<SceneVersion> &versions() const { return _versions; }
    [[nodiscard]] const std::optional<ApiFailure> &failure() const { return _failure; }
    [[nodiscard]] const std::optional<ApiFailure> &refreshFailure() const { return _refreshFailure; }
    [[nodiscard]] const std::optional<ApiFailure> &actionFailure() const { return _actionFailure; }
    [[nodiscard]] const std::optional<QString> &mutatingPatchId() const { return _mutatingPatchId; }
    [[nodiscard]] const std::optional<QString> &mutatingVersionId() const { return _mutatingVersionId; }
    [[nodiscard]] bool submitting() const { return _submitting; }
    [[nodiscard]] bool isRefreshing() const { return _isRefreshing; }
    // Ready or empty: lists were read.
    [[nodiscard]] bool hasData() const
    {
        return _status == ScenePatchesStatus::ready || _status == ScenePatchesStatus::empty;
    }
    [[nodiscard]] const ScenePatch *patch(const QString &id) const;

    [[nodiscard]] static ScenePatchesState forFailure(const ApiFailure &failure);
    [[nodiscard]] static ScenePatchesState withData(QList<ScenePatch> patches, QList<SceneVersion> versions);

    [[nodiscard]] ScenePatchesState asRefreshing() const;
    [[nodiscard]] ScenePatchesState withRefreshFailure(const ApiFailure &failure) const;
    // A full set of action fields for withAction; the defaults mean no failure, nothing mutating
    // and not submitting.
    struct Action {
        std::optional<ApiFailure> actionFailure;
        std::optional<QString> mutatingPatchId;
        std::optional<QString> mutatingVersionId;
        bool submitting = false;
    };
    [[nodiscard]] ScenePatchesState withAction(Action action) const;
    [[nodiscard]] ScenePatchesState asSubmitting() const;
    [[nodiscard]] ScenePatchesState withPatch(const ScenePatch &patch) const;
    [[nodiscard]] ScenePatchesState withVersion(const SceneVersion &version) const;

private:
    ScenePatchesStatus _status = ScenePatchesStatus::loading;
    QList<ScenePatch> _patches;
    QList<SceneVersion> _versions;
    // Set by forFailure, where no lists are held.
    std::optional<ApiFailure> _failure;
    // Set beside the kept lists when a later read failed.
    std::optional<ApiFailure> _refreshFailure;
    // Survives asRefreshing over existing lists and withRefreshFailure; the next withAction
    // replaces it and withData drops it.
    std::optional<ApiFailure> _actionFailure;
    std::optional<QString> _mutatingPatchId;
    std::optional<QString> _mutatingVersionId;
    bool _submitting = false;
    bool _isRefreshing = false;
};

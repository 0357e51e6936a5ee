// Scene inputs of VantrelIslandGame: scene updates, presentation, runtime preferences, the
// ambient resample and the motion budget.

#include "features/island_scene_model/game/vantrel_island_game.h"

#include <algorithm>

// Takes over a new view model in three stages: compare it with the present state, replace that
// state, then refresh what depends on it. The comparisons must stay above the assignments, or old
// and new would always look equal.
void VantrelIslandGame::updateScene(SceneInteractionMode interactionMode, std::optional<SceneHitTarget> selectedTarget,
                                    IslandSceneViewModelPtr viewModel, bool voicePriorityMode,
                                    const std::optional<PreparedSceneRenderSignatures> &preparedSignatures)
{
    if (isInactive() || !viewModel) {
        return;
    }
    // Fetched before the model is replaced, as the building layout key of the old scene is
    // compared further down.
    const ManualSceneRenderDataPtr oldData = manualRenderData();
    // Prepared signatures are used only if they belong to this same view model; otherwise they are
    // captured here.
    const PreparedSceneRenderSignatures signatures = preparedSignatures && preparedSignatures->viewModel == viewModel
                                                         ? *preparedSignatures
                                                         : PreparedSceneRenderSignatures::capture(viewModel);
    const bool modeChanged = interactionMode != _interactionMode;
    if (signatures.interactionInput != _signatures.interactionInput || modeChanged) {
        cancelPendingGestures();
    }
    const bool sceneChanged = signatures.scene != _signatures.scene;
    const bool assetsChanged = signatures.assetManifest != _signatures.assetManifest;
    const bool indicesStale = sceneChanged || signatures.interactionInput != _signatures.interactionInput || modeChanged;
    const bool islandChanged = viewModel->islandId != _viewModel->islandId;

    // Another island drops all warmth levels and bursts. On the same island only the bursts are
    // cancelled, and only for voice priority or a mode other than normal.
    if (islandChanged) {
        _warmthLevels.clear();
        _warmthBursts.clear();
    } else if (voicePriorityMode || interactionMode != SceneInteractionMode::normal) {
        cancelVoiceWarmthBursts();
    }

    // The parameter is empty after this move, so the later steps read the member.
    _viewModel = std::move(viewModel);
    // Cleared between the swap and the next call, so that manualRenderData answers for the new
    // model and not from the old cache.
    _renderData.clear();
    const bool roadLayoutChanged = manualRenderData()->buildingLayoutKey() != oldData->buildingLayoutKey();
    _pictures.updateMaximumPictureCount();
    resolveInteractiveTargetKeys();
    _selectedTarget = std::move(selectedTarget);
    _voicePriorityMode = voicePriorityMode;
    _interactionMode = interactionMode;
    const QString oldAssets = _signatures.assetManifest;
    _signatures = signatures;
    if (!assetsChanged) {
        _signatures.assetManifest = oldAssets;
    }
    _ambient.clock().setFallbackTimeOfDay(_viewModel->timeOfDay);

    if (indicesStale) {
        dropInteractionIndices();
    }
    if (islandChanged) {
        _terrainSeed = SceneTerrainSeed::forIsland(_viewModel->islandId);
        _avatarCache.reset();
        createAvatarImageCache();
    }
    if (islandChanged || _interactionMode != SceneInteractionMode::normal) {
        clearHover();
    } else {
        // Setting the same hover again tests it against the new scene and drops it if the target
        // is no longer interactive.
        setHoveredTarget(_hovered);
    }
    if (sceneChanged) {
        if (IslandSceneLayer *objects = layer(IslandSceneLayerKind::manualObject)) {
            objects->syncFromViewModel();
        }
    }
    // Tied to the layout key and not to the scene signature, so a scene change that leaves the
    // building layout alone does not replan the roads.
    if (roadLayoutChanged) {
        if (IslandSceneLayer *roads = layer(IslandSceneLayerKind::buildingRoad)) {
            roads->invalidateLayout();
        }
    }
}

void VantrelIslandGame::updatePresentation(const ScenePresentationTransform &transform)
{
    _presentation = transform.clampedForDrawing();
}

void VantrelIslandGame::updateViewWash(SceneViewWash wash) { _viewWash = std::move(wash); }

bool VantrelIslandGame::updateRuntimePreferences(bool animationsDisabled, bool runtimeDegraded)
{
    const bool changed = animationsDisabled != _animationsDisabled || runtimeDegraded != _runtimeDegraded;
    _animationsDisabled = animationsDisabled;
    _runtimeDegraded = runtimeDegraded;
    if (animationsDisabled || runtimeDegraded) {
        cancelVoiceWarmthBursts();
    }
    // The budget key has no field for runtimeDegraded itself, so the reset makes the next
    // ensureMotionBudget rank the objects again.
    _motionBudgetKey.reset();
    return changed;
}

void VantrelIslandGame::resampleAmbientAfterResume() { _ambient.resample(); }

// Chooses which objects may move: candidates are ranked, sorted and cut off at the maximum.
// motionPolicyForObject calls this for each lookup, so an unchanged key returns before any of that
// work.
void VantrelIslandGame::ensureMotionBudget()
{
    const SceneMotionPolicy policy = motionPolicy();
    // A maximum of 0 leaves the animated set empty, so each object then gets the policy without
    // motion.
    const int maximum = policy.allowsAnimation() ? motionBudget : 0;
    MotionBudgetKey key{_signatures.scene, _animationsDisabled, _voicePriorityMode, _viewModel->performanceMode, maximum};
    if (_motionBudgetKey == key) {
        return;
    }
    _motionBudgetKey = std::move(key);

    struct Candidate {
        QString key;
        int rank;
        std::int64_t hash;
    };
    QList<Candidate> candidates;
    const auto add = [&candidates](SceneObjectKind kind, const QString &id, int rank) {
        const QString key = sceneTargetKey(kind, id);
        // The hash orders objects within a rank, so the choice does not hang on their order in the
        // view model unless two hashes are equal.
        candidates.append({key, rank, SceneTerrainSeed::stableHash(key)});
    };
    // Surrounding spaces and letter case are ignored, so " lamp " matches LAMP. The word itself
    // has to be given in upper case.
    const auto typeIs = [](const QString &type, QStringView word) { return type.trimmed().toUpper() == word; };
    for (const auto &r : _viewModel->voiceRooms) {
        // Rooms with active participants rank first, and empty rooms are no candidates at all.
        if (r.activeParticipantCount > 0) add(SceneObjectKind::voiceRoom, r.id, 0);
    }
    for (const auto &b : _viewModel->buildings) {
        if (typeIs(b.type, u"CAMPFIRE")) add(SceneObjectKind::building, b.id, 1);
    }
    const std::pair<QStringView, int> decorationRanks[] = {{u"LAMP", 2}, {u"RAIN_PUDDLE", 3}, {u"TREE", 4}};
    for (const auto &[word, rank] : decorationRanks) {
        for (const auto &d : _viewModel->decorations) {
            if (typeIs(d.type, word)) add(SceneObjectKind::decoration, d.id, rank);
        }
    }
    for (const auto &b : _viewModel->buildings) {
        if (typeIs(b.type, u"RADIO_TOWER")) add(SceneObjectKind::building, b.id, 5);
    }
    // A lower rank wins a place first. With a maximum of 3, two active rooms, one campfire and one
    // lamp, the rooms and the campfire are animated and the lamp stays still.
    std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate &a, const Candidate &b) {
        return a.rank != b.rank ? a.rank < b.rank : a.hash < b.hash;
    });
    _animatedKeys.clear();
    for (qsizetype i = 0; i < candidates.size() && i < maximum; ++i) {
        _animatedKeys.insert(candidates[i].key);
    }
}

SceneMotionPolicy VantrelIslandGame::motionPolicyForObject(SceneObjectKind kind, const QString &id)
{
    // The set of animated keys may be stale until this call, so it has to come before the lookup.
    ensureMotionBudget();
    const SceneMotionPolicy policy = motionPolicy();
    return _animatedKeys.contains(sceneTargetKey(kind, id)) ? policy : policy.withoutMotion();
}

/*
 * Supplies the build palette either from a fixed list or from a single catalogue request. The
 * constructor picks the source; load() then replaces the loading state and emits changed(). The
 * fixed list is set inside the constructor without a signal, so an owner has to read state() once
 * after construction.
 */
#include "features/island_scene_model/catalogue/scene_placeable_assets.h"

#include "base/async/outcome.h"
#include "base/log/safe_debug_log.h"
#include "features/island_scene_model/domain/scene_assets_repository.h"

#include <QPointer>

namespace {

// The texts are read as UTF-8, which the Chinese names need. Layer 0 and the 1 by 1 size are the
// same for every built-in asset.
IslandScenePlaceableAsset builtIn(const char *id, const char *name, IslandScenePlaceableKind kind, const char *assetKey,
                                  std::optional<QString> decorationType, double defaultScale)
{
    IslandScenePlaceableAsset asset;
    asset.id = QString::fromUtf8(id);
    asset.name = QString::fromUtf8(name);
    asset.kind = kind;
    asset.assetKey = QString::fromUtf8(assetKey);
    asset.decorationType = std::move(decorationType);
    asset.defaultScale = defaultScale;
    asset.defaultLayer = 0;
    asset.width = 1.0;
    asset.height = 1.0;
    return asset;
}

} // namespace

const QList<IslandScenePlaceableAsset> &builtInPlaceableAssets()
{
    // Built on the first call and then kept, so the returned reference stays valid between calls.
    static const QList<IslandScenePlaceableAsset> assets = {
        builtIn("voice-room-basic", "语音房", IslandScenePlaceableKind::voiceRoom, "voice-room-basic", std::nullopt, 1.0),
        builtIn("voice-room-cozy", "小屋语音", IslandScenePlaceableKind::voiceRoom, "voice-room-cozy", std::nullopt, 1.0),
        builtIn("tree", "树", IslandScenePlaceableKind::decoration, "seed/dorm-archipelago/tree", QStringLiteral("TREE"),
                1.2),
        builtIn("lamp", "灯", IslandScenePlaceableKind::decoration, "seed/late-night-store/lamp", QStringLiteral("LAMP"),
                1.0),
        builtIn("bench", "长椅", IslandScenePlaceableKind::decoration, "seed/tandemo/bench", QStringLiteral("BENCH"), 1.0),
    };
    return assets;
}

QStringList placeableSceneAssetTypes()
{
    return {QStringLiteral("VOICE_ROOM_SPRITE"), QStringLiteral("DECORATION_SPRITE"), QStringLiteral("FURNITURE_SPRITE"),
            QStringLiteral("BUILDING_SPRITE")};
}

ScenePlaceableAssets::ScenePlaceableAssets(std::shared_ptr<SceneAssetsRepository> repository, bool builtIn)
{
    // A null repository also selects the built-in list, even when builtIn is false.
    if (builtIn || !repository) {
        _state = ScenePlaceableAssetsState{.phase = ScenePlaceableAssetsState::Phase::loaded,
                                           .assets = builtInPlaceableAssets()};
        return;
    }
    QCoro::Task<void> loading = load(std::move(repository));
    (void)loading; // runs to its end on its own
}

ScenePlaceableAssets::~ScenePlaceableAssets() = default;

QCoro::Task<void> ScenePlaceableAssets::load(std::shared_ptr<SceneAssetsRepository> repository)
{
    // The request can outlive this object. The pointer is tested before _disposed, because reading
    // a member after destruction would be invalid.
    QPointer<ScenePlaceableAssets> self(this);
    auto list = [repository] { return repository->listSceneAssets(placeableSceneAssetTypes()); };
    QCoro::Task<SceneAssetsResult> listing = async::invokeTask(list);
    auto outcome = co_await async::attempt<ApiFailure>(std::move(listing));
    if (!self || _disposed)
        co_return;
    if (outcome.succeeded()) {
        _state = ScenePlaceableAssetsState{.phase = ScenePlaceableAssetsState::Phase::loaded,
                                           .assets = placeableAssetsFromSceneAssets(outcome.value().assets)};
    } else {
        if (outcome.failedOtherwise())
            safeDebugLog("scene-placeable-assets", outcome.error());
        // An error that is not an ApiFailure is logged and leaves failure empty, so a view must go
        // by the phase and not by whether a failure is present.
        _state = ScenePlaceableAssetsState{.phase = ScenePlaceableAssetsState::Phase::failed,
                                           .failure = outcome.failure() ? std::optional<ApiFailure>(*outcome.failure())
                                                                        : std::nullopt};
    }
    emit changed();
}

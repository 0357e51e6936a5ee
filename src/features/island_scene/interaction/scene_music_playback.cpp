/*
 * Supplies the music chip's texts, the building it belongs to and the square it is placed around.
 * Only the building index keeps state: a map from id to list position, valid for the view model it
 * was built from.
 */
#include "features/island_scene/interaction/scene_music_playback.h"

#include <cmath>

namespace SceneMusicChip {

QString statusText(const SceneMusicPlaybackPresentation &playback)
{
    // Buffering takes precedence, whatever isPlaying says.
    if (playback.isBuffering) {
        return QStringLiteral("正在缓冲");
    }
    return playback.isPlaying ? QStringLiteral("正在播放") : QStringLiteral("已暂停");
}

// A NaN or infinite volume gives 0; finite values are not clamped, so 1.5 gives 150.
int volumePercent(double volume)
{
    // 0.456 * 100 is 45.6000000001 and 0.125 * 100 exactly 12.5: lround takes halves away from 0.
    return std::isfinite(volume) ? int(std::lround(volume * 100.0)) : 0;
}

} // namespace SceneMusicChip

const IslandSceneBuilding *SceneMusicBuildingIndex::find(const IslandSceneViewModelPtr &viewModel,
                                                         const QString &buildingId)
{
    if (!viewModel) {
        return nullptr;
    }
    if (viewModel != _instance || viewModel->islandId != _islandId || viewModel->sceneVersion != _version) {
        _byId.clear();
        for (qsizetype i = 0; i < viewModel->buildings.size(); ++i) {
            const QString &id = viewModel->buildings.at(i).id;
            // QHash::insert would replace an earlier entry, so this test is what keeps the first
            // building of a duplicate id.
            if (!_byId.contains(id)) {
                _byId.insert(id, i);
            }
        }
        _instance = viewModel;
        _islandId = viewModel->islandId;
        _version = viewModel->sceneVersion;
    }
    const auto found = _byId.constFind(buildingId);
    return found == _byId.cend() ? nullptr : &viewModel->buildings.at(*found);
}

QRectF sceneMusicTargetBounds(const IslandSceneBuilding &building, const QSizeF &canvas,
                              const ScenePresentationTransform &presentation)
{
    const IslandSceneMetrics metrics = islandSceneMetricsForSize(canvas);
    const QPointF island = islandSceneOffset(metrics, building.x, building.y);
    const QPointF anchor = presentation.clampedForDrawing().project(island, canvas);
    const double half = SceneMusicChip::targetSide / 2;
    // Zoom moves the anchor but not the size: an anchor at (100, 50) gives a square from (84, 34)
    // to (116, 66).
    return QRectF(anchor - QPointF(half, half), QSizeF(SceneMusicChip::targetSide, SceneMusicChip::targetSide));
}

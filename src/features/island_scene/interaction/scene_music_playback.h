#pragma once

// What the application's one music player plays, as the scene of an island shows it: the chip
// next to the playing music building (its title, whether it plays, pauses or buffers, and the
// player's controls). The scene reads it from a SceneMusicPlaybackSource, which the application
// fills from its player; without one the scene shows no music.
//
//   SceneMusicBuildingIndex index;
//   if (const IslandSceneBuilding *building = index.find(viewModel, playback.buildingId)) {
//       const QRectF target = sceneMusicTargetBounds(*building, canvas, presentation);
//       layout.position(canvas, chip, target);   // SceneContextualActionLayout, 284 wide
//   }

#include "base/providers/provider.h"
#include "features/island_scene_model/render/island_scene_geometry.h"
#include "features/island_scene_model/render/island_scene_view_model.h"

#include <QHash>
#include <QObject>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <memory>
#include <optional>

struct SceneMusicPlaybackPresentation final {
    QString buildingId;
    QString title; // the track's title, or "正在播放" when it has none
    bool isPlaying = false;
    bool isBuffering = false;
    double volume = 0; // 0..1
    bool hasMultipleTracks = false;

    friend bool operator==(const SceneMusicPlaybackPresentation &, const SceneMusicPlaybackPresentation &) = default;
};

namespace SceneMusicChip {

inline constexpr double width = 284;
inline constexpr double targetSide = 32;

// "正在缓冲", "正在播放" or "已暂停".
[[nodiscard]] QString statusText(const SceneMusicPlaybackPresentation &playback);
// The volume as a whole percentage, halves away from zero (0.125 gives 13).
[[nodiscard]] int volumePercent(double volume);

} // namespace SceneMusicChip

// The buildings of the shown scene by id, rebuilt only for another island, view model or scene
// version; the first building of an id wins.
class SceneMusicBuildingIndex final {
public:
    [[nodiscard]] const IslandSceneBuilding *find(const IslandSceneViewModelPtr &viewModel, const QString &buildingId);

private:
    QString _islandId;
    IslandSceneViewModelPtr _instance; // held, so that its address names no other model
    std::int64_t _version = -1;
    QHash<QString, qsizetype> _byId;
};

// The 32 x 32 square the chip is placed around: centred on the building's island point for a
// canvas of `canvas`, moved by the scene's pan and zoom as the game draws them.
[[nodiscard]] QRectF sceneMusicTargetBounds(const IslandSceneBuilding &building, const QSizeF &canvas,
                                            const ScenePresentationTransform &presentation);

// The application's player as the scene sees it. `changed` is emitted when what a scene shows of
// it may have changed (not for a position tick).
class SceneMusicPlaybackSource : public QObject {
    Q_OBJECT
public:
    ~SceneMusicPlaybackSource() override = default;

    // What plays in a music building of `islandId`; none when nothing of that island plays.
    [[nodiscard]] virtual std::optional<SceneMusicPlaybackPresentation> presentationFor(const QString &islandId) const = 0;
    // The chip's controls, each a direct gesture of the user.
    virtual void toggle() = 0;
    virtual void previous() = 0;
    virtual void next() = 0;
    virtual void setVolume(double volume) = 0;
    virtual void stop() = 0;

signals:
    void changed();
};

// None unless the application wires its player in.
inline const providers::Provider<std::shared_ptr<SceneMusicPlaybackSource>> sceneMusicPlaybackSourceProvider{
    [](providers::Ref &) { return std::shared_ptr<SceneMusicPlaybackSource>(); }, {.name = "sceneMusicPlaybackSource"}};

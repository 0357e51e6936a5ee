#pragma once

// SceneObjectVisualPreview: a small square picture of a build asset. While the scene-world
// renderer draws buildings as toy landmarks (the SceneBuildingVisualState of the page it is
// shown in), a building or voice room with a packaged thumbnail shows that picture, so that the
// preview matches the scene; otherwise, and for every other asset, it is painted by the same
// procedural painter that draws the object in the island game (daytime palette, no motion), with
// its anchor at 70 % of the height and scaled to fit. A thumbnail that cannot be read shows a
// broken-image mark ("建筑预览暂时不可用"). Read by accessibility as the asset's name followed by
// " 预览".
//
//   auto *preview = new SceneObjectVisualPreview(asset, 40, parent);   // finds the page's state

#include "features/island_scene_model/render/island_scene_placeable_catalog.h"

#include <QMetaObject>
#include <QPointer>
#include <QWidget>

#include <memory>

class QImage;
class SceneBuildingThumbnailCache;
class SceneBuildingVisualScope;
class SceneBuildingVisualState;

class SceneObjectVisualPreview final : public QWidget {
    Q_OBJECT

public:
    static constexpr const char *unavailableText = "建筑预览暂时不可用";

    // What a preview shows for an asset.
    enum class Shown { painted, thumbnail, loading, broken };
    struct Picture {
        Shown shown = Shown::painted;
        const QImage *image = nullptr; // the thumbnail, owned by the cache
        bool tooltip = false;          // a broken picture that says so
        friend bool operator==(const Picture &, const Picture &) = default;
    };

    SceneObjectVisualPreview(IslandScenePlaceableAsset asset, int size, QWidget *parent = nullptr);
    ~SceneObjectVisualPreview() override;

    // Repaints only when what the picture depends on changed.
    void setAsset(IslandScenePlaceableAsset asset);
    [[nodiscard]] const IslandScenePlaceableAsset &asset() const { return _asset; }
    [[nodiscard]] const Picture &picture() const { return _picture; }

    // The picture of `asset` under `state` (null: no scope, painted); thumbnails from `thumbnails`
    // (null: none can be read).
    [[nodiscard]] static Picture pictureFor(const IslandScenePlaceableAsset &asset, const SceneBuildingVisualState *state,
                                            SceneBuildingThumbnailCache *thumbnails);
    // Draws `picture` of `asset` into the square `area`.
    static void paintPicture(QPainter &painter, const QRectF &area, const IslandScenePlaceableAsset &asset,
                             const Picture &picture);
    // Paints `asset` into a w x h area at the painter's origin.
    static void paintAsset(QPainter &painter, const IslandScenePlaceableAsset &asset, QSizeF area);

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void attachScope();
    void sync();

    IslandScenePlaceableAsset _asset;
    QPointer<SceneBuildingVisualScope> _scope;
    // Kept while the picture may point into it.
    std::shared_ptr<SceneBuildingThumbnailCache> _thumbnails;
    bool _attached = false;
    QMetaObject::Connection _stateChanged;
    QMetaObject::Connection _thumbnailsChanged;
    Picture _picture;
};

#pragma once

// ScenePalette: the asset picker of build mode. Category chips (建筑, 装饰与家具, 语音房, each with
// its count, only those with assets) over a grid of asset tiles of the shown category; a tap on
// a tile hands its asset to the caller. The widgets are built once: a later setAssets keeps the
// tiles of unchanged assets, so a palette kept by its owner opens again without building anything.
// Previews follow the building visuals of the page (its SceneBuildingVisualScope, given by the
// palette's keeper or found above the palette): under the toy landmarks the packaged thumbnail
// where the asset has one (decoded once, off the UI thread), else the painted object (rastered
// once per asset, off the UI thread too).
//
//   auto *palette = new ScenePalette(assets, [](const IslandScenePlaceableAsset &a) { place(a); }, parent);

#include "features/island_scene/presentation/build/scene_object_visual_preview.h"
#include "features/island_scene_model/render/island_scene_placeable_catalog.h"

#include <QHash>
#include <QList>
#include <QMetaObject>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>

namespace async {
template <typename T>
class PoolValue;
}
class QAbstractButton;
class QImage;
class SceneBuildingThumbnailCache;
class SceneBuildingVisualScope;
class QHBoxLayout;
class ScenePaletteTile;

enum class ScenePaletteCategory { building, decoration, voiceRoom };

class ScenePalette final : public QWidget {
    Q_OBJECT

public:
    using OnSelect = std::function<void(const IslandScenePlaceableAsset &)>;

    ScenePalette(QList<IslandScenePlaceableAsset> assets, OnSelect onSelect, QWidget *parent = nullptr);
    ~ScenePalette() override;

    void setAssets(QList<IslandScenePlaceableAsset> assets);
    void setOnSelect(OnSelect onSelect) { _onSelect = std::move(onSelect); }
    [[nodiscard]] const QList<IslandScenePlaceableAsset> &assets() const { return _assets; }
    // The page's building visuals, kept wherever the palette is parked (null: none).
    void setVisualScope(SceneBuildingVisualScope *scope);
    // What the tile of an asset shows now.
    [[nodiscard]] SceneObjectVisualPreview::Picture pictureOf(const QString &assetId) const;

    [[nodiscard]] ScenePaletteCategory selectedCategory() const { return _selected; }
    // The selected category when it has assets, else the first that has.
    [[nodiscard]] ScenePaletteCategory shownCategory() const;
    [[nodiscard]] QList<ScenePaletteCategory> availableCategories() const;
    [[nodiscard]] QList<IslandScenePlaceableAsset> assetsFor(ScenePaletteCategory category) const;
    // The number of tiles widgets built so far (each asset's tile is built once).
    [[nodiscard]] int builtTiles() const { return _builtTiles; }

    // Two columns of (W - 4) / 2 when W >= 300 and the text scale <= 1.35, else one of W.
    [[nodiscard]] static int columnsFor(int width, double textScale);
    [[nodiscard]] static QString categoryName(ScenePaletteCategory category);
    [[nodiscard]] static QString categoryLabel(ScenePaletteCategory category);

    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override;
    [[nodiscard]] QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void sync();
    void layoutTiles(int width);
    void select(ScenePaletteCategory category);
    void followScope(SceneBuildingVisualScope *scope, bool given);
    void refreshPictures();
    [[nodiscard]] const QImage *paintingFor(const IslandScenePlaceableAsset &asset);
    void pollPaintings();
    void startPaintings();
    [[nodiscard]] SceneObjectVisualPreview::Picture pictureFor(const IslandScenePlaceableAsset &asset) const;
    [[nodiscard]] double textScale() const;

    QList<IslandScenePlaceableAsset> _assets;
    OnSelect _onSelect;
    ScenePaletteCategory _selected = ScenePaletteCategory::building;
    QWidget *_chips = nullptr;
    QHBoxLayout *_chipRow = nullptr;
    QHash<int, QAbstractButton *> _chipButtons;
    QWidget *_grid = nullptr;
    QHash<QString, ScenePaletteTile *> _tiles; // by asset id
    QList<ScenePaletteTile *> _shownTiles;
    int _builtTiles = 0;
    int _hintHeight = 0;
    QPointer<SceneBuildingVisualScope> _scope;
    bool _scopeGiven = false;
    bool _followed = false;
    // Kept while the tiles' pictures may point into it.
    std::shared_ptr<SceneBuildingThumbnailCache> _thumbnails;
    QMetaObject::Connection _stateChanged;
    QMetaObject::Connection _thumbnailsChanged;
    // The painted previews by what they depend on, rastered once on the global pool: each key
    // names the batch that paints it; those not yet handed to a batch wait in `_toPaint`.
    QHash<QString, std::shared_ptr<async::PoolValue<QHash<QString, QImage>>>> _paintings;
    QList<std::pair<QString, IslandScenePlaceableAsset>> _toPaint;
    QTimer _paintingPoll;
};

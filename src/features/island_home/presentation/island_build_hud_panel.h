#pragma once

// IslandBuildHudPanel: the content of the build side panel: a state text while the scene assets
// load ("场景素材加载中"), are unavailable or empty, else the build palette. The palette itself
// belongs to an IslandBuildPaletteKeeper of the home and is lent to each panel, so opening the
// panel again shows the palette built the first time.
//
//   auto *keeper = new IslandBuildPaletteKeeper(home);
//   auto *panel = new IslandBuildHudPanel({.assets = offered, .onSelect = select}, keeper, parent);

#include "features/island_scene_model/render/island_scene_placeable_catalog.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class QVBoxLayout;
class SceneBuildingVisualScope;
class ScenePalette;

// Holds the home's one palette between openings of the build panel, hidden in a parking widget;
// the palette follows the building visuals of `scope` (the page's; null: none) wherever it is.
class IslandBuildPaletteKeeper final : public QObject {
    Q_OBJECT

public:
    explicit IslandBuildPaletteKeeper(QObject *parent = nullptr, SceneBuildingVisualScope *scope = nullptr);
    ~IslandBuildPaletteKeeper() override;

    // The palette with these assets and this selection callback, built on the first call.
    [[nodiscard]] ScenePalette *lend(const QList<IslandScenePlaceableAsset> &assets,
                                     std::function<void(const IslandScenePlaceableAsset &)> onSelect);
    void giveBack(ScenePalette *palette);
    [[nodiscard]] ScenePalette *palette() const;

private:
    std::unique_ptr<QWidget> _parking;
    QPointer<ScenePalette> _palette;
    QPointer<SceneBuildingVisualScope> _scope;
};

class IslandBuildHudPanel final : public QWidget {
    Q_OBJECT

public:
    struct Inputs {
        QList<IslandScenePlaceableAsset> assets;
        bool loading = false;
        bool unavailable = false;
        std::function<void(const IslandScenePlaceableAsset &)> onSelect;
    };

    // `keeper` may be null: the panel then builds a palette of its own.
    IslandBuildHudPanel(Inputs inputs, IslandBuildPaletteKeeper *keeper, QWidget *parent = nullptr);
    ~IslandBuildHudPanel() override;

    void setInputs(Inputs inputs);
    // The key of the content shown now ("island-build-panel-loading", ... "island-build-panel-ready").
    [[nodiscard]] QString contentKey() const { return _contentKey; }
    [[nodiscard]] ScenePalette *palette() const;

private:
    void sync();
    void releasePalette();

    Inputs _inputs;
    QPointer<IslandBuildPaletteKeeper> _keeper;
    QVBoxLayout *_layout = nullptr;
    QPointer<QWidget> _stateText;
    QPointer<ScenePalette> _palette;
    QString _contentKey;
};

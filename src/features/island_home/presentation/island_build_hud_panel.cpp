/*
 * Shows the build panel's content: a state text while assets are loading, unavailable or empty,
 * otherwise the asset palette. With a keeper, the palette is borrowed: lend() creates or updates
 * it, the panel takes it as a child, and releasePalette() returns it, so one palette can outlast
 * several panels. Without a keeper the panel owns its palette and deletes it. sync() makes all
 * these choices and runs after every change of inputs.
 */
#include "features/island_home/presentation/island_build_hud_panel.h"

#include "features/island_scene/presentation/build/scene_palette.h"
#include "features/island_scene_model/runtime/visuals/scene_building_visual_state.h"
#include "features/islands/presentation/island_panel_state_text.h"

#include <QVBoxLayout>

// The parking widget has no parent; the keeper owns it, and a palette parked there is destroyed
// along with it.
IslandBuildPaletteKeeper::IslandBuildPaletteKeeper(QObject *parent, SceneBuildingVisualScope *scope)
    : QObject(parent), _parking(std::make_unique<QWidget>()), _scope(scope)
{
    _parking->setObjectName(QStringLiteral("island-build-palette-parking"));
}

IslandBuildPaletteKeeper::~IslandBuildPaletteKeeper() = default;

ScenePalette *IslandBuildPaletteKeeper::palette() const
{
    return _palette;
}

ScenePalette *IslandBuildHudPanel::palette() const
{
    return _palette;
}

ScenePalette *IslandBuildPaletteKeeper::lend(const QList<IslandScenePlaceableAsset> &assets,
                                             std::function<void(const IslandScenePlaceableAsset &)> onSelect)
{
    if (!_palette) {
        _palette = new ScenePalette(assets, std::move(onSelect), _parking.get());
        if (_scope)
            _palette->setVisualScope(_scope);
    } else {
        // The callback is replaced on each loan, since the earlier one belongs to an earlier
        // borrower or set of inputs. Assets are set only when they differ, so an unchanged list
        // does not disturb the palette.
        _palette->setOnSelect(std::move(onSelect));
        if (_palette->assets() != assets)
            _palette->setAssets(assets);
    }
    return _palette;
}

void IslandBuildPaletteKeeper::giveBack(ScenePalette *palette)
{
    // A palette other than the kept one is ignored, and stays with its present parent.
    if (palette && palette == _palette) {
        palette->hide();
        // Leaving the panel's children is what keeps the palette alive when the panel is
        // destroyed.
        palette->setParent(_parking.get());
    }
}

IslandBuildHudPanel::IslandBuildHudPanel(Inputs inputs, IslandBuildPaletteKeeper *keeper, QWidget *parent)
    : QWidget(parent), _inputs(std::move(inputs)), _keeper(keeper)
{
    setObjectName(QStringLiteral("island-build-panel"));
    _layout = new QVBoxLayout(this);
    _layout->setContentsMargins(0, 0, 0, 0);
    _layout->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
    sync();
}

IslandBuildHudPanel::~IslandBuildHudPanel()
{
    // Before the children go: the kept palette returns to its keeper alive.
    releasePalette();
}

void IslandBuildHudPanel::setInputs(Inputs inputs)
{
    _inputs = std::move(inputs);
    sync();
}

void IslandBuildHudPanel::releasePalette()
{
    if (!_palette)
        return;
    _layout->removeWidget(_palette);
    // Only the keeper's current palette goes back; one the panel made itself, or one the keeper no
    // longer holds, is deleted here.
    if (_keeper && _keeper->palette() == _palette) {
        _keeper->giveBack(_palette);
    } else {
        delete _palette;
    }
    _palette = nullptr;
}

void IslandBuildHudPanel::sync()
{
    QString key;
    QString title;
    QString message;
    // The order matters: loading wins over unavailable, and an empty list counts only when neither
    // is set. Loading with no assets yet thus shows the loading text, not the empty one.
    if (_inputs.loading) {
        key = QStringLiteral("island-build-panel-loading");
        title = QStringLiteral("场景素材加载中");
        message = QStringLiteral("稍等片刻后就可以添加建筑和装饰。");
    } else if (_inputs.unavailable) {
        key = QStringLiteral("island-build-panel-unavailable");
        title = QStringLiteral("场景素材暂时不可用");
        message = QStringLiteral("请稍后重新打开素材面板。");
    } else if (_inputs.assets.isEmpty()) {
        key = QStringLiteral("island-build-panel-empty");
        title = QStringLiteral("暂无可添加物件");
        message = QStringLiteral("当前角色没有可放置的场景素材。");
    } else {
        key = QStringLiteral("island-build-panel-ready");
    }
    if (key == u"island-build-panel-ready") {
        if (_stateText)
            delete _stateText;
        auto onSelect = _inputs.onSelect;
        if (_keeper) {
            ScenePalette *palette = _keeper->lend(_inputs.assets, std::move(onSelect));
            // The same palette coming back is already in the layout, and lend() has updated it, so
            // nothing is moved. A different one is placed only after the old one is released, as
            // releasePalette() clears `_palette`.
            if (palette != _palette) {
                releasePalette();
                _palette = palette;
                palette->setParent(this);
                _layout->addWidget(palette);
                // Qt hides a widget when its parent changes, so the borrowed palette has to be
                // shown again.
                palette->show();
            }
        } else if (!_palette) {
            _palette = new ScenePalette(_inputs.assets, std::move(onSelect), this);
            _layout->addWidget(_palette);
        } else {
            _palette->setOnSelect(std::move(onSelect));
            _palette->setAssets(_inputs.assets);
        }
    } else {
        releasePalette();
        // Each key stands for one fixed title and message, so an unchanged key keeps the existing
        // text widget; going from loading to unavailable replaces it.
        if (key != _contentKey || !_stateText) {
            if (_stateText)
                delete _stateText;
            auto *text = new IslandPanelStateText(title, message, std::nullopt, this);
            text->setObjectName(key);
            _stateText = text;
            _layout->addWidget(text);
        }
    }
    _contentKey = key;
}

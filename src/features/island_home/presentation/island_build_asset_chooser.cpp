/*
 * Builds a column of clickable rows, each reporting its asset's id to the shared callback. The
 * returned widget has no parent, so the caller must take ownership; the rows belong to it and go
 * with it.
 */
#include "features/island_home/presentation/island_build_asset_chooser.h"

#include "design/controls/vantrel_list_row.h"
#include "features/island_scene/presentation/build/scene_object_visual_preview.h"

#include <QVBoxLayout>
#include <QWidget>

namespace {

constexpr int previewSize = 36;

} // namespace

QWidget *islandBuildAssetChooser(const QList<IslandScenePlaceableAsset> &assets,
                                 std::function<void(const QString &assetId)> choose)
{
    if (assets.isEmpty()) {
        return nullptr;
    }
    auto *list = new QWidget;
    list->setObjectName(QStringLiteral("island-build-asset-chooser"));
    auto *column = new QVBoxLayout(list);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    for (const IslandScenePlaceableAsset &asset : assets) {
        auto *row = new VantrelListRow({.title = asset.name,
                                        .key = QStringLiteral("island-build-asset-") + asset.id,
                                        .clickable = true,
                                        .chevron = true},
                                       list);
        row->setLeading(new SceneObjectVisualPreview(asset, previewSize));
        // Copied because `asset` refers into the caller's list, which may be gone by the time the
        // row is pressed.
        const QString id = asset.id;
        QObject::connect(row, &VantrelListRow::clicked, row, [choose, id] {
            // Calling an empty std::function throws, so a press without a callback does nothing.
            if (choose) {
                choose(id);
            }
        });
        column->addWidget(row);
    }
    // Takes up the spare height, so a short list stays at the top without its rows being spread
    // apart.
    column->addStretch(1);
    return list;
}

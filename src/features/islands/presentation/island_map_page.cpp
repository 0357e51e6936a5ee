/*
 * Fills the map page with a journey loading view and stores the entry intent it was opened with.
 */
#include "features/islands/presentation/island_map_page.h"

#include "design/shell/vantrel_journey_loading.h"

IslandMapPage::IslandMapPage(std::optional<IslandMapEntryIntent> entryIntent, QWidget *parent)
    : QWidget(parent), _entryIntent(std::move(entryIntent))
{
    setObjectName(QStringLiteral("island-map-page"));
    fillWithJourneyLoading(this, {QStringLiteral("正在展开群岛地图"), QStringLiteral("正在读取群岛和航线。"),
                                  VantrelIcon::travel});
}

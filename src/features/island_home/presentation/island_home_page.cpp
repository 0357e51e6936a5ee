#include "features/island_home/presentation/island_home_page.h"

#include "features/islands/presentation/journey_loading_layout.h"

IslandHomePage::IslandHomePage(QString islandId, std::optional<IslandArrivalIntent> arrivalIntent,
                               std::function<void()> onFirstFrame, std::function<void()> onUnavailable,
                               QWidget *parent)
    : QWidget(parent),
      _islandId(std::move(islandId)),
      _arrivalIntent(std::move(arrivalIntent)),
      _onFirstFrame(std::move(onFirstFrame)),
      _onUnavailable(std::move(onUnavailable))
{
    setObjectName(QStringLiteral("island-home-page"));
    VantrelJourneyLoading *loading = fillWithJourneyLoading(
        this, {QStringLiteral("正在进入这座岛"), QStringLiteral("正在确认进入权限，同时准备岛上场景。"),
               VantrelIcon::travel});
    loading->setObjectName(QStringLiteral("island-home-loading"));
}

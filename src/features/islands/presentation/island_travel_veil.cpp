#include "features/islands/presentation/island_travel_veil.h"

#include "design/shell/vantrel_journey_loading.h"
#include "features/islands/travel/island_travel_controller.h"

IslandTravelVeil::IslandTravelVeil(std::shared_ptr<IslandTravelController> travel, std::function<void()> retry,
                                   std::function<void()> returnToMap, QWidget *parent)
    : QWidget(parent), _travel(std::move(travel)), _retry(std::move(retry)), _returnToMap(std::move(returnToMap))
{
    setObjectName(QStringLiteral("island-travel-veil"));
    setAutoFillBackground(true);
}

void IslandTravelVeil::showEvent(QShowEvent *event)
{
    // Made for the first travel: the veil waits hidden from the start, often for good.
    if (!_filled) {
        _filled = true;
        fillWithJourneyLoading(this, {QStringLiteral("正在前往目的地岛屿"), QStringLiteral("正在准备目的地的岛上场景。"),
                                      VantrelIcon::travel})
            ->show();
        layout()->activate();
    }
    QWidget::showEvent(event);
}

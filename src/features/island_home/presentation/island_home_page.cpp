#include "features/island_home/presentation/island_home_page.h"

#include "design/shell/vantrel_journey_loading.h"

#include <QTimer>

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

void IslandHomePage::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (_reported) {
        return;
    }
    _reported = true;
    // This build has no island scene to show yet: once the page is on screen it says so, and the
    // startup cover gives way to it instead of waiting for a scene frame. (A page under an opaque
    // cover gets no paint events, so its showing is the signal.)
    QTimer::singleShot(0, this, [this] {
        if (_onUnavailable) {
            _onUnavailable();
        }
    });
}

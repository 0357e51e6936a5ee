#include "features/default_island/presentation/no_default_island_page.h"

#include "design/shell/vantrel_journey_loading.h"

NoDefaultIslandPage::NoDefaultIslandPage(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("no-default-island-page"));
    fillWithJourneyLoading(this, {QStringLiteral("正在准备你的第一座岛"), QStringLiteral("正在读取可加入的岛屿。"),
                                  VantrelIcon::park});
}
